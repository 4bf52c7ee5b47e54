// Call-stack trace, binary stack dump, memory dumps and the caller list.
//
// Runs in failing processes: all working storage is on the stack, doubtful
// memory is probed before it is read, and every list is capped.
#include "osd/kgds.h"

#include <cstdarg>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "osd/skgo.h"
#include "osd/skg_up.h"
#include "osd/slrac.h"

// The extractor tells error-handling functions by name, and tracing writes
// the sections as trace groups (each bound when its layer is linked).
#pragma weak dbgemdIsFunErrHandle
#pragma weak dbgtKgdsGrpBegin
#pragma weak dbgtKgdsTrc
#pragma weak dbgtKgdsGrpEnd

#define KGDS_NOASAN __attribute__((no_sanitize("address", "thread"), noinline))
#define KW(o, ...) ((o)->write_ ? (o)->write_((o)->wctx_, __VA_ARGS__) : 0)
#define KW2(o, ...) ((o)->write2_ ? (o)->write2_((o)->ectx_, __VA_ARGS__) : 0)

namespace {

constexpr int kNameWidth = 19;   // characters of a name per line
constexpr int kLineMax = 80;
constexpr int kLinePrefix = 20 + 1 + 8 + 1 + 20 + 1;
constexpr int kCallTypeLen = 8;

struct SavedFrame {
  uintptr_t fp, nextfp;
  char loc[SKGDS_TEXT];
  char entry[SKGDS_TEXT];
  char calltype[kCallTypeLen];
  int32_t errhandler;
  int32_t number;
};

struct AddrList {
  uintptr_t a[KGDS_ADDRS];
  int32_t n = 0;
};

KGDS_NOASAN uint32_t peek32(uintptr_t a) { return *reinterpret_cast<const volatile uint32_t *>(a); }
// The four words of a line of a dump, on a page already probed.
KGDS_NOASAN void peek_line(uintptr_t a, uint32_t *w) {
  const volatile uint32_t *p = reinterpret_cast<const volatile uint32_t *>(a);
  for (int i = 0; i < 4; ++i) w[i] = p[i];
}

uint64_t u64(uintptr_t v) { return uint64_t(v); }

// v in lower-case hexadecimal without leading zeros, as "%llx" prints it;
// the count written.
size_t hex_lower(char *out, uint64_t v) {
  char d[16];
  size_t n = 0;
  do {
    d[n++] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v);
  for (size_t i = 0; i < n; ++i) out[i] = d[n - 1 - i];
  return n;
}

// A line of a dump made from its pieces as the formatter prints them
// ("%s", "%d", and "%x" and "%p" of 64-bit values), written as one "%s":
// the writer's formatter makes the same text in far fewer steps.
struct Text {
  char b[2 * SKGDS_TEXT + 128];
  size_t n = 0;
  Text &s(const char *t) {
    size_t l = strlen(t);
    std::memcpy(b + n, t, l);
    n += l;
    return *this;
  }
  Text &x(uint64_t v) {
    n += hex_lower(b + n, v);
    return *this;
  }
  Text &d(int32_t v) {
    if (v < 0) b[n++] = '-';
    n += skgodec(b + n, v < 0 ? 0u - uint32_t(v) : uint32_t(v));
    return *this;
  }
  void out(kgds_out_context *o) {
    b[n] = '\0';
    KW(o, "%s", 1, 8, static_cast<const char *>(b));
  }
};

// Offers an address to the address dump.
void kgdsdaaddr(AddrList *l, uintptr_t a) {
  if (l->n >= KGDS_ADDRS) return;
  for (int32_t i = 0; i < l->n; ++i)
    if (a + 16 >= l->a[i] && a <= l->a[i] + 64) return;
  if (slrac(reinterpret_cast<const void *>(a), 256) != 0) return;
  l->a[l->n++] = a;
}

// A section as a trace group of the output's diagnostic context; false
// when it is not traced (no context, no tracing, or the point is off) and
// the plain title is to be written.
bool grpBegin(kgds_out_context *o, kgdsTrcGrp *g, uint32_t kind, const char *func,
              const kgdsTrcVals *v = nullptr) {
  std::memset(g, 0, sizeof *g);
  return o->diag_ && dbgtKgdsGrpBegin && dbgtKgdsGrpEnd && dbgtKgdsGrpBegin(o->diag_, g, kind, func, v) != 0;
}
void grpEnd(kgdsTrcGrp *g, const char *func) {
  if (dbgtKgdsGrpEnd) dbgtKgdsGrpEnd(g, func);
}
// One line as a trace record; false when the plain line is to be written.
bool trcLine(kgds_out_context *o, uint32_t kind, const char *func, const kgdsTrcVals *v = nullptr) {
  return o->diag_ && dbgtKgdsTrc && dbgtKgdsTrc(o->diag_, kind, func, v) != 0;
}

size_t cut(size_t have, size_t at) { return have > at ? (have - at < kNameWidth ? have - at : kNameWidth) : 0; }

// Widths of the calling-location, call-type and entry-point columns.
constexpr size_t kLocWidth = 20, kTypeWidth = 8, kEntryWidth = 20;
static_assert(kLinePrefix == int(kLocWidth + 1 + kTypeWidth + 1 + kEntryWidth + 1), "frame line columns");

// The columns of a frame line as "%-20.*s %-8.*s %-20.*s " prints them:
// each text cut to its length and filled to its width.
size_t put_cols(char *out, const char *loc, size_t a, const char *ct, size_t ctl, const char *entry, size_t b) {
  size_t n = 0;
  auto col = [&](const char *t, size_t len, size_t width) {
    std::memcpy(out + n, t, len);
    n += len;
    if (len < width) {
      std::memset(out + n, ' ', width - len);
      n += width - len;
    }
    out[n++] = ' ';
  };
  col(loc, a, kLocWidth);
  col(ct, ctl, kTypeWidth);
  col(entry, b, kEntryWidth);
  return n;
}

// One frame line (and its continuation lines), each made whole before it
// is written.
void print_frame(kgds_out_context *o, const char *loc, const char *ct, const char *entry, const uintptr_t *args,
                 int32_t nargs) {
  size_t ll = strlen(loc), el = strlen(entry), lo = 0, eo = 0;
  size_t a = cut(ll, lo), b = cut(el, eo);
  // The call type is short: the columns and the arguments of one line stay
  // well inside it.
  size_t ctl = strnlen(ct, kCallTypeLen);
  char text[kLocWidth + kCallTypeLen + kEntryWidth + 3 + kLineMax + 2];
  size_t n = put_cols(text, loc + lo, a, ct, ctl, entry + eo, b);
  auto emit = [&] {
    text[n++] = '\n';
    text[n] = '\0';
    KW(o, "%s", 1, 8, text);
    n = 0;
  };
  lo += a;
  eo += b;
  int line = kLinePrefix;
  bool first_on_line = true;
  for (int32_t i = 0; i < nargs; ++i) {
    char hex[24];
    int hl = int(skgohex(hex, u64(args[i]), 1));
    int piece = (first_on_line ? 0 : 1) + hl + 2;
    if (!first_on_line && line + piece > kLineMax) {
      emit();
      a = cut(ll, lo);
      b = cut(el, eo);
      n = put_cols(text, loc + lo, a, "", 0, entry + eo, b);
      lo += a;
      eo += b;
      line = kLinePrefix;
      first_on_line = true;
      piece = hl + 2;
    }
    if (!first_on_line) text[n++] = ' ';
    std::memcpy(text + n, hex, size_t(hl));
    n += size_t(hl);
    text[n++] = ' ';
    text[n++] = '?';
    line += piece;
    first_on_line = false;
  }
  emit();
  while (lo < ll || eo < el) {
    a = cut(ll, lo);
    b = cut(el, eo);
    n = put_cols(text, loc + lo, a, "", 0, entry + eo, b);
    emit();
    lo += a;
    eo += b;
  }
}

// Cuts a text at its first "(" and normalises the name; returns whether it
// changed, with the cut-off part put back.
bool normalise(const char *in, char *out, size_t room) {
  const char *paren = strchr(in, '(');
  size_t nl = paren ? size_t(paren - in) : strlen(in);
  char norm[SKGDS_TEXT];
  if (room == 0) return skgdsnormsym(nl, in, nl, sizeof norm, norm) != 0;
  // What "%.*s" and "%s%.*s" print, cut to the room.
  size_t n = 0;
  auto put = [&](const char *t, size_t len) {
    if (len > room - 1 - n) len = room - 1 - n;
    std::memcpy(out + n, t, len);
    n += len;
  };
  if (!skgdsnormsym(nl, in, nl, sizeof norm, norm)) {
    put(in, nl);
    out[n] = '\0';
    return false;
  }
  size_t ml = strlen(norm);
  put(norm, ml);
  if (paren) put(paren, strnlen(paren, SKGDS_TEXT - 1 - ml));
  out[n] = '\0';
  return true;
}

void binary_dump(kgds_out_context *o, SavedFrame *sf, int32_t nsaved, const skgdsval *vals, int32_t nvals,
                 AddrList *addrs) {
  static constexpr const char *kFn = "kgdsbsdmp";
  KW(o, " \n", 0);
  kgdsTrcGrp bgrp;
  if (!grpBegin(o, &bgrp, KGDS_TRC_BINARY, kFn))
    KW(o, "--------------------- Binary Stack Dump ---------------------\n", 0);
  KW(o, " \n", 0);
  bool up = nsaved > 0 && sf[nsaved - 1].fp >= sf[0].fp;
  int32_t v = 0;
  for (int32_t j = 0; j < nsaved; ++j) {
    SavedFrame &f = sf[j];
    kgdsTrcVals tv{};
    tv.frame_kgdsTrcVals = f.number;
    tv.loc_kgdsTrcVals = f.loc;
    tv.entry_kgdsTrcVals = f.entry;
    tv.fp_kgdsTrcVals = f.fp;
    tv.nextfp_kgdsTrcVals = f.nextfp;
    kgdsTrcGrp fgrp;
    if (!grpBegin(o, &fgrp, KGDS_TRC_FRAME, kFn, &tv)) {
      KW(o, "========== FRAME ", 0);
      Text().s("[").d(f.number).s("] (").s(f.loc).s(" -> ").s(f.entry).s(") ==========\n").out(o);
    }
    if (!trcLine(o, KGDS_TRC_FRAMEPTRS, kFn, &tv))
      Text().s("defined by frame pointers 0x").x(u64(f.nextfp)).s("  and 0x").x(u64(f.fp)).s("\n").out(o);
    char nloc[SKGDS_TEXT], nent[SKGDS_TEXT];
    bool c1 = normalise(f.loc, nloc, sizeof nloc);
    bool c2 = normalise(f.entry, nent, sizeof nent);
    tv.nloc_kgdsTrcVals = nloc;
    tv.nentry_kgdsTrcVals = nent;
    if ((c1 || c2) && !trcLine(o, KGDS_TRC_NORMAL, kFn, &tv)) KW(o, "normalized: %s -> %s\n", 2, 8, nloc, 8, nent);
    // The name without its offset and parentheses.
    char caller[SKGDS_TEXT];
    normalise(f.loc, caller, sizeof caller);
    if (char *p = strpbrk(caller, "(+")) *p = '\0';
    f.errhandler = dbgemdIsFunErrHandle ? dbgemdIsFunErrHandle(caller) : 0;
    bool signalled = j > 0 && sf[j - 1].errhandler && !f.errhandler;
    tv.calltype_kgdsTrcVals = f.calltype;
    tv.caller_kgdsTrcVals = caller;
    tv.signalled_kgdsTrcVals = signalled;
    if (!trcLine(o, KGDS_TRC_CALLTYPE, kFn, &tv))
      Text()
          .s("CALL TYPE: ")
          .s(f.calltype)
          .s("   ERROR SIGNALED: ")
          .s(signalled ? "yes" : "no")
          .s("   CALLER: ")
          .s(caller)
          .s("\n")
          .out(o);
    char line[128];
    size_t ll = 0;
    line[0] = '\0';
    for (; v < nvals && vals[v].frame_skgdsval < j; ++v) {
    }
    for (; v < nvals && vals[v].frame_skgdsval == j; ++v) {
      const skgdsval &r = vals[v];
      char piece[48];
      int pl = r.short_skgdsval ? skgoprint(piece, sizeof piece, "%s %lX ", 2, 8, r.name_skgdsval, 8,
                                            u64(r.value_skgdsval))
                                : skgoprint(piece, sizeof piece, "%s %08lX ", 2, 8, r.name_skgdsval, 8,
                                            u64(r.value_skgdsval));
      if (!r.short_skgdsval && r.addr_skgdsval) kgdsdaaddr(addrs, r.value_skgdsval);
      if (ll && ll + size_t(pl) >= 70) {
        KW(o, "%s\n", 1, 8, line);
        ll = 0;
        line[0] = '\0';
      }
      std::memcpy(line + ll, piece, size_t(pl) + 1);
      ll += size_t(pl);
    }
    if (ll) KW(o, "%s\n", 1, 8, line);
    if (j < nsaved - 1 && j < KGDS_SAVED_RECUR) {
      uintptr_t a = f.fp, b = sf[j + 1].fp;
      uintptr_t span = a > b ? a - b : b - a;
      if (span > 1024) span = 1024;
      uintptr_t added = 0;
      if (j + 1 == nsaved - 1) {
        added = 128;
      } else {
        uintptr_t c = sf[j + 2].fp;
        uintptr_t next_span = b > c ? b - c : c - b;
        if (next_span >= 1025) added = 128;
      }
      span += added;
      uintptr_t start = up ? b - span : b - added;
      if (slrac(reinterpret_cast<const void *>(start), size_t(span)) != 0)
        KW(o, "Inaccessible memory range: %p -> %p\n", 2, 8, u64(start), 8, u64(start + span));
      else
        kgdsddmp(o, reinterpret_cast<const void *>(start), reinterpret_cast<const void *>(start + span));
    }
    grpEnd(&fgrp, kFn);
  }
  grpEnd(&bgrp, kFn);
}

}  // namespace

