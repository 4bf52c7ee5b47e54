// The extractor self-tests: the frame-context, flood-control and
// incident-metadata tests that an outside harness runs through the
// exported entries dbgecTest, dbgefTest and dbgemdTest. Each entry appends
// a plain report to the caller's buffer (every check ends in PASS or FAIL)
// and returns the characters it appended.
#ifndef QUILL_SELFTEST_DBGEUT_H
#define QUILL_SELFTEST_DBGEUT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {

struct dbgc;
struct kgsmp;
struct dbgemd_incctx;
struct dbgefg_ht;
struct kghds;
struct kggpermctx;
struct skgpctx;

// Frame context.
int32_t dbgecTest(dbgc *ctx, void *unused, char *buf, int32_t size, int32_t argc, const char *const *argv,
                  const int32_t *argl);
int32_t dbgecTestDiagCtx(dbgc *ctx, char *buf, int32_t size);
int32_t dbgecTestFCBasic(dbgc *ctx, char *buf, int32_t size);
int32_t dbgecTestFCNegative(dbgc *ctx, char *buf, int32_t size);
int32_t dbgecTestFCOverflow(dbgc *ctx, char *buf, int32_t size);
int32_t dbgecTestFCMark(dbgc *ctx, char *buf, int32_t size);
int32_t dbgecTestFCErrFrame(dbgc *ctx, char *buf, int32_t size, int client);
int32_t dbgecTestFCMarkErrFrame(dbgc *ctx, char *buf, int32_t size);
int32_t dbgecTestFCDump(dbgc *ctx, char *buf, int32_t size);
int32_t dbgecTestDisable(dbgc *ctx, char *buf, int32_t size);
int32_t dbgecTestPrnTagBTV(dbgc *ctx, char *buf, int32_t size);
// Dump callbacks of the test attributes FCUT and FCUT1 (declared for the
// registry in diag/core/dbgc_up.h).
int dbgecTestStructDumpCb(dbgc *ctx, void *dmpctx, uint32_t gid, const void *value);
int dbgecTestUB1ArrDumpCb(dbgc *ctx, void *dmpctx, uint32_t gid, const void *value);

// Flood control. The second context of dbgefTest is the process-layer
// context whose nap separates the two cycles of the window test.
int32_t dbgefTest(kgsmp *gp, skgpctx *lpm, char *buf, int32_t size, int32_t argc, const char *const *argv,
                  const int32_t *argl);
int32_t dbgefgTest(kgsmp *gp, skgpctx *lpm, char *buf, int32_t size, int32_t argc, const char *const *argv,
                   const int32_t *argl);
int32_t dbgefgTestEvalCountCnt(char *buf, int32_t size);
int32_t dbgefgTestFCHt(kgsmp *gp, char *buf, int32_t size);
int32_t dbgefgTestFCReset(kgsmp *gp, skgpctx *lpm, char *buf, int32_t size);
int32_t dbgefgTestFCHtResetCount(kgsmp *gp, char *buf, int32_t size);
void dbgefgTestInit(kgsmp *gp, kghds **heap, dbgc *bare, kggpermctx *perm);
void dbgefgTestGenKey(uint8_t *buf, uint32_t len, kggpermctx *perm);
int dbgefgTestGetAndIncCount(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t klen, const void *sk,
                             uint16_t sklen);
int dbgefgUTGetSKCount(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t klen, const void *sk,
                       uint16_t sklen, uint16_t *count);

// Incident metadata. dbgemdTest has no second context.
int32_t dbgemdTest(dbgc *ctx, char *buf, int32_t size, int32_t argc, const char *const *argv,
                   const int32_t *argl);
int32_t dbgemdTestFillMDValues(dbgc *ctx, char *buf, int32_t size, int dumping);
int32_t dbgemdTestFindComp(dbgc *ctx, char *buf, int32_t size);
int32_t dbgemdTestFillIncCtx(dbgc *ctx, char *buf, int32_t size, int dumping);
int32_t dbgemdTestFillCompFunNamesInt(dbgc *ctx, char *buf, int32_t size, const char *stack);
int32_t dbgemdTestDumpIncCtx(dbgc *ctx, char *buf, int32_t size, dbgemd_incctx *icx);
struct dbgemdMDVal;
int32_t dbgemdTestMDValues_int(dbgc *ctx, char *buf, int32_t size, int dumping, dbgemdMDVal *arr, uint16_t count,
                               int *ok, int32_t written);
// Reference-impact callback of the test problem key (declared for the
// registry in diag/core/dbgc_up.h).
uint32_t dbgepkiRefFctTest(const void *errdesc);

// The structure dumped through FCUT.
struct dbgecUTStruct {
  uint16_t num16;
  uint32_t num32;
  const char *text;
};

}  // extern "C"

namespace dbgeut {

// A report appended to the caller's buffer. Every write is bounded by the
// size the caller gave: a piece that does not fit ends the report with the
// line "TRUNCATED\n" (taking the place of the last lines when it needs
// their room; in a buffer too small for it, the report just stops), and
// nothing is written after it. The buffer stays NUL-terminated.
class Rep {
 public:
  Rep(char *buf, int32_t size) : buf_(buf), size_(buf && size > 0 ? size : 0) {}
  void p(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void vp(const char *fmt, va_list ap);
  int32_t count() const { return n_; }
  bool full() const { return full_; }
  char *at() const { return buf_ ? buf_ + n_ : nullptr; }
  int32_t left() const { return size_ - n_; }

 private:
  char *buf_;
  int32_t size_;
  int32_t n_ = 0;
  bool full_ = false;
};

// Compares an argument (not terminated, len bytes) with a keyword over the
// argument's own length: any prefix of the keyword, the empty one too.
bool kwmatch(const char *arg, int32_t len, const char *kw);

}  // namespace dbgeut

#endif
