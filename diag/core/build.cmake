# Generated parts of diag/core: the keyword table of the SQL-style lexer and
# the parse tables of the event-setting grammar. Both generators are
# host programs built here and run at build time; their outputs land in
# <build>/generated/diag/core and are compiled into quillrt.

set(QUILL_DIAG_CORE_GEN ${CMAKE_BINARY_DIR}/generated/diag/core)
file(MAKE_DIRECTORY ${QUILL_DIAG_CORE_GEN})

# Keyword table: the rows live in qcplk.tab; the generator places each row at
# the slot its perfect hash gives and writes the lookup arrays.
add_executable(qcplkgen ${CMAKE_SOURCE_DIR}/diag/core/qcplkgen.cc)
add_custom_command(
  OUTPUT ${QUILL_DIAG_CORE_GEN}/qcplk_data.cpp
  COMMAND qcplkgen ${CMAKE_SOURCE_DIR}/diag/core/qcplk.tab
          ${QUILL_DIAG_CORE_GEN}/qcplk_data.cpp
  DEPENDS qcplkgen ${CMAKE_SOURCE_DIR}/diag/core/qcplk.tab
  COMMENT "Generating the lexer keyword table"
  VERBATIM)

# Event-setting grammar: GNU bison builds the LALR(1) automaton (its
# report must show no conflicts); dbgdpzgen includes bison's output, unpacks
# its tables and packs them again in the layout the parser runtime reads.
find_program(BISON_EXECUTABLE bison REQUIRED)
add_custom_command(
  OUTPUT ${QUILL_DIAG_CORE_GEN}/dbgdg.tab.c ${QUILL_DIAG_CORE_GEN}/dbgdg.output
  COMMAND ${BISON_EXECUTABLE} -Wall -Werror -t --report=all
          --report-file=${QUILL_DIAG_CORE_GEN}/dbgdg.output
          -o ${QUILL_DIAG_CORE_GEN}/dbgdg.tab.c ${CMAKE_SOURCE_DIR}/diag/core/dbgdg.y
  DEPENDS ${CMAKE_SOURCE_DIR}/diag/core/dbgdg.y
  COMMENT "Generating the event-setting grammar automaton"
  VERBATIM)
add_executable(dbgdpzgen ${CMAKE_SOURCE_DIR}/diag/core/dbgdpzgen.cc
               ${QUILL_DIAG_CORE_GEN}/dbgdg.tab.c)
set_source_files_properties(${QUILL_DIAG_CORE_GEN}/dbgdg.tab.c PROPERTIES HEADER_FILE_ONLY ON)
target_include_directories(dbgdpzgen PRIVATE ${QUILL_DIAG_CORE_GEN} ${CMAKE_SOURCE_DIR})
add_custom_command(
  OUTPUT ${QUILL_DIAG_CORE_GEN}/dbgdpztab.cpp ${QUILL_DIAG_CORE_GEN}/dbgdpztab.h
  COMMAND dbgdpzgen ${QUILL_DIAG_CORE_GEN}/dbgdg.output
          ${QUILL_DIAG_CORE_GEN}/dbgdpztab.cpp ${QUILL_DIAG_CORE_GEN}/dbgdpztab.h
  DEPENDS dbgdpzgen ${QUILL_DIAG_CORE_GEN}/dbgdg.output
  COMMENT "Packing the event-setting parse tables"
  VERBATIM)

target_sources(quillrt PRIVATE
  ${QUILL_DIAG_CORE_GEN}/qcplk_data.cpp
  ${QUILL_DIAG_CORE_GEN}/dbgdpztab.cpp
  ${QUILL_DIAG_CORE_GEN}/dbgdpztab.h)
