// Stream files: open flags and their errors, read, append, seek, tell,
// close, existence and size, test actions, home re-creation on open, and
// the open-file registry with its dumps.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrfs.h"
#include "osd/sskgfr.h"
#include "repository/repo_env.h"

namespace fs = std::filesystem;

namespace {

// Shared by every test that installs capture as the trace hook. It outlives a single test, so it
// has to be cleared before each dump whose text is compared.
std::string g_trace;
// Takes text by length, so the pieces a dump hands over need no terminating null; consecutive
// calls join into one string.
void capture(dbgc *, const char *text, size_t len) { g_trace.append(text, len); }

// gtest builds a new fixture for each test, so each one gets its own repo, with its own registry
// counts and error stack. The process umask is the one thing changed outside the object, which is
// why it is saved and put back.
class Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0);
    // The permission checks in CreateModesAndTruncation count on this mask, whatever the shell
    // that runs the tests has set.
    umask_ = umask(022);
  }
  void TearDown() override { umask(umask_); }
  dbgc *ctx() { return repo.ctx(); }
  // A file named by its full directory path and name.
  fileloc loc(const std::string &dir, const std::string &name) {
    fileloc fl{};
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns a fileloc.
    EXPECT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx(), &fl.path, dir.c_str(), nullptr), 1);
    EXPECT_EQ(dbgrfsff_set_fileinfo_fullname(ctx(), &fl.file, name.c_str()), 1);
    return fl;
  }
  fileloc tmp(const std::string &name) { return loc(repo.tmp(), name); }
  std::string path(const std::string &name) { return repo.tmp() + "/" + name; }
  void put(const std::string &name, const std::string &data) { std::ofstream(path(name)) << data; }
  // Opens and expects success.
  void open(filedesc &fd, const fileloc &fl, uint32_t flags) {
    ASSERT_EQ(dbgrfosf_open_stream_file(ctx(), &fl, flags, &fd), 1) << repo.take_errors();
  }
  // Reads through a 7-byte buffer so that a file needs several calls: 16 bytes arrive as 7, 7 and
  // 2, and a further read meets the end. Both forms of end stop the loop, a failed read and a
  // successful one of length 0. Errors of the last read stay on the stack for the caller to take.
  std::string read_all(filedesc &fd) {
    std::string out;
    char buf[7];
    for (;;) {
      // The length goes in as the room in the buffer and comes out as the bytes read, so it must
      // be set again for each call; otherwise a short read would shrink the next request.
      uint32_t len = sizeof buf;
      if (!dbgrfrsf_read_stream_file(ctx(), &fd, buf, &len)) break;
      if (len == 0) break;
      out.append(buf, len);
    }
    return out;
  }

  rt::Repo repo;
  // TearDown runs even when SetUp stops at its first assertion, so this needs a usable value
  // before the real mask has been saved.
  mode_t umask_ = 022;
};

// One row for each way the flags and the file under the name can combine. An empty name stands for
// "exists", a file that would open without trouble, so in those rows only the flags can be the
// cause of the refusal. The number in 48112 is the flag word in decimal: 0x81 gives 129.
TEST_F(Stream, OpenFlagTable) {
  put("exists", "abc");
  fs::create_directories(path("dir"));
  symlink(path("exists").c_str(), path("link").c_str());
  put("ro", "x");
  chmod(path("ro").c_str(), 0400);
  struct Case {
    const char *name;
    uint32_t flags;
    bool ok;
    std::string errors;  // without the final 48121
  } cases[] = {
      // Bad flags stop before a path is rendered into the descriptor.
      {"", 0x3, false, "48112(3)"},
      {"", 0x81, false, "48112(129)"},
      {"", 0x8, false, "48112(8)"},
      {"", 0x9, false, "48112(9)"},
      {"", 0x0, false, "48112(0)"},
      {"missing", 0x1, false, "48127"},
      {"missing", 0x2, false, "48127"},
      {"exists", 0x1a, false, "48126"},
      {"link", 0x1, false, "48128"},
      {"link", 0x2, false, "48128"},
      {"link", 0x1001, true, ""},
      {"dir", 0x1, false, "48186"},
      {"ro", 0x2, false, "48191"},
      {"ro", 0x1, true, ""},
      {"exists", 0x201, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.flags));
    // Declared inside the loop so that each row starts with a new descriptor and nothing left by a
    // refused open reaches the next one.
    filedesc fd;
    fileloc fl = tmp(*c.name ? c.name : "exists");
    int r = dbgrfosf_open_stream_file(ctx(), &fl, c.flags, &fd);
    EXPECT_EQ(r, c.ok ? 1 : 0);
    // Taking the errors also empties the stack, so each row sees only its own. It is done before
    // the close, so an error there cannot be mistaken for one from the open.
    std::string errs = repo.take_errors();
    if (c.ok) {
      EXPECT_EQ(errs, "");
      EXPECT_EQ(dbgrfifo_is_filedesc_open(ctx(), &fd), 1);
      EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
    } else {
      // Refused flags name the location as given, before it became a path.
      EXPECT_EQ(errs, c.errors + " 48121(" + path(*c.name ? c.name : "exists") + ",0)");
      EXPECT_EQ(dbgrfifo_is_filedesc_open(ctx(), &fd), 0);
    }
  }
  // Neither 0x1 nor 0x2 may bring a missing file into being; that needs the create bit 0x8. The
  // count that follows shows that the refused opens kept no registry slot and the successful ones
  // gave theirs back.
  EXPECT_FALSE(fs::exists(path("missing")));
  EXPECT_EQ(dbgrfnof_num_open_files(ctx(), 0), 0u);
}

