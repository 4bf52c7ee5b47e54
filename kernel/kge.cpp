// Error frames, barriers, stack guards, unwinding, resignalling, internal,
// soft and fatal errors.
#include "kernel/kge.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

#include "kernel/kgeint.h"
#include "kernel/kg_up.h"
#include "kernel/kgh.h"
#include "osd/skgapi.h"

// Fifteen characters and a terminator. kge_push_guard_fr writes at most the fifteen above a band,
// and kge_pop_guard_fr compares exactly as many as were written.
extern "C" const char kgestk_canary_fr[16] = "quillodstkguard";

// __cxa_throw under a name whose declaration lets it return, so that the
// compiler may leave through it with a jump (it never returns).
extern "C" void kge_cxa_throw(void *obj, std::type_info *type, void (*dest)(void *)) __asm__("__cxa_throw");

namespace {

kgepg *area(kgsmp *ctx) { return &ctx->kgepga_; }

// Blocks of process-lifetime memory taken from the C heap while a context has
// no top heap; kept reachable for the life of the process, as heap memory
// would be.
struct perm_block {
  // Set before the block is published and not changed afterwards, so the list can be walked from
  // perm_blocks at any time.
  perm_block *next;
  alignas(16) unsigned char data[1];
};
// Blocks are only ever pushed here, never taken off, so a plain compare-and-swap on the head is
// enough.
std::atomic<perm_block *> perm_blocks;  // contexts of several threads may add

size_t page_size(kgsmp *ctx) { return ctx->kgeskgmcx_->protectsize; }
// kgestkguard_ counts pages, so the band length is always a multiple of the protection size.
size_t guard_bytes(kgsmp *ctx) { return size_t(ctx->kgestkguard_) * page_size(ctx); }

// The guard's protection: no access, or read and write. Stack pages are never
// made executable.
int protect_band(kgsmp *ctx, uintptr_t area, size_t len, bool open) {
  // A zero result from skgmpprotect means failure; the OS error in e is then handed to kgecss, and
  // the zero goes back to the caller.
  slerc e;
  slercClear(&e);
  int32_t out = 0;
  int r = skgmpprotect(&e, ctx->kgeskgmcx_, reinterpret_cast<void *>(area), len,
                       open ? SKGM_PROT_RW : SKGM_PROT_NONE, &out);
  if (!r) kgecss(ctx, ctx->kgefac_, &e);
  return r;
}

// The line and file stay as they were. Readers must test the state before they use anything else
// in a slot.
void slot_empty(kgestkgfr *s) {
  s->area_kgestkgfr = 0;
  s->canary_kgestkgfr = 0;
  s->canlen_kgestkgfr = 0;
  s->state_kgestkgfr = KGESTK_EMPTY;
}

// Cleanup frames are stepped over because their sign_kgefr and fac_kgefr words hold a function and
// its argument, not the signature of an activation. Null when only cleanup frames, or none, are
// open.
kgefr *innermost_normal(kgepg *pg) {
  kgefr *f = pg->frame_kgepg;
  while (f && (f->flags_kgefr & KGEFR_CLEANUP)) f = f->prev_kgefr;
  return f;
}

// The link words at the end of a band: the enclosing band and the signature.
uintptr_t *band_tail(uintptr_t area, size_t g) { return reinterpret_cast<uintptr_t *>(area + g); }

// Unlinks the innermost frame without running anything: a fatal error passing
// frames that do not catch it.
void unlink_silently(kgsmp *ctx, kgepg *pg) {
  // The depth is lowered only after the guard work, since kge_pop_guard_fr finds its slot through
  // the current depth. A cleanup frame never armed a band, so clearing its slot is enough; a
  // normal frame's band must be opened again before the stack under it is reused.
  kgefr *fr = pg->frame_kgepg;
  if (fr->flags_kgefr & KGEFR_CLEANUP) {
    if (kge_guarding(ctx) && pg->depth_kgepg < KGE_GUARD_SLOTS)
      slot_empty(&pg->stkgfr_kgepg[pg->depth_kgepg]);
  } else if (kge_guarding(ctx)) {
    kge_pop_guard_fr(ctx, pg);
  }
  pg->depth_kgepg -= 1;
  pg->frame_kgepg = fr->prev_kgefr;
}

// Stops at the nearest frame that catches fatal errors, or at the outermost frame whatever its
// flags, so that kge_unwind still has a frame to land in. With A (catches fatal), B and C open, C
// and B are unlinked and A stays.
void unlink_to_fatal_catcher(kgsmp *ctx, kgepg *pg) {
  while (pg->frame_kgepg && !(pg->frame_kgepg->flags_kgefr & KGEFR_CATCH_FATAL) &&
         pg->frame_kgepg->prev_kgefr)
    unlink_silently(ctx, pg);
}

// The normal end of a block. A frame that is not innermost takes the frames
// left open above it along, so that depth and chain stay in step, and raises
// 17099.
void end_frame(kgsmp *ctx, kgefr *fr) {
  kgepg *pg = area(ctx);
  bool innermost = pg->frame_kgepg == fr;
  if (!innermost) {
    // The frames above fr are counted before anything is unlinked, so that a frame missing from
    // the chain leaves the state untouched. With fr, x and y open and y innermost, the count
    // reaches 2, and two silent unlinks make fr innermost.
    int32_t above = 0;
    const kgefr *f = pg->frame_kgepg;
    while (f && f != fr) {
      f = f->prev_kgefr;
      ++above;
    }
    if (!f) {
      kgesic0(ctx, ctx->kgefac_, KGE_ERR_FRAME_ORDER);
      return;
    }
    while (above-- > 0) unlink_silently(ctx, pg);
  }
  if (!(fr->flags_kgefr & KGEFR_CLEANUP) && kge_guarding(ctx)) kge_pop_guard_fr(ctx, pg);
  pg->depth_kgepg -= 1;
  pg->frame_kgepg = fr->prev_kgefr;
  // Raised last, when chain and depth agree again, so the error goes to a frame outside fr.
  if (!innermost) kgesic0(ctx, ctx->kgefac_, KGE_ERR_FRAME_ORDER);
}

// The incident dump is preferred over the plain one; a host that supplies neither gets 0 and no
// dump.
int take_dump(kgsmp *ctx) {
  const kgsf *sf = ctx->kgsfpt_;
  if (sf->incident_dump) return sf->incident_dump(ctx, 3);
  if (sf->dump) return sf->dump(ctx, 3);
  return 0;
}

[[noreturn]] void crash(kgsmp *ctx) {
  ctx->kgsfpt_->crash(ctx);
  abort();  // the host's crash must not return
}

// The count is raised before the dump, so a dump that fails and arrives here again finds it
// higher. Past the limit the dump is left out, the message is printed once, and the process
// crashes either way.
[[noreturn]] void no_frame(kgsmp *ctx, int32_t err) {
  kgepg *pg = area(ctx);
  const kgsf *sf = ctx->kgsfpt_;
  pg->ndump_kgepg += 1;
  if (pg->ndump_kgepg <= KGE_MAX_NESTED_DUMPS) {
    sf->trace_printf(ctx, "kgepop: no error frame to pop to for error %d\n", err);
    take_dump(ctx);
  } else if (pg->ndump_kgepg == KGE_MAX_NESTED_DUMPS + 1) {
    sf->trace_printf(ctx, "\nkgepop: reach the maximum nested dump count\n\n");
  }
  crash(ctx);
}

// Keeps the nested-dump count at 0 outside running dumps even when a dump is
// left by an unwinding.
struct dump_nesting {
  kgepg *pg;
  // Runs on a normal return and also while an exception passes, which is why the reset sits in a
  // destructor.
  ~dump_nesting() { pg->ndump_kgepg = 0; }
};

}  // namespace

