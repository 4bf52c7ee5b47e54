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
target_sources(quillrt PRIVATE ${QUILL_DIAG_CORE_GEN}/qcplk_data.cpp)

# Event-setting grammar (its report must show no conflicts at all).
include(${CMAKE_SOURCE_DIR}/platform/parser/pzgen.cmake)
quill_parse_tables(dbgdpzgen diag/core/dbgdg.y dbgdpztab "event-setting")
