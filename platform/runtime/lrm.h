// Parameter-file library of the runtime: an option table of named boolean
// and string parameters, read from an argument vector ("name=value",
// "name = value", "-name", "name") and from a file of "name=value" lines.
// The context lives in the caller's storage; nothing is allocated.
#ifndef QUILL_PLATFORM_RUNTIME_LRM_H
#define QUILL_PLATFORM_RUNTIME_LRM_H

#include <cstddef>

extern "C" {

enum { LRM_BOOLEAN = 1, LRM_STRING = 2 };
enum { LRM_MAXROWS = 16, LRM_MAXVAL = 2048 };
// Results: 0 success; the others fail.
enum { LRM_OK = 0, LRM_NOTFOUND = 1, LRM_UNKNOWN = 2, LRM_BADVALUE = 3, LRM_TOOLONG = 4, LRM_ARGS = 5 };

struct lrmtab {
  const char *name;     // null ends the table
  int kind;             // LRM_BOOLEAN, LRM_STRING
  const char *dflt;     // default value text, or null for none
  const char *desc;
};

// Message handler: (handler argument, text without newline).
typedef void (*lrmmsgh)(void *arg, const char *text);

struct lrmctx {
  const lrmtab *tab;
  lrmmsgh msgh;
  void *arg;
  unsigned rows;
  int set[LRM_MAXROWS];               // 1 given, 0 not given
  char val[LRM_MAXROWS][LRM_MAXVAL + 1];
};

int lrmini(lrmctx *c, const lrmtab *tab, lrmmsgh msgh, void *arg);
// Parses words against the table. A string value runs to the next word
// that names a parameter; its words are joined by one blank.
int lrmpa(lrmctx *c, int argc, const char *const *argv);
// Reads "name=value" lines from an open descriptor; "#" starts a comment
// line. Names not in the table are refused.
int lrmrfd(lrmctx *c, int fd);
// The value of a parameter that was given or has a default.
int lrmgs(const lrmctx *c, const char *name, const char **val, size_t *len);
// A boolean: given without a value, or as true/yes/1/on, is 1.
int lrmgb(const lrmctx *c, const char *name, int *val);
void lrmterm(lrmctx *c);

}  // extern "C"

#endif

extern "C" {
// The product banner of a program: its name and release from a version
// word; the option word is reserved. Returns the length written.
size_t lbanner(char *buf, size_t size, const char *prog, unsigned vsn, int opt);
}
