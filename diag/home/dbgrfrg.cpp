// The open-file registry of the repository context: every stream file,
// block file and lock the file layer holds open, with a name fragment (and,
// with extended tracking, the opener's call stack) per slot; and the dumps
// of open files and descriptors.
//
// A registry that overflowed or found itself inconsistent switches off for
// good. From then on it no longer knows what is open, so its count answers
// DBGRF_NOF_UNKNOWN rather than 0: a check such as "is it safe to switch
// the base" must not read that as "nothing open".
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "diag/home/dbgrfl.h"
#include "diag/home/dbgrfs.h"
#include "diag/home/dbgrint.h"
#include "osd/skgapi.h"

namespace {

// The prefix every tracked object shares: a guard word, then the slot.
struct regobj {
  // Guard word that filedesc keeps as magicbeg; the registry code here never tests it and needs it
  // only to place slot.
  uint32_t magic;
  dbgr_openent *slot;
};
// The registry writes the back pointer through a regobj pointer, so moving slot within filedesc
// must fail the build here instead of overwriting some other field at run time.
static_assert(offsetof(filedesc, slot) == offsetof(regobj, slot), "slot is the second word");

// Adding and removing both return quietly when this is false, so files opened before the context
// is ready, or after a switch-off, go untracked without an error.
bool usable(dbgc *ctx) {
  dbgrhvdctx *h = dbgr_hvd(ctx);
  return h && (h->flags & DBGR_F_READY) && !(h->flags & DBGR_F_NOREG);
}

// Low slots always qualify, the rest only with extended tracking. Setting, removing and dumping
// all ask this before indexing h->frag, so the three must keep sharing one rule.
bool keeps_fragment(const dbgrhvdctx *h, uint32_t idx) {
  return idx < DBGR_FRAG_EMBED || ((h->flags & DBGR_F_EXTOPEN) && idx < DBGR_OPEN_MAX);
}

}  // namespace

