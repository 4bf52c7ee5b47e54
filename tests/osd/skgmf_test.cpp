// Memory-file granules: the files and the descriptor page of a segment,
// attach in two processes, release and residency, protection by re-mapping,
// the attach limit, refused instance ids, and the /dev/shm checks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "osd/skgmrlm.h"
#include "osd/sskgm.h"
#include "osd/sskgmf.h"
#include "osd/skgm_host.h"

namespace {

using skgmtest::Host;
using skgmtest::ShmGuard;
using skgmtest::SidScope;

const uint64_t MB = 1 << 20;

// The protection letters of the mapping holding addr in /proc/self/maps.
std::string prot_at(const void *addr) {
  // The file is read anew on each call, so the answer reflects the mappings at that moment. The
  // end address is exclusive. The result is text such as "rw-s", whose last letter is s for shared
  // or p for private, and "" means that nothing is mapped at addr.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  while (std::getline(maps, line)) {
    unsigned long lo = 0, hi = 0;
    char perms[8] = "";
    if (sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && a >= lo && a < hi) return perms;
  }
  return "";
}

// Fixture for the memory-file tests. The granule size and the replaced df and ls commands are set
// without a context, so they outlast one; TearDown puts them back for the next test.
class Granules : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(skgmtest::init_context(h, table, cx, e), 1);
    // The size in force before the test is kept because make() changes it for the whole process.
    saved = sskgmqsubareasz();
    // 256 keys a process: tests running side by side have nearby pids.
    key = 0x51000000u | ((uint32_t(getpid()) & 0xffff) << 8);
  }
  void TearDown() override {
    sskgmsetsubareasz(saved);
    sskgm_test_devshm_cmds(nullptr, nullptr);
    guard.cleanup();
  }
  // Creates a segment of size bytes in granules of gran bytes and returns its id, negative on
  // failure. Each call uses up one key, so the last one used is key - 1. IPC_EXCL turns a key
  // already in use into a failure instead of joining a foreign segment.
  int32_t make(uint64_t size, uint64_t gran) {
    sskgmsetsubareasz(gran);
    return sskgm_fileget(&e, &cx, key++, size, 1, 0600 | IPC_CREAT | IPC_EXCL);
  }
  Host h;
  skgcb table;
  skgm_cx cx;
  slerc e{};
  uint64_t saved = 0;
  uint32_t key = 0;
  ShmGuard guard;
};

