// Runtime library: text to 64-bit numbers (sl8.h).
#include "platform/runtime/sl8.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

// Only leading blanks are allowed: the number must end the text.
bool badText(const char *text, const char *end) { return end == text || *end != '\0'; }

}  // namespace

extern "C" uint64_t Slu8FrTextErr(const char *text, int base, int *err) {
  int e = 1;
  uint64_t v = 0;
  if (text) {
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) p++;
    // strtoull would wrap a negative text around: of those only a zero
    // ("-0") is a value of the type.
    {
      char *end = nullptr;
      errno = 0;
      unsigned long long r = std::strtoull(p, &end, base);
      if (errno == 0 && !badText(p, end) && (*p != '-' || r == 0)) {
        v = r;
        e = 0;
      }
    }
  }
  if (err) *err = e;
  return e ? 0 : v;
}

extern "C" int64_t Sls8FrTextErr(const char *text, int base, int *err) {
  int e = 1;
  int64_t v = 0;
  if (text) {
    char *end = nullptr;
    errno = 0;
    long long r = std::strtoll(text, &end, base);
    if (errno == 0 && !badText(text, end)) {
      v = r;
      e = 0;
    }
  }
  if (err) *err = e;
  return e ? 0 : v;
}