TEST_F(Stream, CreateModesAndTruncation) {
  filedesc fd;
  fileloc a = tmp("a"), b = tmp("b");
  open(fd, a, 0xa);
  EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
  EXPECT_EQ(fs::status(path("a")).permissions(), fs::perms(0640));  // 0660 less umask 022
  // Bit 0x100 widens the mode so that others may read the file too; under the same umask 0644 is
  // left instead of 0640.
  open(fd, b, 0x10a);
  EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
  EXPECT_EQ(fs::status(path("b")).permissions(), fs::perms(0644));

  put("c", "old");
  fileloc c = tmp("c");
  // Opening with 0x2 keeps the old bytes and writes after them, while 0x80 alone empties the
  // existing file at the open, before anything is written.
  open(fd, c, 0x2);
  uint32_t len = 3;
  ASSERT_EQ(dbgrfasf_append_stream_file(ctx(), &fd, "new", &len), 1);
  dbgrfcf_close_file(ctx(), &fd);
  EXPECT_EQ(qt::read_file(path("c")), "oldnew");
  open(fd, c, 0x80);
  dbgrfcf_close_file(ctx(), &fd);
  EXPECT_EQ(qt::read_file(path("c")), "");
}

// Bit 0x20 makes each append end its data with a newline. The length handed back counts that
// newline, so 5 becomes 6, and it must be set again before the next call or that call would take
// too many bytes from its text.
TEST_F(Stream, NewlineFlagAppends) {
  filedesc fd;
  fileloc fl = tmp("n");
  open(fd, fl, 0x2a);
  uint32_t len = 5;
  ASSERT_EQ(dbgrfasf_append_stream_file(ctx(), &fd, "hello", &len), 1);
  EXPECT_EQ(len, 6u);
  len = 2;
  ASSERT_EQ(dbgrfasf_append_stream_file(ctx(), &fd, "ok", &len), 1);
  dbgrfcf_close_file(ctx(), &fd);
  EXPECT_EQ(qt::read_file(path("n")), "hello\nok\n");
}

// The same end of file is reported in two ways. Opened with 0x1, the read at the end fails with
// 48102; with 0x200 added it succeeds and gives length 0. In both cases the bytes before the end
// arrive first.
TEST_F(Stream, ReadAtEndOfFile) {
  put("r", "0123456789abcdef");
  fileloc fl = tmp("r");
  filedesc fd;
  open(fd, fl, 0x1);
  EXPECT_EQ(read_all(fd), "0123456789abcdef");
  EXPECT_EQ(repo.take_errors(), "48102");
  dbgrfcf_close_file(ctx(), &fd);

  open(fd, fl, 0x201);
  char buf[64];
  // The buffer is larger than the file, so the first read comes back short, 16 of 64 bytes, and
  // still counts as a success. Only the next read, which finds nothing left, shows how the end is
  // reported.
  uint32_t len = sizeof buf;
  ASSERT_EQ(dbgrfrsf_read_stream_file(ctx(), &fd, buf, &len), 1);
  EXPECT_EQ(len, 16u);
  len = sizeof buf;
  EXPECT_EQ(dbgrfrsf_read_stream_file(ctx(), &fd, buf, &len), 1);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(repo.take_errors(), "");
  // Appending to a descriptor opened for reading is refused; it stays usable.
  len = 1;
  EXPECT_EQ(dbgrfasf_append_stream_file(ctx(), &fd, "x", &len), 0);
  // The last number in 48134 is the flag word of the open in decimal, 0x201 being 513.
  EXPECT_EQ(repo.take_errors(), "48134(2,1,513) 48103(stream," + path("r") + ",0)");
  EXPECT_EQ(dbgrfifo_is_filedesc_open(ctx(), &fd), 1);
  dbgrfcf_close_file(ctx(), &fd);
}

