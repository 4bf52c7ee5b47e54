// The frame-context self-tests: the harness entry dbgecTest with its
// keyword actions, the full run and its test cases, and the dump callbacks
// of the two test attributes.
#include <cinttypes>
#include <cstring>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgeapi.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "selftest/dbgeut.h"

using dbgeut::Rep;

namespace {

constexpr uint32_t kFCUT = 0x1060001;
constexpr uint32_t kFCUT1 = 0x1060002;
constexpr uint32_t kCID = 0x1060003;
constexpr uint32_t kCO = 0x1060004;
constexpr uint32_t kFLAGS = 0x1060008;
constexpr uint32_t kTagUT = 0x1070001;
constexpr uint32_t kClientLib = 13;
// A push id: the location's address in the low 48 bits, the generation in
// the high 16 (diag/extractor/dbgec.h).
constexpr uint64_t kLocMask = (uint64_t(1) << 48) - 1;
// What one number occupies in the frame context: its record header and
// the packed record.
constexpr int32_t kNumBytes = int32_t(sizeof(dbgtrRec) + sizeof(dbgecRec));

// Two steps are needed: an argument next to # is not macro-expanded, so DBGEC_STR first lets
// __LINE__ become a number and DBGEC_STR2 then quotes it. With a single step the text would read
// "__LINE__".
#define DBGEC_STR2(x) #x
#define DBGEC_STR(x) DBGEC_STR2(x)
// One location text per call site, compared by address.
#define LOC(fn) ("FILE:" __FILE_NAME__ " LINE:" DBGEC_STR(__LINE__) " FUNCTION:" fn "() ID:dbgec*")
#define HERE (__FILE_NAME__ ":" DBGEC_STR(__LINE__))

const char *verdict(bool ok) { return ok ? "PASS" : "FAIL"; }
const char *itstate(uint64_t id) { return id == DBGEC_INVALID_ID ? "INVALID" : "OK"; }

// Reads the stored value an iterator returned.
int64_t num_of(const void *v) {
  // The copy makes no demand on the alignment of v, which need only point at eight readable bytes.
  // A null v must be ruled out by the caller, as the tests do with "v &&".
  int64_t n;
  std::memcpy(&n, v, sizeof n);
  return n;
}
void *ptr_of(const void *v) {
  void *p;
  std::memcpy(&p, v, sizeof p);
  return p;
}
uint32_t len_of(const void *v) {
  uint32_t l;
  // A pointer pushed with a length is stored as the pointer followed directly by a 32-bit length,
  // so the length starts sizeof(void *) bytes in. Only values pushed through dbgecPushPtrLen_int
  // may be read this way.
  std::memcpy(&l, static_cast<const char *>(v) + sizeof(void *), sizeof l);
  return l;
}

// Whether a misuse raises now: QA mode, signalling allowed, not a
// stand-alone context, internal errors not suppressed.
bool misuse_reports(dbgc *ctx) {
  if (!ctx || !ctx->iparams || !(ctx->iparams->options & DBGEC_OPT_QA)) return false;
  if (ctx->sig_disabled || (ctx->flags & DBGC_FLG_PRIVENV)) return false;
  return ctx->gp && !(ctx->gp->kgepga_.flags_kgepg & 1);
}

void set_qa(dbgc *ctx, bool on) {
  // Without a context or its iparams the switch does nothing and reports nothing. Other option
  // bits are left as they are in both directions.
  if (!ctx || !ctx->iparams) return;
  if (on)
    ctx->iparams->options |= DBGEC_OPT_QA;
  else
    ctx->iparams->options &= ~uint32_t(DBGEC_OPT_QA);
}

// Runs body in a protected block; a caught error is cleared. Returns
// whether an error was caught.
template <class F>
bool caught(dbgc *ctx, F &&body, const char *where) {
  // The context must not be null, since its gp supplies the error frame. An error raised in body
  // abandons the rest of body, so statements after the raising call do not run; two_way and
  // overflow build their verdicts on that. The handler is empty because the error is cleared
  // below, once kge_protect has returned its number.
  kgsmp *gp = ctx->gp;
  int err = kge_protect(gp, body, [](int) {});
  if (err) kgeres_where(gp, where);
  return err != 0;
}

// The content check: the iterator's values newest first against want.
void content(dbgc *ctx, Rep &r, uint64_t it, const uint32_t *want, int n) {
  // One value is fetched ahead of the comparison, so both a short and a long sequence are noticed.
  // With n = 2, an iterator giving one value ends with j = 1 and v null and prints "[1, 0]"; one
  // giving three values stops at j = 2 with v still set and prints its address. Only the low 32
  // bits of each stored number are compared.
  bool ok = true;
  void *v = dbgecNextIt(ctx, it);
  int j = 0;
  while (v && j < n) {
    if (uint32_t(num_of(v)) != want[j]) {
      r.p("[%d]  ", j);
      ok = false;
    }
    ++j;
    v = dbgecNextIt(ctx, it);
  }
  if (j != n || v) {
    r.p("[%d, %lX]  ", j, (unsigned long)(uintptr_t)v);
    ok = false;
  }
  r.p("%s\n", verdict(ok));
}

// The case protocol of two-way cases: returns after writing the verdict.
template <class F>
void two_way(dbgc *ctx, Rep &r, const char *label, F &&call, const char *where) {
  // The expectation is fixed before the call. When misuse is reported, a call that returns reaches
  // "flag = false" and fails, while a call that raises skips that line and err sets flag to true.
  // When misuse is not reported, returning leaves flag true and raising turns it false. The same
  // case therefore serves both QA settings.
  bool neg = misuse_reports(ctx);
  r.p("    Testing (%s): %s: ", neg ? "negative" : "positive", label);
  bool flag = true;
  bool err = caught(ctx, [&] {
    flag = true;
    call();
    if (neg) flag = false;
  }, where);
  if (err) flag = neg;
  r.p("%s\n", verdict(flag));
}
// One-way cases: the call must return quietly.
template <class F>
void one_way(dbgc *ctx, Rep &r, const char *label, F &&call, const char *where) {
  r.p("    Testing (positive): %s: ", label);
  // The context is tested first because caught reads ctx->gp. For a null context the comma
  // expression runs the call unprotected and yields false, so reaching the verdict at all means
  // PASS.
  bool err = ctx ? caught(ctx, call, where) : (call(), false);
  r.p("%s\n", verdict(!err));
}

void basic(dbgc *ctx, Rep &r) {
  const char *p = "Just a string for testing";
  r.p("Testing Frame Context API:\n");
  // The mark is taken before the first push so that the reset at the end of the API checks drops
  // whatever this test pushed and has not popped. The "Last value" checks expect no older kCID
  // records to be present on entry.
  uint64_t m = dbgecSetMark_int(ctx, LOC("dbgecTestFCBasic"));
  uint64_t id1969 = 0;
  dbgecPushNum_int(ctx, kCID, 45, LOC("dbgecTestFCBasic"), nullptr);
  dbgecPushPtr_int(ctx, kCO, &p, LOC("dbgecTestFCBasic"), nullptr);
  dbgecPushNum_int(ctx, kCID, 1969, LOC("dbgecTestFCBasic"), &id1969);

  // Iteration runs from the newest record to the oldest and passes over other ids: 1969 comes
  // first, then 45, and the kCO record pushed between them is not returned.
  uint64_t it = dbgecStartIt(ctx, kCID);
  r.p("Iterator: %s\n", itstate(it));
  void *v = dbgecNextIt(ctx, it);
  r.p("  First value: %s\n", verdict(v && num_of(v) == 1969));
  v = dbgecNextIt(ctx, it);
  r.p("  Second value: %s\n", verdict(v && num_of(v) == 45));
  v = dbgecNextIt(ctx, it);
  r.p("  Last value: %s\n", verdict(!v));

  // Two iterators are open at once here. Nothing is pushed under kFLAGS, so itf must be valid yet
  // give no value, and stepping itc in between must not disturb it.
  uint64_t itf = dbgecStartIt(ctx, kFLAGS);
  r.p("Iterator: %s\n", itstate(itf));
  uint64_t itc = dbgecStartIt(ctx, kCO);
  r.p("Iterator2: %s\n", itstate(itc));
  v = dbgecNextIt(ctx, itc);
  // The frame context was given the address of p, not the string, so stored points at the local
  // variable itself. Assigning p below therefore changes what *stored prints, without another
  // push.
  const char *const *stored = v ? static_cast<const char *const *>(ptr_of(v)) : nullptr;
  r.p("  First Value: %s\n", stored ? *stored : "<none>");
  p = "Need to write something";
  r.p("  First Value (changed): %s\n", stored ? *stored : "<none>");
  v = dbgecNextIt(ctx, itc);
  r.p("  Second Value: %s\n", verdict(!v));
  v = dbgecNextIt(ctx, itf);
  r.p("Iterator1 Value: %s\n", verdict(!v));

  // 1969 is the newest record, so it can be popped by its id. After that 45 has to be the first
  // and last kCID value.
  dbgecPop(ctx, id1969);
  it = dbgecStartIt(ctx, kCID);
  r.p("Iterator: %s\n", itstate(it));
  v = dbgecNextIt(ctx, it);
  r.p("  First value: %s\n", verdict(v && num_of(v) == 45));
  v = dbgecNextIt(ctx, it);
  r.p("  Last value: %s\n", verdict(!v));

  dbgecPushPtrLen_int(ctx, kCO, &p, 12, LOC("dbgecTestFCBasic"), nullptr);
  it = dbgecStartIt(ctx, kCO);
  r.p("Iterator: %s\n", itstate(it));
  v = dbgecNextIt(ctx, it);
  r.p("  Pointer value: %s\n", verdict(v && ptr_of(v) == static_cast<void *>(&p)));
  r.p("  Length value: %s\n", verdict(v && len_of(v) == 12));
  // The plain kCO record pushed earlier still lies behind the one just read, so this iterator has
  // not reached its end and is closed explicitly.
  dbgecEndIt(ctx, it);
  dbgecResetToMark(ctx, m);

  dbgecFC *fc = dbgecGetFC(ctx);
  r.p("  Normal?: %s\n", verdict(fc->status == 0));
  // A status is written only while it is 0, so the first one sticks: NOROOM is set here, and the
  // MISUSE below must not replace it. The test leaves NOROOM set when it returns; overflow checks
  // that dbgecReset brings the status back to 0.
  if (!fc->status) fc->status = DBGEC_ST_NOROOM;
  r.p("  Overflow?: %s\n", verdict(fc->status == DBGEC_ST_NOROOM));
  if (!fc->status) fc->status = DBGEC_ST_MISUSE;
  r.p("  Still Overflow?: %s\n", verdict(fc->status == DBGEC_ST_NOROOM));
}

// Pushes a, sets a mark and pushes b: two records with a mark between.
uint64_t markBetween(dbgc *ctx, uint64_t *a, uint64_t *b) {
  // The ids of the two records go out through a and b and the mark is the result. Popping b leaves
  // the mark directly above a, which is the position the pop-over-a-mark case needs.
  dbgecPushNum_int(ctx, kCID, 10, LOC("dbgecTestFCNegative"), a);
  uint64_t m = dbgecSetMark_int(ctx, LOC("dbgecTestFCNegative"));
  dbgecPushNum_int(ctx, kCID, 11, LOC("dbgecTestFCNegative"), b);
  return m;
}

void negative(dbgc *ctx, Rep &r) {
  uint64_t a = 0, b = 0, m = 0, m2 = 0, i1 = 0, i2 = 0;
  uint32_t word = 0;
  r.p("Testing Frame Context Negative cases:\n");
  r.p("  Testing NULL Diag Context:\n");
  dbgc *nc = nullptr;
  // A null context has no error frame to catch in: the calls run bare.
  one_way(nc, r, "dbgecPushNum", [&] { dbgecPushNum_int(nc, kCID, 0, LOC("dbgecTestFCNegative"), &a); }, HERE);
  one_way(nc, r, "dbgecPushPtr", [&] { dbgecPushPtr_int(nc, kCID, &word, LOC("dbgecTestFCNegative"), &a); }, HERE);
  one_way(nc, r, "dbgecPushPtrL",
          [&] { dbgecPushPtrLen_int(nc, kCID, &word, 0, LOC("dbgecTestFCNegative"), &a); }, HERE);
  one_way(nc, r, "dbgecPop", [&] { dbgecPop(nc, a); }, HERE);
  one_way(nc, r, "dbgecStartIt", [&] { dbgecStartIt(nc, kCID); }, HERE);
  one_way(nc, r, "dbgecNextIt", [&] { dbgecNextIt(nc, i1); }, HERE);
  one_way(nc, r, "dbgecEndIt", [&] { dbgecEndIt(nc, i1); }, HERE);
  one_way(nc, r, "dbgecReset", [&] { dbgecReset(nc); }, HERE);
  one_way(nc, r, "dbgecSetMark", [&] { dbgecSetMark_int(nc, LOC("dbgecTestFCNegative")); }, HERE);
  one_way(nc, r, "dbgecResetToMark", [&] { dbgecResetToMark(nc, m); }, HERE);

  // This is the generation part of a push id for this context: the low 16 bits of its serial,
  // moved into the top 16 bits. The cases below combine it with a location, or replace it, to
  // forge ids.
  const uint64_t gen = uint64_t(uint16_t(ctx->serial)) << 48;
  r.p("  Testing dbgecPop:\n");
  two_way(ctx, r, "dbgecPop(X, NULL)", [&] { dbgecPop(ctx, 0); }, HERE);
  // Only the generation is replaced and the location bits are kept. An id of another generation
  // must be ignored quietly even in QA mode, hence one_way. With gen restored, the next case must
  // raise in QA mode because there is no record to pop.
  a = (a & kLocMask) | (uint64_t(1223) << 48);
  one_way(ctx, r, "dbgecPop: wrong ser#", [&] { dbgecPop(ctx, a); }, HERE);
  a = (a & kLocMask) | gen;
  two_way(ctx, r, "dbgecPop with no record", [&] { dbgecPop(ctx, a); }, HERE);
  two_way(ctx, r, "dbgecPop with invalid location", [&] {
    dbgecPushNum_int(ctx, kCID, 0, LOC("dbgecTestFCNegative"), &a);
    // Clearing the low 48 bits keeps the right generation but leaves a location of zero, so the id
    // fails on its location alone. The record just pushed stays until the dbgecReset below.
    a &= ~kLocMask;
    dbgecPop(ctx, a);
  }, HERE);

  r.p("  Get maximum number of marks: ");
  bool ok = true;
  // The loop takes as many marks as the limit allows, so it needs all of them free on entry, and
  // the case after it asks for one more. The last value of m is kept on purpose for the
  // out-of-range case.
  for (int k = 0; k < int(DBGEC_MAX_MARKS); ++k) {
    m = dbgecSetMark_int(ctx, LOC("dbgecTestFCNegative"));
    if (m == DBGEC_INVALID_ID) {
      r.p("[%d] ", k);
      ok = false;
    }
  }
  r.p("%s\n", verdict(ok));
  two_way(ctx, r, "Get more then MAX marks", [&] { dbgecSetMark_int(ctx, LOC("dbgecTestFCNegative")); }, HERE);

  r.p("  Get maximum number of iterators: ");
  ok = true;
  // As with the marks, all iterators must be free on entry, and i1 keeps the last one for a later
  // case. The dbgecReset that follows gives back both marks and iterators, which makes the saved m
  // and i1 stale.
  for (int k = 0; k < int(DBGEC_MAX_ITERS); ++k) {
    i1 = dbgecStartIt(ctx, 0);
    if (i1 == DBGEC_INVALID_ID) {
      r.p("[%d] ", k);
      ok = false;
    }
  }
  r.p("%s\n", verdict(ok));
  two_way(ctx, r, "Get more then MAX iterators", [&] { dbgecStartIt(ctx, 0); }, HERE);
  dbgecReset(ctx);

  r.p("  Testing dbgecResetToMark:\n");
  two_way(ctx, r, "Invalid mark", [&] { dbgecResetToMark(ctx, DBGEC_INVALID_ID); }, HERE);
  two_way(ctx, r, "Mark index out-of-range", [&] { dbgecResetToMark(ctx, m); }, HERE);
  // Setting a mark, resetting to it and setting another reuses the same place with a new
  // incarnation. The old m then has a valid index but the wrong incarnation, a different failure
  // from the out-of-range case above.
  m = dbgecSetMark_int(ctx, LOC("dbgecTestFCNegative"));
  dbgecResetToMark(ctx, m);
  m2 = dbgecSetMark_int(ctx, LOC("dbgecTestFCNegative"));
  two_way(ctx, r, "Wrong Mark incarnation", [&] { dbgecResetToMark(ctx, m); }, HERE);
  dbgecResetToMark(ctx, m2);
  dbgecReset(ctx);

  r.p("  Testing dbgecNextIt:\n");
  two_way(ctx, r, "Invalid iterator", [&] { dbgecNextIt(ctx, DBGEC_INVALID_ID); }, HERE);
  two_way(ctx, r, "Iterator index out-of-range", [&] { dbgecNextIt(ctx, i1); }, HERE);
  // i1 is ended before i2 is started so that i2 can take over its place. Using i1 afterwards must
  // be recognised by its incarnation, and i2 must remain usable.
  i1 = dbgecStartIt(ctx, 0);
  dbgecEndIt(ctx, i1);
  i2 = dbgecStartIt(ctx, 0);
  two_way(ctx, r, "Wrong iterator incarnation", [&] { dbgecNextIt(ctx, i1); }, HERE);
  dbgecNextIt(ctx, i2);

  r.p("  Testing dbgecEndIt:\n");
  two_way(ctx, r, "Invalid iterator", [&] { dbgecEndIt(ctx, DBGEC_INVALID_ID); }, HERE);
  dbgecReset(ctx);

  r.p("  Try to pop over a mark:\n");
  m = markBetween(ctx, &a, &b);
  // With b gone, a is the newest record and only the mark stands above it. In QA mode popping a
  // must raise for that reason alone.
  dbgecPop(ctx, b);
  two_way(ctx, r, "Pop over a mark", [&] { dbgecPop(ctx, a); }, HERE);

  dbgecReset(ctx);
  m = dbgecSetMark_int(ctx, LOC("dbgecTestFCNegative"));
  m2 = markBetween(ctx, &a, &b);
  // Resetting to m2 removes b together with the mark above a, so the same pop that was a misuse
  // before must now pass quietly. The outer mark m lies below a and does not stand in its way.
  dbgecResetToMark(ctx, m2);
  one_way(ctx, r, "Pop over a reset mark", [&] { dbgecPop(ctx, a); }, HERE);
  dbgecReset(ctx);
}

void overflow(dbgc *ctx, Rep &r) {
  r.p("Testing Frame Context Overflow:\n");
  bool neg = misuse_reports(ctx);
  r.p("    Testing (%s): %s: ", neg ? "negative" : "positive", "dbgecPush Overflow");
  bool flag = true;
  int32_t bytes = 0;
  int32_t n = 0;
  // The size is counted here as kNumBytes per push, up to just over DBGEC_BUF_MAX. When misuse is
  // reported, the push that finds no room raises before its bytes are added, so bytes covers only
  // the pushes that returned. Otherwise the loop runs to its end and the surplus pushes must
  // return quietly.
  bool err = caught(ctx, [&] {
    while (bytes <= int32_t(DBGEC_BUF_MAX)) {
      ++n;
      dbgecPushNum_int(ctx, kCID, n, LOC("dbgecTestFCOverflow"), nullptr);
      bytes += kNumBytes;
    }
    if (neg) flag = false;
  }, HERE);
  if (err && !neg) flag = false;
  r.p("%s\n", verdict(flag));
  // In the reporting mode this shows that the buffer was nearly full before the error came:
  // anything under nine tenths of the limit means that room ran out too early.
  r.p("    Size range (> 0.9 * MAX): %s\n", verdict(bytes >= int32_t(DBGEC_BUF_MAX) / 10 * 9));
  dbgecFC *fc = dbgecGetFC(ctx);
  r.p("  FC state: %s\n", verdict(fc->status == DBGEC_ST_NOROOM));
  r.p("  Resetting Frame Context: ");
  dbgecReset(ctx);
  uint64_t it = dbgecStartIt(ctx, kCID);
  r.p("%s\n", verdict(!dbgecNextIt(ctx, it)));
  r.p("  FC state (after reset): %s\n", verdict(fc->status == 0));
}

// A new iterator's state and the frame context's content around a long
// jump (when: "before" or "after"); the iterator stays open.
uint64_t iterate(dbgc *ctx, Rep &r, const char *when, const uint32_t *want, int n) {
  uint64_t it = dbgecStartIt(ctx, kCID);
  r.p("Iterator: %s\n", itstate(it));
  r.p("Test FC content %s the long jump: ", when);
  content(ctx, r, it, want, n);
  return it;
}

void mark(dbgc *ctx, Rep &r) {
  static const uint32_t vals[] = {123, 943216, 7631, 123, 873, 90234};
  static const uint32_t before[] = {90234, 873, 123, 7631, 943216, 123};
  static const uint32_t after[] = {943216, 123};
  const char *loc = LOC("dbgecTestFCMark");
  r.p("Testing Frame Context Mark API:\n");
  uint64_t m = 0, ids[6];
  for (int i = 0; i < 6; ++i) {
    dbgecPushNum_int(ctx, kCID, vals[i], loc, &ids[i]);
    // The mark falls after the second push. Resetting to it must drop 7631, 123, 873 and 90234 and
    // keep 943216 and 123. The value 123 is pushed on both sides of the mark, so the content check
    // also shows that equal numbers are separate records.
    if (i == 1) m = dbgecSetMark_int(ctx, LOC("dbgecTestFCMark"));
  }
  uint64_t it = dbgecStartIt(ctx, kCID);
  r.p("Iterator: %s\n", itstate(it));
  r.p("Test FC content before mark reset: ");
  content(ctx, r, it, before, 6);
  dbgecEndIt(ctx, it);
  r.p("Reset to mark: %s\n", verdict(dbgecResetToMark(ctx, m) != 0));
  it = dbgecStartIt(ctx, kCID);
  r.p("Iterator: %s\n", itstate(it));
  r.p("Test FC content after mark reset: ");
  content(ctx, r, it, after, 2);
  dbgecEndIt(ctx, it);
}

// The three tables belong together: kW is the push order, kWDesc its reverse as an iterator
// returns it, and kWKept the reverse of the first two, which are pushed outside the inner
// protected block. A change to one needs the same change in the others.
const uint32_t kW[] = {1273, 873216, 761, 1123, 86573, 93234};
const uint32_t kWDesc[] = {93234, 86573, 1123, 761, 873216, 1273};
const uint32_t kWKept[] = {873216, 1273};

void err_frame(dbgc *caller, Rep &r, int client) {
  dbgc *ctx = caller;
  if (client) {
    ctx = nullptr;
    dbgc_new_diagctx(kClientLib, &ctx);
    if (ctx) {
      dbgc_iset_hvd_par(kClientLib, ctx, "?/log", 4, "@", "@");
      dbgc_iset_options(kClientLib, ctx, DBGEC_OPT_QA);
      dbgc_iset_hvd_enable(kClientLib, ctx, 1, nullptr);
      dbgc_init_all(kClientLib, ctx);
    }
  }
  const char *label = client ? "client DiagCtx" : "KALVO DiagCtx";
  const char *name = client ? "dbgecTestFCErrFrame:dummy2" : "dbgecTestFCErrFrame:dummy1";
  // A client context that could not be built has nothing to test in.
  if (!ctx || !ctx->gp || !dbgecGetFC(ctx)) {
    r.p("Testing Frame Context Error Frames (%s):\nFAIL: no frame context\n", label);
    // A client context may exist and still lack its gp or frame context. It is released here too,
    // because the release at the end of the function is not reached on this path.
    if (client && ctx) dbgc_rls_diagctx(kClientLib, &ctx);
    return;
  }
  kgsmp *gp = ctx->gp;
  // The content checks demand exact sequences, so kCID records left by earlier tests have to go
  // first.
  dbgecReset(ctx);
  // Two error frames are nested. The inner one takes the error raised on purpose, and the four
  // records pushed inside it must vanish with the jump while the two pushed outside stay. The
  // outer one is for anything unexpected, whose message its handler writes into the report.
  int err = kge_protect(
      gp,
      [&] {
        r.p("Testing Frame Context Error Frames (%s):\n", label);
        dbgecPushNum_int(ctx, kCID, kW[0], LOC("dbgecTestFCErrFrame"), nullptr);
        dbgecPushNum_int(ctx, kCID, kW[1], LOC("dbgecTestFCErrFrame"), nullptr);
        caught(ctx, [&] {
          for (int i = 2; i < 6; ++i) dbgecPushNum_int(ctx, kCID, kW[i], LOC("dbgecTestFCErrFrame"), nullptr);
          iterate(ctx, r, "before", kWDesc, 6);
          kgeasnmierr(gp, dbgc_fac(ctx), name, 0);
        }, HERE);
        uint64_t it = iterate(ctx, r, "after", kWKept, 2);
        dbgecEndIt(ctx, it);
      },
      [&](int) {
        char text[1024];
        // The text is made an empty string first, so that the print below has a terminated string
        // even if nothing is written into it.
        text[0] = 0;
        kgebem(gp, 0, text, sizeof text);
        r.p("\nERROR: %s\n", text);
      });
  if (err) kgeres_where(gp, HERE);
  // This comes after the protected block, so a client context is released whether or not an error
  // was caught. The caller's own context is never released here.
  if (client) dbgc_rls_diagctx(kClientLib, &ctx);
}

void mark_err_frame(dbgc *ctx, Rep &r) {
  dbgecReset(ctx);
  r.p("Testing Frame Context Marks Error Frames:\n");
  uint64_t mk[6];
  mk[0] = dbgecSetMark_int(ctx, LOC("dbgecTestFCMarkErrFrame"));
  dbgecPushNum_int(ctx, kCID, kW[0], LOC("dbgecTestFCMarkErrFrame"), nullptr);
  dbgecPushNum_int(ctx, kCID, kW[1], LOC("dbgecTestFCMarkErrFrame"), nullptr);
  mk[1] = dbgecSetMark_int(ctx, LOC("dbgecTestFCMarkErrFrame"));
  caught(ctx, [&] {
    // This mark is set inside the block but before any push there, so it stands above the same two
    // records as mk[1].
    mk[2] = dbgecSetMark_int(ctx, LOC("dbgecTestFCMarkErrFrame"));
    dbgecPushNum_int(ctx, kCID, kW[2], LOC("dbgecTestFCMarkErrFrame"), nullptr);
    mk[3] = dbgecSetMark_int(ctx, LOC("dbgecTestFCMarkErrFrame"));
    dbgecPushNum_int(ctx, kCID, kW[3], LOC("dbgecTestFCMarkErrFrame"), nullptr);
    dbgecPushNum_int(ctx, kCID, kW[4], LOC("dbgecTestFCMarkErrFrame"), nullptr);
    mk[4] = dbgecSetMark_int(ctx, LOC("dbgecTestFCMarkErrFrame"));
    dbgecPushNum_int(ctx, kCID, kW[5], LOC("dbgecTestFCMarkErrFrame"), nullptr);
    mk[5] = dbgecSetMark_int(ctx, LOC("dbgecTestFCMarkErrFrame"));
    iterate(ctx, r, "before", kWDesc, 6);
    kgeasnmierr(ctx->gp, dbgc_fac(ctx), "dbgecTestFCMarkErrFrame:1", 0);
  }, HERE);
  uint64_t it = iterate(ctx, r, "after", kWKept, 2);
  dbgecEndIt(ctx, it);
  r.p("Test FC marks after the long jump: ");
  bool ok = true;
  for (int k = 0; k < 6; ++k) {
    int valid = dbgecValidateMark(ctx, mk[k]);
    // Marks 0 to 2 have only surviving records below them and must still be valid after the jump.
    // Marks 3 to 5 were set above records that the jump dropped and must not be. "NV" flags a mark
    // wrongly lost, "V" one wrongly kept.
    if (k <= 2 && !valid) {
      r.p(" NV[%d]  ", k);
      ok = false;
    } else if (k > 2 && valid) {
      r.p(" V[%d]  ", k);
      ok = false;
    }
  }
  r.p("%s\n", verdict(ok));
}

void dump(dbgc *ctx, Rep &r) {
  static const uint8_t bytes[] = {12, 65, 87, 1, 5, 2};
  dbgecReset(ctx);
  const char *s1 = "A string to dump";
  const char *s2 = "Another name";
  // The frame context holds only addresses of these locals and of bytes. They are declared outside
  // the protected block so that they are still alive when the error raised inside it causes the
  // dump.
  dbgecUTStruct st{42, 0x102365A2, "Pointers are OK, as everything is 'alive' in the FC"};
  caught(ctx, [&] {
    r.p("Testing Frame Context Dump on error\n");
    dbgecPushNum_int(ctx, kCID, 432, LOC("dbgecTestFCDump"), nullptr);
    dbgecPushPtr_int(ctx, kCO, &s1, LOC("dbgecTestFCDump"), nullptr);
    dbgecPushNum_int(ctx, kCID, 9123, LOC("dbgecTestFCDump"), nullptr);
    dbgecPushPtrLen_int(ctx, kFCUT1, const_cast<uint8_t *>(bytes), sizeof bytes, LOC("dbgecTestFCDump"), nullptr);
    dbgecPushNum_int(ctx, kCID, 12, LOC("dbgecTestFCDump"), nullptr);
    dbgecPushPtr_int(ctx, kFCUT, &st, LOC("dbgecTestFCDump"), nullptr);
    dbgecPushPtr_int(ctx, kCO, &s2, LOC("dbgecTestFCDump"), nullptr);
    dbgecPushNum_int(ctx, kCID, 789, LOC("dbgecTestFCDump"), nullptr);
    dbgecPushNum_int(ctx, kCID, 99322, LOC("dbgecTestFCDump"), nullptr);
    kgeasnmierr(ctx->gp, dbgc_fac(ctx), "dbgecTestFCDump:dummy", 0);
  }, HERE);
  // Any record left would point at locals that end with this function, so the context is emptied
  // before returning. No verdict is written: the result of this test is the dump itself.
  dbgecReset(ctx);
}

void disable(dbgc *ctx, Rep &r) {
  r.p("Testing Frame Context API in Disable mode:\n");
  // These checks describe a context whose frame context is switched off: marks and iterators are
  // invalid, while resets, pushes and tag calls return 1 as if they had worked. The function
  // therefore runs without the has_fc test the other cases go through.
  uint64_t m = dbgecSetMark_int(ctx, LOC("dbgecTestDisable"));
  r.p("SetMark: %s\n", verdict(m == DBGEC_INVALID_ID));
  r.p("ResetToMark: %s\n", verdict(dbgecResetToMark(ctx, m) == 1));
  uint64_t id = 0;
  int rc = dbgecPushNum_int(ctx, kCID, 55, LOC("dbgecTestDisable"), &id);
  r.p("PushNum ret: %s\n", verdict(rc == 1));
  r.p("PushNum id: %s\n", verdict(id == 0));
  uint32_t local = 433;
  // The id is cleared before each push, so that a value written by one push is not blamed on the
  // next.
  id = 0;
  rc = dbgecPushPtr_int(ctx, kCID, &local, LOC("dbgecTestDisable"), &id);
  r.p("PushPtr ret: %s\n", verdict(rc == 1));
  r.p("PushPtr id: %s\n", verdict(id == 0));
  id = 0;
  rc = dbgecPushPtrLen_int(ctx, kCID, &local, 4, LOC("dbgecTestDisable"), &id);
  r.p("PushPtrL ret: %s\n", verdict(rc == 1));
  r.p("PushPtrL id: %s\n", verdict(id == 0));
  uint64_t it = dbgecStartIt(ctx, kCID);
  r.p("StartIt: %s\n", verdict(it == DBGEC_INVALID_ID));
  r.p("NextIt: %s\n", verdict(!dbgecNextIt(ctx, it)));
  dbgecEndIt(ctx, it);
  // dbgecEndIt gives no result to judge, nor does dbgecReset below; PASS means that the call
  // returned.
  r.p("EndIt: PASS\n");
  dbgecReset(ctx);
  r.p("Reset: PASS\n");
  r.p("TagSet: %s\n", verdict(dbgecTagSet(ctx, 0, 1) == 1));
  r.p("TagIsActive: %s\n", verdict(dbgecTagIsActive(ctx, 0) == 1));
}

bool has_fc(dbgc *ctx) { return ctx && ctx->gp && dbgecGetFC(ctx); }

void tag_print(dbgc *ctx, Rep &r) {
  auto *tc = ctx ? static_cast<dbgecTagCtx *>(ctx->gxk_tagvec) : nullptr;
  if (!tc) {
    r.p("FAIL: no frame context\n");
    return;
  }
  for (uint32_t lib = 0; lib < DBGEC_TAG_LIBS; ++lib) {
    const dbgecTagEnt &e = tc->lib[lib];
    r.p("[%u] (%lX: %u): ", lib, (unsigned long)(uintptr_t)e.bits, unsigned(e.count));
    // Tag b is bit b % 8 of byte b / 8, lowest bit first, so a byte of 0x05 prints as 10100000 and
    // tag 10 is bit 2 of the second byte. A library without a vector prints its count and no
    // digits.
    for (uint32_t b = 0; b < e.count && e.bits; ++b) r.p("%c", (e.bits[b / 8] >> (b % 8)) & 1 ? '1' : '0');
    r.p("\n");
  }
}

void diag_ctx(dbgc *ctx, Rep &r) {
  // The order matters. The mark test expects no kCID records on entry, which the reset at the end
  // of overflow provides, and it leaves two behind itself, which mark_err_frame clears before it
  // starts.
  basic(ctx, r);
  negative(ctx, r);
  overflow(ctx, r);
  mark(ctx, r);
  mark_err_frame(ctx, r);
  dump(ctx, r);
}

// The tests that read the frame context refuse a context without one.
template <class F>
int32_t guarded(dbgc *ctx, char *buf, int32_t size, F &&f) {
  Rep r(buf, size);
  if (!has_fc(ctx))
    r.p("FAIL: no frame context\n");
  else
    f(ctx, r);
  return r.count();
}

// The pieces of a test attribute's dump go where its dump parameters say.
#define DBGEC_DUMP_PIECE(ctx, p, fmt, n, ...)                                                                  \
  do {                                                                                                          \
    uint32_t lo_ = uint32_t((p)->ctl), hi_ = uint32_t((p)->ctl >> 32);                                          \
    dbgc *dc_ = (p)->ctx ? (p)->ctx : (ctx);                                                                    \
    if (dc_ && (lo_ & (DBGT_CTL_MEM | DBGT_CTL_DISK))) {                                                        \
      if (!(hi_ & DBGT_CTLH_FILTERS) ||                                                                         \
          dbgtCtrl_intEvalTraceFilters(dc_, (p)->comp, (p)->oper, (p)->level, lo_, hi_, (p)->bucket, __func__, \
                                       __FILE_NAME__, __LINE__))                                                \
        dbgtTrc_int(dc_, (p)->comp, (p)->oper, lo_, hi_, __func__, (p)->bucket, DBGT_TEXT(fmt), (n),           \
                    __VA_ARGS__);                                                                               \
    } else if (!dc_ && (p)->gp && (lo_ & DBGT_CTL_DISK)) {                                                      \
      dbgtWrf_int((p)->gp, fmt, (n), __VA_ARGS__);                                                              \
    }                                                                                                           \
  } while (0)

// The kind sits above the low four bits, which hold the type.
constexpr uint32_t kAttrPtr = (DBGA_KIND_ATTR << 4) | DBGA_T_PTR;

}  // namespace

