// Runtime calls of the client layer: the profile reader, hash tables with
// their exceptions, thread ids, package files and the package loader.
#include "support/testutil.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/runtime/lht.h"
#include "platform/runtime/lpmpk.h"
#include "platform/runtime/nlpa.h"
#include "platform/runtime/slcl.h"
#include "platform/runtime/slts.h"
#include "support/testheap.h"

namespace {

// Each instance owns one new directory and deletes it with all its contents, so a test may leave
// profiles, FIFOs or subdirectories behind.
struct TmpDir {
  std::string path;
  TmpDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable, terminated buffer;
    // path keeps a copy because t_s ends with the constructor.
    std::string t_s = qt::temp_root() + "/qtclrtXXXXXX";
    char *t = t_s.data();
    path = mkdtemp(t);
  }
  ~TmpDir() { std::filesystem::remove_all(path); }
};

TEST(Profile, ReadsNameValueLines) {
  TmpDir d;
  std::string f = d.path + "/p.ora";
  // Each line is one parsing case: blanks around name and value, a blank inside a value, a line
  // without a name, one name in two cases, and 4294967296, which is one more than a uint32_t can
  // hold.
  std::ofstream(f) << "# comment\n\n  DIAG_HVD_ENABLED = FALSE\nEVENT_10842=5\nHVD_BASE = /a b/c \n"
                      "no equals sign\n = nameless\nEVENT_1 = 1\nevent_1 = 2\nBIG = 4294967296\nNEG = -3\n";
  nlpaprof *p = nullptr;
  uintptr_t parms[NLPA_PARM_WORDS] = {};
  // Parameters are plain machine words, so the path goes in as an address and f must outlive the
  // call.
  parms[NLPA_PARM_PATH] = reinterpret_cast<uintptr_t>(f.c_str());
  ASSERT_EQ(nigini2(&p, 1, parms, nullptr, nullptr), 0);
  nlpe *e = nlepeget(p);
  nlpatab *t = nlpatbl(p);
  uint32_t u = 0;
  EXPECT_EQ(nlpagup(e, t, "EVENT_10842", 11, 0, &u), 0);
  EXPECT_EQ(u, 5u);
  // The profile has EVENT_1 = 1 and then event_1 = 2; names match without regard to case, so both
  // lines set the same entry.
  EXPECT_EQ(nlpagup(e, t, "EVENT_1", 7, 0, &u), 0);
  EXPECT_EQ(u, 2u);   // the later line wins
  EXPECT_EQ(nlpagup(e, t, "EVENT_2", 7, 0, &u), NLPA_ABSENT);
  // BIG and NEG are present but do not fit an unsigned 32-bit number, which is reported
  // differently from a missing name.
  EXPECT_EQ(nlpagup(e, t, "BIG", 3, 0, &u), NLPA_BADVALUE);
  EXPECT_EQ(nlpagup(e, t, "NEG", 3, 0, &u), NLPA_BADVALUE);
  EXPECT_EQ(e->last_nlpe, NLPA_BADVALUE);
  int b = -1;
  // b starts at -1, so the 0 must have been written from FALSE.
  EXPECT_EQ(nlpagbp(e, t, "diag_hvd_enabled", 16, 0, &b), 0);
  EXPECT_EQ(b, 0);
  const char *s = nullptr;
  size_t sl = 0;
  // The blank inside the value stays and the one at the line end goes, which leaves 6 characters.
  EXPECT_EQ(nlpagsp(e, t, "HVD_BASE", 8, 0, &s, &sl), 0);
  EXPECT_STREQ(s, "/a b/c");
  EXPECT_EQ(sl, 6u);
  // The name's length counts, not a terminator.
  EXPECT_EQ(nlpagsp(e, t, "HVD_BASEX", 8, 0, &s, &sl), 0);
  EXPECT_EQ(nlpagsp(e, t, "no equals sign", 14, 0, &s, &sl), NLPA_ABSENT);
  // Five number lookups, one boolean and three strings make 9; failed lookups count too, so a
  // lookup added above changes this figure.
  EXPECT_EQ(t->lookups_nlpatab, 9u);
  EXPECT_EQ(nigtrm(p), 0);
}

// Hands the profile out through ctx, so the test can see both that the callback ran and which
// profile it got.
int profile_cb(nlpaprof *p, void *ctx, int) {
  *static_cast<nlpaprof **>(ctx) = p;
  return 0;
}
int failing_cb(nlpaprof *, void *, int) { return 77; }