// A position is an unsigned offset, a base (0 the start, 1 the current position, 2 the end) and a
// direction of 1 or -1 that carries the sign. The rows share one descriptor and depend on their
// order: to 5, then 3 on to 8, 6 back to 2, 10 before the end of 20 bytes to 10, then the end
// itself at 20.
TEST_F(Stream, SeekAndTell) {
  put("s", "0123456789abcdefghij");
  fileloc fl = tmp("s");
  filedesc fd;
  open(fd, fl, 0x1);
  struct Case {
    uint8_t whence;
    int8_t dir;
    uint64_t off;
    uint64_t want;
  } cases[] = {{0, 1, 5, 5}, {1, 1, 3, 8}, {1, -1, 6, 2}, {2, -1, 10, 10}, {2, 1, 0, 20}};
  for (const Case &c : cases) {
    // The order of the fields differs from that of Case: the offset comes first here.
    seekloc sl{c.off, c.whence, c.dir};
    ASSERT_EQ(dbgrfssf_seek_stream_file(ctx(), &fd, &sl), 1) << repo.take_errors();
    seekloc at{};
    ASSERT_EQ(dbgrftf_tell_file(ctx(), &fd, &at), 1);
    EXPECT_EQ(at.offset, c.want);
    // Tell answers in one form whatever the last seek used: an offset counted forward from the
    // start. Its result can therefore be passed to a seek unchanged.
    EXPECT_EQ(at.whence, 0);
    EXPECT_EQ(at.direction, 1);
  }
  // Shows that the seek moves the position the next read uses and not just the answer of tell: 10
  // bytes before the end of 20 lies the "a".
  seekloc back{10, 2, -1};
  ASSERT_EQ(dbgrfssf_seek_stream_file(ctx(), &fd, &back), 1);
  char buf[4];
  uint32_t len = 4;
  ASSERT_EQ(dbgrfrsf_read_stream_file(ctx(), &fd, buf, &len), 1);
  EXPECT_EQ(std::string(buf, len), "abcd");
  // Before the start.
  seekloc bad{100, 0, -1};
  EXPECT_EQ(dbgrfssf_seek_stream_file(ctx(), &fd, &bad), 0);
  EXPECT_EQ(repo.take_errors(), "48184 48115");
  dbgrfcf_close_file(ctx(), &fd);

  open(fd, fl, 0x2);
  seekloc sl{0, 0, 1};
  // A descriptor opened to append refuses even a seek to where it already stands. The refusal
  // depends on the open flags, 2 here, and not on the target; tell is still allowed.
  EXPECT_EQ(dbgrfssf_seek_stream_file(ctx(), &fd, &sl), 0);
  EXPECT_EQ(repo.take_errors(), "48134(2,1,2) 48115");
  seekloc at{};
  EXPECT_EQ(dbgrftf_tell_file(ctx(), &fd, &at), 1);
  EXPECT_EQ(at.offset, 0u);  // O_APPEND positions at the end only when writing
  dbgrfcf_close_file(ctx(), &fd);
}

// Closing a descriptor that is not open succeeds quietly, both before the first open and after an
// earlier close, so cleanup code need not track the state.
TEST_F(Stream, CloseAndRefuseOpenDescriptor) {
  filedesc fd;
  dbgrfifd_init_filedesc(ctx(), &fd);
  EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
  put("x", "data");
  fileloc fl = tmp("x");
  open(fd, fl, 0x1);
  fileloc other = tmp("other");
  // Both errors name the file the descriptor already holds, not the one asked for. The refusal
  // comes before any work on the new file: "other" is not created although the flags include
  // create, and the descriptor still reads "data" from its start.
  EXPECT_EQ(dbgrfosf_open_stream_file(ctx(), &other, 0x4a, &fd), 0);
  EXPECT_EQ(repo.take_errors(), "48133(" + path("x") + ",0) 48121(" + path("x") + ",0)");
  EXPECT_EQ(read_all(fd), "data");
  // Drops the end-of-file error that read_all leaves, so the check after the two closes sees only
  // what they report.
  repo.take_errors();
  EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
  EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
  EXPECT_EQ(repo.take_errors(), "");
  EXPECT_FALSE(fs::exists(path("other")));
}

// Only a regular file counts as existing; a link to one and a directory do not. Access 0 asks for
// existence alone. The write-only file tells the access values apart: it is there for 0 but fails
// for 1 and also for 2, so write permission by itself does not satisfy 2.
TEST_F(Stream, ExistenceAndSize) {
  put("f", "12345");
  fs::create_directories(path("d"));
  symlink(path("f").c_str(), path("l").c_str());
  put("wo", "");
  chmod(path("wo").c_str(), 0200);
  struct Case {
    const char *name;
    int access;
    int want;
  } cases[] = {{"f", 0, 1}, {"f", 1, 1}, {"f", 2, 1}, {"l", 0, 0}, {"d", 0, 0},
               {"none", 0, 0}, {"wo", 0, 1}, {"wo", 1, 0}, {"wo", 2, 0}};
  // An error the caller already holds stays where it was.
  kgerec0(repo.gp(), dbgc_fac(ctx()), 48114);
  for (const Case &c : cases) {
    fileloc fl = tmp(c.name);
    EXPECT_EQ(dbgrfcfe_check_file_existence(ctx(), &fl, c.access), c.want) << c.name << c.access;
  }
  fileloc bad{};
  // A path of an unknown kind cannot be rendered. The check answers 0 and keeps that failure to
  // itself, so after nine lookups and this one the stack still holds just the caller's 48114.
  bad.path.kind = 99;
  EXPECT_EQ(dbgrfcfe_check_file_existence(ctx(), &bad, 0), 0);
  EXPECT_EQ(repo.take_errors(), "48114");
  uint64_t size = 0;
  fileloc f = tmp("f"), none = tmp("none");
  ASSERT_EQ(dbgrffs_file_size(ctx(), &f, &size, 0), 1);
  EXPECT_EQ(size, 5u);
  // The last argument picks which error goes on top of 48185 for a missing file: 48166 for 1 and
  // 48120 for 0. The call fails either way.
  EXPECT_EQ(dbgrffs_file_size(ctx(), &none, &size, 1), 0);
  EXPECT_EQ(repo.take_errors(), "48185 48166(" + path("none") + ",0)");
  EXPECT_EQ(dbgrffs_file_size(ctx(), &none, &size, 0), 0);
  EXPECT_EQ(repo.take_errors(), "48185 48120(" + path("none") + ",0)");
}

