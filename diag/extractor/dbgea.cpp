// Action packs: packing and unpacking, buffers of packs, dispatch to the
// product's dispatcher and the run of a pack.
#include "diag/extractor/dbgea.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbge.h"
#include "diag/extractor/dbgemd.h"
#include "diag/incident/dbgrimapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"

namespace {

// Turns a debug action with its arguments into a flat byte string, the pack, and either hands it
// to the dispatcher stored in the context or runs it on the spot. A buffer of packs is a chain of
// 4-byte lengths each followed by its pack, ended by a zero length; dbgea_add_pack_to_buffer and
// dbgea_close_buffer write it, dbgea_dispatch_pack and dbgea_dump_pack walk it. dbgea_unpack
// checks what dbgea_exec and the header readers take in. The dispatch and exec entry points catch
// errors and return 0, while the packing, unpacking and dump functions raise them to the caller.
const char kMagic[DBGEA_MAGIC_LEN] = {'G', 'X', 'K', 0};

[[noreturn]] void too_small(dbgc *ctx, const char *where, const char *why, uint64_t n) {
  kgesec3(ctx->gp, dbgc_fac(ctx), DBGEA_ERR, KGE_STR(where), KGE_STR(why), KGE_NUM(n));
}
[[noreturn]] void failed(dbgc *ctx, const char *where, const char *why, uint64_t iid, uint32_t gid,
                         const char *name) {
  kgesec5(ctx->gp, dbgc_fac(ctx), DBGEA_ERR, KGE_STR(where), KGE_STR(why), KGE_NUM(iid), KGE_NUM(gid),
          KGE_STR(name));
}
[[noreturn]] void small_msg(dbgc *ctx, uint32_t len) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgea_unpack:small msg", 1, KGE_NUM(len));
}

const char *act_name(dbgc *ctx, uint32_t gid) {
  if (gid == DBGEA_TEST_ACTION) return "dbgea test action";
  const char *n = dbgdaActNameFromId(ctx, gid);
  return n ? n : "unknown action";
}

// The memset also clears the padding and the tail of the key, so no stack bytes travel in a pack.
// A key that fills the whole field gets no terminator, which is why dbgea_exec and dbgea_dump_pack
// store a NUL in its last byte before printing it.
void make_header(dbgc *ctx, dbgeaHdr *h, uint32_t gid, uint32_t depth, uint32_t flooded) {
  std::memset(h, 0, sizeof *h);
  h->gid = gid;
  h->depth = depth;
  h->iid = dbgemdGetIncId(ctx);
  // Only the exact value 1 sets the flag, so callers reduce their own flag tests to 0 or 1 first.
  if (flooded == 1) h->flags = 1;
  // NUL-padded, bounded by the field.
  if (const char *pk = dbgemdGetIncProbKey(ctx)) std::memcpy(h->pkey, pk, strnlen(pk, sizeof h->pkey));
}

// Copies instead of dereferencing because lengths in a buffer need not be aligned: after a
// 177-byte pack at offset 4, the next length sits at offset 181.
uint32_t get_u32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The text goes through "%s" so that a percent sign in a key or an error message is not taken as a
// format.
void trace_line(dbgc *ctx, const char *text) { dbgc_trcprintf(ctx, "%s", text); }

