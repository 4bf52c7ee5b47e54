// The memory-locking process, against a stand-in program speaking the
// records: byte images, start-up by double fork, failed starts with their
// alert lines, short replies, a program that died, refused addresses, and
// the requests of a re-initialisation.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "osd/skgdism.h"
#include "osd/skgmrlm.h"
#include "osd/sskgm.h"
#include "osd/skgm_host.h"

namespace {

using skgmtest::Host;
using skgmtest::ShmGuard;
using skgmtest::SidScope;
using skgmtest::TmpDir;

std::vector<std::string> lines_of(const std::string &path) {
  std::ifstream f(path);
  std::vector<std::string> out;
  std::string l;
  while (std::getline(f, l)) out.push_back(l);
  return out;
}

// Waits until a process is gone or a zombie.
bool gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    if (!std::getline(st, s)) return true;
    size_t close = s.rfind(')');
    if (close != std::string::npos && close + 2 < s.size() && s[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

pid_t parent_of(pid_t pid) {
  std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  std::getline(st, s);
  size_t close = s.rfind(')');
  int ppid = -1;
  char state;
  if (close != std::string::npos) sscanf(s.c_str() + close + 1, " %c %d", &state, &ppid);
  return ppid;
}

class Dism : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(skgmtest::init_context(h, table, cx, e), 1);
    home = dir.path();
    ASSERT_EQ(mkdir((home + "/bin").c_str(), 0755), 0);
    log = home + "/requests";
    keep("TALVEK_HOME", home.c_str());
    keep("QT_DISM_LOG", log.c_str());
    keep("QT_DISM_MODE", nullptr);
    keep("TVKDISM_TRC", nullptr);
  }
  void TearDown() override {
    skgdism_destroy();
    for (auto &kv : saved) {
      if (kv.second.first) setenv(kv.first.c_str(), kv.second.second.c_str(), 1);
      else unsetenv(kv.first.c_str());
    }
  }
  void keep(const char *name, const char *value) {
    const char *old = getenv(name);
    saved[name] = {old != nullptr, old ? old : ""};
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  void install() {
    ASSERT_EQ(symlink(QUILL_FIXTURE_DIR "/tvkdism", (home + "/bin/tvkdism").c_str()), 0);
  }
  Host h;
  skgcb table;
  skgm_cx cx;
  slerc e{};
  TmpDir dir;
  std::string home, log;
  std::map<std::string, std::pair<bool, std::string>> saved;
  SidScope sid{"d"};
};

TEST(DismRecords, ByteImagesAndReplyChecks) {
  skgdism_req q;
  memset(&q, 0, sizeof q);
  q.magic = SKGDISM_REQ_MAGIC;
  q.version = 2;
  q.op = 16;
  q.segid = 0x01020304;
  q.base = 0x12000000;
  q.flags = 0x8000;
  q.start = 0x12100000;
  q.len = 0x100000;
  q.location = 0x0708;
  q.trailer = SKGDISM_REP_MAGIC;
  const unsigned char want[] = {0xb5, 0x0c, 0x1a, 0x50, 2, 0, 0, 0, 16, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0, 0x12,
                                0, 0x80, 0, 0, 0, 0, 0x10, 0x12, 0, 0, 0x10, 0, 8, 7};
  EXPECT_EQ(memcmp(&q, want, sizeof want), 0);
  const unsigned char *b = reinterpret_cast<const unsigned char *>(&q);
  for (size_t i = 34; i < 1304; ++i) ASSERT_EQ(b[i], 0) << i;
  const unsigned char tail[] = {0x05, 0xa1, 0xc0, 0x5b};
  EXPECT_EQ(memcmp(b + 1304, tail, 4), 0);

  struct Case {
    size_t n;
    uint32_t magic, status, trailer;
    int ok;
    uint32_t rstatus, loc, value;
  } cases[] = {
      {284, SKGDISM_REP_MAGIC, 1, SKGDISM_REQ_MAGIC, 1, 1, 0, 0},
      {100, SKGDISM_REP_MAGIC, 1, SKGDISM_REQ_MAGIC, 0, 0x30000, 2, 100},
      {0, SKGDISM_REP_MAGIC, 1, SKGDISM_REQ_MAGIC, 0, 0x30000, 2, 0},
      {284, 0x1234, 1, SKGDISM_REQ_MAGIC, 0, 0x30000, 3, 0x1234},
      {284, SKGDISM_REP_MAGIC, 1, 0x99, 0, 0x30000, 4, 0x99},
      {284, SKGDISM_REP_MAGIC, 0x20000, SKGDISM_REQ_MAGIC, 0, 0x20000, 0, 0},
      {284, SKGDISM_REP_MAGIC, 0x50000, SKGDISM_REQ_MAGIC, 1, 0x50000, 0, 0},
  };
  for (const Case &c : cases) {
    skgdism_rep r;
    memset(&r, 0, sizeof r);
    r.magic = c.magic;
    r.version = 2;
    r.status = c.status;
    r.trailer = c.trailer;
    EXPECT_EQ(skgdism_check_reply(&r, c.n), c.ok) << c.n << " " << c.magic;
    EXPECT_EQ(r.status, c.rstatus) << c.n << " " << c.magic;
    EXPECT_EQ(r.location, c.loc) << c.n << " " << c.magic;
    EXPECT_EQ(r.value, c.value) << c.n << " " << c.magic;
  }
}

TEST_F(Dism, NoProcessAnswersNothingAndWritesNothing) {
  EXPECT_EQ(skgdism_available(), 0);
  EXPECT_EQ(sskgmdism_comm(&e, &cx, nullptr, SKGDISM_OP_PING, 0, 0, 0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(sskgmdism_comm(&e, &cx, nullptr, SKGDISM_OP_LOCK, 1, 0x12000000, 0x8000, 0x12000000, 4096, 1, nullptr),
            1);
  EXPECT_EQ(sskgmdism_comm(&e, &cx, nullptr, 512, 0, 0, 0, 0, 0, 0, nullptr), 1);
  EXPECT_TRUE(h.alert.empty());
  EXPECT_TRUE(h.trace.empty());
  EXPECT_TRUE(lines_of(log).empty());
}

TEST_F(Dism, StartsDetachedAnswersAndExits) {
  install();
  ASSERT_EQ(sskgmdism_create_lckmstr(&e, &cx, nullptr), 1);
  ASSERT_EQ(skgdism_available(), 1);
  unsigned pid = 0;
  ASSERT_EQ(sscanf(h.alert.c_str(), "DISM started, OS id=%u\n", &pid), 1) << h.alert;
  // Started by a second fork: not our child.
  EXPECT_NE(parent_of(pid_t(pid)), getpid());
  EXPECT_EQ(sskgmdism_comm(&e, &cx, nullptr, SKGDISM_OP_EXIT, 0, 0, 0, 0, 0, 0, nullptr), 1);
  EXPECT_TRUE(gone(pid_t(pid)));
  std::vector<std::string> l = lines_of(log);
  ASSERT_EQ(l.size(), 3u);  // our presence check, the exit's, then the exit
  EXPECT_EQ(l[0], "64 0 0x0 0x0 0x0 0 0 tvk_dism_" + sid.sid());
  EXPECT_EQ(l[1], l[0]);
  EXPECT_EQ(l[2].substr(0, 4), "256 ");
  EXPECT_EQ(skgdism_destroy(), 1);
  EXPECT_EQ(skgdism_available(), 0);
  // The external entry refuses a context that is not one, starts for one.
  skgm_cx bogus;
  memset(&bogus, 0, sizeof bogus);
  EXPECT_EQ(sskgmdism_extcr(&bogus, 2), 0);
  EXPECT_EQ(sskgmdism_extcr(&cx, 2), 0);  // dynamic locking is off
  cx.openv |= SKGM_OPT_DISM;
  EXPECT_EQ(sskgmdism_extcr(&cx, 3), 0);
  EXPECT_EQ(sskgmdism_extcr(&cx, 2), 1);
  EXPECT_EQ(skgdism_available(), 1);
}

TEST_F(Dism, FailedStartsReportStatusAndAlertLines) {
  // No program in the home's bin directory.
  EXPECT_EQ(sskgmdism_comm(&e, &cx, nullptr, SKGDISM_OP_REGISTER, 0, 0, 0, 0, 0, 0, &cx), 0);
  EXPECT_EQ(e.slercoer, SKGM_EINVAL);
  EXPECT_EQ(e.slercerrno, ENOENT);
  EXPECT_EQ(e.slercose[0], 110u);
  EXPECT_EQ(e.slercose[1], 3u);
  EXPECT_EQ(h.alert,
            "WARNING: -------------------------------\nWARNING: tvkdism did not start up correctly.\n  Dynamic ISM can "
            "not be locked.----------------------------------------\nExec of tvkdism failed. Error is 2: No such file "
            "or directory\n");
  EXPECT_EQ(skgdism_available(), 0);
  // A home that is not an absolute path is not used to find the program.
  keep("TALVEK_HOME", "relative/home");
  skgdism_rep st;
  EXPECT_EQ(skgdism_create(&st), 0);
  EXPECT_EQ(st.status, SKGDISM_EEXEC);
  // A start-up status with a wrong trailer.
  keep("TALVEK_HOME", home.c_str());
  install();
  keep("QT_DISM_MODE", "badstart");
  EXPECT_EQ(skgdism_create(&st), 0);
  EXPECT_EQ(st.status, SKGDISM_ESTART);
  EXPECT_EQ(st.location, 7u);
  EXPECT_EQ(st.value, 0u);
  h.alert.clear();
  e = slerc{};
  EXPECT_EQ(sskgmdism_comm(&e, &cx, nullptr, SKGDISM_OP_REINIT, 0, 0, 0, 0, 0, 0, &cx), 0);
  EXPECT_EQ(h.alert.find("WARNING: tvkdism did not start up correctly.\n"), 41u) << h.alert;
  EXPECT_NE(h.alert.find("tvkdism creation failed for unknown reasons 0 7 0\n"), std::string::npos) << h.alert;
  EXPECT_EQ(h.trace, "DISM REINIT: FAILED :  :: 0x10000 [0x0,0x7,0x0]\n");
}

TEST_F(Dism, AShortReplyAndADeadProgram) {
  install();
  keep("QT_DISM_MODE", "short");
  keep("TVKDISM_TRC", "on");
  skgdism_rep st;
  ASSERT_EQ(skgdism_create(&st), 1);
  pid_t pid = pid_t(st.location);
  skgdism_req q;
  memset(&q, 0, sizeof q);
  q.op = SKGDISM_OP_LOCK;
  skgdism_rep r;
  EXPECT_EQ(skgdism_send(&q, &r), 0);
  EXPECT_EQ(r.status, SKGDISM_ERECV);
  EXPECT_EQ(r.location, 2u);
  EXPECT_EQ(r.value, 100u);
  // Presence fails on the short answer: a lock request is not sent.
  EXPECT_EQ(sskgmdism_comm(&e, &cx, nullptr, SKGDISM_OP_LOCK, 3, 0x12000000, 0x8000, 0x12001000, 4096, 7, nullptr),
            1);
  EXPECT_EQ(h.trace, "DISM LOCK  : start=0x12001000 len=    4096 loc=7 opc=0x10 :: 0x0 [0x0,0x0,0x0]\n");
  skgdism_destroy();
  EXPECT_TRUE(gone(pid) || kill(pid, SIGKILL) == 0);

  keep("QT_DISM_MODE", "die");
  ASSERT_EQ(skgdism_create(&st), 1);
  ASSERT_TRUE(gone(pid_t(st.location)));
  h.alert.clear();
  memset(&q, 0, sizeof q);
  q.op = SKGDISM_OP_PING;
  EXPECT_EQ(sskgmdism_rw_lckmstr(&e, &cx, &q, &r), 0);
  EXPECT_EQ(r.status, SKGDISM_ESEND);
  EXPECT_EQ(r.err, uint32_t(EPIPE));
  EXPECT_EQ(h.alert, "WARNING: Detected dead tvkdism process.\n");
  EXPECT_EQ(skgdism_available(), 0);
  // The next start brings a new one.
  keep("QT_DISM_MODE", nullptr);
  EXPECT_EQ(sskgmdism_create_lckmstr(&e, &cx, nullptr), 1);
  EXPECT_EQ(skgdism_available(), 1);
}

TEST_F(Dism, ReinitRegistersAndLocksEachSubAreaOfTheStableWindow) {
  install();
  ShmGuard guard;
  const uint64_t MB = 1 << 20;
  uint64_t saved = sskgmqsubareasz();
  sskgmsetsubareasz(MB);
  int id = shmget(IPC_PRIVATE, 3 * MB, 0600 | IPC_CREAT);
  ASSERT_GE(id, 0);
  // A handle of one dynamically locked area over three sub-areas.
  skgm_area_ent area;
  memset(&area, 0, sizeof area);
  area.desc.flags = SKGM_AF_DISM | SKGM_AF_STABLE;
  area.nsubs = 3;
  skgm_subarea_ent subs[3];
  for (uint32_t i = 0; i < 3; ++i) subs[i] = {uint32_t(0x12000000 + i * MB), MB, 3 * MB, uint32_t(id), 0};
  skgmrealm hd;
  memset(&hd, 0, sizeof hd);
  hd.hdr.nareas = 1;
  hd.hdr.nsubs = 3;
  hd.areas = &area;
  hd.subs = subs;
  EXPECT_EQ(sskgmdism_comm(&e, &cx, &hd, SKGDISM_OP_REINIT, 0, 0, 0, 0, 0, 9, nullptr), 1) << e.slercoer;
  std::vector<std::string> l = lines_of(log);
  std::vector<std::string> want = {"1 " + std::to_string(id) + " 0x12000000 0x8000 0x0 0 9"};
  for (int i = 0; i < 3; ++i) {
    char s[128];
    snprintf(s, sizeof s, "16 %d 0x12000000 0x8000 0x%x 1048576 9", id, unsigned(0x12000000 + i * MB));
    want.push_back(s);
  }
  ASSERT_GE(l.size(), 4u);
  std::vector<std::string> got;
  for (const std::string &x : l)
    if (x.rfind("64 ", 0) != 0) got.push_back(x.substr(0, x.rfind(' ')));
  EXPECT_EQ(got, want);
  // Unlocking a range inside it; a range outside the 4-byte window is
  // refused without a request.
  EXPECT_EQ(sskgmdism_comm(&e, &cx, &hd, SKGDISM_OP_UNLOCK, id, 0x12000000, 0x8000, 0x12000000, MB, 1, nullptr), 1);
  size_t before = lines_of(log).size();
  uintptr_t far = uintptr_t(0x7f0000000000ull);
  EXPECT_EQ(sskgmdism_comm(&e, &cx, &hd, SKGDISM_OP_LOCK, id, 0x12000000, 0x8000, far, MB, 1, nullptr), 0);
  EXPECT_EQ(e.slercoer, SKGM_EINVAL);
  EXPECT_EQ(e.slercose[0], 111u);
  EXPECT_EQ(sskgmdism_comm(&e, &cx, &hd, SKGDISM_OP_LOCK, id, 0x1000, 0x8000, 0x12000000, MB, 1, nullptr), 0);
  EXPECT_EQ(sskgmdism_comm(&e, &cx, &hd, SKGDISM_OP_LOCK, id, 0x12000000, 0x8000, 0xEFFFF000u, 0x2000, 1, nullptr),
            0);
  EXPECT_EQ(lines_of(log).size(), before);
  sskgmsetsubareasz(saved);
  shmctl(id, IPC_RMID, nullptr);
}

}  // namespace