extern "C" {

int32_t kgdsrecfnd(int32_t n, const uintptr_t *ring) {
  uintptr_t want = ring[n % KGDS_RING];
  for (int32_t i = n - 1; i >= n - 15 && i >= 0; --i) {
    if (ring[i % KGDS_RING] != want) continue;
    int32_t p = n - i;
    bool ok = true;
    for (int32_t k = 0; k <= 14 && ok; ++k) ok = ring[k % KGDS_RING] == ring[(k + p) % KGDS_RING];
    if (ok) return p;
  }
  return 0;
}

int32_t kgds_transpc(const skgdsfrec *rec, char *out, size_t room, uint32_t flags) {
  if (room == 0) return 0;
  // What "%.*s", "%s+%lu" and "%s" print, cut to the room.
  size_t n = 0;
  auto put = [&](const char *t, size_t len) {
    if (len > room - 1 - n) len = room - 1 - n;
    std::memcpy(out + n, t, len);
    n += len;
  };
  const char *text = rec->text_skgdsfrec;
  bool offset = rec->trans_skgdsfrec && rec->offvalid_skgdsfrec && rec->offset_skgdsfrec != 0;
  if (offset && (flags & KGDS_NOOFFSET)) {
    size_t l = strnlen(text, SKGDS_TEXT - 1);
    if (l >= 2 && std::memcmp(text + l - 2, "()", 2) == 0) l -= 2;
    put(text, l);
  } else if (offset) {
    put(text, strlen(text));
    char d[21];
    d[0] = '+';
    put(d, 1 + skgodec(d + 1, u64(rec->offset_skgdsfrec)));
  } else {
    put(text, strlen(text));
  }
  out[n] = '\0';
  return int32_t(n);
}

int32_t kgdsinit_buf_context(kgds_buf_context *b, char *buf, size_t size) {
  b->start_kgds_buf_context = buf;
  b->pos_kgds_buf_context = buf;
  b->cap_kgds_buf_context = size ? size - 1 : 0;
  b->room_kgds_buf_context = b->cap_kgds_buf_context;
  if (size) buf[size - 1] = '\0';
  if (size) buf[0] = '\0';
  return int32_t(b->cap_kgds_buf_context);
}

int kgdswrbuf(void *ctx, const char *fmt, int32_t count, ...) {
  auto *b = static_cast<kgds_buf_context *>(ctx);
  if (!b || !b->pos_kgds_buf_context) return 0;
  va_list ap;
  va_start(ap, count);
  int n = skgovprint(b->pos_kgds_buf_context, b->room_kgds_buf_context + 1, fmt, count, ap);
  va_end(ap);
  if (n < 0) n = 0;
  if (size_t(n) > b->room_kgds_buf_context) n = int(b->room_kgds_buf_context);
  b->pos_kgds_buf_context += n;
  b->room_kgds_buf_context -= size_t(n);
  *b->pos_kgds_buf_context = '\0';
  return n;
}

void kgdsno_flush(void *) {}
int kgdsno_write(void *, const char *, int32_t, ...) { return 0; }

void kgdsmemdmp(kgds_out_context *o, const void *start, size_t len) {
  kgdsddmp(o, start, static_cast<const char *>(start) + len);
}

namespace {

// Lines of a dump on their way to the writer: one call per line, or, for a
// writer that takes several lines at once, one call per block of lines.
struct DumpOut {
  DumpOut(kgds_out_context *out, bool whole) : o(out), blocks(whole) {}
  kgds_out_context *o;
  bool blocks;
  size_t n = 0;
  char buf[1000];   // below the writers' 1024-byte piece
  void line(const char *s, size_t len) {
    if (!blocks) {
      KW(o, "%s", 1, 8, s);
      return;
    }
    if (n + len >= sizeof buf) flush();
    std::memcpy(buf + n, s, len);
    n += len;
    buf[n] = '\0';
  }
  // Room for a line of len characters, made in place and handed over by
  // commit: the same calls as line().
  char *reserve(size_t len) {
    if (!blocks) return one;
    if (n + len >= sizeof buf) flush();
    return buf + n;
  }
  void commit(size_t len) {
    if (!blocks) {
      one[len] = '\0';
      KW(o, "%s", 1, 8, one);
      return;
    }
    n += len;
    buf[n] = '\0';
  }
  void flush() {
    if (n) KW(o, "%s", 1, 8, buf);
    n = 0;
  }
  char one[128];
};

// The words of a line as " %08X" four times prints them (36 characters).
inline void hex_line(char *out, const uint32_t *w) {
#if defined(__SSE2__)
  // All 32 digits at once: bytes of each word in printing order, then each
  // byte's high and low nibble side by side, then nibbles to digits.
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w));
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
  v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  const __m128i nib = _mm_set1_epi8(0x0F);
  __m128i lo = _mm_and_si128(v, nib), hi = _mm_and_si128(_mm_srli_epi16(v, 4), nib);
  auto digits = [](__m128i d) {
    __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(d, _mm_set1_epi8(9)), _mm_set1_epi8(7));
    return _mm_add_epi8(_mm_add_epi8(d, _mm_set1_epi8('0')), letter);
  };
  __m128i d01 = digits(_mm_unpacklo_epi8(hi, lo)), d23 = digits(_mm_unpackhi_epi8(hi, lo));
  out[0] = out[9] = out[18] = out[27] = ' ';
  _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 1), d01);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 10), _mm_unpackhi_epi64(d01, d01));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 19), d23);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 28), _mm_unpackhi_epi64(d23, d23));
