// Data-block routines (kdb.h): data, key and free page bodies of relation
// files, used by the repository engine.
#include "platform/kdb/kdb.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kSlotBase = 24, kSlotSize = 24, kTxNitl = 16, kTxFlags = 18, kTxExt = 0x20;
constexpr uint32_t kDhSize = 14;

int16_t rd16(const uint8_t *p) { int16_t v; memcpy(&v, p, 2); return v; }
uint16_t rdu16(const uint8_t *p) { uint16_t v; memcpy(&v, p, 2); return v; }
uint32_t rdu32(const uint8_t *p) { uint32_t v; memcpy(&v, p, 4); return v; }
void wr16(uint8_t *p, int v) { int16_t x = int16_t(v); memcpy(p, &x, 2); }

// Data header fields (offsets from D).
enum { DH_FLAG = 0, DH_NTAB = 1, DH_NROW = 2, DH_FSBO = 6, DH_FSEO = 8, DH_AVSP = 10, DH_TOSP = 12 };

struct Dir {
  uint8_t *dh;
  uint32_t hlen;
  int ntab() const { return int(int8_t(dh[DH_NTAB])); }
  uint8_t *tab(int t) const { return dh + hlen + 4 * t; }
  int first(int t) const { return rd16(tab(t)); }
  int count(int t) const { return rd16(tab(t) + 2); }
  uint8_t *ent(int i) const { return dh + hlen + 4 * ntab() + 2 * i; }
  int entries() const {
    int n = 0;
    for (int t = 0; t < ntab(); ++t) n += count(t);
    return n;
  }
  int fseo() const { return rd16(dh + DH_FSEO); }
  int fsbo() const { return rd16(dh + DH_FSBO); }
};

Dir dir_of(uint8_t *dh) { return Dir{dh, kdbdhlen(dh)}; }
Dir dir_of(const uint8_t *dh) { return dir_of(const_cast<uint8_t *>(dh)); }

constexpr uint8_t head_len(uint8_t f) {
  int n = 3;
  if (!(f & 0x04)) n += 6;
  if (f & 0x40) n += 1;
  if ((f & 0x80) && f != 0xAF) n += 16;
  n += 6 * ((f == 0xAF ? 1 : 0) + (((f & 0x08) && !(f & 0x20)) ? 1 : 0));
  return uint8_t(n);
}

// Offsets of the head and next addresses in a head (0: none).
void addr_offsets(uint8_t f, uint32_t *h, uint32_t *n) {
  uint32_t end = head_len(f);
  *n = (f & 0x04) ? 0 : end - 6;
  *h = ((f & 0x08) && !(f & 0x20)) ? end - 6 - (*n ? 6 : 0) : 0;
}

// Per flag byte: the head length, the offsets of the head and next
// addresses (0: none) and whether the head keeps a member count.
struct HeadTable {
  uint8_t t[256], hoff[256], noff[256], mcnt[256];
  HeadTable() {
    for (int i = 0; i < 256; ++i) {
      uint8_t f = uint8_t(i);
      uint32_t h = 0, n = 0;
      addr_offsets(f, &h, &n);
      t[i] = head_len(f);
      hoff[i] = uint8_t(h);
      noff[i] = uint8_t(n);
      mcnt[i] = t[i] >= 5 && (f & 0x80) && f != 0xAF;
    }
  }
};
const HeadTable kHeads;

// kdrrrh2's body.
inline void read_head(const uint8_t *row, kdrhd *head) {
  uint8_t f = row[0];
  head->flag = f;
  head->lock = row[1];
  head->cc = row[2];
  head->hlen = kHeads.t[f];
  head->mcnt = kHeads.mcnt[f] ? rdu16(row + 3) : 0;
  uint32_t h = kHeads.hoff[f], n = kHeads.noff[f];
  head->hpage = h ? rdu32(row + h) : 0;
  head->hslot = h ? int16_t(rdu16(row + h + 4)) : 0;
  head->npage = n ? rdu32(row + n) : 0;
  head->nslot = n ? int16_t(rdu16(row + n + 4)) : 0;
}

// Length of a row of at most max bytes, or 0 when it does not fit.
uint32_t row_len(const uint8_t *row, uint32_t max) {
  if (max < 3) return 0;
  uint32_t n = kHeads.t[row[0]];
  if (n > max) return 0;
  uint32_t cc = row[2];
  for (uint32_t c = 0; c < cc; ++c) {
    if (n >= max) return 0;
    uint8_t b = row[n];
    if (b == KDR_NULLCOL) { n += 1; continue; }
    uint32_t len = b, pre = 1;
    if (b == KDR_LONGMARK) {
      if (n + 3 > max) return 0;
      len = rdu16(row + n + 1);
      pre = 3;
    } else if (b > KDR_LONGCOL) {
      return 0;
    }
    n += pre + len;
    if (n > max) return 0;
  }
  return n;
}