TEST_F(Stream, TestActions) {
  put("e", "x");
  fileloc e = tmp("e"), m = tmp("m");
  filedesc fd;
  repo.hvd()->testflags = DBGR_TA_OPEN;
  // The simulated failure strikes whether or not the file exists. It must not be taken for a lost
  // home: the re-creation count stays 0.
  for (const fileloc *fl : {&e, &m}) {
    EXPECT_EQ(dbgrfosf_open_stream_file(ctx(), fl, 0xa, &fd), 0);
    // The injected error is the second one on the stack. It has to be read before take_errors
    // empties the stack.
    EXPECT_EQ(kgegec(repo.gp(), 2), 48180);
    repo.take_errors();
  }
  EXPECT_EQ(repo.hvd()->recreates, 0u);
  // An assignment, not an added bit, so the open failure is off again and the next open gets
  // through to test the write.
  repo.hvd()->testflags = DBGR_TA_WRITE;
  open(fd, e, 0x2);
  uint32_t len = 1;
  EXPECT_EQ(dbgrfasf_append_stream_file(ctx(), &fd, "y", &len), 0);
  EXPECT_EQ(repo.take_errors(), "48181 48103(stream," + path("e") + ",0)");
  repo.hvd()->testflags = 0;
  dbgrfcf_close_file(ctx(), &fd);
  EXPECT_EQ(qt::read_file(path("e")), "x");
}

// Short writes are carried on; a write that makes no progress fails.
int g_short_calls;
// Lowers the length and returns 0, so the write goes ahead with at most 2 bytes. The writer has to
// come back for the rest: 7 bytes take 2, 2, 2 and 1, four calls in all.
int short_write(int, size_t *len) {
  ++g_short_calls;
  if (*len > 2) *len = 2;
  return 0;
}
// Reports an interruption on the first call after the counter is set to 0 and lets later ones
// through, so a writer that tries again succeeds.
int intr_once(int, size_t *) { return g_short_calls++ == 0 ? EINTR : 0; }
int no_space(int, size_t *) { return ENOSPC; }

TEST_F(Stream, PartialAndInterruptedWrites) {
  fileloc fl = tmp("w");
  filedesc fd;
  open(fd, fl, 0xa);
  sdbgrfu_faults f{nullptr, short_write};
  sdbgrfu_set_faults(&f);
  g_short_calls = 0;
  uint32_t len = 7;
  EXPECT_EQ(dbgrfasf_append_stream_file(ctx(), &fd, "abcdefg", &len), 1);
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(g_short_calls, 4);
  // The fault table was registered by address, so assigning to f changes the active hooks without
  // another call to sdbgrfu_set_faults. For the same reason f must stay alive until the hooks are
  // removed at the end of the test.
  f = {intr_once, intr_once};
  g_short_calls = 0;
  len = 2;
  EXPECT_EQ(dbgrfasf_append_stream_file(ctx(), &fd, "hi", &len), 1);
  f = {nullptr, no_space};
  len = 1;
  EXPECT_EQ(dbgrfasf_append_stream_file(ctx(), &fd, "z", &len), 0);
  EXPECT_EQ(repo.take_errors(), "48181 48103(stream," + path("w") + ",0)");
  sdbgrfu_set_faults(nullptr);
  dbgrfcf_close_file(ctx(), &fd);
  EXPECT_EQ(qt::read_file(path("w")), "abcdefghi");
}

// Calls the OS-level open directly, below the layer that tests for existence first, so the open
// itself has to notice what stands under the name. Here 1 means failure, the reverse of the dbgrf
// calls, and the reason is in the slerc record.
TEST_F(Stream, SymlinkSwappedInIsRefusedByTheOpen) {
  // The existence test passed on a regular file; a link now stands there.
  put("target", "secret");
  symlink(path("target").c_str(), path("sw").c_str());
  sdbgrf_streamds sds{};
  slerc rec;
  EXPECT_EQ(sdbgrfuof_open_file(&rec, &sds, path("sw").c_str(), 0, 0, DBGRF_AM_APPEND, 1, 0), 1);
  EXPECT_EQ(rec.slercoer, 48128);
  mkfifo(path("fifo").c_str(), 0600);
  // Opening a FIFO to read normally waits for a writer, and none exists here, so an open that
  // blocked would hang the test.
  EXPECT_EQ(sdbgrfuof_open_file(&rec, &sds, path("fifo").c_str(), 0, 0, DBGRF_AM_READ, 1, 0), 1);
  EXPECT_EQ(rec.slercoer, 48186);
  EXPECT_EQ(qt::read_file(path("target")), "secret");
}

// The location names a service directory of the home instead of a full path. Only an open that may
// create a file brings the directory back: the read-only open fails with 48127 and leaves it
// missing.
TEST_F(Stream, RemovedServiceDirectoryIsRecreatedOnce) {
  fileloc fl{};
  dbgrf_set_pathinfo_svctype0(&fl.path, DBGR_SVC_TRACE, nullptr);
  ASSERT_EQ(dbgrfsff_set_fileinfo_fullname(ctx(), &fl.file, "t.trc"), 1);
  char p[600];
  ASSERT_EQ(dbgrfgfpf_get_fileloc_pathfilename(ctx(), &fl, p, sizeof p, 1, 0, 0), 1);
  std::string dir = fs::path(p).parent_path();
  ASSERT_TRUE(fs::is_directory(dir));
  fs::remove_all(dir);
  filedesc fd;
  EXPECT_EQ(dbgrfosf_open_stream_file(ctx(), &fl, 0x1, &fd), 0);
  EXPECT_EQ(repo.take_errors(), "48127 48121(" + std::string(p) + ",0)");
  EXPECT_FALSE(fs::exists(dir));
  open(fd, fl, 0xa);
  EXPECT_TRUE(fs::is_regular_file(p));
  // Exactly 1 also shows that the failed read-only open before it did not count as a re-creation.
  EXPECT_EQ(repo.hvd()->recreates, 1u);
  dbgrfcf_close_file(ctx(), &fd);
  // The non-raising open goes the same way.
  fs::remove_all(dir);
  slerc rec;
  EXPECT_EQ(sdbgrfofs_open_file_streamloc(ctx(), &rec, &fl, 0xa, &fd), 1);
  EXPECT_EQ(repo.hvd()->recreates, 2u);
  dbgrfcf_close_file(ctx(), &fd);
}

