// Internal pieces shared by the two halves of the stack walker.
#ifndef QUILL_OSD_SKGDSI_H
#define QUILL_OSD_SKGDSI_H

#include <link.h>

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

// A loaded object as the address lookup finds it: where its ELF header
// lies, its bias and load span, its file name (empty for the program) and
// its dynamic section.
struct sskgds_obj {
  uintptr_t fbase_sskgds_obj;
  uintptr_t bias_sskgds_obj;
  uintptr_t lo_sskgds_obj, hi_sskgds_obj;
  const char *fname_sskgds_obj;
  bool exec_sskgds_obj;
  const ElfW(Dyn) *dyn_sskgds_obj;
};
// The object that holds addr; safe in a signal handler (no lock, no
// allocation, every read probed).
bool sskgds_object_of(uintptr_t addr, sskgds_obj *out);
// The dynamic symbol of o that holds addr, its name copied into name.
bool sskgds_dynsym_of(const sskgds_obj *o, uintptr_t addr, char *name, size_t room, ElfW(Sym) *sym);

#endif
