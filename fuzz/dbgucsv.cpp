// The line parser in both modes over arbitrary lines and buffer sizes: the
// first two bytes choose the buffer size and the field maximum, the third
// the delimiter.
#include <cstdint>
#include <cstring>
#include <vector>

#include "diag/extractor/dbgucsv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3 || size > 40000) return 0;
  int32_t bufsize = data[0] * 8;
  int32_t maximum = data[1] % 24;
  char delim = char(data[2]);
  std::vector<char> line(reinterpret_cast<const char *>(data) + 3, reinterpret_cast<const char *>(data) + size);
  line.push_back('\0');
  // Exact sizes so that an overrun reaches the red zones.
  std::vector<char> buf(static_cast<size_t>(bufsize));
  std::vector<char *> tokens(static_cast<size_t>(maximum) + 1);
  int32_t rc = dbgucsv_parse(line.data(), bufsize ? buf.data() : nullptr, bufsize, tokens.data(), maximum, delim);
  if (rc > maximum) __builtin_trap();
  for (int32_t i = 0; i < rc; ++i) {
    const char *t = tokens[size_t(i)];
    if (t < buf.data() || t >= buf.data() + bufsize) __builtin_trap();
    if (!memchr(t, '\0', size_t(buf.data() + bufsize - t))) __builtin_trap();
  }
  std::vector<int64_t> nums(size_t(maximum) + 1);
  rc = dbgucsv_parseUB8(line.data(), nums.data(), maximum, delim);
  if (rc > maximum || rc < -5) __builtin_trap();
  return 0;
}
