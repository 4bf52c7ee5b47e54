// Stack walking and code-address translation: walks the calling thread's
// own stack along the saved frame-pointer chain, recognises frames the
// kernel made for a signal handler (and reads the interrupted registers),
// and turns code addresses into function names with offsets, through the
// dynamic loader and then the objects' own ELF symbol tables.
//
// The runtime is built with frame pointers kept; frames of code without
// them (the C library, other vendors' libraries) may end the walk early.
#ifndef QUILL_OSD_SKGDS_H
#define QUILL_OSD_SKGDS_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct dbgc;

enum {
  SKGDS_TEXT = 180,        // text of a translated address
  SKGDS_NAME_MAX = 177,    // a name is cut to this before "()" is added
  SKGDS_FILES = 32,        // objects in the ELF file cache
  SKGDS_REGIONS = 16,      // mapped regions per object
  SKGDS_REGNAME = 16,
};

// One translated code address.
struct skgdsfrec {
  uintptr_t addr_skgdsfrec;
  char text_skgdsfrec[SKGDS_TEXT];   // "name()" or the address in hex
  uintptr_t offset_skgdsfrec;        // from the start of the named function
  int32_t offvalid_skgdsfrec;        // 1: the offset may be shown
  int32_t trans_skgdsfrec;           // 1: the text is a name
  int32_t recur_skgdsfrec;           // recursion pattern size (call-stack trace)
};

// A symbol translator of the host, asked when neither the loader nor the
// symbol tables know an address. Returns 1 with the name (not terminated
// necessarily; *len gives its length) and the symbol start, else 0.
struct kgds_symtrans {
  int (*translate_kgds_symtrans)(void *ctx, uintptr_t addr, char *name, size_t room, size_t *len,
                                 uintptr_t *start);
  void *ctx_kgds_symtrans;
  int32_t busy_kgds_symtrans;
};

// Output functions: the write functions take the OS formatter's typed
// arguments (count, then width and value pairs).
typedef int (*kgds_write_fn)(void *ctx, const char *fmt, int32_t count, ...);
typedef void (*kgds_flush_fn)(void *ctx);
typedef int (*kgds_end_fn)(void *ctx);

// Bits of an output context's mode word: the executable is found through
// the software home; the write function takes several whole lines (up to
// 1000 characters) in one call, so memory dumps hand it blocks of lines.
enum : uint32_t { KGDS_MODE_HOME = 0x1, KGDS_MODE_BLOCKS = 0x2 };

// The call-stack output context, filled by the caller.
struct kgds_out_context {
  kgds_write_fn write_;        // with write context
  kgds_flush_fn flush_;        // with write context
  kgds_write_fn write2_;       // with end context: warnings
  kgds_end_fn end_;            // with end context
  void *wctx_;
  void *ectx_;
  skgdsfrec *ctab_;            // caller table (a ring) or null
  int32_t ctabsz_;
  int32_t *ctabidx_;           // next slot of the caller table
  int32_t ntrans_;
  kgds_symtrans *trans_;
  uint32_t mode_;              // KGDS_MODE_* bits
  uintptr_t unused1_, unused2_, unused3_;
  dbgc *diag_;                 // diagnostic context or null
  uintptr_t unused4_;
  uintptr_t text_start_;       // program text bounds; 0: ask the loader
  uintptr_t text_end_;
};

struct skgds_region {
  void *map_skgds_region;
  uint64_t first_skgds_region;   // file offsets covered, inclusive
  uint64_t last_skgds_region;
};

struct skgds_elfent {
  uintptr_t base_skgds_elfent;   // load base of the object (0: free entry)
  int fd_skgds_elfent;
  skgds_region reg_skgds_elfent[SKGDS_REGIONS];
  int32_t nreg_skgds_elfent;
};

