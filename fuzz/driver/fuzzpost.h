// A bound on the incidents one input makes. A damaged page or name that
// raises an internal error on every read would post an incident, with its
// dumps, each time: thousands for one input, which then measures the
// incident flow instead of the reader. The first few posts of an input run
// the whole flow; the rest are left on the error stack unposted, as when
// no extractor is linked in.
#ifndef QUILL_FUZZ_DRIVER_FUZZPOST_H
#define QUILL_FUZZ_DRIVER_FUZZPOST_H

#include <cstdint>

#include "diag/core/dbgc_up.h"

namespace fz {

using post_fn = int (*)(kgsmp *, kgefa *, int32_t);

struct PostCap {
  post_fn real = nullptr;
  int left = 0;
};

inline PostCap &post_cap() {
  static PostCap c;
  return c;
}

inline int capped_post(kgsmp *gp, kgefa *fac, int32_t errnum) {
  PostCap &c = post_cap();
  if (c.left <= 0 || !c.real) return 1;
  --c.left;
  return c.real(gp, fac, errnum);
}

// From now until the next call, at most n posts go on to the extractor.
inline void cap_posts(int n) {
  PostCap &c = post_cap();
  if (dbgc_hook.post_error != capped_post) {
    c.real = dbgc_hook.post_error;
    dbgc_hook.post_error = capped_post;
  }
  c.left = n;
}

}  // namespace fz

#endif