// Works in two modes. With a pack it forwards those bytes unchanged; with a null pack it builds
// one on the stack from the arguments and the context's current depth. An error inside is written
// to the trace and ends here, so the caller sees only 0.
int dispatch_one(dbgc *ctx, uint32_t gid, const void *pack, uint32_t len, uint32_t argc, void *const *argv,
                 const uint32_t *argl) {
  kgsmp *gp = ctx->gp;
  int32_t mark = kgetop(gp);
  int ok = 0;
  int err = kge_protect(gp, [&] {
    const char *name = act_name(ctx, gid);
    auto fn = reinterpret_cast<dbgeaDispatcher>(ctx->gxk_dispatcher);
    uint64_t iid = pack ? 0 : dbgemdGetIncId(ctx);
    if (pack) {
      dbgeaHdr h;
      // Besides fetching the incident id for error texts, this rejects a short or foreign byte
      // string before the dispatcher sees it.
      dbgea_get_header(ctx, pack, len, &h);
      iid = h.iid;
    }
    if (!fn) failed(ctx, "dbgea_dispatch", "no dispatcher", iid, gid, name);
    // The pack lives on this stack frame, so its bytes are valid only until the dispatcher
    // returns. Fixed parts take 156 bytes and each argument 4 more: two arguments leave 4096 - 164
    // = 3932 bytes for their data.
    alignas(8) uint8_t buf[4096];
    if (!pack) {
      dbgeaHdr h;
      dbgeInvCtx *ic = dbgeGetPrevInvCtx(ctx);
      make_header(ctx, &h, gid, ctx->gxk_depth, ic && (ic->flags & DBGE_IF_FLOODED) ? 1 : 0);
      len = dbgea_pack(ctx, buf, sizeof buf, &h, argc, argv, argl);
      pack = buf;
    }
    // Exactly 1 means success; another nonzero value counts as failure too.
    if (fn(pack, len) != 1) failed(ctx, "dbgea_dispatch", "product's dispatcher failed", iid, gid, name);
    trace_line(ctx, "Successfully dispatched\n");
    ok = 1;
  }, [&](int) {
    char text[4096];
    text[0] = 0;
    kgebem(gp, 1, text, sizeof text);
    trace_line(ctx, text);
  });
  if (err) kge::drop_to(gp, mark);
  return ok;
}


