// Very-large-memory windows: window sizes, creation and its refusals, units
// mapped one by one and pages rearranged in remap mode (both checked against
// the backing file), recycling of released units, neighbours, protection of
// single-unit windows, and removal.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "osd/skgmrlm.h"
#include "osd/sskgm.h"
#include "osd/sskgmvlm.h"
#include "osd/skgm_host.h"

namespace {

using skgmtest::ShmGuard;
using skgmtest::SidScope;

const uint64_t K32 = 32768;

// Sets environment variables for one scope and restores them.
class Env {
 public:
  void set(const char *name, const char *value) {
    if (!saved_.count(name)) {
      const char *old = getenv(name);
      saved_[name] = old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string());
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~Env() {
    for (auto &kv : saved_) {
      if (kv.second.first) setenv(kv.first.c_str(), kv.second.second.c_str(), 1);
      else unsetenv(kv.first.c_str());
    }
  }

 private:
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("VLM_MAP_SIZE", nullptr);
    env.set("VLM_WINDOW_SIZE", nullptr);
    env.set("VLM_FASTCREATE", nullptr);
    env.set("DISABLE_REMAP", nullptr);
    env.set("DISABLE_MAP_LOCK", nullptr);
    // 256 keys a process: tests running side by side have nearby pids.
    key = 0x52000000u | ((uint32_t(getpid()) & 0xffff) << 8);
  }
  int32_t create(uint64_t size, int winflags = 0) {
    return sskgm_vlmget(key++, uint32_t(size), uint32_t(size >> 32), 0600 | IPC_CREAT | IPC_EXCL, winflags, 4096);
  }
  std::string file(int32_t id) { return "/dev/shm/tvk_" + std::string(getenv("TALVEK_SID")) + "_" + std::to_string(id); }
  // The bytes of the backing file at an offset.
  std::string file_bytes(int32_t id, off_t off, size_t n) {
    int fd = open(file(id).c_str(), O_RDONLY);
    std::string s(n, '\0');
    if (fd < 0 || pread(fd, s.data(), n, off) != ssize_t(n)) s = "?";
    if (fd >= 0) close(fd);
    return s;
  }
  Env env;
  ShmGuard guard;
  uint32_t key = 0;
};

TEST(WindowSize, FromTheEnvironmentRoundedToUnitAndGranule) {
  Env env;
  struct Case {
    const char *window, *unit;
    uint64_t granule, want;
  } cases[] = {
      {nullptr, nullptr, 4194304, 0x20000000},
      {"0x1000000F", nullptr, 0, 0x10000000},
      {"0x38000", "65536", 0, 0x30000},
      {"0x700000", nullptr, 0x400000, 0x400000},
  };
  for (const Case &c : cases) {
    env.set("VLM_WINDOW_SIZE", c.window);
    env.set("VLM_MAP_SIZE", c.unit);
    EXPECT_EQ(sskgm_vlmwindowsz(0, 0, c.granule), c.want) << (c.window ? c.window : "default");
    EXPECT_EQ(sskgm_vlmpgsz(), c.unit ? 65536u : 32768u);
  }
  EXPECT_EQ(sskgm_vlminit(), 0);
}

TEST_F(Windows, NoInstanceIdNoWindowSegment) {
  const char *ids[] = {nullptr, "", "..", "a/b"};
  for (const char *v : ids) {
    env.set("TALVEK_SID", v);
    int before = guard.fresh();
    EXPECT_EQ(create(16 * K32), -1);
    EXPECT_EQ(guard.fresh(), before);
    char buf[300];
    EXPECT_EQ(sskgm_vlmfilenm(buf, sizeof buf, 5), -1);
  }
  // Window flag 0x1000 limits the size.
  SidScope sid("w");
  EXPECT_EQ(create(0x40000001ull, 0x1000), -1);
  EXPECT_EQ(errno, EINVAL);
}

// The window back end of the segment choice: created exclusively with the
// process's sub-area size, and found again by key.
TEST_F(Windows, ShmfsCreatesExclusivelyAndFinds) {
  SidScope sid("s");
  skgm_cx cx{};
  slerc e{};
  cx.mode = 0600;
  uint64_t saved = sskgmqsubareasz();
  sskgmsetsubareasz(4096);
  uint32_t k = key++;
  int32_t id = sskgmget_use_shmfs(&e, &cx, k, 1, 16 * K32, nullptr, 0);
  ASSERT_GE(id, 0) << errno;
  struct stat st;
  ASSERT_EQ(stat(file(id).c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), 16 * K32);
  EXPECT_EQ(sskgm_vlmget_granule_size(id, 0), 4096u);
  EXPECT_EQ(sskgmget_use_shmfs(&e, &cx, k, 0, 0, nullptr, 0), id);
  EXPECT_EQ(sskgmget_use_shmfs(&e, &cx, k, 1, 16 * K32, nullptr, 0), -1);
  EXPECT_EQ(sskgm_vlmrm(id), 0);
  EXPECT_EQ(sskgmget_use_shmfs(&e, &cx, k, 0, 0, nullptr, 0), -1);
  sskgmsetsubareasz(saved);
}

TEST_F(Windows, UnitsMappedOneByOneAreRecycledInReleaseOrder) {
  SidScope sid("u");
  env.set("DISABLE_REMAP", "1");
  int32_t id = create(16 * K32);
  ASSERT_GE(id, 0) << errno;
  struct stat st;
  ASSERT_EQ(stat(file(id).c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), 16 * K32);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(sskgm_vlmfile(id), 1);
  uint64_t size = 0;
  EXPECT_EQ(sskgm_vlmsegsz(id, &size), 0);
  EXPECT_EQ(size, 16 * K32);
  EXPECT_EQ(sskgm_vlmget_granule_size(id, 0), 4096u);
  // The page as written, field by field.
  sskgm_vlmdesc d;
  void *p = shmat(id, nullptr, SHM_RDONLY);
  ASSERT_NE(p, reinterpret_cast<void *>(-1));
  memcpy(&d, p, sizeof d);
  shmdt(p);
  EXPECT_EQ(d.fileid, uint32_t(id));
  EXPECT_EQ(d.fileid2, uint32_t(id));
  EXPECT_EQ(d.flags, 0x6u);
  EXPECT_EQ(d.unit, 32768u);

  // A window of four units, buffers of 8 KB (four per unit).
  skgmvlmwcb *w = nullptr;
  char *win = static_cast<char *>(sskgm_vlmatw(id, nullptr, 0, 4 * K32, 8192, 64, &w));
  ASSERT_NE(win, reinterpret_cast<char *>(-1)) << errno;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->h, 4u);
  EXPECT_EQ(w->bpu, 4u);
  EXPECT_EQ(w->remap, 0u);
  EXPECT_EQ(w->nfree, 4u);
  // Buffers 0, 4, 8, 12: one per slot, four busy units.
  void *a[5] = {};
  for (int i = 0; i < 4; ++i) {
    int r = sskgm_vlmmap(w, uint32_t(4 * i), &a[i], 0);
    EXPECT_GE(r, 0) << i;
    ASSERT_NE(a[i], nullptr);
    snprintf(static_cast<char *>(a[i]), 16, "buf%d", 4 * i);
  }
  EXPECT_EQ(sskgm_vlmmap(w, 16, &a[4], 0), -2);
  EXPECT_EQ(a[4], nullptr);
  // The data lives at the buffer's place in the file.
  EXPECT_EQ(file_bytes(id, 8 * 8192, 4), "buf8");
  // Release slot 2's buffer then slot 0's: slot 4 takes slot 2's unit.
  EXPECT_EQ(sskgm_vlmunmap(w, 8), 0);
  EXPECT_EQ(sskgm_vlmunmap(w, 0), 0);
  EXPECT_EQ(sskgm_vlmunmap(w, 0), -1);
  EXPECT_EQ(sskgm_vlmmap(w, 17, &a[4], 0), 1);
  EXPECT_EQ(a[4], static_cast<char *>(a[2]) + 8192);
  void *gone = nullptr;
  EXPECT_EQ(sskgm_vlmgetvaddr(w, 8, &gone), -1);
  void *still = nullptr;
  EXPECT_EQ(sskgm_vlmgetvaddr(w, 1, &still), 0);
  EXPECT_EQ(still, static_cast<char *>(a[0]) + 8192);
  memcpy(a[4], "b17", 3);
  EXPECT_EQ(file_bytes(id, 17 * 8192, 3), "b17");
  // A slot still bound costs nothing: the same address, result 0.
  void *again = nullptr;
  EXPECT_EQ(sskgm_vlmmap(w, 1, &again, 0), 0);
  EXPECT_EQ(again, still);
  EXPECT_EQ(sskgm_vlmmap(w, 4096, &again, 0), -1);

