// The trace navigator: the file list, scans and their record loop, the
// section stack with made-up and put-aside end records, bucket-dump scans,
// parent queries and the evaluation of path expressions.
#include "diag/viewer/dbgtn.h"

#include <cctype>
#include <cstring>

#include "diag/repository/engine/dbgrmapi.h"
#include "diag/core/dbgcapi.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"

namespace {

// Bucket sizes and, in the next array, their classes for the navigator subheap. kghini is told 4
// in dbgtnCtxInit, so both arrays and that argument have to change together.
constexpr uint32_t kBuckets[4] = {32, 128, 256, 512};
constexpr uint32_t kClasses[4] = {KGHAL_FREEABLE, KGHAL_FREEABLE, KGHAL_FREEABLE, KGHAL_FREEABLE};

constexpr uint32_t kCompZrv = 0x1050014;  // the trace-reading component: debugging prints at level 5

// Tests printf_out before the trace point, so code behind this check can call printf_out without a
// test of its own.
bool tracing(dbgc *ctx) { return ctx->printf_out && dbgtPointCtl(ctx, kCompZrv, 5, 0x400, 0) != 0; }

void traceFile(dbgc *ctx, dbgtfFile *f) {
  // The buffer starts as an empty string and the result of the name call is ignored: a file that
  // can't give its name still prints a line, just without the name.
  if (!tracing(ctx) || !f->cbk_dbgtfFile) return;
  char name[DBGTF_PATH_MAX + 1] = "";
  uint32_t nl = 0;
  f->cbk_dbgtfFile(ctx, f, DBGTF_CH_DATA, DBGTF_OP_NAME, name, uint32_t(sizeof name), 0u, &nl);
  ctx->printf_out(ctx->gp, "Add the file to navigator: %s", name);
}

using dbgcfr::framed_rc;
using dbgcfr::internal;
using dbgcfr::need;
using dbgcfr::raise;

bool isPlain(uint32_t t) { return t == DBGTE_TR || t == DBGTE_FREE; }
// This range test and the next rely on the order of the DBGTE_ values: section, dump and bucket
// dump must stay adjacent, both as begins and as ends. A new record type placed between them would
// be taken for a begin or an end.
bool isBegin(uint32_t t) { return t >= DBGTE_SECT && t <= DBGTE_BDUMP; }
bool isEnd(uint32_t t) { return t >= DBGTE_SECT_END && t <= DBGTE_BDUMP_END; }

// Picks the scan that is doing the reading: the bucket-dump scan while one is open, otherwise the
// scan itself. Stack, parser and put-aside record are taken from the result, while flags such as
// BDOPEN and CLOSESHOWN are tested on the outer scan, so callers keep both pointers.
dbgtn_scanctx *reading(dbgtn_scanctx *s) {
  return (s->flags_dbgtn_scanctx & DBGTN_F_BDOPEN) && s->bd_dbgtn_scanctx ? s->bd_dbgtn_scanctx : s;
}

void freeEntry(dbgc *ctx, kghds *heap, dbgtn_stack_entry *e) {
  dbgcfr::ok(ctx, dbgteRecCln(ctx, &e->rec_dbgtn_stack_entry, heap));
  kghfrf(ctx->gp, heap, e, "dbgtn stack entry");
}

// Makes a stack entry with its own copy of the record, because the parser's record is overwritten
// while the section is still open. If the copy fails the entry is freed before the error is
// raised, so nothing half-built reaches the stack.
dbgtn_stack_entry *newEntry(dbgc *ctx, dbgtn_scanctx *s, const dbgte_rec *r, const char *comment) {
  kghds *heap = s->heap_dbgtn_scanctx;
  auto *e = static_cast<dbgtn_stack_entry *>(kghalf(ctx->gp, heap, sizeof(dbgtn_stack_entry), 1, 0, comment));
  if (!dbgteRecCopy(ctx, r, &e->rec_dbgtn_stack_entry, heap)) {
    kghfrf(ctx->gp, heap, e, comment);
    kgerse(ctx->gp);
  }
  // A new entry counts as not shown until dbgtnMarkNodeValid says otherwise. Its end record is
  // handed out as an end only if the begin was shown.
  e->shown_dbgtn_stack_entry = 0;
  return e;
}

// Copies r into c's put-aside record; the copy owns its texts.
void putAside(dbgc *ctx, dbgtn_scanctx *c, const dbgte_rec *r) {
  kghds *heap = c->heap_dbgtn_scanctx;
  // The old copy is cleaned before the new one is made, so r must not be this scan's own put-aside
  // record. The flag is cleared first: if cleaning raises an error, the scan's end won't clean the
  // same copy again.
  if (c->pacopy_dbgtn_scanctx) {
    c->pacopy_dbgtn_scanctx = 0;
    dbgcfr::ok(ctx, dbgteRecCln(ctx, &c->pa_dbgtn_scanctx, heap));
  }
  std::memset(&c->pa_dbgtn_scanctx, 0, sizeof c->pa_dbgtn_scanctx);
  dbgcfr::ok(ctx, dbgteRecCopy(ctx, r, &c->pa_dbgtn_scanctx, heap));
  // Two marks with different lives: pacopy says the copy still owns memory, PUTASIDE says the
  // record is still waiting to be read. Taking the record clears just PUTASIDE, so its texts last
  // until the next putAside or the end of the scan.
  c->pacopy_dbgtn_scanctx = 1;
  c->flags_dbgtn_scanctx |= DBGTN_F_PUTASIDE;
}

// Stands for a reader whose scan has ended: nothing to save, but the file
// is not where the next scan left it.
void *goneReader() {
  static char gone;
  return &gone;
}

}  // namespace

// Notes where the scan's channels stand before another scan moves the shared file. The end offsets
// of the buffers are taken, not the cursors: unread bytes stay in the buffers, and the next fill
// must go on behind them. With the metadata exhausted, no metadata position is recorded.
void dbgtnSetFilePos(dbgc *, dbgtn_scanctx *s) {
  dbgtp_ctx *p = &s->parser_dbgtn_scanctx;
  dbgte_pos &pos = s->pos_dbgtn_scanctx;
  pos.flags_dbgte_pos = DBGTE_POS_CHONLY | DBGTE_POS_DATA;
  pos.doff_dbgte_pos = p->dbuf_dbgtp_ctx.endoff_dbgtp_buf;
  pos.moff_dbgte_pos = 0;
  if (!(p->flags_dbgtp_ctx & DBGTP_F_MEXH)) {
    pos.flags_dbgte_pos |= DBGTE_POS_META;
    pos.moff_dbgte_pos = p->mbuf_dbgtp_ctx.endoff_dbgtp_buf;
  }
  pos.roff_dbgte_pos = 0;
  pos.file_dbgte_pos = p->file_dbgtp_ctx;
}

namespace {

void seekFilePos(dbgc *ctx, dbgtn_scanctx *s) {
  // REFILL is a request for one seek. It is cleared before the result is checked, so a failed seek
  // does not leave it set for the next one.
  int refill = (s->flags_dbgtn_scanctx & DBGTN_F_REFILL) ? 1 : 0;
  int ok = dbgtpSeekToPos(ctx, &s->parser_dbgtn_scanctx, &s->pos_dbgtn_scanctx, refill);
  s->flags_dbgtn_scanctx &= ~DBGTN_F_REFILL;
  dbgcfr::ok(ctx, ok);
}

}  // namespace

// Offsets-only positions: put the channels back without replaying the
// metadata from a restart point.
void dbgtnSeekFilePosOnly(dbgc *ctx, dbgtn_scanctx *s) {
  const dbgte_pos &pos = s->pos_dbgtn_scanctx;
  dbgtp_ctx *p = &s->parser_dbgtn_scanctx;
  dbgtfFile *f = pos.file_dbgte_pos ? pos.file_dbgte_pos : p->file_dbgtp_ctx;
  bool refill = s->flags_dbgtn_scanctx & DBGTN_F_REFILL;
  // Empties a buffer and moves its start to the new offset. Without this, bytes read at the old
  // place would be parsed as if they stood at the new one.
  auto reset = [](dbgtp_buf *b, uint64_t off) {
    b->state_dbgtp_buf = DBGTP_B_REFILL;
    b->valid_dbgtp_buf = b->cursor_dbgtp_buf = b->carry_dbgtp_buf = 0;
    b->limit_dbgtp_buf = 0;
    b->startoff_dbgtp_buf = off;
    if (b->data_dbgtp_buf) b->data_dbgtp_buf[0] = 0;
  };
  if (pos.flags_dbgte_pos & DBGTE_POS_DATA) {
    uint64_t off = pos.doff_dbgte_pos;
    // The 64-bit offset travels as two 32-bit halves, low half first: 0x100000002 goes out as 2
    // and 1. A failed seek in the data channel ends the call with an error.
    if (!f || !f->cbk_dbgtfFile(ctx, f, DBGTF_CH_DATA, DBGTF_OP_SEEK, uint32_t(off), uint32_t(off >> 32), 1u, 1))
      raise(ctx, DBGTP_ERR_SEEK);
    if (refill) reset(&p->dbuf_dbgtp_ctx, off);
    p->dbuf_dbgtp_ctx.endoff_dbgtp_buf = off;
  }
  if (pos.flags_dbgte_pos & DBGTE_POS_META) {
    uint64_t off = pos.moff_dbgte_pos;
    // Unlike the data channel, a failed metadata seek raises nothing; the metadata buffer is
    // marked failed and the call goes on.
    if (f && f->cbk_dbgtfFile(ctx, f, DBGTF_CH_META, DBGTF_OP_SEEK, uint32_t(off), uint32_t(off >> 32), 1u, 1)) {
      if (refill) reset(&p->mbuf_dbgtp_ctx, off);
      p->mbuf_dbgtp_ctx.endoff_dbgtp_buf = off;
    } else {
      p->mbuf_dbgtp_ctx.state_dbgtp_buf |= DBGTP_B_FAILED;
    }
  }
  if (!(pos.flags_dbgte_pos & DBGTE_POS_LOCATE)) p->flags_dbgtp_ctx &= ~DBGTP_F_LOCATE;
  s->flags_dbgtn_scanctx &= ~DBGTN_F_REFILL;
}

