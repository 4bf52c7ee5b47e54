// Trace points of the tracing self-tests: one description of where a
// point writes, and the steps of the trace-point pattern over it.
#ifndef QUILL_SELFTEST_DBGTUI_H
#define QUILL_SELFTEST_DBGTUI_H

#include <cstdint>

#include "diag/trace/dbgtapi.h"
#include "selftest/dbgtu.h"

namespace dbgtu {

// Values 1..10 as typed unsigned 32-bit arguments; a call passes the
// count it wants and the rest is never read.
#define DBGTU_SEQ10 0x13, 1, 0x13, 2, 0x13, 3, 0x13, 4, 0x13, 5, 0x13, 6, 0x13, 7, 0x13, 8, 0x13, 9, 0x13, 10

struct Pt {
  dbgc *ctx;
  uint32_t comp, oper, level, deflo;
  void *bucket;
  const char *func;
};

// The control word of a plain point: the event check of "trace" for the
// component, 0 when it writes nowhere.
inline uint64_t word(const Pt &p) { return dbgtPointCtl(p.ctx, p.comp, p.level, p.deflo, 0); }

// A "defaulted" point under control word w: all ones asks the event, zero
// keeps the default, anything else is a dynamic control word.
uint64_t wordFor(const Pt &p, uint64_t w);

// The bucket-write gate, the memory/disk test and the filters for the
// source place the text carries.
bool pass(const Pt &p, uint64_t w, const char *text);

// A record with the values 1..n; a group begin and end. Each runs only
// when pass() says so for w.
void rec(const Pt &p, uint64_t w, const char *text, uint32_t n);
void beg(const Pt &p, uint64_t w, dbgtGrp *h, uint32_t magic, const char *text, uint32_t n);
void end(dbgtGrp *h, const char *func, const char *text, uint32_t n);

inline dbgtc *tctx(dbgc *ctx) { return ctx ? static_cast<dbgtc *>(ctx->trcctx) : nullptr; }

}  // namespace dbgtu

#endif
