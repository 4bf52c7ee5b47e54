// Process identity strings and their scanners: the plain forms "pid" and
// "pid_thread" for names, a labelled form for people, and the scans of the
// plain forms back into identities (completed with the start time).
#ifndef QUILL_OSD_SKGPSTR_H
#define QUILL_OSD_SKGPSTR_H

#include <cstddef>
#include <cstdint>

#include "osd/skgp.h"

extern "C" {

enum { SKGP_ERR_SCAN = 27149, SKGP_ERR_FIT = 27151 };
enum : uint32_t { SKGPSTR_LABELLED = 0x100u };

// "pid_thread" of the caller, the thread's handle in full. Returns buf.
char *skgposidstr(char *buf, size_t size, uint32_t word);
// The pid; labelled: "Unix process pid: <pid>, image: <image>". Returns 1,
// or 0 with 27151 when the text and its terminator do not fit.
int skgpospidstr(slos *se, uint32_t word, const skgpid *id, char *buf, size_t size, size_t *outlen,
                 const char *image, size_t imagelen, uint32_t flags);
// "pid_thread"; labelled: "Unix process pid: <pid>, thread id: <thread>,
// image: <image>". At most imagelen characters of the image are written.
int skgpfullidstr(slos *se, uint32_t word, const skgpid *id, uint64_t tid, char *buf, size_t size,
                  size_t *outlen, const char *image, size_t imagelen, uint32_t flags);
int skgptidstr(slos *se, uint32_t word, uint64_t tid, char *buf, size_t size, size_t *outlen);
// "semid semnum", at most size characters, no terminator. Returns buf.
char *skgposwidstr(uint32_t word1, uint32_t word2, const skgpwid *wid, char *buf, size_t size, size_t *outlen);
char *sskgposwidstr(uint32_t word1, uint32_t word2, const skgpwid *wid, char *buf, size_t size, size_t *outlen);

// Read the first of count tokens (text and length) into an identity.
void skgpscanpid(slos *se, skgpctx *ctx, uint32_t count, const char *const *tokp, const size_t *lenp,
                 skgpid *id);
void skgpscanfullid(slos *se, skgpctx *ctx, uint32_t count, const char *const *tokp, const size_t *lenp,
                    skgpid *id, uint64_t *tid);

}  // extern "C"

#endif