namespace {

// Moves whichever scan is reading. REFILL is set because the buffered bytes belong to the old
// place. The position's own flags choose the way: offsets alone need a plain channel seek, others
// go through the parser's seek.
void posSet(dbgc *ctx, dbgtn_scanctx *s, const dbgte_pos *pos) {
  dbgtn_scanctx *c = reading(s);
  c->pos_dbgtn_scanctx = *pos;
  c->flags_dbgtn_scanctx |= DBGTN_F_REFILL;
  if (pos->flags_dbgte_pos & DBGTE_POS_CHONLY)
    dbgtnSeekFilePosOnly(ctx, c);
  else
    seekFilePos(ctx, c);
}

// --- Path predicates -------------------------------------------------------

dbgtpe_node *lastNode(const dbgtpe_expr *e) {
  const void *sentinel = &e->first_dbgvppathhd;
  return e->last_dbgvppathhd == sentinel ? nullptr : e->last_dbgvppathhd;
}
dbgtpe_node *prevNode(const dbgtpe_expr *e, const dbgtpe_node *n) {
  const void *sentinel = &e->first_dbgvppathhd;
  return n->prev_dbgvpnode == sentinel ? nullptr : n->prev_dbgvpnode;
}

}  // namespace

// Each node's predicate compiled once for a scan, then only pointed at the
// record in hand.
struct dbgtn_pcache {
  // Slots in use and slots allocated. slot[1] is the start of a longer array, which is why the
  // allocation in keptFor adds size - 1 further slots.
  uint32_t count, size;
  struct Slot {
    const dbgtpe_node *node;
    dbgrmepst *st;
  } slot[1];
};

namespace {

// Finds the compiled-predicate slot of a node, or adds an empty one. The table starts at 8 slots
// and doubles: the 9th node moves it to 16. Growing frees the old table, so the returned pointer
// holds only until the next call.
dbgrmepst **keptFor(dbgc *ctx, dbgtn_scanctx *s, const dbgtpe_node *n) {
  dbgtn_pcache *pc = s->pcache_dbgtn_scanctx;
  if (pc)
    for (uint32_t i = 0; i < pc->count; ++i)
      if (pc->slot[i].node == n) return &pc->slot[i].st;
  if (!pc || pc->count == pc->size) {
    uint32_t size = pc ? pc->size * 2 : 8;
    auto *grown = static_cast<dbgtn_pcache *>(kghalf(ctx->gp, s->heap_dbgtn_scanctx,
                                                      sizeof(dbgtn_pcache) + (size - 1) * sizeof(dbgtn_pcache::Slot), 1,
                                                      0, "dbgtn predicate cache"));
    // For a first table count is not set here, so the allocation must come back cleared.
    grown->size = size;
    if (pc) {
      grown->count = pc->count;
      std::memcpy(grown->slot, pc->slot, pc->count * sizeof(dbgtn_pcache::Slot));
      kghfrf(ctx->gp, s->heap_dbgtn_scanctx, pc, "dbgtn predicate cache");
    }
    s->pcache_dbgtn_scanctx = pc = grown;
  }
  pc->slot[pc->count] = {n, nullptr};
  return &pc->slot[pc->count++].st;
}

// Must run before the path tree is replaced or freed. Slots are found by node address, and a node
// of a new tree could get the address of an old one and be given the wrong compiled predicate.
void dropKept(dbgc *ctx, dbgtn_scanctx *s) {
  dbgtn_pcache *pc = s->pcache_dbgtn_scanctx;
  if (!pc) return;
  for (uint32_t i = 0; i < pc->count; ++i)
    if (pc->slot[i].st) dbgrme_delete_predicate(ctx, &pc->slot[i].st);
  if (s->heap_dbgtn_scanctx) kghfrf(ctx->gp, s->heap_dbgtn_scanctx, pc, "dbgtn predicate cache");
  s->pcache_dbgtn_scanctx = nullptr;
}

// Without a scan (the exported all-level entry) the predicate is compiled
// for the one evaluation.
bool predHolds(dbgc *ctx, dbgtn_scanctx *s, const dbgtpe_node *n, dbgte_rec *r) {
  // A node without a predicate accepts any record.
  if (!(n->bits_dbgvpnode & DBGVP_PN_PRED) || !n->pred_dbgvpnode) return true;
  if (!s || !s->heap_dbgtn_scanctx) return dbgtePredEval(ctx, n->pred_dbgvpnode, r) != 0;
  return dbgtePredEvalKept(ctx, keptFor(ctx, s, n), n->pred_dbgvpnode, r) != 0;
}

uint32_t entryType(const dbgtn_stack_entry *t) { return t->rec_dbgtn_stack_entry.type_dbgte_rec; }

// Matches the nodes to the left of an all-level node, which may span any number of stack entries.
// Each entry from *entry outward is tried as the start until the nodes fit. On success the four
// in-out values describe the last match; on failure they stay untouched. Example: remaining 1,
// depth 3, the innermost entry fails and the next fits: remaining becomes 0, depth 1, and pathEval
// reports path level 2.
int allLevel(dbgc *ctx, dbgtn_scanctx *s, dbgtpe_expr *e, dbgtpe_node **node, dbgtn_stack_entry **entry, uint32_t *remaining,
             uint32_t *depth) {
  const uint32_t n = *remaining;
  uint32_t d = *depth;
  for (dbgtn_stack_entry *start = *entry; start; start = start->out_dbgtn_stack_entry, d--) {
    uint32_t avail = 0;
    for (dbgtn_stack_entry *t = start; t; t = t->out_dbgtn_stack_entry) avail++;
    // Starts further out have fewer entries left, so once too few remain no later start can
    // succeed.
    if (avail < n) return 0;
    dbgtpe_node *nd = *node;
    dbgtn_stack_entry *t = start;
    uint32_t k = n, dd = d;
    for (;;) {
      if (!t) return 0;
      bool match = false;
      if (nd->kind_dbgvpnode == DBGVP_PN_NORMAL) {
        match = nd->type_dbgvpnode == DBGVP_PT_NONE || nd->type_dbgvpnode == entryType(t);
      } else if (nd->kind_dbgvpnode == DBGVP_PN_ABBREV) {
        match = true;
      } else if (nd->kind_dbgvpnode == DBGVP_PN_ALL) {
        dbgtpe_node *before = prevNode(e, nd);
        // An all-level node at the head of the path accepts whatever lies outside, so the match is
        // complete.
        if (!before) {
          *node = nd, *entry = t, *remaining = k, *depth = dd;
          return 1;
        }
        // Works on copies, so a failed inner search leaves this attempt's values alone and the
        // outer loop can go on with the next start.
        uint32_t k2 = k, d2 = dd;
        dbgtn_stack_entry *t2 = t;
        if (allLevel(ctx, s, e, &before, &t2, &k2, &d2)) {
          *node = before, *entry = t2, *remaining = k2, *depth = d2;
          return 1;
        }
        break;
      } else {
        internal(ctx, "dbgtnPathPredEval");
      }
      if (!match || !predHolds(ctx, s, nd, &t->rec_dbgtn_stack_entry)) break;
      k--, dd--;
      dbgtpe_node *before = prevNode(e, nd);
      if (k == 0 || !before) {
        *node = nd, *entry = t, *remaining = k, *depth = dd;
        return 1;
      }
      nd = before;
      t = t->out_dbgtn_stack_entry;
    }
    // Only the entry passed over lowers the depth, not the levels matched
    // by the failed attempt.
  }
  return 0;
}

// Tests a record against the scan's path, innermost level first, with the open sections on the
// stack standing for the path's levels. dbgtnGetNext calls it after the push for a begin record
// and before the pop for an end record, so in both cases the record's own section is still on the
// stack. Without a path every record passes.
int pathEval(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec *r) {
  if (!(s->flags_dbgtn_scanctx & DBGTN_F_PRED) || !s->expr_dbgtn_scanctx) return 1;
  dbgtpe_expr *e = s->expr_dbgtn_scanctx;
  const bool recnode = e->bits_dbgvppathhd & DBGVP_PATH_RECORD;
  const bool sub = (e->bits_dbgvppathhd & DBGVP_PATH_SUB) && e->sub_dbgvppathhd;
  if (!recnode && isPlain(r->type_dbgte_rec) && (s->flags_dbgtn_scanctx & DBGTN_F_PATHMATCH)) {
    // Passed on the last match: the record lies at the same matched level.
    r->plevel_dbgte_rec = s->plevel_dbgtn_scanctx;
    return 1;
  }
  uint32_t n = e->levels_dbgvppathhd;
  // A path with a bucket-dump part is split: its outer part is matched here on the outer stack,
  // the rest by the bucket-dump scan further down. Without such a part, the bucket dump's own
  // stack is used while one is open.
  dbgtn_stack *st = ((s->flags_dbgtn_scanctx & DBGTN_F_BDOPEN) && s->bd_dbgtn_scanctx && !sub)
                        ? &s->bd_dbgtn_scanctx->stack_dbgtn_scanctx
                        : &s->stack_dbgtn_scanctx;
  uint32_t d = st->count_dbgtn_stack;
  // More levels in the path than open sections can't match.
  if (n > d) return 0;
  dbgtpe_node *nd = lastNode(e);
  bool done = !nd;
  // A record node tests the record itself and uses no stack level. If it is the whole path, the
  // answer is known here and the path level is left as it was.
  if (nd && recnode) {
    if (nd->type_dbgvpnode == DBGVP_PT_RECORDEND && !isEnd(r->type_dbgte_rec)) return 0;
    if (!predHolds(ctx, s, nd, r)) return 0;
    nd = prevNode(e, nd);
    if (!nd) {
      if (!sub) return 1;
      done = true;
    }
  }
  if (!done) {
    // The old match is dropped before the walk, so that each failing return below leaves no match
    // behind for later plain records.
    s->flags_dbgtn_scanctx &= ~DBGTN_F_PATHMATCH;
    dbgtn_stack_entry *t = st->top_dbgtn_stack;
    for (;;) {
      if (!t) {
        if (n > 0) return 0;
        break;
      }
      if (n == 0) break;
      bool match = false;
      if (nd->kind_dbgvpnode == DBGVP_PN_NORMAL) {
        uint32_t nt = nd->type_dbgvpnode, et = entryType(t);
        // A node without a type takes any entry. A dump node also takes a bucket dump, but a
        // bucket-dump node does not take an ordinary dump.
        if (nt == DBGVP_PT_NONE)
          match = true;
        else if (et == DBGTE_BDUMP)
          match = nt == DBGVP_PT_DUMP || nt == DBGVP_PT_BDUMP;
        else if (et == DBGTE_DUMP)
          match = nt == DBGVP_PT_DUMP;
        else if (et == DBGTE_SECT)
          match = nt == DBGVP_PT_SECTION;
        if (!match) return 0;
      } else if (nd->kind_dbgvpnode == DBGVP_PN_ABBREV) {
        match = true;
      } else if (nd->kind_dbgvpnode == DBGVP_PN_ALL) {
        dbgtpe_node *before = prevNode(e, nd);
        // Nothing stands before the all-level node, so the levels further out are not looked at.
        if (!before) break;
        if (!allLevel(ctx, s, e, &before, &t, &n, &d)) return 0;
        break;
      } else {
        internal(ctx, "dbgtnPathPredEval");
      }
      if (!predHolds(ctx, s, nd, &t->rec_dbgtn_stack_entry)) return 0;
      d--, n--;
      if (n == 0) break;
      nd = prevNode(e, nd);
      if (!nd) break;
      t = t->out_dbgtn_stack_entry;
      if (!t) return 0;
    }
  }
  if (sub) {
    if (!(s->flags_dbgtn_scanctx & DBGTN_F_BDOPEN) || !s->bd_dbgtn_scanctx) return 0;
    // The outer part fits; the bucket-dump scan has the remaining part as its own path and decides
    // the result.
    return pathEval(ctx, s->bd_dbgtn_scanctx, r);
  }
  // d was lowered once for each matched level, so d + 1 is the level of the outermost matched
  // entry. With 5 open sections and 2 matched levels d ends at 3 and the path level is 4.
  r->plevel_dbgte_rec = d + 1;
  s->plevel_dbgtn_scanctx = d + 1;
  // An end record closes the section the match was made in, so the next plain record needs a fresh
  // walk. A path with a record node is not remembered either, since its result depends on each
  // single record.
  if (isEnd(r->type_dbgte_rec))
    s->flags_dbgtn_scanctx &= ~DBGTN_F_PATHMATCH;
  else if (!recnode)
    s->flags_dbgtn_scanctx |= DBGTN_F_PATHMATCH;
  return 1;
}

// --- Section stack -----------------------------------------------------------

}  // namespace

