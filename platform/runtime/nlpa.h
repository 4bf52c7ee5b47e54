// The network profile of a client: a text file of "NAME = value" lines
// (names compared without case; "#" starts a comment line). nigini2 reads
// the file named in its parameters' path word, else
// <TALVEK_HOME>/network/admin/profile.ora; a missing file gives an empty profile.
// Only a regular file of at most NLPA_MAX_SIZE bytes is read (NLPA_READ else).
#ifndef QUILL_PLATFORM_RUNTIME_NLPA_H
#define QUILL_PLATFORM_RUNTIME_NLPA_H

#include <cstddef>
#include <cstdint>

extern "C" {

enum { NLPA_ABSENT = 408, NLPA_BADVALUE = 409, NLPA_BADARG = 410, NLPA_NOMEM = 411, NLPA_READ = 412 };
enum : size_t { NLPA_MAX_SIZE = size_t(1) << 20 };

struct nlpe {                   // error area of a profile
  int32_t last_nlpe;            // the last error, 0 none
};
struct nlpaent {
  char *name_nlpaent;
  char *value_nlpaent;
};
struct nlpatab {                // the parameter table
  nlpaent *ents_nlpatab;
  size_t count_nlpatab;
  uint32_t lookups_nlpatab;     // parameter reads so far
};
struct nlpaprof {
  nlpe err_nlpaprof;
  nlpatab tab_nlpaprof;
};

// Initialisation parameters: NLPA_PARM_WORDS words, zero unless set. The
// path word holds a const char * naming the profile file (zero: the
// default place); the flags word takes NLPA_PF_THREADED.
enum { NLPA_PARM_WORDS = 81, NLPA_PARM_PATH = 0, NLPA_PARM_FLAGS = 4 };
enum : uintptr_t { NLPA_PF_THREADED = 0x4 };

typedef int (*nigini2cb)(nlpaprof *profile, void *cbctx, int zero);
// An existing *out is kept as it is and the callback is not run. Else the
// profile is made, stored in *out and handed to the callback; its nonzero
// answer is returned with the profile left in *out (the caller's to end).
// params may be null (all zero).
int nigini2(nlpaprof **out, int mode, const uintptr_t *params, nigini2cb cb, void *cbctx);
int nigtrm(nlpaprof *profile);
nlpe *nlepeget(nlpaprof *profile);
nlpatab *nlpatbl(nlpaprof *profile);

// Parameter reads: 0, NLPA_ABSENT, or an error (also left in the area).
int nlpagsp(nlpe *area, nlpatab *tab, const char *name, size_t len, int zero, const char **value,
            size_t *vlen);
int nlpagbp(nlpe *area, nlpatab *tab, const char *name, size_t len, int zero, int *value);
int nlpagup(nlpe *area, nlpatab *tab, const char *name, size_t len, int zero, uint32_t *value);

// The profile's log: standard error.
int nldsfprintf(nlpaprof *profile, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int nldsflush(nlpaprof *profile);

}  // extern "C"

#endif
