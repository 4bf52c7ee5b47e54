// Process identity strings (skgpstr.h): "pid" and "pid_thread" forms, the
// labelled form, and scanners back to identities.
#include "osd/skgpstr.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "osd/skgo.h"

namespace {

int digits_of(const char *fmt, int w, int64_t v) {
  char t[32];
  return skgoprint(t, sizeof t, fmt, 1, w, v);
}

// Stores the 27151 failure; the additional information is the word the
// length-out argument held on entry.
void fit_failure(slos *se, const char *op, const char *tag, const size_t *outlen) {
  slosFillErr(se, SKGP_ERR_FIT, 0, op, tag);
  char info[32];
  skgoprint(info, sizeof info, "%d", 1, 4, int32_t(outlen ? *outlen : 0));
  slosOtherInfo(se, info);
}

void scan(slos *se, skgpctx *ctx, uint32_t count, const char *const *tokp, const size_t *lenp, skgpid *id,
          uint64_t *tid, bool full) {
  const char *fn = full ? "skgpscanfullid" : "skgpscanpid";
  if (count == 0 || !tokp || !lenp) {
    slosFillInt(se, full ? "skgpscanfullid1" : "skgpscanpid1");
    slosOtherInfo(se, "no tokens");
    return;
  }
  char text[25];
  size_t room = full ? 25 : 13;
  skgoprint(text, room, "%.*s", 2, 4, int32_t(*lenp > 0x7fffffff ? 0x7fffffff : *lenp), 8, *tokp);
  memset(id, 0, sizeof *id);
  char *end = text;
  errno = 0;
  long pid = strtol(text, &end, 0);
  bool ok = end != text && errno == 0 && pid >= INT32_MIN && pid <= INT32_MAX;
  // A number beyond 32 bits reads as the nearest 32-bit one, as a 32-bit
  // strtol would give it.
  if (pid > INT32_MAX) pid = INT32_MAX;
  if (pid < INT32_MIN) pid = INT32_MIN;
  uint64_t thread = 0;
  if (full) {
    // The plain full form needs its thread part.
    if (ok && *end == '_') {
      char *start = end + 1;
      errno = 0;
      thread = strtoull(start, &end, 0);
      ok = end != start && errno == 0 && *start != '-' && *start != '+';
    } else {
      ok = false;
    }
  }
  if (!ok || size_t(end - text) != *lenp) {
    slosFillErr(se, SKGP_ERR_SCAN, 0, "strtol", fn);
    char info[40];
    skgoprint(info, sizeof info, "pid = %d", 1, 4, int32_t(pid));
    slosOtherInfo(se, info);
    return;
  }
  id->osid_skgpid = int32_t(pid);
  if (tid) *tid = thread;
  slosClear(se);
  skgpstime(se, ctx, id, 0);
}

}  // namespace

extern "C" {

char *skgposidstr(char *buf, size_t size, uint32_t) {
  skgoprint(buf, size, "%u_%llu", 2, 4, uint32_t(getpid()), 8, uint64_t(pthread_self()));
  return buf;
}

int skgpospidstr(slos *se, uint32_t, const skgpid *id, char *buf, size_t size, size_t *outlen,
                 const char *image, size_t imagelen, uint32_t flags) {
  if (!image) imagelen = 0;
  size_t need = size_t(digits_of("%d", 4, id->osid_skgpid));
  bool labelled = flags & SKGPSTR_LABELLED;
  if (labelled) need += 18 + 9 + imagelen;
  if (need >= size) {
    fit_failure(se, "memcpy", "skgpospidstr1", outlen);
    return 0;
  }
  int n = labelled ? skgoprint(buf, size, "Unix process pid: %d, image: %.*s", 3, 4, id->osid_skgpid, 4,
                               int32_t(imagelen), 8, image ? image : "")
                   : skgoprint(buf, size, "%d", 1, 4, id->osid_skgpid);
  *outlen = size_t(n);
  return 1;
}

int skgpfullidstr(slos *se, uint32_t, const skgpid *id, uint64_t tid, char *buf, size_t size, size_t *outlen,
                  const char *image, size_t imagelen, uint32_t flags) {
  if (!image) imagelen = 0;
  size_t need = size_t(digits_of("%d", 4, id->osid_skgpid)) + size_t(digits_of("%u", 8, int64_t(tid)));
  bool labelled = flags & SKGPSTR_LABELLED;
  need += labelled ? 18 + 13 + 9 + imagelen : 1;
  if (need >= size) {
    fit_failure(se, "memcpy", "skgpospidstr1", outlen);
    return 0;
  }
  // The image is written up to its given length: the fit was checked for
  // that many characters, not for the whole text.
  int n = labelled ? skgoprint(buf, size, "Unix process pid: %d, thread id: %u, image: %.*s", 4, 4, id->osid_skgpid,
                               8, tid, 4, int32_t(imagelen), 8, image ? image : "")
                   : skgoprint(buf, size, "%d_%u", 2, 4, id->osid_skgpid, 8, tid);
  *outlen = size_t(n);
  return 1;
}

int skgptidstr(slos *se, uint32_t, uint64_t tid, char *buf, size_t size, size_t *outlen) {
  if (size_t(digits_of("%u", 8, int64_t(tid))) >= size) {
    slosFillErr(se, SKGP_ERR_FIT, 0, "", "skgptidstr");
    slosOtherInfo(se, "0");
    return 0;
  }
  *outlen = size_t(skgoprint(buf, size, "%u", 1, 8, tid));
  return 1;
}

char *sskgposwidstr(uint32_t, uint32_t, const skgpwid *wid, char *buf, size_t size, size_t *outlen) {
  char t[32];
  int n = skgoprint(t, sizeof t, "%d %d", 2, 4, wid->semid_skgpwid, 4, wid->semnum_skgpwid);
  size_t k = n > 0 ? size_t(n) : 0;
  if (k > size) k = size;
  memcpy(buf, t, k);
  if (outlen) *outlen = k;
  return buf;
}

char *skgposwidstr(uint32_t word1, uint32_t word2, const skgpwid *wid, char *buf, size_t size, size_t *outlen) {
  return sskgposwidstr(word1, word2, wid, buf, size, outlen);
}

void skgpscanpid(slos *se, skgpctx *ctx, uint32_t count, const char *const *tokp, const size_t *lenp,
                 skgpid *id) {
  scan(se, ctx, count, tokp, lenp, id, nullptr, false);
}

void skgpscanfullid(slos *se, skgpctx *ctx, uint32_t count, const char *const *tokp, const size_t *lenp,
                    skgpid *id, uint64_t *tid) {
  scan(se, ctx, count, tokp, lenp, id, tid, true);
}

}  // extern "C"