// Opens a section: gives the record its level, then pushes a copy. The level is set first so that
// the stacked copy has it too and the end record can take it over. Outside a bucket dump it is the
// depth after the push: with two sections open the new one gets level 3.
void dbgtnScanCtxStartSec(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec **rec) {
  dbgtn_scanctx *c = reading(s);
  dbgte_rec *r = *rec;
  c->level_dbgtn_scanctx++;
  r->level_dbgte_rec = (s->flags_dbgtn_scanctx & DBGTN_F_BDOPEN) ? c->level_dbgtn_scanctx
                                                                  : s->stack_dbgtn_scanctx.count_dbgtn_stack + 1;
  dbgtn_stack_entry *e = newEntry(ctx, c, r, "dbgtnScanCtxStartSec_1");
  dbgtnStackPush(&c->stack_dbgtn_scanctx, e);
}

namespace {

void lowerCounter(dbgtn_scanctx *c) {
  // The counter is unsigned; without the test, lowering it at 0 would wrap to a huge level.
  if (c->level_dbgtn_scanctx) c->level_dbgtn_scanctx--;
}

}  // namespace

// Closes a section by comparing the end record's id with the innermost open entry, taking ids to
// grow inward. With 3, 5 and 7 open, end 7 closes normally and end 8 matches nothing. End 5 shows
// that 7 has no end record of its own: 5 is put aside and an end for 7 is made up.
void dbgtnScanCtxEndSec(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec **rec) {
  dbgtn_scanctx *c = reading(s);
  dbgte_rec *r = *rec;
  dbgtn_stack *st = &c->stack_dbgtn_scanctx;
  const bool bd = s->flags_dbgtn_scanctx & DBGTN_F_BDOPEN;
  // With the bucket dump's stack empty there is nothing to close: the dump is finished and the
  // record is dropped.
  if (bd && st->count_dbgtn_stack == 0) {
    c->flags_dbgtn_scanctx |= DBGTN_F_FINISHED;
    *rec = nullptr;
    return;
  }
  dbgtn_stack_entry *t = nullptr;
  dbgtnStackPop(st, &t);
  if (!t) return;
  const uint32_t tid = t->rec_dbgtn_stack_entry.id_dbgte_rec, rid = r->id_dbgte_rec;
  // An end without an open begin must not close something else, so the entry goes back and the
  // record becomes plain text at the current level. The same holds when the bucket dump itself is
  // innermost, since a section end can't close it.
  if (tid < rid || entryType(t) == DBGTE_BDUMP) {
    dbgtnStackPush(st, t);
    r->type_dbgte_rec = DBGTE_TR;
    r->level_dbgte_rec = st->count_dbgtn_stack;
    return;
  }
  if (tid == rid) {
    // CLOSESHOWN makes dbgtnGetNext return this end without a further test, so a reader who saw
    // the begin also gets the end. If the begin was held back, the end is turned into plain text
    // and has to pass the path and the type filter by itself.
    if (t->shown_dbgtn_stack_entry)
      s->flags_dbgtn_scanctx |= DBGTN_F_CLOSESHOWN;
    else
      r->type_dbgte_rec = DBGTE_TR;
    // An end record carries the level of its begin record, inside bucket
    // dumps too.
    r->level_dbgte_rec = t->rec_dbgtn_stack_entry.level_dbgte_rec;
    freeEntry(ctx, c->heap_dbgtn_scanctx, t);
    lowerCounter(c);
    return;
  }
  // The put-aside copy comes first, because making up an end record overwrites the parser's
  // current record.
  putAside(ctx, c, r);
  dbgtnStackPush(st, t);
  dbgtnFakeEndRec(ctx, s, rec);
  lowerCounter(c);
}


// Opens a second scan of the same file, starting behind the begin record, that reads until the
// bucket dump closes. Starting it saves the outer scan's file position and makes the new scan the
// file's reader.
void dbgtnScanCtxStartBdump(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec **rec) {
  dbgte_rec *r = *rec;
  if (s->flags_dbgtn_scanctx & DBGTN_F_BDOPEN) {
    // Bucket dumps do not nest: the inner one waits as a put-aside record.
    putAside(ctx, s->bd_dbgtn_scanctx, r);
    *rec = nullptr;
    return;
  }
  dbgtn_ctx *nav = s->nav_dbgtn_scanctx;
  kgsmp *gp = ctx->gp;
  auto *b = static_cast<dbgtn_scanctx *>(
      kghalf(gp, s->heap_dbgtn_scanctx, sizeof(dbgtn_scanctx), 1, 0, "dbgtnScanCtxStartBdump_1"));
  dbgte_pos start;
  dbgcfr::ok(ctx, dbgtePosAfterRec(ctx, r, &start));
  // The offsets point behind the begin record, but flags, restart offset and file come from the
  // record's own position, falling back to the parser's file where the record names none.
  start.flags_dbgte_pos = r->pos_dbgte_rec.flags_dbgte_pos;
  start.roff_dbgte_pos = r->pos_dbgte_rec.roff_dbgte_pos;
  start.file_dbgte_pos = r->pos_dbgte_rec.file_dbgte_pos ? r->pos_dbgte_rec.file_dbgte_pos
                                                         : s->parser_dbgtn_scanctx.file_dbgtp_ctx;
  // Hands the refill request to dbgtnScanCtxInit, which moves it to the new scan and clears it on
  // the navigator.
  nav->flags_dbgtn_ctx |= DBGTN_NF_REFILL;
  dbgcfr::ok(ctx, dbgtnScanCtxInit(ctx, nav, b, &start, 0));
  // Marks the path as borrowed from the outer scan, so that ending this scan does not free it.
  b->flags_dbgtn_scanctx |= DBGTN_F_BDSCAN;
  if ((s->flags_dbgtn_scanctx & DBGTN_F_PRED) && s->expr_dbgtn_scanctx) {
    dbgtpe_expr *e = s->expr_dbgtn_scanctx;
    b->expr_dbgtn_scanctx =
        ((e->bits_dbgvppathhd & DBGVP_PATH_SUB) && e->sub_dbgvppathhd) ? e->sub_dbgvppathhd : e;
    b->flags_dbgtn_scanctx |= DBGTN_F_PRED;
  }
  // Levels go on from the outer stack: with 2 sections open outside, the bucket dump is level 3
  // and a section inside it level 4.
  b->level_dbgtn_scanctx = s->stack_dbgtn_scanctx.count_dbgtn_stack + 1;
  b->parser_dbgtn_scanctx.lines_dbgtp_ctx = s->parser_dbgtn_scanctx.lines_dbgtp_ctx;
  if (s->tfilter_dbgtn_scanctx) dbgtnAddTypeFilter(ctx, b, s->tfilter_dbgtn_scanctx);
  r->level_dbgte_rec = b->level_dbgtn_scanctx;
  dbgtn_stack_entry *e = newEntry(ctx, b, r, "dbgtnScanCtxStartBdump_2");
  // The dump's own begin record becomes the bottom entry. Its end is recognised by that entry, and
  // an empty stack means that the dump has closed.
  dbgtnStackPush(&b->stack_dbgtn_scanctx, e);
  s->bd_dbgtn_scanctx = b;
  s->flags_dbgtn_scanctx |= DBGTN_F_BDOPEN;
}

