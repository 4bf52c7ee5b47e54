#include "platform/runtime/sl8.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

bool badText(const char *text, const char *end) {
  if (end == text) return true;
  while (*end && std::isspace(static_cast<unsigned char>(*end))) end++;
  return *end != '\0';
}

}  // namespace

extern "C" uint64_t Slu8FrTextErr(const char *text, int base, int *err) {
  int e = 1;
  uint64_t v = 0;
  if (text) {
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) p++;
    // strtoull would wrap a negative text around.
    if (*p != '-') {
      char *end = nullptr;
      errno = 0;
      unsigned long long r = std::strtoull(p, &end, base);
      if (errno == 0 && !badText(p, end)) {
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
