// Message catalogues as found on disk: loaded from a catalogue file of a
// temporary home, then looked up by the numbers the file names, with and
// without a message cache, into small and large buffers.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/driver/fuzztmp.h"
#include "platform/nls/lms.h"

namespace {

using fz::private_dir;

struct Home {
  std::string dir, file;
  Home() {
    dir = private_dir("quillfuzz");
    if (mkdir((dir + "/mesg").c_str(), 0700) != 0) std::abort();
    file = dir + "/mesg/fz.msg";
    setenv("TALVEK_HOME", dir.c_str(), 1);
  }
  ~Home() {
    unlink(file.c_str());
    rmdir((dir + "/mesg").c_str());
    rmdir(dir.c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Home home;
  if (size > 8192) return 0;
  FILE *f = std::fopen(home.file.c_str(), "wb");
  if (!f) std::abort();
  // The names the lookup asks for come first, so that the body is reached.
  std::fputs("facility FZ\nproduct QF\n", f);
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  lmshd h;
  int32_t err = -1;
  if (!lmsaicmt(&h, 0, "qf", "fz", 0, nullptr, nullptr, &err)) return 0;
  alignas(16) unsigned char cache[LMS_CACHE_MIN * 4];
  if (lmsacin(cache, sizeof cache, 1) == 0) lmsacbn(&h, cache, 0);
  char small[8], big[512];
  // Every leading number of a line, plus a few that are not there.
  const char *p = reinterpret_cast<const char *>(data), *end = p + size;
  for (int k = 0; p < end && k < 64; ++k) {
    uint32_t num = 0;
    while (p < end && *p >= '0' && *p <= '9') num = num * 10 + uint32_t(*p++ - '0');
    for (char *buf : {small, big}) {
      size_t room = buf == small ? sizeof small : sizeof big;
      const char *t = lmsagbf(&h, num, buf, room);
      if (t != buf || std::strlen(buf) >= room) std::abort();
    }
    if (!lmsagbf(&h, num, nullptr, 0)) std::abort();
    const void *nl = std::memchr(p, '\n', size_t(end - p));
    p = nl ? static_cast<const char *>(nl) + 1 : end;
  }
  for (uint32_t num : {0u, 1u, 4294967295u}) lmsagbf(&h, num, big, sizeof big);
  lmsatrm(&h);
  return 0;
}