TEST(Profile, DefaultPlaceAndCallback) {
  TmpDir d;
  std::filesystem::create_directories(d.path + "/network/admin");
  std::ofstream(d.path + "/network/admin/profile.ora") << "EVENT_7 = 9\n";
  const char *old = getenv("TALVEK_HOME");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  std::string keep = old ? old : "";
  setenv("TALVEK_HOME", d.path.c_str(), 1);
  nlpaprof *p = nullptr, *seen = nullptr;
  // With no path given, whether by zero words here or by a null array further down, the profile is
  // found under TALVEK_HOME in network/admin/profile.ora.
  uintptr_t zero[NLPA_PARM_WORDS] = {};
  EXPECT_EQ(nigini2(&p, 1, zero, profile_cb, &seen), 0);
  EXPECT_EQ(seen, p);
  uint32_t u = 0;
  EXPECT_EQ(nlpagup(nlepeget(p), nlpatbl(p), "EVENT_7", 7, 0, &u), 0);
  EXPECT_EQ(u, 9u);
  nigtrm(p);
  // A callback's error is returned with the profile kept for the caller.
  nlpaprof *q = nullptr;
  EXPECT_EQ(nigini2(&q, 1, nullptr, failing_cb, nullptr), 77);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(nlpagup(nlepeget(q), nlpatbl(q), "EVENT_7", 7, 0, &u), 0);
  // An existing profile stays; the callback does not run again.
  nlpaprof *keep_q = q;
  // seen still holds the first profile's address; cleared, it shows whether the callback ran
  // again.
  seen = nullptr;
  EXPECT_EQ(nigini2(&q, 1, nullptr, profile_cb, &seen), 0);
  EXPECT_EQ(q, keep_q);
  EXPECT_EQ(seen, nullptr);
  nigtrm(q);
  // A missing file is an empty profile.
  std::string none = d.path + "/none.ora";
  uintptr_t parms[NLPA_PARM_WORDS] = {};
  parms[NLPA_PARM_PATH] = reinterpret_cast<uintptr_t>(none.c_str());
  // p still points at the ended profile, and nigini2 keeps a profile it is handed, so without this
  // reset the missing file would not be tried.
  p = nullptr;
  EXPECT_EQ(nigini2(&p, 1, parms, nullptr, nullptr), 0);
  EXPECT_EQ(nlpagup(nlepeget(p), nlpatbl(p), "EVENT_7", 7, 0, &u), NLPA_ABSENT);
  nigtrm(p);
  if (old) setenv("TALVEK_HOME", keep.c_str(), 1);
  else unsetenv("TALVEK_HOME");
}

// Only a regular file of bounded size is read: a FIFO must not hold up the
// start-up, a directory or a huge file is refused.
TEST(Profile, OnlyABoundedRegularFileIsRead) {
  TmpDir d;
  std::string f = d.path + "/profile.ora";
  struct Case {
    const char *what;
    std::function<void()> make;
    int want;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }, NLPA_READ},
      {"a directory", [&] { ASSERT_EQ(mkdir(f.c_str(), 0700), 0); }, NLPA_READ},
      {"one byte too many",
       [&] {
         std::ofstream(f) << "EVENT_7 = 9\n";
         // truncate pads the setting with zero bytes. This case and the one at the limit differ by
         // a single byte, so size alone decides between them.
         ASSERT_EQ(truncate(f.c_str(), off_t(NLPA_MAX_SIZE) + 1), 0);
       },
       NLPA_READ},
      {"at the limit",
       [&] {
         std::ofstream(f) << "EVENT_7 = 9\n";
         ASSERT_EQ(truncate(f.c_str(), off_t(NLPA_MAX_SIZE)), 0);
       },
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one path, and mkfifo and mkdir fail on a name that exists.
    std::filesystem::remove_all(f);
    c.make();
    // In a child, so that a read that blocks ends in a failed wait, not a hang.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // If the read blocks, SIGALRM kills the child after 20 seconds and WIFEXITED is false in the
      // parent.
      alarm(20);
      nlpaprof *p = nullptr;
      uintptr_t parms[NLPA_PARM_WORDS] = {};
      parms[NLPA_PARM_PATH] = reinterpret_cast<uintptr_t>(f.c_str());
      int rc = nigini2(&p, 1, parms, nullptr, nullptr);
      uint32_t u = 0;
      // Exit codes carry the result to the parent: 0 read, 1 refused with NLPA_READ, 98 another
      // error, 99 read but with EVENT_7 missing or wrong. _exit skips the exit handlers inherited
      // from the parent.
      if (rc == 0 && (nlpagup(nlepeget(p), nlpatbl(p), "EVENT_7", 7, 0, &u) != 0 || u != 9)) _exit(99);
      _exit(rc == NLPA_READ ? 1 : rc == 0 ? 0 : 98);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << "the reader hung or died: " << st;
    EXPECT_EQ(WEXITSTATUS(st), c.want == NLPA_READ ? 1 : 0);
  }
}

