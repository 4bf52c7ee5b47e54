// Internal pieces shared by the two halves of the stack walker.
#ifndef QUILL_OSD_SKGDSI_H
#define QUILL_OSD_SKGDSI_H

#include "osd/skgds.h"

// Writes a warning or debug line through the output context's second
// write function, when there is one.
#define SKGDS_W2(ctx, ...)                                              \
  do {                                                                  \
    kgds_out_context *skgds_o_ = (ctx)->out_skgdsctx;                   \
    if (skgds_o_ && skgds_o_->write2_) skgds_o_->write2_(skgds_o_->ectx_, __VA_ARGS__); \
  } while (0)

// Sets the stacks a frame pointer may lie on.
void sskgds_stack_bounds(skgdsctx *ctx);
// Whether p lies on the page of ref or the page after it.
bool sskgds_near(const skgdsctx *ctx, const void *p, uintptr_t ref);
// Whether fp can be followed: aligned, on a known stack and readable
// (probed unless it lies next to cur).
bool sskgds_fp_ok(const skgdsctx *ctx, const uintptr_t *fp, const uintptr_t *cur);
// Decodes the first frame of a walk from the captured return address.
void sskgds_decode_first(skgdsctx *ctx, skgdsfrec *loc, skgdsfrec *target, const char **calltype);

// Reads a stack word of another frame (probed by the caller), past the
// address sanitizer's red zones.
uintptr_t sskgds_peek(const uintptr_t *p);
// Decodes the frame of a function interrupted before it made its own.
void sskgds_decode_leaf(skgdsctx *ctx, skgdsfrec *loc, skgdsfrec *target, const char **calltype);

#endif