namespace {

// The position after the record, as the outer scan's next seek.
void posAfter(dbgc *ctx, dbgtn_scanctx *s, const dbgte_rec *r, bool restart) {
  dbgte_pos after;
  dbgcfr::ok(ctx, dbgtePosAfterRec(ctx, r, &after));
  dbgte_pos &p = s->pos_dbgtn_scanctx;
  p.doff_dbgte_pos = after.doff_dbgte_pos;
  p.moff_dbgte_pos = after.moff_dbgte_pos;
  // The flags are replaced, not added to, so a stale restart mark or offsets-only mark from an
  // earlier position does not steer this seek.
  p.flags_dbgte_pos = DBGTE_POS_DATA | DBGTE_POS_META;
  if (restart && (r->pos_dbgte_rec.flags_dbgte_pos & DBGTE_POS_NEW)) {
    p.flags_dbgte_pos |= DBGTE_POS_NEW;
    p.roff_dbgte_pos = r->pos_dbgte_rec.roff_dbgte_pos;
  } else if (p.flags_dbgte_pos & DBGTE_POS_NEW) {
    p.flags_dbgte_pos |= DBGTE_POS_NEW;
  }
  if (r->pos_dbgte_rec.file_dbgte_pos) p.file_dbgte_pos = r->pos_dbgte_rec.file_dbgte_pos;
  s->flags_dbgtn_scanctx |= DBGTN_F_REFILL;
}

}  // namespace

// Closes the bucket dump if its id fits and nothing else is open in it. If sections inside are
// still open, the end record is put aside and dbgtnGetRecFromStack first makes up their ends. An
// end with a higher id than the dump's belongs to nothing open here and is dropped.
void dbgtnScanCtxEndBdump(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec **rec) {
  dbgte_rec *r = *rec;
  if (!(s->flags_dbgtn_scanctx & DBGTN_F_BDOPEN) || !s->bd_dbgtn_scanctx) {
    *rec = nullptr;
    return;
  }
  dbgtn_scanctx *b = s->bd_dbgtn_scanctx;
  dbgtn_stack_entry *e = nullptr;
  dbgtnStackBottom(&b->stack_dbgtn_scanctx, &e);
  if (!e) {
    *rec = nullptr;
    return;
  }
  const uint32_t eid = e->rec_dbgtn_stack_entry.id_dbgte_rec, rid = r->id_dbgte_rec;
  if (eid == rid && b->stack_dbgtn_scanctx.count_dbgtn_stack == 1) {
    // The outer scan has to go on behind this record; its saved position still dates from the
    // start of the dump.
    posAfter(ctx, s, r, true);
    if (e->shown_dbgtn_stack_entry)
      s->flags_dbgtn_scanctx |= DBGTN_F_CLOSESHOWN;
    else
      r->type_dbgte_rec = DBGTE_TR;
    dbgtn_stack_entry *t = nullptr;
    dbgtnStackPop(&b->stack_dbgtn_scanctx, &t);
    freeEntry(ctx, b->heap_dbgtn_scanctx, t);
    r->level_dbgte_rec = b->level_dbgtn_scanctx;
    // The scan is just marked here and torn down by the next dbgtnGetNext: a made-up record handed
    // to the caller lies in this scan's parser and has to outlive the call.
    b->flags_dbgtn_scanctx |= DBGTN_F_FINISHED;
    s->parser_dbgtn_scanctx.lines_dbgtp_ctx = b->parser_dbgtn_scanctx.lines_dbgtp_ctx;
    return;
  }
  if (eid >= rid) putAside(ctx, b, r);
  *rec = nullptr;
}

// Pops the innermost entry and builds an end record for it in the parser's own record, so the
// result lasts only until that record is used again. A begin that was shown gets the matching end
// type and sets CLOSESHOWN; any other becomes a plain record.
void dbgtnFakeEndRec(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec **rec) {
  dbgtn_scanctx *c = reading(s);
  // The entry that a match held in closes: a made-up end turned into a TR
  // record must be evaluated, not pass on the old match.
  s->flags_dbgtn_scanctx &= ~DBGTN_F_PATHMATCH;
  dbgtn_stack_entry *t = nullptr;
  dbgtnStackPop(&c->stack_dbgtn_scanctx, &t);
  if (!t) internal(ctx, "dbgtnFakeEndRec_1");
  const dbgte_rec &b = t->rec_dbgtn_stack_entry;
  dbgtp_ctx *p = &c->parser_dbgtn_scanctx;
  dbgte_rec *m = &p->rec_dbgtp_ctx;
  std::memset(m, 0, sizeof *m);
  *rec = m;
  m->level_dbgte_rec = b.level_dbgte_rec;
  m->id_dbgte_rec = b.id_dbgte_rec;
  m->na_dbgte_rec = &m->nacopy_dbgte_rec;
  if (b.na_dbgte_rec) {
    if (b.na_dbgte_rec->nm_dbgte_na) {
      // The name is copied because the entry that owns it is freed at the end. The record was
      // cleared before, so a name cut at DBGTE_STRCOPY - 1 characters is still terminated.
      std::strncpy(m->nm_dbgte_rec, b.na_dbgte_rec->nm_dbgte_na, DBGTE_STRCOPY - 1);
      m->nacopy_dbgte_rec.nm_dbgte_na = m->nm_dbgte_rec;
    }
    m->nacopy_dbgte_rec.id_dbgte_na = b.na_dbgte_rec->id_dbgte_na;
  }
  // The made-up end belongs directly before the put-aside record and takes its position. With none
  // waiting, it takes the place the parser has reached: the start of the buffer plus the cursor.
  if (c->flags_dbgtn_scanctx & DBGTN_F_PUTASIDE) {
    m->pos_dbgte_rec = c->pa_dbgtn_scanctx.pos_dbgte_rec;
  } else {
    dbgte_pos &pos = m->pos_dbgte_rec;
    pos.flags_dbgte_pos = DBGTE_POS_DATA;
    pos.doff_dbgte_pos = p->dbuf_dbgtp_ctx.startoff_dbgtp_buf + p->dbuf_dbgtp_ctx.cursor_dbgtp_buf;
    if (!(p->flags_dbgtp_ctx & DBGTP_F_MEXH)) {
      pos.flags_dbgte_pos |= DBGTE_POS_META | DBGTE_POS_NEW;
      pos.moff_dbgte_pos = p->mbuf_dbgtp_ctx.startoff_dbgtp_buf + p->mbuf_dbgtp_ctx.cursor_dbgtp_buf;
      pos.roff_dbgte_pos = p->lastroff_dbgtp_ctx;
    }
    pos.file_dbgte_pos = p->file_dbgtp_ctx;
  }
  if (t->shown_dbgtn_stack_entry) {
    switch (b.type_dbgte_rec) {
      case DBGTE_SECT: m->type_dbgte_rec = DBGTE_SECT_END; break;
      case DBGTE_DUMP: m->type_dbgte_rec = DBGTE_DUMP_END; break;
      case DBGTE_BDUMP: m->type_dbgte_rec = DBGTE_BDUMP_END; break;
      default: internal(ctx, "dbgtnFakeEndRec_2");
    }
    s->flags_dbgtn_scanctx |= DBGTN_F_CLOSESHOWN;
  } else {
    m->type_dbgte_rec = DBGTE_TR;
  }
  freeEntry(ctx, c->heap_dbgtn_scanctx, t);
}