void *kge_alloc_perm(kgsmp *ctx, size_t size, const char *comment) {
  if (ctx->kgsmpg_) return kghalp(ctx, ctx->kgsmpg_, size, 1, 0, comment);
  // Link and payload share one zeroed block. The payload starts at offset 16, so a request for 100
  // bytes takes 116.
  auto *b = static_cast<perm_block *>(ssMemCalloc(1, offsetof(perm_block, data) + size));
  if (!b) kgesin(ctx, ctx->kgefac_, comment, 0);
  // A failed exchange loads the new head into b->next, so the empty loop body simply retries. The
  // release order makes the link visible before the block itself.
  b->next = perm_blocks.load(std::memory_order_relaxed);
  while (!perm_blocks.compare_exchange_weak(b->next, b, std::memory_order_release, std::memory_order_relaxed)) {
  }
  return b->data;
}

// The count goes up before the dump starts: if the dump raises an internal error of its own, that
// error comes back here with a higher count, and the recursion ends in a crash once the limit is
// passed.
int kge_internal_dump(kgsmp *ctx, const char *who) {
  kgepg *pg = area(ctx);
  pg->ndump_kgepg += 1;
  if (pg->ndump_kgepg > KGE_MAX_NESTED_DUMPS) {
    if (pg->ndump_kgepg == KGE_MAX_NESTED_DUMPS + 1)
      ctx->kgsfpt_->trace_printf(ctx, "\n%s: reach the maximum nested dump count\n\n", who);
    crash(ctx);
  }
  dump_nesting guard{pg};
  return take_dump(ctx);
}

// Records and dumps the error without unwinding to the caller, so the calling code goes on
// afterwards. Only a failure during the recording or the dump reaches the second function, which
// traces it and raises it again.
void kge_soft_named(kgsmp *ctx, kgefa *fac, const char *name, const kgeargs *args) {
  kge_protect(
      ctx,
      [&] {
        kgebar bar;
        kge_push_barrier(ctx, &bar);
        kgerecspec spec{};
        spec.name = name;
        spec.args = args;
        kge_record(ctx, "kgeadse", fac, kge_soft_number(ctx, fac), spec);
        kge_internal_dump(ctx, "kgerinv_internal");
        kgeres_where(ctx, "kge.c:2463");
        kge_pop_barrier(ctx, &bar);
      },
      [&](int) {
        kgebar bar;
        kge_push_barrier(ctx, &bar);
        ctx->kgsfpt_->trace_printf(ctx, "kgesoftnmierr: error while recording soft assert\n");
        kgedes(ctx);
        kge_pop_barrier(ctx, &bar);
        kgerse(ctx);
      });
}

