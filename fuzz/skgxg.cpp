// The group-membership service's data files read back: the input after
// its first byte is the file, read whole into buffers too small, exact and
// larger, and line by line through buffers of a width the first byte picks
// (bits 0-5: 2 to 65 bytes, bit 6: the name right-aligned in 12 columns).
// A read whole must give the file's bytes or ask for its size; lines must
// fit their buffer and, in a file without NUL bytes, add up to the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/skgxg.h"
#include "fuzz/driver/fuzzctx.h"

namespace {

const std::string &home() {
  static const fz::Base base;  // removed at exit
  return base.dir();
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const uint8_t mode = data[0];
  const char *bytes = reinterpret_cast<const char *>(data) + 1;
  const size_t n = size - 1;
  const std::string &h = home();
  const int width = (mode & 0x40) ? 12 : 0;
  char path[SKGXG_PATH_MAX];
  snprintf(path, sizeof path, "%s/%*s.dat", h.c_str(), width, "gm");
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  check(n == 0 || write(fd, bytes, n) == ssize_t(n));
  close(fd);

  slerc e{};
  for (size_t room : {n ? n - 1 : 0, n, n + 7}) {
    // A buffer of exactly room bytes: the sanitizers see a read past it.
    char *buf = static_cast<char *>(std::malloc(room ? room : 1));
    size_t len = room;
    int rc = skgxgget(&e, h.c_str(), h.size(), "gm", width, buf, &len);
    if (room < n) {
      check(rc == -1 && len == n);
    } else {
      check(rc == 0 && len == n && std::memcmp(buf, bytes, n) == 0);
    }
    std::free(buf);
  }

  skgxgfile f{};
  check(skgxgfopen(&e, path, std::strlen(path), &f, SKGXG_READ) == 0);
  const size_t cap = 2 + (mode & 0x3f);
  char *line = static_cast<char *>(std::malloc(cap));
  std::string all;
  for (size_t i = 0; i <= n + 1; ++i) {
    size_t len = cap;
    if (skgxgfgets(&e, &f, line, &len) != 0) break;
    check(len < cap && std::strlen(line) == len);
    all.append(line, len);
  }
  std::free(line);
  skgxgfclose(&e, &f);
  // A buffer of two bytes admits no character and is refused.
  if (cap >= 3) {
    check((f.flags & SKGXG_EOF) != 0);
    if (std::memchr(bytes, '\0', n) == nullptr) check(all == std::string(bytes, n));
  }
  return 0;
}
