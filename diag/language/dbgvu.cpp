// Text-to-number and text-to-time conversions of the language front end
// (dbgvu.h).
#include "diag/language/dbgvu.h"

#include <cstdlib>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "platform/runtime/sl8.h"

namespace {

// The test looks at the first two characters only and wants at least one more after them: "0x1F"
// is hex, while "0x", " 0x1F" and "-0x1F" are not.
bool hexPrefixed(const char *t) {
  return std::strlen(t) > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
}

}  // namespace

extern "C" int dbgvu_str_to_ub4(const char *text, uint32_t *out) {
  *out = 0;
  if (!text) return 0;
  int base = hexPrefixed(text) ? 16 : 10;
  char *end = nullptr;
  unsigned long v = std::strtoul(text, &end, base);
  // Conversion must reach the terminator, so "12x" is refused and *out keeps its 0.
  if (*end != '\0') return 0;
  // strtoul's rules on a 32-bit word: a magnitude beyond 32 bits saturates,
  // a minus sign negates modulo 2^32.
  const char *p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  bool neg = *p == '-';
  // For a minus sign strtoul returns the negated value, and negating again gives the magnitude:
  // "-5" has magnitude 5 and is stored as 4294967291, while "4294967296" is stored as 4294967295.
  unsigned long mag = neg ? 0ul - v : v;
  if (mag > 0xFFFFFFFFul)
    *out = 0xFFFFFFFFu;
  else
    *out = neg ? uint32_t(0u - uint32_t(mag)) : uint32_t(mag);
  return 1;
}

extern "C" int dbgvu_str_to_ub8(const char *text, uint64_t *out) {
  *out = 0;
  if (!text) return 0;
  int err = 0;
  uint64_t v = Slu8FrTextErr(text, hexPrefixed(text) ? 0 : 10, &err);
  if (err) return 0;
  *out = v;
  return 1;
}

extern "C" int dbgvu_str_to_sb8(const char *text, int64_t *out) {
  *out = 0;
  if (!text) return 0;
  int err = 0;
  int64_t v = Sls8FrTextErr(text, hexPrefixed(text) ? 16 : 10, &err);
  if (err) return 0;
  *out = v;
  return 1;
}

extern "C" int32_t dbgvu_str_to_jtim(dbgc *ctx, const char *text, size_t len, const ldidate *ref, ldidate *out) {
  if (!ctx->nls.lxhnd) dbgfdin_diagctx_init_nls(ctx);
  if (!ctx->nls.mask[DBGC_DATEFMT_TRACE]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
  auto *glo = static_cast<lxglo *>(ctx->nls.glo);
  auto *lang = static_cast<lxlhd *>(ctx->nls.lxhnd);
  lditz tz{};
  // The zone is taken from ref before parsing, since the parser needs it as the default; a failure
  // here is returned without reading the text.
  int32_t rc = LdiDateExtractTZ(glo, lang, ref, &tz);
  if (!rc)
    rc = LdiDateFromString(glo, lang, 0, text, len, static_cast<const ldifmt *>(ctx->nls.mask[DBGC_DATEFMT_TRACE]),
                           LDI_TSTZ, &tz, ref, out, ctx->nls.datectx, 0);
  return rc;
}

extern "C" size_t dbgvu_shown_text(const char *in, size_t n, char *out, size_t size) {
  if (!size) return 0;
  static const char kHex[] = "0123456789abcdef";
  size_t o = 0;
  for (size_t i = 0; i < n && in[i]; ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    bool ctl = (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f;
    size_t need = ctl ? 4 : 1;
    // The >= keeps a byte for the terminator, and an escape is written whole or not at all: an ESC
    // byte needs size 5 for "\x1b"; with size 4 the result is empty.
    if (o + need >= size) break;
    if (ctl) {
      out[o++] = '\\';
      out[o++] = 'x';
      out[o++] = kHex[c >> 4];
      out[o++] = kHex[c & 0xf];
    } else {
      out[o++] = char(c);
    }
  }
  out[o] = '\0';
  return o;
}