// The run of a pack as its own invocation: the pack's depth and phase,
// the incident's own dump file "a" unless the pack was flood controlled,
// an incident context carrying only the id. Undone whatever happens.
struct Async {
  dbgc *ctx;
  uint32_t depth;
  dbgeInvCtx *ic = nullptr;
  uint8_t state = 0;
  void *icx_saved;
  dbgemd_incctx *icx = nullptr;
  dbgriichd *ih = nullptr;
  dbgtfFile *file = nullptr;
  bool dumping = false, begun = false;
  // Only saves the caller's values. A synchronous run never calls begin(), so for it the
  // destructor just writes the same values back.
  explicit Async(dbgc *c) : ctx(c), depth(c->gxk_depth), icx_saved(c->gxk_incctx) {}
  void begin(const dbgeaHdr &h) {
    kgsmp *gp = ctx->gp;
    begun = true;
    ctx->gxk_depth = h.depth;
    if ((ic = dbgeGetPrevInvCtx(ctx))) {
      state = ic->state;
      ic->state = 2;
    }
    char head[DBGEX_PKEY + 64];
    // Without an incident id there is no directory to write into, so neither a dump file nor an
    // incident context is set up and only the heading is traced.
    if (!h.iid) {
      snprintf(head, sizeof head, "========= Dump for error %s (no incident) ========\n", h.pkey);
    } else {
      // Swept already when the error's own invocation ended: a failure here
      // leaves the staged documents for the next sweep.
      int32_t mark = kgetop(gp);
      if (!dbgrimswi_sweep_incident(ctx, h.iid, nullptr)) kge::drop_to(gp, mark);
      if (!(h.flags & 1)) {
        ih = static_cast<dbgriichd *>(kghalf(gp, ctx->heap, sizeof(dbgriichd), 1, 0, "dbgea_exec:ichd"));
        file = static_cast<dbgtfFile *>(kghalf(gp, ctx->heap, sizeof(dbgtfFile), 1, 0, "dbgea_exec:dumpfile"));
        if (!dbgrimiiha_init_ichd_all(ctx, ih, h.iid, 1)) kgerse(gp);
        if (!dbgrimbid_begin_incdump(ctx, ih, file, "a", nullptr, 0)) kgerse(gp);
        // Set only after the file has been opened: if an earlier step raises, the destructor frees
        // the memory without trying to end a dump that never began.
        dumping = true;
      }
      icx = static_cast<dbgemd_incctx *>(kghalf(gp, ctx->heap, sizeof(dbgemd_incctx), 1, 0, "dbgea_exec:incctx"));
      icx->iid = h.iid;
      ctx->gxk_incctx = icx;
      snprintf(head, sizeof head, "========= Dump for incident %u (%s) ========\n", unsigned(h.iid), h.pkey);
    }
    trace_line(ctx, head);
  }
  void end() {
    // Makes the call harmless after a synchronous run, where begin() was skipped, and on a second
    // call.
    if (!begun) return;
    begun = false;
    trace_line(ctx, "End of Incident Dump\n");
    ctx->gxk_incctx = icx_saved;
    if (dumping) {
      // Cleared before the closing steps, since kgerse below may leave this method and the
      // destructor must not end the same dump twice.
      dumping = false;
      // The run returns with its dump on disk, closing line and all, and
      // with its entry in the incident's directory, made at the incident.
      int synced = dbgtfdFileSync(ctx, file, 1);
      // The end call stands first in the condition so that it runs even when the sync failed;
      // either failure is then raised.
      if (!dbgrimeid_end_incdump(ctx, file) || !synced) kgerse(ctx->gp);
    }
  }
  // Covers the paths that leave before end(). An error while ending the dump is dropped here, not
  // raised, because a destructor has no caller to report to.
  ~Async() {
    kgsmp *gp = ctx->gp;
    ctx->gxk_incctx = icx_saved;
    if (dumping) {
      int32_t mark = kgetop(gp);
      if (!dbgrimeid_end_incdump(ctx, file)) kge::drop_to(gp, mark);
    }
    if (icx) kghfrf(gp, ctx->heap, icx, "dbgea_exec:incctx");
    if (file) kghfrf(gp, ctx->heap, file, "dbgea_exec:dumpfile");
    if (ih) kghfrf(gp, ctx->heap, ih, "dbgea_exec:ichd");
    if (ic) ic->state = state;
    // The depth the caller had: 0 for a run from a host's own thread.
    ctx->gxk_depth = depth;
  }
};

}  // namespace

