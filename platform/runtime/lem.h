// Message and error-frame library of the platform's support libraries.
// A failure is raised under a facility (a product and a facility name) and
// unwinds to the innermost frame opened with lemptfs; the code that opened
// the frame examines the pending failure and either drops it or passes it on
// to the next frame. Frames are per thread (see lpminit).
#ifndef QUILL_PLATFORM_RUNTIME_LEM_H
#define QUILL_PLATFORM_RUNTIME_LEM_H

#include <cstddef>

extern "C" {

struct lemctx;

// A facility as lemfaa registers it.
struct lemfac {
  char prod_lemfac[32];
  char fac_lemfac[32];
  int num1_lemfac;
  int num2_lemfac;
  lemfac *next_lemfac;
};

// An error frame; the opener keeps it on its stack.
struct lemfr {
  lemfr *prev_lemfr;
  unsigned depth_lemfr;   // pending failures when the frame was opened
};

lemctx *lemini(void);
void lemtrm(lemctx *ctx);

// Finds or adds the facility of a product; null when the names do not fit.
lemfac *lemfaa(lemctx *ctx, int flags, const char *prod, const char *fac, int num1, int num2);

void lemptfs(lemctx *ctx, lemfr *fr);   // opens a frame
void lemptfr(lemctx *ctx, lemfr *fr);   // closes it, also while a failure unwinds

// Raises a failure of the facility: records it and unwinds to the innermost
// frame. Never returns.
[[noreturn]] void lemsig(lemctx *ctx, lemfac *fac, int errnum);

// In the code that opened the frame, after the unwinding reached it. The
// pending list already holds the failure when the frame is reached, so
// lempbas and lempbar have nothing to do; callers keep them for their shape.
void lempbas(lemctx *ctx);    // the failure is the opener's from here on
// Product and facility of the level-th newest pending failure (1 = newest):
// the text length, 0 when there is none or the buffer is too small.
size_t lemgpd(lemctx *ctx, int level, char *buf, size_t size);
size_t lemgef(lemctx *ctx, int level, char *buf, size_t size);
void lemdec(lemctx *ctx, int levels); // drops the newest pending failures
void lempbar(lemctx *ctx);            // before lemprse; nothing to prepare
[[noreturn]] void lemprse(lemctx *ctx);  // unwinds to the next outer frame

// The unwinding itself; only the openers of frames catch it.
struct lemexc {
  int errnum;
};

}  // extern "C"

#endif