extern "C" {

// --- frames and barriers ---------------------------------------------------

void kge_push_barrier(kgsmp *ctx, kgebar *bar) {
  // The barrier lives in the caller's storage and must outlast its time on the list. The saved
  // depth is what kge_unwind compares to drop barriers whose code has been left.
  kgepg *pg = area(ctx);
  bar->count_kgebar = pg->count_kgepg;
  bar->depth_kgebar = pg->depth_kgepg;
  bar->cur_kgebar = pg->cur_kgepg;
  bar->prev_kgebar = pg->bar_kgepg;
  pg->bar_kgepg = bar;
}

// Pops the innermost barrier, which should be bar.
void kge_pop_barrier(kgsmp *ctx, kgebar *) {
  // Takes off whatever is innermost, so pushes and pops have to be nested strictly; an empty list
  // is left alone.
  kgepg *pg = area(ctx);
  if (pg->bar_kgepg) pg->bar_kgepg = pg->bar_kgepg->prev_kgebar;
}

// The handler's barrier is still innermost after its pop.
void kge_handler_end_slow(kgsmp *ctx, kgebar *bar, int finally_part, const char *file, int line) {
  // Resets the list to what lay outside the handler's barrier before raising, so the internal
  // error belongs to the enclosing scope and not to the handler that has ended.
  area(ctx)->bar_kgepg = bar->prev_kgebar;
  kgesin(ctx, ctx->kgefac_,
         finally_part ? "kge.h:KGEFINALLY error not handled" : "kge.h:KGEENDFRAME error not handled", 2,
         KGE_STR(file), KGE_NUM(line));
}

void kge_frame_end_slow(kgsmp *ctx, kgefr *fr) { end_frame(ctx, fr); }

// For an exception that is not kgeunwind: it raises nothing, because another exception is already
// in flight, and does nothing when the frame is no longer innermost.
void kge_frame_abandon(kgsmp *ctx, kgefr *fr) {
  kgepg *pg = area(ctx);
  if (pg->frame_kgepg != fr) return;
  if (!(fr->flags_kgefr & KGEFR_CLEANUP) && kge_guarding(ctx)) kge_pop_guard_fr(ctx, pg);
  pg->depth_kgepg -= 1;
  pg->frame_kgepg = fr->prev_kgefr;
}

// Must stay a real call: the return address names the opener's call site, and the stack taken for
// the band is released by returning. The body runs below the band, so anything it calls that
// strays upwards past its own frames hits the closed pages.
__attribute__((noinline)) void kge_guarded_run(kgsmp *ctx, kgefr *fr, void (*body)(void *), void *arg,
                                               const char *file, int line) {
  kgepg *pg = area(ctx);
  if (!kge_guarding(ctx)) {
    body(arg);
    kge_frame_end_slow(ctx, fr);
    return;
  }
  // The signature names this activation of the opener: its stack position at
  // the call and the call site.
  fr->sign_kgefr[0] = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  fr->sign_kgefr[1] = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  int32_t depth = pg->depth_kgepg;
  // Beyond the slot table the push returns at once, and the body runs with a frame but without a
  // band.
  if (depth >= KGE_GUARD_SLOTS) {
    kge_push_guard_fr(ctx, pg, 0, 0, 0, 0);
    body(arg);
  } else {
    // The stack taken for the band is given back when this function returns,
    // so every pass of a loop arms its band at the same place and never
    // needs to reuse a stale one.
    size_t page = page_size(ctx);
    size_t g = guard_bytes(ctx);
    // A whole page more than the band: wherever the stack pointer lies, a
    // page-aligned band fits inside what is taken.
    size_t s = page + g;
    slerc e;
    slercClear(&e);
    kgestkgfr *slot = &pg->stkgfr_kgepg[depth];
    // When skgmstack does not grant s bytes, the slot is emptied and the body runs unguarded
    // instead of using up the stack that is left.
    if (!skgmstack(&e, ctx->kgeskgmcx_, s, nullptr, nullptr)) {
      kge_push_guard_fr(ctx, pg, 0, 0, 0, 1);
      body(arg);
    } else {
      const size_t slack = 64;
      auto *mem = static_cast<char *>(__builtin_alloca(s + slack));
      uintptr_t lo = reinterpret_cast<uintptr_t>(mem);
      uintptr_t hi = lo + s + slack;
      // Rounds up to a page. With 4096-byte pages, a one-page band and mem at 0x7010, s is 0x2000
      // and hi is 0x9050; the band becomes 0x8000 to 0x9000, and the 0x50 bytes above it leave
      // room for the canary.
      uintptr_t band = (lo + page - 1) & ~uintptr_t(page - 1);
      // Stored before the push, which copies the slot into the band; errors about a frame nested
      // inside this one report this line and file.
      slot->line_kgestkgfr = uint32_t(line);
      slot->file_kgestkgfr = file;
      if (band + g > hi) {
        kge_push_guard_fr(ctx, pg, 0, 0, 0, 1);
      } else {
        kge_push_guard_fr(ctx, pg, band, hi - band, 0, 0);
      }
      try {
        body(arg);
      } catch (kgeunwind &) {
        // kge_unwind has already popped the guard and unlinked the frame before it threw, so
        // nothing is left to undo.
        throw;
      } catch (...) {
        // A foreign exception has not passed through kge_unwind. The band has to be opened now, or
        // later calls that reuse this stretch of stack would fault.
        kge_frame_abandon(ctx, fr);
        throw;
      }
      // Uses mem after the body has run, so the compiler has to keep the allocation alive across
      // the call.
      __asm__ volatile("" : : "r"(mem) : "memory");
    }
  }
  kge_frame_end_slow(ctx, fr);
}

// The frame's words are given other uses: fac_kgefr carries the argument and sign_kgefr[0] the
// function. It takes up a depth like a normal frame but arms no band. Everything is filled in
// before the frame is linked, as an unwinding may call the function from then on.
void kge_push_cleanup_fr(kgsmp *ctx, kgefr *fr, kgecleanup_fn fn, void *arg) {
  kgepg *pg = area(ctx);
  fr->flags_kgefr = KGEFR_CLEANUP;
  fr->fac_kgefr = reinterpret_cast<uintptr_t>(arg);
  fr->sign_kgefr[0] = reinterpret_cast<uintptr_t>(fn);
  fr->sign_kgefr[1] = 0;
  fr->prev_kgefr = pg->frame_kgepg;
  pg->frame_kgepg = fr;
  pg->depth_kgepg += 1;
}

// The normal end only unlinks the frame; the function itself is called from kge_unwind alone.
void kge_pop_cleanup_fr(kgsmp *ctx, kgefr *fr) { end_frame(ctx, fr); }

// Marks the innermost frame, of either kind, and does nothing when none is open; kgefrp reads the
// same mark back as 1 or 0.
void kgespo(kgsmp *ctx) {
  if (kgefr *f = area(ctx)->frame_kgepg) f->flags_kgefr |= KGEFR_SPO;
}

int kgefrp(kgsmp *ctx) {
  kgefr *f = area(ctx)->frame_kgepg;
  return f && (f->flags_kgefr & KGEFR_SPO) ? 1 : 0;
}

// --- stack guards ----------------------------------------------------------

__attribute__((noinline)) void skge_sign_fr(uintptr_t *sig) {
  // The caller's stack position at the call and the call site in the caller.
  sig[0] = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) + 2 * sizeof(void *);
  sig[1] = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
}

