// Typed trace arguments: packing into bucket records and formatting.
#include "diag/trace/dbga.h"

#include <cstdio>
#include <cstring>

#include "diag/trace/dbgtb.h"
#include "diag/trace/dbgtint.h"

namespace {

struct Arg {
  uint32_t word = 0;
  uint32_t vtype = 0;
  uint32_t kind = 0;
  uint64_t u = 0;
  double d = 0;
  const void *p = nullptr;
  uint32_t len = 0;
  uint32_t gid = 0;
};

// Takes one typed argument; false for an unknown value type (nothing more
// can be read safely).
bool take(va_list *ap, Arg *a) {
  a->word = uint32_t(va_arg(*ap, int));
  a->vtype = a->word & 0xf;
  a->kind = (a->word >> 4) & 0xf;
  switch (a->vtype) {
    case DBGA_T_UB1:
    case DBGA_T_UB2:
    case DBGA_T_UB4:
      a->u = uint32_t(va_arg(*ap, int));
      break;
    case DBGA_T_UB8:
      a->u = va_arg(*ap, uint64_t);
      break;
    case DBGA_T_DBL:
      a->d = va_arg(*ap, double);
      break;
    case DBGA_T_PTR:
    case DBGA_T_STR:
      a->p = va_arg(*ap, const void *);
      break;
    case DBGA_T_DATA:
    case DBGA_T_CSTR:
      a->p = va_arg(*ap, const void *);
      a->len = uint32_t(va_arg(*ap, int));
      break;
    default:
      return false;
  }
  if (a->kind == DBGA_KIND_ATTR) a->gid = uint32_t(va_arg(*ap, int));
  return true;
}

bool putBytes(dbgc *ctx, dbgtrResCtx *rc, const void *v, uint32_t n) {
  if (!dbgtrReserveSpace(ctx, rc, rc->bucket_dbgtrResCtx, n, n, 0, 0)) return false;
  std::memcpy(rc->wpos_dbgtrResCtx, v, n);
  return true;
}

}  // namespace