#else
  for (int i = 0; i < 4; ++i) {
    out[9 * i] = ' ';
    hex8(out + 9 * i + 1, w[i]);
  }
#endif
}

// The characters column of eight bytes of memory (the first in the low
// byte): printable ASCII as it is, every other byte as '.'.
inline uint64_t print8(uint64_t x) {
  constexpr uint64_t k7f = 0x7F7F7F7F7F7F7F7Full, k80 = 0x8080808080808080ull;
  uint64_t low = x & k7f;
  // Bit 7 of each byte: at least 0x20, not 0x7F, below 0x80.
  uint64_t ok = (low + 0x6060606060606060ull) & ~(low + 0x0101010101010101ull) & ~x & k80;
  uint64_t keep = (ok >> 7) * 0xFF;
  return (x & keep) | (0x2E2E2E2E2E2E2E2Eull & ~keep);
}

// The printable character of each byte value, '.' for the others.
struct PrintMap {
  char c[256];
  constexpr PrintMap() : c() {
    for (int i = 0; i < 256; ++i) c[i] = i >= 0x20 && i < 0x7f ? char(i) : '.';
  }
};
constexpr PrintMap kPrint;

// A word in eight digits, as skgohex(out, v, 8) prints it: each nibble
// spread to a byte of its own, all eight turned into digits at once.
inline void hex8(char *out, uint32_t v) {
  uint64_t x = v;
  x = ((x & 0xFFFF0000ull) << 16) | (x & 0xFFFFull);
  x = ((x & 0x0000FF000000FF00ull) << 8) | (x & 0x000000FF000000FFull);
  x = ((x & 0x00F000F000F000F0ull) << 4) | (x & 0x000F000F000F000Full);
  // 1 in each byte whose nibble is 10 or more: 'A' lies 7 past '9' + 1.
  uint64_t letter = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  x += 0x3030303030303030ull + letter * 7;
  x = __builtin_bswap64(x);
  std::memcpy(out, &x, 8);
}

}  // namespace