// The stack-walk context, owned by the caller.
struct skgdsctx {
  uintptr_t *nextfp_skgdsctx;      // next frame pointer to visit; null at the end
  int32_t local_skgdsctx;
  kgds_out_context *out_skgdsctx;
  size_t pagesz_skgdsctx;
  uint32_t mode_skgdsctx;          // bit 0 software-home exec name, bit 1 ELF warning given
  uint32_t frames_skgdsctx;
  uintptr_t *loopfp_skgdsctx[2];
  int32_t debug_skgdsctx;
  skgds_elfent cache_skgdsctx[SKGDS_FILES];
  int32_t nfiles_skgdsctx;
  uintptr_t text_start_skgdsctx;
  uintptr_t text_end_skgdsctx;
  // The first frame, captured when the walk starts (its own frame is gone
  // once skgdsinit returns).
  uintptr_t firstpc_skgdsctx;
  uintptr_t *firstfp_skgdsctx;
  int32_t first_skgdsctx;
  // Stacks the chain may use: the thread's stack and the alternate signal
  // stack; a frame pointer outside both ends the walk. 0..0: unknown.
  uintptr_t stklo_skgdsctx, stkhi_skgdsctx;
  uintptr_t altlo_skgdsctx, althi_skgdsctx;
  int32_t ended_skgdsctx;          // the last decoded frame ends the walk
  // A function interrupted by a signal before it made its own frame (a
  // leaf, or still in its prologue): its return address, read at the
  // interrupted stack pointer, gives one more frame before the chain goes on.
  uintptr_t leafpc_skgdsctx;
  uintptr_t *leafsp_skgdsctx;
  int32_t held_skgdsctx;           // the walk holds the probes' fault handler
  // The process's symbol table as this walk found it: 0 not looked at yet,
  // 1 usable (it matches the loaded objects), -1 not usable.
  int32_t symtab_skgdsctx;
  const void *symtabp_skgdsctx;
};

// Per-frame walk state.
struct skgdsfsave {
  uintptr_t *fp_skgdsfsave;
  int32_t nargs_skgdsfsave;
  int32_t argi_skgdsfsave;
  int32_t nregs_skgdsfsave;
  int32_t regi_skgdsfsave;
};

// One register or argument value.
struct skgdsval {
  uintptr_t value_skgdsval;
  int32_t short_skgdsval;          // nonzero: shown without leading zeros
  int32_t addr_skgdsval;           // nonzero: also collected for the memory dump
  char name_skgdsval[SKGDS_REGNAME];
  uint8_t frame_skgdsval;
};

// Register names of a signal frame: the general registers, then the MMX
// halves of the x87 registers.
enum { SSKGDS_GREGS = 17, SSKGDS_NREGS = SSKGDS_GREGS + 16 };
extern const char sskgdsregsnm[SSKGDS_NREGS][SKGDS_REGNAME];
extern const int sskgdsregnbrs[SSKGDS_GREGS];

extern char sskgds_execname[514];
extern int32_t sskgds_gotexecname;

void skgdsinit(skgdsctx *ctx, kgds_out_context *out, uint32_t flags);
void skgdsterm(skgdsctx *ctx, uint32_t flags);
int32_t skgdsgframe(skgdsctx *ctx, skgdsfsave *fs, skgdsfrec *loc, skgdsfrec *target, const char **calltype,
                    uint32_t flags);
int32_t skgdsgarg(skgdsfsave *fs, skgdsval *val, uint32_t flags);
int32_t skgdsgvar(skgdsfsave *fs, skgdsval *val, uint32_t flags);
uintptr_t sskgds_getlcl(uintptr_t *fp, int32_t reg, int32_t count, char *name, int32_t *isaddr);
void skgdstpcs(skgdsctx *ctx, skgdsfrec *recs, int32_t count, uint32_t flags, int32_t translate);
void sskgds_find_rtn_hdr(skgdsctx *ctx, uintptr_t addr, skgdsfrec *rec, int32_t translate);
int32_t sskgds_getcall(uintptr_t *fp, uintptr_t unused, skgdsfrec *loc, skgdsfrec *target,
                       const char **calltype, int32_t *nargs, int32_t *nregs, uintptr_t **nextfp,
                       skgdsctx *ctx, kgds_out_context *out);
int32_t skgdsnormsym(size_t namelen, const char *name, size_t len, size_t room, char *out);
void *sskgds_gfaddr(const char *name, size_t len);
uintptr_t *sskgds_gfp(void);
void sskgds_init(skgdsctx *ctx);
void sskgds_term(skgdsctx *ctx);
void sskgds_save_text_start_end(skgdsctx *ctx);
// Builds the process's symbol table from the loaded objects' files, or
// again when objects were loaded or unloaded since; walks then translate
// through it. Takes the loader's lock: never from a fault path.
void sskgds_symtab_refresh(void);
// The executable's file name (cached for the process); empty when none.
const char *sskgds_getexecname(skgdsctx *ctx);

}  // extern "C"

#endif
