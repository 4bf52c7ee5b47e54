// Stack walking, the portable half: starting and ending a walk, stepping,
// argument words, batch translation and name normalisation.
#include "osd/skgds.h"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "osd/skgdsi.h"
#include "osd/slrac.h"

extern "C" {

// Kept out of line so its frame holds the caller's return address.
__attribute__((noinline)) void skgdsinit(skgdsctx *ctx, kgds_out_context *out, uint32_t flags) {
  // The file cache's regions (most of the context) are read only below
  // each entry's count: the rest starts zeroed, the entries empty.
  constexpr size_t c0 = offsetof(skgdsctx, cache_skgdsctx), c1 = c0 + sizeof ctx->cache_skgdsctx;
  // The cache sits in the middle of the context, so the clear runs in two pieces: everything
  // before it, then everything from its end to the end of the struct.
  std::memset(ctx, 0, c0);
  std::memset(reinterpret_cast<char *>(ctx) + c1, 0, sizeof *ctx - c1);
  // A base of 0 marks a cache entry as free and a region count of 0 says that none of its regions
  // may be read. Both must be set here because the two clears skip the whole array.
  for (auto &e : ctx->cache_skgdsctx) {
    e.base_skgds_elfent = 0;
    e.nreg_skgds_elfent = 0;
  }
  // SKGDS_W2 takes the write function from this field, so it has to be set after the clear and
  // before the first warning below; otherwise the warnings would be dropped.
  ctx->out_skgdsctx = out;
  // Every probe of the walk finds the fault handler in place.
  slrac_hold();
  // Remembers the hold so that skgdsterm releases it once, even when it is called again.
  ctx->held_skgdsctx = 1;
  sskgds_init(ctx);
  long ps = sysconf(_SC_PAGESIZE);
  ctx->pagesz_skgdsctx = ps > 0 ? size_t(ps) : 4096;
  sskgds_stack_bounds(ctx);
  // With frame pointers kept, word 0 of this frame is the caller's saved frame pointer and word 1
  // the return address into the caller.
  auto *fp = static_cast<uintptr_t *>(__builtin_frame_address(0));
  // The address of the local fp is known to be on the live stack, so a frame close to it needs no
  // probe. Otherwise both words are probed, because both are read below; slrac answers 0 for
  // readable memory.
  if (!sskgds_near(ctx, fp, reinterpret_cast<uintptr_t>(&fp)) && slrac(fp, 2 * sizeof(uintptr_t)) != 0) {
    SKGDS_W2(ctx, "skgdsinit: WARNING! *** STACK TRACE ABORTED ***\n", 0);
    SKGDS_W2(ctx, "skgdsinit: WARNING! *** UNREADABLE FRAME FOUND ***\n", 0);
    SKGDS_W2(ctx, "skgdsinit: invalid fp = %p\n", 1, 8, uint64_t(uintptr_t(fp)));
  } else {
    // This frame dies when skgdsinit returns: take its two words now.
    ctx->firstfp_skgdsctx = fp;
    ctx->firstpc_skgdsctx = fp[1];
    ctx->first_skgdsctx = 1;
    // The caller's own frame is where the chain goes on after the captured first frame.
    ctx->nextfp_skgdsctx = reinterpret_cast<uintptr_t *>(fp[0]);
    // A caller frame that can't be followed doesn't lose the first one: skgdsgframe still delivers
    // the captured frame and then ends the walk.
    if (!sskgds_fp_ok(ctx, ctx->nextfp_skgdsctx, fp)) ctx->ended_skgdsctx = 1;
  }
  // Only the software-home bit may pass. Bit 1 of the context's mode means that the ELF warning
  // was given, while in the output context the same bit is KGDS_MODE_BLOCKS.
  if (out) ctx->mode_skgdsctx = out->mode_ & KGDS_MODE_HOME;
  ctx->local_skgdsctx = int32_t(flags & 1u);
  sskgds_save_text_start_end(ctx);
}

void skgdsterm(skgdsctx *ctx, uint32_t) {
  ctx->nextfp_skgdsctx = nullptr;
  ctx->first_skgdsctx = 0;
  sskgds_term(ctx);
  // The fault handler is given back only after sskgds_term has run, and only if this context still
  // holds it.
  if (ctx->held_skgdsctx) {
    ctx->held_skgdsctx = 0;
    slrac_release();
  }
  kgds_out_context *out = ctx->out_skgdsctx;
  if (out) {
    // Flush comes before end, each with its own context pointer; either function may be null.
    if (out->flush_) out->flush_(out->wctx_);
    if (out->end_) out->end_(out->ectx_);
  }
}

// Delivers one frame per call and returns 1, or 0 at the end of the walk. Frames come from three
// sources, tried in this order: the one captured by skgdsinit, a pending leaf frame, then the
// saved frame-pointer chain. fs is set up so that skgdsgarg and skgdsgvar start at their first
// value.
int32_t skgdsgframe(skgdsctx *ctx, skgdsfsave *fs, skgdsfrec *loc, skgdsfrec *target, const char **calltype,
                    uint32_t) {
  if (ctx->first_skgdsctx) {
    // The first calling location: where skgdsinit was called.
    ctx->first_skgdsctx = 0;
    ++ctx->frames_skgdsctx;
    sskgds_decode_first(ctx, loc, target, calltype);
    fs->fp_skgdsfsave = ctx->firstfp_skgdsctx;
    fs->nargs_skgdsfsave = 6;
    fs->nregs_skgdsfsave = 0;
    fs->argi_skgdsfsave = 0;
    fs->regi_skgdsfsave = 0;
    // The first frame is still reported, but the next call finds no chain to follow.
    if (ctx->ended_skgdsctx) ctx->nextfp_skgdsctx = nullptr;
    return 1;
  }
  if (ctx->leafpc_skgdsctx) {
    ++ctx->frames_skgdsctx;
    sskgds_decode_leaf(ctx, loc, target, calltype);
    // skgdsgarg starts reading at fp + 2. With the return address at 0x7000, fp becomes 0x6ff8 and
    // the first argument word is read at 0x7008.
    fs->fp_skgdsfsave = ctx->leafsp_skgdsctx - 1;  // argument words from above the return address
    fs->nargs_skgdsfsave = 6;
    fs->nregs_skgdsfsave = 0;
    fs->argi_skgdsfsave = 0;
    fs->regi_skgdsfsave = 0;
    // The leaf is delivered once; clearing it sends the next call back to the chain.
    ctx->leafpc_skgdsctx = 0;
    ctx->leafsp_skgdsctx = nullptr;
    return 1;
  }
  uintptr_t *fp = ctx->nextfp_skgdsctx;
  if (!fp) return 0;
  // A frame pointer seen before means the chain has turned back on itself. Unused markers are null
  // and fp is not, so they can't match.
  if (fp == ctx->loopfp_skgdsctx[0] || fp == ctx->loopfp_skgdsctx[1]) {
    SKGDS_W2(ctx, "Corrupt stack.  Infinite loop of frame pointers found.\n", 0);
    ctx->nextfp_skgdsctx = nullptr;
    return 0;
  }
  uint32_t n = ++ctx->frames_skgdsctx;
  // This marker moves every 100 frames and catches short cycles: in a cycle of 40 frames, the
  // pointer noted at frame 100 comes round again 40 frames later. A cycle longer than 100 can
  // outrun it, so the second marker is set at frame 50000 and stays.
  if (n % 100 == 0) ctx->loopfp_skgdsctx[0] = fp;
  if (n == 50000) ctx->loopfp_skgdsctx[1] = fp;
  int32_t nargs = 0, nregs = 0;
  uintptr_t *next = nullptr;
  if (!sskgds_getcall(fp, 0, loc, target, calltype, &nargs, &nregs, &next, ctx, ctx->out_skgdsctx)) {
    ctx->nextfp_skgdsctx = nullptr;
    return 0;
  }
  fs->fp_skgdsfsave = fp;
  fs->nargs_skgdsfsave = nargs;
  fs->nregs_skgdsfsave = nregs;
  fs->argi_skgdsfsave = 0;
  fs->regi_skgdsfsave = 0;
  // sskgds_getcall may have set the end mark during this very call, so the mark overrides the next
  // pointer it returned.
  ctx->nextfp_skgdsctx = ctx->ended_skgdsctx ? nullptr : next;
  // A leaf left pending would otherwise be delivered after the frame that ends the walk.
  if (ctx->ended_skgdsctx) ctx->leafpc_skgdsctx = 0;
  return 1;
}

int32_t skgdsgarg(skgdsfsave *fs, skgdsval *val, uint32_t) {
  if (fs->argi_skgdsfsave >= fs->nargs_skgdsfsave || !fs->fp_skgdsfsave) return 0;
  // Skips the saved frame pointer and the return address, so argument 0 is the word 16 bytes above
  // fp.
  uintptr_t *w = fs->fp_skgdsfsave + fs->argi_skgdsfsave + 2;
  ++fs->argi_skgdsfsave;
  // An unreadable word is reported as 0 and the call still returns 1, so the caller gets the full
  // number of arguments.
  val->value_skgdsval = slrac(w, sizeof *w) == 0 ? sskgds_peek(w) : 0;
  val->short_skgdsval = 0;
  val->addr_skgdsval = 0;
  val->name_skgdsval[0] = '\0';
  return 1;
}

int32_t skgdsgvar(skgdsfsave *fs, skgdsval *val, uint32_t) {
  // Frames delivered from the first or leaf branch of skgdsgframe have no registers, so this ends
  // at once for them.
  if (fs->regi_skgdsfsave >= fs->nregs_skgdsfsave) return 0;
  int32_t isaddr = 0;
  val->value_skgdsval = sskgds_getlcl(fs->fp_skgdsfsave, fs->regi_skgdsfsave, fs->nregs_skgdsfsave,
                                      val->name_skgdsval, &isaddr);
  val->addr_skgdsval = isaddr;
  val->short_skgdsval = 0;
  ++fs->regi_skgdsfsave;
  return 1;
}

// Records come in pairs, the calling location at even indexes and the call target at odd ones, so
// count is twice the number of frames. Records already translated are left alone.
void skgdstpcs(skgdsctx *ctx, skgdsfrec *recs, int32_t count, uint32_t flags, int32_t translate) {
  for (int32_t i = 0; i < count; ++i) {
    skgdsfrec *r = &recs[i];
    if (r->trans_skgdsfrec) continue;
    bool is_target = (i & 1) != 0;
    int32_t frame = i / 2;
    // For the target of frame f, index i - 3 is the location in frame f - 1: record 5, the target
    // of frame 2, looks at record 2.
    if (is_target && frame >= 2 && translate) {
      // A call into the next inner frame's function needs no lookup.
      const skgdsfrec *inner = &recs[i - 3];
      uintptr_t start = inner->addr_skgdsfrec - inner->offset_skgdsfrec;
      // The target must lie between the inner function's start and the inner location. With that
      // location at 0x4010a5 and offset 0x25 the start is 0x401080, so a target of 0x401080 takes
      // the name with offset 0.
      if (inner->trans_skgdsfrec && r->addr_skgdsfrec >= start && r->addr_skgdsfrec <= inner->addr_skgdsfrec) {
        std::memcpy(r->text_skgdsfrec, inner->text_skgdsfrec, SKGDS_TEXT);
        r->trans_skgdsfrec = 1;
        r->offset_skgdsfrec = r->addr_skgdsfrec - start;
        continue;
      }
    }
    sskgds_find_rtn_hdr(ctx, r->addr_skgdsfrec, r, translate);
    if ((flags & 8u) && translate) {
      char norm[SKGDS_TEXT];
      size_t len = strlen(r->text_skgdsfrec);
      // A return of 0 means no known decoration was found, and the text stays as it was.
      if (skgdsnormsym(len, r->text_skgdsfrec, len, sizeof norm, norm))
        std::memcpy(r->text_skgdsfrec, norm, sizeof norm);
    }
  }
}

// Strips three kinds of decoration: "__PGOSF12_foo" and ".foo" become "foo", and "foo.()" becomes
// "foo()". Any other name returns 0 with out untouched. The name needs no terminator, as only the
// smaller of namelen and len is read.
int32_t skgdsnormsym(size_t namelen, const char *name, size_t len, size_t room, char *out) {
  if (room == 0) return 0;
  size_t n = namelen < len ? namelen : len;
  const char *from = nullptr;
  size_t flen = 0;
  const char *tail = "";
  if (n >= 8 && std::strncmp(name, "__PGOSF", 7) == 0 && name[7] >= '0' && name[7] <= '9') {
    size_t i = 7;
    while (i < n && name[i] >= '0' && name[i] <= '9') ++i;
    // At least two characters must follow the underscore: "__PGOSF12_a" is refused, "__PGOSF12_ab"
    // gives "ab".
    if (i >= n || name[i] != '_' || n - (i + 1) < 2) return 0;
    from = name + i + 1;
    flen = n - (i + 1);
  } else if (n >= 1 && name[0] == '.') {
    from = name + 1;
    flen = n - 1;
  } else if (n >= 4 && std::memcmp(name + n - 3, ".()", 3) == 0) {
    from = name;
    flen = n - 3;
    tail = "()";
  } else {
    return 0;
  }
  // One byte is kept for the terminator. A long result is cut, the "()" first: with room for 4
  // bytes, "foo.()" gives "foo".
  size_t max = room - 1, o = 0;
  for (size_t i = 0; i < flen && o < max; ++i) out[o++] = from[i];
  for (const char *t = tail; *t && o < max; ++t) out[o++] = *t;
  out[o] = '\0';
  return 1;
}

}  // extern "C"