void kgdsddmp(kgds_out_context *o, const void *startp, const void *endp) {
  uintptr_t s = uintptr_t(startp), e = uintptr_t(endp);
  {
    // What "\nDump of memory from %p to %p\n" prints, made here: the
    // formatter's pointer conversion is its slowest.
    static constexpr char kFrom[] = "\nDump of memory from 0x", kTo[] = " to 0x";
    char head[sizeof kFrom + sizeof kTo + 2 * 16 + 2];
    size_t hn = sizeof kFrom - 1;
    std::memcpy(head, kFrom, hn);
    hn += hex_lower(head + hn, u64(s));
    std::memcpy(head + hn, kTo, sizeof kTo - 1);
    hn += sizeof kTo - 1;
    hn += hex_lower(head + hn, u64(e));
    head[hn++] = '\n';
    head[hn] = '\0';
    KW(o, "%s", 1, 8, head);
  }
  if (e <= s) return;
  DumpOut out(o, (o->mode_ & KGDS_MODE_BLOCKS) != 0);
  uintptr_t first_word = s & ~uintptr_t(3);
  uintptr_t end_word = (e + 3) & ~uintptr_t(3);  // one past the last word
  uintptr_t last_word = end_word - 4;
  char ebuf[24];
  int digits = int(skgohex(ebuf, u64(e), 8));
  char prev[4 * 9 + 1] = "";
  int32_t repeat = 0;
  bool any = false;
  uintptr_t page = ~uintptr_t(0);
  bool page_ok = false;
  const uintptr_t first_line = s & ~uintptr_t(15);
  // The words of the last line printed or repeated, when it was a whole one
  // (prev then holds their text, or is made from them when a line that is
  // not whole needs it: stale).
  uint32_t prev_words[4] = {};
  bool prev_whole = false, prev_stale = false;
  // The address in at least eight digits, cut to the end address's width
  // from the left: at least eight, at most sixteen of them.
  auto addr_width = [&](uintptr_t a) {
    int sig = u64(a) ? (67 - __builtin_clzll(u64(a))) / 4 : 1;
    int al = sig < 8 ? 8 : sig;
    return size_t(al < digits ? al : digits);
  };
  // The high half of the address is the same over a dump but for a line
  // that crosses a 4 GB boundary: printed again only when it changes.
  char abuf[24] = {};
  uint32_t abuf_hi = 0;
  hex8(abuf, abuf_hi);
  auto put_addr = [&](char *d, uintptr_t a, size_t shown) {
    uint32_t hi = uint32_t(u64(a) >> 32);
    if (hi != abuf_hi) {
      hex8(abuf, hi);
      abuf_hi = hi;
    }
    hex8(abuf + 8, uint32_t(u64(a)));
    // Sixteen bytes written; those past the address are written over next.
    std::memcpy(d, abuf + 16 - shown, 8);
    std::memcpy(d + 8, abuf + 24 - shown, 8);
  };
  auto put_repeat = [&] {
    char r[48];
    int rl = skgoprint(r, sizeof r, "        Repeat %d times\n", 1, 4, repeat);
    out.line(r, size_t(rl));
  };
  for (uintptr_t a = first_line; a < end_word; a += 16) {
    char hex[4 * 9 + 1], col[4 * 4 + 3];
    size_t hp = 0, cp = 0;
    // A line of four words, none the first or the last of the dump, all on
    // one page (a line never crosses one): its page is checked once.
    uintptr_t pg = a & ~uintptr_t(4095);
    if (a > first_line && a + 16 < end_word) {
      if (pg != page) {
        page = pg;
        page_ok = slrac(reinterpret_cast<const void *>(a), 4) == 0;
      }
    }
    if (a > first_line && a + 16 < end_word && page_ok) {
      uint32_t v4[4];
      peek_line(a, v4);
      // Two whole lines in a row print the same words exactly when they
      // hold the same words.
      if (any && prev_whole && std::memcmp(v4, prev_words, sizeof v4) == 0) {
        ++repeat;
        continue;
      }
      std::memcpy(prev_words, v4, sizeof v4);
      hex_line(hex, v4);
      hex[36] = '\0';
      // After a whole line the texts differ as the words do; after another
      // line they are compared.
      if (any && !prev_whole && std::memcmp(hex, prev, sizeof hex) == 0) {
        ++repeat;
        prev_whole = true;
        continue;
      }
      prev_whole = true;
      if (repeat) put_repeat();
      repeat = 0;
      any = true;
      prev_stale = true;
      // The line whole: the address, the words, two blanks, the characters.
      size_t shown = addr_width(a), len = shown + 36 + 2 + 18 + 1;
      char *d = out.reserve(len);
      put_addr(d, a, shown);
      char *h = d + shown;
      std::memcpy(h, hex, 36);
      h[36] = ' ';
      h[37] = ' ';
      h[38] = '[';
      uint64_t c0 = print8(uint64_t(v4[0]) | uint64_t(v4[1]) << 32);
      uint64_t c1 = print8(uint64_t(v4[2]) | uint64_t(v4[3]) << 32);
      std::memcpy(h + 39, &c0, 8);
      std::memcpy(h + 47, &c1, 8);
      h[55] = ']';
      h[56] = '\n';
      out.commit(len);
      continue;
    }
    if (a > first_line) col[cp++] = '[';
    for (int w = 0; w < 4; ++w) {
      uintptr_t wa = a + uintptr_t(w) * 4;
      bool in = wa >= first_word && wa < end_word;
      if (wa == first_word && a == first_line) col[cp++] = '[';
      if (!in) {
        std::memcpy(hex + hp, "         ", 9);
        hp += 9;
        std::memcpy(col + cp, "    ", 4);
        cp += 4;
        continue;
      }
      uintptr_t wpg = wa & ~uintptr_t(4095);
      if (wpg != page) {
        page = wpg;
        page_ok = slrac(reinterpret_cast<const void *>(wa), 4) == 0;
      }
      if (!page_ok) {
        std::memcpy(hex + hp, " ********", 9);
        hp += 9;
        std::memcpy(col + cp, "****", 4);
        cp += 4;
      } else {
        uint32_t v = peek32(wa);
        hex[hp] = ' ';
        hex8(hex + hp + 1, v);
        hp += 9;
        for (int c = 0; c < 4; ++c) col[cp++] = kPrint.c[(v >> (8 * c)) & 0xff];
      }
      if (wa == last_word) col[cp++] = ']';
    }
    if (a + 16 < end_word) col[cp++] = ']';
    hex[hp] = '\0';
    col[cp] = '\0';
    if (prev_stale) {
      hex_line(prev, prev_words);
      prev[36] = '\0';
      prev_stale = false;
    }
    if (any && std::memcmp(hex, prev, hp + 1) == 0) {
      ++repeat;
      prev_whole = false;
      continue;
    }
    prev_whole = false;
    if (repeat) put_repeat();
    repeat = 0;
    any = true;
    std::memcpy(prev, hex, hp + 1);
    size_t shown = addr_width(a), lp = shown;
    char line[24 + sizeof hex + 2 + sizeof col + 1];
    put_addr(line, a, shown);
    std::memcpy(line + lp, hex, hp);
    lp += hp;
    line[lp++] = ' ';
    line[lp++] = ' ';
    std::memcpy(line + lp, col, cp);
    lp += cp;
    line[lp++] = '\n';
    line[lp] = '\0';
    out.line(line, lp);
  }
  out.flush();
  if (repeat) KW(o, "%.*s Repeat %d times\n", 2, 4, 1, 8, " ", 4, repeat);
}