// Flag 0x1000 lets the raising open go through a link, as the row for 0x1001 in OpenFlagTable
// shows, but this open refuses it all the same. Failures are reported in the slerc record alone,
// so the error stack must still be empty at the end.
TEST_F(Stream, NonRaisingOpenRefusesLinksAlways) {
  put("t", "x");
  symlink(path("t").c_str(), path("l").c_str());
  fileloc fl = tmp("l");
  filedesc fd;
  slerc rec;
  EXPECT_EQ(sdbgrfofs_open_file_streamloc(ctx(), &rec, &fl, 0x1001, &fd), 0);
  EXPECT_EQ(rec.slercoer, 48128);
  // Opened to append (the alert log's way) the link is refused too, and
  // nothing reaches its target; a FIFO or a directory under the name is
  // refused without blocking.
  EXPECT_EQ(sdbgrfofs_open_file_streamloc(ctx(), &rec, &fl, 0xa, &fd), 0);
  EXPECT_EQ(rec.slercoer, 48128);
  EXPECT_EQ(qt::read_file(path("t")), "x");
  ASSERT_EQ(mkfifo(path("f").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(path("d").c_str(), 0700), 0);
  for (const char *name : {"f", "d"}) {
    SCOPED_TRACE(name);
    fileloc o = tmp(name);
    EXPECT_EQ(sdbgrfofs_open_file_streamloc(ctx(), &rec, &o, 0xa, &fd), 0);
    EXPECT_NE(rec.slercoer, 0);
    EXPECT_FALSE(dbgrfifo_is_filedesc_open(ctx(), &fd));
  }
  fileloc m = tmp("m");
  EXPECT_EQ(sdbgrfofs_open_file_streamloc(ctx(), &rec, &m, 0x1, &fd), 0);
  // A missing file gives 48180 with the OS error beside it here, where the raising open reports
  // 48127.
  EXPECT_EQ(rec.slercoer, 48180);
  EXPECT_EQ(rec.slercerrno, ENOENT);
  EXPECT_EQ(repo.take_errors(), "");
}

// ---------------------------------------------------------------------------
// The open-file registry.

TEST_F(Stream, RegistrySlotReuse) {
  std::vector<filedesc> fds(4);
  for (int i = 0; i < 4; ++i) {
    fileloc fl = tmp("f" + std::to_string(i));
    open(fds[i], fl, 0xa);
    EXPECT_EQ(fds[i].slot, &repo.hvd()->open[i]);
  }
  EXPECT_EQ(dbgrfnof_num_open_files(ctx(), 0), 4u);
  dbgrfcf_close_file(ctx(), &fds[2]);
  EXPECT_STREQ(repo.hvd()->frag[2], "");
  filedesc extra;
  fileloc fl = tmp("extra");
  open(extra, fl, 0xa);
  EXPECT_EQ(extra.slot, &repo.hvd()->open[2]);
  EXPECT_EQ(dbgrfnof_num_open_files(ctx(), 0x2), 4u);
  EXPECT_EQ(dbgrfnof_num_open_files(ctx(), 0x1), 4u);
  // The second argument selects by kind of access. These stream files are counted for 0, 0x1 and
  // 0x2 and left out for 0x8.
  EXPECT_EQ(dbgrfnof_num_open_files(ctx(), 0x8), 0u);
  std::string tail = path("extra");
  // A slot keeps only the last 30 characters of the path, so the end with the file name survives
  // and a shorter path is kept whole.
  tail = tail.substr(tail.size() > 30 ? tail.size() - 30 : 0);
  EXPECT_EQ(std::string(repo.hvd()->frag[2]), tail);
  // This closes the third descriptor a second time, which changes nothing. In particular it must
  // not release slot 2 while "extra" holds it.
  for (auto &fd : fds) dbgrfcf_close_file(ctx(), &fd);
  dbgrfcf_close_file(ctx(), &extra);
  EXPECT_EQ(dbgrfnof_num_open_files(ctx(), 0), 0u);
}

// The registry has 60 slots. The 61st open still succeeds, but its file cannot be entered, so the
// registry is marked as switched off.
TEST_F(Stream, RegistryOverflowAnswersUnknown) {
  std::vector<filedesc> fds(61);
  for (int i = 0; i < 61; ++i) {
    fileloc fl = tmp("o" + std::to_string(i));
    open(fds[i], fl, 0xa);
  }
  repo.take_errors();
  EXPECT_TRUE(repo.hvd()->flags & DBGR_F_NOREG);
  // A full registry does not know what is open: never "nothing".
  EXPECT_EQ(dbgrfnof_num_open_files(ctx(), 0), DBGRF_NOF_UNKNOWN);
  EXPECT_EQ(dbgrssab_is_safe_to_switch_hvdbase(ctx(), rt::Repo::kLib, 0), 0);
  for (auto &fd : fds) EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
  // The mark stays after all files are closed: once an open has gone unrecorded, the count is not
  // trusted again.
  EXPECT_EQ(dbgrfnof_num_open_files(ctx(), 0), DBGRF_NOF_UNKNOWN);
  repo.take_errors();
}

// How many of the process's descriptors are open on the file.
int fds_on(const std::string &path) {
  struct stat want;
  if (stat(path.c_str(), &want) != 0) return 0;
  int n = 0;
  for (auto &e : fs::directory_iterator("/proc/self/fd")) {
    struct stat st;
    int fd = atoi(e.path().filename().c_str());
    if (fstat(fd, &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino) ++n;
  }
  return n;
}

// An open that fails after the OS open went through gives back the OS file
// and the registry slot; the descriptor ends closed either way.
TEST_F(Stream, AbortGivesBackWhatTheOpenTook) {
  struct Case {
    const char *name;
    uint32_t access;   // DBGRF_ACCESS_*
    uint16_t mode;
    uint32_t bsize;
  } cases[] = {{"stream", DBGRF_ACCESS_STREAM, DBGRF_AM_APPEND, 0},
               {"block", DBGRF_ACCESS_BLOCK, 0x2, 4096}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    filedesc fd;
    fileloc fl = tmp(c.name);
    dbgrfpfd_prep_filedesc(ctx(), &fd, c.access, 0);
    // This inner open raises its errors instead of returning them, so it runs under dbgc_protect,
    // which gives 0 when nothing was raised. The descriptor must be prepared with its access kind
    // first.
    ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrfof_open_file(ctx(), &fd, &fl, 1, 0, c.mode, c.bsize, 2); }),
              0)
        << repo.take_errors();
    ASSERT_EQ(dbgrfnof_num_open_files(ctx(), 0), 1u);
    if (c.bsize == 0) EXPECT_EQ(fds_on(path(c.name)), 1);
    else EXPECT_NE(fd.bds.iov, nullptr);
    dbgrfaf_abort_file(ctx(), &fd);
    EXPECT_EQ(dbgrfifo_is_filedesc_open(ctx(), &fd), 0);
    EXPECT_EQ(dbgrfnof_num_open_files(ctx(), 0), 0u);
    EXPECT_EQ(fds_on(path(c.name)), 0);
    EXPECT_EQ(fd.bds.iov, nullptr);
    EXPECT_EQ(fd.bds.fib, nullptr);
    // Closed already: a close does nothing more.
    EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
    EXPECT_EQ(repo.take_errors(), "");
    // The slot was given back in the regular way; a slot that did not fit its descriptor would
    // have switched the registry off.
    EXPECT_FALSE(repo.hvd()->flags & DBGR_F_NOREG);
  }
  // A failed open that never reached the OS open closes nothing, even when
  // descriptor 0 is open on the very file it names.
  put("zero", "z");
  // That dup succeeds proves descriptor 0 is open, so the open below gets another number and
  // closing z leaves 0 in place. The copy is what puts standard input back at the end.
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  int z = ::open(path("zero").c_str(), O_RDONLY);
  ASSERT_GE(z, 0);
  ASSERT_EQ(dup2(z, 0), 0);
  close(z);
  filedesc fd;
  dbgrfpfd_prep_filedesc(ctx(), &fd, DBGRF_ACCESS_STREAM, 1);
  dbgrfaf_abort_file(ctx(), &fd);
  fileloc zl = tmp("zero");
  for (uint32_t flags : {0x1au, 0x3u}) EXPECT_EQ(dbgrfosf_open_stream_file(ctx(), &zl, flags, &fd), 0);
  std::string e = repo.take_errors();
  EXPECT_NE(e.find("48126"), std::string::npos) << e;
  // Descriptor 0 is the one left on the file. A cleanup that took a zeroed descriptor number for
  // an open file would have closed it, and the count would be 0.
  EXPECT_EQ(fds_on(path("zero")), 1);
  ASSERT_EQ(dup2(saved, 0), 0);
  close(saved);
}