namespace {

// Brings the stack in line with the record just read: begins push, ends pop, plain records get the
// current level. *rec may come back as another record, when an end had to be made up, or as null
// when the record is used up here.
void update(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec **rec) {
  dbgte_rec *r = *rec;
  dbgtn_scanctx *c = reading(s);
  switch (r->type_dbgte_rec) {
    case DBGTE_TR:
    case DBGTE_FREE:
      r->level_dbgte_rec = (s->flags_dbgtn_scanctx & DBGTN_F_BDOPEN) ? c->level_dbgtn_scanctx
                                                                      : s->stack_dbgtn_scanctx.count_dbgtn_stack;
      break;
    case DBGTE_SECT:
    case DBGTE_DUMP: dbgtnScanCtxStartSec(ctx, s, rec); break;
    case DBGTE_BDUMP:
      dbgtnScanCtxStartBdump(ctx, s, rec);
      // Skipping a bucket dump still opens it first, because dbgtnSkipByLevel finds what to skip
      // on the stack.
      if (*rec && (s->flags_dbgtn_scanctx & DBGTN_F_SKIPBD)) {
        dbgcfr::ok(ctx, dbgtnSkipByLevel(ctx, s, (*rec)->level_dbgte_rec));
        *rec = nullptr;
      }
      break;
    case DBGTE_SECT_END:
    case DBGTE_DUMP_END: dbgtnScanCtxEndSec(ctx, s, rec); break;
    case DBGTE_BDUMP_END:
      if (s->flags_dbgtn_scanctx & DBGTN_F_SKIPBD)
        *rec = nullptr;
      else
        dbgtnScanCtxEndBdump(ctx, s, rec);
      break;
    default: break;
  }
  // A subtree scan ends once its outermost section has closed. The record in hand is still
  // returned; the next call then reports the end.
  if ((s->flags_dbgtn_scanctx & DBGTN_F_SUBTREE) && !(s->flags_dbgtn_scanctx & DBGTN_F_BDOPEN) &&
      s->stack_dbgtn_scanctx.count_dbgtn_stack == 0)
    s->flags_dbgtn_scanctx |= DBGTN_F_FINISHED;
}

// Delivers the next record while sections are open and either a record is waiting or the file has
// run out. The innermost entry is closed by the waiting record if the ids agree, otherwise by a
// made-up end. Returns whether the record may be shown; with 0 the caller just loops again.
int recFromStack(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec **rec) {
  dbgtn_scanctx *c = reading(s);
  dbgtn_stack *st = &c->stack_dbgtn_scanctx;
  dbgtn_stack_entry *t = st->top_dbgtn_stack;
  if (!t) internal(ctx, "dbgtnGetRecFromStack_1");
  int res = 0;
  if (c->flags_dbgtn_scanctx & DBGTN_F_PUTASIDE) {
    dbgte_rec *pa = &c->pa_dbgtn_scanctx;
    const uint32_t tid = t->rec_dbgtn_stack_entry.id_dbgte_rec, pid = pa->id_dbgte_rec;
    if (pid == tid) {
      // The put-aside record is returned in place; it stays valid until
      // the next record is put aside.
      *rec = pa;
      pa->level_dbgte_rec = t->rec_dbgtn_stack_entry.level_dbgte_rec;
      c->flags_dbgtn_scanctx &= ~DBGTN_F_PUTASIDE;
      lowerCounter(c);
      if (t->shown_dbgtn_stack_entry) {
        res = 1;
      } else {
        // The path is tested while the record still has its end type and its entry is still on the
        // stack. Changing the type or popping first could alter the result.
        res = pathEval(ctx, s, pa);
        if (res) pa->type_dbgte_rec = DBGTE_TR;
      }
      dbgtn_stack_entry *x = nullptr;
      dbgtnStackPop(st, &x);
      freeEntry(ctx, c->heap_dbgtn_scanctx, x);
    } else if (tid < pid || entryType(t) == DBGTE_BDUMP) {
      *rec = pa;
      pa->level_dbgte_rec = st->count_dbgtn_stack;
      c->flags_dbgtn_scanctx &= ~DBGTN_F_PUTASIDE;
      pa->type_dbgte_rec = DBGTE_TR;
      res = 0;
    } else {
      dbgtnFakeEndRec(ctx, s, rec);
      res = (s->flags_dbgtn_scanctx & DBGTN_F_CLOSESHOWN) ? 1 : pathEval(ctx, s, *rec);
      lowerCounter(c);
    }
  } else {
    dbgtnFakeEndRec(ctx, s, rec);
    res = (s->flags_dbgtn_scanctx & DBGTN_F_CLOSESHOWN) ? 1 : pathEval(ctx, s, *rec);
  }
  // The bucket dump's last entry has closed. The outer scan is set to go on behind the last
  // record, and a record still waiting moves to the outer scan, since the inner one is about to
  // go.
  if (c != s && st->count_dbgtn_stack == 0) {
    c->flags_dbgtn_scanctx |= DBGTN_F_FINISHED;
    lowerCounter(s);
    posAfter(ctx, s, *rec, false);
    if (c->flags_dbgtn_scanctx & DBGTN_F_PUTASIDE) putAside(ctx, s, &c->pa_dbgtn_scanctx);
  }
  if (res && (s->flags_dbgtn_scanctx & DBGTN_F_SUBTREE) && !(s->flags_dbgtn_scanctx & DBGTN_F_BDOPEN) &&
      s->stack_dbgtn_scanctx.count_dbgtn_stack == 0)
    s->flags_dbgtn_scanctx |= DBGTN_F_FINISHED;
  return res;
}

// Frees what a scan holds and clears it. It serves a caller's scan as well as the inner scan of a
// bucket dump, and calls itself for a dump still open.
void scanTerm(dbgc *ctx, dbgtn_scanctx *s) {
  kghds *heap = s->heap_dbgtn_scanctx;
  // A bucket dump still open is ended with its scan.
  if (dbgtn_scanctx *b = s->bd_dbgtn_scanctx) {
    // The heap pointer is read first, because scanTerm clears the whole structure.
    kghds *bheap = b->heap_dbgtn_scanctx;
    b->flags_dbgtn_scanctx &= ~DBGTN_F_PRED;
    scanTerm(ctx, b);
    if (bheap) kghfrf(ctx->gp, bheap, b, "dbgtnScanCtxStartBdump_1");
    s->bd_dbgtn_scanctx = nullptr;
  }
  if (heap) dbgtnStackTerm(ctx, &s->stack_dbgtn_scanctx, heap);
  dropKept(ctx, s);
  // A bucket-dump scan shares the outer scan's path, so just the owner frees it. The compiled
  // predicates went before, as their slots refer to the path's nodes.
  if ((s->flags_dbgtn_scanctx & DBGTN_F_PRED) && !(s->flags_dbgtn_scanctx & DBGTN_F_BDSCAN) &&
      s->expr_dbgtn_scanctx)
    dbgcfr::ok(ctx, dbgtpeCleanup(ctx, s->expr_dbgtn_scanctx, &s->eheap_dbgtn_scanctx));
  if (s->pacopy_dbgtn_scanctx && heap) dbgteRecCln(ctx, &s->pa_dbgtn_scanctx, heap);
  dbgtpCtxTerm(ctx, &s->parser_dbgtn_scanctx);
  std::memset(s, 0, sizeof *s);
}

}  // namespace

