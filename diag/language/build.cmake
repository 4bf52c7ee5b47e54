# Generated part of diag/language: the parse tables of the query and
# command language (its report must show no unresolved conflicts), in
# <build>/generated/diag/language.
include(${CMAKE_SOURCE_DIR}/platform/parser/pzgen.cmake)
quill_parse_tables(dbgvpzgen diag/language/dbgvg.y dbgvpztab "query language")