// The registry overflows on the 61st open and the soft internal error it
// reports cannot be recorded (its dump fails): the open fails after the OS
// open went through, and must not keep the file open.
kgsf g_sf;
int failing_dump(kgsmp *gp, int32_t) {
  kgesec0(gp, gp->kgefac_, 48114);
  return 0;
}

TEST_F(Stream, OpenThatFailsAfterTheOsOpenKeepsNoFile) {
  std::vector<filedesc> fds(60);
  for (int i = 0; i < 60; ++i) {
    fileloc fl = tmp("o" + std::to_string(i));
    open(fds[i], fl, 0xa);
  }
  kgsmp *gp = repo.gp();
  const kgsf *old = gp->kgsfpt_;
  // The whole function table is copied so that only the incident dump differs. The old pointer is
  // put back right after the one open under test, so the closes that follow run with the real
  // table.
  g_sf = *old;
  g_sf.incident_dump = failing_dump;
  gp->kgsfpt_ = &g_sf;
  filedesc last;
  fileloc fl = tmp("last");
  EXPECT_EQ(dbgrfosf_open_stream_file(ctx(), &fl, 0xa, &last), 0);
  gp->kgsfpt_ = old;
  std::string e = repo.take_errors();
  EXPECT_NE(e.find("48121"), std::string::npos) << e;
  EXPECT_EQ(dbgrfifo_is_filedesc_open(ctx(), &last), 0);
  EXPECT_EQ(fds_on(path("last")), 0);
  for (auto &fd : fds) EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
  repo.take_errors();
}