int kge_is_stack_guard_supported(void) {
  uintptr_t sig[2];
  skge_sign_fr(sig);
  // A zero word would make signatures useless, since the guard code takes zero as a missing
  // signature.
  return sig[0] != 0 && sig[1] != 0 ? 1 : 0;
}

// Arms the band for the current depth. area_ is its lowest address, and size runs from there to
// the end of the stack taken. A band holds a copy of its slot at the start and three link words at
// the end, with the canary above it, outside the closed pages. With skip the slot is only emptied;
// with reuse the slot must already be filled by kge_reuse_guard_fr.
void kge_push_guard_fr(kgsmp *ctx, kgepg *pg, uintptr_t area_, size_t size, int reuse, int skip) {
  int32_t depth = pg->depth_kgepg;
  if (depth > KGE_GUARD_SLOTS - 1) return;
  kgestkgfr *slots = pg->stkgfr_kgepg;
  kgestkgfr *slot = &slots[depth];
  if (skip) {
    // Clears what an earlier frame at this depth may have left, so the scans over the slots do not
    // take it for a live band.
    slot_empty(slot);
    return;
  }
  size_t page = page_size(ctx);
  size_t g = guard_bytes(ctx);
  if (reuse) area_ = slot->area_kgestkgfr;
  if (area_ % page != 0) kgesin(ctx, ctx->kgefac_, "kge_push_guard_fr_1", 2, KGE_HEX(area_), KGE_NUM(page));
  if (!reuse) {
    kgefr *nc = innermost_normal(pg);
    if (nc && (nc->sign_kgefr[0] == 0 || nc->sign_kgefr[1] == 0)) {
      kgesoftnmierr(ctx, ctx->kgefac_, "kge_push_guard_fr_3", 3, KGE_HEX(nc), KGE_HEX(nc->sign_kgefr[0]),
                    KGE_HEX(nc->sign_kgefr[1]));
    }
    slot->area_kgestkgfr = area_;
    // The stack grows downwards, so an inner band must lie below the armed one that encloses it;
    // an equal or higher address is an internal error.
    if (depth > 1) {
      kgestkgfr *enc = &slots[depth - 1];
      if (enc->state_kgestkgfr == KGESTK_ARMED && area_ >= enc->area_kgestkgfr) {
        const char *f = enc->file_kgestkgfr ? enc->file_kgestkgfr : "";
        kgesin(ctx, ctx->kgefac_, "kge_push_guard_fr_2", 3, KGE_HEX(enc->area_kgestkgfr),
               KGE_NUM(enc->line_kgestkgfr), KGE_STR(f));
      }
    }
    // The canary fills the last bytes of the area. In the case of band 0x8000 and size 0x1050 it
    // is 15 bytes at 0x9041; with only 10 bytes above the band it is 10 long, and with none there
    // is no canary.
    if (size > g) {
      size_t len = size - g < 15 ? size - g : 15;
      char *c = reinterpret_cast<char *>(area_ + size - len);
      memcpy(c, kgestk_canary_fr, len);
      slot->canary_kgestkgfr = reinterpret_cast<uintptr_t>(c);
      slot->canlen_kgestkgfr = uint32_t(len);
    } else {
      slot->canary_kgestkgfr = 0;
      slot->canlen_kgestkgfr = 0;
    }
    // Copied before the state turns to arming, because kge_reuse_guard_fr accepts a left-over copy
    // only if its state is empty.
    memcpy(reinterpret_cast<void *>(area_), slot, sizeof *slot);
    uintptr_t link = 0;
    // Looks outwards for the nearest occupied slot with a different band, since several depths can
    // share one. Zero means there is no enclosing band.
    for (int32_t d = depth - 1; d >= 1; --d) {
      if (slots[d].state_kgestkgfr != KGESTK_EMPTY && slots[d].area_kgestkgfr != area_) {
        link = slots[d].area_kgestkgfr;
        break;
      }
    }
    uintptr_t *tail = band_tail(area_, g);
    // For a band from 0x8000 to 0x9000 the link is at 0x8ff8, the opener's stack position at
    // 0x8ff0 and its call site at 0x8fe8.
    tail[-1] = link;
    tail[-2] = nc ? nc->sign_kgefr[0] : 0;
    tail[-3] = nc ? nc->sign_kgefr[1] : 0;
  }
  // All writes into the band must be done by now, as the next call takes access away. The arming
  // state covers the change itself: kge_pop_guard_fr raises an error for a slot that never got as
  // far as armed.
  slot->state_kgestkgfr = KGESTK_ARMING;
  protect_band(ctx, area_, g, false);
  slot->state_kgestkgfr = KGESTK_ARMED;
}

