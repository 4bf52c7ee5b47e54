// The inline road of a formatted record for memory whose arguments are all
// fixed-size values: reserved and packed in one pass in the bucket's
// current buffer. dbgtTrc_int takes it for such records; a trace point that
// writes a record per row takes it through dbgtTrcWords (dbgtapi.h), its
// values' type words constant, and makes the ordinary call when it answers
// -1.
#ifndef QUILL_DIAG_TRACE_DBGTIN_H
#define QUILL_DIAG_TRACE_DBGTIN_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "diag/trace/dbga.h"
#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtb.h"
#include "diag/trace/dbgtint.h"
#include "diag/trace/dbgtr.h"
#include "diag/trace/dbgtrin.h"

namespace dbgtin {

using u8p = uint8_t *;

// The fixed fields of a formatted record besides its arguments.
struct VaHead {
  uint32_t comp, oper;
  const char *text, *grptext, *func;
  uint32_t seq, grpid;
  uint64_t ts;
  uint8_t kind;
};

template <class T>
inline u8p putv(u8p w, T v) {
  std::memcpy(w, &v, sizeof v);
  return w + sizeof v;
}

// The fixed part of a formatted record in memory, up to its kind byte.
inline u8p putVaHead(u8p w, const VaHead &h) {
  w = putv(w, h.comp);
  w = putv(w, h.text);
  w = putv(w, h.grptext);
  w = putv(w, h.func);
  w = putv(w, h.oper);
  w = putv(w, h.seq);
  w = putv(w, h.grpid);
  return putv(w, h.ts);
}

inline uintptr_t padTo(uintptr_t a, uint32_t align) { return (align - (a & (align - 1))) & (align - 1); }

constexpr uint32_t kOnePassArgs = 8;

// Calls f(0) to f(n - 1): unrolled when n is a std::integral_constant.
template <class Count, class F>
[[gnu::always_inline]] inline void eachArg(Count n, F &&f) {
  if constexpr (std::is_same_v<Count, int>) {
    for (int i = 0; i < n; i++) f(i);
  } else {
    [&]<int... I>(std::integer_sequence<int, I...>) { (f(I), ...); }(std::make_integer_sequence<int, Count::value>());
  }
}

// Opens a one-pass record of n values at the write position from, its
// payload at start and its reservation reaching reach (the caller checked
// the room): the busy bit, the header, the fixed fields and the counts.
// Gives the place of the type bytes.
[[gnu::always_inline]] inline u8p openVaRec(dbgtbBucket *bk, dbgtrBuf *B, uintptr_t from, uintptr_t start,
                                            uintptr_t reach, const VaHead &h, uint32_t n, dbgtrRec **rec) {
  dbgtbBusySet(bk);
  *rec = dbgtrin::newRecInBuf(bk, B, u8p(from), start - from, uint16_t(reach - start), DBGTR_TYPE_VA);
  u8p w = putVaHead(u8p(start), h);
  w[0] = h.kind;
  w[1] = uint8_t(n);
  w[2] = uint8_t(n);
  u8p types = w + 3;
  if (n == 0) types[0] = 0;
  return types;
}

// A value's store of its own width, no copy loop.
[[gnu::always_inline]] inline void putVal(void *to, uint64_t v, uint32_t len) {
  switch (len) {
    case 1: *static_cast<uint8_t *>(to) = uint8_t(v); break;
    case 2: {
      uint16_t x = uint16_t(v);
      std::memcpy(to, &x, 2);
      break;
    }
    case 4: {
      uint32_t x = uint32_t(v);
      std::memcpy(to, &x, 4);
      break;
    }
    default: std::memcpy(to, &v, 8); break;
  }
}

// A record for memory whose arguments are all fixed-size values, reserved
// and packed in one pass when it fits in the current buffer: the same bytes
// and the same bucket state as the general road (which reserves the fixed
// part, then each value with room for its worst padding), computed ahead
// from the addresses the record will take. -1: take the general road.
// n: an int, or a std::integral_constant where the call site's count is
// constant (the layout of its constant types then folds away).
template <class Count>
[[gnu::always_inline]] inline int onePassRec(dbgtbBucket *bk, const VaHead &h, Count n, const dbgaScalar *sc) {
  dbgtrBuf *B = dbgtbCurGet(bk);
  if (!B || (dbgtbFlagsGet(bk) & DBGTB_BUSY)) return -1;
  uintptr_t from = uintptr_t(B->newest_end_dbgtrBuf), end = uintptr_t(B->end_dbgtrBuf);
  uintptr_t start = ((from + 3) & ~uintptr_t(3)) + sizeof(dbgtrRec);
  // Where each value lands, and how far the general road's reservations
  // reach (each asks for its length plus the worst padding).
  uintptr_t at[kOnePassArgs], gidAt[kOnePassArgs];
  uintptr_t cur = start + dbgtVaReserve(uint32_t(n)), reach = cur;
  eachArg(n, [&](int i) [[gnu::always_inline]] {
    reach = std::max(reach, cur + sc[i].len + sc[i].align - 1);
    at[i] = cur + padTo(cur, sc[i].align);
    cur = at[i] + sc[i].len;
    if (sc[i].hasGid) {
      reach = std::max(reach, cur + 4 + 3);
      gidAt[i] = cur + padTo(cur, 4);
      cur = gidAt[i] + 4;
    }
  });
  if (reach > end) return -1;
  dbgtrRec *rec;
  u8p types = openVaRec(bk, B, from, start, reach, h, uint32_t(n), &rec);
  eachArg(n, [&](int i) [[gnu::always_inline]] {
    types[i] = sc[i].type;
    putVal(reinterpret_cast<void *>(at[i]), sc[i].v, sc[i].len);
    if (sc[i].hasGid) std::memcpy(reinterpret_cast<void *>(gidAt[i]), &sc[i].gid, 4);
  });
  dbgtrin::endSegment(bk, B, rec, u8p(cur), true);
  return 1;
}

// A plain argument as dbga::scalarsFromValist reads it (type word 0x11 to
// 0x14, or 0x16 a pointer-sized word).
constexpr dbgaScalar val(uint32_t word, uint64_t v) {
  uint8_t len = (word & 0xf) == DBGA_T_UB1   ? 1
                : (word & 0xf) == DBGA_T_UB2 ? 2
                : (word & 0xf) == DBGA_T_UB4 ? 4
                : (word & 0xf) == DBGA_T_PTR ? uint8_t(sizeof(void *))
                                             : 8;
  uint64_t m = len == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * len)) - 1;
  return dbgaScalar{uint8_t(word), len, len, 0, 0, v & m};
}