extern "C" {

// --- Navigator ---------------------------------------------------------------

int dbgtnCtxInit(dbgc *ctx, dbgtn_ctx *nav, kghds *parent) {
  return framed_rc(ctx, [&] {
    need(ctx, nav, "dbgtnCtxInit_1");
    need(ctx, parent, "dbgtnCtxInit_2");
    std::memset(nav, 0, sizeof *nav);
    kgsmp *gp = ctx->gp;
    auto *h = static_cast<kghds *>(kghalf(gp, ctx->heap, KGH_DS_SIZE(4), 1, 0, "dbgtnCtxInit:subheap"));
    kghini(gp, h, 4096, ctx->heap, KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 4, kBuckets, kClasses, 0, "dbgtn heap");
    nav->heap_dbgtn_ctx = h;
    if (!dbgtpCtxInit(ctx, &nav->parser_dbgtn_ctx, h)) kgerse(gp);
    return 1;
  });
}

// Files are closed before the heap goes, because those added by name live on it. Scans use the
// same heap, so they must be ended before this call, and files passed to dbgtnAddFile must still
// exist.
int dbgtnCtxTerm(dbgc *ctx, dbgtn_ctx *nav) {
  return framed_rc(ctx, [&] {
    need(ctx, nav, "dbgtnCtxTerm_1");
    for (dbgtn_file *e = nav->first_dbgtn_ctx; e; e = e->next_dbgtn_file) {
      dbgtfFile *f = e->file_dbgtn_file;
      if (f && f->cbk_dbgtfFile) f->cbk_dbgtfFile(ctx, f, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
    }
    if (nav->heap_dbgtn_ctx) {
      dbgtpCtxTerm(ctx, &nav->parser_dbgtn_ctx);
      kghfrh(ctx->gp, nav->heap_dbgtn_ctx);
      kghfrf(ctx->gp, ctx->heap, nav->heap_dbgtn_ctx, "dbgtnCtxTerm");
    }
    std::memset(nav, 0, sizeof *nav);
    return 1;
  });
}

int dbgtnAddFile(dbgc *ctx, dbgtn_ctx *nav, dbgtfFile *f) {
  return framed_rc(ctx, [&] {
    need(ctx, nav, "dbgtnAddFile_1");
    need(ctx, f, "dbgtnAddFile_2");
    auto *e = static_cast<dbgtn_file *>(
        kghalf(ctx->gp, nav->heap_dbgtn_ctx, sizeof(dbgtn_file), 1, 0, "dbgtnAddFile"));
    e->file_dbgtn_file = f;
    e->prev_dbgtn_file = nav->last_dbgtn_ctx;
    if (nav->last_dbgtn_ctx)
      nav->last_dbgtn_ctx->next_dbgtn_file = e;
    else
      nav->first_dbgtn_ctx = e;
    nav->last_dbgtn_ctx = e;
    nav->nfiles_dbgtn_ctx++;
    traceFile(ctx, f);
    // Just the first file goes to the parser. Later ones wait in the list until dbgtnGetNext has
    // finished the file before them.
    if (!nav->cur_dbgtn_ctx) {
      nav->cur_dbgtn_ctx = e;
      dbgcfr::ok(ctx, dbgtpAddFile(ctx, &nav->parser_dbgtn_ctx, f));
    }
    return 1;
  });
}

int dbgtnAddFileByName(dbgc *ctx, dbgtn_ctx *nav, const pathinfo *loc, const char *name) {
  return framed_rc(ctx, [&] {
    need(ctx, nav, "dbgtnAddFileByName_1");
    need(ctx, name, "dbgtnAddFileByName_2");
    auto *f = static_cast<dbgtfFile *>(
        kghalf(ctx->gp, nav->heap_dbgtn_ctx, sizeof(dbgtfFile), 1, 0, "dbgtnAddFileByName"));
    dbgtfdFileInit(ctx, f, loc, name, 0);
    dbgcfr::ok(ctx, dbgtnAddFile(ctx, nav, f));
    return 1;
  });
}

// Returns the navigator's current file, which is the first one added only until a scan moves on to
// the next.
dbgtfFile *dbgtnGetFstFile(dbgc *, dbgtn_ctx *nav) {
  if (!nav || !nav->cur_dbgtn_ctx) return nullptr;
  return nav->cur_dbgtn_ctx->file_dbgtn_file;
}

// --- Scans ---------------------------------------------------------------------

int dbgtnScanCtxInit(dbgc *ctx, dbgtn_ctx *nav, dbgtn_scanctx *s, const dbgte_pos *pos, uint32_t mode) {
  return framed_rc(ctx, [&] {
    need(ctx, nav, "dbgtnScanCtxInit_1");
    need(ctx, s, "dbgtnScanCtxInit_2");
    std::memset(s, 0, sizeof *s);
    s->flags_dbgtn_scanctx = mode ? DBGTN_F_FULL : DBGTN_F_SUBTREE;
    s->heap_dbgtn_scanctx = nav->heap_dbgtn_ctx;
    dbgtp_ctx *p = &s->parser_dbgtn_scanctx;
    if (!dbgtpCtxInit(ctx, p, nav->heap_dbgtn_ctx)) kgerse(ctx->gp);
    if (nav->flags_dbgtn_ctx & DBGTN_NF_WINDOW) {
      p->wbeg_dbgtp_ctx = nav->tbeg_dbgtn_ctx;
      p->wend_dbgtp_ctx = nav->tend_dbgtn_ctx;
      p->flags_dbgtp_ctx |= DBGTP_F_WINDOW;
    }
    // A given position must name its file itself; there is no fall-back to the current file.
    dbgtfFile *f = pos ? pos->file_dbgte_pos : (nav->cur_dbgtn_ctx ? nav->cur_dbgtn_ctx->file_dbgtn_file : nullptr);
    if (!f) raise(ctx, DBGTN_ERR_NOFILE);
    // Another scan may be in the middle of this file. Its place is saved now, before attaching the
    // file and seeking move the channels under it.
    if (f->reader_dbgtfFile && f->reader_dbgtfFile != goneReader())
      dbgtnSetFilePos(ctx, static_cast<dbgtn_scanctx *>(f->reader_dbgtfFile));
    dbgcfr::ok(ctx, dbgtpAddFile(ctx, p, f));
    if (pos) {
      s->pos_dbgtn_scanctx = *pos;
    } else {
      s->pos_dbgtn_scanctx.flags_dbgte_pos = DBGTE_POS_DATA | DBGTE_POS_META | DBGTE_POS_LOCATE;
      s->pos_dbgtn_scanctx.file_dbgte_pos = f;
    }
    if (nav->flags_dbgtn_ctx & DBGTN_NF_REFILL) {
      s->flags_dbgtn_scanctx |= DBGTN_F_REFILL;
      nav->flags_dbgtn_ctx &= ~DBGTN_NF_REFILL;
    }
    seekFilePos(ctx, s);
    // Set after the seek has worked, so a failed start does not claim the file.
    f->reader_dbgtfFile = s;
    s->flags_dbgtn_scanctx |= DBGTN_F_STARTED;
    s->nav_dbgtn_scanctx = nav;
    return 1;
  });
}

// Reads flags, data offset, metadata offset and an optional restart offset, separated by commas,
// after skipping anything before the first digit. Some character must follow the last number, so a
// text cut off in the middle of it is refused: "(3,100,20)" is accepted, "(3,100,20" is not. *pos
// is written only on success.
int dbgtnPosStrParse(dbgc *, char *text, dbgte_pos *pos) {
  if (!text || !pos) return 0;
  dbgte_pos out{};
  const char *p = text;
  while (*p && !std::isdigit(static_cast<unsigned char>(*p))) p++;
  if (!*p) return 0;
  auto digits = [](const char *q) {
    while (std::isdigit(static_cast<unsigned char>(*q))) q++;
    return q;
  };
  auto num = [](const char *b, const char *e, uint64_t lim, uint64_t *v) {
    if (b == e) return false;
    uint64_t x = 0;
    // More than two characters are needed, so a bare 0x is refused instead of being read as 0.
    bool hex = e - b > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X');
    for (const char *q = hex ? b + 2 : b; q < e; q++) {
      unsigned d;
      if (std::isdigit(static_cast<unsigned char>(*q)))
        d = unsigned(*q - '0');
      else if (hex && std::isxdigit(static_cast<unsigned char>(*q)))
        d = unsigned(std::tolower(static_cast<unsigned char>(*q)) - 'a' + 10);
      else
        return false;
      uint64_t base = hex ? 16 : 10;
      // Checks before multiplying, so x * base + d can't pass the limit. For the 32-bit limit
      // 4294967295 and x = 429496729, a next digit of 5 is accepted and 6 is refused.
      if (x > (lim - d) / base) return false;
      x = x * base + d;
    }
    *v = x;
    return true;
  };
  const char *c1 = std::strchr(p, ',');
  uint64_t v = 0;
  if (!c1 || !num(p, c1, 0xffffffffu, &v)) return 0;
  out.flags_dbgte_pos = uint32_t(v);
  const char *q = c1 + 1;
  const char *c2 = std::strchr(q, ',');
  if (!c2 || !num(q, c2, ~uint64_t(0), &out.doff_dbgte_pos)) return 0;
  q = c2 + 1;
  const char *c3 = std::strchr(q, ',');
  const char *last;
  if (c3) {
    if (!num(q, c3, ~uint64_t(0), &out.moff_dbgte_pos)) return 0;
    last = c3 + 1;
    const char *e = digits(last);
    if (!num(last, e, ~uint64_t(0), &out.roff_dbgte_pos)) return 0;
    last = e;
  } else {
    const char *e = digits(q);
    if (!num(q, e, ~uint64_t(0), &out.moff_dbgte_pos)) return 0;
    last = e;
  }
  if (!*last) return 0;
  *pos = out;
  return 1;
}

int dbgtnScanCtxInitWPosStr(dbgc *ctx, dbgtn_ctx *nav, dbgtn_scanctx *s, char *text, uint32_t mode) {
  return framed_rc(ctx, [&] {
    need(ctx, nav, "dbgtnScanCtxInitWPosStr_1");
    need(ctx, s, "dbgtnScanCtxInitWPosStr_2");
    need(ctx, text, "dbgtnScanCtxInitWPosStr_3");
    std::memset(s, 0, sizeof *s);
    dbgte_pos pos{};
    if (!dbgtnPosStrParse(ctx, text, &pos)) raise(ctx, DBGTN_ERR_POSTEXT);
    // The text holds offsets but no file, so they are taken to refer to the navigator's current
    // file.
    pos.file_dbgte_pos = nav->cur_dbgtn_ctx ? nav->cur_dbgtn_ctx->file_dbgtn_file : nullptr;
    if (!pos.file_dbgte_pos) raise(ctx, DBGTN_ERR_NOFILE);
    dbgcfr::ok(ctx, dbgtnScanCtxInit(ctx, nav, s, &pos, mode));
    return 1;
  });
}

int dbgtnScanCtxTerm(dbgc *ctx, dbgtn_ctx *nav, dbgtn_scanctx *s) {
  return framed_rc(ctx, [&] {
    need(ctx, nav, "dbgtnScanCtxTerm_1");
    need(ctx, s, "dbgtnScanCtxTerm_2");
    // A file must not keep naming a scan that is gone as its reader; the
    // next scan still has to seek back to its own position.
    for (dbgtn_file *nf = nav->first_dbgtn_ctx; nf; nf = nf->next_dbgtn_file)
      if (nf->file_dbgtn_file && nf->file_dbgtn_file->reader_dbgtfFile == s)
        nf->file_dbgtn_file->reader_dbgtfFile = goneReader();
    // The scan may have been started on a file that is not in the navigator's list, so the
    // parser's file is checked as well.
    if (dbgtfFile *f = s->parser_dbgtn_scanctx.file_dbgtp_ctx)
      if (f->reader_dbgtfFile == s) f->reader_dbgtfFile = goneReader();
    scanTerm(ctx, s);
    return 1;
  });
}

// Without plain records in the filter the parser is told to skip them, in addition to the test in
// dbgtnTypeEval.
int dbgtnAddTypeFilter(dbgc *, dbgtn_scanctx *s, uint32_t bits) {
  if (!s) return 0;
  s->tfilter_dbgtn_scanctx = bits;
  if (!(bits & DBGTN_T_PLAIN)) s->parser_dbgtn_scanctx.flags_dbgtp_ctx |= DBGTP_F_SKIPPLAIN;
  return 1;
}

int dbgtnAddPredicate(dbgc *ctx, dbgtn_scanctx *s, const char *text) {
  return framed_rc(ctx, [&] {
    need(ctx, s, "dbgtnAddPredicate_1");
    need(ctx, text, "dbgtnAddPredicate_2");
    dbgtpe_expr *e = nullptr;
    kghds *h = nullptr;
    // Parsing comes first: a bad text raises an error while the old path and its compiled
    // predicates are still in place.
    dbgcfr::ok(ctx, dbgtpeParse(ctx, text, &e, &h));
    dropKept(ctx, s);
    if (s->expr_dbgtn_scanctx && !(s->flags_dbgtn_scanctx & DBGTN_F_BDSCAN))
      dbgtpeCleanup(ctx, s->expr_dbgtn_scanctx, &s->eheap_dbgtn_scanctx);
    // Keeps the pointer, not a copy, so the caller's text must stay alive as long as the scan may
    // use it.
    s->ptext_dbgtn_scanctx = text;
    s->expr_dbgtn_scanctx = e;
    s->eheap_dbgtn_scanctx = h;
    s->flags_dbgtn_scanctx |= DBGTN_F_PRED;
    return 1;
  });
}

// A filter of 0 lets every type through. Begin and end share a bit, and bucket dumps count as
// dumps. An end record that was turned into plain text is judged as plain.
int dbgtnTypeEval(dbgc *, const dbgtn_scanctx *s, const dbgte_rec *r) {
  uint32_t f = s->tfilter_dbgtn_scanctx;
  if (!f) return 1;
  switch (r->type_dbgte_rec) {
    case DBGTE_TR:
    case DBGTE_FREE: return (f & DBGTN_T_PLAIN) ? 1 : 0;
    case DBGTE_SECT:
    case DBGTE_SECT_END: return (f & DBGTN_T_SECT) ? 1 : 0;
    case DBGTE_DUMP:
    case DBGTE_BDUMP:
    case DBGTE_DUMP_END:
    case DBGTE_BDUMP_END: return (f & DBGTN_T_DUMP) ? 1 : 0;
    default: return 0;
  }
}

// Loops until a record passes both the path and the type filter. Each round takes the next record
// from one of three sources: the stack and the put-aside record, the next file, or the parser. The
// end is reported as an error, DBGTN_ERR_EOD or DBGTN_ERR_SUBTREEEND, not as a null record.
int dbgtnGetNext(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec **out) {
  return framed_rc(ctx, [&] {
    need(ctx, s, "dbgtnGetNext_1");
    need(ctx, out, "dbgtnGetNext_2");
    kgsmp *gp = ctx->gp;
    if (!(s->flags_dbgtn_scanctx & DBGTN_F_STARTED)) raise(ctx, DBGTN_ERR_NOTSTARTED);
    s->flags_dbgtn_scanctx &= ~(DBGTN_F_NEWFILE | DBGTN_F_CLOSESHOWN);
    for (;;) {
      uint32_t &sf = s->flags_dbgtn_scanctx;
      if (sf & DBGTN_F_FINISHED) raise(ctx, DBGTN_ERR_EOD);
      dbgtn_scanctx *c = s;
      if (sf & DBGTN_F_BDOPEN) {
        dbgtn_scanctx *b = s->bd_dbgtn_scanctx;
        // The bucket dump was finished by an earlier step and its last record has been used by
        // now, so its scan can be freed and reading returns to the outer one.
        if (b->flags_dbgtn_scanctx & DBGTN_F_FINISHED) {
          if (tracing(ctx)) ctx->printf_out(gp, "Terminating the bucket dump");
          b->flags_dbgtn_scanctx &= ~DBGTN_F_PRED;
          kghds *heap = b->heap_dbgtn_scanctx;
          scanTerm(ctx, b);
          kghfrf(gp, heap, b, "dbgtnScanCtxStartBdump_1");
          s->bd_dbgtn_scanctx = nullptr;
          sf &= ~DBGTN_F_BDOPEN;
          if ((sf & DBGTN_F_SUBTREE) && s->stack_dbgtn_scanctx.count_dbgtn_stack == 0) {
            sf |= DBGTN_F_FINISHED;
            continue;
          }
        } else {
          c = b;
        }
      }
      uint32_t &cf = c->flags_dbgtn_scanctx;
      dbgte_rec *r = nullptr;
      // Sections still open come before anything new: a waiting record or the end of the file
      // first has to close them, innermost first, before a plain read or the next file.
      if ((cf & (DBGTN_F_PUTASIDE | DBGTN_F_FILEEXH)) && c->stack_dbgtn_scanctx.count_dbgtn_stack) {
        int ok = recFromStack(ctx, s, &r);
        if (ok && ((cf & DBGTN_F_UNFILTERED) || dbgtnTypeEval(ctx, c, r))) {
          *out = r;
          return 1;
        }
        continue;
      }
      if (cf & DBGTN_F_FILEEXH) {
        if (cf & DBGTN_F_PUTASIDE) {
          r = &c->pa_dbgtn_scanctx;
          cf &= ~DBGTN_F_PUTASIDE;
        } else {
          // A subtree scan does not go on into the next file.
          if (cf & DBGTN_F_SUBTREE) raise(ctx, DBGTN_ERR_SUBTREEEND);
          dbgtn_ctx *nav = s->nav_dbgtn_scanctx;
          dbgtfFile *f = c->parser_dbgtn_scanctx.file_dbgtp_ctx;
          if (f && f->cbk_dbgtfFile) f->cbk_dbgtfFile(ctx, f, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
          if (!nav->cur_dbgtn_ctx || !nav->cur_dbgtn_ctx->next_dbgtn_file) raise(ctx, DBGTN_ERR_EOD);
          dbgtn_file *next = nav->cur_dbgtn_ctx->next_dbgtn_file;
          dbgcfr::ok(ctx, dbgtpAddFile(ctx, &c->parser_dbgtn_scanctx, next->file_dbgtn_file));
          // Offsets of the old file mean nothing in the new one. The navigator moves along too, so
          // a scan started later without a position begins in this file.
          std::memset(&c->pos_dbgtn_scanctx, 0, sizeof c->pos_dbgtn_scanctx);
          nav->cur_dbgtn_ctx = next;
          cf &= ~DBGTN_F_FILEEXH;
          sf |= DBGTN_F_NEWFILE;
          continue;
        }
      } else if (cf & DBGTN_F_PUTASIDE) {
        r = &c->pa_dbgtn_scanctx;
        cf &= ~DBGTN_F_PUTASIDE;
      } else {
        dbgtfFile *f = c->parser_dbgtn_scanctx.file_dbgtp_ctx;
        // Another scan has moved the file since this one last read. It goes back to its saved
        // position and becomes the reader again.
        if (f && f->reader_dbgtfFile && f->reader_dbgtfFile != c) {
          seekFilePos(ctx, c);
          f->reader_dbgtfFile = c;
        }
        int32_t mark = kgetop(gp);
        // No record means either an error or the end of the file. The error depth taken before the
        // call tells them apart: if it has grown, the error is passed on.
        if (!dbgtpFetchIter(ctx, &c->parser_dbgtn_scanctx, &r)) {
          if (kgetop(gp) > mark) kgerse(gp);
          cf |= DBGTN_F_FILEEXH;
          continue;
        }
      }
      if (isBegin(r->type_dbgte_rec)) {
        // A begin record goes onto the stack before the path is tested, since a path level can
        // match the new section itself.
        update(ctx, s, &r);
        if (!r) continue;
        if (cf & DBGTN_F_UNFILTERED) {
          *out = r;
          return 1;
        }
        if (pathEval(ctx, s, r) && dbgtnTypeEval(ctx, c, r)) {
          dbgtnMarkNodeValid(ctx, s);
          *out = r;
          return 1;
        }
        // The section stays on the stack though it isn't shown, so levels stay right and its end
        // record will be held back as an end too.
        dbgtnMarkNodeInValid(ctx, s);
        continue;
      }
      // An end record must be tested while its section is still open; update closes it.
      int pass = pathEval(ctx, s, r);
      update(ctx, s, &r);
      if (!r) continue;
      if ((sf & DBGTN_F_CLOSESHOWN) || (cf & DBGTN_F_UNFILTERED)) {
        *out = r;
        return 1;
      }
      // A record was put aside, so r is now a made-up end and not the record that pass was worked
      // out for.
      if (cf & DBGTN_F_PUTASIDE) pass = pathEval(ctx, s, r);
      if (!pass) continue;
      if (dbgtnTypeEval(ctx, c, r)) {
        *out = r;
        return 1;
      }
    }
  });
}

int dbgtnPosSet(dbgc *ctx, dbgtn_scanctx *s, const dbgte_pos *pos) {
  return framed_rc(ctx, [&] {
    need(ctx, s, "dbgtnPosSet_1");
    need(ctx, pos, "dbgtnPosSet_2");
    posSet(ctx, s, pos);
    return 1;
  });
}

// Skips to the end of the n-th open entry, counted from the innermost. The entries are removed and
// the scan goes back to that entry's begin record, which puts it on the stack again. With 3 open
// and n = 2, one is left; reading raises the depth to 2 and stops when it is back at 1.
int dbgtnSkipByLevel(dbgc *ctx, dbgtn_scanctx *s, uint32_t n) {
  return framed_rc(ctx, [&] {
    need(ctx, s, "dbgtnSkipByLevel_1");
    if (n == 0) return 1;
    kgsmp *gp = ctx->gp;
    dbgtn_scanctx *c = reading(s);
    const bool bd = c != s;
    dbgte_rec copy;
    std::memset(&copy, 0, sizeof copy);
    dbgcfr::ok(ctx, dbgtnGetParentByLevel(ctx, s, &copy, 1, n, DBGTN_T_SECT | DBGTN_T_DUMP));
    if (tracing(ctx))
      ctx->printf_out(gp, "The begin postions: data_offset=%llu meta_offset=%llu, skil_level=%u",
                      (unsigned long long)copy.pos_dbgte_rec.doff_dbgte_pos,
                      (unsigned long long)copy.pos_dbgte_rec.moff_dbgte_pos, n);
    const uint32_t left = c->stack_dbgtn_scanctx.count_dbgtn_stack;
    dbgte_pos begin = copy.pos_dbgte_rec;
    if (!begin.file_dbgte_pos) begin.file_dbgte_pos = c->parser_dbgtn_scanctx.file_dbgtp_ctx;
    // The copy's texts live on the scan's heap and would stay there until the navigator ends.
    dbgcfr::ok(ctx, dbgteRecCln(ctx, &copy, s->heap_dbgtn_scanctx));
    posSet(ctx, s, &begin);
    // Removing the bucket dump's last entry marked its scan finished, but it still has to read up
    // to the end of the dump.
    if (bd) c->flags_dbgtn_scanctx &= ~DBGTN_F_FINISHED;
    // Every record must be returned here, whatever the path and filter say, or the loop could run
    // past the closing end without seeing it.
    c->flags_dbgtn_scanctx |= DBGTN_F_UNFILTERED;
    dbgte_pos last = begin;
    bool haveLast = false;
    const int32_t mark = kgetop(gp);
    for (;;) {
      dbgte_rec *r = nullptr;
      if (!dbgtnGetNext(ctx, c, &r)) {
        // The end of the data ends the skip: the scan's state keeps it for
        // the next read, so the error goes. Any other error is passed on.
        if (!kge::drop_if_top(gp, mark, DBGTN_ERR_EOD) && !kge::drop_if_top(gp, mark, DBGTN_ERR_SUBTREEEND))
          kgerse(gp);
        if (left == 0 && bd) {
          c->flags_dbgtn_scanctx |= DBGTN_F_FINISHED;
          if (haveLast) {
            // BDOPEN is lifted for the moment so that posSet moves the outer scan and not the
            // bucket dump's. The outer scan then goes on behind the last record skipped.
            s->flags_dbgtn_scanctx &= ~DBGTN_F_BDOPEN;
            posSet(ctx, s, &last);
            s->flags_dbgtn_scanctx |= DBGTN_F_BDOPEN;
          }
        }
        break;
      }
      if (bd) {
        dbgcfr::ok(ctx, dbgtePosAfterRec(ctx, r, &last));
        if (!last.file_dbgte_pos) last.file_dbgte_pos = c->parser_dbgtn_scanctx.file_dbgtp_ctx;
        haveLast = true;
      }
      // An entry at the top of a file closes at depth 0 too: going on would
      // skip the rest of the file.
      if (c->stack_dbgtn_scanctx.count_dbgtn_stack == left && (left != 0 || !bd)) break;
    }
    c->flags_dbgtn_scanctx &= ~DBGTN_F_UNFILTERED;
    return 1;
  });
}

// --- Stack ---------------------------------------------------------------------

void dbgtnStackPush(dbgtn_stack *st, dbgtn_stack_entry *e) {
  e->in_dbgtn_stack_entry = nullptr;
  e->out_dbgtn_stack_entry = st->top_dbgtn_stack;
  if (st->top_dbgtn_stack)
    st->top_dbgtn_stack->in_dbgtn_stack_entry = e;
  else
    st->bottom_dbgtn_stack = e;
  st->top_dbgtn_stack = e;
  st->count_dbgtn_stack++;
}

void dbgtnStackPop(dbgtn_stack *st, dbgtn_stack_entry **out) {
  dbgtn_stack_entry *e = st->top_dbgtn_stack;
  *out = e;
  if (!e) return;
  st->top_dbgtn_stack = e->out_dbgtn_stack_entry;
  if (st->top_dbgtn_stack)
    st->top_dbgtn_stack->in_dbgtn_stack_entry = nullptr;
  else
    st->bottom_dbgtn_stack = nullptr;
  st->count_dbgtn_stack--;
  e->in_dbgtn_stack_entry = e->out_dbgtn_stack_entry = nullptr;
}

void dbgtnStackTop(dbgtn_stack *st, dbgtn_stack_entry **out) { *out = st->top_dbgtn_stack; }
void dbgtnStackBottom(dbgtn_stack *st, dbgtn_stack_entry **out) { *out = st->bottom_dbgtn_stack; }

// Counts only entries whose type fits bits, from the innermost outward. With dump, section, dump
// from the top and bits for dumps, n = 2 gives the third entry. n = 0, or too few fitting entries,
// gives null.
void dbgtnStackGetByLevel(dbgc *ctx, dbgtn_stack *st, kghds *, dbgtn_stack_entry **out, uint32_t n,
                          uint32_t bits) {
  *out = nullptr;
  if (n == 0) return;
  for (dbgtn_stack_entry *e = st->top_dbgtn_stack; e; e = e->out_dbgtn_stack_entry) {
    if (dbgteRecTypEval(ctx, &e->rec_dbgtn_stack_entry, bits) && --n == 0) {
      *out = e;
      return;
    }
  }
}

void dbgtnStackPopByLevel(dbgc *ctx, dbgtn_stack *st, kghds *heap, dbgtn_stack_entry **out, uint32_t n,
                          uint32_t bits) {
  dbgtn_stack_entry *found = nullptr;
  // The entry is looked up before anything is popped, so a level that doesn't exist leaves the
  // stack whole. Entries inside the one found are freed; that one goes to the caller, who must
  // free it.
  dbgtnStackGetByLevel(ctx, st, heap, &found, n, bits);
  *out = nullptr;
  if (!found) return;
  for (;;) {
    dbgtn_stack_entry *e = nullptr;
    dbgtnStackPop(st, &e);
    if (e == found) break;
    freeEntry(ctx, heap, e);
  }
  *out = found;
}

// Frees the entries from the bottom up and leaves the stack head as it was, so the caller has to
// clear or drop it, as scanTerm does.
void dbgtnStackTerm(dbgc *ctx, dbgtn_stack *st, kghds *heap) {
  for (dbgtn_stack_entry *e = st->bottom_dbgtn_stack; e;) {
    dbgtn_stack_entry *next = e->in_dbgtn_stack_entry;
    dbgteRecCln(ctx, &e->rec_dbgtn_stack_entry, heap);
    kghfrf(ctx->gp, heap, e, "dbgtnStackTerm");
    e = next;
  }
}

void dbgtnScanCtxUpdate(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec **rec) { update(ctx, s, rec); }

int dbgtnGetRecFromStack(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec **rec) { return recFromStack(ctx, s, rec); }

void dbgtnMarkNodeValid(dbgc *, dbgtn_scanctx *s) {
  dbgtn_stack_entry *t = reading(s)->stack_dbgtn_scanctx.top_dbgtn_stack;
  if (t) t->shown_dbgtn_stack_entry = 1;
}

void dbgtnMarkNodeInValid(dbgc *, dbgtn_scanctx *s) {
  dbgtn_stack_entry *t = reading(s)->stack_dbgtn_scanctx.top_dbgtn_stack;
  if (t) t->shown_dbgtn_stack_entry = 0;
}

// Copies the innermost open entry; cur is checked for null but takes no part in the choice. The
// copy owns its texts, so the caller must clean it. With remove set the section leaves the stack,
// and its end record will later find no begin.
int dbgtnGetParent(dbgc *ctx, dbgtn_scanctx *s, const dbgte_rec *cur, dbgte_rec *out, int remove) {
  return framed_rc(ctx, [&] {
    need(ctx, s, "dbgtnGetParent_1");
    need(ctx, cur, "dbgtnGetParent_2");
    need(ctx, out, "dbgtnGetParent_3");
    dbgtn_scanctx *c = reading(s);
    dbgtn_stack_entry *e = nullptr;
    if (remove)
      dbgtnStackPop(&c->stack_dbgtn_scanctx, &e);
    else
      dbgtnStackTop(&c->stack_dbgtn_scanctx, &e);
    if (!e) raise(ctx, DBGTN_ERR_NOPARENT);
    dbgcfr::ok(ctx, dbgteRecCopy(ctx, &e->rec_dbgtn_stack_entry, out, s->heap_dbgtn_scanctx));
    if (remove) freeEntry(ctx, c->heap_dbgtn_scanctx, e);
    return 1;
  });
}

int dbgtnGetRootParent(dbgc *ctx, dbgtn_scanctx *s, const dbgte_rec *cur, dbgte_rec *out) {
  return framed_rc(ctx, [&] {
    need(ctx, s, "dbgtnGetRootParent_1");
    need(ctx, cur, "dbgtnGetRootParent_2");
    need(ctx, out, "dbgtnGetRootParent_3");
    dbgtn_stack_entry *e = nullptr;
    // While a bucket dump is open the bottom entry is the dump itself, not the outermost section
    // around it.
    dbgtnStackBottom(&reading(s)->stack_dbgtn_scanctx, &e);
    if (!e) raise(ctx, DBGTN_ERR_NOPARENT);
    dbgcfr::ok(ctx, dbgteRecCopy(ctx, &e->rec_dbgtn_stack_entry, out, s->heap_dbgtn_scanctx));
    return 1;
  });
}

int dbgtnGetParentByLevel(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec *out, int remove, uint32_t n, uint32_t bits) {
  return framed_rc(ctx, [&] {
    need(ctx, s, "dbgtnGetParentByLevel_1");
    need(ctx, out, "dbgtnGetParentByLevel_2");
    dbgtn_scanctx *c = s;
    if ((s->flags_dbgtn_scanctx & DBGTN_F_BDOPEN) && s->bd_dbgtn_scanctx) {
      c = s->bd_dbgtn_scanctx;
      uint32_t own = s->stack_dbgtn_scanctx.count_dbgtn_stack;
      // The outer scan's entries are taken off the count first: with 2 open outside, n = 3 means
      // the innermost entry of the bucket dump. An n that doesn't reach beyond the outer entries
      // becomes 0 and ends as DBGTN_ERR_NOPARENT.
      n = n > own ? n - own : 0;
    }
    dbgtn_stack_entry *e = nullptr;
    kghds *heap = c->heap_dbgtn_scanctx;
    if (remove) {
      dbgtnStackPopByLevel(ctx, &c->stack_dbgtn_scanctx, heap, &e, n, bits);
      // Taking the last entry of a bucket dump closes the dump, so its scan is marked finished as
      // if the end record had been read.
      if (e && c != s && c->stack_dbgtn_scanctx.count_dbgtn_stack == 0)
        c->flags_dbgtn_scanctx |= DBGTN_F_FINISHED;
    } else {
      dbgtnStackGetByLevel(ctx, &c->stack_dbgtn_scanctx, heap, &e, n, bits);
    }
    if (!e) raise(ctx, DBGTN_ERR_NOPARENT);
    dbgcfr::ok(ctx, dbgteRecCopy(ctx, &e->rec_dbgtn_stack_entry, out, heap));
    if (remove) freeEntry(ctx, heap, e);
    return 1;
  });
}

int dbgtnPathPredEval(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec *rec) { return pathEval(ctx, s, rec); }

int dbgtnPathPredEvalAllLevel(dbgc *ctx, dbgtpe_expr *e, dbgtn_stack *, dbgtpe_node **node,
                              dbgtn_stack_entry **entry, uint32_t *remaining, uint32_t *depth) {
  // No scan is passed, so there is no cache and each predicate is compiled for this one
  // evaluation.
  return allLevel(ctx, nullptr, e, node, entry, remaining, depth);
}

}  // extern "C"