TEST_F(Stream, DamagedSlotPointerSwitchesRegistryOff) {
  filedesc fd;
  fileloc fl = tmp("d");
  open(fd, fl, 0xa);
  // The file was entered in slot 0, and slot 7 is empty. The close must still close the file, but
  // it cannot tell which entry to clear, so it marks the registry as unreliable.
  fd.slot = &repo.hvd()->open[7];
  EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
  EXPECT_EQ(dbgrfifo_is_filedesc_open(ctx(), &fd), 0);
  EXPECT_TRUE(repo.hvd()->flags & DBGR_F_NOREG);
  repo.take_errors();
}

TEST_F(Stream, OpenFilesDump) {
  // The hooks are process-wide, so the whole set is saved and put back right after each dump,
  // before the checks and the closes.
  dbgc_hooks saved = dbgc_hook;
  dbgc_hook.trcfile_put = capture;
  g_trace.clear();
  std::vector<filedesc> fds(6);
  for (int i = 0; i < 6; ++i) {
    fileloc fl = tmp("dump" + std::to_string(i));
    open(fds[i], fl, 0xa);
  }
  dbgrfdof_dump_open_files(ctx(), 0x2);
  dbgc_hook = saved;
  EXPECT_EQ(g_trace.find("----- HDS Open Files Dump -----\n"), 0u) << g_trace;
  // The first block is compared in full to fix the layout. OpFlag is the flag word in decimal, 10
  // for 0xa, and the fd line must show the real OS descriptor of that file.
  std::string first = "  ################ Open Stream File: 0 ################\nPathFile: " +
                      path("dump0") + "\nOpFlag: 10, Status: 1, MagicBeg: 2153609765, MagicNum: 3593058129\n"
                      "Stream Access\n----- HDS Stream Desc Dump -----\nfd: " +
                      std::to_string(fds[0].sds.fd) + "\n----- END HDS Stream Desc Dump -----\n";
  EXPECT_NE(g_trace.find(first), std::string::npos) << g_trace;
  EXPECT_NE(g_trace.find("Open Stream File: 5 "), std::string::npos);
  // Name fragments only for the first five slots.
  size_t frags = 0;
  for (size_t at = 0; (at = g_trace.find("File Name Fragment: ", at)) != std::string::npos; ++at) ++frags;
  EXPECT_EQ(frags, 5u);
  EXPECT_NE(g_trace.rfind("----- END HDS Open Files Dump -----\n"), std::string::npos);
  g_trace.clear();
  dbgc_hook.trcfile_put = capture;
  dbgrfdof_dump_open_files(ctx(), 0x8);
  // All zero, so both magic numbers are wrong. The dump has to check them before it prints a
  // field, and a null pointer before that.
  filedesc bad{};
  dbgrfdf_dump_filedesc(ctx(), 0, 0, &bad);
  dbgrfdf_dump_filedesc(ctx(), 1, 0, nullptr);
  dbgc_hook = saved;
  EXPECT_EQ(g_trace,
            "----- HDS Open Files Dump -----\n----- END HDS Open Files Dump -----\n"
            "  ################ Open Stream File: 0 ################\n"
            "INVALID File Descriptor - magic numbers are incorrect: 0, 0\n"
            "  ################ Open Stream File: 1 ################\nNULL File Descriptor\n");
  for (auto &fd : fds) dbgrfcf_close_file(ctx(), &fd);
}