extern "C" {

int dbgaAttrValistToPacked(dbgc *ctx, dbgtrResCtx *rc, va_list *ap, uint8_t *type) {
  Arg a;
  if (!take(ap, &a)) dbgt_ierr(ctx, "vvtype:dbgaAttrValistToPacked", 2, a.vtype, a.word);
  *type = uint8_t(a.word);
  bool ok = true;
  switch (a.vtype) {
    case DBGA_T_UB1: {
      uint8_t v = uint8_t(a.u);
      ok = putBytes(ctx, rc, &v, 1);
      break;
    }
    case DBGA_T_UB2: {
      uint16_t v = uint16_t(a.u);
      ok = putBytes(ctx, rc, &v, 2);
      break;
    }
    case DBGA_T_UB4: {
      uint32_t v = uint32_t(a.u);
      ok = putBytes(ctx, rc, &v, 4);
      break;
    }
    case DBGA_T_UB8:
      ok = putBytes(ctx, rc, &a.u, 8);
      break;
    case DBGA_T_DBL:
      ok = putBytes(ctx, rc, &a.d, 8);
      break;
    case DBGA_T_PTR:
      ok = putBytes(ctx, rc, &a.p, sizeof a.p);
      break;
    case DBGA_T_DATA:
      if (a.p) ok = dbgtrRecPackDataSegmented(ctx, rc, a.p, a.len);
      break;
    case DBGA_T_STR:
      if (!a.p) {
        ok = putBytes(ctx, rc, &a.p, sizeof a.p);
      } else {
        size_t n = strnlen(static_cast<const char *>(a.p), DBGA_STR_MAX);
        ok = dbgtrRecPackDataSegmented(ctx, rc, a.p, uint32_t(n));
        *type = uint8_t((a.word & 0xf0) | DBGA_T_CSTR);
      }
      break;
    case DBGA_T_CSTR:
      if (a.p) ok = dbgtrRecPackDataSegmented(ctx, rc, a.p, a.len < DBGA_STR_MAX ? a.len : DBGA_STR_MAX);
      break;
  }
  if (!ok) return 0;
  if (a.kind == DBGA_KIND_ATTR) return putBytes(ctx, rc, &a.gid, 4) ? 1 : 0;
  if (a.kind != DBGA_KIND_PLAIN) {
    putBytes(ctx, rc, &a.gid, 4);
    dbgt_ierr(ctx, "atype:dbgaAttrValistToPacked", 2, a.kind, a.word);
  }
  return 1;
}

size_t dbgaFormatVA(char *buf, size_t size, const char *fmt, int n, va_list *ap) {
  if (!size) return 0;
  size_t o = 0;
  int used = 0;
  auto room = [&] { return o < size ? size - o : 0; };
  auto add = [&](int w) {
    if (w > 0) o += size_t(w);
    if (o >= size) o = size - 1;
  };
  const char *f = fmt ? fmt : "";
  while (*f && o + 1 < size) {
    if (*f != '%') {
      buf[o++] = *f++;
      continue;
    }
    if (f[1] == '%') {
      buf[o++] = '%';
      f += 2;
      continue;
    }
    // One conversion: flags, width, precision, length, conversion.
    char spec[32];
    size_t s = 0;
    spec[s++] = *f++;
    bool starW = false, starP = false;
    while (*f && std::strchr("-+ #0", *f) && s < 8) spec[s++] = *f++;
    if (*f == '*') {
      starW = true;
      spec[s++] = *f++;
    }
    while (*f >= '0' && *f <= '9' && s < 16) spec[s++] = *f++;
    if (*f == '.') {
      spec[s++] = *f++;
      if (*f == '*') {
        starP = true;
        spec[s++] = *f++;
      }
      while (*f >= '0' && *f <= '9' && s < 24) spec[s++] = *f++;
    }
    while (*f && std::strchr("hlqLjzt", *f)) f++;
    char conv = *f ? *f++ : 's';
    int wv = 0, pv = -1;
    Arg a;
    if (starW && used < n && take(ap, &a)) {
      used++;
      wv = int(a.u);
    }
    if (starP && used < n && take(ap, &a)) {
      used++;
      pv = int(a.u);
    }
    if (used >= n || !take(ap, &a)) {
      used = n;
      continue;  // no argument left for it
    }
    used++;
    spec[s] = 0;
    auto emit = [&](const char *suffix, auto v) {
      char sp[40];
      std::snprintf(sp, sizeof sp, "%s%s", spec, suffix);
      if (starW && starP)
        add(std::snprintf(buf + o, room(), sp, wv, pv, v));
      else if (starW)
        add(std::snprintf(buf + o, room(), sp, wv, v));
      else if (starP)
        add(std::snprintf(buf + o, room(), sp, pv, v));
      else
        add(std::snprintf(buf + o, room(), sp, v));
    };
    switch (conv) {
      case 's': {
        const char *t = static_cast<const char *>(a.p);
        if (a.vtype == DBGA_T_CSTR || a.vtype == DBGA_T_DATA) {
          // A counted text: its length bounds the precision.
          int p = starP && pv >= 0 && uint32_t(pv) < a.len ? pv : int(a.len);
          char sp[40];
          std::snprintf(sp, sizeof sp, "%%%s.*s", starW ? "*" : "");
          if (starW)
            add(std::snprintf(buf + o, room(), sp, wv, p, t ? t : ""));
          else
            add(std::snprintf(buf + o, room(), sp, p, t ? t : ""));
        } else if (a.vtype == DBGA_T_STR || a.vtype == DBGA_T_PTR) {
          emit("s", t ? t : "(null)");
        } else {
          emit("s", "");
        }
        break;
      }
      case 'p':
        emit("p", a.vtype == DBGA_T_PTR || a.vtype == DBGA_T_STR ? a.p : reinterpret_cast<const void *>(a.u));
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G': {
        char c[2] = {conv, 0};
        emit(c, a.vtype == DBGA_T_DBL ? a.d : double(a.u));
        break;
      }
      case 'c': {
        emit("c", int(a.u));
        break;
      }
      default: {
        char c[4] = {'l', 'l', conv == 'i' ? 'd' : conv, 0};
        unsigned long long v = a.vtype == DBGA_T_PTR ? uintptr_t(a.p) : a.u;
        if (conv == 'd' || conv == 'i') {
          // Narrow values are sign-extended from their width.
          long long sv = a.vtype == DBGA_T_UB1   ? (long long)int8_t(v)
                         : a.vtype == DBGA_T_UB2 ? (long long)int16_t(v)
                         : a.vtype == DBGA_T_UB4 ? (long long)int32_t(v)
                                                 : (long long)v;
          emit(c, sv);
        } else {
          emit(c, v);
        }
        break;
      }
    }
  }
  // Skip what the format did not use, so that the caller's list stays in step.
  for (Arg a; used < n && take(ap, &a);) used++;
  buf[o < size ? o : size - 1] = 0;
  return o < size ? o : size - 1;
}

}  // extern "C"