extern "C" {

// Returns the function just passed in, not the one it replaces; a null fn makes later dispatches
// fail with "no dispatcher".
dbgeaDispatcher dbgea_set_dispatcher(dbgc *ctx, dbgeaDispatcher fn) {
  if (ctx) ctx->gxk_dispatcher = reinterpret_cast<void *>(fn);
  return fn;
}

// Writes magic, header, argument count, the lengths, then the argument bytes without padding.
// Arguments of 5 and 8 bytes give 4 + 148 + 4 + 8 + 13 = 177. Keep argc within DBGEA_MAXARGS,
// since dbgea_unpack refuses more. After an error the output may be partly written.
uint32_t dbgea_pack(dbgc *ctx, void *out, uint32_t size, const dbgeaHdr *hdr, uint32_t argc, void *const *argv,
                    const uint32_t *argl) {
  auto *o = static_cast<uint8_t *>(out);
  uint32_t pos = 0;
  auto put = [&](const void *p, uint32_t n) {
    // pos never exceeds size, so the subtraction cannot wrap; adding n to pos instead could.
    if (n > size - pos) too_small(ctx, "dbgea_pack", "buf too small", size);
    // Skipping the copy lets a zero-length argument have a null pointer.
    if (n) std::memcpy(o + pos, p, n);
    pos += n;
  };
  if (!out) too_small(ctx, "dbgea_pack", "buf too small", size);
  put(kMagic, DBGEA_MAGIC_LEN);
  put(hdr, DBGEA_HDR_LEN);
  put(&argc, 4);
  for (uint32_t i = 0; i < argc; ++i) put(&argl[i], 4);
  for (uint32_t i = 0; i < argc; ++i) put(argv[i], argl[i]);
  return pos;
}

// On success argv points into argbuf, so the arguments live only as long as that buffer. The count
// is stored last, after every length check has passed.
void dbgea_unpack(dbgc *ctx, const void *pack, uint32_t len, dbgeaHdr *hdr, uint32_t *argc, void **argv,
                  uint32_t *argl, void *argbuf, uint32_t argbufsz) {
  auto *p = static_cast<const uint8_t *>(pack);
  if (!p || len < DBGEA_MAGIC_LEN + DBGEA_HDR_LEN) small_msg(ctx, len);
  if (std::memcmp(p, kMagic, 3) != 0)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgea_unpack:bad magic", 2, KGE_TXT(reinterpret_cast<const char *>(p), 3), KGE_TXT(kMagic, 3));
  if (hdr) std::memcpy(hdr, p + DBGEA_MAGIC_LEN, DBGEA_HDR_LEN);
  // If one of the argument outputs is missing, only the header is delivered and argc stays
  // untouched; dbgea_get_header relies on this.
  if (!argc || !argv || !argl || !argbuf || !argbufsz) return;
  uint32_t at = DBGEA_MAGIC_LEN + DBGEA_HDR_LEN;
  if (len - at < 4) small_msg(ctx, len);
  uint32_t n = get_u32(p + at);
  at += 4;
  // Must come before the lengths are read: it bounds 4 * n against overflow and keeps the writes
  // within arrays of DBGEA_MAXARGS entries.
  if (n > DBGEA_MAXARGS)
    kgesec4(ctx->gp, dbgc_fac(ctx), DBGEA_ERR, KGE_STR("dbgea_unpack"), KGE_STR("maxargs too small"), KGE_NUM(n),
            KGE_NUM(DBGEA_MAXARGS));
  if (len - at < 4 * n) small_msg(ctx, len);
  for (uint32_t i = 0; i < n; ++i) argl[i] = get_u32(p + at + 4 * i);
  at += 4 * n;
  auto *b = static_cast<uint8_t *>(argbuf);
  uintptr_t cur = reinterpret_cast<uintptr_t>(b);
  const uintptr_t end = cur + argbufsz;
  for (uint32_t i = 0; i < n; ++i) {
    // Each argument starts on a 4-byte boundary, and the next check wants 3 spare bytes behind it.
    // With an aligned buffer, lengths 5 and 8 land at offsets 0 and 8, and the second needs 8 + 8
    // + 3 = 19 bytes in total.
    cur = (cur + 3) & ~uintptr_t(3);
    // The sum is made in 64 bits because a damaged length near 2^32 would wrap in 32 and pass.
    if (cur > end || uint64_t(end - cur) < uint64_t(argl[i]) + 3)
      too_small(ctx, "dbgea_unpack", "argvbuf too small", argbufsz);
    if (len - at < argl[i]) small_msg(ctx, len);
    std::memcpy(reinterpret_cast<void *>(cur), p + at, argl[i]);
    argv[i] = reinterpret_cast<void *>(cur);
    cur += argl[i];
    at += argl[i];
  }
  *argc = n;
}

void dbgea_get_header(dbgc *ctx, const void *pack, uint32_t len, dbgeaHdr *hdr) {
  dbgea_unpack(ctx, pack, len, hdr, nullptr, nullptr, nullptr, nullptr, 0);
}

// Returns how far the caller must move its cursor and shrink left: 181 for a 177-byte pack. The
// length word is stored only after the pack has been completed.
uint32_t dbgea_add_pack_to_buffer(dbgc *ctx, uint32_t gid, uint32_t argc, void *const *argv, const uint32_t *argl,
                                  void *cursor, uint32_t left, uint32_t depth, uint32_t flooded) {
  if (left < 4) too_small(ctx, "dbgea_pack", "buf too small", left);
  dbgeaHdr h;
  make_header(ctx, &h, gid, depth, flooded);
  auto *c = static_cast<uint8_t *>(cursor);
  uint32_t n = dbgea_pack(ctx, c + 4, left - 4, &h, argc, argv, argl);
  std::memcpy(c, &n, 4);
  return n + 4;
}

// Needs 4 bytes kept free behind the last pack. Without this zero length a reader would take
// whatever follows as another pack.
uint32_t dbgea_close_buffer(dbgc *ctx, void *cursor, uint32_t left) {
  if (left < 4) too_small(ctx, "dbgea_close_buffer", "buf too small", left);
  uint32_t zero = 0;
  std::memcpy(cursor, &zero, 4);
  return 4;
}

int dbgea_dispatch(dbgc *ctx, uint32_t gid, uint32_t argc, void *const *argv, const uint32_t *argl) {
  if (!ctx) return 0;
  return dispatch_one(ctx, gid, nullptr, 0, argc, argv, argl);
}

// Stops at the first pack that fails and leaves the rest alone. A buffer holding just the
// terminator returns 1.
int dbgea_dispatch_pack(dbgc *ctx, const void *buf, int runhere) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  dbgeSigOn sig(ctx);
  int ok = 1;
  int err = kge_protect(gp, [&] {
    if (!buf) kgesin(gp, dbgc_fac(ctx), "dbgea_dispatch_pack:buf", 0);
    auto *p = static_cast<const uint8_t *>(buf);
    for (uint32_t count = 0;; ++count) {
      uint32_t len = get_u32(p);
      if (!len) break;
      // Lengths come back from the host: one beyond the largest pack a
      // reader takes is a damaged buffer, not a pack to read past.
      if (len > DBGEA_MAXPACK) kgesin(gp, dbgc_fac(ctx), "dbgea_dispatch_pack:buf", 1, KGE_NUM(len));
      // Tested after the terminator, so ten packs and a zero length pass, while an eleventh
      // nonzero length is an error.
      if (count >= DBGEA_MAXPACKS) kgesin(gp, dbgc_fac(ctx), "dbgea_dispatch_pack:count", 1, KGE_NUM(count + 1));
      const uint8_t *pack = p + 4;
      int r;
      if (runhere) {
        r = dbgea_exec(ctx, pack, len, DBGEA_EXEC_SYNC);
      } else {
        dbgeaHdr h;
        dbgea_get_header(ctx, pack, len, &h);
        r = dispatch_one(ctx, h.gid, pack, len, 0, nullptr, nullptr);
      }
      if (!r) {
        ok = 0;
        break;
      }
      p += 4 + len;
    }
  }, [&](int) { kgekeep(gp); });
  return err ? 0 : ok;
}