// The record dbgtTrc_int (ctx, comp, oper, lo, hi, func, bucket, text, n,
// the values' type words and values) writes, for a control word that sends
// it to memory only, without a sequence number, a fresh time stamp or
// copied strings, when it fits in the bucket's current buffer: 1. Else -1,
// having written nothing: the caller makes that call.
template <int N>
[[gnu::always_inline]] inline int trcVals(dbgc *ctx, uint32_t comp, uint32_t oper, uint32_t lo, const char *func,
                                          void *bucketArg, const char *text, const dbgaScalar (&sc)[N]) {
  static_assert(N <= int(kOnePassArgs), "one pass takes at most eight values");
  constexpr uint32_t kRoad = DBGT_CTL_MEM | DBGT_CTL_DISK | DBGT_CTL_SEQ | DBGT_CTL_FRESHTS | DBGT_CTL_COPYSTR;
  if (!dbgt_one_pass || (lo & kRoad) != DBGT_CTL_MEM) return -1;
  dbgtbBucket *bk = dbgt_bucket(ctx, static_cast<dbgtbBucket *>(bucketArg));
  if (!bk) return -1;
  VaHead h{comp, oper, text, nullptr, func, 0, 0, __atomic_load_n(&dbgt_last_ts, __ATOMIC_RELAXED), DBGT_KIND_PLAIN};
  return onePassRec(bk, h, std::integral_constant<int, N>(), sc);
}

}  // namespace dbgtin

#endif
