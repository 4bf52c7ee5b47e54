// The frame context: push, pop, marks, iterators, reset and the trim at
// error unwinding; tags.
#include "diag/extractor/dbgec.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"

namespace {

// Keeps a stack of typed values in a trace bucket of the context, with marks that allow a return
// to an earlier height, iterators that look values up by attribute, and a bit per tag for each
// library. The entry points that work on the stack first ask fc_of for the frame context and do
// nothing when it is off. Ids carry the low 16 bits of the context's serial, so an id from a
// context with another serial is recognised and left alone. Marks and iterators sit in slots used
// as stacks: closing one closes those opened after it. Wrong use goes through misuse.
constexpr uint64_t kLocMask = (uint64_t(1) << 48) - 1;

// The flag decides, not the pointer: a context whose frame context is allocated but switched off
// also gives null.
inline dbgecFC *fc_of(dbgc *ctx) {
  if (!ctx || !(ctx->flags & DBGC_FLG_FCFC)) return nullptr;
  return static_cast<dbgecFC *>(ctx->gxk_fctx);
}

uint32_t options_of(dbgc *ctx) { return ctx && ctx->iparams ? ctx->iparams->options : 0; }

// Whether a misuse becomes an internal error: QA mode, signalling allowed,
// no private environment of the context's own making, error area clear.
bool qa_signals(dbgc *ctx) {
  if (!(options_of(ctx) & DBGEC_OPT_QA)) return false;
  if (ctx->sig_disabled) return false;
  if (ctx->flags & DBGC_FLG_PRIVENV) return false;
  if (!ctx->gp || (ctx->gp->kgepga_.flags_kgepg & 1)) return false;
  return true;
}

// The first code stays until dbgecReset clears it, so status tells what went wrong first and not
// what followed from it.
void set_status(dbgecFC *fc, uint32_t code) {
  if (fc && code && !fc->status) fc->status = code;
}

// Records code and, in QA mode, raises the named internal error.
template <class... A>
void misuse(dbgc *ctx, dbgecFC *fc, uint32_t code, const char *tag, int32_t n, A... args) {
  // Recorded before the signal, because kgesin does not return. Outside QA mode control comes back
  // here and the caller must still take its own failure path.
  set_status(fc, code);
  if (ctx && qa_signals(ctx)) kgesin(ctx->gp, dbgc_fac(ctx), tag, n, args...);
}

uint16_t serial16(dbgc *ctx) { return uint16_t(ctx->serial); }

// Serial in the top 16 bits, slot in the next 16, use count in the lowest 16. Serial 0x12345, slot
// 3 and count 7 give 0x2345000300000007. Bits 16 to 31 stay zero, so no id equals
// DBGEC_INVALID_ID.
uint64_t make_id(dbgc *ctx, uint32_t slot, uint16_t inc) {
  return (uint64_t((uint32_t(serial16(ctx)) << 16) | slot) << 32) | inc;
}
// Also fits push ids, which hold the serial in the same top 16 bits.
bool id_current(dbgc *ctx, uint64_t id) { return uint16_t(id >> 48) == serial16(ctx); }
uint32_t id_slot(uint64_t id) { return uint32_t(id >> 32) & 0xffff; }
uint16_t id_inc(uint64_t id) { return uint16_t(id); }

// Order of two positions: buffer sequence, then fill pointer; sequence 0
// (an empty bucket) before everything.
struct Pos {
  uint16_t seq;
  const uint8_t *w;
};
Pos cur_pos(const dbgtbBucket *b) {
  const dbgtrBuf *c = b->cur_dbgtbBucket;
  if (!c || (c->flags_dbgtrBuf & DBGTR_BUF_EMPTY)) return {0, nullptr};
  return {c->seq_dbgtrBuf, c->newest_end_dbgtrBuf};
}
Pos mark_pos(const dbgecMark &m) {
  if (!m.pos.buf_dbgtbPos) return {0, nullptr};
  return {m.pos.pos_dbgtbPos.seq_dbgtrBufPos, m.pos.pos_dbgtbPos.wpos_dbgtrBufPos};
}
// Strict, so equal positions are not beyond each other. The write pointers are compared only
// within one buffer sequence.
bool beyond(Pos a, Pos b) {
  if (a.seq != b.seq) return a.seq > b.seq;
  return a.w > b.w;
}

// Gives the payload behind the record header, inside the bucket itself; it is stale once that
// record is deleted. Callers copy fields out with memcpy because the packed layout does not
// promise their alignment.
dbgecRec *newest_rec(dbgc *ctx, dbgecFC *fc) {
  dbgtrRecPos p;
  dbgtrRecNewestGet(ctx, fc->bucket, &p);
  if (!p.rec_dbgtrRecPos) return nullptr;
  return reinterpret_cast<dbgecRec *>(reinterpret_cast<uint8_t *>(p.rec_dbgtrRecPos) + sizeof(dbgtrRec));
}

// Returns 1 without touching *id when the frame context is off, so running code need not test for
// it. The location is mandatory because dbgecPop recognises a record by it.
int push(dbgc *ctx, uint32_t kind, uint32_t attr, int64_t num, void *ptr, uint32_t len, const char *loc,
         uint64_t *id, const char *nulltag, const char *alloctag) {
  dbgecFC *fc = fc_of(ctx);
  if (!fc) return 1;
  if (!loc) {
    misuse(ctx, fc, DBGEC_ST_MISUSE, nulltag, 0);
    return 0;
  }
  dbgtrResCtx rc;
  if (!fc->bucket || !dbgtrReserveSpace(ctx, &rc, fc->bucket, sizeof(dbgecRec), sizeof(dbgecRec), 1, DBGTR_TYPE_FCTX)) {
    misuse(ctx, fc, DBGEC_ST_NOROOM, alloctag, 0);
    return 0;
  }
  dbgecRec r;
  // Clears the bytes of the value union that the chosen kind leaves unset; a number uses 8 of its
  // 12.
  std::memset(&r, 0, sizeof r);
  r.kind = kind;
  // The error depth at push time is what dbgecPopErrFrame later compares to find records of
  // abandoned frames.
  r.depth = ctx->gp ? ctx->gp->kgepga_.depth_kgepg : 0;
  r.loc = loc;
  r.attr = attr;
  if (kind == DBGEC_KIND_NUM) {
    r.v.num = num;
  } else {
    r.v.pl.ptr = ptr;
    r.v.pl.len = len;
  }
  std::memcpy(rc.wpos_dbgtrResCtx, &r, sizeof r);
  rc.granted_dbgtrResCtx = sizeof(dbgecRec);
  dbgtrRecEndSegment(ctx, &rc, 1);
  // Location 0x7f0012345678 under serial 5 gives 0x00057f0012345678. The id names the place of the
  // push, not the single record, so two pushes from one location share the same id.
  if (id) *id = (reinterpret_cast<uintptr_t>(loc) & kLocMask) | (uint64_t(serial16(ctx)) << 48);
  return 1;
}

}  // namespace