  // Another process attaches read-only and reads through its own window.
  pid_t child = fork();
  if (child == 0) {
    skgmvlmwcb *w2 = nullptr;
    char *b = static_cast<char *>(sskgm_vlmatw(id, nullptr, SHM_RDONLY, 4 * K32, 8192, 64, &w2));
    if (b == reinterpret_cast<char *>(-1)) _exit(2);
    void *x = nullptr;
    if (sskgm_vlmmap(w2, 17, &x, 1) < 0 || memcmp(x, "b17", 3) != 0) _exit(3);
    _exit(sskgm_vlmdtw(b, w2) == 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(sskgm_vlmdtw(win, nullptr), 0);
  EXPECT_EQ(sskgm_vlmdtw(win, nullptr), -1);
  EXPECT_EQ(sskgm_vlmrm(id), 0);
  EXPECT_TRUE(sid.files().empty());
  EXPECT_EQ(sskgm_vlmfile(id), 0);
}

TEST_F(Windows, RemapModeRearrangesPagesLockedOrNot) {
  SidScope sid("m");
  env.set("VLM_FASTCREATE", "1");
  for (const char *nolock : {"1", static_cast<const char *>(nullptr)}) {
    env.set("DISABLE_MAP_LOCK", nolock);
    int32_t id = create(16 * K32);
    ASSERT_GE(id, 0) << errno;
    // A small window stays within the locked-memory limit when locked.
    skgmvlmwcb *w = nullptr;
    char *win = static_cast<char *>(sskgm_vlmatw(id, nullptr, 0, 2 * K32, 2048, 256, &w));
    ASSERT_NE(win, reinterpret_cast<char *>(-1)) << errno << (nolock ? " unlocked" : " locked");
    EXPECT_EQ(w->remap, 1u);
    EXPECT_EQ(w->bpu, 16u);
    void *a = nullptr;
    ASSERT_EQ(sskgm_vlmmap(w, 36, &a, 0), 1);  // slot 2, position 4
    sskgm_vlment *e = w->slots[2].ent;
    ASSERT_NE(e, nullptr);
    // Both 2 KB buffers of the page are remapped after one was mapped.
    EXPECT_EQ(e->remapped, 0x30);
    memcpy(a, "r36", 3);
    EXPECT_EQ(file_bytes(id, 36 * 2048, 3), "r36");
    void *b = nullptr;
    EXPECT_EQ(sskgm_vlmmap(w, 37, &b, 0), 0);
    EXPECT_EQ(b, static_cast<char *>(a) + 2048);
    EXPECT_EQ(sskgm_vlmmap(w, 38, &b, 0), 1);
    EXPECT_EQ(e->remapped, 0xF0);
    // Neighbours inside a unit.
    int32_t next = 0, prev = 0;
    EXPECT_EQ(sskgm_getnextbuf(37, &next, &prev, w), 0);
    EXPECT_EQ(next, 38);
    EXPECT_EQ(prev, 36);
    EXPECT_EQ(sskgm_vlmdtw(nullptr, w), 0);
    EXPECT_EQ(sskgm_vlmrm(id), 0);
  }
  EXPECT_TRUE(sid.files().empty());
}

TEST_F(Windows, RefusedShapesLeaveNothingMapped) {
  SidScope sid("r");
  env.set("DISABLE_REMAP", "1");
  int32_t id = create(16 * K32);
  ASSERT_GE(id, 0);
  struct Case {
    uint64_t win, buf;
    uint32_t n;
  } cases[] = {
      {4 * K32, 24576, 64},   // neither divides the other
      {K32 / 2, 8192, 64},    // smaller than a unit
      {4 * K32, 1024, 64},    // 32 buffers in a unit
      {4 * K32, 8192, 8},     // buffers do not fill the window
      {32 * K32, 8192, 0},    // larger than the area
  };
  for (const Case &c : cases) {
    skgmvlmwcb *w = nullptr;
    errno = 0;
    EXPECT_EQ(sskgm_vlmatw(id, nullptr, 0, c.win, c.buf, c.n, &w), reinterpret_cast<void *>(-1)) << c.buf;
    EXPECT_NE(errno, 0);
    EXPECT_EQ(w, nullptr);
  }
  EXPECT_EQ(sskgm_vlmprotect(&id, 4, PROT_READ), 1);
  EXPECT_EQ(sskgm_vlmrm(id), 0);
}

TEST_F(Windows, SingleUnitWindowsAreProtectedByRemapping) {
  SidScope sid("p");
  env.set("DISABLE_REMAP", "1");
  int32_t id = create(4 * K32);
  ASSERT_GE(id, 0);
  skgmvlmwcb *w = nullptr;
  char *win = static_cast<char *>(sskgm_vlmatw(id, nullptr, 0, K32, K32, 4, &w));
  ASSERT_NE(win, reinterpret_cast<char *>(-1)) << errno;
  EXPECT_EQ(w->h, 1u);
  void *a = nullptr;
  EXPECT_EQ(sskgm_vlmmap(w, 0, &a, 0), -1);  // a single entry has no buffers to map
  win[100] = 'q';
  EXPECT_EQ(sskgm_vlmprotect(win, 4096, PROT_READ), 0);
  EXPECT_EQ(win[100], 'q');
  EXPECT_EQ(sskgm_vlmprotect(win + K32 - 4096, 8192, PROT_READ), 1);  // leaves the window
  EXPECT_EQ(sskgm_vlmprotect(win, 4096, PROT_READ | PROT_WRITE), 0);
  win[101] = 'r';
  EXPECT_EQ(file_bytes(id, 100, 2), "qr");
  EXPECT_EQ(sskgm_vlmdtw(win, nullptr), 0);
  EXPECT_EQ(sskgm_vlmrm(id), 0);
}

}  // namespace

namespace {

TEST_F(Windows, ARealmAreaMappedThroughItsWindow) {
  SidScope sid("z");
  env.set("DISABLE_REMAP", "1");
  env.set("VLM_WINDOW_SIZE", "0x40000");
  skgmtest::Host h;
  skgcb table;
  skgm_cx cx;
  slerc e{};
  ASSERT_EQ(skgmtest::init_context(h, table, cx, e), 1);
  std::string name = "qtvlm" + std::to_string(getpid());
  skgm_realm_desc rd;
  memset(&rd, 0, sizeof rd);
  memcpy(rd.name, name.data(), name.size());
  rd.namelen = uint32_t(name.size());
  skgm_area_desc a = skgmtest::area("win", 1 << 20, SKGM_AF_VLM | SKGM_AF_CONTIG, 0, 8192);
  skgm_handle *hd = nullptr;
  ASSERT_EQ(skgmcreate(&e, &cx, &rd, 1, &a, &hd), 1) << e.slercoer << " " << e.slercerrno << " " << h.label;
  ASSERT_NE(cx.vlmwcb, nullptr);
  void *p = nullptr;
  ASSERT_NE(skgmmap(&e, &cx, hd, 0, 5, 1, &p), nullptr) << e.slercoer;
  memcpy(p, "five", 4);
  EXPECT_EQ(skgmvaddress(&e, &cx, hd, 0, 5, 1), p);
  EXPECT_EQ(skgmunmap(&e, &cx, hd, 0, 5, 1), 1);
  ASSERT_EQ(sid.files().size(), 1u);
  int fd = open(("/dev/shm/" + sid.files()[0]).c_str(), O_RDONLY);
  char got[4] = {};
  EXPECT_EQ(pread(fd, got, 4, 5 * 8192), 4);
  close(fd);
  EXPECT_EQ(memcmp(got, "five", 4), 0);
  skgmtest::remove_realm(e, cx, hd, sid);
}

}  // namespace
