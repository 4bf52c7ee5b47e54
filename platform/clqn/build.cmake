# The cluster clients speak to etcd's JSON gateway through libcurl, which
# platform/curl loads on first use (its headers come in with the XML layer's):
# no program links it.

# The set-up command that writes a cluster's node set, attributes, profile
# items and resources under its prefix in etcd.
add_executable(clqnsetup ${CMAKE_SOURCE_DIR}/platform/clqn/clqnsetup.cc)
target_link_libraries(clqnsetup PRIVATE quillrt)
set_target_properties(clqnsetup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
