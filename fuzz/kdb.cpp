// Page bodies given straight to the data-block routines, sound or not: the
// check, the dump, the gate (kdbdhoff) and every routine that reads or
// changes a body. The body lies between unmapped pages, at the start or at
// the end of its page, so a byte read or written outside it faults even in
// a build without sanitizers. Byte 0 steers (bit 0: body at the page end),
// bytes 1 and 2 are the table and slot the changing routines get; the rest
// is the body, zero-filled.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/kdb/kdb.h"

namespace {

struct Guarded {
  uint8_t *start = nullptr, *end = nullptr, *scratch = nullptr;
  Guarded() {
    size_t pg = size_t(sysconf(_SC_PAGESIZE));
    auto *m = static_cast<uint8_t *>(mmap(nullptr, 5 * pg, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (m == MAP_FAILED) abort();
    if (mprotect(m + pg, pg, PROT_READ | PROT_WRITE) || mprotect(m + 3 * pg, pg, PROT_READ | PROT_WRITE)) abort();
    start = m + pg;
    end = m + 2 * pg - KDB_BODY;
    scratch = m + 4 * pg - KDB_BODY;
  }
};

Guarded &mem() {
  static Guarded g;
  return g;
}

int16_t rd16(const uint8_t *p) { int16_t v; memcpy(&v, p, 2); return v; }

void quiet(void *, const char *) {}
void count(void *ctx, const char *line) { *static_cast<size_t *>(ctx) += strlen(line) + 1; }

void body_read(uint8_t *b) {
  size_t out = 0;
  kdb4dmp(b, 10, KDB_BODY, &out, count);
  if (out > size_t(KDB_DUMP_MAX) + 256) __builtin_trap();
  int sound = kdb4chk1(b, 0, 10, KDB_BODY, nullptr, nullptr, quiet);
  uint32_t doff = kdbdhoff(b);
  if (sound == 0 && doff == 0) __builtin_trap();   // a sound body passes the gate
  const uint8_t *dh = b + doff;
  uint32_t hl = kdbdhlen(dh);
  int ntab = int8_t(dh[1]);
  for (int t = -1; t <= (ntab > 0 ? ntab : 0) + 1; ++t) {
    (void)kdbfrt(dh, t);
    (void)kdbfri(dh, t, 0);
  }
  // Rows at the offsets the directory names, live or not, and at a few
  // more: decoded only when live, and then as long as kdr9igtl says.
  for (int i = 0; i < 64; ++i) {
    uint32_t at = hl + 4 * uint32_t(ntab > 0 ? ntab : 0) + 2 * uint32_t(i);
    int off = doff && at + 2 <= KDB_BODY - doff ? rd16(dh + at) : 37 * i;
    if (off < 0 || uint32_t(off) >= KDB_BODY - doff) continue;
    const uint8_t *cols[KDR_MAXCOLS];
    uint16_t lens[KDR_MAXCOLS];
    uint8_t nulls[KDR_MAXCOLS / 8 + 1];
    uint32_t len = 0;
    int cc = kdrrea2(dh, dh + off, nullptr, 0, cols, lens, nulls, &len, 0, 0);
    if (cc < 0) continue;
    if (len == 0 || len != kdr9igtl(dh + off, 0) || len != kdr9ir2gtl(dh, dh + off, 0)) __builtin_trap();
    kdrhd h;
    kdrrrh2(dh + off, &h, 0, 0);
    if (h.cc != cc) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3 || size > 3 + size_t(KDB_BODY)) return 0;
  Guarded &g = mem();
  uint8_t *b = (data[0] & 1) ? g.end : g.start;
  int table = int8_t(data[1]), slot = int8_t(data[2]);
  auto load = [&] {
    memset(b, 0, KDB_BODY);
    memcpy(b, data + 3, size - 3);
  };
  load();
  body_read(b);
  bool sound = kdb4chk1(b, 0, 10, KDB_BODY, nullptr, nullptr, nullptr) == 0;

  int16_t slots[2] = {int16_t(slot), int16_t(slot + 1)};
  int32_t bad = 0;
  (void)kdb4mrd(b + kdbdhoff(b), table, slots, 2, &bad);
  body_read(b);

  load();
  (void)kdb4mpe0(b, table, slot, 1, 0, KDB_BODY, nullptr, 1, g.scratch);
  body_read(b);

  load();
  int rc = kdb4cpss(b, table, slot, KDB_BODY, nullptr, 1, g.scratch);
  body_read(b);
  load();
  rc = kdb4cpss(b, table, -1, KDB_BODY, nullptr, 1, g.scratch);
  // Packing a sound body keeps it sound.
  if (sound && (rc != 0 || kdb4chk1(b, 0, 10, KDB_BODY, nullptr, nullptr, nullptr) != 0)) __builtin_trap();
  body_read(b);
  return 0;
}