extern "C" {

// Fills one slot and returns 1, or returns 0 with nothing changed when the slot is taken, which
// lets dbgrfafr_add_fileref probe slot after slot. The caller raises nopen.
int dbgrfsfr_set_fileref(dbgc *ctx, dbgr_openent *slot, int kind, void *obj, uint32_t index,
                         const char *path) {
  dbgrhvdctx *h = dbgr_hvd(ctx);
  if (slot->flags & DBGRF_SLOT_USED) return 0;
  uint32_t bit = kind == DBGRF_REG_STREAM ? DBGRF_SLOT_STREAM
                 : kind == DBGRF_REG_BLOCK ? DBGRF_SLOT_BLOCK
                 : kind == DBGRF_REG_LOCK  ? DBGRF_SLOT_LOCK
                                           : 0;
  // The switch-off comes before kgesin so that it holds even if control does not return from
  // there.
  if (!bit) {
    h->flags |= DBGR_F_NOREG;
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrfsfr_1", 1, KGE_NUM(kind));
  }
  slot->obj = obj;
  slot->flags |= bit;
  // The object remembers its slot, so removal needs no search.
  static_cast<regobj *>(obj)->slot = slot;
  if (keeps_fragment(h, index) && h->frag) {
    const char *p = path ? path : "";
    size_t n = strlen(p);
    // A long path keeps its tail, where the file name is: with DBGR_FRAG_LEN + 9 characters the
    // copy starts at p + 9.
    dbgr_copy(h->frag[index], DBGR_FRAG_LEN + 1, n > DBGR_FRAG_LEN ? p + n - DBGR_FRAG_LEN : p);
  }
  if ((h->flags & DBGR_F_EXTOPEN) && h->stack)
    dbgrgcs_get_callstack(ctx, h->stack[index], DBGR_STACK_LEN + 1,
                          kind == DBGRF_REG_LOCK ? 3 : 4, 50);
  // Set last, because counting and dumping skip slots without this bit and so never see one half
  // filled.
  slot->flags |= DBGRF_SLOT_USED;
  return 1;
}

void dbgrfafr_add_fileref(dbgc *ctx, int kind, void *obj, const char *path) {
  if (!ctx || !usable(ctx)) return;
  dbgrhvdctx *h = dbgr_hvd(ctx);
  if (h->nopen >= DBGR_OPEN_MAX) {
    h->flags |= DBGR_F_NOREG;
    kgesoftnmierr(ctx->gp, dbgc_fac(ctx), "dbgrfafr_1", 4, KGE_NUM(DBGR_OPEN_MAX),
                  KGE_NUM(h->nopen), KGE_NUM(kind), KGE_HEX(obj));
    return;
  }
  uint32_t idx = h->nopen;
  // Slot nopen is free as long as no removal left a hole. With slots 0 to 2 in use, removing slot
  // 0 makes nopen 2; the next add finds slot 2 taken and the scan below settles on slot 0.
  if (!dbgrfsfr_set_fileref(ctx, &h->open[idx], kind, obj, idx, path)) {
    bool placed = false;
    // The increment still runs after a hit, so idx ends one past the slot taken and must not be
    // used afterwards.
    for (idx = 0; idx < DBGR_OPEN_MAX && !placed; ++idx)
      if (dbgrfsfr_set_fileref(ctx, &h->open[idx], kind, obj, idx, path)) placed = true;
    // nopen was below the limit, yet no slot was free: counter and slots disagree, so the registry
    // can't be relied on any more.
    if (!placed) {
      h->flags |= DBGR_F_NOREG;
      kgesoftnmierr(ctx->gp, dbgc_fac(ctx), "dbgrfafr_2", 4, KGE_NUM(DBGR_OPEN_MAX),
                    KGE_NUM(h->nopen), KGE_NUM(kind), KGE_HEX(obj));
      return;
    }
  }
  h->nopen++;
}

void dbgrfrfr_remove_fileref(dbgc *ctx, int kind, void *obj) {
  if (!ctx || !usable(ctx)) return;
  dbgrhvdctx *h = dbgr_hvd(ctx);
  uint32_t mask = kind == DBGRF_REG_STREAM ? 0x3 : kind == DBGRF_REG_BLOCK ? 0x5
                  : kind == DBGRF_REG_LOCK ? 0x9 : 0;
  if (!mask) {
    h->flags |= DBGR_F_NOREG;
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrfrfr_1", 1, KGE_NUM(kind));
  }
  dbgr_openent *slot = static_cast<regobj *>(obj)->slot;
  bool inside = slot >= h->open && slot < h->open + DBGR_OPEN_MAX;
  // The order of the tests matters: the range check must come before slot->obj is read. Removal
  // leaves the object's own slot pointer as it was, so removing the same object twice in a row
  // finds obj null here and switches the registry off.
  if (!slot || !inside || slot->obj != obj || !(slot->flags & mask)) {
    h->flags |= DBGR_F_NOREG;
    // A damaged pointer is reported, never read through.
    kgesoftnmierr(ctx->gp, dbgc_fac(ctx), "dbgrfrfr_2", 5, KGE_HEX(slot),
                  KGE_NUM(inside ? slot->flags : 0), KGE_NUM(mask),
                  KGE_HEX(inside ? slot->obj : nullptr), KGE_HEX(obj));
    return;
  }
  uint32_t idx = uint32_t(slot - h->open);
  slot->flags = 0;
  slot->obj = nullptr;
  if (keeps_fragment(h, idx) && h->frag) h->frag[idx][0] = '\0';
  if ((h->flags & DBGR_F_EXTOPEN) && h->stack) h->stack[idx][0] = '\0';
  h->nopen--;
}

// The mask takes DBGRF_SLOT_* bits, not kinds: 0x2 counts stream files, 0x6 stream and block
// files. Zero returns the running counter without a scan.
uint32_t dbgrfnof_num_open_files(dbgc *ctx, int mask) {
  dbgrhvdctx *h = dbgr_hvd(ctx);
  if (!h) return 0;
  if (h->flags & DBGR_F_NOREG) return DBGRF_NOF_UNKNOWN;
  if (mask == 0) return h->nopen;
  uint32_t n = 0;
  for (const dbgr_openent &e : h->open)
    if ((e.flags & DBGRF_SLOT_USED) && (e.flags & uint32_t(mask))) ++n;
  return n;
}

void sdbgrfuds_dump_streamds(dbgc *ctx, const sdbgrf_streamds *sds) {
  if (!ctx || !sds) return;
  dbgc_trcprintf(ctx, "----- HDS Stream Desc Dump -----\n");
  dbgc_trcprintf(ctx, "fd: %d\n", sds->fd);
  dbgc_trcprintf(ctx, "----- END HDS Stream Desc Dump -----\n");
}

void sdbgrfbdb_dump_blockds(dbgc *ctx, const sdbgrf_blockds *bds) {
  if (!ctx || !bds) return;
  dbgc_trcprintf(ctx, "----- HDS Block Desc Dump -----\n");
  dbgc_trcprintf(ctx, "Block Size: %u, File Size: %u, Num Blocks: %u\n", bds->bsize, bds->nblocks_open,
      bds->nblocks);
  dbgc_trcprintf(ctx, "Block File Ctx: %p, Fib: %p, Iov: %p\n", bds->ioctx, bds->fib, bds->iov);
  dbgc_trcprintf(ctx, "----- END HDS Block Desc Dump -----\n");
}

// Prints a descriptor that may be stale or damaged, so each check clears the way for the next:
// null, then readable memory, then both guard words, and only then the fields. Kinds other than 0
// and 1 print nothing.
void dbgrfdf_dump_filedesc(dbgc *ctx, int n, int kind, const filedesc *fd) {
  if (kind == 0)
    dbgc_trcprintf(ctx, "  ################ Open Stream File: %d ################\n", n);
  else if (kind == 1)
    dbgc_trcprintf(ctx, "  ################ Open Block File: %d ################\n", n);
  else
    return;
  if (!fd) {
    dbgc_trcprintf(ctx, "NULL File Descriptor\n");
    return;
  }
  if (slrac(fd, sizeof *fd)) {
    dbgc_trcprintf(ctx, "INVALID File Descriptor - unable to read memory\n");
    return;
  }
  if (fd->magicbeg != DBGRF_MAGIC_BEG || fd->magicend != DBGRF_MAGIC_END) {
    dbgc_trcprintf(ctx, "INVALID File Descriptor - magic numbers are incorrect: %u, %u\n", fd->magicbeg,
        fd->magicend);
    return;
  }
  // The precision equals the size of path, so an unterminated name can't run on into the next
  // field.
  dbgc_trcprintf(ctx, "PathFile: %.513s\n", fd->path);
  dbgc_trcprintf(ctx, "OpFlag: %u, Status: %u, MagicBeg: %u, MagicNum: %u\n", fd->opflags, fd->status,
      fd->magicbeg, fd->magicend);
  // The descriptor's own access picks the part to dump; kind only chose the heading.
  if (fd->access == DBGRF_ACCESS_BLOCK) {
    dbgc_trcprintf(ctx, "Block Access\n");
    sdbgrfbdb_dump_blockds(ctx, &fd->bds);
  } else if (fd->access == DBGRF_ACCESS_STREAM) {
    dbgc_trcprintf(ctx, "Stream Access\n");
    sdbgrfuds_dump_streamds(ctx, &fd->sds);
  } else {
    dbgc_trcprintf(ctx, "Access: %d\n", int(fd->access));
  }
}

// The switch-off flag is not tested, so the slots are still listed as they last stood. Since
// removals stop at that point too, an entry may then belong to a file closed since.
void dbgrfdof_dump_open_files(dbgc *ctx, int mask) {
  dbgrhvdctx *h = dbgr_hvd(ctx);
  if (!h) return;
  // Zero means every kind: 0x2 + 0x4 + 0x8 = 0xe.
  uint32_t m = mask ? uint32_t(mask) : 0xe;
  dbgc_trcprintf(ctx, "----- HDS Open Files Dump -----\n");
  // Numbers the entries printed, not the slots: matches in slots 0 and 5 appear as 0 and 1.
  int n = 0;
  for (uint32_t i = 0; i < DBGR_OPEN_MAX; ++i) {
    const dbgr_openent &e = h->open[i];
    if (!(e.flags & DBGRF_SLOT_USED) || !(e.flags & m)) continue;
    if (e.flags & DBGRF_SLOT_STREAM)
      dbgrfdf_dump_filedesc(ctx, n, 0, static_cast<const filedesc *>(e.obj));
    else if (e.flags & DBGRF_SLOT_BLOCK)
      dbgrfdf_dump_filedesc(ctx, n, 1, static_cast<const filedesc *>(e.obj));
    else if (e.flags & DBGRF_SLOT_LOCK)
      dbgrfdl_dump_lock(ctx, n, 2, static_cast<const dbgrf_lck_hdl *>(e.obj));
    else
      dbgc_trcprintf(ctx, "Invalid File Reference: %d, %d\n", int(e.flags), n);
    // Fragments and stacks are indexed by slot i, not by the printed number n.
    if (keeps_fragment(h, i) && h->frag) dbgc_trcprintf(ctx, "File Name Fragment: %.31s\n", h->frag[i]);
    if ((h->flags & DBGR_F_EXTOPEN) && h->stack)
      dbgc_trcprintf(ctx, "Open File Short Stack: %.129s\n", h->stack[i]);
    ++n;
  }
  dbgc_trcprintf(ctx, "----- END HDS Open Files Dump -----\n");
}

}  // extern "C"
