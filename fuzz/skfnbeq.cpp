// The bequeath connection's readers of outside bytes. The first byte picks
// what the rest is: even, an export record read by the client's open with
// default home and SID (names with a slash are left out, so nothing is
// opened outside the harness's directory); odd, the region file a server
// published, opened through a record naming it. An opened handle is then
// asked for everything a client asks of it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "client/skfnbeq.h"
#include "fuzz/driver/fuzztmp.h"

namespace {

void *alloc_cb(void *, size_t n, const char *) { return std::malloc(n ? n : 1); }
void free_cb(void *, void *p, const char *) { std::free(p); }

const std::string &home() {
  static std::string h;
  if (h.empty()) {
    h = fz::private_dir("quillfuzzbeq");
    if (mkdir((h + "/dbs").c_str(), 0700) != 0 || mkdir((h + "/bin").c_str(), 0700) != 0) std::abort();
    int fd = open((h + "/bin/talvek").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0700);
    if (fd < 0) std::abort();
    close(fd);
    // Relative homes of records resolve here, where nothing else lies.
    if (chdir(h.c_str()) != 0) std::abort();
  }
  return h;
}

template <class T>
void add(std::string &s, T v) {
  s.append(reinterpret_cast<const char *>(&v), sizeof v);
}

void use(skfnbeqOpenInfoHdl *h) {
  slos e;
  slosClear(&e);
  char buf[2048];
  size_t n = sizeof buf;
  if (skfnbeqGetConnectString(&e, h, "_fz", buf, &n) == 0 && n >= sizeof buf) __builtin_trap();
  n = 16;
  skfnbeqGetConnectString(&e, h, nullptr, buf, &n);
  n = sizeof buf;
  skfnbeqGetHome(&e, h, buf, &n);
  n = sizeof buf;
  skfnbeqGetSid(&e, h, buf, &n);
  char *text = nullptr;
  size_t len = 0;
  if (skfnbeqPreConnect(&e, h, &text, &len) == 0 && len && std::strlen(text) + 1 != len) __builtin_trap();
  skfnbeqPostConnect(&e, h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const std::string &dir = home();
  const char *body = reinterpret_cast<const char *>(data) + 1;
  size_t blen = size - 1;
  std::string rec;
  if (data[0] & 1) {
    std::string file = dir + "/dbs/ab_fz.dat";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    if (blen && write(fd, body, blen) != ssize_t(blen)) std::abort();
    close(fd);
    add(rec, uint16_t(0x0404));
    add(rec, uint32_t(blen));
    add(rec, uint16_t((2u << 10) | uint16_t(dir.size() + 1)));
    rec.append(dir.c_str(), dir.size() + 1);
    add(rec, uint16_t((3u << 10) | 3u));
    rec.append("fz", 3);
  } else {
    if (std::memchr(body, '/', blen)) return 0;
    rec.assign(body, blen);
  }
  slos e;
  slosClear(&e);
  skfnbeqOpenInfoHdl *h = nullptr;
  if (skfnbeqOpenInfo(&e, &h, rec.data(), rec.size(), "fzhome", "fz", nullptr, nullptr, alloc_cb, free_cb,
                      nullptr) != 0) {
    if (h) __builtin_trap();
    return 0;
  }
  if (!h) __builtin_trap();
  use(h);
  skfnbeqCloseInfo(&e, &h);
  if (h) __builtin_trap();
  return 0;
}