// A file written under a temporary name beside its target: the target is
// untouched until the replace, which needs overwrite for an existing file;
// a discard or a refused replace leaves the target and no temporary; a
// link in the target's place is refused; a replaced file keeps its mode.
TEST_F(Stream, WrittenBesideAndRenamedIntoPlace) {
  struct Case {
    const char *what;
    const char *old;   // target's bytes before, null: no target
    int action;        // 0 replace, 1 replace without overwrite, 2 discard
    bool ok;
    const char *after; // target's bytes after, null: none
  } cases[] = {
      {"replace", "old", 0, true, "new"},
      {"new target", nullptr, 0, true, "new"},
      {"new target without overwrite", nullptr, 1, true, "new"},
      {"existing without overwrite", "old", 1, false, "old"},
      {"discard", "old", 2, true, "old"},
      {"discard of a new one", nullptr, 2, true, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one name, so the target of the row before must go or a row without an old
    // file would start with one.
    fs::remove(path("r.dmp"));
    if (c.old) {
      put("r.dmp", c.old);
      // An unusual mode, different from the 0640 and 0644 that new files get, so a replacement
      // that lost the old mode would show.
      chmod(path("r.dmp").c_str(), 0604);
    }
    fileloc fl = tmp("r.dmp");
    filedesc fd{};
    ASSERT_EQ(dbgrfotsf_open_temp_stream_file(ctx(), &fl, &fd), 1) << repo.take_errors();
    // Copied while the file is open, because the name is needed later to check that the temporary
    // is gone.
    std::string tpath = fd.path;
    EXPECT_NE(tpath, path("r.dmp"));
    // A prefix test: the temporary's name is the target's path with a dot and more after it. That
    // puts it in the same directory, so a rename need not cross filesystems.
    EXPECT_EQ(tpath.rfind(path("r.dmp") + ".", 0), 0u) << tpath;
    uint32_t len = 3;
    ASSERT_EQ(dbgrfasf_append_stream_file(ctx(), &fd, "new", &len), 1) << repo.take_errors();
    EXPECT_EQ(qt::read_file(path("r.dmp")), c.old ? c.old : "");
    int ok = 1;
    if (c.action == 2)
      dbgrfdtsf_discard_temp_stream_file(ctx(), &fd);
    else
      ok = dbgrfrtsf_replace_temp_stream_file(ctx(), &fd, &fl, c.action == 0);
    EXPECT_EQ(ok, c.ok ? 1 : 0);
    if (!ok) {
      EXPECT_NE(repo.take_errors().find("48148"), std::string::npos);
    }
    EXPECT_FALSE(dbgrfifo_is_filedesc_open(ctx(), &fd));
    EXPECT_FALSE(fs::exists(tpath));
    // Reading a missing file gives an empty string, as the check before the replace relies on, so
    // existence has to be tested separately.
    EXPECT_EQ(fs::exists(path("r.dmp")), c.after != nullptr);
    if (c.after) {
      EXPECT_EQ(qt::read_file(path("r.dmp")), c.after);
    }
    if (c.old && c.after) {
      struct stat st;
      ASSERT_EQ(stat(path("r.dmp").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0604u);
    }
  }
  // A link where the target should be: refused, nothing made beside it.
  put("real", "kept");
  ASSERT_EQ(symlink(path("real").c_str(), path("l.dmp").c_str()), 0);
  fileloc fl = tmp("l.dmp");
  filedesc fd{};
  EXPECT_EQ(dbgrfotsf_open_temp_stream_file(ctx(), &fl, &fd), 0);
  EXPECT_NE(repo.take_errors().find("48128"), std::string::npos);
  EXPECT_EQ(qt::read_file(path("real")), "kept");
  // Looks through the whole directory, so a temporary left by one of the rows above would be found
  // here as well.
  for (auto &e : fs::directory_iterator(repo.tmp()))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

// Sync goes through the OS layer's seam, for the file and then its
// directory; a failed sync is an error of the file.
TEST_F(Stream, SyncThroughTheSeam) {
  // Static because the hook is a plain function pointer: a lambda that captured locals could not
  // be converted to one. Static values outlast a run of the test, hence the clear before use.
  static std::vector<std::pair<int, bool>> seen;
  static int fail;
  seen.clear();
  sskgfr_sync_fn old = sskgfr_set_sync([](int f) {
    struct stat st {};
    fstat(f, &st);
    seen.push_back({f, S_ISDIR(st.st_mode)});
    return fail;
  });
  fileloc fl = tmp("s");
  filedesc fd{};
  open(fd, fl, DBGRF_OF_CREATE | DBGRF_OF_TRUNC);
  fail = 0;
  EXPECT_EQ(dbgrfsysf_sync_stream_file(ctx(), &fd, 0), 1) << repo.take_errors();
  // With 1 the directory is synced after the file; with 0 only the file is. The three calls
  // therefore give four entries: file, then file and directory, then the file whose sync fails.
  EXPECT_EQ(dbgrfsysf_sync_stream_file(ctx(), &fd, 1), 1) << repo.take_errors();
  fail = EIO;
  EXPECT_EQ(dbgrfsysf_sync_stream_file(ctx(), &fd, 0), 0);
  EXPECT_NE(repo.take_errors().find("48103"), std::string::npos);
  // Put back before the checks, so a fatal failure among them cannot leave the hook installed for
  // later tests.
  sskgfr_set_sync(old);
  dbgrfcf_close_file(ctx(), &fd);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_FALSE(seen[0].second);
  EXPECT_FALSE(seen[1].second);
  EXPECT_TRUE(seen[2].second);
  EXPECT_FALSE(seen[3].second);
  EXPECT_EQ(seen[0].first, seen[1].first);
}

// An open keeps the size the file had once opened (after a truncation it
// asked for), for a writer that must know where its bytes begin without
// asking the file again; an open that failed knows none.
TEST_F(Stream, OpenKnowsTheSizeItFound) {
  struct Case {
    const char *name;
    uint32_t flags;
    int64_t size;  // -1: the open fails
  } cases[] = {
      {"abc", DBGRF_OF_READ, 3},
      {"abc", DBGRF_OF_APPEND, 3},
      {"abc", DBGRF_OF_APPEND | DBGRF_OF_CREATE, 3},
      {"abc", DBGRF_OF_CREATE | DBGRF_OF_TRUNC, 0},
      {"new", DBGRF_OF_APPEND | DBGRF_OF_CREATE, 0},
      {"missing", DBGRF_OF_APPEND, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.flags));
    // Written again for each row, because the truncating row empties the file and the others
    // expect 3 bytes.
    put("abc", "abc");
    fs::remove(path("new"));
    filedesc fd;
    fileloc fl = tmp(c.name);
    int r = dbgrfosf_open_stream_file(ctx(), &fl, c.flags, &fd);
    EXPECT_EQ(r, c.size >= 0 ? 1 : 0);
    // Checked for failed opens too: -1 keeps "not known" apart from 0, which is the true size of a
    // new or truncated file.
    EXPECT_EQ(fd.sds.opensize, c.size);
    if (r) {
      EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
    } else {
      repo.take_errors();
    }
  }
}

}  // namespace