// ctx is the test's counter of live blocks: up one here, down one in heap_free, so 0 after the
// table is destroyed means allocations and frees balance.
void *heap_alloc(void *ctx, size_t n) {
  ++*static_cast<long *>(ctx);
  return qt::heap_alloc(n, "lht test");
}
void heap_free(void *ctx, void *p) {
  --*static_cast<long *>(ctx);
  qt::heap_free(p, "lht test");
}

TEST(Lht, IntegerTableInsertFindIterate) {
  long live = 0;
  // An allocator without a matching free function is refused.
  EXPECT_EQ(LhtIntCreate(nullptr, nullptr, 1, nullptr, nullptr, heap_alloc, nullptr, &live), nullptr);
  lhtint *t = LhtIntCreate(nullptr, nullptr, 1, nullptr, nullptr, heap_alloc, heap_free, &live);
  ASSERT_NE(t, nullptr);
  std::map<uint64_t, void *> want;
  for (uint64_t k = 0; k < 500; ++k) {
    // Values are numbers dressed as pointers and are never followed; k = 2 stores 7 under key
    // 1954.
    void *v = reinterpret_cast<void *>(uintptr_t(k * 3 + 1));
    ASSERT_EQ(LhtIntInsert(t, k * 977, v), 0);
    want[k * 977] = v;
  }
  // Key 977 was stored at k = 1 with value 4. The refused duplicate must not replace it with null,
  // which the comparison of got and want confirms.
  EXPECT_EQ(LhtIntInsert(t, 977, nullptr), -1);
  EXPECT_EQ(lemgec(lhtgetec(), 1), LHT_EXC_INTERNAL);
  EXPECT_EQ(LhtIntRemove(t, 0), 1);
  want.erase(0);
  EXPECT_EQ(LhtIntCount(t), want.size());
  lhtiter *it = LhtIntBeginIter(t);
  ASSERT_NE(it, nullptr);
  std::map<uint64_t, void *> got;
  uint64_t k;
  void *v;
  while (LhtIntYield(t, &k, &v, it) >= 0) got[k] = v;
  // The loop stops on a negative return; the exception code tells that the entries ran out.
  // Collecting into a map makes the comparison independent of the table's order.
  EXPECT_EQ(lemgec(lhtgetec(), 1), LHT_EXC_END);
  EXPECT_EQ(LhtIntEndIter(t, it), 0);
  EXPECT_EQ(got, want);
  LhtIntDestroy(t);
  EXPECT_EQ(live, 0);
}

TEST(Lht, TextTableKeepsItsOwnCopiesOfTheKeys) {
  long live = 0;
  lhtstr *t = LhtStrCreate(nullptr, nullptr, 1, nullptr, nullptr, heap_alloc, heap_free, &live);
  ASSERT_NE(t, nullptr);
  std::map<std::string, void *> want;
  for (int i = 0; i < 300; ++i) {
    // key dies at the end of each pass, so later finds and the iteration work only if the table
    // copied the text.
    std::string key = "conn" + std::to_string(i);
    void *v = reinterpret_cast<void *>(uintptr_t(i + 1));
    ASSERT_EQ(LhtStrInsert(t, key.c_str(), v), 0);
    want[key] = v;
  }
  EXPECT_EQ(LhtStrInsert(t, "conn7", nullptr), -1);
  void *v = nullptr;
  EXPECT_EQ(LhtStrFind(t, "conn7", &v), 1);
  EXPECT_EQ(v, reinterpret_cast<void *>(uintptr_t(8)));
  // "conn" begins every stored key but is none itself, so a prefix must not match.
  EXPECT_EQ(LhtStrFind(t, "conn", &v), 0);
  lhtiter *it = LhtStrBeginIter(t);
  std::map<std::string, void *> got;
  const char *k;
  while (LhtStrYield(t, &k, &v, it) >= 0) got[k] = v;
  EXPECT_EQ(lemgec(lhtgetec(), 1), LHT_EXC_END);
  LhtStrEndIter(t, it);
  EXPECT_EQ(got, want);
  LhtStrDestroy(t);
  EXPECT_EQ(live, 0);
}