// Decides whether p can serve again as the band of the current depth. On 1 the slot has been
// filled and still needs kge_push_guard_fr with reuse set; on 0 a new band has to be made.
int kge_reuse_guard_fr(kgsmp *ctx, kgepg *pg, uintptr_t p) {
  int32_t depth = pg->depth_kgepg;
  if (depth < 1 || depth > KGE_GUARD_SLOTS - 1) return 0;
  kgestkgfr *slots = pg->stkgfr_kgepg;
  size_t page = page_size(ctx);
  size_t g = guard_bytes(ctx);
  kgefr *nc = innermost_normal(pg);
  uintptr_t r = nc ? nc->sign_kgefr[0] : 0, c = nc ? nc->sign_kgefr[1] : 0;
  kgestkgfr *prev = depth > 1 ? &slots[depth - 1] : nullptr;
  bool prev_armed = prev && prev->state_kgestkgfr == KGESTK_ARMED;
  if (prev_armed) {
    if (p == prev->area_kgestkgfr) {
      // The enclosing frame's own band is at p, so both depths share it.
      slots[depth] = *prev;
      return 1;
    }
    if (p >= prev->area_kgestkgfr) {
      const char *f = prev->file_kgestkgfr ? prev->file_kgestkgfr : "";
      kgesin(ctx, ctx->kgefac_, "kge_reuse_guard_fr_1", 3, KGE_HEX(prev->area_kgestkgfr),
             KGE_NUM(prev->line_kgestkgfr), KGE_STR(f));
    }
    if (r == 0 || c == 0) kgesoftnmierr(ctx, ctx->kgefac_, "kge_reuse_guard_fr_3", 0);
    // A whole band has to fit below the enclosing one: with that at 0x8000 and a length of 0x1000,
    // p may be 0x7000 at most.
    if (prev->area_kgestkgfr < p + g) return 0;
  }
  if (p % page != 0) return 0;
  kgestkgfr stale;
  // The bytes at p may be anything the stack held before, so they count as a former band only
  // after every test below has passed.
  memcpy(&stale, reinterpret_cast<const void *>(p), sizeof stale);
  const uintptr_t *tail = band_tail(p, g);
  uintptr_t want_link = prev_armed ? prev->area_kgestkgfr : 0;
  if (stale.area_kgestkgfr != p || stale.state_kgestkgfr != KGESTK_EMPTY || stale.canlen_kgestkgfr >= 16 ||
      tail[-1] != want_link || r < p + g)
    return 0;
  if (r == 0 || c == 0) kgesoftnmierr(ctx, ctx->kgefac_, "kge_reuse_guard_fr_2", 0);
  // The same opener activation and call site must have made the band; one left by another function
  // at the same address is refused.
  if (tail[-2] != r || tail[-3] != c) return 0;
  if (stale.canlen_kgestkgfr == 0) {
    if (stale.canary_kgestkgfr != 0) return 0;
  } else {
    uintptr_t ca = stale.canary_kgestkgfr;
    // The canary must start above the band, within a page of it, and below the opener's frame. For
    // band 0x8000 and a length of 15 the allowed starts run from 0x9000 up to, but not including,
    // 0x9ff1.
    if (ca < p + g || ca >= p + page + g - stale.canlen_kgestkgfr || ca >= r) return 0;
  }
  slots[depth] = stale;
  return 1;
}

// Opens the band of the current depth and checks its canary, so it has to run before the depth is
// lowered. Depths beyond the table and empty slots, as left by a skipped push, need nothing.
void kge_pop_guard_fr(kgsmp *ctx, kgepg *pg) {
  int32_t depth = pg->depth_kgepg;
  if (depth >= KGE_GUARD_SLOTS) return;
  kgestkgfr *slots = pg->stkgfr_kgepg;
  kgestkgfr *slot = &slots[depth];
  if (slot->state_kgestkgfr == KGESTK_EMPTY) return;
  if (slot->state_kgestkgfr != KGESTK_ARMED) {
    // Emptied first: the unwinding of this error comes back here.
    uint32_t state = slot->state_kgestkgfr;
    slot_empty(slot);
    kgesin(ctx, ctx->kgefac_, "kge_pop_guard_fr_1", 1, KGE_NUM(state));
  }
  // While this state is set, kge_stack_guard_prot does not close the band again, even if a trace
  // is taken in the middle.
  slot->state_kgestkgfr = KGESTK_DISARMING;
  size_t g = guard_bytes(ctx);
  if (slot->area_kgestkgfr) {
    bool keep = false;
    // Passes over armed and disarming slots. The band is kept closed only if the first slot in
    // another state is arming this very area.
    for (int32_t d = depth - 1; d >= 1 && slots[d].state_kgestkgfr != KGESTK_EMPTY; --d) {
      uint32_t st = slots[d].state_kgestkgfr;
      if (st == KGESTK_ARMED || st == KGESTK_DISARMING) continue;
      if (st == KGESTK_ARMING) keep = slots[d].area_kgestkgfr == slot->area_kgestkgfr;
      break;
    }
    if (!keep) protect_band(ctx, slot->area_kgestkgfr, g, true);
  }
  if (slot->canary_kgestkgfr) {
    const char *c = reinterpret_cast<const char *>(slot->canary_kgestkgfr);
    uint32_t len = slot->canlen_kgestkgfr;
    if (memcmp(c, kgestk_canary_fr, len) != 0) {
      // The damaged bytes are copied out and the slot is emptied before the error is raised,
      // because its unwinding pops this same depth again and must then find nothing to do. At most
      // 15 bytes are copied.
      char found[16];
      memcpy(found, c, len);
      uintptr_t where = slot->canary_kgestkgfr;
      slot_empty(slot);
      kgesin(ctx, ctx->kgefac_, "kge_pop_guard_fr_2", 3, KGE_HEX(where), KGE_NUM(len), KGE_TXT(found, len));
    }
  }
  slot->state_kgestkgfr = KGESTK_EMPTY;
}

// Closes the bands of all open frames for SKGM_PROT_NONE and opens them for reading and writing
// for any other mode. The result is that of the last band changed, or 0 if there was none.
int kge_stack_guard_prot(kgsmp *ctx, int32_t mode) {
  kgepg *pg = area(ctx);
  int r = 0;
  if (!kge_guarding(ctx) || pg->depth_kgepg == 0) return r;
  size_t page = page_size(ctx);
  size_t g = guard_bytes(ctx);
  for (int32_t d = pg->depth_kgepg; d >= 1; --d) {
    if (d >= KGE_GUARD_SLOTS) continue;
    kgestkgfr *s = &pg->stkgfr_kgepg[d];
    if (!s->area_kgestkgfr || s->state_kgestkgfr == KGESTK_EMPTY) continue;
    if (s->area_kgestkgfr % page != 0)
      kgesin(ctx, ctx->kgefac_, "kge_stack_guard_prot_1", 1, KGE_HEX(s->area_kgestkgfr));
    // A band being taken down must stay open, since its stack is about to be given back.
    if (mode == SKGM_PROT_NONE && s->state_kgestkgfr == KGESTK_DISARMING) continue;
    r = protect_band(ctx, s->area_kgestkgfr, g, mode != SKGM_PROT_NONE);
  }
  return r;
}

