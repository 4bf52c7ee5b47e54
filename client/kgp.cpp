// Type-driven structure printer (kgp.h): walks the client library's type table,
// probes each address with the OS layer before reading it. Used by kpgd's
// process-state dumps.
#include "client/kgp.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "client/kpedbg.h"
#include "client/kpumm.h"
#include "diag/home/dbgrapi.h"
#include "osd/skgapi.h"
#include "platform/runtime/slcl.h"
#include "platform/runtime/slrt.h"

extern "C" {
const char blank_char[KGP_BLANKS + 1] =
    "                                                                                                    "
    "                                                                                                    "
    "                                                               ";
}
static_assert(sizeof(blank_char) == KGP_BLANKS + 1);

namespace {

constexpr size_t PTR = sizeof(void *);

bool readable(const void *p, size_t n) { return p && (n == 0 || slrac(p, n) == 0); }
int blanks(unsigned n) { return int(n > unsigned(KGP_BLANKS) ? unsigned(KGP_BLANKS) : n); }

bool valid_dty(uint16_t dty) { return (dty >= 1 && dty <= 585) || (dty >= 63000 && dty <= 63057); }

kgpvis *vis_at(kopdar *l, int32_t pos) { return static_cast<kgpvis *>(kopdent(l, uint32_t(pos - 1), sizeof(kgpvis))); }

void append(kopdar *l, const void *addr, uint16_t dty, uint8_t indent) {
  if (!l) return;
  if (uint32_t(l->next_kopdar) == l->cap_kopdar && kopdmm(l) != 0) return;
  kgpvis *e = vis_at(l, l->next_kopdar);
  e->addr_kgpvis = addr;
  e->word_kgpvis = uint32_t(dty) << 16 | indent;
  l->next_kopdar++;
}

uint32_t kind(const ttcfld *f) { return f->flags_ttcfld & TTC_KIND; }
bool is_count(const ttcfld *f) { return kind(f) == 3 || kind(f) == 4; }

// Reads a signed or unsigned value of n bytes.
int64_t read_signed(const void *p, size_t n) {
  switch (n) {
    case 1: { int8_t v; memcpy(&v, p, 1); return v; }
    case 2: { int16_t v; memcpy(&v, p, 2); return v; }
    case 4: { int32_t v; memcpy(&v, p, 4); return v; }
    default: { int64_t v; memcpy(&v, p, 8); return v; }
  }
}
uint64_t read_unsigned(const void *p, size_t n) {
  switch (n) {
    case 1: { uint8_t v; memcpy(&v, p, 1); return v; }
    case 2: { uint16_t v; memcpy(&v, p, 2); return v; }
    case 4: { uint32_t v; memcpy(&v, p, 4); return v; }
    default: { uint64_t v; memcpy(&v, p, 8); return v; }
  }
}

void null_marker(kgsmp *out, uint16_t mode) {
  if (mode == KGP_BOTH) kpedbgwrf(out, "[%lX %lu]\n", 0ul, 0ul);
  else if (mode == KGP_HEX) kpedbgwrf(out, "[%p]\n", (void *)nullptr);
  else kpedbgwrf(out, "[%lu]\n", 0ul);
}

}  // namespace

