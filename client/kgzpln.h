// Plug-and-play profile access: the cluster-wide profile items through the
// profile client, or, on a NEXH node, as attributes of the resource
// "tvk.vxs" of the cluster resource interface.
#ifndef QUILL_CLIENT_KGZPLN_H
#define QUILL_CLIENT_KGZPLN_H

#include <cstddef>
#include <cstdint>

#include "client/kgxgn.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/clqn/clszpln.h"

extern "C" {

enum : uint32_t { KGZPLN_ON = 0x1, KGZPLN_WAITS = 0x2 };
enum : int32_t {
  KGZPLN_EVENT = 29789,
  KGZPLN_ERR_ZKV = 29701,
  KGZPLN_ERR_CONNECT = 29780,
  KGZPLN_ERR_ATTR = 29781,
  KGZPLN_ERR_SET = 29783,
  KGZPLN_ERR_NOZKV = 29784,
  KGZPLN_ERR_GET = 29785,
  KGZPLN_ERR_NEXHGET = 29786,
  KGZPLN_ERR_NEXHSET = 29787,
};
enum { KGZPLN_NEXH_BUF = 1024 };

struct kgzplnctx {
  kgsmp *gp;
  kghds *heap;
  kghds *subheap;
  uint32_t flags;              // KGZPLN_*
  uint32_t ownpctx;            // 1: pctx is the room below
  skgpctx pctxroom;
  skgpctx *pctx;               // the process-layer context in use, or none
  kgxgnctx *zkv;
  clszplnh *zpln;
  uint32_t nexh;
};

kgzplnctx *kgzplnInit(kgsmp *gp, kghds *heap);
void kgzplnDestroy(kgzplnctx **ctx);
int kgzplnAttrGet(kgzplnctx *ctx, int32_t attr, char **value, uint32_t *len);
int kgzplnAttrSet(kgzplnctx *ctx, int32_t attr, const char *value, uint32_t len);
void kgzplnAttrValueFree(kgzplnctx *ctx, char **value);
int kgzplnNEXH(kgsmp *gp);
int kgzplnNEXHGetItem(kgzplnctx *ctx, int32_t item, uint32_t *len, char *buf);
int kgzplnNEXHSetItem(kgzplnctx *ctx, int32_t item, uint32_t len, const char *value);

struct kgzplnwcbk {
  void (*hang)(kgsmp *ctx, void *arg);
};
extern const kgzplnwcbk kgzplnwaitcbks[1];
void kgzplnBlockerHngCbk(kgsmp *ctx, void *arg);

}  // extern "C"

#endif
