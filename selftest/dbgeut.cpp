// The report writer shared by the extractor self-tests.
#include "selftest/dbgeut.h"

#include <cstdio>
#include <cstring>

namespace dbgeut {

namespace {
constexpr char kTrunc[] = "TRUNCATED\n";
}

void Rep::vp(const char *fmt, va_list ap) {
  if (full_ || !size_) return;
  int32_t room = size_ - n_;
  int len = vsnprintf(buf_ + n_, size_t(room), fmt, ap);
  if (len >= 0 && len < room) {
    n_ += len;
    return;
  }
  // The piece did not fit: drop its cut part and close the report with
  // the mark as a line of its own, in place of the lines it needs room
  // from. A buffer too small for the mark keeps what fitted.
  buf_[n_] = 0;
  full_ = true;
  const int32_t tl = int32_t(sizeof kTrunc - 1);
  if (tl < size_) {
    int32_t at = n_ < size_ - tl - 1 ? n_ : size_ - tl - 1;
    while (at > 0 && buf_[at - 1] != '\n') --at;
    std::memcpy(buf_ + at, kTrunc, sizeof kTrunc);
    n_ = at + tl;
  }
}

void Rep::p(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vp(fmt, ap);
  va_end(ap);
}

bool kwmatch(const char *arg, int32_t len, const char *kw) {
  if (len < 0 || (len > 0 && !arg)) return false;
  size_t kl = std::strlen(kw);
  if (size_t(len) > kl) return false;
  return std::memcmp(arg, kw, size_t(len)) == 0;
}

}  // namespace dbgeut