TEST_F(Granules, TenMegabytesInFourMegabyteGranules) {
  SidScope sid("f");
  int32_t id = make(10 * MB, 4 * MB);
  ASSERT_GE(id, 0) << e.slercoer << " " << e.slercerrno;
  std::string pfx = "/dev/shm/tvk_" + sid.sid() + "_" + std::to_string(id);
  // 10 MB in granules of 4 MB need three files, named by segment id and granule number. The last
  // one is full size too, so the files add up to 12 MB.
  for (int i = 0; i < 3; ++i) {
    struct stat st;
    ASSERT_EQ(lstat((pfx + "_" + std::to_string(i)).c_str(), &st), 0) << i;
    EXPECT_EQ(uint64_t(st.st_size), 4 * MB);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the context's mode
  }
  EXPECT_EQ(sid.files().size(), 3u);
  // The descriptor page, byte by byte.
  void *page = shmat(id, nullptr, SHM_RDONLY);
  ASSERT_NE(page, reinterpret_cast<void *>(-1));
  unsigned char img[24];
  // The page is packed: id at 0, size at 4, granule size at 12, flag at 20. The 8-byte values are
  // not aligned, hence memcpy instead of pointer casts.
  memcpy(img, page, 24);
  shmdt(page);
  int32_t pid;
  uint64_t psize, pgran;
  uint32_t pflag;
  memcpy(&pid, img, 4);
  memcpy(&psize, img + 4, 8);
  memcpy(&pgran, img + 12, 8);
  memcpy(&pflag, img + 20, 4);
  EXPECT_EQ(pid, id);
  EXPECT_EQ(psize, 10 * MB);
  EXPECT_EQ(pgran, 4 * MB);
  EXPECT_EQ(pflag, 0u);
  uint64_t sz = 0;
  EXPECT_EQ(sskgm_filesz(&e, &cx, id, &sz), 0);
  // The recorded size is the 10 MB asked for, not the 12 MB the files take up.
  EXPECT_EQ(sz, 10 * MB);
  EXPECT_EQ(sskgm_fileget_granule_size(id), 4 * MB);
  // Finding by key answers the same id.
  EXPECT_EQ(sskgm_fileget(&e, &cx, key - 1, 0, 0, 0), id);

  char *base = static_cast<char *>(sskgm_fileatt(&e, &cx, id, nullptr, 0));
  ASSERT_NE(base, reinterpret_cast<char *>(-1)) << e.slercoer << " " << e.slercose[2];
  EXPECT_EQ(cx.ngranules, 1u);
  int32_t gid = -1;
  // The call returns the granule number and puts the segment id in gid. Offset 5 MB lies in
  // granule 1, which covers 4 to 8 MB.
  EXPECT_EQ(sskgm_get_gran_number(&cx, base + 5 * MB, &gid), 1);
  EXPECT_EQ(gid, id);
  // The fill goes past the requested 10 MB up to the end of the third granule, which shows that
  // the whole last file is mapped.
  memset(base, 0x11, 12 * MB);
  // Another process attaching the segment sees the same bytes.
  pid_t child = fork();
  if (child == 0) {
    // The child starts a context of its own and attaches by id, so it reads through a new mapping
    // and not through the one inherited over fork.
    skgm_cx c2;
    memset(&c2, 0, sizeof c2);
    slerc e2{};
    if (skgminit(&e2, &c2, &table, nullptr) != 1) _exit(2);
    char *b = static_cast<char *>(sskgm_fileatt(&e2, &c2, id, nullptr, SHM_RDONLY));
    if (b == reinterpret_cast<char *>(-1)) _exit(3);
    bool same = b[0] == 0x11 && b[12 * MB - 1] == 0x11;
    // Each exit code names the step that failed: 2 for the start of the context, 3 for the attach,
    // 4 for wrong bytes or a failed detach.
    _exit(same && sskgm_filedt(&e2, &c2, b, id) == 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Release granule 1, make it resident again: one granule of zeros, the
  // other granules keep their bytes.
  ASSERT_EQ(sskgmgranrm(&e, &cx, base + 4 * MB + 100), 0);
  struct stat st;
  ASSERT_EQ(stat((pfx + "_1").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // This must come before the bytes are read again: touching a shared mapping beyond the end of
  // its file raises SIGBUS.
  ASSERT_EQ(sskgmgranadd(&e, &cx, base + 4 * MB), 0) << e.slercoer << " " << e.slercose[2];
  ASSERT_EQ(stat((pfx + "_1").c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), 4 * MB);
  for (uint64_t off = 4 * MB; off < 8 * MB; off += 4096) ASSERT_EQ(base[off], 0) << off;
  EXPECT_EQ(base[4 * MB - 1], 0x11);
  EXPECT_EQ(base[8 * MB], 0x11);

  EXPECT_EQ(sskgm_filedt(&e, &cx, base, id), 0);
  // With the last attachment gone the granule table is freed as well, and its pointer and count
  // are both reset.
  EXPECT_EQ(cx.granules, nullptr);
  EXPECT_EQ(cx.ngranules, 0u);
  EXPECT_EQ(sskgm_filerm(&e, &cx, id), 0);
  EXPECT_TRUE(sid.files().empty());
  struct shmid_ds ds;
  // Removal covers both halves of a segment, the granule files and the shared memory segment that
  // holds the descriptor page.
  EXPECT_NE(shmctl(id, IPC_STAT, &ds), 0);
}

// The memory-file back end of the segment choice: created with the
// context's mode, exclusively, and found again by key.
TEST_F(Granules, FilePerGranuleCreatesWithTheModeAndFinds) {
  SidScope sid("g");
  for (uint32_t mode : {0600u, 0640u}) {
    SCOPED_TRACE(mode);
    // The call below has no mode argument; it takes the permissions from the context, so changing
    // cx.mode is enough to vary them.
    cx.mode = mode;
    sskgmsetsubareasz(4 * MB);
    uint32_t k = key++;
    // The fourth argument chooses between creating, 1, and looking up, 0. A lookup passes size 0,
    // since the segment already has one.
    int32_t id = sskgmget_use_filepergran(&e, &cx, k, 1, 8 * MB);
    ASSERT_GE(id, 0) << e.slercoer << " " << e.slercerrno;
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, mode);
    EXPECT_EQ(sskgm_fileget_granule_size(id), 4 * MB);
    uint64_t sz = 0;
    EXPECT_EQ(sskgm_filesz(&e, &cx, id, &sz), 0);
    EXPECT_EQ(sz, 8 * MB);
    // Found by key; created a second time, refused.
    EXPECT_EQ(sskgmget_use_filepergran(&e, &cx, k, 0, 0), id);
    EXPECT_EQ(sskgmget_use_filepergran(&e, &cx, k, 1, 8 * MB), -1);
    // No test step has used a key that far ahead, so the lookup must fail and not create anything.
    EXPECT_EQ(sskgmget_use_filepergran(&e, &cx, key + 100, 0, 0), -1);
    EXPECT_EQ(sskgm_filerm(&e, &cx, id), 0);
    // After removal the key must be free again, otherwise it would lead to a segment without
    // files.
    EXPECT_EQ(sskgmget_use_filepergran(&e, &cx, k, 0, 0), -1);
  }
  EXPECT_TRUE(sid.files().empty());
}

TEST_F(Granules, ProtectionRemapsOnlyTheAskedRange) {
  SidScope sid("p");
  int32_t id = make(3 * 64 * 1024, 64 * 1024);
  ASSERT_GE(id, 0);
  char *base = static_cast<char *>(sskgm_fileatt(&e, &cx, id, nullptr, 0));
  ASSERT_NE(base, reinterpret_cast<char *>(-1));
  const uint64_t G = 64 * 1024;
  memset(base, 7, 3 * G);
  // From the middle of granule 0 to the middle of granule 1: a head and a
  // tail, mapped read-only from their files.
  ASSERT_EQ(sskgm_fileprotect(&e, &cx, base + G / 2, G, PROT_READ), 0);
  EXPECT_EQ(prot_at(base), "rw-s");
  EXPECT_EQ(prot_at(base + G / 2), "r--s");
  EXPECT_EQ(prot_at(base + G + G / 2 - 1), "r--s");
  EXPECT_EQ(prot_at(base + G + G / 2), "rw-s");
  // The pages were mapped anew from the same file, so the bytes written before must still be
  // there.
  EXPECT_EQ(base[G / 2], 7);
  base[2 * G] = 9;  // still writable
  // Through the realm-level call of the memory-file back end.
  cx.storagekind = 1;
  int32_t mode = -1;
  ASSERT_EQ(sskgmprotect(&e, &cx, SKGM_AF_STABLE, base + G / 2, G, SKGM_PROT_RW, &mode), 1);
  EXPECT_EQ(prot_at(base + G / 2), "rw-s");
  EXPECT_EQ(mode, SKGM_PROT_RW);
  // A whole granule in the middle of a longer range.
  ASSERT_EQ(sskgm_fileprotect(&e, &cx, base, 3 * G, PROT_READ), 0);
  EXPECT_EQ(prot_at(base + G + 10), "r--s");
  EXPECT_EQ(base[2 * G], 9);
  // The address of a local variable lies in no attached segment, so the call must refuse it
  // instead of mapping something over the stack.
  EXPECT_EQ(sskgm_fileprotect(&e, &cx, reinterpret_cast<char *>(&mode), 4096, PROT_READ), -1);
  EXPECT_EQ(sskgm_filedt(&e, &cx, base, id), 0);
  EXPECT_EQ(sskgm_filerm(&e, &cx, id), 0);
}

TEST_F(Granules, KeptDescriptorsWithBlockCacheProtection) {
  SidScope sid("k");
  // The parameter has to be in place before the segment is made, because bcprotect is expected to
  // be set by the time make() returns.
  h.texts["_db_block_cache_protect"] = "MEDIUM";
  int32_t id = make(2 * 64 * 1024, 64 * 1024);
  ASSERT_GE(id, 0);
  EXPECT_EQ(cx.bcprotect, 1u);
  char *base = static_cast<char *>(sskgm_fileatt(&e, &cx, id, nullptr, 0));
  ASSERT_NE(base, reinterpret_cast<char *>(-1));
  int32_t *fds = sskgm_get_filedes_array(&cx, id);
  ASSERT_NE(fds, nullptr);
  // One descriptor per granule stays open, moved to 256 or higher, away from the low numbers that
  // ordinary files get.
  EXPECT_GE(fds[0], 256);
  EXPECT_GE(fds[1], 256);
  ASSERT_EQ(sskgmgranrm(&e, &cx, base + 64 * 1024), 0);
  ASSERT_EQ(sskgmgranadd(&e, &cx, base + 64 * 1024), 0);
  // Releasing and restoring a granule must leave an open descriptor in its place, still marked to
  // close on exec.
  EXPECT_EQ(fcntl(fds[1], F_GETFD), FD_CLOEXEC);
  // The number is copied because the array belongs to the attachment that is about to go.
  // Afterwards fcntl fails on it, which shows that detaching closed it.
  int kept = fds[0];
  EXPECT_EQ(sskgm_filedt(&e, &cx, base, id), 0);
  EXPECT_EQ(fcntl(kept, F_GETFD), -1);
  EXPECT_EQ(sskgm_filerm(&e, &cx, id), 0);
}

TEST_F(Granules, AFullDevShmFailsResidencyWith845AndFiveAlertLines) {
  SidScope sid("a");
  int32_t id = make(64 * 1024, 64 * 1024);
  ASSERT_GE(id, 0);
  char *base = static_cast<char *>(sskgm_fileatt(&e, &cx, id, nullptr, 0));
  ASSERT_NE(base, reinterpret_cast<char *>(-1));
  // echo prints a canned df line in place of the real command. Its third number, 10 blocks of 1024
  // bytes, means 10240 bytes available, less than the 65536 of the granule.
  static const char *const df[] = {"/bin/echo", "tmpfs 100 90 10 90% /dev/shm", nullptr};
  sskgm_test_devshm_cmds(df, nullptr);
  EXPECT_EQ(sskgmgranadd(&e, &cx, base), -1);
  EXPECT_EQ(e.slercoer, 845);
  // The error record carries the available bytes that were found, so a caller can report them.
  EXPECT_EQ(e.slercose[0], 10240u);
  EXPECT_EQ(e.slercose[2], 34u);
  // The sentences follow each other without blanks, and the one newline comes at the end. The
  // comparison is exact, so a change to the message has to be made here too.
  EXPECT_EQ(h.alert,
            "WARNING: size of /dev/shm is now 10240 bytes."
            "It is too small for the instance to function correctly."
            "Please set /dev/shm to be greater than the sum total of"
            "MEMORY_TARGET/MAX_MAX_TARGET across all instances on this"
            "machine for Auto-memory feature to work.\n");
  EXPECT_EQ(sskgm_filedt(&e, &cx, base, id), 0);
  EXPECT_EQ(sskgm_filerm(&e, &cx, id), 0);
}

TEST_F(Granules, AtMost127SegmentsAreAttached) {
  SidScope sid("l");
  int32_t id = make(64 * 1024, 64 * 1024);
  ASSERT_GE(id, 0);
  std::vector<char *> bases;
  // The same segment is attached again and again. Each attach gets a base of its own and counts
  // towards the limit, so one small segment is enough to reach it.
  for (int i = 0; i < 127; ++i) {
    char *b = static_cast<char *>(sskgm_fileatt(&e, &cx, id, nullptr, 0));
    ASSERT_NE(b, reinterpret_cast<char *>(-1)) << i;
    bases.push_back(b);
  }
  // The record is cleared so that the codes below can come from nothing but the refused 128th
  // attach.
  e = slerc{};
  EXPECT_EQ(sskgm_fileatt(&e, &cx, id, nullptr, 0), reinterpret_cast<void *>(-1));
  EXPECT_EQ(e.slercoer, SKGM_EATTACH);
  EXPECT_EQ(e.slercose[1], 1u);
  EXPECT_EQ(e.slercose[2], 12u);
  for (char *b : bases) ASSERT_EQ(sskgm_filedt(&e, &cx, b, id), 0);
  EXPECT_EQ(cx.granules, nullptr);
  // An id that is not attached frees the table and fails.
  EXPECT_EQ(sskgm_filedt(&e, &cx, bases[0], id), -1);
  EXPECT_EQ(e.slercoer, SKGM_EDETACH);
  EXPECT_EQ(e.slercose[2], 5u);
  EXPECT_EQ(sskgm_filerm(&e, &cx, id), 0);
}

TEST_F(Granules, AttachRefusesATakenAddressAndLeavesNothingOnFailure) {
  SidScope sid("r");
  const uint64_t G = 64 * 1024;
  int32_t id = make(3 * G, G);
  ASSERT_GE(id, 0);
  // An ordinary private mapping occupies the very range that the attach will ask for.
  void *taken = mmap(nullptr, 3 * G, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(taken, MAP_FAILED);
  memset(taken, 5, 3 * G);
  EXPECT_EQ(sskgm_fileatt(&e, &cx, id, taken, 0), reinterpret_cast<void *>(-1));
  EXPECT_EQ(e.slercose[2], 8u);
  // The byte is in the second granule, so a replacement that began at the first and went on would
  // be seen. The private letter p below confirms that the old mapping is still in place.
  EXPECT_EQ(static_cast<char *>(taken)[G], 5) << "an existing mapping was replaced";
  EXPECT_EQ(prot_at(taken), "rw-p");
  munmap(taken, 3 * G);
  // A missing granule file: the attach fails and unmaps the whole range.
  std::string pfx = "/dev/shm/tvk_" + sid.sid() + "_" + std::to_string(id);
  // The last of three files goes missing, so the attach fails with the other two granules present.
  // Both checked addresses must be unmapped afterwards, and the error record names granule 2.
  ASSERT_EQ(unlink((pfx + "_2").c_str()), 0);
  EXPECT_EQ(sskgm_fileatt(&e, &cx, id, taken, 0), reinterpret_cast<void *>(-1));
  EXPECT_EQ(e.slercose[1], 2u);
  EXPECT_EQ(e.slercose[2], 10u);
  EXPECT_EQ(prot_at(taken), "");
  EXPECT_EQ(prot_at(static_cast<char *>(taken) + G), "");
  EXPECT_EQ(cx.granules, nullptr);
  // The count of 3 includes the file already unlinked, so the cleanup has to cope with a gap. The
  // shared memory segment is removed separately.
  sskgm_file_del_on_err(&e, &cx, id, 3);
  EXPECT_TRUE(sid.files().empty());
  shmctl(id, IPC_RMID, nullptr);
}

TEST_F(Granules, UnusableInstanceIdsMakeNothing) {
  const char *old = getenv("TALVEK_SID");
  std::string keep = old ? old : "";
  // The ids would give an empty part, a dot name or a path with a slash in the file name. The null
  // entry ends up as an unset variable.
  const char *const ids[] = {"", ".", "..", "../x", "a/b", nullptr};
  for (const char *v : ids) {
    if (v) setenv("TALVEK_SID", v, 1);
    else unsetenv("TALVEK_SID");
    // The value is taken before the attempt, so the comparison shows that a refused id leaves no
    // new shared memory segment behind.
    int before = guard.fresh();
    EXPECT_EQ(make(64 * 1024, 64 * 1024), -1) << (v ? v : "unset");
    EXPECT_EQ(guard.fresh(), before) << (v ? v : "unset");
    char buf[300];
    EXPECT_EQ(sskgm_filenm(&e, &cx, buf, sizeof buf, 1), -1);
  }
  EXPECT_NE(access("/dev/shm/x_0", F_OK), 0);
  if (old) setenv("TALVEK_SID", keep.c_str(), 1);
  else unsetenv("TALVEK_SID");
}

TEST_F(Granules, ALinkInPlaceOfAGranuleIsRefused) {
  SidScope sid("s");
  const uint64_t G = 64 * 1024;
  int32_t id = make(G, G);
  ASSERT_GE(id, 0);
  std::string g0 = "/dev/shm/tvk_" + sid.sid() + "_" + std::to_string(id) + "_0";
  skgmtest::TmpDir d;
  std::string target = d.path() + "/t";
  int fd = open(target.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  // The target gets the exact length of a granule, so the size cannot be the reason for refusal;
  // what is left is that the name is a link.
  ASSERT_EQ(ftruncate(fd, off_t(G)), 0);
  close(fd);
  ASSERT_EQ(unlink(g0.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), g0.c_str()), 0);
  EXPECT_EQ(sskgm_fileatt(&e, &cx, id, nullptr, 0), reinterpret_cast<void *>(-1));
  EXPECT_EQ(e.slercose[2], 10u);
  // unlink removes the link itself, not the file it points to, which goes with the temporary
  // directory.
  unlink(g0.c_str());
  shmctl(id, IPC_RMID, nullptr);
}

TEST(DevShm, DfAndLsLinesAndTheMemoryTargetCheck) {
  // Both start at 1 so that a parse that finds nothing has to write the zeros itself.
  uint64_t avail = 1, used = 1;
  struct Case {
    const char *out;
    int found;
    uint64_t avail, used;
  } cases[] = {
      {"Filesystem 1K-blocks Used Available Use% Mounted on\ntmpfs 24682132 5 24682127 1% /dev/shm\n", 1,
       24682127ull * 1024, 5 * 1024},
      {"tmpfs 100 90 10 90% /dev/shm", 1, 10240, 92160},
      {"/dev/sda1 100 1 99 1% /\n", 0, 0, 0},
      {"tmpfs x y z /dev/shm\n", 0, 0, 0},
      {"", 0, 0, 0},
  };
  // Sizes are in blocks of 1024 bytes: used 90 and available 10 give 92160 and 10240. Another
  // mount point or columns that are not numbers count as not found and yield 0 for both.
  for (const Case &c : cases) {
    EXPECT_EQ(sskgm_parse_df(c.out, &avail, &used), c.found) << c.out;
    EXPECT_EQ(avail, c.avail) << c.out;
    EXPECT_EQ(used, c.used) << c.out;
  }
  char out[300];
  EXPECT_EQ(sskgm_parse_ls("-rw-rw---- 1 qt qt 4194304 Dec 13 18:42 tvk_x_3_0", out, sizeof out), 1);
  EXPECT_STREQ(out, "qt Dec 13 18:42 4194304 tvk_x_3_0           \n");
  // A listing line is taken when its file name starts with tvk_ and all its columns are there.
  // This one has a foreign name; the next has the prefix but too few columns.
  EXPECT_EQ(sskgm_parse_ls("-rw-rw---- 1 qt qt 4194304 Dec 13 18:42 other", out, sizeof out), 0);
  EXPECT_EQ(sskgm_parse_ls("total 0 tvk_", out, sizeof out), 0);

  Host h;
  // There is no fixture here, so the host that receives trace and alert text is installed by hand.
  // The context is otherwise zero and has just its callback table.
  skgmtest::current() = &h;
  skgcb table = skgmtest::make_table();
  skgm_cx cx;
  memset(&cx, 0, sizeof cx);
  cx.cb = &table;
  static const char *const df[] = {"/bin/echo", "tmpfs 100 90 10 90% /dev/shm", nullptr};
  static const char *const ls[] = {"/bin/echo", "-rw-rw---- 1 qt qt 4096 Dec 13 18:42 tvk_q_1_0", nullptr};
  sskgm_test_devshm_cmds(df, ls);
  // 4096 bytes fit into the 10240 reported as available, so the answer is 1. The next call asks
  // for 1048576, which does not fit, and gets -4 along with messages in the alert and the trace.
  EXPECT_EQ(sskgm_memory_target_supported(&cx, 4096), 1);
  EXPECT_EQ(skgm_memory_target_supported(&cx, 1 << 20), -4);
  EXPECT_NE(h.alert.find("Current available is 10240 and used is 92160 bytes."), std::string::npos);
  EXPECT_NE(h.trace.find("for at least 1048576 bytes."), std::string::npos);
  EXPECT_NE(h.trace.find("qt Dec 13 18:42 4096 tvk_q_1_0           \n"), std::string::npos);
  EXPECT_NE(h.trace.find("devshm available 10240 bytes, used 92160 bytes\n"), std::string::npos);
  // A command that cannot be started must count as no space and not as success: even a request for
  // 0 bytes then gets -4, here without a context as well.
  static const char *const none[] = {"/nonexistent/df", nullptr};
  sskgm_test_devshm_cmds(none, none);
  EXPECT_EQ(sskgm_memory_target_supported(nullptr, 0), -4);
  EXPECT_EQ(skgm_dump_shmfiles(&cx), 3);
  EXPECT_EQ(skgm_dump_shmfiles(nullptr), 2);
  sskgm_test_devshm_cmds(nullptr, nullptr);
  // The real df answers for the real /dev/shm.
  sskgm_devshm_stats(&avail, &used);
  EXPECT_GT(avail, 0u);
  EXPECT_EQ(sskgm_can_create_shmfs_file(), 1);
}

}  // namespace

namespace {

TEST_F(Granules, ARealmOverMemoryFilesReleasesAndRestoresGranules) {
  SidScope sid("m");
  // The parameter must be set before skgmcreate, which picks the kind of storage; storagekind 1
  // below confirms that memory files were chosen.
  h.params["memory_target"] = 1 << 30;
  // Granules of 1 MB let the 3 MB area span several files, so one can be released while its
  // neighbour keeps its bytes.
  sskgmsetsubareasz(MB);
  std::string name = "qtmf" + std::to_string(getpid());
  skgm_realm_desc rd;
  memset(&rd, 0, sizeof rd);
  memcpy(rd.name, name.data(), name.size());
  rd.namelen = uint32_t(name.size());
  skgm_area_desc a;
  memset(&a, 0, sizeof a);
  memcpy(a.name, "mem", 4);
  a.namelen = 3;
  a.size = 3 * MB;
  a.flags = SKGM_AF_STABLE;
  skgm_handle *hd = nullptr;
  ASSERT_EQ(skgmcreate(&e, &cx, &rd, 1, &a, &hd), 1) << e.slercoer << " " << e.slercerrno << " " << h.trace;
  EXPECT_EQ(cx.storagekind, 1u);
  EXPECT_FALSE(sid.files().empty());
  void *p = nullptr;
  uint64_t sz = 0;
  ASSERT_EQ(skgmaddress(&e, &cx, hd, 0, 0, &p, &sz), 1);
  char *c = static_cast<char *>(p);
  memset(c, 3, 2 * MB);
  int32_t id = -1;
  // The granule number is looked up from the address and not assumed to be 1, since the area need
  // not start at the beginning of its segment.
  int32_t g = sskgm_get_gran_number(&cx, c + MB, &id);
  ASSERT_GE(g, 0);
  std::string f = "/dev/shm/tvk_" + sid.sid() + "_" + std::to_string(id) + "_" + std::to_string(g);
  // Released through the realm call, then made resident again.
  ASSERT_EQ(skgmsvalidate(&e, &cx, hd, 0, reinterpret_cast<uintptr_t>(c + MB), MB, 0x2 | 0x40000, nullptr, nullptr), 1);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  // Releasing through the realm cuts the granule's file to length 0 but leaves it in place, as the
  // direct call does.
  EXPECT_EQ(st.st_size, 0);
  ASSERT_EQ(skgmsvalidate(&e, &cx, hd, 0, reinterpret_cast<uintptr_t>(c + MB), MB, 0x1 | 0x20000, nullptr, nullptr), 1);
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), MB);
  // The restored granule reads as zeros, while the 3 written to the one before it is still there:
  // the release reached no further than the range asked for.
  EXPECT_EQ(c[MB + 10], 0);
  EXPECT_EQ(c[10], 3);
  skgmtest::remove_realm(e, cx, hd, sid);
}

}  // namespace