TEST(Slts, ThreadIdsTellTheOwner) {
  ltshd *h = ltsini();
  ASSERT_NE(h, nullptr);
  sltsctx c = h->ctx_ltshd;
  sltstid id{};
  EXPECT_EQ(sltsThrIsNull(c, &id), 1);
  // After initialisation the id is no longer null, yet it names no thread until sltstgi stores the
  // calling one; sltstan takes the owner out again.
  ASSERT_EQ(sltstidinit(c, &id), 0);
  EXPECT_EQ(sltsThrIsNull(c, &id), 0);
  EXPECT_EQ(sltstcu(c, &id), 0);
  sltstgi(c, &id);
  EXPECT_EQ(sltstcu(c, &id), 1);
  int other = -1;
  // The join comes before other is read, so the 0 is the second thread's answer and not a race.
  std::thread([&] { other = sltstcu(c, &id); }).join();
  EXPECT_EQ(other, 0);
  sltstan(c, &id);
  EXPECT_EQ(sltstcu(c, &id), 0);
  sltsmx mx;
  ASSERT_EQ(sltsmxi(c, &mx), 0);
  EXPECT_EQ(sltsmna(c, &mx), 0);
  EXPECT_EQ(sltsmnr(c, &mx), 0);
  EXPECT_EQ(sltsmxd(c, &mx), 0);
  // c was taken from h, so h goes last, after the final call that uses c.
  ltster(h);
}

TEST(Packages, FilesLieInTheSoftwareHome) {
  const char *old = getenv("TALVEK_HOME");
  std::string keep = old ? old : "";
  char f[SKTSF_PKGFILE_MAX];
  setenv("TALVEK_HOME", "/opt/tvk", 1);
  EXPECT_EQ(sktsfPkgFile(f, "pkga"), strlen("/opt/tvk/lib/libpkga.so"));
  EXPECT_STREQ(f, "/opt/tvk/lib/libpkga.so");
  // A home of 300 characters gives a path too long for f; the result is length 0 and an empty
  // string, not a cut path.
  setenv("TALVEK_HOME", std::string(300, 'h').c_str(), 1);
  EXPECT_EQ(sktsfPkgFile(f, "pkga"), 0u);
  EXPECT_STREQ(f, "");
  unsetenv("TALVEK_HOME");
  EXPECT_EQ(sktsfPkgFile(f, "pkga"), 0u);
  // No else branch is needed: if the variable was unset at the start, it already is again.
  if (old) setenv("TALVEK_HOME", keep.c_str(), 1);
}

TEST(Packages, OnlyDescribedPackagesLoad) {
  lpmpctx *ld = lpminit(0);
  lpmpd pd{};
  strcpy(pd.name_lpmpd, "nosuchpkg");
  pd.namel_lpmpd = strlen(pd.name_lpmpd);
  strcpy(pd.file_lpmpd, "/nonexistent/libnosuchpkg.so");
  pd.filel_lpmpd = strlen(pd.file_lpmpd);
  strcpy(pd.entry_lpmpd, "nosuchpkgInit");
  pd.entryl_lpmpd = strlen(pd.entry_lpmpd);
  int err = -1;
  // A description is accepted although its file does not exist; the failure shows only when the
  // package is loaded.
  EXPECT_EQ(lpmapd(ld, &pd, 1, &err, 0), 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(lpmloadpkg(ld, "nosuchpkg"), nullptr);
  EXPECT_EQ(lpmloadpkg(ld, "undescribed"), nullptr);
  lpmpd bad = pd;
  // The name's text is still there, but a stated length of 0 is enough to have the description
  // refused.
  bad.namel_lpmpd = 0;
  EXPECT_NE(lpmapd(ld, &bad, 1, &err, 0), 0);
  EXPECT_NE(err, 0);
}

TEST(ClientRuntime, ProgramNameAndConsole) {
  char small[4];
  // Four bytes hold at most three characters and the terminator; the return value is the length
  // stored, not that of the full name.
  size_t n = sigpnmu(small, sizeof small);
  EXPECT_LE(n, 3u);
  EXPECT_EQ(strlen(small), n);
  char name[256];
  EXPECT_EQ(sigpnmu(name, sizeof name), strlen(program_invocation_short_name));
  EXPECT_EQ(skgupec(nullptr, 10842), 0);
  EXPECT_EQ(lfvinit(2), 0);
  EXPECT_NE(lfvinit(1), 0);
}

}  // namespace