// Finds which depths have bands overlapping low to high: next becomes the innermost, last the
// outermost. The scan starts one below the current depth, so the innermost frame's own band is
// left out. If nothing overlaps, next stays 0 and the iteration is empty.
void kge_stack_guard_iter_init(kgsmp *ctx, kge_stack_guard_iter *it, uintptr_t low, uintptr_t high) {
  kgepg *pg = area(ctx);
  if (low >= high)
    kgesin(ctx, ctx->kgefac_, "kge_stack_guard_iter_init_1", 2, KGE_HEX(low), KGE_HEX(high));
  it->depth = pg->depth_kgepg;
  it->low = low;
  it->high = high;
  it->next = 0;
  it->last = 0;
  if (!kge_guarding(ctx)) return;
  size_t g = guard_bytes(ctx);
  int32_t found = -1;
  for (int32_t d = pg->depth_kgepg - 1; d >= 0; --d) {
    if (d >= KGE_GUARD_SLOTS) continue;
    const kgestkgfr *s = &pg->stkgfr_kgepg[d];
    if (s->state_kgestkgfr == KGESTK_EMPTY) continue;
    uintptr_t a = s->area_kgestkgfr;
    if (found < 0) {
      if (low < a + g && high >= a) {
        it->next = d;
        found = d;
      } else {
        continue;
      }
    }
    // Outer bands lie higher; the first band past the range ends it.
    if (high < a) {
      // With 0x1000-byte bands at 0x5000 (depth 3), 0x7000 (depth 2) and 0x9000 (depth 1), the
      // range 0x4800 to 0x7800 gives next 3 and last 2. If no band lies at or past the end of the
      // range, last stays 0 and the iteration runs out to depth 1.
      it->last = d + 1;
    } else if (high <= a + g) {
      it->last = d;
    }
    if (it->last != 0) break;
  }
}

// Hands out one band per call, from the innermost outwards, and returns 0 at the end. Frames must
// not be opened or closed between init and the last call: the depth is compared, and a difference
// is an internal error.
int kge_stack_guard_iter_next(kgsmp *ctx, kge_stack_guard_iter *it, uintptr_t range[2]) {
  kgepg *pg = area(ctx);
  if (it->depth != pg->depth_kgepg || it->low == 0 || it->high == 0 || it->last >= pg->depth_kgepg ||
      it->next >= pg->depth_kgepg)
    kgesin(ctx, ctx->kgefac_, "kge_stack_guard_iter_next_1", 2, KGE_HEX(it->low), KGE_HEX(it->high));
  size_t g = guard_bytes(ctx);
  while (it->next != 0 && it->next >= it->last) {
    int32_t d = it->next;
    // Moved on before the tests, so a slot that is skipped cannot be visited twice.
    it->next -= 1;
    if (d >= KGE_GUARD_SLOTS) continue;
    const kgestkgfr *s = &pg->stkgfr_kgepg[d];
    uintptr_t a = s->area_kgestkgfr;
    if (s->state_kgestkgfr == KGESTK_EMPTY || !(it->low < a + g && it->high >= a)) continue;
    // Clips the band to the range asked for: band 0x7000 to 0x8000 within 0x4800 to 0x7800 is
    // returned as 0x7000 to 0x7800.
    range[0] = a > it->low ? a : it->low;
    range[1] = a + g < it->high ? a + g : it->high;
    return 1;
  }
  return 0;
}

// The result is good only as a stack position to compare with; the word is gone once the function
// returns.
uintptr_t kge_kseut_stack_guard_helper(void) {
  volatile uintptr_t word = 0;
  return reinterpret_cast<uintptr_t>(&word);
}

// Can be called again: the slot table is allocated once, and the snapshot ring is replaced only
// when a different positive count is asked for. A replaced ring is not freed, being
// process-lifetime memory.
void kge_variable_pga_init(kgsmp *ctx, int32_t snapshots) {
  kgepg *pg = area(ctx);
  const kgsf *sf = ctx->kgsfpt_;
  if (sf->mandatory_check_enabled && sf->mandatory_check_enabled()) pg->flags_kgepg |= KGEPG_MANDCHECK;
  if (pg->self_kgepg && ctx->kgestkguard_ && !pg->stkgfr_kgepg)
    pg->stkgfr_kgepg =
        static_cast<kgestkgfr *>(kge_alloc_perm(ctx, KGE_GUARD_SLOTS * sizeof(kgestkgfr), "kgestkgfr"));
  if (snapshots > 0 && ctx->kge_max_snap_ != snapshots) {
    auto *ring = static_cast<kge_error_snap *>(
        kge_alloc_perm(ctx, size_t(snapshots) * sizeof(kge_error_snap), "kge_error_snap_arr"));
    // The names start as empty strings, so a reader of an unused entry finds a string and not a
    // null pointer.
    for (int32_t i = 0; i < snapshots; ++i) ring[i].before_name = ring[i].after_name = "";
    ctx->kge_error_snap_arr_ = ring;
    ctx->kge_max_snap_ = snapshots;
    ctx->kge_current_snap_ = 0;
  }
}

// --- unwinding -------------------------------------------------------------