extern "C" {

const ttctyp *kgpdesc(uint16_t dty) {
  if (!valid_dty(dty)) return nullptr;
  return ttcpie[dty < TTC_FIRST_HIGH ? dty : dty - TTC_HIGH_BIAS];
}

void *kgpAlloc(void *, size_t size) { return ssMemMalloc(size); }
void kgpFree(void *, void *mem) { ssMemFree(mem); }

kopdar *kgpinit(void) { return kopdarnew(kgpAlloc, kgpFree, nullptr, sizeof(kgpvis)); }
void kgpterm(kopdar *list) {
  if (list) kopd_free(list);
}

int kgpChkValidDTYandMode(uint16_t dty, uint16_t mode) {
  if (!valid_dty(dty)) return 5;
  if (mode & 4) return (mode & 3) ? 1 : 0;
  if (mode & 2) return (mode & 1) ? 2 : 0;
  if (mode & 1) return 0;
  return mode ? 4 : 0;
}

int kgpIsPtrInList(kopdar *list, const void *addr, uint16_t dty) {
  if (!list) return 0;
  for (int32_t p = list->first_kopdar; p < list->next_kopdar; ++p) {
    const kgpvis *e = vis_at(list, p);
    if (e->addr_kgpvis == addr && (e->word_kgpvis >> 16) == dty) return 1;
  }
  return 0;
}

int64_t kgpGetLength(uint16_t size, uint16_t dty, const void *p) {
  switch (dty) {
    case 23: return int64_t(read_unsigned(p, 1));
    case 25: return int64_t(read_unsigned(p, 2));
    case 26: return int64_t(read_unsigned(p, 4));
    case 27: return read_signed(p, 1);
    case 28: return read_signed(p, 2);
    case 29: return read_signed(p, 4);
    case 233: return int64_t(read_unsigned(p, 8));
    case 3: case 30: case 31: case 68:
      if (size == 1 || size == 2 || size == 4 || size == 8) return read_signed(p, size);
      return 1;
    default: return 1;
  }
}

int64_t kgpgsize(const ttctyp *t, const ttcfld *f, const void *addr) {
  const ttcfld *c = f + 1;
  const char *cp = static_cast<const char *>(addr) + c->off_ttcfld - t->fld_ttctyp[0].off_ttcfld;
  if (!addr || !cp || !readable(cp, c->size_ttcfld)) return 0;
  int64_t v = kgpGetLength(c->size_ttcfld, c->dty_ttcfld, cp);
  const ttctyp *d = kgpdesc(f->dty_ttcfld);
  return d ? v * int64_t(d->size_ttctyp) : v;
}

void kgpmemdmp(kgsmp *out, const void *addr, uint32_t size, uint8_t indent, uint16_t mode) {
  if (size == 0) return;
  const int w = indent > 20 ? 20 : indent;
  const uintptr_t a = uintptr_t(addr);
  const uintptr_t e = (a + size + 3) & ~uintptr_t(3);
  const uintptr_t d0 = a & ~uintptr_t(3);
  const size_t page = skgmmpsz();
  constexpr int digits = 8;
  constexpr int words = (76 / (digits + 5)) & ~3;
  kpedbgwrf(out, "at %p\n", addr);
  kpedbgwrf(out, "%.*s", w, blank_char);
  char last[words * (digits + 1) + 1] = "";
  bool have_last = false;
  int repeats = 0;
  bool ok = false;                     // readability of the current page
  for (uintptr_t line = a & ~uintptr_t(15); line < e; line += 16) {
    char hex[words * (digits + 1) + 1];
    char chr[words * 4 + 3];
    size_t hp = 0, cp = 0;
    bool closed = false;
    for (int i = 0; i < words; ++i) {
      uintptr_t wa = line + uintptr_t(i) * 4;
      bool in = wa >= d0 && wa < e;
      if (!in) {
        if (wa >= e && !closed && wa > d0) {
          chr[cp++] = ']';
          closed = true;
        }
        hex[hp++] = ' ';
        memset(hex + hp, ' ', digits);
        hp += digits;
        memset(chr + cp, ' ', 4);
        cp += 4;
        continue;
      }
      if (wa == d0 || wa % page == 0) ok = slrac(reinterpret_cast<const void *>(wa), page - wa % page) == 0;
      if (wa == d0 || i == 0) chr[cp++] = '[';
      hex[hp++] = ' ';
      if (!ok) {
        memset(hex + hp, '*', digits);
        hp += digits;
        memcpy(chr + cp, "****", 4);
        cp += 4;
        continue;
      }
      uint32_t v;
      memcpy(&v, reinterpret_cast<const void *>(wa), 4);
      hp += size_t(snprintf(hex + hp, sizeof hex - hp, "%08X", v));
      for (int b = 0; b < 4; ++b) {
        unsigned char ch = reinterpret_cast<const unsigned char *>(wa)[b];
        chr[cp++] = isprint(ch) ? char(ch) : '.';
      }
    }
    if (!closed) chr[cp++] = ']';
    hex[hp] = '\0';
    chr[cp] = '\0';
    const bool more = line + 16 < e;
    if (have_last && strcmp(hex, last) == 0) {
      ++repeats;
      continue;
    }
    if (repeats) {
      kpedbgwrf(out, " Repeat %d times\n", repeats);
      kpedbgwrf(out, "%.*s", w, blank_char);
    }
    if (mode == KGP_BOTH || mode == KGP_RAW) kpedbgwrf(out, "[%s]%s%s\n", hex + 1, "  ", chr);
    else if (mode == KGP_HEX) kpedbgwrf(out, "[%s]\n", hex);
    else kpedbgwrf(out, "%s\n", chr);
    if (more) kpedbgwrf(out, "%.*s", w, blank_char);
    memcpy(last, hex, hp + 1);
    have_last = true;
    repeats = 0;
  }
  if (repeats) kpedbgwrf(out, " Repeat %d times\n", repeats);
}

void kgpprintdty(kgsmp *out, int64_t s, uint16_t dty, const void *a, uint16_t mode, uint8_t indent) {
  if (!a || s <= 0 || !readable(a, size_t(s))) {
    kpedbgwrf(out, "size %d bytes at %p cannot be printed", int(s), a);
    return;
  }
  auto dump = [&] { kgpmemdmp(out, a, uint32_t(s), uint8_t(indent + 1), mode); };
  auto sgn = [&](const char *f0, const char *f1, const char *f2, int64_t v) {
    const char *f = mode == 0 ? f0 : mode == 1 ? f1 : f2;
    if (mode == 2) kpedbgwrf(out, f, int(v), int(v));
    else kpedbgwrf(out, f, int(v));
  };
  auto uns = [&](const char *f0, const char *f1, const char *f2, uint32_t v) {
    const char *f = mode == 0 ? f0 : mode == 1 ? f1 : f2;
    if (mode == 2) kpedbgwrf(out, f, v, v);
    else kpedbgwrf(out, f, v);
  };
  auto u64 = [&](uint64_t v) {
    unsigned long long x = v;
    if (mode == 0) kpedbgwrf(out, "[%llu]", x);
    else if (mode == 1) kpedbgwrf(out, "[%llX]", x);
    else kpedbgwrf(out, "[%llX %llu]", x, x);
  };
  switch (dty) {
    case 1: {
      if (mode == 2) return dump();
      unsigned char c = *static_cast<const unsigned char *>(a);
      kpedbgwrf(out, "[%c]", isprint(c) ? c : '.');
      break;
    }
    case 3: case 30: case 32:
      if (s == 1) sgn("[%d]", "[%02X]", "[%02X %d]", read_signed(a, 1));
      else if (s == 2) sgn("[%d]", "[%04X]", "[%04X %d]", read_signed(a, 2));
      else if (s == 4) sgn("[%d]", "[%X]", "[%X %d]", read_signed(a, 4));
      else if (s == 8) {
        long long v = read_signed(a, 8);
        if (mode == 0) kpedbgwrf(out, "[%lld]", v);
        else if (mode == 1) kpedbgwrf(out, "[%llX]", v);
        else kpedbgwrf(out, "[%llX %lld]", v, v);
      } else return dump();
      break;
    case 23: uns("[%u]", "[%02X]", "[%02X %u]", uint32_t(read_unsigned(a, 1))); break;
    case 25: uns("[%u]", "[%04X]", "[%04X %u]", uint32_t(read_unsigned(a, 2))); break;
    case 26: uns("[%u]", "[%X]", "[%X %u]", uint32_t(read_unsigned(a, 4))); break;
    case 27: sgn("[%d]", "[%02X]", "[%02X %d]", int64_t(read_unsigned(a, 1))); break;
    case 28: sgn("[%d]", "[%04X]", "[%04X %d]", read_signed(a, 2)); break;
    case 29: sgn("[%d]", "[%X]", "[%X %d]", read_signed(a, 4)); break;
    case 31: case 68:
      if (s == 1 || s == 2 || s == 4) uns("[%u]", "[%X]", "[%X %u]", uint32_t(read_unsigned(a, size_t(s))));
      else if (s == 8) u64(read_unsigned(a, 8));
      else return dump();
      break;
    case 233: u64(read_unsigned(a, 8)); break;
    default: return dump();
  }
  kpedbgwrf(out, "\n");
}

int kgpprintfld(kgsmp *out, const void *addr, int64_t s, uint16_t dty, uint8_t ind, uint16_t mode, kopdar *list,
                uint32_t nlen) {
  const ttctyp *d = kgpdesc(dty);
  bool raw;
  if (d && (d->flags_ttctyp & TTC_RAW)) raw = true;
  else switch (dty) {
    case 1: case 23: case 27: raw = s > 1; break;
    case 25: case 28: raw = s > 2; break;
    case 26: case 29: raw = s > 4; break;
    case 233: raw = s > 8; break;
    default: raw = false;
  }
  const int64_t esz = d ? int64_t(d->size_ttctyp) : 0;
  int64_t count = esz ? s / esz : 1;
  if (s == 0) {
    kpedbgwrf(out, "[null]\n");
    return 0;
  }
  if (count < 0 || (count == 0 && s < 0)) return 0;
  if (count == 0) count = 1;
  const uint8_t in = uint8_t(ind + nlen);
  const char *a = static_cast<const char *>(addr);
  if (!d || !d->name_ttctyp || !d->name_ttctyp[0]) {
    if (raw) kgpmemdmp(out, a, uint32_t(s), uint8_t(in + 1), mode);
    else kgpprintdty(out, s, dty, a, mode, in);
    return 0;
  }
  const int64_t elem = count > 1 ? esz : s;
  int rc = 0;
  for (int64_t i = 0; i < count; ++i, a += esz) {
    if (d->flags_ttctyp & TTC_STRUCT) {
      kpedbgwrf(out, " at %p\n", (const void *)a);
      rc = kgpdumpstruct(out, a, d->sdty_ttctyp, uint8_t(ind + 1), mode, list);
      continue;
    }
    if (raw) {
      kgpmemdmp(out, addr, uint32_t(s), uint8_t(in + 1), mode);
      return rc;
    }
    kgpprintdty(out, elem, dty, a, mode, in);
    if (i + 1 < count) kpedbgwrf(out, "%.*s ", blanks(in), blank_char);
  }
  return rc;
}

int kgpdumpstruct(kgsmp *out, const void *addr, uint16_t dty, uint8_t L, uint16_t mode, kopdar *list) {
  if (L == 255) {
    kpedbgwrf(out, "\n *********** MAX LEVEL REACHED **********\n");
    return KGP_MAXLEVEL;
  }
  if (int rc = kgpChkValidDTYandMode(dty, mode)) {
    kpedbgwrf(out, "\n *********** Invalid DTY or mode **********\n");
    kpedbgwrf(out, "DTY = %d Mode = %X\n", int(dty), unsigned(mode));
    kpedbgwrf(out, "\n *********** Invalid DTY or mode **********\n");
    return rc;
  }
  const ttctyp *t = kgpdesc(dty);
  if (!t) {
    // A structure code without a descriptor has nothing to walk.
    kpedbgwrf(out, "Pointer %p does not point to a valid DTY record\n", addr);
    return 0;
  }
  if (mode == KGP_RAW) {
    kpedbgwrf(out, "\n");
    kgpmemdmp(out, addr, t->size_ttctyp, uint8_t(L + 1), mode);
    return 0;
  }
  const char *A = static_cast<const char *>(addr);
  const uint32_t first = t->nfld_ttctyp ? t->fld_ttctyp[0].off_ttcfld : 0;
  int rc = 0;
  for (unsigned i = 0; i < t->nfld_ttctyp; ++i) {
    const ttcfld *f = &t->fld_ttctyp[i];
    char name[256];
    size_t n = 0;
    for (const char *p = f->name_ttcfld; p && *p && *p != '[' && n < 255; ++p) name[n++] = *p;
    name[n] = '\0';
    const bool secret = f->flags_ttcfld & TTC_SECRET;
    if (secret) memset(name, '*', n);
    const uint32_t N = uint32_t(n);
    const char *F = A + f->off_ttcfld - first;
    const bool counted = i + 1 < t->nfld_ttctyp && is_count(f + 1);
    const bool arr = f->flags_ttcfld & TTC_RAW, blk = f->flags_ttcfld & TTC_BLOCK, ptr = kind(f) == TTC_PTR;
    int64_t count = 1, size = f->size_ttcfld;
    if (arr) {
      count = counted ? kgpgsize(t, f, A) / (f->size_ttcfld ? f->size_ttcfld : 1) : 1;
    } else if (blk) {
      size = counted ? kgpgsize(t, f, A) : f->size_ttcfld;
    } else if (ptr) {
      const ttctyp *pd = kgpdesc(f->dty_ttcfld);
      size = counted ? kgpgsize(t, f, A) : (pd ? pd->size_ttctyp : 0);
    }
    const int ind = blanks(L);
    if (secret) {
      kpedbgwrf(out, "%.*s%s: ", ind, blank_char, name);
      kpedbgwrf(out, "*****");
      kpedbgwrf(out, "\n");
      continue;
    }
    if (strcmp(name, "Parent_kpdGH") == 0 && kpggGetSV()) {
      kpedbgwrf(out, "kpdEnv in Server %p\n", (const void *)F);
      continue;
    }
    int r = 0;
    if (arr && !blk) {
      kpedbgwrf(out, "%.*s%s[%5lld]: ", ind, blank_char, name, 0ll);
      r = kgpprintfld(out, F, count * f->size_ttcfld, f->dty_ttcfld, uint8_t(L + N), mode, list, N);
    } else if (arr && blk) {
      if (!readable(F, PTR)) {
        kpedbgwrf(out, "kgpprint: Invalid address %p\n\n", (const void *)F);
        continue;
      }
      const char *P;
      memcpy(&P, F, PTR);
      for (int64_t j = 0; j < count; ++j) {
        const char *S = P + 4 * j;
        kpedbgwrf(out, "%.*s%s[%lld]: ", ind, blank_char, name, (long long)j);
        if (!S) {
          null_marker(out, mode);
          continue;
        }
        kpedbgwrf(out, "\n");
        if (!readable(S, 4)) {
          kpedbgwrf(out, "*** Invalid Address %p, %d bytes cannot be accessed ***", (const void *)S, 4);
          kpedbgwrf(out, "\n");
        } else if (kgpIsPtrInList(list, S, f->dty_ttcfld)) {
          kpedbgwrf(out, "%p currently or already dumped\n", (const void *)S);
        } else {
          append(list, S, f->dty_ttcfld, L);
          r = kgpprintfld(out, S, size, f->dty_ttcfld, uint8_t(L + N), mode, list, N);
          if (r != 0 && r != KGP_MAXLEVEL) return r;
        }
      }
    } else {
      kpedbgwrf(out, "%.*s%s: ", ind, blank_char, name);
      if (blk || ptr) {
        if (!readable(F, PTR)) {
          kpedbgwrf(out, "kgpprint: Invalid address %p\n\n", (const void *)F);
          continue;
        }
        const char *P;
        memcpy(&P, F, PTR);
        if (!P) {
          null_marker(out, mode);
        } else if (!readable(P, 4)) {
          kpedbgwrf(out, "*** Invalid Address %p, %d bytes cannot be accessed ***\n", (const void *)P, 4);
        } else if (kgpIsPtrInList(list, P, f->dty_ttcfld)) {
          kpedbgwrf(out, "%p currently or already dumped\n", (const void *)P);
        } else {
          append(list, P, f->dty_ttcfld, L);
          r = kgpprintfld(out, P, size, f->dty_ttcfld, uint8_t(L + 1), mode, list, N);
        }
      } else {
        r = kgpprintfld(out, F, size, f->dty_ttcfld, uint8_t(L + 1), mode, list, N);
      }
    }
    if (r != 0 && r != KGP_MAXLEVEL) return r;
    rc = r;
  }
  return rc;
}

void kgpprthdr(void) {
  if (kpggGetSV()) return;
  kpummtls_t *b = kpummTLSGET1(nullptr, 1);
  if (b && (b->flags_kpummtls & 0x1)) return;
  kgsmp *out = kpggGetPG();
  char buf[256];
  vsnpri(vsnnum, buf, 255);
  kpedbgwrf(out, "Talvek Client Version: %s\n", buf);
  // The OS layer does not terminate its lines: end each at its own length.
  for (int32_t n = 0;; ++n) {
    size_t l = slgsds(n, buf, 254);
    if (!l) break;
    buf[l] = 0;
    kpedbgwrf(out, "%s", buf);
  }
  sigtu(buf, 255);
  kpedbgwrf(out, "Terminal:\t%s\n", buf);
  sigpnmu(buf, 255);
  kpedbgwrf(out, "Program Name:\t%s\n", buf);
  slkmnm(buf, 255);
  kpedbgwrf(out, "Host Name:\t%s\n\n\n", buf);
  char val[511];
  slerc e;
  int n = slzgetevar(&e, "TALVEK_BASE", strlen("TALVEK_BASE"), val, sizeof val - 1, 0);
  if (n < 0) {
    kpedbgwrf(out, "TALVEK_BASE:\tnot set\n");
  } else {
    val[n] = '\0';
    kpedbgwrf(out, "TALVEK_BASE:\t%s\n", val);
  }
  static thread_local char deps[8192];
  slos err;
  slosClear(&err);
  deps[0] = '\0';
  if (sdbgrfuldd_get_dependency(&err, deps, sizeof deps) != 0) {
    kpedbgwrf(out, "Program dependency cannot be obtained.\n");
    if (err.otherinfo_slos[0]) kpedbgwrf(out, "\t%s\n", err.otherinfo_slos);
  } else {
    kpedbgwrf(out, "Program dependency:\n");
  }
  size_t len = strnlen(deps, sizeof deps - 1);
  for (size_t off = 0; off < len; off += 256) {
    char piece[257];
    size_t k = len - off < 256 ? len - off : 256;
    memcpy(piece, deps + off, k);
    piece[k] = '\0';
    kpedbgwrf(out, "%s", piece);
  }
  if (lfvtyp("tvkcore") == 2) {
    char pkg[30];
    lfvpkgname("kalvo", pkg, sizeof pkg, 0);
    kpedbgwrf(out, "Client type:\tQuelmar(%s)\n\n", pkg);
  } else {
    kpedbgwrf(out, "Client type:\tHome-based\n\n");
  }
  if (b) b->flags_kpummtls |= 0x1;
}

int kgpprint(kopdar *list, const void *addr, uint16_t dty, uint8_t indent, uint16_t mode) {
  kgsmp *out = kpggGetPG();
  if (int rc = kgpChkValidDTYandMode(dty, mode)) return rc;
  if (dty == TTC_ANYHDL && addr && readable(addr, 32)) {
    uint8_t t = static_cast<const uint8_t *>(addr)[KPUHH_TYPE_OFF];
    if (t >= 1 && t <= KPUHH_TYPES && hac_kpuhh[t - 1].dty_kpuhh) dty = hac_kpuhh[t - 1].dty_kpuhh;
  }
  const ttctyp *t = kgpdesc(dty);
  if (!t) {
    kpedbgwrf(out, "Pointer %p does not point to a valid DTY record\n", addr);
    return 0;
  }
  kopdar *own = list ? nullptr : kgpinit();
  kopdar *l = list ? list : own;
  kgpprthdr();
  int rc = 0;
  if (kgpIsPtrInList(l, addr, dty)) {
    kpedbgwrf(out, "Pointer %p of %s has already been processed\n", addr, t->name_ttctyp);
  } else {
    append(l, addr, dty, indent);
    if (!readable(addr, t->size_ttctyp)) {
      kpedbgwrf(out, "kgpprint: Invalid address %p\n\n", addr);
    } else {
      kpedbgwrf(out, "Begin dump of %p of %s\n", addr, t->name_ttctyp);
      rc = kgpdumpstruct(out, addr, dty, uint8_t(indent + 1), mode, l);
      kpedbgwrf(out, "End dump of %p of %s\n", addr, t->name_ttctyp);
    }
  }
  if (own) kgpterm(own);
  return rc;
}

}  // extern "C"