extern "C" {

int dbgecIsOn(dbgc *ctx) { return fc_of(ctx) != nullptr; }
dbgecFC *dbgecGetFC(dbgc *ctx) { return fc_of(ctx); }

// The three push entry points differ only in the kind, the value they fill in and the tags of
// their internal errors.
int dbgecPushNum_int(dbgc *ctx, uint32_t attr, int64_t num, const char *loc, uint64_t *id) {
  return push(ctx, DBGEC_KIND_NUM, attr, num, nullptr, 0, loc, id, "dbgecPushNum_int:nullLoc",
              "dbgecPushNum_int:alloc");
}

int dbgecPushPtr_int(dbgc *ctx, uint32_t attr, void *ptr, const char *loc, uint64_t *id) {
  return push(ctx, DBGEC_KIND_PTR, attr, 0, ptr, 0, loc, id, "dbgecPushPtr_int:nullLoc", "dbgecPushPtr_int:alloc");
}

int dbgecPushPtrLen_int(dbgc *ctx, uint32_t attr, void *ptr, uint32_t len, const char *loc, uint64_t *id) {
  return push(ctx, DBGEC_KIND_PTRLEN, attr, 0, ptr, len, loc, id, "dbgecPushPtrLen_int:nullLoc",
              "dbgecPushPtr_int:alloc");
}

// Removes a record only if it is the newest and was pushed from the location in the id, so pops
// must run in the reverse order of pushes. A refused pop leaves the stack as it was.
void dbgecPop(dbgc *ctx, uint64_t id) {
  dbgecFC *fc = fc_of(ctx);
  if (!fc) return;
  if (!id) {
    misuse(ctx, fc, DBGEC_ST_MISUSE, "dbgecPop:nullId", 0);
    return;
  }
  if (uint16_t(id >> 48) != serial16(ctx)) return;
  dbgecRec *r = newest_rec(ctx, fc);
  if (!r) {
    misuse(ctx, fc, DBGEC_ST_MISUSE, "dbgecPop:null", 0);
    return;
  }
  const char *idloc = reinterpret_cast<const char *>(uintptr_t(id & kLocMask));
  const char *recloc;
  std::memcpy(&recloc, &r->loc, sizeof recloc);
  if (recloc != idloc) {
    misuse(ctx, fc, DBGEC_ST_MISUSE, "dbgecPop:loc", 2, KGE_HEX(idloc), KGE_HEX(recloc));
    return;
  }
  // A mark protects what lies below it. Push A, set a mark, and popping A is refused because the
  // end equals the mark; push B and B can be popped, since the end is now beyond.
  if (fc->nmarks && !beyond(cur_pos(fc->bucket), mark_pos(fc->marks[fc->nmarks - 1]))) {
    misuse(ctx, fc, DBGEC_ST_MISUSE, "dbgecPop:last_mark", 2, KGE_HEX(idloc), KGE_HEX(recloc));
    return;
  }
  dbgtrRecDeleteNewest(ctx, fc->bucket);
}

// At most 20 marks can be open at once. The location is only stored for reference and may be null,
// as dbgecGetMark shows.
uint64_t dbgecSetMark_int(dbgc *ctx, const char *loc) {
  dbgecFC *fc = fc_of(ctx);
  if (!fc) return DBGEC_INVALID_ID;
  if (fc->nmarks >= DBGEC_MAX_MARKS) {
    misuse(ctx, fc, DBGEC_ST_MISUSE, "dbgecSetMark_int:max", 1, KGE_NUM(fc->nmarks));
    return DBGEC_INVALID_ID;
  }
  uint32_t slot = fc->nmarks;
  dbgecMark &m = fc->marks[slot];
  // A new count for each use of the slot makes ids from its earlier uses fail the comparison in
  // dbgecResetToMark and dbgecValidateMark.
  m.inc = uint16_t(m.inc + 1);
  std::memset(&m.pos, 0, sizeof m.pos);
  // On an empty bucket the position stays zeroed, and its null buffer pointer is how
  // dbgecResetToMark and mark_pos recognise such a mark.
  if (fc->bucket->cur_dbgtbBucket && !(fc->bucket->cur_dbgtbBucket->flags_dbgtrBuf & DBGTR_BUF_EMPTY))
    dbgtbBucketPosGet(ctx, &m.pos, fc->bucket);
  m.loc = loc;
  fc->nmarks++;
  return make_id(ctx, slot, m.inc);
}

uint64_t dbgecGetMark(dbgc *ctx) { return dbgecSetMark_int(ctx, nullptr); }

// Cuts the stack back to its height at the mark and closes that mark together with later ones, so
// a mark serves for one reset.
int dbgecResetToMark(dbgc *ctx, uint64_t mark) {
  dbgecFC *fc = fc_of(ctx);
  if (!fc) return 1;
  if (mark == DBGEC_INVALID_ID) {
    misuse(ctx, fc, DBGEC_ST_MISUSE, "dbgecResetToMark:invMark", 0);
    return 0;
  }
  // An id with another serial fails quietly, without a misuse code.
  if (!id_current(ctx, mark)) return 0;
  uint32_t slot = id_slot(mark);
  if (slot >= fc->nmarks) {
    misuse(ctx, fc, DBGEC_ST_MISUSE, "dbgecResetToMark:range", 2, KGE_NUM(slot), KGE_NUM(fc->nmarks));
    return 0;
  }
  dbgecMark &m = fc->marks[slot];
  if (m.inc != id_inc(mark)) {
    misuse(ctx, fc, DBGEC_ST_MISUSE, "dbgecResetToMark:inc", 2, KGE_NUM(m.inc), KGE_NUM(id_inc(mark)));
    return 0;
  }
  // Done before the position is restored, so the marks are gone even when the restore fails.
  fc->nmarks = slot;
  if (!m.pos.buf_dbgtbPos) {
    // Saved on an empty bucket: everything written since goes.
    dbgtbBucketReset(ctx, fc->bucket);
    return 1;
  }
  return dbgtbBucketPosRestore(ctx, &m.pos) ? 1 : 0;
}

// A plain question: unlike dbgecResetToMark it reports no misuse for a stale or foreign id.
int dbgecValidateMark(dbgc *ctx, uint64_t mark) {
  dbgecFC *fc = fc_of(ctx);
  if (!fc || mark == DBGEC_INVALID_ID || !id_current(ctx, mark)) return 0;
  uint32_t slot = id_slot(mark);
  return slot < fc->nmarks && fc->marks[slot].inc == id_inc(mark);
}

uint64_t dbgecStartIt(dbgc *ctx, uint32_t attr) {
  dbgecFC *fc = fc_of(ctx);
  if (!fc) return DBGEC_INVALID_ID;
  if (fc->nits >= DBGEC_MAX_ITERS) {
    misuse(ctx, fc, DBGEC_ST_MISUSE, "dbgecStartIt:1", 1, KGE_NUM(fc->nits));
    return DBGEC_INVALID_ID;
  }
  uint32_t slot = fc->nits;
  dbgecIter &it = fc->iters[slot];
  it.inc = uint16_t(it.inc + 1);
  it.attr = attr;
  dbgtbBucketIterInit(ctx, &it.it, fc->bucket, 1);
  fc->nits++;
  return make_id(ctx, slot, it.inc);
}

// Returns the address of the next value with the wanted attribute, inside the bucket. When none is
// left it returns null and closes the iterator itself, so dbgecEndIt is needed only when a search
// stops early.
void *dbgecNextIt(dbgc *ctx, uint64_t id) {
  dbgecFC *fc = fc_of(ctx);
  if (!fc) return nullptr;
  if (id == DBGEC_INVALID_ID) {
    misuse(ctx, fc, DBGEC_ST_MISUSE, "dbgecNextIt:invIter", 0);
    return nullptr;
  }
  if (!id_current(ctx, id)) return nullptr;
  uint32_t slot = id_slot(id);
  if (slot >= fc->nits) {
    misuse(ctx, fc, DBGEC_ST_MISUSE, "dbgecNextIt:range", 2, KGE_NUM(slot), KGE_NUM(fc->nits));
    return nullptr;
  }
  dbgecIter &it = fc->iters[slot];
  if (it.inc != id_inc(id)) {
    misuse(ctx, fc, DBGEC_ST_MISUSE, "dbgecNextIt:inc", 2, KGE_NUM(it.inc), KGE_NUM(id_inc(id)));
    return nullptr;
  }
  dbgtrRecPos p;
  while (dbgtbBucketIterNextGet(ctx, &it.it, &p)) {
    if (!p.rec_dbgtrRecPos) break;
    // Other record types have a different payload, so they must be skipped before the attribute is
    // read.
    if (dbgtrRecType(p.rec_dbgtrRecPos) != DBGTR_TYPE_FCTX) continue;
    auto *r = reinterpret_cast<dbgecRec *>(reinterpret_cast<uint8_t *>(p.rec_dbgtrRecPos) + sizeof(dbgtrRec));
    uint32_t attr;
    std::memcpy(&attr, &r->attr, sizeof attr);
    if (attr != it.attr) continue;
    if (void *v = dbgecGetRecVal(ctx, r)) return v;
  }
  fc->nits = slot;
  return nullptr;
}

// A stale id is ignored without a misuse code, so calling this after dbgecNextIt has run to its
// end does no harm.
void dbgecEndIt(dbgc *ctx, uint64_t id) {
  dbgecFC *fc = fc_of(ctx);
  if (!fc) return;
  if (id == DBGEC_INVALID_ID) {
    misuse(ctx, fc, DBGEC_ST_MISUSE, "dbgecEndIt:invIter", 0);
    return;
  }
  uint32_t slot = id_slot(id);
  if (!id_current(ctx, id) || slot >= fc->nits || fc->iters[slot].inc != id_inc(id)) return;
  fc->nits = slot;
}

// Returns the address of the value without telling its kind; the caller has to know from the
// attribute how to read it. An unknown kind gives null, and dbgecNextIt then moves on to the next
// record.
void *dbgecGetRecVal(dbgc *ctx, dbgecRec *rec) {
  if (!rec) return nullptr;
  uint32_t kind;
  std::memcpy(&kind, &rec->kind, sizeof kind);
  if (kind >= DBGEC_KIND_NUM && kind <= DBGEC_KIND_PTRLEN) return &rec->v;
  misuse(ctx, fc_of(ctx), DBGEC_ST_BADTYPE, "dbgecGetRecVal:badType", 1, KGE_NUM(kind));
  return nullptr;
}

// The use counts in the slots are kept, so ids given out before the reset do not match when their
// slots are used again.
void dbgecReset(dbgc *ctx) {
  dbgecFC *fc = fc_of(ctx);
  if (!fc) return;
  if (fc->bucket) dbgtbBucketReset(ctx, fc->bucket);
  fc->nmarks = 0;
  fc->nits = 0;
  fc->status = 0;
}

// Deletes from the newest end while the stored depth is at least the given one: depths 0, 1, 2, 2
// with depth 2 leave 0 and 1. The result is 0 in every case.
int dbgecPopErrFrame(dbgc *ctx, uint32_t depth) {
  dbgecFC *fc = fc_of(ctx);
  if (!fc || ctx->status != DBGC_ST_READY || !fc->bucket) return 0;
  // A push being written when the error struck holds the busy bit; the
  // half record is not on the chain yet and the frame that owns it is gone.
  bool deleted = false;
  for (;;) {
    dbgecRec *r = newest_rec(ctx, fc);
    if (!r) break;
    int32_t d;
    std::memcpy(&d, &r->depth, sizeof d);
    if (d < int32_t(depth)) break;
    dbgtrRecDeleteNewest(ctx, fc->bucket);
    deleted = true;
  }
  if (deleted) {
    Pos cur = cur_pos(fc->bucket);
    while (fc->nmarks) {
      const dbgecMark &m = fc->marks[fc->nmarks - 1];
      Pos mp = mark_pos(m);
      // Marks beyond the new end would point at deleted records, so they are closed. A mark at or
      // before the end stays, as does one set on an empty bucket.
      if (mp.seq == 0 || !beyond(mp, cur)) break;
      fc->nmarks--;
    }
  }
  return 0;
}

// ---- Tags ----

int dbgecTagIdToTagVector(dbgc *ctx, uint32_t gid, dbgecTagEnt **vec, uint32_t *bit) {
  // vec is set as soon as the library is valid, even if the index then proves out of range and 0
  // is returned; bit is written only on success.
  if (vec) *vec = nullptr;
  auto *tc = ctx ? static_cast<dbgecTagCtx *>(ctx->gxk_tagvec) : nullptr;
  if (!tc || dbgfGidKind(gid) != DBGF_KIND_TAG || dbgfGidLib(gid) >= DBGEC_TAG_LIBS) return 0;
  dbgecTagEnt *e = &tc->lib[dbgfGidLib(gid)];
  if (vec) *vec = e;
  if (dbgfGidIndex(gid) >= e->count || !e->bits) return 0;
  if (bit) *bit = dbgfGidIndex(gid);
  return 1;
}

int dbgecTagSet(dbgc *ctx, uint32_t gid, int on) {
  if (!fc_of(ctx)) return 1;
  dbgecTagEnt *e;
  uint32_t bit;
  if (!dbgecTagIdToTagVector(ctx, gid, &e, &bit)) {
    // With a null context and code 0 nothing is recorded in status; only QA mode makes the bad id
    // visible.
    misuse(ctx, nullptr, 0, "dbgecTagSet:1", 1, KGE_HEX(gid));
    return 0;
  }
  // The index picks byte and bit: index 10 is byte 1, mask 0x04.
  if (on)
    e->bits[bit / 8] = uint8_t(e->bits[bit / 8] | (1u << (bit % 8)));
  else
    e->bits[bit / 8] = uint8_t(e->bits[bit / 8] & ~(1u << (bit % 8)));
  return 1;
}

// With the frame context off, every tag counts as active, so callers are not held back by switches
// that cannot be set.
int dbgecTagIsActive(dbgc *ctx, uint32_t gid) {
  if (!fc_of(ctx)) return 1;
  dbgecTagEnt *e;
  uint32_t bit;
  if (!dbgecTagIdToTagVector(ctx, gid, &e, &bit)) {
    misuse(ctx, nullptr, 0, "dbgecTagIsActive:1", 1, KGE_HEX(gid));
    return 0;
  }
  return (e->bits[bit / 8] >> (bit % 8)) & 1;
}

// That test comes first here as well, so a null or unknown name is inactive only while the frame
// context is on.
int dbgecTagNameIsActive(dbgc *ctx, const char *name) {
  if (!fc_of(ctx)) return 1;
  if (!name) return 0;
  uint32_t gid = dbgfcsIlcsGetDefByName(ctx, DBGF_KIND_TAG, DBGF_ALL_LIBS, name, strlen(name), nullptr);
  if (!gid) return 0;
  return dbgecTagIsActive(ctx, gid);
}

void dbgeccTagInit(dbgc *ctx) {
  if (ctx->gxk_tagvec) return;
  ctx->gxk_tagvec = kghalf(ctx->gp, ctx->heap, sizeof(dbgecTagCtx), 1, 0, "tagctx:dbgeccTagInit");
}

// Does nothing when bits exist, so settings survive a repeated call. The size is rounded up to
// whole bytes, 17 tags taking 3; for a count of 0 bits stays null and lookups fail.
void dbgeccTbvInit(dbgc *ctx, dbgecTagEnt *ent, uint32_t count) {
  if (ent->bits) return;
  ent->count = uint16_t(count);
  if (count) ent->bits = static_cast<uint8_t *>(kghalf(ctx->gp, ctx->heap, (count + 7) / 8, 1, 0, "dbgeccTbvInit:tags"));
}

// Clearing both fields makes a second call harmless and lets dbgeccTbvInit allocate afresh.
void dbgeccTbvFree(dbgc *ctx, dbgecTagEnt *ent) {
  if (ent->bits) kghfrf(ctx->gp, ctx->heap, ent->bits, "dbgeccTbvInit:tags");
  ent->bits = nullptr;
  ent->count = 0;
}

// Prepares the bits when a library registers its tag table, one per row. The tag context must be
// created first, since the library's entry lies inside it.
void dbgecTagRegNotifier(dbgc *ctx, uint32_t lib, uint32_t kind, uint32_t rows, uint32_t registered, uint32_t) {
  if (!ctx || !registered || (options_of(ctx) & DBGEC_OPT_OFF)) return;
  if (kind != DBGF_KIND_TAG || lib >= DBGEC_TAG_LIBS || !ctx->heap) return;
  dbgeccTagInit(ctx);
  auto *tc = static_cast<dbgecTagCtx *>(ctx->gxk_tagvec);
  dbgeccTbvInit(ctx, &tc->lib[lib], rows);
}

// Accepts a null row and a row without a name.
int dbgecTagDumpDef(dbgc *ctx, const void *row) {
  auto *t = static_cast<const TagDef *>(row);
  if (!t) return dbgc_trcprintf(ctx, "Tag (NULL)\n");
  return dbgc_trcprintf(ctx, "Tag %s\n", t->name ? t->name : "");
}

}  // extern "C"