void kge_unwind(kgsmp *ctx, kgefa *fac, int32_t err) {
  // Walks outwards from the innermost frame, running and dropping cleanup frames, until a normal
  // frame is reached, then throws to it. All bookkeeping is finished before the throw, so the
  // handler sees the state of the enclosing frame.
  kgepg *pg = area(ctx);
  const kgsf *sf = ctx->kgsfpt_;
  kgefr *fr;
  for (;;) {
    // kge_sigtrace_isEnabled, inline.
    if ((pg->flags_kgepg & KGEPG_SIGTRACE) || kgsm_event_level(ctx, 10412) != 0) kge_sigtrace_dump(ctx);
    fr = pg->frame_kgepg;
    if (!fr) no_frame(ctx, err);
    if (sf->pop_hook) sf->pop_hook(ctx, pg->depth_kgepg);
    ctx->kghpga_.errdepth_kghpg = 0;
    // Barriers of handlers at this depth or deeper die with the jump; deeper
    // ones remain only after a fatal error passed their frames.
    while (pg->bar_kgepg && pg->bar_kgepg->depth_kgebar >= pg->depth_kgepg)
      pg->bar_kgepg = pg->bar_kgepg->prev_kgebar;
    if (fr->flags_kgefr & KGEFR_CLEANUP) {
      int32_t depth = pg->depth_kgepg;
      if (kge_guarding(ctx) && depth < KGE_GUARD_SLOTS) slot_empty(&pg->stkgfr_kgepg[depth]);
      // Unlinked before its function is called: an error raised in there unwinds from the next
      // frame out and cannot run the same function a second time.
      pg->frame_kgepg = fr->prev_kgefr;
      pg->depth_kgepg = depth - 1;
      kgebar tmp;
      // Gives the cleanup function a scope of its own on top of the error being unwound. If the
      // function raises, the loop above drops this barrier, as its depth equals the current one.
      kge_push_barrier(ctx, &tmp);
      reinterpret_cast<kgecleanup_fn>(fr->sign_kgefr[0])(ctx, reinterpret_cast<void *>(fr->fac_kgefr), depth);
      kge_pop_barrier(ctx, &tmp);
      continue;
    }
    // Must come before the depth changes, and before the throw, as the stack holding the band is
    // about to be released.
    if (kge_guarding(ctx)) kge_pop_guard_fr(ctx, pg);
    pg->depth_kgepg -= 1;
    pg->frame_kgepg = fr->prev_kgefr;
    // Left in the frame because the exception carries only the frame and the number.
    fr->fac_kgefr = reinterpret_cast<uintptr_t>(fac);
    break;
  }
  // What a throw expression compiles to, written out so that the throw is a
  // sibling call: this frame is gone before the exception starts, and the
  // unwinder has one frame less to step through, in each of its two passes.
  void *exc = __cxxabiv1::__cxa_allocate_exception(sizeof(kgeunwind));
  ::new (exc) kgeunwind{fr, err != 0 ? err : 1};
  // A number of 0 has been turned into 1, so a handler always receives a nonzero error.
  kge_cxa_throw(exc, const_cast<std::type_info *>(&typeid(kgeunwind)), nullptr);
}

// The exported name of the unwinder. Declared without return to its callers.
void kgepop(kgsmp *ctx, kgefa *fac, int32_t err) __attribute__((alias("kge_unwind")));

// kgerse's body, left through a sibling call into kge_unwind; kgerse is its
// exported name.
void kge_resignal(kgsmp *ctx) {
  // Raises the newest recorded error again without recording it a second time.
  kgepg *pg = area(ctx);
  if (pg->count_kgepg == 0) {
    kge_errorstack_snap_dump(ctx);
    kgesic0(ctx, ctx->kgefac_, KGE_ERR_RESIGNAL_EMPTY);
    // Reached only when the call above returns.
    kgepop(ctx, ctx->kgefac_, kge_internal_number(ctx, ctx->kgefac_));  // muted
  }
  const kgeent *e = &pg->ent_kgepg[pg->count_kgepg - 1];
  kgefa *fac = e->fac_kgeent;
  // An entry from the OS layer keeps its number in another member of the union, so the kind has to
  // be tested first.
  int32_t num = e->kind_kgeent == KGEENT_OS ? e->u_kgeent.os.slercoer : e->u_kgeent.e.num;
  bool fatal = num == kge_fatal_number(ctx, e->kind_kgeent == KGEENT_NUMBERED ? fac : nullptr);
  // A fatal error raised again keeps its special path: handlers and cleanup functions between here
  // and the catching frame are not run.
  if (fatal) unlink_to_fatal_catcher(ctx, pg);
  kge_unwind(ctx, fac, num);
}
void kgerse(kgsmp *ctx) __attribute__((alias("kge_resignal")));

void kgesoftnmierr(kgsmp *ctx, kgefa *fac, const char *name, int32_t count, ...) {
  kgeargs a;
  va_list ap;
  va_start(ap, count);
  kge_args_read(&a, count, ap);
  va_end(ap);
  kge_soft_named(ctx, fac, name, &a);
}

// Records err, if there is one, and the fatal number on top of it, dumps on request, then unwinds
// to a frame that catches fatal errors. Callers that have already recorded their error pass 0.
void kgefec(kgsmp *ctx, kgefa *fac, int32_t err, int dump) {
  kgepg *pg = area(ctx);
  const kgsf *sf = ctx->kgsfpt_;
  if (err != 0) kgerec0(ctx, fac, err);
  int32_t fnum = kge_fatal_number(ctx, fac);
  kgerecspec spec{};
  spec.options = dump ? 0 : 1;
  kge_record(ctx, "kgeade", fac, fnum, spec);
  kgebar bar;
  kge_push_barrier(ctx, &bar);
  kge_protect(
      ctx,
      [&] {
        if (dump) {
          int32_t old = pg->ndump_kgepg;
          // Raised before the dump, so a fatal error inside the dump arrives here with a higher
          // count and crashes once the limit is reached.
          pg->ndump_kgepg = old + 1;
          if (old < KGE_MAX_NESTED_DUMPS) {
            sf->trace_printf(ctx, "kgefec: fatal error %d\n", err);
            take_dump(ctx);
          } else {
            if (pg->ndump_kgepg == KGE_MAX_NESTED_DUMPS + 1)
              sf->trace_printf(ctx, "\nkgefec: reach the maximum nested dump count\n\n");
            crash(ctx);
          }
          pg->ndump_kgepg = 0;
        }
      },
      [&](int) {
        // An error during the dump does not replace the fatal one: the count is reset, and control
        // goes on to the unwinding below.
        pg->ndump_kgepg = 0;
        kgekeep(ctx);
      });
  kgeres_where(ctx, "kge.c:1546");
  kge_pop_barrier(ctx, &bar);
  // Frames that do not catch fatal errors are removed first, so that kgepop neither runs their
  // cleanup functions nor lands in them.
  unlink_to_fatal_catcher(ctx, pg);
  kgepop(ctx, fac, fnum);
}

