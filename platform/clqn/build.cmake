# The stand-in daemon of the cluster synchronization service. It needs only
# the C++ library; the runtime depends on it so that it is built beside any
# program that links the client.
add_executable(clqnd ${CMAKE_SOURCE_DIR}/platform/clqn/clqnd.cc)
target_include_directories(clqnd PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(clqnd PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(quillrt clqnd)