extern "C" {

int32_t dbgecTestFCBasic(dbgc *ctx, char *buf, int32_t size) { return guarded(ctx, buf, size, basic); }
int32_t dbgecTestFCNegative(dbgc *ctx, char *buf, int32_t size) { return guarded(ctx, buf, size, negative); }
int32_t dbgecTestFCOverflow(dbgc *ctx, char *buf, int32_t size) { return guarded(ctx, buf, size, overflow); }
int32_t dbgecTestFCMark(dbgc *ctx, char *buf, int32_t size) { return guarded(ctx, buf, size, mark); }
int32_t dbgecTestFCMarkErrFrame(dbgc *ctx, char *buf, int32_t size) {
  return guarded(ctx, buf, size, mark_err_frame);
}
int32_t dbgecTestFCDump(dbgc *ctx, char *buf, int32_t size) { return guarded(ctx, buf, size, dump); }
int32_t dbgecTestDiagCtx(dbgc *ctx, char *buf, int32_t size) { return guarded(ctx, buf, size, diag_ctx); }

int32_t dbgecTestFCErrFrame(dbgc *ctx, char *buf, int32_t size, int client) {
  Rep r(buf, size);
  // Only the caller's context needs a frame context here. With client set, err_frame builds its
  // own and ctx is not used, so it may even be null.
  if (!client && !has_fc(ctx))
    r.p("FAIL: no frame context\n");
  else
    err_frame(ctx, r, client);
  return r.count();
}

int32_t dbgecTestDisable(dbgc *ctx, char *buf, int32_t size) {
  Rep r(buf, size);
  disable(ctx, r);
  return r.count();
}

int32_t dbgecTestPrnTagBTV(dbgc *ctx, char *buf, int32_t size) {
  Rep r(buf, size);
  tag_print(ctx, r);
  return r.count();
}

int32_t dbgecTest(dbgc *ctx, void *, char *buf, int32_t size, int32_t argc, const char *const *argv,
                  const int32_t *argl) {
  using dbgeut::kwmatch;
  Rep r(buf, size);
  auto arg = [&](int i) { return argv ? argv[i] : nullptr; };
  auto len = [&](int i) { return argl ? argl[i] : -1; };
  if (argc >= 3 && ctx && ctx->iparams && kwmatch(arg(1), len(1), "set_diag_qa_mode")) {
    if (kwmatch(arg(2), len(2), "off")) {
      set_qa(ctx, false);
      r.p("Diag QA mode is now OFF\n");
    } else if (kwmatch(arg(2), len(2), "on")) {
      set_qa(ctx, true);
      r.p("Diag QA mode is now ON\n");
    } else {
      // A missing text or a length that is not positive becomes 0, printed from an empty string.
      // Otherwise the precision limits the print to the given length, so the argument need not be
      // terminated.
      int32_t l = len(2) > 0 && arg(2) ? len(2) : 0;
      r.p("Unknown option %.*s\n", int(l), l ? arg(2) : "");
    }
    return r.count();
  }
  if (argc >= 2) {
    if (kwmatch(arg(1), len(1), "disable_mode")) {
      disable(ctx, r);
      return r.count();
    }
    if (kwmatch(arg(1), len(1), "try_qa_mode_assert")) {
      // This misuse is deliberately left unprotected, so in QA mode the error travels to whoever
      // called the harness. If it returns, no report is written.
      dbgecResetToMark(ctx, DBGEC_INVALID_ID);
      return 0;
    }
    if (kwmatch(arg(1), len(1), "set_ut_tag")) {
      dbgecTagSet(ctx, kTagUT, 1);
      return 0;
    }
    if (kwmatch(arg(1), len(1), "clear_ut_tag")) {
      dbgecTagSet(ctx, kTagUT, 0);
      return 0;
    }
  }
  if (!has_fc(ctx)) {
    r.p("FAIL: no frame context\n");
    return r.count();
  }
  diag_ctx(ctx, r);
  err_frame(ctx, r, 1);
  err_frame(ctx, r, 0);
  set_qa(ctx, false);
  r.p("Rerun tests with QA mode turn off\n");
  // The last err_frame run leaves its two outer kCID records in this context, and basic would find
  // them where it expects the end of the iteration.
  dbgecReset(ctx);
  diag_ctx(ctx, r);
  set_qa(ctx, true);
  // An argument that matches no keyword does not stop the run; it only adds this print of the tag
  // vectors at the end.
  if (argc >= 2) tag_print(ctx, r);
  return r.count();
}

int dbgecTestStructDumpCb(dbgc *ctx, void *dmpctx, uint32_t gid, const void *value) {
  dbgeSimErrSig(ctx, 2);
  dbgaDmpParams *p = dbgaDmpCtxParamStructGet(static_cast<dbgaDmpCtx *>(dmpctx));
  if (!p || !value) return 0;
  // The value is the stored record, so the structure's address has to be read out of it first. The
  // result is 0 when there is nothing to dump and 1 once the piece has been written.
  auto *st = static_cast<const dbgecUTStruct *>(ptr_of(value));
  if (!st) return 0;
  DBGEC_DUMP_PIECE(ctx, p, "dbgecUTStruct: (%p) { %d, %X, [%s] }", 4, kAttrPtr, st, gid, DBGA_UB4,
                   uint32_t(st->num16), DBGA_UB4, st->num32, DBGA_STR, st->text ? st->text : "");
  return 1;
}

int dbgecTestUB1ArrDumpCb(dbgc *ctx, void *dmpctx, uint32_t gid, const void *value) {
  dbgaDmpParams *p = dbgaDmpCtxParamStructGet(static_cast<dbgaDmpCtx *>(dmpctx));
  if (!p || !value) return 0;
  auto *arr = static_cast<const uint8_t *>(ptr_of(value));
  // The length is read only when there is an array; a null one is still dumped, as empty braces.
  // The pieces go out one by one because the number of elements varies: the array pushed by the
  // dump test gives "12 65 87 1 5 2 ".
  uint32_t n = arr ? len_of(value) : 0;
  DBGEC_DUMP_PIECE(ctx, p, "Ub1 array: (%p) { ", 1, kAttrPtr, arr, gid);
  for (uint32_t i = 0; i < n; ++i) DBGEC_DUMP_PIECE(ctx, p, "%d ", 1, DBGA_UB4, uint32_t(arr[i]));
  // The first 0 is the argument count. The second only fills the macro's variable part, which
  // follows a comma in the calls it makes and so cannot be empty.
  DBGEC_DUMP_PIECE(ctx, p, " }\n", 0, 0);
  return 1;
}

}  // extern "C"