// With code 0 no internal error is recorded or dumped, and only the fatal error follows; kgefin
// and kgeanmfe treat a null name the same way.
void kgefic(kgsmp *ctx, kgefa *fac, int32_t code, ...) {
  if (code != 0) {
    kgerecspec spec{};
    spec.has_code = true;
    spec.code = code;
    spec.options = 1;
    kge_record(ctx, "kgeade", fac, kge_internal_number(ctx, fac), spec);
    kge_internal_dump(ctx, "kgeriv");
  }
  kgefec(ctx, fac, 0, 1);
}

void kgefin(kgsmp *ctx, kgefa *fac, const char *name, ...) {
  if (name) {
    kgerecspec spec{};
    spec.name = name;
    spec.options = 1;
    kge_record(ctx, "kgeadse", fac, kge_internal_number(ctx, fac), spec);
    kge_internal_dump(ctx, "kgerinv_internal");
  }
  kgefec(ctx, fac, 0, 1);
}

// The arguments are read into a local record that has to live until kge_record has returned.
void kgeanmfe(kgsmp *ctx, kgefa *fac, const char *name, int32_t count, ...) {
  kgeargs a;
  va_list ap;
  va_start(ap, count);
  kge_args_read(&a, count, ap);
  va_end(ap);
  if (name) {
    kgerecspec spec{};
    spec.name = name;
    spec.options = 1;
    spec.args = &a;
    kge_record(ctx, "kgeadse", fac, kge_internal_number(ctx, fac), spec);
    kge_internal_dump(ctx, "kgerinv_internal");
  }
  kgefec(ctx, fac, 0, 1);
}

}  // extern "C"

// --- self-test of frames and fault handling --------------------------------

extern "C" void kge_kseut_helper(kgsmp *ctx) {
  size_t page = skgmmpsz();
  char *mem = static_cast<char *>(ssMemMalloc(2 * page));
  if (!mem) kgesin(ctx, ctx->kgefac_, "kge_kseut_helper: malloc failed", 0);
  // Two pages are allocated so that one aligned page lies wholly inside: with mem at 0x5010 and
  // 4096-byte pages, ro is 0x6000 and ends at 0x7000, before the block's end at 0x7010.
  char *ro = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(mem) + page - 1) & ~uintptr_t(page - 1));
  slerc e;
  slercClear(&e);
  int32_t mode = 0;
  // Without the read-only page the test below would prove nothing.
  if (!skgmpprotect(&e, ctx->kgeskgmcx_, ro, page, SKGM_PROT_READ, &mode)) {
    ssMemFree(mem);
    kgecss(ctx, ctx->kgefac_, &e);
    kgesin(ctx, ctx->kgefac_, "kge_kseut_helper: protect failed", 0);
  }
  bool wrote = false, handled = false, caught = false;
  kge_protect_final(
      ctx,
      [&] {
        wrote = true;
        // The OS layer's probe: a fault is caught there, not here.
        if (slwac(ro, 1)) kgesec0(ctx, ctx->kgefac_, KGE_ERR_FAULT);
        // Reached only if the probe reports no fault, meaning that the page was still writable.
        kgesin(ctx, ctx->kgefac_, "kge_kseut_helper: should not come here", 0);
      },
      [&](int err) {
        handled = true;
        if (err != KGE_ERR_FAULT)
          kgesoftnmierr(ctx, ctx->kgefac_, "kge_kseut_helper: error 602 expected", 1, KGE_NUM(err));
        // Raises the error again inside a nested frame, to check that kgerse delivers it to the
        // nearest handler; caught records that it arrived.
        kge_protect(
            ctx, [&] { kgerse(ctx); },
            [&](int) {
              caught = true;
              kgekeep(ctx);
            });
      },
      [&] {
        // Memory still read-only must not go back to the allocator: it is
        // left behind instead.
        if (skgmpprotect(&e, ctx->kgeskgmcx_, ro, page, SKGM_PROT_RW, &mode)) ssMemFree(mem);
        // Checked after the memory has been dealt with, as a failed check leaves through an error.
        if (!caught) kgesin(ctx, ctx->kgefac_, "kge_kseut_helper: wrong execution #2", 0);
        if (!(wrote && handled)) kgesin(ctx, ctx->kgefac_, "kge_kseut_helper: wrong execution #1", 0);
        // The final part resignals, so the helper leaves with an error raised to its caller even
        // when all checks pass.
        kgerse(ctx);
      });
}

// The custom-dump bracket, bound when the extractor is linked in.
#pragma weak dbgeSetGXKFlag
#pragma weak dbgeStartGXKCustomDump
#pragma weak dbgeEndGXKCustomDump
#pragma weak dbgeEndGXKInvocation

void kge_gxk_flag(dbgc *diag, uint32_t flag) {
  // A weak function that is not linked in has a null address, so it is tested before the call; a
  // null diag is ignored as well. The two functions below do the same.
  if (dbgeSetGXKFlag && diag) dbgeSetGXKFlag(diag, flag);
}
void kge_gxk_open(dbgc *diag) {
  if (dbgeStartGXKCustomDump && diag) dbgeStartGXKCustomDump(diag);
}
void kge_gxk_close(dbgc *diag) {
  // The dump is ended before the invocation that contains it.
  if (dbgeEndGXKCustomDump && diag) dbgeEndGXKCustomDump(diag);
  if (dbgeEndGXKInvocation && diag) dbgeEndGXKInvocation(diag);
}