void call(kdbprt print, void *ctx, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void call(kdbprt print, void *ctx, const char *fmt, ...) {
  if (!print) return;
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  print(ctx, line);
}

// The offset of the data header as the transaction header gives it,
// before any test of what lies there.
uint32_t raw_dhoff(const uint8_t *body) {
  uint32_t d = kSlotBase + kSlotSize * body[kTxNitl];
  if (body[kTxFlags] & kTxExt) {
    if (d + 6 > KDB_BODY) return KDB_BODY;
    d += uint32_t(rdu16(body + d + 4)) + 8;
  }
  return d > uint32_t(KDB_BODY) ? uint32_t(KDB_BODY) : d;
}

// A data header needs this much room (the extended form's length bytes).
constexpr int kDhRoom = 22;
// A data header sits at least kSlotBase bytes into its body, so nothing it
// describes may lie further than this from it: the bound of the routines
// that get the data header alone.
constexpr int kReach = KDB_BODY - int(kSlotBase);

struct Shape {
  uint32_t hlen = 0;
  int ntab = 0, entries = 0, fsbo = 0, fseo = 0;
};

// Walks the data header at dh in span bytes: 0 when its tables, its row
// directory and (with rows) every row a live entry names lie inside the
// span, else the check's code with its line printed.
int32_t shape(const uint8_t *dh, uint32_t doff, int span, bool rows, Shape *s, void *cbctx, kdbprt print) {
  if (span < kDhRoom) {
    call(print, cbctx, "kdb4chk1: data header at %u beyond the body", doff);
    return 2;
  }
  uint32_t hlen = kdbdhlen(dh);
  if (int(hlen) > span) { call(print, cbctx, "kdb4chk1: data header length %u", hlen); return 2; }
  int ntab = int(int8_t(dh[DH_NTAB]));
  if (ntab < 0 || int(hlen) + 4 * ntab > span) { call(print, cbctx, "kdb4chk1: table count %d", ntab); return 3; }
  int expect = 0;
  for (int t = 0; t < ntab; ++t) {
    int first = rd16(dh + hlen + 4 * t), count = rd16(dh + hlen + 4 * t + 2);
    if (first != expect || count < 0) {
      call(print, cbctx, "kdb4chk1: table %d directory {%d, %d}, expected first %d", t, first, count, expect);
      return 4;
    }
    expect += count;
  }
  int fsbo = rd16(dh + DH_FSBO), fseo = rd16(dh + DH_FSEO);
  int dirend = int(hlen) + 4 * ntab + 2 * expect;
  if (fsbo != dirend) {
    call(print, cbctx, "kdb4chk1: start of free space %d, directory ends at %d", fsbo, dirend);
    return 5;
  }
  if (fseo < fsbo || fseo > span) { call(print, cbctx, "kdb4chk1: free space %d..%d", fsbo, fseo); return 6; }
  if (rows) {
    const uint8_t *ent = dh + hlen + 4 * ntab;
    for (int i = 0; i < expect; ++i) {
      int off = rd16(ent + 2 * i);
      if (off < fseo) continue;
      if (off >= span) { call(print, cbctx, "kdb4chk1: entry %d offset %d beyond the body", i, off); return 7; }
      if (!row_len(dh + off, uint32_t(span - off))) {
        call(print, cbctx, "kdb4chk1: entry %d row at %d is damaged", i, off);
        return 8;
      }
    }
  }
  if (s) *s = Shape{hlen, ntab, expect, fsbo, fseo};
  return 0;
}

// The data header of a body of size bytes and its shape, rows not walked.
int32_t body_shape(const uint8_t *body, uint32_t size, const uint8_t **dh, int *span, Shape *s, void *cbctx,
                   kdbprt print) {
  uint32_t doff = raw_dhoff(body);
  *dh = body + doff;
  *span = int(size - doff);
  return shape(*dh, doff, *span, false, s, cbctx, print);
}

// The shape of a data header given alone, or false when it is damaged.
bool dh_shape(const uint8_t *dh, Shape *s) { return shape(dh, 0, kReach, false, s, nullptr, nullptr) == 0; }

// The bytes a row given with its data header may span: 0 unless a live
// entry of a sound directory names it.
uint32_t named_row_room(const uint8_t *dh, const uint8_t *row) {
  Shape s;
  if (row < dh || row - dh >= kReach || !dh_shape(dh, &s)) return 0;
  int off = int(row - dh);
  if (off < s.fseo) return 0;
  const uint8_t *ent = dh + s.hlen + 4 * s.ntab;
  for (int i = 0; i < s.entries; ++i)
    if (rd16(ent + 2 * i) == off) return uint32_t(kReach - off);
  return 0;
}

// Dump output kept to KDB_DUMP_MAX bytes of text per body.
struct DumpOut {
  kdbprt print;
  void *ctx;
  size_t used = 0;
  bool cut = false;
  bool line(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
};

bool DumpOut::line(const char *fmt, ...) {
  if (cut) return false;
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  size_t len = n < 0 ? 0 : size_t(n) < sizeof text ? size_t(n) : sizeof text - 1;
  if (used + len + 1 > KDB_DUMP_MAX) {
    cut = true;
    snprintf(text, sizeof text, "dump cut at %u bytes", unsigned(KDB_DUMP_MAX));
    if (print) print(ctx, text);
    return false;
  }
  used += len + 1;
  if (print) print(ctx, text);
  return true;
}

int32_t make_entry(uint8_t *body, int32_t table, int32_t slot, uint32_t size, bool rows);

}  // namespace

extern "C" {

const uint8_t kdrhln[256] = {
#define R(i) head_len(uint8_t(i))
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

void ktb4frm(uint8_t *body, uint32_t nitl, uint32_t size) {
  memset(body, 0, size);
  uint32_t d = kSlotBase + kSlotSize * (nitl & 0xff);
  if (size < kTxFlags || d + kDhSize > size) return;   // no room for a data header
  body[kTxNitl] = uint8_t(nitl);
  uint8_t *dh = body + d;
  int end = int(size - d);
  wr16(dh + DH_FSBO, kDhSize);
  wr16(dh + DH_FSEO, end);
  wr16(dh + DH_AVSP, end - int(kDhSize));
  wr16(dh + DH_TOSP, end - int(kDhSize));
}

uint32_t kdbdhoff(const uint8_t *body) {
  // Only a body whose directory and rows lie inside it gets its offset:
  // the routines that take the data header alone cannot see the body end.
  uint32_t d = raw_dhoff(body);
  if (shape(body + d, d, int(KDB_BODY - d), true, nullptr, nullptr, nullptr) != 0) return 0;
  return d;
}

uint32_t kdbdhlen(const uint8_t *dh) {
  if (!(dh[DH_FLAG] & 0x40)) return kDhSize;
  if ((dh[21] & 0x23) == 0x20) return 22;
  uint32_t n = uint32_t(dh[20]) * ((dh[21] & 0x10) ? 2 : 1) + uint32_t(dh[19]) * 2 + 23;
  return n & ~1u;
}

int32_t kdrrea2(const uint8_t *dh, const uint8_t *row, kdrhd *head, uint32_t maxcols, const uint8_t **cols,
                uint16_t *lens, uint8_t *nulls, uint32_t *rowlen, int32_t, int32_t) {
  // With its data header a row must be one a live entry names; alone it
  // is a caller's row of at most a body's length.
  uint32_t room = dh ? named_row_room(dh, row) : uint32_t(KDB_BODY);
  auto damaged = [&] {
    if (head) *head = kdrhd{};
    if (rowlen) *rowlen = 0;
    return -1;
  };
  // One walk bounds the row (as row_len does) and decodes it.
  if (room < 3) return damaged();
  uint32_t n = kdrhln[row[0]];
  if (n > room) return damaged();
  kdrhd h;
  read_head(row, &h);
  if (maxcols == 0 || maxcols > KDR_MAXCOLS) maxcols = KDR_MAXCOLS;
  uint32_t shown = h.cc < maxcols ? h.cc : maxcols;
  if (nulls) memset(nulls, 0, (shown + 7) / 8);
  for (uint32_t c = 0; c < h.cc; ++c) {
    if (n >= room) return damaged();
    uint8_t b = row[n];
    const uint8_t *p = nullptr;
    uint32_t len = 0;
    bool isnull = b == KDR_NULLCOL;
    if (isnull) {
      n += 1;
    } else if (b == KDR_LONGMARK) {
      if (n + 3 > room) return damaged();
      len = rdu16(row + n + 1);
      p = row + n + 3;
      n += 3 + len;
    } else if (b > KDR_LONGCOL) {
      return damaged();
    } else {
      len = b;
      p = row + n + 1;
      n += 1 + len;
    }
    if (n > room) return damaged();
    if (c < maxcols) {
      if (cols) cols[c] = p;
      if (lens) lens[c] = uint16_t(len);
      if (nulls && isnull) nulls[c / 8] |= uint8_t(1u << (c % 8));
    }
  }
  if (head) *head = h;
  if (rowlen) *rowlen = n;
  return h.cc;
}

void kdrrrh2(const uint8_t *row, kdrhd *head, int32_t, int32_t) { read_head(row, head); }

uint32_t kdrrsz(uint8_t flag, uint32_t cc, const uint16_t *lens, const uint8_t *nulls) {
  uint32_t n = kdrhln[flag];
  for (uint32_t c = 0; c < cc; ++c) {
    if (nulls && nulls[c]) { n += 1; continue; }
    n += (lens[c] > KDR_LONGCOL ? 3 : 1) + lens[c];
  }
  return n;
}

uint32_t kdrwri(uint8_t *pos, const kdrhd *head, int32_t, const uint8_t *const *cols, const uint16_t *lens,
                const uint8_t *nulls) {
  uint32_t hl = kdrhln[head->flag];
  memset(pos, 0, hl);
  pos[0] = head->flag;
  pos[1] = head->lock;
  pos[2] = head->cc;
  if (hl >= 5 && (head->flag & 0x80) && head->flag != 0xAF) memcpy(pos + 3, &head->mcnt, 2);
  uint32_t ho = 0, no = 0;
  addr_offsets(head->flag, &ho, &no);
  if (ho) {
    memcpy(pos + ho, &head->hpage, 4);
    memcpy(pos + ho + 4, &head->hslot, 2);
  }
  if (no) {
    memcpy(pos + no, &head->npage, 4);
    memcpy(pos + no + 4, &head->nslot, 2);
  }
  uint32_t n = hl;
  for (uint32_t c = 0; c < head->cc; ++c) {
    if ((nulls && nulls[c]) || !cols[c]) {
      pos[n++] = KDR_NULLCOL;
      continue;
    }
    uint16_t len = lens[c];
    if (len > KDR_LONGCOL) {
      pos[n] = KDR_LONGMARK;
      memcpy(pos + n + 1, &len, 2);
      n += 3;
    } else {
      pos[n++] = uint8_t(len);
    }
    memmove(pos + n, cols[c], len);
    n += len;
  }
  return n;
}

void kdrwrih(uint8_t *row, const kdrhd *head, int32_t) {
  kdrhd h = *head;
  h.cc = 0;
  kdrwri(row, &h, 0, nullptr, nullptr, nullptr);
}

uint32_t kdr9igtl(const uint8_t *row, int32_t) { return row_len(row, KDB_BODY); }
uint32_t kdr9ir2gtl(const uint8_t *dh, const uint8_t *row, int32_t) {
  uint32_t room = named_row_room(dh, row);
  return room ? row_len(row, room) : 0;
}

int32_t kdrsrc(uint8_t *row, uint32_t off, int32_t delta) {
  // The count lives in the row head; a head too short for it is left alone.
  if (off + 2 > kdrhln[row[0]]) return -1;
  int32_t v = int32_t(rdu16(row + off)) + delta;
  if (v < 0) v = 0;
  uint16_t w = uint16_t(v);
  memcpy(row + off, &w, 2);
  return v;
}

int32_t kdbfrt(const uint8_t *dh, int32_t table) {
  Shape s;
  if (!dh_shape(dh, &s)) return 0;
  Dir d = dir_of(dh);
  if (table < 0 || table >= s.ntab) return 0;
  int f = d.first(table);
  for (int i = 0; i < d.count(table); ++i)
    if (rd16(d.ent(f + i)) < s.fseo) return 1;
  return 0;
}

int32_t kdbfri(const uint8_t *dh, int32_t table, int32_t) {
  Shape s;
  if (!dh_shape(dh, &s)) return -1;
  Dir d = dir_of(dh);
  if (table < 0 || table >= s.ntab) return 0;
  int f = d.first(table);
  for (int i = 0; i < d.count(table); ++i)
    if (rd16(d.ent(f + i)) < s.fseo) return i;
  return d.count(table);
}

int32_t kdb4mpe0(uint8_t *body, int32_t table, int32_t slot, int32_t, int32_t, uint32_t size, const kdbmcb *,
                 int32_t, uint8_t *) {
  return make_entry(body, table, slot, size, true);
}

}  // extern "C"

namespace {

int32_t make_entry(uint8_t *body, int32_t table, int32_t slot, uint32_t size, bool rows) {
  uint32_t doff = raw_dhoff(body);
  if (table < 0 || table > 126 || size > KDB_BODY || doff >= size) return 1;
  uint8_t *dh = body + doff;
  // A body the gate refuses is refused here too, though only the
  // directory is read; a caller that proved the rows skips their walk.
  if (shape(dh, doff, int(size - doff), rows, nullptr, nullptr, nullptr) != 0) return 1;
  Dir d = dir_of(dh);
  int ntab = d.ntab();
  int grow = (table >= ntab ? (table + 1 - ntab) * 4 : 0);
  bool append = table >= ntab || slot >= d.count(table);
  if (table < ntab && slot < d.count(table)) {
    // Reusing a free entry: nothing grows.
    if (slot < 0 || rd16(d.ent(d.first(table) + slot)) >= d.fseo()) return 2;
    wr16(dh + DH_NROW, rd16(dh + DH_NROW) + 1);
    return 0;
  }
  if (append && slot != (table < ntab ? d.count(table) : 0)) return 2;
  grow += 2;
  if (d.fsbo() + grow > d.fseo()) return 3;
  int entries = d.entries();
  uint8_t *rowdir = d.ent(0);
  if (table >= ntab) {
    // New tables: the row directory moves up by 4 bytes per table.
    int add = table + 1 - ntab;
    memmove(rowdir + 4 * add, rowdir, size_t(2 * entries));
    for (int t = ntab; t <= table; ++t) {
      wr16(dh + d.hlen + 4 * t, entries);
      wr16(dh + d.hlen + 4 * t + 2, 0);
    }
    dh[DH_NTAB] = uint8_t(table + 1);
    d = dir_of(dh);
  }
  int at = d.first(table) + d.count(table);
  uint8_t *e = d.ent(at);
  memmove(e + 2, e, size_t(2 * (entries - at)));
  wr16(e, -1);
  wr16(d.tab(table) + 2, d.count(table) + 1);
  for (int t = table + 1; t < d.ntab(); ++t) wr16(d.tab(t), d.first(t) + 1);
  wr16(dh + DH_FSBO, d.fsbo() + grow);
  wr16(dh + DH_AVSP, rd16(dh + DH_AVSP) - grow);
  wr16(dh + DH_TOSP, rd16(dh + DH_TOSP) - grow);
  wr16(dh + DH_NROW, rd16(dh + DH_NROW) + 1);
  return 0;
}

}  // namespace

namespace kdb {

int32_t read_sound(const uint8_t *row, uint32_t room, kdrhd *head, uint32_t want, const uint8_t **cols,
                   uint16_t *lens, uint8_t *nulls) {
  read_head(row, head);
  if (want > KDR_MAXCOLS) want = KDR_MAXCOLS;
  uint32_t nb = (want + 7) / 8;
  if (nb == 1) nulls[0] = 0;
  else if (nb) memset(nulls, 0, nb);
  uint32_t cc = head->cc, n = head->hlen, c = 0;
  if (n > room) goto damaged;
  for (; c < cc; ++c) {
    if (n >= room) goto damaged;
    uint8_t b = row[n];
    const uint8_t *p;
    uint32_t len;
    if (__builtin_expect(b <= KDR_LONGCOL, 1)) {
      len = b;
      p = row + n + 1;
      n += 1 + len;
    } else if (b == KDR_NULLCOL) {
      len = 0;
      p = nullptr;
      n += 1;
      if (c < want) nulls[c / 8] |= uint8_t(1u << (c % 8));
    } else if (b == KDR_LONGMARK && n + 3 <= room) {
      len = rdu16(row + n + 1);
      p = row + n + 3;
      n += 3 + len;
    } else {
      goto damaged;
    }
    if (n > room) goto damaged;
    if (c < want) {
      cols[c] = p;
      lens[c] = uint16_t(len);
    }
  }
  for (c = cc; c < want; ++c) {
    cols[c] = nullptr;
    lens[c] = 0;
    nulls[c / 8] |= uint8_t(1u << (c % 8));
  }
  return int32_t(cc);
damaged:
  // A damaged row shows no column, as kdrrea2's answer -1 makes it.
  for (c = 0; c < want; ++c) {
    cols[c] = nullptr;
    lens[c] = 0;
    nulls[c / 8] |= uint8_t(1u << (c % 8));
  }
  return -1;
}

uint32_t dhoff_sound(const uint8_t *body) {
  uint32_t d = raw_dhoff(body);
  return shape(body + d, d, int(KDB_BODY - d), false, nullptr, nullptr, nullptr) == 0 ? d : 0;
}

int32_t make_entry_sound(uint8_t *body, int32_t table, int32_t slot) {
  return make_entry(body, table, slot, KDB_BODY, false);
}

int32_t check_insert(const uint8_t *body, int32_t table, int32_t slot, uint32_t len, const Counts &before) {
  const uint8_t *dh;
  int span;
  Shape s;
  if (int32_t rc = body_shape(body, KDB_BODY, &dh, &span, &s, nullptr, nullptr)) return rc;
  Dir d = dir_of(dh);
  if (table < 0 || table >= s.ntab || slot < 0 || slot >= d.count(table)) return 4;
  int at = d.first(table) + slot, off = rd16(d.ent(at));
  if (off < s.fseo || off >= span) return 7;
  if (row_len(dh + off, uint32_t(span - off)) != len) return 8;
  // The rows that were there lie at or past the old end of free space, and
  // no entry that named no row names one now that the free space shrank.
  if (off + int(len) > before.fseo) return 9;
  int live = 0;
  for (int i = 0; i < s.entries; ++i) {
    int o = rd16(d.ent(i));
    if (o < s.fseo) continue;
    if (i != at && o < before.fseo) return 9;
    ++live;
  }
  if (rd16(dh + DH_NROW) != live || live != before.nrow + 1) return 10;
  int avail = before.avsp - (s.fsbo - before.fsbo) - int(len);
  if (rd16(dh + DH_AVSP) != avail || rd16(dh + DH_TOSP) != before.tosp - (s.fsbo - before.fsbo) - int(len))
    return 11;
  return 0;
}

Counts counts(const uint8_t *body) {
  const uint8_t *dh = body + raw_dhoff(body);
  return Counts{rd16(dh + DH_NROW), rd16(dh + DH_FSBO), rd16(dh + DH_FSEO), rd16(dh + DH_AVSP), rd16(dh + DH_TOSP)};
}

}  // namespace kdb

extern "C" {

int32_t kdb4mrd(uint8_t *dh, int32_t table, const int16_t *slots, int32_t count, int32_t *bad) {
  Shape sh;
  if (!dh_shape(dh, &sh)) {
    if (bad) *bad = -1;
    return 2;
  }
  Dir d = dir_of(dh);
  if (table < 0 || table >= d.ntab()) {
    if (bad) *bad = count > 0 ? slots[0] : -1;
    return 1;
  }
  for (int32_t i = 0; i < count; ++i) {
    int s = slots[i];
    bool twice = false;
    for (int32_t j = 0; j < i && !twice; ++j) twice = slots[j] == s;
    if (twice || s < 0 || s >= d.count(table) || rd16(d.ent(d.first(table) + s)) < d.fseo()) {
      if (bad) *bad = s;
      return 1;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    wr16(d.ent(d.first(table) + slots[i]), -1);
    wr16(dh + DH_NROW, rd16(dh + DH_NROW) - 1);
  }
  return 0;
}

int32_t kdb4cpss(uint8_t *body, int32_t table, int32_t slot, uint32_t size, const kdbmcb *mcb, int32_t,
                 uint8_t *scratch) {
  uint32_t doff = raw_dhoff(body);
  if (size > KDB_BODY || doff >= size) return 1;
  uint8_t *dh = body + doff;
  // Rows are copied by the lengths they claim: only a body whose rows lie
  // inside it is packed.
  if (shape(dh, doff, int(size - doff), true, nullptr, nullptr, nullptr) != 0) return 1;
  Dir d = dir_of(dh);
  uint32_t span = size - doff;   // bytes from D to the body end
  uint8_t *copy = scratch;
  bool own = false;
  if (!copy) {
    if (!mcb || !mcb->alloc) return 2;
    copy = static_cast<uint8_t *>(mcb->alloc(mcb->ctx, span));
    if (!copy) return 2;
    own = true;
  }
  memcpy(copy, dh, span);
  int fseo = d.fseo(), end = int(span), n = d.entries();
  int skip = (slot >= 0 && table >= 0 && table < d.ntab() && slot < d.count(table)) ? d.first(table) + slot : -1;
  int32_t rc = 0;
  for (int i = 0; i < n; ++i) {
    int off = rd16(d.ent(i));
    if (off < fseo) continue;
    if (i == skip) { wr16(d.ent(i), -1); continue; }
    uint32_t len = off >= 0 && off < int(span) ? row_len(copy + off, span - uint32_t(off)) : 0;
    if (len == 0 || end - int(len) < d.fsbo()) { rc = 3; break; }
    end -= int(len);
    memcpy(dh + end, copy + off, len);
    wr16(d.ent(i), end);
  }
  if (rc == 0) wr16(dh + DH_FSEO, end);
  else memcpy(dh, copy, span);
  if (own && mcb->free) mcb->free(mcb->ctx, copy);
  return rc;
}

int32_t kdb4chk1(const uint8_t *body, int32_t, int32_t, uint32_t size, void *cbctx, const kdbmcb *,
                 kdbprt print) {
  if (size != KDB_BODY) { call(print, cbctx, "kdb4chk1: body size %u", size); return 1; }
  const uint8_t *dh;
  int span;
  Shape s;
  // The rows are walked once, below, with the checks and texts the shape
  // walk would give them.
  if (int32_t rc = body_shape(body, size, &dh, &span, &s, cbctx, print)) return rc;
  Dir d = dir_of(dh);
  int expect = s.entries, fsbo = s.fsbo, fseo = s.fseo;
  // Live rows as (offset, length); the directory fits the body, so there
  // are at most half a body of entries.
  struct Span {
    uint16_t off, len;
  };
  Span rows[KDB_BODY / 2];
  int live = 0, rowbytes = 0;
  // Rows are laid down from the end of the body towards its start: in
  // directory order they usually come at falling offsets.
  bool falling = true;
  for (int i = 0; i < expect; ++i) {
    int off = rd16(d.ent(i));
    if (off < fseo) continue;
    if (off >= span) { call(print, cbctx, "kdb4chk1: entry %d offset %d beyond the body", i, off); return 7; }
    uint32_t len = row_len(dh + off, uint32_t(span - off));
    if (!len) {
      call(print, cbctx, "kdb4chk1: entry %d row at %d is damaged", i, off);
      return 8;
    }
    if (live && off >= rows[live - 1].off) falling = false;
    rows[live++] = Span{uint16_t(off), uint16_t(len)};
    rowbytes += int(len);
  }
  if (!falling) std::sort(rows, rows + live, [](const Span &a, const Span &b) { return a.off > b.off; });
  bool overlap = false;
  for (int i = 1; i < live && !overlap; ++i) overlap = rows[i].off + rows[i].len > rows[i - 1].off;
  if (overlap) {
    // Which entry overlaps, in directory order.
    std::vector<uint8_t> used(size_t(span), 0);
    for (int i = 0; i < expect; ++i) {
      int off = rd16(d.ent(i));
      if (off < fseo) continue;
      uint32_t len = row_len(dh + off, uint32_t(span - off));
      for (uint32_t k = 0; k < len; ++k) {
        if (used[size_t(off) + k]) { call(print, cbctx, "kdb4chk1: entry %d row at %d overlaps", i, off); return 9; }
        used[size_t(off) + k] = 1;
      }
    }
  }
  if (rd16(dh + DH_NROW) != live) {
    call(print, cbctx, "kdb4chk1: row count %d, rows found %d", rd16(dh + DH_NROW), live);
    return 10;
  }
  int avail = span - fsbo - rowbytes;
  if (rd16(dh + DH_AVSP) != avail || rd16(dh + DH_TOSP) != avail) {
    call(print, cbctx, "kdb4chk1: available space %d, total %d, computed %d", rd16(dh + DH_AVSP),
         rd16(dh + DH_TOSP), avail);
    return 11;
  }
  return 0;
}

void kdb4dmp(const uint8_t *body, int32_t, uint32_t size, void *cbctx, kdbprt print) {
  DumpOut out{print, cbctx};
  if (size > KDB_BODY) size = KDB_BODY;
  if (size < kSlotBase) {
    out.line("body of %u bytes", size);
    return;
  }
  uint32_t oid, stamp;
  memcpy(&oid, body + 4, 4);
  memcpy(&stamp, body + 8, 4);
  out.line("ktbbh: ktbbhoid 0x%08x stamp 0x%08x.%04x itl %u flags 0x%02x", oid, stamp, rdu16(body + 12),
           body[kTxNitl], body[kTxFlags]);
  uint32_t doff = raw_dhoff(body);
  if (doff + kDhRoom > size) {
    out.line("data header beyond the body");
    return;
  }
  const uint8_t *dh = body + doff;
  Dir d = dir_of(dh);
  out.line("data header at 0x%03x: flag 0x%02x ntab %d nrow %d fsbo 0x%x fseo 0x%x avsp 0x%x tosp 0x%x", doff,
           dh[DH_FLAG], d.ntab(), rd16(dh + DH_NROW), d.fsbo(), d.fseo(), rd16(dh + DH_AVSP), rd16(dh + DH_TOSP));
  int span = int(size - doff);
  if (d.ntab() < 0 || int(d.hlen) + 4 * d.ntab() > span) return;
  // Each row is shown once however many entries name it; later entries
  // name the first one.
  std::vector<int32_t> seen(size_t(span), -1);
  int dirend = int(d.hlen) + 4 * d.ntab();
  for (int t = 0; t < d.ntab(); ++t) {
    if (!out.line("tab %d: first %d count %d", t, d.first(t), d.count(t))) return;
    for (int s = 0; s < d.count(t); ++s) {
      int i = d.first(t) + s;
      if (i < 0 || dirend + 2 * i + 2 > span) break;
      int off = rd16(d.ent(i));
      // A damaged body may carry a negative end of free space: an offset
      // must still lie inside the body to be read.
      if (off < d.fseo() || off < 0 || off >= span) {
        if (!out.line("tab %d, row %d: no row (0x%x)", t, s, off & 0xffff)) return;
        continue;
      }
      if (seen[size_t(off)] >= 0) {
        if (!out.line("tab %d, row %d, @0x%x: same row as entry %d", t, s, off, seen[size_t(off)])) return;
        continue;
      }
      seen[size_t(off)] = i;
      const uint8_t *row = dh + off;
      uint32_t len = row_len(row, uint32_t(span - off));
      if (!len) {
        // Its head may run off the body too: show what lies inside.
        if (!out.line("tab %d, row %d, @0x%x: fl 0x%02x damaged row", t, s, off, row[0])) return;
        continue;
      }
      if (!out.line("tab %d, row %d, @0x%x: fl 0x%02x lb 0x%02x cc %u len %u", t, s, off, row[0], row[1], row[2],
                    len))
        return;
      uint32_t n = kdrhln[row[0]];
      for (uint32_t c = 0; c < row[2]; ++c) {
        if (row[n] == KDR_NULLCOL) {
          if (!out.line("col %2u: *NULL*", c)) return;
          n += 1;
          continue;
        }
        uint32_t clen = row[n] == KDR_LONGMARK ? rdu16(row + n + 1) : row[n];
        n += row[n] == KDR_LONGMARK ? 3 : 1;
        char hex[3 * 64 + 1];
        size_t h = 0;
        for (uint32_t k = 0; k < clen && k < 64; ++k) h += size_t(snprintf(hex + h, sizeof hex - h, " %02x", row[n + k]));
        hex[h] = '\0';
        if (!out.line("col %2u: [%3u]%s%s", c, clen, hex, clen > 64 ? " ..." : "")) return;
        n += clen;
      }
    }
  }
}

int32_t kdk4cml(const uint8_t *a, const uint8_t *b, uint32_t len) {
  uint32_t i = 0, j = 0;
  for (;;) {
    bool ea = i >= len || a[i] == 0xFE, eb = j >= len || b[j] == 0xFE;
    if (ea || eb) return ea && eb ? 0 : ea ? -1 : 1;
    uint8_t pa = a[i], pb = b[j];
    bool ma = pa >= 0xFB, mb = pb >= 0xFB;   // NULL and the other marks
    if (ma || mb) {
      if (ma && mb) {
        if (pa != pb) return pa < pb ? -1 : 1;
      } else {
        return ma ? 1 : -1;
      }
      ++i;
      ++j;
      continue;
    }
    uint32_t la = pa, lb = pb, ha = 1, hb = 1;
    if (pa & 0x80) { la = (i + 1 < len) ? (uint32_t(pa & 0x7F) << 8) | a[i + 1] : 0; ha = 2; }
    if (pb & 0x80) { lb = (j + 1 < len) ? (uint32_t(pb & 0x7F) << 8) | b[j + 1] : 0; hb = 2; }
    i += ha;
    j += hb;
    if (i + la > len) la = len > i ? len - i : 0;
    if (j + lb > len) lb = len > j ? len - j : 0;
    uint32_t n = la < lb ? la : lb;
    int c = n ? memcmp(a + i, b + j, n) : 0;
    if (c) return c < 0 ? -1 : 1;
    if (la != lb) return la < lb ? -1 : 1;
    i += la;
    j += lb;
  }
}

}  // extern "C"
