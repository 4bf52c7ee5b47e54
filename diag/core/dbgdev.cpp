// The event check: finding the setting for an event and target in the
// active body, its post filters and the filter callbacks of libraries 1
// and 4, the target functions, and the check of error-number events with
// their counting block.
#include <cstring>

#include "diag/core/dbgd.h"
#include "diag/core/dbgdi.h"
#include "diag/core/dbgf.h"
#include "diag/core/dbgfcs.h"
#include "kernel/kgapi.h"
#include "platform/runtime/sldbgc.h"

namespace {

// The armed setting of gid and target with the highest sequence; the first
// of equals in bucket order.
dbgdEventNode *findSetting(dbgdEventGrpBody *body, uint32_t gid, uint64_t target) {
  // The mask works as a modulus only while the bucket count is a power of two. With 64 buckets,
  // target 942 lands in bucket 942 & 63 = 46, and a target of 0 hashes by gid instead. Settings of
  // different events can share a bucket, so both gid and target are compared below.
  dbgdLink *bkt = &body->hash_dbgdEventGrpBody[dbgdKey(gid, target) & (body->nbkt_dbgdEventGrpBody - 1)];
  dbgdLink *first = bkt->next_dbgdLink;
  if (first == bkt) return nullptr;
  // A bucket with one entry skips the sequence test, so this path can return a disarmed node.
  // Callers must still check for sequence 0.
  if (first->next_dbgdLink == bkt) {
    dbgdEventNode *s = dbgdNodeOfHash(first);
    return s->gid_dbgdEventNode == gid && s->target_dbgdEventNode == target ? s : nullptr;
  }
  dbgdEventNode *best = nullptr;
  uint64_t seq = 0;
  for (dbgdLink *l = first; l != bkt; l = l->next_dbgdLink) {
    dbgdEventNode *s = dbgdNodeOfHash(l);
    // Starting from 0 with a strict comparison passes over disarmed nodes, whose sequence is 0.
    if (s->gid_dbgdEventNode == gid && s->target_dbgdEventNode == target && s->seq_dbgdEventNode > seq) {
      seq = s->seq_dbgdEventNode;
      best = s;
    }
  }
  return best;
}

// The node stays linked in hash and list, and its level, payload and actions stay readable, so a
// check can disarm a setting and still fire it one last time. Sequence 0 is what later checks go
// by.
void disarm(dbgdEventNode *s) {
  s->flags_dbgdEventNode |= DBGD_NODE_DISARMED;
  s->seq_dbgdEventNode = 0;
}

}  // namespace

