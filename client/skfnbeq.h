// Local bequeath connection: a publisher copies a storage instance's
// environment into a small region file and hands out an export record; a
// client opens the region read-only and builds the connect descriptor and
// the environment text that start the instance's program.
#ifndef QUILL_CLIENT_SKFNBEQ_H
#define QUILL_CLIENT_SKFNBEQ_H

#include <cstddef>
#include <cstdint>

#include "osd/skgapi.h"
#include "platform/runtime/slrt.h"

extern "C" {

typedef void *(*skfnbeqalf)(void *ctx, size_t size, const char *name);
typedef void (*skfnbeqfrf)(void *ctx, void *mem, const char *name);
typedef void (*skfnbeqmsgf)(void *ctx, const char *fmt, ...);

enum : uint32_t { SKFNBEQ_MARKER = 0xABBA };
enum { SKFNBEQ_NUM16 = 2, SKFNBEQ_NUM32 = 3, SKFNBEQ_TEXT = 4, SKFNBEQ_BYTES = 5 };
enum { SKFNBEQ_REGION_KIND = 2, SKFNBEQ_HDR = 20, SKFNBEQ_PATH_MAX = 512 };

// Items: (marker, kind, value). Writing: kind 2 and 3 a number, kind 4 a
// text, kind 5 an address and a length. Reading: kind 2 and 3 the address
// of the number, kind 4 the destination and its capacity, kind 5 the
// destination and the length.
struct skfnbeqbuf {
  uint8_t *base;
  size_t size;
  size_t pos;
};
int skfnbeqBufRead(skfnbeqbuf *buf, int count, ...);
int skfnbeqBufWrite(skfnbeqbuf *buf, int count, ...);

struct skfnbeqInitInfoInf {
  skgmsmr_cx smr;
  uint32_t size;
  skfnbeqmsgf msg;
  void *msgctx;
  skfnbeqalf alloc;
  skfnbeqfrf free;
  void *cbctx;
};

struct skfnbeqOpenInfoHdl {
  skgmsmr_cx smr;
  uint32_t size;
  void *region;
  char *clientenv;
  char **serverenv;
  char *home;
  char *sid;
  void *word1;
  void *word2;
  skfnbeqalf alloc;
  skfnbeqfrf free;
  void *cbctx;
};

int skfnbeqInitInfo(slos *e, skfnbeqInitInfoInf **out, skfnbeqmsgf msg, void *msgctx, skfnbeqalf af,
                    skfnbeqfrf ff, void *cbctx);
int skfnbeqExportInfo(slos *e, skfnbeqInitInfoInf *h, void *buf, uint16_t *size, int regiononly);
int skfnbeqTermInfo(slos *e, skfnbeqInitInfoInf **h);
int skfnbeqOpenInfo(slos *e, skfnbeqOpenInfoHdl **out, const void *rec, size_t reclen, const char *home,
                    const char *sid, void *word1, void *word2, skfnbeqalf af, skfnbeqfrf ff, void *cbctx);
int skfnbeqInitSMRInfo(slos *e, skfnbeqOpenInfoHdl *h, void *region, uint32_t size);
int skfnbeqGetConnectString(slos *e, skfnbeqOpenInfoHdl *h, const char *suffix, char *buf, size_t *size);
int skfnbeqPreConnect(slos *e, skfnbeqOpenInfoHdl *h, char **text, size_t *len);
int skfnbeqPostConnect(slos *e, skfnbeqOpenInfoHdl *h);
int skfnbeqGetHome(slos *e, skfnbeqOpenInfoHdl *h, char *buf, size_t *size);
int skfnbeqGetSid(slos *e, skfnbeqOpenInfoHdl *h, char *buf, size_t *size);
int skfnbeqCloseInfo(slos *e, skfnbeqOpenInfoHdl **h);

}  // extern "C"

#endif