// Kept out of line: the walk starts in this function.
__attribute__((noinline)) int kgdsdst(kgds_out_context *o, uint32_t flags) {
  char ffmt[64], hfmt[96];
  skgoprint(ffmt, sizeof ffmt, "%%-%d.*s %%-%d.*s %%-%d.*s ", 3, 4, 20, 4, 8, 4, 20);
  skgoprint(hfmt, sizeof hfmt, "%s%%-%d.*s\n", 2, 8, ffmt, 4, 28);
  static constexpr const char *kFn = "kgdsdst";
  // With a diagnostic context the sections are trace groups; untraced,
  // their plain titles.
  kgdsTrcGrp sgrp;
  if (o->diag_) trcLine(o, KGDS_TRC_NEWLINE, kFn);
  if (!grpBegin(o, &sgrp, KGDS_TRC_STACK, kFn)) KW(o, "\n\n----- Call Stack Trace -----\n", 0);

  skgdsctx ctx;
  skgdsinit(&ctx, o, flags & KGDS_LOCAL);
  const char *h[4][4] = {{"calling", "call", "entry", "argument values in hex"},
                         {"location", "type", "point", "(? means dubious value)"},
                         {"--------------------", "--------", "--------------------", "----------------------------"}};
  for (int r = 0; r < 3; ++r)
    KW(o, hfmt, 8, 4, int32_t(strlen(h[r][0])), 8, h[r][0], 4, int32_t(strlen(h[r][1])), 8, h[r][1], 4,
       int32_t(strlen(h[r][2])), 8, h[r][2], 4, int32_t(strlen(h[r][3])), 8, h[r][3]);

  uintptr_t ring[KGDS_RING] = {};
  SavedFrame saved[KGDS_SAVED_RECUR];
  int32_t nsaved = 0, maxsaved = KGDS_SAVED;
  skgdsval vals[KGDS_VALS];
  int32_t nvals = 0;
  AddrList addrs;
  bool suppressing = false;
  skgdsfrec last_supp;
  std::memset(&last_supp, 0, sizeof last_supp);
  int32_t n = 0;
  const bool binary = (flags & KGDS_BINARY) != 0;

  for (;;) {
    skgdsfrec recs[2 * KGDS_CHUNK];
    skgdsfsave fs[KGDS_CHUNK];
    const char *ct[KGDS_CHUNK];
    uintptr_t nextfp[KGDS_CHUNK];
    int32_t k = 0;
    while (k < KGDS_CHUNK && skgdsgframe(&ctx, &fs[k], &recs[2 * k], &recs[2 * k + 1], &ct[k], 0)) {
      int32_t fn = n + k;
      nextfp[k] = uintptr_t(ctx.nextfp_skgdsctx);
      ring[fn % KGDS_RING] = recs[2 * k].addr_skgdsfrec;
      recs[2 * k].recur_skgdsfrec = fn >= KGDS_SAVED ? kgdsrecfnd(fn, ring) : 0;
      if (recs[2 * k + 1].addr_skgdsfrec == 0) recs[2 * k + 1].trans_skgdsfrec = 1;  // no target
      ++k;
    }
    if (k == 0) break;
    const uint32_t tflags = flags & ~uint32_t(KGDS_NORMSYM);  // not used by the full trace
    skgdstpcs(&ctx, recs, 2 * k, tflags, suppressing ? 0 : 1);
    for (int32_t i = 0; i < k; ++i) {
      int32_t fn = n + i;
      skgdsfrec &loc = recs[2 * i];
      skgdsfrec &tgt = recs[2 * i + 1];
      char lt[SKGDS_TEXT], tt[SKGDS_TEXT];
      if (loc.recur_skgdsfrec) {
        if (!suppressing) {
          kgds_transpc(&loc, lt, sizeof lt, flags);
          KW(o, "**** At frame %d recursion pattern of size %d found, for return address \n     %s suppressing  printing.\n",
             3, 4, fn, 4, loc.recur_skgdsfrec, 8, lt);
          suppressing = true;
          maxsaved = KGDS_SAVED_RECUR;
        }
        last_supp = loc;
        continue;
      }
      if (suppressing) {
        suppressing = false;
        skgdstpcs(&ctx, recs, 2 * k, tflags, 1);
        last_supp.trans_skgdsfrec = 0;
        sskgds_find_rtn_hdr(&ctx, last_supp.addr_skgdsfrec, &last_supp, 1);
        kgds_transpc(&last_supp, lt, sizeof lt, flags);
        KW(o, "**** At frame %d recursion pattern broken, last return was \n     %s\n", 2, 4, fn, 8, lt);
      }
      kgds_transpc(&loc, lt, sizeof lt, flags);
      if (tgt.addr_skgdsfrec)
        kgds_transpc(&tgt, tt, sizeof tt, flags);
      else
        tt[0] = '\0';
      uintptr_t args[64];
      int32_t na = 0;
      skgdsval av;
      while (na < 64 && skgdsgarg(&fs[i], &av, 0)) {
        args[na++] = av.value_skgdsval;
        if (binary) kgdsdaaddr(&addrs, av.value_skgdsval);
      }
      print_frame(o, lt, ct[i], tt, args, na);
      if (nsaved < maxsaved) {
        SavedFrame &s = saved[nsaved];
        s.fp = uintptr_t(fs[i].fp_skgdsfsave);
        s.nextfp = nextfp[i];
        std::memcpy(s.loc, lt, sizeof lt);
        std::memcpy(s.entry, tt, sizeof tt);
        skgoprint(s.calltype, sizeof s.calltype, "%s", 1, 8, ct[i]);
        s.errhandler = 0;
        s.number = nsaved + 1;
        if (binary) {
          while (nvals < KGDS_VALS && skgdsgvar(&fs[i], &vals[nvals], 0)) vals[nvals++].frame_skgdsval = uint8_t(nsaved);
        }
        ++nsaved;
      }
    }
    n += k;
  }
  if (suppressing) {
    sskgds_find_rtn_hdr(&ctx, last_supp.addr_skgdsfrec, &last_supp, 1);
    char lt[SKGDS_TEXT];
    kgds_transpc(&last_supp, lt, sizeof lt, flags);
    KW(o, "**** At frame %d recursion pattern broken, last return was \n     %s\n", 2, 4, n, 8, lt);
  }
  grpEnd(&sgrp, kFn);
  if (binary) {
    binary_dump(o, saved, nsaved, vals, nvals, &addrs);
    kgdsTrcGrp agrp;
    if (!grpBegin(o, &agrp, KGDS_TRC_ARGREG, kFn)) KW(o, "\n----- Argument/Register Address Dump -----\n\n", 0);
    for (int32_t i = 0; i < addrs.n; ++i) {
      uintptr_t a = addrs.a[i];
      Text().s("Argument/Register addr=0x").x(u64(a)).s(".").out(o);
      kgdsddmp(o, reinterpret_cast<const void *>(a < 64 ? 0 : a - 64), reinterpret_cast<const void *>(a + 256));
    }
    grpEnd(&agrp, kFn);
  }
  // The end of the walk is written before the flush and end functions run.
  kgds_out_context quiet = *o;
  quiet.flush_ = nullptr;
  quiet.end_ = nullptr;
  ctx.out_skgdsctx = &quiet;
  skgdsterm(&ctx, 0);
  KW(o, "\n\n----- End of Call Stack Trace -----\n\n", 0);
  if (o->flush_) o->flush_(o->wctx_);
  return o->end_ ? o->end_(o->ectx_) : 0;
}

}  // extern "C"