extern "C" {

// Returns the setting's level, or 0 when there is no armed setting or a filter holds it back. The
// payload pointer is written only once the filters have passed, so on those early returns the
// caller's variable keeps its old value.
uint32_t dbgdChkEventInt(dbgc *ctx, dbgdEventGrpBody *body, uint32_t gid, uint64_t target,
                         dbgdArgBlock **payload) {
  if (!body) return 0;
  dbgdEventNode *s = findSetting(body, gid, target);
  if (!s || s->seq_dbgdEventNode == 0) return 0;
  if (s->flags_dbgdEventNode & DBGD_NODE_FILTERS) {
    switch (dbgdApplyPostFilters(ctx, s, body->grp_dbgdEventGrpBody->id_dbgdEventGrp, DBGD_PHASE_CHECK)) {
      case DBGD_FILT_FIRE:
        break;
      // This check still fires. The node is disarmed before its actions run, so a nested check of
      // the same event from an action does not fire it again.
      case DBGD_FILT_FIRE_DISARM:
        disarm(s);
        break;
      case DBGD_FILT_DISARM:
        disarm(s);
        return 0;
      default:
        return 0;
    }
  }
  if (payload) *payload = s->payload_dbgdEventNode;
  if (s->acts_dbgdEventNode && ctx) dbgdProcessEventActions(ctx, dbgdCtxGp(ctx), s);
  return s->level_dbgdEventNode;
}

int dbgdChkEvent(void) { return 0; }

// Within one filter the smallest result code over its argument blocks counts, and across filters
// the largest, so the numeric order of the DBGD_FILT codes decides the outcome. Filters not meant
// for this phase are left out.
int dbgdApplyPostFilters(dbgc *ctx, dbgdEventNode *node, uint32_t grpid, uint32_t phase) {
  if (node->nfilt_dbgdEventNode == 0 || !node->filt_dbgdEventNode) return DBGD_FILT_FIRE;
  int overall = 0;
  for (uint32_t i = 0; i < node->nfilt_dbgdEventNode; ++i) {
    const dbgdFilterNode *f = node->filt_dbgdEventNode[i];
    if (!f || !(f->kflags_dbgdFilterNode & phase)) continue;
    const EventDef *def = static_cast<const EventDef *>(dbgfcsIlcsGetDef(ctx, f->gid_dbgdFilterNode));
    dbgdFilterCbf cb = def ? def->filter : nullptr;
    int res = DBGD_FILT_NONE;
    // There is no early exit: the callback sees every block even when the result is already
    // settled. This matters for callbacks that change their block, such as the occurrence
    // counters. A filter without a callback keeps DBGD_FILT_NONE and has no say.
    for (uint32_t j = 0; cb && j < f->count_dbgdFilterNode; ++j) {
      int r = cb(ctx, f->blks_dbgdFilterNode[j], node->gid_dbgdEventNode, node->target_dbgdEventNode, grpid);
      if (r < res) res = r;
    }
    if (res != DBGD_FILT_NONE && res > overall) overall = res;
  }
  // When no filter gave an opinion, the event fires as if it had none.
  return overall == 0 || overall == DBGD_FILT_NONE ? DBGD_FILT_FIRE : overall;
}

// {occurence: start_after, end_after}: the values are counters of this
// group's copy of the setting.
int dbgdOccFilterCbk(dbgc *, dbgdArgBlock *blk, uint32_t, uint64_t, uint32_t) {
  if (!blk) return DBGD_FILT_FIRE;
  if (dbgdArgPresent(blk, 0)) {
    uint32_t *start = static_cast<uint32_t *>(blk->val_dbgdArgBlock[0]);
    // The start counter must reach 0 before the end counter is touched. With start_after 2 and
    // end_after 3, checks 1 and 2 do not fire, 3 and 4 fire, and 5 fires and disarms.
    if (*start) {
      *start -= 1;
      return DBGD_FILT_NOFIRE;
    }
  }
  if (!dbgdArgPresent(blk, 1)) return DBGD_FILT_FIRE;
  uint32_t *end = static_cast<uint32_t *>(blk->val_dbgdArgBlock[1]);
  // An end_after given as 0 disarms without firing at all, once start_after has run out.
  if (*end == 0) return DBGD_FILT_DISARM;
  *end -= 1;
  return *end == 0 ? DBGD_FILT_FIRE_DISARM : DBGD_FILT_FIRE;
}

int dbgdCskFilterCbk(dbgc *ctx, dbgdArgBlock *blk, uint32_t, uint64_t, uint32_t) {
  kgsmp *gp = dbgdCtxGp(ctx);
  if (!blk || !gp) return DBGD_FILT_NOFIRE;
  // Argument 0 is a whole function name and argument 1 a prefix; when both are given, the whole
  // name wins. Argument 2 is the stack depth to search.
  uint32_t which = dbgdArgPresent(blk, 0) ? 0 : dbgdArgPresent(blk, 1) ? 1 : 2;
  if (which == 2) return DBGD_FILT_NOFIRE;
  const char *name = static_cast<const char *>(blk->val_dbgdArgBlock[which]);
  uint32_t len = blk->len_dbgdArgBlock[which];
  uint32_t depth = dbgdArgPresent(blk, 2) ? dbgdArgUb4(blk, 2) : 20;
  if (len == 0 || depth == 0) return DBGD_FILT_NOFIRE;
  // 32 bytes are allowed per frame, so the default depth of 20 gives 640 bytes, and the cap is
  // reached at depth 256. Deeper requests still pass their full depth but share the 8192 bytes.
  size_t size = size_t(depth) * 32;
  if (size > 8192) size = 8192;
  char *buf = static_cast<char *>(kghstack_alloc(gp, size, "dbgdChkEvent:buf-alloc"));
  memset(buf, 0, size);
  dbgdGetXsvc()->callstack(ctx, depth, buf, size);
  // Stack text and pattern both go through lstmlo, so the search compares them in the same form.
  lstmlo(buf, buf, size);
  // "-name(" matches the whole function name; a long name, and a prefix,
  // match the start of a name.
  char pat[36];
  // At most 32 characters of the name are used, so the pattern needs 1 + 32 + 1 = 34 of the 36
  // bytes. It has no terminator; its length is passed along. A 7-character whole name gives a
  // pattern of 9.
  size_t plen = len > 32 ? 32 : len;
  pat[0] = '-';
  memcpy(pat + 1, name, plen);
  plen += 1;
  if (which == 0 && len <= 32) pat[plen++] = '(';
  lstmlo(pat, pat, plen);
  int r = lstss(buf, size, pat, plen) < size ? DBGD_FILT_FIRE : DBGD_FILT_NOFIRE;
  // The buffer is released on the single path out after its allocation; a return added in between
  // would have to free it too.
  kghstack_free(gp, buf);
  return r;
}

int dbgdTagFilterCbk(dbgc *ctx, dbgdArgBlock *blk, uint32_t, uint64_t, uint32_t) {
  if (!dbgdArgPresent(blk, 0)) return DBGD_FILT_NOFIRE;
  char name[256] = {};
  uint32_t n = blk->len_dbgdArgBlock[0];
  // At most 255 bytes are copied into the zeroed array, so the name always ends in a null byte.
  memcpy(name, blk->val_dbgdArgBlock[0], n > 255 ? 255 : n);
  return dbgdGetXsvc()->tagactive(ctx, name) ? DBGD_FILT_FIRE : DBGD_FILT_NOFIRE;
}

int dbgdErrArgFilterCbk(dbgc *ctx, dbgdArgBlock *blk, uint32_t, uint64_t, uint32_t) {
  kgsmp *gp = dbgdCtxGp(ctx);
  if (!gp || kgetop(gp) == 0) return DBGD_FILT_NOFIRE;
  // The filter looks at the most recent error only, and its arguments are matched by position:
  // error argument 1 against filter value 0, and so on. Absent values, and values beginning with
  // '*', accept anything. For an error with arguments a and b, the values '*' and b fire.
  int32_t top = kgetop(gp) - 1;
  int32_t n = kgepct(gp, top);
  for (int32_t i = 1; i <= n; ++i) {
    int32_t alen = 0;
    const char *arg = kgeprm(gp, top, i, &alen);
    uint32_t k = uint32_t(i - 1);
    if (!dbgdArgPresent(blk, k)) continue;
    const char *want = static_cast<const char *>(blk->val_dbgdArgBlock[k]);
    if (want[0] == '*') continue;
    if (!arg || uint32_t(alen) != blk->len_dbgdArgBlock[k] || lstmclo(arg, want, size_t(alen)) != 0)
      return DBGD_FILT_NOFIRE;
  }
  // A filter value just past the error's last argument has nothing to match, so the event does not
  // fire.
  return dbgdArgPresent(blk, uint32_t(n)) ? DBGD_FILT_NOFIRE : DBGD_FILT_FIRE;
}

// Returns 1 with the target set from the first value, or 0 with the target left untouched.
int dbgdTargetFuncEnum(dbgc *, dbgdArgBlock *blk, uint64_t *target) {
  if (!blk || blk->count_dbgdArgBlock == 0 || !blk->val_dbgdArgBlock[0]) return 0;
  *target = dbgdArgUb4(blk, 0);
  return 1;
}

int dbgdTargetFuncUb4(dbgc *ctx, dbgdArgBlock *blk, uint64_t *target) { return dbgdTargetFuncEnum(ctx, blk, target); }

int dbgdTargetFuncUb8(dbgc *, dbgdArgBlock *blk, uint64_t *target) {
  if (!blk || blk->count_dbgdArgBlock == 0 || !blk->val_dbgdArgBlock[0]) return 0;
  uint64_t v;
  // memcpy reads the eight bytes without asking for an aligned value.
  memcpy(&v, blk->val_dbgdArgBlock[0], sizeof v);
  *target = v;
  return 1;
}

uint32_t dbgdGetCurrentEventId(dbgc *ctx) {
  dbgdEventNode *s = dbgdCtxCurEvent(ctx);
  return s ? s->gid_dbgdEventNode : 0;
}

// Accepts a null context. A result of 0 can mean no current event or a current event whose target
// is 0.
uint64_t dbgdGetCurrentTargetId(dbgc *ctx) {
  dbgdEventNode *s = ctx ? dbgdCtxCurEvent(ctx) : nullptr;
  return s ? s->target_dbgdEventNode : 0;
}

// ---------------------------------------------------------------------------
// Error-number events.

int dbgdKalvoErrMarshall(dbgc *ctx, dbgdArgBlock *blk) {
  // The signal must not return, because the code below writes through the block.
  if (!blk || !blk->vblk_dbgdArgBlock) {
    kgsmp *gp = dbgdCtxGp(ctx);
    kgesec0(gp, dbgdFac(ctx, gp), DBGD_ERR_NOGROUP);
  }
  dbgdKgErrBlk *e = static_cast<dbgdKgErrBlk *>(blk->vblk_dbgdArgBlock);
  memset(e, 0, sizeof *e);
  e->level_dbgdKgErrBlk = dbgdArgPresent(blk, 0) ? dbgdArgUb4(blk, 0) : 1;
  bool counted = false;
  // Presence counts, not the value: a lifetime given as 0 still makes the setting a counted one.
  if (dbgdArgPresent(blk, 1)) e->lifetime_dbgdKgErrBlk = dbgdArgUb4(blk, 1), counted = true;
  if (dbgdArgPresent(blk, 2)) e->armcount_dbgdKgErrBlk = dbgdArgUb4(blk, 2), counted = true;
  if (dbgdArgPresent(blk, 3)) e->traceinc_dbgdKgErrBlk = dbgdArgUb4(blk, 3), counted = true;
  bool once = dbgdArgPresent(blk, 4) && dbgdArgUb4(blk, 4) == 2;
  // A simple block holds no state that changes, so dbgdChkEventKgErr returns its level without
  // calling dbgdChkMarshallArg.
  e->simple_dbgdKgErrBlk = !counted && !once;
  e->expired_dbgdKgErrBlk = 0;
  return 1;
}

int dbgdChkMarshallArg(dbgdArgBlock *blk, dbgdKgErrBlk *e, uint32_t *level) {
  if (!blk || !e || e->expired_dbgdKgErrBlk) return 0;
  // Skipped errors must return before anything else is consumed. With armcount 2 and lifetime 3,
  // errors 1 and 2 are skipped, 3 to 5 fire, and later ones do not.
  if (dbgdArgPresent(blk, 2) && e->armcount_dbgdKgErrBlk) {
    e->armcount_dbgdKgErrBlk -= 1;
    return 0;
  }
  bool lifetime = dbgdArgPresent(blk, 1);
  if (!lifetime && dbgdArgPresent(blk, 4) && dbgdArgUb4(blk, 4) == 2) e->expired_dbgdKgErrBlk = 1;
  uint32_t left = 0;
  if (lifetime) {
    left = e->lifetime_dbgdKgErrBlk;
    if (left) e->lifetime_dbgdKgErrBlk -= 1;
  }
  bool traceinc = dbgdArgPresent(blk, 3);
  uint32_t report = 0;
  if (traceinc) {
    // The level is reported as it was before the step. Starting at 4 with traceinc 1, successive
    // errors report 4, 5, 6; with traceinc 2 they report 4, 3, 2 and stop at 0.
    report = e->level_dbgdKgErrBlk;
    if (e->traceinc_dbgdKgErrBlk == 1)
      e->level_dbgdKgErrBlk += 1;
    else if (e->traceinc_dbgdKgErrBlk == 2 && e->level_dbgdKgErrBlk)
      e->level_dbgdKgErrBlk -= 1;
  }
  if (lifetime && left == 0) return 0;
  if (traceinc) *level = report;
  return 1;
}

uint32_t dbgdChkEventKgErr(dbgc *ctx, dbgdEventGrpBody *body, int32_t err) {
  if (!body) return 0;
  // Sign extension keeps negative numbers distinct as targets: -1 becomes a target with all 64
  // bits set.
  uint64_t target = uint64_t(int64_t(err));
  dbgdEventNode *s = findSetting(body, DBGD_EV_KGEVENT, target);
  if (!s || s->seq_dbgdEventNode == 0) return 0;
  if (s->flags_dbgdEventNode & DBGD_NODE_FILTERS) {
    switch (dbgdApplyPostFilters(ctx, s, body->grp_dbgdEventGrpBody->id_dbgdEventGrp, DBGD_PHASE_CHECK)) {
      case DBGD_FILT_NOFIRE:
        dbgdTrc(ctx, 1, 0, "Filter False (%d)\n", err);
        return 0;
      case DBGD_FILT_FIRE:
        dbgdTrc(ctx, 1, 0, "Filter True (%d)\n", err);
        break;
      case DBGD_FILT_FIRE_DISARM:
        dbgdTrc(ctx, 1, 0, "Filter Discard True (%d)\n", err);
        disarm(s);
        break;
      case DBGD_FILT_DISARM:
        dbgdTrc(ctx, 1, 0, "Filter Discard False (%d)\n", err);
        disarm(s);
        return 0;
      default:
        dbgdTrc(ctx, 1, 0, "No Filter (%d)\n", err);
        return 0;
    }
  }
  dbgdArgBlock *p = s->payload_dbgdEventNode;
  if (!p) {
    dbgdTrc(ctx, 1, 0, "Event %d, level %d, no action\n", err, int(s->level_dbgdEventNode));
    return 1;
  }
  // This level stands unless the counting block steps its own level through traceinc.
  uint32_t result = s->level_dbgdEventNode;
  dbgdKgErrBlk *e = static_cast<dbgdKgErrBlk *>(p->vblk_dbgdArgBlock);
  if (!e) {
    dbgdTrc(ctx, 1, 0, "Event %d, level %d, no payload\n", err, int(result));
    return result;
  }
  // Actions run before the counting block is consulted, so they do not depend on its counters.
  if (s->acts_dbgdEventNode) {
    dbgdTrc(ctx, 1, 0, "Processing Event Actions (%d)\n", err);
    if (ctx) dbgdProcessEventActions(ctx, dbgdCtxGp(ctx), s);
  }
  if (e->simple_dbgdKgErrBlk) {
    dbgdTrc(ctx, 1, 0, "Simple Event %d, level %d\n", err, int(e->level_dbgdKgErrBlk));
    return e->level_dbgdKgErrBlk;
  }
  if (!dbgdChkMarshallArg(p, e, &result)) {
    dbgdTrc(ctx, 1, 0, "No marshal (%d)\n", err);
    return 0;
  }
  dbgdTrc(ctx, 1, 0, "Event %d, level %d\n", err, int(result));
  return result;
}

}  // extern "C"