// Returns 1 when the body ends without an error. The early returns inside the lambda leave only
// the lambda and so count as success.
int dbgea_exec(dbgc *ctx, const void *pack, uint32_t len, uint32_t mode) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  dbgeSigOn sig(ctx);
  const bool sync = (mode & DBGEA_EXEC_SYNC) != 0;
  int err = kge_protect(gp, [&] {
    dbgeaHdr h;
    uint32_t argc = 0;
    void *argv[DBGEA_MAXARGS] = {};
    uint32_t argl[DBGEA_MAXARGS] = {};
    alignas(8) uint8_t argbuf[DBGEA_ARGBUF];
    dbgea_unpack(ctx, pack, len, &h, &argc, argv, argl, argbuf, sizeof argbuf);
    h.pkey[DBGEX_PKEY - 1] = 0;
    const char *name = act_name(ctx, h.gid);
    // Raised after unpacking so that the error can name the incident and the action; a cancelled
    // run therefore returns 0.
    if (mode & DBGEA_EXEC_CANCEL) failed(ctx, "dbgea_exec_", "cancel exec", h.iid, h.gid, name);
    // The test action only prints its arguments. It is handled before the depth check and without
    // an invocation of its own, and succeeds silently when there is no trace routine.
    if (h.gid == DBGEA_TEST_ACTION) {
      if (!gp->kgsfpt_ || !gp->kgsfpt_->trace_printf) return;
      dbgc_trcprintf(ctx, "dbgea_dump_actinfo:\n  inc# = %llu; act# = %u; argc = %u\n", (unsigned long long)h.iid,
                     h.gid, argc);
      for (uint32_t i = 0; i < argc; ++i) {
        dbgc_trcprintf(ctx, "dbgea_dump_actinfo: argv[%u] = %p; argl[%u] = %u\n", i, argv[i], i, argl[i]);
        kghmemdmp(gp, gp->kgsfpt_->trace_printf, argv[i], argl[i]);
      }
      return;
    }
    if (h.depth > 2) kgesin(gp, dbgc_fac(ctx), "dbgea_exec_:max depth", 2, KGE_NUM(h.depth), KGE_NUM(2));
    Async a(ctx);
    if (!sync) a.begin(h);
    dbgc_trcprintf(ctx, "----- GXK Action: '%s' (%s) -----\n", name, sync ? "Sync" : "Async");
    // The inner protection holds an action's error back until the closing line is traced and the
    // dump file ended; the error is raised again afterwards.
    int e = kge_protect(gp, [&] {
      if (!dbgdaAsyncReceive(ctx, h.gid, argv, argl, argc))
        failed(ctx, "dbgea_exec_", "dbgdaAsyncReceive failed", h.iid, h.gid, name);
    }, [&](int) { kgekeep(gp); });
    trace_line(ctx, "-------------------------------------------------------\n");
    a.end();
    if (e) kgerse(gp);
  }, [&](int) { kgekeep(gp); });
  return err ? 0 : 1;
}