namespace {

bool ctab_find(kgds_out_context *o, uintptr_t addr, skgdsfrec *rec) {
  if (!o->ctab_) return false;
  for (int32_t i = 0; i < o->ctabsz_; ++i)
    if (o->ctab_[i].addr_skgdsfrec == addr && o->ctab_[i].text_skgdsfrec[0]) {
      *rec = o->ctab_[i];
      return true;
    }
  return false;
}

void ctab_add(kgds_out_context *o, const skgdsfrec *rec) {
  if (!o->ctab_ || !o->ctabidx_ || o->ctabsz_ <= 0) return;
  int32_t idx = *o->ctabidx_;
  if (idx >= o->ctabsz_ || idx < 0) {
    KW2(o, "Caller table index %d too large for size %d, disabling table.\n", 2, 4, idx, 4, o->ctabsz_);
    o->ctab_ = nullptr;
    return;
  }
  o->ctab_[idx] = *rec;
  *o->ctabidx_ = idx + 1 >= o->ctabsz_ ? 0 : idx + 1;
}

// The caller list proper. Its own call from kgdsdsts marks where the
// caller's frames begin.
__attribute__((noinline)) int32_t kgds_callers(skgdsctx *ctx, kgds_out_context *o, int32_t skip, int32_t want,
                                               kgds_chunk_cb cb, uintptr_t *arr, int32_t arrsz, uint32_t flags) {
  flags &= 0x1Du;
  skgdsinit(ctx, o, flags);
  skgdsfsave fs;
  skgdsfrec loc, tgt;
  const char *ct;
  const uintptr_t self = reinterpret_cast<uintptr_t>(&kgds_callers);
  bool found = false;
  while (skgdsgframe(ctx, &fs, &loc, &tgt, &ct, 0)) {
    if (tgt.addr_skgdsfrec >= self && tgt.addr_skgdsfrec <= self + 20) {
      found = true;
      break;
    }
  }
  bool have = false;
  if (found) {
    have = true;
    for (int32_t i = 0; i <= skip && have; ++i) have = skgdsgframe(ctx, &fs, &loc, &tgt, &ct, 0) != 0;
  }
  int32_t listed = 0;
  if (!have) {
    KW2(o, "*** WARNING: Unable to skip initial frames\n", 0);
  } else {
    int32_t per = KGDS_CHUNK;
    if (cb && arrsz - 1 < per) per = arrsz - 1;
    int32_t chunkno = 0;
    bool more = true;
    while (more && listed < want && per > 0) {
      skgdsfrec recs[2 * KGDS_CHUNK];
      int32_t k = 0;
      // The frame reached so far is the first of this chunk.
      while (k < per && listed + k < want) {
        recs[2 * k] = loc;
        recs[2 * k + 1] = tgt;
        recs[2 * k + 1].trans_skgdsfrec = 1;  // targets are not listed
        ++k;
        if (!skgdsgframe(ctx, &fs, &loc, &tgt, &ct, 0)) {
          more = false;
          break;
        }
      }
      ++chunkno;
      if (cb) {
        for (int32_t i = 0; i < k; ++i) arr[1 + i] = recs[2 * i].addr_skgdsfrec;
        if (k + 1 < arrsz) arr[k + 1] = 0;
        cb(chunkno, arr);
      } else {
        for (int32_t i = 0; i < k; ++i)
          if (ctab_find(o, recs[2 * i].addr_skgdsfrec, &recs[2 * i])) recs[2 * i].recur_skgdsfrec = -1;
        skgdstpcs(ctx, recs, 2 * k, flags, 1);
        for (int32_t i = 0; i < k; ++i) {
          skgdsfrec &r = recs[2 * i];
          if (r.recur_skgdsfrec != -1) ctab_add(o, &r);
          char text[SKGDS_TEXT];
          int32_t tl = kgds_transpc(&r, text, sizeof text, flags);
          KW(o, "%s%.*s%s", 4, 8, listed + i == 0 ? "" : "<-", 4, tl, 8, text, 8, "");
        }
      }
      listed += k;
    }
  }
  skgdsterm(ctx, 0);
  return listed;
}

}  // namespace

extern "C" int32_t kgdsdsts(skgdsctx *ctx, kgds_out_context *out, int32_t skip, int32_t want, kgds_chunk_cb cb,
                            uintptr_t *addrs, int32_t naddrs, uint32_t flags) {
  int32_t n = kgds_callers(ctx, out, skip, want, cb, addrs, naddrs, flags);
  __asm__ volatile("" ::: "memory");  // keeps the call above a real call
  return n;
}
