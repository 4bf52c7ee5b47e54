// Group-membership client: one procedural interface over the cluster
// synchronization client for process groups, member and group data, node
// and service queries and cluster locks. Every call into the client is
// bracketed by a wait-event record handed to the host's wait hooks.
#ifndef QUILL_CLIENT_KGXGN_H
#define QUILL_CLIENT_KGXGN_H

#include <cstddef>
#include <cstdint>

#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/clqn/clqn.h"

extern "C" {

enum : uint32_t {
  KGXGN_CTX_TAG = 0x474E4358,
  KGXGN_MBR_TAG = 0x4B50474D,
  KGXGN_NODEMON = 0x1,   // node-monitor mode
  KGXGN_INIT = 0x2,      // initialised
  KGXGN_WAITS = 0x4,     // wait brackets on
};

// Result codes.
enum : int32_t {
  KGXGN_SUCCESS = 1, KGXGN_FAILED = 2, KGXGN_INUSE = 3, KGXGN_NOTAVAIL = 4, KGXGN_NOPERM = 5,
  KGXGN_ABORT = 6, KGXGN_BADARG = 7, KGXGN_NOTFOUND = 8, KGXGN_NOMEM = 10, KGXGN_TOOLONG = 11,
  KGXGN_BUSY = 11, KGXGN_MEMNO = 12, KGXGN_GRPSZ = 13, KGXGN_SMALL = 14, KGXGN_NOTSUP = 15,
  KGXGN_OTHER = 16, KGXGN_SHUTDOWN = 17,
};

typedef int (*kgxgnprint_f)(skgcbctx *hctx, const char *fmt, ...);

struct kgxgnlnk {
  kgxgnlnk *next;
  kgxgnlnk *prev;
};

struct kgxgnctx {
  uint32_t tag;
  uint32_t flags;
  kgxgnprint_f print;
  uint32_t trcflags;
  uint32_t trclevel;
  int32_t count;
  kgxgnlnk list;
  kgsmp *gctx;
  kgsms *sctx;
  const skgcb *cb;
  skgcbctx *hctx;
  clqnh *client;
  uint16_t version[2];
  int32_t maxnodes;
  uint8_t *nodevec;
};

// A registration handle; kind 1 member, 2 shared group, 3 cross-group shared
// member, 4 cross-group shared group.
struct kgxgnmbr {
  int32_t kind;
  kgxgnlnk link;
  uint32_t tag;          // kind 1
  kgxgnctx *ctx;
  clqnmh *client;        // kind 4: the owning member's client handle
  char *name;            // kind 1: copy of the group name, or null
  char xname[31];        // kind 4: at most 30 characters
  int32_t memno;
  int32_t grpsize;       // kind 1
};

// The wait-event record handed to the hooks. The location text's address
// takes a full pointer on this host, so the fields after it sit 4 bytes
// further than in the 32-bit layout.
#pragma pack(push, 4)
struct kgxgnwrec {
  uint16_t tag;            // 31321
  uint8_t unset0[82];
  int32_t zero84;
  int32_t one88;
  const char *where;       // "FILE:kgxgn LINE:<n> FUNCTION:<name>()"
  int32_t event;
  int32_t zero_a;
  int32_t timeout;         // 0x7FFFFFFF
  int64_t p1;
  int64_t p2;
  int64_t p3;
  int32_t zero_b;
  uint8_t unset1[128];
  int32_t zero_c;
};
#pragma pack(pop)
static_assert(offsetof(kgxgnwrec, zero84) == 84 && offsetof(kgxgnwrec, where) == 92,
              "wait record head as the 32-bit layout");
static_assert(offsetof(kgxgnwrec, event) == 92 + sizeof(void *) && offsetof(kgxgnwrec, p1) == 104 + sizeof(void *),
              "wait record fields after the location text");
static_assert(sizeof(kgxgnwrec) == 264 + sizeof(void *), "wait record size");

struct kgxgnwcbk {
  void (*hang)(kgsmp *ctx, void *arg);
};
extern const kgxgnwcbk kgxgnwaitcbks[1];
void kgxgn_blocker_hngcbk(kgsmp *ctx, void *arg);

int32_t kgxgncin(kgxgnctx **out, kgsmp *gctx, const skgcb *cb, skgcbctx *hctx, skgpctx *pctx);
int32_t kgxgncdel(kgxgnctx *ctx);
int32_t kgxgntrace(kgxgnctx *ctx, uint32_t level, uint32_t flags);
int32_t kgxgndebug(kgxgnctx *ctx, int32_t level);
int32_t kgxgnGetZKVX(kgxgnctx *ctx, clqnh **out);
void kgxgnXipcDump(kgsmp *gctx, uint32_t idlo, uint32_t idhi, uint32_t flags);
void kgxgnXipcZkvDump(kgsmp *gctx);
void kgxgnXipcDiagnosticDump(kgsmp *gctx, uint32_t flags);

int32_t kgxgnreg(kgxgnctx *ctx, const char *name, int32_t *memno, uintptr_t w1, uintptr_t w2, uintptr_t w3,
                 uintptr_t w4, kgxgnmbr **out, int32_t grpsize, uint32_t flags);
int32_t kgxgndrg(kgxgnmbr *m);
int32_t kgxgnsrg(kgxgnctx *ctx, const char *name, int32_t memno, kgxgnmbr **out, uint32_t flags);
int32_t kgxgnsdr(kgxgnmbr *m);
int32_t kgxgnxgr(kgxgnctx *ctx, kgxgnmbr *owner, const char *name, int32_t memno, kgxgnmbr **out, uint32_t flags);
int32_t kgxgnxgd(kgxgnmbr *m);
int32_t kgxgnxmr(kgxgnctx *ctx, kgxgnmbr *owner, const char *name, int32_t memno, kgxgnmbr **out, uint32_t flags);
int32_t kgxgnxmd(kgxgnmbr *m);
int32_t kgxgnpstat(kgxgnmbr *m, int32_t *event, uintptr_t w1, uintptr_t w2, int32_t out[3]);
int32_t kgxgnmstat(kgxgnmbr *m, int32_t kind, uintptr_t w1, uintptr_t w2);
int32_t kgxgnmkill(kgxgnmbr *m, uint8_t **bitmapref, uintptr_t word, uint32_t mode);
int32_t kgxgnsft(kgxgnmbr *m, int32_t kind, uintptr_t w1, uintptr_t w2);
int32_t kgxgnggunq(kgxgnmbr *m, uintptr_t w1, uintptr_t w2);
int32_t kgxgnqcmid(kgxgnmbr *m, uintptr_t w1, uintptr_t w2);

int32_t kgxgnupdpubdata(kgxgnmbr *m, const void *data, uint32_t len, uint32_t flags);
int32_t kgxgnupdpridata(kgxgnmbr *m, const void *data, uint32_t len);
int32_t kgxgnupdgrppubdata(kgxgnmbr *m, const void *data, uint32_t len, uint32_t flags);
int32_t kgxgnupdgrppridata(kgxgnmbr *m, const void *data, uint32_t len);
int32_t kgxgngrppubdata(kgxgnctx *ctx, const char *name, void *buf, uint32_t size, uint32_t *len, uint32_t flags);
int32_t kgxgngrppridata(kgxgnmbr *m, void *buf, uint32_t size, uint32_t *len);
int32_t kgxgnprdata(kgxgnmbr *m, int32_t memno, void *buf, uint32_t size, uint32_t *len);
int32_t kgxgnpbdata(kgxgnctx *ctx, const char *name, int32_t memno, void *buf, uint32_t size, uint32_t *len,
                    uint32_t flags);
int32_t kgxgnqgrp(kgxgnctx *ctx, const char *name, uintptr_t word, int32_t out[3], uint32_t flags);
int32_t kgxgnqvnds(kgxgnctx *ctx, int32_t *nodes, uint32_t capacity, uint32_t *count);
int32_t kgxgnqanum(kgxgnctx *ctx, const char *name, int32_t *num);
int32_t kgxgnqname(kgxgnctx *ctx, int32_t node, char *buf, uint32_t size, uint32_t *len);
int32_t kgxgnqlnid(kgxgnctx *ctx, uint32_t *out, uint32_t reserved);
int32_t kgxgnqcnum(kgxgnctx *ctx, int32_t *num);
int32_t kgxgnqrt(kgxgnctx *ctx, uint32_t *out, uint32_t reserved);
int32_t kgxgnqcguid(kgxgnctx *ctx, char *buf, uint32_t *len);
int32_t kgxgnqicin(kgxgnctx *ctx, uint32_t *out, uint32_t reserved);
int32_t kgxgnqcname(kgxgnctx *ctx, char *buf, uint32_t *len);
int32_t kgxgnqat(kgxgnctx *ctx, int32_t type, int32_t *value);
int32_t kgxgnfdbgrp(kgxgnctx *ctx, const char *name, void *buf, uint32_t size, uint32_t *len);
int32_t kgxgnfalldb(kgxgnctx *ctx, uint32_t value, const char *name, void *buf, uint32_t size, uint32_t *len);
int32_t kgxgnlock(kgxgnctx *ctx, uint32_t id, int32_t mode);
int32_t kgxgntrylock(kgxgnctx *ctx, uint32_t id, int32_t mode);
int32_t kgxgnunlock(kgxgnctx *ctx, uint32_t id);

}  // extern "C"

#endif