// Returns the number of characters written, without the NUL. Errors are not caught here, so a
// damaged buffer raises to the caller.
uint32_t dbgea_dump_pack(dbgc *ctx, const void *buf, char *out, uint32_t size) {
  if (!buf) kgesin(ctx->gp, dbgc_fac(ctx), "dbgea_dump_pack:buf", 0);
  if (!out) kgesin(ctx->gp, dbgc_fac(ctx), "dbgea_dump_pack:out", 0);
  if (!size) kgesin(ctx->gp, dbgc_fac(ctx), "dbgea_dump_pack:len", 0);
  auto *p = static_cast<const uint8_t *>(buf);
  int n = snprintf(out, size, "Contents of packed actions buffer:\n");
  // snprintf returns the length it wanted, so it is cut to what fits: the 35-character heading in
  // a buffer of 20 gives 19.
  uint32_t pos = n < 0 ? 0 : uint32_t(n) < size ? uint32_t(n) : size - 1;
  for (int idx = 1;; ++idx) {
    uint32_t len = get_u32(p);
    if (!len) break;
    if (len > DBGEA_MAXPACK) kgesin(ctx->gp, dbgc_fac(ctx), "dbgea_dispatch_pack:buf", 1, KGE_NUM(len));
    dbgeaHdr h;
    dbgea_get_header(ctx, p + 4, len, &h);
    h.pkey[DBGEX_PKEY - 1] = 0;
    // Once the output is full nothing more is printed, but the walk goes on and the remaining
    // packs are still checked.
    if (pos + 1 < size) {
      n = snprintf(out + pos, size - pos, "[%d]: act='%s' (%d), incId=%d, pKey='%s'\n", idx, act_name(ctx, h.gid),
                   int(h.gid), int(h.iid), h.pkey);
      if (n > 0) pos = pos + uint32_t(n) < size ? pos + uint32_t(n) : size - 1;
    }
    p += 4 + len;
  }
  return pos;
}

}  // extern "C"
