// Cluster synchronization client: group membership, member and group data,
// node queries and cluster locks, kept in an etcd cluster (platform/clqn/
// clqne.h names its configuration). Status 0 is success; 11 when no member
// of the store answers or none has quorum; the failing calls that take a
// record fill it with the status as code and the operation's name as
// location tag. A member and a handle's locks live on leases this client
// keeps alive from a thread of its own; a process that dies loses them
// within their time to live.
#ifndef QUILL_PLATFORM_CLQN_CLQN_H
#define QUILL_PLATFORM_CLQN_CLQN_H

#include <cstddef>
#include <cstdint>

#include "platform/runtime/slrt.h"

extern "C" {

typedef struct clqnh clqnh;    // a client handle, one connection to the service
typedef struct clqnmh clqnmh;  // a member, shared or cross-group member handle

// The caller's memory: alloc answers null when it has none; neither may
// unwind (they are the only caller code the clients run).
typedef void *(*clqnalloc_f)(void *ctx, size_t size);
typedef void (*clqnfree_f)(void *ctx, void *block);

// The init block of clqnsinit: eight words.
struct clqninitblk {
  void *actx;
  clqnalloc_f alloc;
  clqnfree_f free;
  uintptr_t zero;
  void *skgpctx;
  uintptr_t cbsize;   // 92
  const void *skgcb;
  void *hostctx;
};

int32_t clqnsinit(slos *rec, clqnh **h, uint16_t version[2], const clqninitblk *blk, uint32_t flags);
int32_t clqnsterm(slos *rec, clqnh *h);
int32_t clqnsdebug(clqnh *h, int32_t level);
int32_t clqnstrace(slos *rec, clqnh *h, uint16_t level, uint32_t flags);
int32_t clqnsattrib(slos *rec, clqnh *h, int32_t attr, int32_t *value);
int32_t clqnsrecoverytime(clqnh *h, uint32_t *out, uint32_t reserved);
int32_t clqnsgeticin(clqnh *h, uint32_t *out, uint32_t reserved);
int32_t clqnnsLocalNodeID(clqnh *h, uint32_t *out, uint32_t reserved);
int32_t clqnsGetClusterGUID(clqnh *h, char *buf, uint32_t *len, uint32_t flags);
int32_t clqnnsqlnum(slos *rec, clqnh *h, int32_t *num);
int32_t clqnnsqvnodes(slos *rec, clqnh *h, uint8_t *vec, uint32_t max, uint32_t *out);
int32_t clqnnsqanum(slos *rec, clqnh *h, const char *name, int32_t *num);
// The node's name for a node number into a buffer of the given size.
int32_t clqnnsqname(slos *rec, clqnh *h, int32_t node, char *buf, uint32_t size, uint32_t *len);
// The cluster's name into a buffer; in: its size, out: the name's length.
int32_t clqnnsqclname(slos *rec, clqnh *h, char *buf, uint32_t *len);

int32_t clqngsreg(slos *rec, clqnh *h, clqnmh **m, const char *name, int32_t *memno, uintptr_t w1,
                  uintptr_t w2, uintptr_t w3, uintptr_t w4, int32_t *grpsize, uint32_t flags);
int32_t clqngsdereg(slos *rec, clqnmh *m);
int32_t clqngsshreg(slos *rec, clqnh *h, clqnmh **sh, const char *name, int32_t memno, uint32_t flags);
int32_t clqngsshdereg(slos *rec, clqnmh *sh);
int32_t clqngsXgrpSharedGrpReg(clqnmh *m, const char *name, int32_t memno, uint32_t flags);
int32_t clqngsXgrpSharedGrpDeReg(clqnmh *m, const char *name, int32_t memno, uint32_t flags);
int32_t clqngsXgrpSharedMbrReg(clqnmh *m, clqnmh **out, const char *name, int32_t memno, uint32_t flags);
int32_t clqngsXgrpSharedMbrDeReg(clqnmh *xm, uint32_t flags);

int32_t clqngsupdatepublic(clqnmh *m, const void *data, uint32_t len, uint32_t flags);
int32_t clqngsupdategrppublic(clqnmh *m, const void *data, uint32_t len, uint32_t flags);
int32_t clqngsupdateprivate(clqnmh *m, const void *data, uint32_t len, uint32_t flags);
int32_t clqngsupdategrpprivate(clqnmh *m, const void *data, uint32_t len, uint32_t flags);
int32_t clqngspubdata(slos *rec, clqnh *h, const char *name, int32_t memno, void *buf, uint32_t size,
                      uint32_t *len, uint32_t flags);
int32_t clqngspridata(slos *rec, clqnmh *m, int32_t memno, void *buf, uint32_t size, uint32_t *len);
int32_t clqngsgrppubdata(clqnh *h, const char *name, void *buf, uint32_t size, uint32_t *len,
                         uint32_t flags);
int32_t clqngsgrppridata(clqnmh *m, void *buf, uint32_t size, uint32_t *len, uint32_t flags);
// out: the member count, the group size and the lowest member number.
int32_t clqngsqgrp(slos *rec, clqnh *h, const char *name, uintptr_t word, int32_t out[3], uint32_t flags);
int32_t clqngsgrpstat(slos *rec, int32_t *event, clqnmh *m, uintptr_t w1, uintptr_t w2, uintptr_t z1,
                      uintptr_t z2, uintptr_t z3, int32_t out[3]);
int32_t clqngsmbrstate(clqnmh *m, int32_t kind, uintptr_t w1, uintptr_t w2);
int32_t clqngsmbrkill(clqnmh *m, void *bitmapref, uintptr_t word, uint32_t flags);
int32_t clqngsgetgrpgblunique(clqnmh *m, uintptr_t w1, uintptr_t w2, uintptr_t zero);
int32_t clqngsumemid(slos *rec, clqnmh *m, uintptr_t w1, uintptr_t w2);
int32_t clqngsSetFencing(clqnmh *m, int32_t kind, uintptr_t w1, uintptr_t w2);

int32_t clqnlsshrlock(slos *rec, clqnh *h, uint32_t id);
int32_t clqnlsmutexlock(slos *rec, clqnh *h, uint32_t id);
int32_t clqnlstrylock(slos *rec, clqnh *h, uint32_t id, int32_t mode);
int32_t clqnlsunlock(slos *rec, clqnh *h, uint32_t id);

// Grid IPC dump request: appends one line naming the request to the file
// named by QUILL_XIPC_DUMP_LOG, when set.
void xipcDumpF(const char *func, const char *src, int32_t line, uint64_t objid, uint32_t flags);

}  // extern "C"

#endif
