// Helpers shared inside diag/core (dbgcint.h): errors raised in the context's
// facility, service-table output and typed-argument output.
#include "diag/core/dbgcint.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Misuse without a generic context cannot be signalled; it ends the
// process as an error with no frame would.
[[noreturn]] void no_context(const char *name) {
  fprintf(stderr, "internal error %s without a kernel context\n", name);
  abort();
}

}  // namespace

namespace dbgcfmt {

// The C formatter costs over a thousand instructions a line even for a
// plain "%s: %d"; dumps write hundreds of such lines.
int vformat(char *buf, size_t size, const char *fmt, va_list ap) {
  // Without a single byte there is no room even for the terminator.
  if (!size) return -1;
  char *out = buf, *const end = buf + size - 1;  // room for the terminator
  for (const char *f = fmt;;) {
    const char *pct = strchr(f, '%');
    size_t lit = pct ? size_t(pct - f) : strlen(f);
    if (lit > size_t(end - out)) return -1;
    memcpy(out, f, lit);
    out += lit;
    if (!pct) break;
    f = pct + 1;
    bool left = false, zero = false;
    // The two flags may come in any order and repeat. Others, such as '+' or '#', end up as an
    // unknown conversion and give -1.
    for (;; ++f) {
      if (*f == '-') left = true;
      else if (*f == '0') zero = true;
      else break;
    }
    size_t width = 0;
    while (*f >= '0' && *f <= '9') {
      width = width * 10 + size_t(*f++ - '0');
      // Tested at each digit, so a long run of digits cannot overflow the number. A '*' as width
      // is not served and falls to the default case.
      if (width > size) return -1;
    }
    long prec = -1;
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        ++f;
        prec = va_arg(ap, int);
        // As in C, a negative precision passed for '*' counts as none given.
        if (prec < 0) prec = -1;
      } else {
        prec = 0;
        while (*f >= '0' && *f <= '9') {
          prec = prec * 10 + (*f++ - '0');
          if (prec > long(size)) return -1;
        }
      }
    }
    enum { I, HH, H, L, LL, Z, J, T } len = I;
    // The second 'h' is stepped over inside the choice and the first by the ++f after the comma,
    // which is part of the same statement; the lines below work alike.
    if (*f == 'h') len = f[1] == 'h' ? (++f, HH) : H, ++f;
    else if (*f == 'l') len = f[1] == 'l' ? (++f, LL) : L, ++f;
    else if (*f == 'z') len = Z, ++f;
    else if (*f == 'j') len = J, ++f;
    else if (*f == 't') len = T, ++f;
    // A format that ends after '%' yields the terminator here, and the default case returns before
    // f is read again.
    char conv = *f++;
    // Room for the 20 decimal digits of the largest 64-bit value, or 16 hex digits with "0x" in
    // front.
    char digits[24];
    const char *body = digits;
    size_t blen = 0;
    char sign = 0;
    bool numeric = false;
    switch (conv) {
      case '%':
        if (left || zero || width || prec >= 0 || len != I) return -1;
        if (out == end) return -1;
        *out++ = '%';
        continue;
      case 'd': case 'i': case 'u': case 'x': case 'X': {
        if (prec >= 0) return -1;
        unsigned long long v;
        if (conv == 'd' || conv == 'i') {
          long long s;
          switch (len) {
            // Small types arrive promoted to int and are cut back here: 300 with "%hhd" prints 44.
            case HH: s = static_cast<signed char>(va_arg(ap, int)); break;
            case H: s = static_cast<short>(va_arg(ap, int)); break;
            case L: s = va_arg(ap, long); break;
            case LL: s = va_arg(ap, long long); break;
            case Z: s = va_arg(ap, ssize_t); break;
            case J: s = va_arg(ap, intmax_t); break;
            case T: s = va_arg(ap, ptrdiff_t); break;
            default: s = va_arg(ap, int); break;
          }
          if (s < 0) sign = '-';
          // Negated as unsigned, because the smallest long long has no positive counterpart; its
          // magnitude comes out as 9223372036854775808.
          v = s < 0 ? 0ull - static_cast<unsigned long long>(s) : static_cast<unsigned long long>(s);
        } else {
          switch (len) {
            case HH: v = static_cast<unsigned char>(va_arg(ap, unsigned)); break;
            case H: v = static_cast<unsigned short>(va_arg(ap, unsigned)); break;
            case L: v = va_arg(ap, unsigned long); break;
            case LL: v = va_arg(ap, unsigned long long); break;
            case Z: v = va_arg(ap, size_t); break;
            case J: v = va_arg(ap, uintmax_t); break;
            case T: v = static_cast<unsigned long long>(va_arg(ap, ptrdiff_t)); break;
            default: v = va_arg(ap, unsigned); break;
          }
        }
        body = dbgcfmt::digits(v, conv == 'x' || conv == 'X' ? 16 : 10, conv == 'X', digits + sizeof digits, &blen);
        numeric = true;
        break;
      }
      case 'p': {
        if (left || zero || width || prec >= 0 || len != I) return -1;
        uintptr_t v = reinterpret_cast<uintptr_t>(va_arg(ap, void *));
        if (!v) return -1;  // "(nil)": left to the C formatter
        // The digits sit at the end of the array, which leaves at least 8 bytes in front for the
        // prefix.
        char *p = const_cast<char *>(dbgcfmt::digits(v, 16, false, digits + sizeof digits, &blen));
        *--p = 'x';
        *--p = '0';
        body = p;
        blen += 2;
        break;
      }
      case 's': {
        if (zero || len != I) return -1;
        body = va_arg(ap, const char *);
        if (!body) return -1;
        // With a precision the text need not be terminated, as no more than prec bytes are read.
        blen = prec >= 0 ? strnlen(body, size_t(prec)) : strlen(body);
        break;
      }
      case 'c':
        if (zero || prec >= 0 || len != I) return -1;
        digits[0] = char(static_cast<unsigned char>(va_arg(ap, int)));
        blen = 1;
        break;
      default:
        return -1;
    }
    size_t whole = blen + (sign ? 1 : 0);
    // Example: "%05d" of -42 has 2 digits and a sign, so whole is 3 and pad 2. The sign is written
    // before the zeros, giving "-0042"; with "%5d" the blanks come before the sign.
    size_t pad = width > whole ? width - whole : 0;
    // Checked before the first byte of the field is written; end already leaves out the
    // terminator.
    if (whole + pad > size_t(end - out)) return -1;
    if (!left && !(zero && numeric)) {
      memset(out, ' ', pad);
      out += pad;
    }
    if (sign) *out++ = sign;
    if (!left && zero && numeric) {
      memset(out, '0', pad);
      out += pad;
    }
    memcpy(out, body, blen);
    out += blen;
    if (left) {
      memset(out, ' ', pad);
      out += pad;
    }
  }
  *out = '\0';
  return int(out - buf);
}

