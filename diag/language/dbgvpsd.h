// Plain descriptions of parsed select and create-view statements and of
// parsed calls, for the view layer of the catalogue.
#ifndef QUILL_DIAG_LANGUAGE_DBGVPSD_H
#define QUILL_DIAG_LANGUAGE_DBGVPSD_H

#include <cstdint>

extern "C" {

struct dbgvpctx;
struct dbgve_elem;

struct dbgrxsel {
  const char *text;                // every character the lexer read
  uint32_t textlen;
  const char *object;              // name of a create-view statement
  uint16_t ccnt;                   // column list
  char *const *cnames;
  uint16_t fcnt;                   // select list: names, and calls (null for names)
  char *const *fnames;
  dbgve_elem *const *funcs;
  uint16_t rcnt;                   // from list
  char *const *rnames;
  const char *where;
  const char *having;
  const char *hint;
  uint16_t gcnt;
  char *const *gnames;
  uint16_t ocnt;                   // order by; odir as the parser stores it (nonzero ascending)
  char *const *onames;
  uint32_t odir;
};
// 1 for a parsed select or create-view statement, else 0.
int dbgvpsd_select_desc(const dbgvpctx *pctx, dbgrxsel *out);
// One argument of a parsed call: element kind (field 1, literal 2, bind 3,
// call 4, list 5), name, and for a literal its value, length and type
// (1 ub8, 2 sb8, 3 double, 4 text).
struct dbgrxarg {
  uint32_t kind;
  const char *name;
  const void *value;
  uint16_t len;
  uint32_t ltype;
};
// The call's name and argument count; the first `room` arguments into args.
// 1 for a call, else 0.
int dbgvefd_func_desc(const dbgve_elem *call, const char **name, uint32_t *argc, dbgrxarg *args, uint32_t room);

}  // extern "C"

#endif
