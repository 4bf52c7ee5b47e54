# Generated part of diag/language: the parse tables of the query and
# command language. bison builds the LALR(1) automaton (its report must show
# no unresolved conflicts); dbgvpzgen includes bison's output and packs the
# tables in the layout the parser runtime reads. Outputs land in
# <build>/generated/diag/language and are compiled into quillrt.

set(QUILL_DIAG_LANG_GEN ${CMAKE_BINARY_DIR}/generated/diag/language)
file(MAKE_DIRECTORY ${QUILL_DIAG_LANG_GEN})

find_program(BISON_EXECUTABLE bison REQUIRED)
add_custom_command(
  OUTPUT ${QUILL_DIAG_LANG_GEN}/dbgvg.tab.c ${QUILL_DIAG_LANG_GEN}/dbgvg.output
  COMMAND ${BISON_EXECUTABLE} -Wall -Werror -t --report=all
          --report-file=${QUILL_DIAG_LANG_GEN}/dbgvg.output
          -o ${QUILL_DIAG_LANG_GEN}/dbgvg.tab.c ${CMAKE_SOURCE_DIR}/diag/language/dbgvg.y
  DEPENDS ${CMAKE_SOURCE_DIR}/diag/language/dbgvg.y
  COMMENT "Generating the query language automaton"
  VERBATIM)
add_executable(dbgvpzgen ${CMAKE_SOURCE_DIR}/diag/language/dbgvpzgen.cc
               ${QUILL_DIAG_LANG_GEN}/dbgvg.tab.c)
set_source_files_properties(${QUILL_DIAG_LANG_GEN}/dbgvg.tab.c PROPERTIES HEADER_FILE_ONLY ON)
target_include_directories(dbgvpzgen PRIVATE ${QUILL_DIAG_LANG_GEN} ${CMAKE_SOURCE_DIR})
add_custom_command(
  OUTPUT ${QUILL_DIAG_LANG_GEN}/dbgvpztab.cpp ${QUILL_DIAG_LANG_GEN}/dbgvpztab.h
  COMMAND dbgvpzgen ${QUILL_DIAG_LANG_GEN}/dbgvg.output
          ${QUILL_DIAG_LANG_GEN}/dbgvpztab.cpp ${QUILL_DIAG_LANG_GEN}/dbgvpztab.h
  DEPENDS dbgvpzgen ${QUILL_DIAG_LANG_GEN}/dbgvg.output
  COMMENT "Packing the query language parse tables"
  VERBATIM)

target_sources(quillrt PRIVATE
  ${QUILL_DIAG_LANG_GEN}/dbgvpztab.cpp
  ${QUILL_DIAG_LANG_GEN}/dbgvpztab.h)
