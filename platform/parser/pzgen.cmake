# quill_parse_tables(<generator> <grammar> <tables> <what>): the build steps
# of one generated grammar. GNU bison builds the LALR(1) automaton of the
# grammar (<folder>/<name>.y, from the source root) with its report; the
# generator, built from <folder>/<generator>.cc and the shared
# platform/parser/pzgen.cc (compiled once), includes bison's output and
# writes the packed tables <tables>.cpp and <tables>.h into
# <build>/generated/<folder>; they are compiled into quillrt.
include_guard(GLOBAL)
find_program(BISON_EXECUTABLE bison REQUIRED)

# The generators' shared half, compiled once for every grammar.
add_library(quillpzgen OBJECT ${CMAKE_SOURCE_DIR}/platform/parser/pzgen.cc)
target_include_directories(quillpzgen PRIVATE ${CMAKE_SOURCE_DIR})

function(quill_parse_tables generator grammar tables what)
  get_filename_component(stem ${grammar} NAME_WE)
  get_filename_component(folder ${grammar} DIRECTORY)
  set(dir ${CMAKE_BINARY_DIR}/generated/${folder})
  file(MAKE_DIRECTORY ${dir})
  set(grammar ${CMAKE_SOURCE_DIR}/${grammar})
  set(automaton ${dir}/${stem}.tab.c)
  set(report ${dir}/${stem}.output)
  add_custom_command(
    OUTPUT ${automaton} ${report}
    COMMAND ${BISON_EXECUTABLE} -Wall -Werror -t --report=all --report-file=${report}
            -o ${automaton} ${grammar}
    DEPENDS ${grammar}
    COMMENT "Generating the ${what} automaton"
    VERBATIM)
  add_executable(${generator} ${CMAKE_SOURCE_DIR}/${folder}/${generator}.cc
                 $<TARGET_OBJECTS:quillpzgen> ${automaton})
  set_source_files_properties(${automaton} PROPERTIES HEADER_FILE_ONLY ON)
  target_include_directories(${generator} PRIVATE ${dir} ${CMAKE_SOURCE_DIR})
  add_custom_command(
    OUTPUT ${dir}/${tables}.cpp ${dir}/${tables}.h
    COMMAND ${generator} ${report} ${grammar} ${dir}/${tables}.cpp ${dir}/${tables}.h
    DEPENDS ${generator} ${report} ${grammar}
    COMMENT "Packing the ${what} parse tables"
    VERBATIM)
  target_sources(quillrt PRIVATE ${dir}/${tables}.cpp ${dir}/${tables}.h)
endfunction()