int vprint(char *buf, size_t size, const char *fmt, va_list ap) {
  va_list aq;
  // vformat consumes its list even when it gives up, so it gets a copy and vsnprintf can start
  // again from the first argument. Only vsnprintf can return a length of size or more, for a line
  // it cut.
  va_copy(aq, ap);
  int n = vformat(buf, size, fmt, aq);
  va_end(aq);
  if (n < 0) n = vsnprintf(buf, size, fmt, ap);
  return n;
}

}  // namespace dbgcfmt

extern "C" {

kgefa *dbgc_fac(dbgc *ctx) {
  // Looked up late for a context whose gp was set after its creation, then kept.
  if (!ctx->fac && ctx->gp) ctx->fac = ctx->gp->kgefac_;
  return ctx->fac;
}

void dbgc_ierr(dbgc *ctx, const char *name, int nargs, ...) {
  if (!ctx || !ctx->gp) no_context(name);
  uint64_t a[2] = {0, 0};
  va_list ap;
  va_start(ap, nargs);
  // The values are read as uint64_t and must be passed as such; a plain int would be the wrong
  // type. Values past the second are ignored.
  for (int i = 0; i < nargs && i < 2; ++i) a[i] = va_arg(ap, uint64_t);
  va_end(ap);
  kgefa *fac = dbgc_fac(ctx);
  // No break is needed between the cases, because kgesin raises the error and does not return.
  switch (nargs) {
    case 0:
      kgesin(ctx->gp, fac, name, 0);
    case 1:
      kgesin(ctx->gp, fac, name, 1, KGE_NUM(a[0]));
    default:
      kgesin(ctx->gp, fac, name, 2, KGE_NUM(a[0]), KGE_NUM(a[1]));
  }
}

void dbgc_ierr_texts(dbgc *ctx, const char *name, const char *t1, const char *t2, const char *t3,
                     const char *t4) {
  if (!ctx || !ctx->gp) no_context(name);
  // Null texts become empty ones, so the error carries four arguments in each case.
  auto s = [](const char *t) { return t ? t : ""; };
  kgesin(ctx->gp, dbgc_fac(ctx), name, 4, KGE_STR(s(t1)), KGE_STR(s(t2)), KGE_STR(s(t3)),
         KGE_STR(s(t4)));
}

void dbgc_ierr_mixed(dbgc *ctx, const char *name, const char *text, uint64_t n1, uint64_t n2) {
  if (!ctx || !ctx->gp) no_context(name);
  kgesin(ctx->gp, dbgc_fac(ctx), name, 3, KGE_STR(text ? text : ""), KGE_NUM(n1), KGE_NUM(n2));
}

void dbgc_signal_text(dbgc *ctx, int32_t errnum, const char *text) {
  kgesec1(ctx->gp, dbgc_fac(ctx), errnum, KGE_STR(text ? text : ""));
}

void dbgc_signal_num(dbgc *ctx, int32_t errnum, uint64_t n) {
  kgesec1(ctx->gp, dbgc_fac(ctx), errnum, KGE_NUM(n));
}

int dbgc_trcprintf(dbgc *ctx, const char *fmt, ...) {
  if (!ctx || !ctx->gp || !ctx->gp->kgsfpt_ || !ctx->gp->kgsfpt_->trace_printf) return 0;
  // Room for a full path and its label; longer lines are cut.
  char buf[1200];
  va_list ap;
  va_start(ap, fmt);
  int n = dbgcfmt::vprint(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return 0;
  // The context's own trace service takes the text as it is.
  if (ctx->gp->kgsfpt_->trace_printf == dbgc_wrf)
    return dbgc_wrf_text(ctx->gp, buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
  // Passed through "%s" so that a '%' in the finished text is not taken as a conversion again.
  return ctx->gp->kgsfpt_->trace_printf(ctx->gp, "%s", buf);
}

// The context's own function comes first, then the service table's, then dbgc_wrfn, so the result
// is not null even without a context.
dbgc_typed_fn dbgc_typed_out(dbgc *ctx) {
  if (ctx && ctx->typed_out) return ctx->typed_out;
  if (ctx && ctx->gp && ctx->gp->kgsfpt_ && ctx->gp->kgsfpt_->trace_printf_typed)
    return ctx->gp->kgsfpt_->trace_printf_typed;
  return dbgc_wrfn;
}

}  // extern "C"
