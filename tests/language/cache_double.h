// Stand-in for the repository's metadata cache while it is not linked in:
// weak definitions of the two cache calls, so the real cache takes their
// place once it is part of the runtime (the counts then stay at zero and
// the tests that read them skip those checks).
#ifndef QUILL_TESTS_LANGUAGE_CACHE_DOUBLE_H
#define QUILL_TESTS_LANGUAGE_CACHE_DOUBLE_H

namespace lt {

struct CacheCalls {
  int finds = 0;
  int hits = 0;
  int creates = 0;
};
CacheCalls &cacheCalls();
// True while the stand-in serves the calls.
bool cacheIsDouble();

}  // namespace lt

#endif
