// The file layer's debug driver (DEBUG hds).
#include "selftest/dbgrfd.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "diag/interpreter/dbgvciapi.h"
#include "diag/interpreter/dbgvci_up.h"


namespace {

// Fixed test names.
constexpr const char *kBlockFile = "dbgrfd_block";
// Shared by the stream, copyfile, perms, getpath and clhome actions, which look it up under the
// trace service. "copyfile" therefore copies whatever earlier "stream append" commands left in it,
// and a change of the name has to suit all of them.
constexpr const char *kStreamFile = "dbgrfd_stream";
constexpr const char *kBfileFile = "dbgrfd_bfile";
// The writes of the "block error" action.
constexpr uint32_t kBlockErrorMax = 16;
constexpr const char *kCopyFile = "dbgrfd_copy";
// Goes into a zeroed buffer of kBlockIoBytes with strcpy, so it has to stay shorter than that
// buffer.
constexpr const char *kBlockData = "dbgrfd block data";

// First argument of the dbgc_ calls that create, configure, initialise and release a private
// context; one context has to see the same value from creation to release.
constexpr uint32_t kClientLib = 13;

// One printed line.
constexpr size_t kLineMax = 8096;
// A path and file name as the getters render them, with room to spare.
constexpr size_t kFullPathBuf = DBGRF_PFNAME_LEN + 2;
// The test block file: its block size, the blocks it is created with, and
// the two blocks each read and write moves.
constexpr uint32_t kBlockSize = 1024;
constexpr uint32_t kBlockCount = 100;
constexpr uint32_t kBlocksPerIo = 2;
// 1024 * 2 = 2048 bytes. Buffers that are read into get one byte more, so that full blocks can
// still be printed as a string.
constexpr uint32_t kBlockIoBytes = kBlockSize * kBlocksPerIo;
// The blocks the update and read actions touch.
constexpr uint32_t kTestBlocks[] = {0, 3, 10};
// The blocks of the "block error" action.
constexpr uint32_t kBigBlockSize = 128 * 1024;
// Opens the test stream files: appending, created when missing.
constexpr uint32_t kStreamOpen = DBGRF_OF_APPEND | DBGRF_OF_CREATE;
// Block opens: create new, create or reuse, read, update.
constexpr uint32_t kBlockCreateNew = DBGRF_BOF_RDWR | DBGRF_BOF_CREATE | DBGRF_BOF_EXCL;
constexpr uint32_t kBlockCreate = DBGRF_BOF_RDWR | DBGRF_BOF_CREATE;
// A stream message: what one append writes and one read returns at most.
constexpr uint32_t kStreamMsgMax = 2048;
// The error text of a base directory lookup.
constexpr size_t kErrTextBuf = 512;
// Product types the tests use: the one named by its word (also the
// deferred test's default), the client test's default, and the one of a
// "kalvo" deferred test, whose context gets kKalvoOptions.
constexpr uint32_t kNamedProduct = 8;
constexpr uint32_t kClientProduct = 5;
constexpr uint32_t kKalvoProduct = 1;
constexpr uint32_t kKalvoOptions = 0x80;
// Product and instance ids with their end.
constexpr size_t kIdBuf = DBGR_PRODID_LEN + 1;

// The output of the run in progress, for the walk callback.
thread_local dbgrfd_output_fn t_out = nullptr;

// One command in progress: its context, words and output, with a handler per action. The words are
// borrowed pointers and must outlive the run. File layer routines return 0 on failure and leave
// the error recorded; the handlers pass such results to check, which raises that error out of the
// handler.
struct Run {
  dbgc *ctx;
  kgsmp *gp;
  const char *words[4];  // the layer word, the sub-command, its arguments
  dbgrfd_output_fn out;
  // The run's own directory for names outside the home, made on first use
  // and removed at the end: fixed names in a shared directory could be
  // planted by another user.
  char priv[PATH_MAX] = {};

  // An empty priv means no directory was made, so a run that never asked for a private path
  // removes nothing. The result of the removal is dropped; a directory that can't be removed stays
  // behind without a message.
  ~Run() {
    if (!priv[0]) return;
    slerc rec;
    (void)sdbgrfurdr_rmdir_recursive(&rec, priv, DBGRF_RD_RECURSIVE, 0);
  }
  // A path below the run's directory (made 0700 under TMPDIR or /tmp).
  std::string private_path(const char *rel) {
    // priv doubles as the "already made" flag, so several calls in one run share a directory. rel
    // is appended as it stands and needs its own leading slash: with TMPDIR unset,
    // "/dbgrfd_fil3.txt" gives "/tmp/dbgrfd.", six generated characters, then "/dbgrfd_fil3.txt".
    // An empty rel gives the directory itself.
    if (!priv[0]) {
      const char *tmp = getenv("TMPDIR");
      // A relative TMPDIR would make the path depend on the current directory at the time of each
      // use, so it is passed over like a missing one.
      if (!tmp || tmp[0] != '/') tmp = "/tmp";
      char templ[PATH_MAX];
      slerc rec;
      // snprintf returns the length it needed, so a result of at least the buffer size means the
      // template was cut and may have lost the X's mkdtemp requires. The cast also turns a
      // negative result into a huge one. No system call has failed here, hence the explicit
      // ENAMETOOLONG.
      if (size_t(snprintf(templ, sizeof templ, "%s/dbgrfd.XXXXXX", tmp)) >= sizeof templ) {
        dbgr_rec(&rec, DBGRF_ERR_MKDIR_OS, ENAMETOOLONG, 3);
        dbgr_signal_rec(ctx, &rec);
      }
      if (!mkdtemp(templ)) {
        dbgr_rec(&rec, DBGRF_ERR_MKDIR_OS, errno, 3);
        dbgr_signal_rec(ctx, &rec);
      }
      // mkdtemp wrote the final name into templ. It reaches priv only now, after success, so the
      // destructor can't be led to a directory that was not made.
      memcpy(priv, templ, sizeof priv);
    }
    return std::string(priv) + rel;
  }

  // The format attribute counts the implicit this as argument 1, which makes fmt number 2 and the
  // values number 3. The line is rendered here and handed on through "%s", so a percent sign in a
  // file name is not read as a format again. Text beyond kLineMax - 1 characters is cut.
  void print(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    char buf[kLineMax];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out(ctx, "%s", buf);
  }
  [[noreturn]] void reraise() { kgerse(gp); }
  // A routine of the file layer failed (0): its error goes on.
  void check(int rc) {
    // Fits routines where nonzero means success. The dbgc_ setup calls and the base directory and
    // product id lookups of the client tests return 0 for success, so their results must not be
    // passed here.
    if (!rc) reraise();
  }
  // A missing word equals nothing, so handlers can compare optional arguments without testing them
  // for null first.
  bool word_is(const char *word, int i = 1) const { return words[i] && strcmp(words[i], word) == 0; }
  // The value the action word names in table, or false after reporting
  // "Invalid <what>".
  template <typename T>
  bool pick(std::initializer_list<std::pair<const char *, T>> table, const char *what, T *v) {
    // When nothing matches, *v is left unset and the caller has to return at once. A true result
    // also proves that words[2] is present, which trunc, perms and fullpath rely on when they
    // print it.
    for (const auto &e : table)
      if (word_is(e.first, 2)) {
        *v = e.second;
        return true;
      }
    print("Invalid %s\n", what);
    return false;
  }

  // Shows one location in two ways: directory and name from the separate getters, either of which
  // may give null, and then the joined physical path. A failure of the second way is raised, after
  // the first line is already out.
  void loc_lines(const char *label, const fileloc *fl) {
    pathfile pf;
    memset(&pf, 0, sizeof pf);
    const char *dir = dbgrfgpn_getloc_pathname(ctx, fl, &pf);
    const char *name = dbgrfgfn_getloc_filename(ctx, fl, &pf);
    print("%s on: %s, %s\n", label, dir ? dir : "", name ? name : "");
    char full[kFullPathBuf] = {};
    // Without a repository context there is no current home to ask for, so index 0 is passed.
    dbgrhvdctx *hvd = dbgr_hvd(ctx);
    if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, fl, full, sizeof full, DBGRF_FORM_PHYS,
                                            hvd ? hvd->cursel : 0, 0))
      reraise();
    print("%s on: %s\n", label, full);
  }
  fileloc svc_loc(int32_t svc, const char *name) {
    fileloc fl;
    memset(&fl, 0, sizeof fl);
    check(dbgrfsfln_set_fileloc_namesvcalt(ctx, &fl, svc, name, nullptr));
    return fl;
  }
  fileloc svc_loc_ext(int32_t svc, const char *name, uint32_t extid) {
    fileloc fl;
    memset(&fl, 0, sizeof fl);
    check(dbgrfspsda_set_pathinfo_svctypediralt(ctx, &fl.path, svc, 0, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr));
    check(dbgrfsfe_set_fileinfo_fileext(ctx, &fl.file, extid, name));
    return fl;
  }
  // extid selects how name is read. With 0 it is the complete file name, as in
  // "dbgrfd_fullpath.txt"; with another value it is a base name that goes with an extension id, as
  // in "rel_stream" with 1.
  fileloc full_loc(const char *dir, const char *name, uint32_t extid) {
    fileloc fl;
    memset(&fl, 0, sizeof fl);
    check(dbgrfspfa_set_pathinfo_fullpathalt(ctx, &fl.path, dir, nullptr));
    if (extid)
      check(dbgrfsfe_set_fileinfo_fileext(ctx, &fl.file, extid, name));
    else
      check(dbgrfsff_set_fileinfo_fullname(ctx, &fl.file, name));
    return fl;
  }
  // Runs f under a barrier; the newest error number when it failed, else 0.
  template <class F>
  int32_t barrier(F &&f) {
    // bar lives in this frame, so the push must be matched by the pop before returning, whether f
    // failed or not. dbgc_protect brings a raised error back here as a nonzero result.
    kgebar bar;
    kge_push_barrier(gp, &bar);
    int32_t e = 0;
    if (dbgc_protect(ctx, f)) {
      // The number is taken before kgeres_where resets the error it belongs to.
      e = kgegec(gp, 1);
      kgeres_where(gp, "dbgrfdd_debug");
    }
    kge_pop_barrier(gp, &bar);
    return e;
  }
  // Closes a file on a failure path; the failure stays the error to raise.
  void close_keep(filedesc *fd) {
    // A descriptor that is not open is skipped. The close runs under a barrier because a second
    // failure raised from here would replace the one the caller is about to raise.
    if (dbgrfifo_is_filedesc_open(ctx, fd)) barrier([&] { check(dbgrfcf_close_file(ctx, fd)); });
  }
  // Enables the repository of a client context whose parameters were set
  // (rc: their result) and initialises it; false after the failure is
  // shown and the context released.
  bool start_client(dbgc **pc, int rc) {
    // A chain in which a step runs only while rc is still 0, so the number printed below may come
    // from the caller's parameter call, the enable step or the initialisation.
    if (!rc) rc = dbgc_iset_hvd_enable(kClientLib, *pc, 1, nullptr);
    if (!rc) rc = dbgc_init_all(kClientLib, *pc);
    if (!rc) return true;
    print("ERROR: dbgc_init_all() failed: %d\n", rc);
    // Released here, so a caller that gets false must return without releasing the context again.
    dbgc_rls_diagctx(kClientLib, pc);
    return false;
  }
  // The size of a test file (missing: as dbgrffs_file_size takes it) and
  // the success line of the command.
  void size_lines(const fileloc *fl, int missing, const char *what) {
    uint64_t size = 0;
    check(dbgrffs_file_size(ctx, fl, &size, missing));
    print("The size of the file is: %d\n", int(size));
    print("Success - %s size\n", what);
  }
  // A routine of the file layer failed (0) on an open file: the file is
  // closed and the error goes on.
  void check_open(filedesc *fd, int rc) {
    if (rc) return;
    // The error was recorded by the failed routine before the close. close_keep holds back any
    // error of its own, so reraise still finds the first one.
    close_keep(fd);
    reraise();
  }
  // The location of a test file with its lines, and a fresh descriptor;
  // false after "Invalid <what> option" when the command names no action.
  bool test_file(int32_t svc, const char *file, const char *label, const char *what, fileloc *fl, filedesc *fd) {
    *fl = svc_loc(svc, file);
    // The location is printed before the action word is tested, so a command without an action
    // still shows where the file would be. The descriptor is initialised only on the way to
    // returning true.
    loc_lines(label, fl);
    if (!words[2]) {
      print("Invalid %s option\n", what);
      return false;
    }
    dbgrfifd_init_filedesc(ctx, fd);
    return true;
  }
  // Creates a directory, passing over "exists"; other failures are shown.
  void mkdir_quiet(const pathinfo *pi) {
    // An existing directory is the normal case when a test is repeated. Other failures are printed
    // and not raised, so the caller goes on to its write in either case.
    int32_t e = barrier([&] { check(dbgrfcd_create_directory(ctx, pi)); });
    if (e && e != DBGRF_ERR_EXISTS) print("Unexpected Create Dir Error: %d\n", e);
  }

  // The handlers without a parameter share one pointer type and can stand in dispatch's table.
  // bfile and getbase take a flag, so dispatch calls them by hand.
  void block();
  void stream();
  void trunc();
  void movefile();
  void copyfile();
  void perms();
  void lock();
  void open_locks();
  void open_files();
  void clearerror();
  void relative();
  void getcwd_cmd();
  void temploc();
  void bfile(bool null_start);
  void nullvals();
  void fullpath();
  void convstr();
  void getpath();
  void hm();
  void incident();
  void createdir();
  void removedir();
  void listdir();
  void listhomes();
  void hvdhomebuild();
  void hvdid();
  void getbase(bool dflt);
  void machver();
  void clientinit();
  void deferinit();
  void clhome();
  void alertremove();
  void dispatch();

  void bfile_line(int n, const char *text) {
    uint32_t comp = 0, full = 0;
    // The same text is measured twice: the third argument 1 gives the figure printed as Comp, 0
    // the one printed as Full.
    dbgrfbfs_bfile_size(ctx, text, 1, &comp);
    dbgrfbfs_bfile_size(ctx, text, 0, &full);
    print("Bfile #%d - Name: %s\n", n, text);
    print("Bfile #%d - Comp Size: %d, Full Size: %d\n", n, int(comp), int(full));
  }
  void handle_line(int n, const filehdl &fh) {
    // A null handle carries no location to render, so its magic is printed and the getters are not
    // reached.
    if (fh.magic == DBGRF_FH_NULL) {
      print("Filehdl #%d, Null FileHdl - %u\n", n, fh.magic);
      return;
    }
    pathfile pf;
    memset(&pf, 0, sizeof pf);
    const char *dir = dbgrfgpn_getloc_pathname(ctx, &fh.location, &pf);
    const char *name = dbgrfgfn_getloc_filename(ctx, &fh.location, &pf);
    uint64_t pos = dbgrfsgp_seekloc_get_position(ctx, &fh.position);
    print("Filehdl #%d: %s, %s, %d\n", n, dir ? dir : "", name ? name : "", int(pos));
  }
  void cycle(filehdl &h1) {
    char t1[DBGRF_BFILE_BUF], t2[DBGRF_BFILE_BUF], t3[DBGRF_BFILE_BUF];
    check(dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_TO_TEXT, &h1, t1));
    bfile_line(1, t1);
    // The bounded copy brings no terminator of its own; the zero fill supplies it. A text longer
    // than DBGRF_BFILE_LEN is cut by the copy and then shows up in the comparison.
    memset(t2, 0, sizeof t2);
    memcpy(t2, t1, strnlen(t1, DBGRF_BFILE_LEN));
    if (strcmp(t2, t1) != 0) print("Invalid dbgrfstb_str_to_bfile: [%s] [%s]\n", t2, t1);
    filehdl h2, h3;
    memset(&h2, 0, sizeof h2);
    memset(&h3, 0, sizeof h3);
    check(dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_FROM_TEXT, &h2, t2));
    handle_line(2, h2);
    check(dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_TO_TEXT, &h2, t3));
    bfile_line(3, t3);
    check(dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_FROM_TEXT, &h3, t3));
    handle_line(4, h3);
  }
};

// ---------------------------------------------------------------------------
// Files.

void Run::block() {
  // The actions are separate commands working on one file that stays on disk between them.
  // "create" insists on a new file and fails if one is left over until "remove" is run, whereas
  // "update" creates the file or reuses it. "read" opens without a create flag and so needs an
  // earlier command to have made it.
  fileloc fl;
  filedesc fd;
  if (!test_file(DBGR_SVC_METADATA, kBlockFile, "HVD Block Access", "block", &fl, &fd)) return;
  auto open = [&](uint32_t flags, uint32_t bsize, uint32_t count) {
    check(dbgrfobf_open_block_file(ctx, &fl, flags, bsize, count, &fd));
  };
  auto close = [&] { check(dbgrfcf_close_file(ctx, &fd)); };
  char data[kBlockIoBytes];
  // Whole blocks are written, 2048 bytes at a time, though the text fills just the start. Without
  // the fill the rest of the stack buffer would go to disk.
  memset(data, 0, sizeof data);
  strcpy(data, kBlockData);
  if (word_is("create", 2)) {
    open(kBlockCreateNew, kBlockSize, 0);
    close();
    print("Success - block create\n");
  } else if (word_is("update", 2)) {
    open(kBlockCreate, kBlockSize, kBlockCount);
    // With two blocks per write, starting at 0, 3 and 10, this touches blocks 0-1, 3-4 and 10-11
    // and leaves gaps between them. "read" visits the same places.
    for (uint32_t b : kTestBlocks) {
      // Both counts are passed by address and can come back changed, so they are set afresh for
      // each block.
      uint32_t n = kBlocksPerIo, sz = sizeof data;
      check_open(&fd, dbgrfwbf_write_block_file(ctx, &fd, b, &n, data, &sz));
    }
    close();
    print("Success - block update\n");
  } else if (word_is("read", 2)) {
    open(DBGRF_BOF_READ, kBlockSize, kBlockCount);
    for (uint32_t b : kTestBlocks) {
      // The extra zero byte keeps the buffer a valid string for %s even when both blocks are
      // filled with data.
      char in[kBlockIoBytes + 1] = {};
      uint32_t n = kBlocksPerIo, sz = kBlockIoBytes;
      check_open(&fd, dbgrfrbf_read_block_file(ctx, &fd, b, &n, in, &sz));
      print("Block #%u: %s, Block/Bytes read: %d/%d\n", b, in, int(n), int(sz));
    }
    close();
    print("Success - block read\n");
  } else if (word_is("wrong", 2)) {
    // Writes to a file opened for reading. When the write is refused, check_open closes the file
    // and raises the error; no success line is printed on either path.
    open(DBGRF_BOF_READ, kBlockSize, kBlockCount);
    uint32_t n = kBlocksPerIo, sz = sizeof data;
    check_open(&fd, dbgrfwbf_write_block_file(ctx, &fd, 0, &n, data, &sz));
    close();
  } else if (word_is("remove", 2)) {
    check(dbgrfrmfi_remove_file_i(ctx, &fl, 1, 0, "dbgrfrmbf"));
    print("Success - block remove\n");
  } else if (word_is("size", 2)) {
    size_lines(&fl, 1, "block");
  } else if (word_is("error", 2)) {
    // A device-full test needs a device that fills: writing until a real
    // disk is full would fill the user's disk, so the writes stop after
    // kBlockErrorMax blocks (2 MiB) and a full device is simulated.
    open(DBGRF_BOF_RDWR, kBigBlockSize, kBlockErrorMax);
    std::string big(kBigBlockSize, 'e');
    int tries = 0;
    int32_t e = 0;
    // The failure is handled in place, since the routine returns 0 and does not raise: the number
    // is saved, the error reset, and the loop left so that the file can still be closed normally.
    // tries counts the failing write too, so a failure at block 3 reports 4 iterations.
    for (uint32_t b = 0; b < kBlockErrorMax; ++b) {
      ++tries;
      uint32_t n = 1, sz = uint32_t(big.size());
      if (!dbgrfwbf_write_block_file(ctx, &fd, b, &n, big.data(), &sz)) {
        e = kgegec(gp, 1);
        kgeres_where(gp, "dbgrfdd_debug");
        break;
      }
    }
    if (!e) {
      print("No failure after %d iterations\n", tries);
      close();
      print("Finished - block error\n");
      return;
    }
    print("Failure after %d iterations\n", tries);
    if (e == DBGRF_ERR_DEVFULL)
      print("Write Device Full error\n");
    else
      print("Other error: %d\n", e);
    close();
    print("Finished - block error\n");
  } else if (word_is("checkmount", 2)) {
    // The usual create-or-reuse open with DBGRF_BOF_NFSCHK added; the open itself is the test, and
    // nothing is read or written.
    open(DBGRF_BOF_NFSCHK | kBlockCreate, kBlockSize, 10);
    close();
    print("Success - block checkmount\n");
  } else {
    print("Invalid block option\n");
  }
}

// Like the block actions, these are separate commands on one lasting file. "append" adds 12 + 13 +
// 22 = 47 bytes per run, so the file grows until "remove", and "read" and "seek" need an "append"
// before them.
void Run::stream() {
  fileloc fl;
  filedesc fd;
  if (!test_file(DBGR_SVC_TRACE, kStreamFile, "HVD Stream Access", "stream", &fl, &fd)) return;
  auto close = [&] { check(dbgrfcf_close_file(ctx, &fd)); };
  // n goes in as the limit and comes out as the number of bytes read. The data has no terminator,
  // so the print is bounded by n.
  auto read_line = [&](uint32_t most) {
    char buf[kStreamMsgMax];
    uint32_t n = most;
    check_open(&fd, dbgrfrsf_read_stream_file(ctx, &fd, buf, &n));
    print("Output Buffer: %d, %.*s\n", 0, int(n), buf);
  };
  // For the read that follows one of up to kStreamMsgMax bytes and may find nothing left. Its
  // error is printed and the action carries on, where read_line would close the file and raise.
  auto barrier_read = [&] {
    char buf[kStreamMsgMax];
    uint32_t n = sizeof buf;
    int rc = 0;
    int32_t e = barrier([&] {
      rc = dbgrfrsf_read_stream_file(ctx, &fd, buf, &n);
      check(rc);
    });
    if (e)
      print("Error with reading the file: %d\n", e);
    else
      print("Output Buffer: %d, %.*s\n", rc, int(n), buf);
  };
  if (word_is("append", 2)) {
    check(dbgrfosf_open_stream_file(ctx, &fl, kStreamOpen, &fd));
    for (const char *line : {"Hello World\n", "Employee #1, ", "Debug hds stream line\n"}) {
      uint32_t n = uint32_t(strlen(line));
      check_open(&fd, dbgrfasf_append_stream_file(ctx, &fd, line, &n));
    }
    close();
    print("Success - stream append\n");
  } else if (word_is("read", 2)) {
    check(dbgrfosf_open_stream_file(ctx, &fl, DBGRF_OF_READ, &fd));
    print("Here is the output:\n");
    // The limit of 8 makes the first read stop inside a line: on a file fresh from "append" it can
    // show no more than "Hello Wo". The next read continues from there.
    read_line(8);
    read_line(kStreamMsgMax);
    barrier_read();
    close();
    print("Success - stream read\n");
  } else if (word_is("seek", 2)) {
    seekloc sl;
    dbgrfss_set_seekloc(ctx, &sl, 0, 10, 1);
    check(dbgrfosf_open_stream_file(ctx, &fl, DBGRF_OF_READ, &fd));
    // Asks the file for its position each time instead of computing it, so the printed numbers
    // show how far the seek and the reads really moved.
    auto tell = [&](const char *label) {
      seekloc now;
      dbgrfis_init_seekloc(ctx, &now);
      check_open(&fd, dbgrftf_tell_file(ctx, &fd, &now));
      print("%s: %d\n", label, int(dbgrfsgp_seekloc_get_position(ctx, &now)));
    };
    check_open(&fd, dbgrfssf_seek_stream_file(ctx, &fd, &sl));
    tell("Current position");
    print("Here is the output:\n");
    char buf[kStreamMsgMax];
    uint32_t n = sizeof buf;
    check_open(&fd, dbgrfrsf_read_stream_file(ctx, &fd, buf, &n));
    print("Output Buffer: %.*s\n", int(n), buf);
    tell("After Read position");
    barrier_read();
    tell("After Read position2");
    close();
    print("Finished - stream seek\n");
  } else if (word_is("wrong", 2)) {
    check(dbgrfosf_open_stream_file(ctx, &fl, kStreamOpen, &fd));
    char buf[64];
    uint32_t n = sizeof buf;
    // Reads a stream that was opened for appending. check_open is not used because the error
    // number is to be printed before the file is closed and the same error raised.
    if (!dbgrfrsf_read_stream_file(ctx, &fd, buf, &n)) {
      print("Error with reading the file: %d\n", kgegec(gp, 1));
      close_keep(&fd);
      reraise();
    }
    close();
  } else if (word_is("chkopen", 2)) {
    check(dbgrfosf_open_stream_file(ctx, &fl, kStreamOpen, &fd));
    // The descriptor is still open from the line before when it is given to this second open. If
    // that is refused, check_open closes the file before raising.
    check_open(&fd, dbgrfosf_open_stream_file(ctx, &fl, 0x4A, &fd));
    close();
  } else if (word_is("size", 2)) {
    size_lines(&fl, 2, "stream");
  } else if (word_is("remove", 2)) {
    check(dbgrfrmfi_remove_file_i(ctx, &fl, 2, 0, "dbgrfrmsf"));
    // The first removal passes no flags and requires the file to exist. This one runs when it is
    // already gone and succeeds through DBGRF_RM_NOFILE_OK.
    check(dbgrfrmfi_remove_file_i(ctx, &fl, 2, DBGRF_RM_NOFILE_OK, "dbgrfrmsf"));
    print("Success - stream remove\n");
  } else {
    print("Invalid stream option\n");
  }
}

// Leaves "truncfile" under the trace service, where movefile picks it up as its source; run this
// before movefile.
void Run::trunc() {
  fileloc fl = svc_loc(DBGR_SVC_TRACE, "truncfile");
  loc_lines("Trunc", &fl);
  uint32_t flags;
  // The flag sets share 0x80: "create" adds 0x08 to it and "error" adds 0x02. An unknown or
  // missing word ends the action before any file is opened.
  if (!pick<uint32_t>({{"create", 0x88}, {"nocreate", 0x80}, {"error", 0x82}}, "Trunc option", &flags)) return;
  filedesc fd;
  dbgrfifd_init_filedesc(ctx, &fd);
  check(dbgrfosf_open_stream_file(ctx, &fl, flags, &fd));
  char text[128];
  // pick has limited words[2] to three short words, so the text fits the buffer.
  snprintf(text, sizeof text, "%s, %s", "Truncate File", words[2]);
  uint32_t n = uint32_t(strlen(text));
  check_open(&fd, dbgrfasf_append_stream_file(ctx, &fd, text, &n));
  check(dbgrfcf_close_file(ctx, &fd));
  print("Success - trunc %s\n", words[2]);
}

void Run::movefile() {
  fileloc src = svc_loc(DBGR_SVC_TRACE, "truncfile");
  fileloc dst = svc_loc(DBGR_SVC_ALERT, "truncfile2");
  loc_lines("Source", &src);
  loc_lines("Target", &dst);
  // The move takes the source away, so another run needs a new "truncfile" from trunc. The replace
  // flag covers a target left by an earlier run.
  check(dbgrfmf_move_file0(ctx, &src, &dst, DBGRF_MV_REPLACE));
  print("Success - move file\n");
}

void Run::copyfile() {
  fileloc src = svc_loc(DBGR_SVC_TRACE, kStreamFile);
  fileloc dst = svc_loc(DBGR_SVC_METADATA, kCopyFile);
  // Clears the target of earlier runs so that the first copy below, made without flags, finds
  // none. The second copy then meets the file just made and needs DBGRF_CP_OVERWRITE.
  check(dbgrfrmfi_remove_file_i(ctx, &dst, 1, DBGRF_RM_NOFILE_OK, "dbgrfrmbf"));
  loc_lines("Source", &src);
  loc_lines("Target", &dst);
  check(dbgrfcf_copy_file(ctx, &src, &dst, 0));
  check(dbgrfcf_copy_file(ctx, &src, &dst, DBGRF_CP_OVERWRITE));
  print("Success - copy file\n");
}

void Run::perms() {
  int kind;
  if (!pick<int>({{"noaccess", 1}, {"readonly", 2}, {"readwrite", 3}, {"nullp", 0}}, "permissions action", &kind))
    return;
  fileloc fl = svc_loc(DBGR_SVC_TRACE, kStreamFile);
  loc_lines("Change Permissions", &fl);
  // The setting stays on the shared stream file after the command, so later stream, copyfile and
  // clhome commands meet it. Finish with "readwrite" before going on to those.
  check(dbgrfcp_change_permissions(ctx, &fl, kind));
  print("Success - perms %s\n", words[2]);
}

// A release repeats the type, both ids and the name given when the lock was taken. One handle
// serves twice because the first lock is released before the second is requested.
void Run::lock() {
  dbgrf_lck_hdl *h = nullptr;
  check(dbgrfgl_get_lock(ctx, 0, "LF", 0, 0, "dbgrfd", &h, 0, nullptr));
  check(dbgrfrl_release_lock(ctx, "LF", 0, 0, "dbgrfd", &h));
  check(dbgrfgl_get_lock(ctx, 0, "LF", 1, 2, "dbgrfd_keep", &h, 1, nullptr));
  check(dbgrfrl_release_lock(ctx, "LF", 1, 2, "dbgrfd_keep", &h));
  print("Success - lock\n");
}

// Holds three locks at once, each with its own handle, and prints the count after every step. They
// are released third, first, second, so the count is also seen to fall when the order differs from
// the order of taking. The numbers are totals, not relative to a starting value as in open_files.
void Run::open_locks() {
  print("Testing Number of Open Locks\n");
  auto count = [&] { print("Num Open Locks: %d\n", int(dbgrfnof_num_open_files(ctx, 8))); };
  dbgrf_lck_hdl *h1 = nullptr, *h2 = nullptr, *h3 = nullptr;
  count();
  check(dbgrfgl_get_lock(ctx, 0, "LF", 0, 0, "dbgrfd_1", &h1, 0, nullptr));
  count();
  check(dbgrfgl_get_lock(ctx, 0, "LF", 1, 2, "dbgrfd_2", &h2, 1, nullptr));
  count();
  check(dbgrfgl_get_lock(ctx, 0, "LF", 3, 4, "dbgrfd_3", &h3, 0, nullptr));
  count();
  dbgrfdof_dump_open_files(ctx, 8);
  check(dbgrfrl_release_lock(ctx, "LF", 3, 4, "dbgrfd_3", &h3));
  count();
  check(dbgrfrl_release_lock(ctx, "LF", 0, 0, "dbgrfd_1", &h1));
  count();
  check(dbgrfrl_release_lock(ctx, "LF", 1, 2, "dbgrfd_2", &h2));
  count();
  print("Success - open_locks\n");
}

void Run::open_files() {
  print("Testing Number of Open Files\n");
  // The default trace file is written through the trace layer; flushing it
  // here keeps the count to the files this test opens.
  if (dbgc_hook.trcfile_flush) dbgc_hook.trcfile_flush(ctx);
  // Files that others hold open are subtracted through this starting value. If nothing else opens
  // or closes files meanwhile, the lines read 0, 1, 2, 3 and then 2, 1, 0.
  uint32_t base = dbgrfnof_num_open_files(ctx, 6);
  auto count = [&] { print("Num Open Files: %d\n", int(dbgrfnof_num_open_files(ctx, 6) - base)); };
  fileloc f1 = svc_loc(DBGR_SVC_TRACE, "f1"), f2 = svc_loc(DBGR_SVC_TRACE, "f2"),
          f3 = svc_loc(DBGR_SVC_METADATA, "f3");
  filedesc d1, d2, d3;
  dbgrfifd_init_filedesc(ctx, &d1);
  dbgrfifd_init_filedesc(ctx, &d2);
  dbgrfifd_init_filedesc(ctx, &d3);
  count();
  check(dbgrfosf_open_stream_file(ctx, &f1, kStreamOpen, &d1));
  count();
  check(dbgrfosf_open_stream_file(ctx, &f2, kStreamOpen, &d2));
  count();
  // Two streams are open by now, so a plain check would leave them behind; both are closed before
  // the error goes on.
  if (!dbgrfobf_open_block_file(ctx, &f3, kBlockCreate, kBlockSize, 10, &d3)) {
    close_keep(&d1);
    close_keep(&d2);
    reraise();
  }
  count();
  dbgrfdof_dump_open_files(ctx, 6);
  check(dbgrfcf_close_file(ctx, &d1));
  count();
  check(dbgrfcf_close_file(ctx, &d3));
  count();
  check(dbgrfcf_close_file(ctx, &d2));
  count();
  print("Success - open_files\n");
}

// Shows the error stack with and without an earlier error under the one raised. The failing open
// records the first; "yes" clears it, so DBGRF_ERR_SUBDIR is raised alone, otherwise on top of it.
// If the open succeeds, the file is closed and nothing is printed.
void Run::clearerror() {
  fileloc fl = svc_loc(DBGR_SVC_METADATA, "clearerror");
  filedesc fd;
  dbgrfifd_init_filedesc(ctx, &fd);
  bool opened = dbgrfobf_open_block_file(ctx, &fl, 2, kBlockSize, kBlockCount, &fd);
  if (opened) {
    check(dbgrfcf_close_file(ctx, &fd));
    return;
  }
  if (word_is("yes", 2)) dbgrfces_clear_error_stack(ctx);
  kgesec0(gp, dbgc_fac(ctx), DBGRF_ERR_SUBDIR);
}

void Run::relative() {
  pathinfo dir;
  memset(&dir, 0, sizeof dir);
  // The argument is both directory name and action: "stream" makes a directory of that name below
  // the current directory and puts the stream file in it. Any other word than "stream" or "block"
  // just creates the directory. dispatch guarantees that the word is present.
  check(dbgrfspfa_set_pathinfo_fullpathalt(ctx, &dir, words[2], nullptr));
  mkdir_quiet(&dir);
  if (word_is("stream", 2)) {
    fileloc fl = full_loc(words[2], "rel_stream", 1);
    loc_lines("relative stream", &fl);
    dbgrfd_write_stream_msg(ctx, &fl, "Relative Test Stream File");
    dbgrfd_read_stream_msg(ctx, &fl, out);
    print("Success - relative stream\n");
  } else if (word_is("block", 2)) {
    fileloc fl = full_loc(words[2], "rel_block", 5);
    loc_lines("relative block", &fl);
    filedesc fd;
    dbgrfifd_init_filedesc(ctx, &fd);
    char data[kBlockIoBytes] = {};
    strcpy(data, "Relative Block File - Data");
    check(dbgrfobf_open_block_file(ctx, &fl, kBlockCreate, kBlockSize, 4, &fd));
    uint32_t n = kBlocksPerIo, sz = sizeof data;
    check_open(&fd, dbgrfwbf_write_block_file(ctx, &fd, 0, &n, data, &sz));
    check(dbgrfcf_close_file(ctx, &fd));
    // Reopened for reading, so the block comes back through a fresh open and not through the
    // descriptor that wrote it.
    check(dbgrfobf_open_block_file(ctx, &fl, DBGRF_BOF_READ, kBlockSize, 4, &fd));
    char in[kBlockIoBytes + 1] = {};
    // Both counts were passed by address to the write and must be set again before the read.
    n = kBlocksPerIo;
    sz = kBlockIoBytes;
    check_open(&fd, dbgrfrbf_read_block_file(ctx, &fd, 0, &n, in, &sz));
    print("Block #0: %s, Block/Bytes read: %d/%d\n", in, int(n), int(sz));
    check(dbgrfcf_close_file(ctx, &fd));
    print("Success - relative block\n");
  }
}

// Names the current directory in two ways, by a null directory and by ".", and prints both for
// comparison. A file is written through the first; the second is only rendered.
void Run::getcwd_cmd() {
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  dbgrfspn_set_pathinfo_nulldir(ctx, &fl.path);
  check(dbgrfsfe_set_fileinfo_fileext(ctx, &fl.file, 1, "dbgrfd_cwd"));
  loc_lines("Get CWD", &fl);
  dbgrfd_write_stream_msg(ctx, &fl, "Null Dir:\n");
  fileloc full = full_loc(".", "fulltemp", 1);
  loc_lines("Get CWD Full", &full);
  print("Success - getcwd\n");
}

void Run::temploc() {
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  check(dbgrfbft_build_fileloc_temp(ctx, &fl));
  loc_lines("temploc", &fl);
  // Building the location made the file, in the shared directory: take it
  // back so that every run does not leave one there.
  check(dbgrfrmfi_remove_file_i(ctx, &fl, 0, DBGRF_RM_NOFILE_OK, "dbgrfd_temploc"));
  print("Success - temploc\n");
}

// ---------------------------------------------------------------------------
// Locations and paths.

void Run::bfile(bool null_start) {
  filehdl fh;
  // The null case has no location, so it skips the location lines and goes straight to the round
  // trips.
  if (null_start) {
    memset(&fh, 0, sizeof fh);
    fh.magic = DBGRF_FH_NULL;
    cycle(fh);
    print("Success - bfilenull\n");
    return;
  }
  dbgrfifh_init_filehdl(ctx, &fh);
  // Position and file name are the same for all action words; the branches below differ in how the
  // directory is named. The position is part of the converted handle and is printed again by
  // handle_line after each round trip.
  dbgrfss_set_seekloc(ctx, &fh.position, 0, 200, 1);
  check(dbgrfsfe_set_fileinfo_fileext(ctx, &fh.location.file, 1, kBfileFile));
  if (!words[2]) {
    print("Invalid bfile option\n");
    return;
  }
  // A reference into fh, so setting pi fills in the handle that cycle converts.
  pathinfo &pi = fh.location.path;
  if (word_is("svctype", 2)) {
    check(dbgrfspsda_set_pathinfo_svctypediralt(ctx, &pi, DBGR_SVC_INCIDENT, 1, "inc123", nullptr,
                                             nullptr, nullptr, nullptr, nullptr));
  } else if (word_is("svctype_alt", 2)) {
    // The string behind c_str() is a temporary that lives until this statement ends, long enough
    // for the call and no further.
    check(dbgrfspsda_set_pathinfo_svctypediralt(ctx, &pi, DBGR_SVC_TRACE, 1, "trc123", nullptr,
                                             nullptr, nullptr, nullptr,
                                             private_path("/diag/kalvo/a1/a2").c_str()));
  } else if (word_is("clntaddr", 2)) {
    check(dbgrfspc_set_pathinfo_clntaddralt(ctx, &pi, 2, "dbgrfd_dir", "subdir", nullptr, nullptr,
                                         nullptr, nullptr));
  } else if (word_is("fullpath", 2)) {
    check(dbgrfspfa_set_pathinfo_fullpathalt(ctx, &pi, private_path("/dbgrfd/dir1/dir2").c_str(),
                                             nullptr));
  } else if (word_is("fullpath_1", 2)) {
    check(dbgrfspfa_set_pathinfo_fullpathalt(ctx, &pi, "<HVD_HOME>/dbgrfd/dir1", nullptr));
  } else {
    print("Invalid bfile option\n");
    return;
  }
  loc_lines("Bfile", &fh.location);
  cycle(fh);
  print("Success - bfile %s\n", words[2]);
}

void Run::nullvals() {
  filehdl fh;
  fileloc fl;
  clntaddr ca;
  pathinfo pi;
  fileinfo fi;
  memset(&fh, 0, sizeof fh);
  fh.magic = DBGRF_FH_NULL;
  memset(&fl, 0, sizeof fl);
  memset(&ca, 0, sizeof ca);
  memset(&pi, 0, sizeof pi);
  memset(&fi, 0, sizeof fi);
  print("Success - nullvals\n");
}

// Three kinds of directory: one below the home placeholder, one starting with "?", and an absolute
// one. The null entry in the table marks the absolute case, whose path is not known until the
// private directory exists.
void Run::fullpath() {
  const char *dir;
  if (!pick<const char *>({{"relative", "<HVD_HOME>/alert/"}, {"thome", "?/log"}, {"absolute", nullptr}},
                          "fullpath action", &dir))
    return;
  // Made just for the absolute case, and kept in a named variable because its c_str() is used in a
  // later statement. The file written there goes away with the run's directory.
  std::string absolute = dir ? std::string() : private_path("");
  fileloc fl = full_loc(dir ? dir : absolute.c_str(), "dbgrfd_fullpath.txt", 0);
  loc_lines("Fullpath", &fl);
  dbgrfd_write_stream_msg(ctx, &fl, "Full Path Information:\n");
  print("Success - fullpath %s\n", words[2]);
}

void Run::convstr() {
  std::string text;
  if (word_is("relative", 2))
    text = "<HVD_HOME>/alert/fil1.txt";
  else if (word_is("hhome", 2))
    text = "<HVD_HOME>/fil1.txt";
  else if (word_is("thome", 2))
    text = "?/log/fil2.txt";
  else if (word_is("absolute", 2))
    text = private_path("/dbgrfd_fil3.txt");
  else if (word_is("cwd", 2))
    text = "fil4";
  else if (word_is("toolong", 2))
    for (int i = 0; i < 19; ++i) text += "This string is too long for the routine.";
  else if (word_is("delim", 2))
    text = "/";
  else if (word_is("rootfile", 2))
    text = "/dbgrfd_fil5.txt";
  else {
    print("Invalid convstr action\n");
    return;
  }
  // Printed before the conversion so that a refused string is still visible. "toolong" is 19 * 40
  // = 760 characters without a slash.
  print("Input String: %s\n", text.c_str());
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  check(dbgrfcsf_convert_string_fileloc(ctx, text.c_str(), 10, &fl));
  loc_lines("convstr", &fl);
  dbgrfd_write_stream_msg(ctx, &fl, "Convert String Information:\n");
  print("Success - convstr %s\n", words[2]);
}

// "hvdhome", "hvdbase" and "full" render one trace location in three forms. "basehome" instead
// starts from a path with the home placeholder and asks for the base form. Directory and file name
// are fetched separately.
void Run::getpath() {
  int form;
  fileloc fl;
  if (word_is("hvdhome", 2) || word_is("hvdbase", 2) || word_is("full", 2)) {
    fl = svc_loc(DBGR_SVC_TRACE, kStreamFile);
    form = word_is("hvdhome", 2) ? DBGRF_FORM_HOME : word_is("hvdbase", 2) ? DBGRF_FORM_BASE : DBGRF_FORM_PHYS;
  } else if (word_is("basehome", 2)) {
    fl = full_loc("<HVD_HOME>/zmwfiles/", "zmwfile1.zmw", 0);
    form = DBGRF_FORM_BASE;
  } else {
    print("Invalid getpath action\n");
    return;
  }
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  char path[DBGRF_PATH_BUF] = {}, file[DBGRF_FNAME_BUF] = {};
  check(dbgrfgpp_get_pathinfo_pathname(ctx, &fl.path, path, sizeof path, form,
                                    hvd ? hvd->cursel : 0, 0));
  check(dbgrfgff_get_fileinfo_filename(ctx, &fl.file, file, sizeof file));
  print("Path: %s\n", path);
  print("File: %s\n", file);
  print("Success - getpath %s\n", words[2]);
}

void Run::hm() {
  fileloc fl = svc_loc(DBGR_SVC_HM, "hm_file");
  loc_lines("Health Monitor", &fl);
  dbgrfd_write_stream_msg(ctx, &fl, "Health Monitor Information:\n");
  print("Success - hm\n");
}

void Run::incident() {
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  check(dbgrfsflnd_set_fileloc_namesvcdir(ctx, &fl, DBGR_SVC_INCIDENT, "incfile", 1, "inc12345",
                                       nullptr, nullptr, nullptr, nullptr));
  loc_lines("Incident", &fl);
  // The location lies in a directory of its own, "inc12345". Opening the stream can create the
  // file, so the directory is made first; on later runs it is already there and passed over.
  mkdir_quiet(&fl.path);
  dbgrfd_write_stream_msg(ctx, &fl, "Incident Information:\n");
  print("Success - incident\n");
}

// ---------------------------------------------------------------------------
// Directories.

void Run::createdir() {
  pathinfo pi;
  memset(&pi, 0, sizeof pi);
  check(dbgrfspfa_set_pathinfo_fullpathalt(ctx, &pi, "<HVD_HOME>/newdir", nullptr));
  // Raised through check and not passed over as in mkdir_quiet, so running this twice without a
  // removedir between reports the existing directory.
  check(dbgrfcd_create_directory(ctx, &pi));
  print("Success - createdir\n");
}

void Run::removedir() {
  // The flags build on each other: 3 contains the bit of 1, so "ignore" includes what "recursive"
  // asks for. A missing or unknown word is not refused and means 0.
  uint32_t flags = word_is("recursive", 2) ? 1u : word_is("ignore", 2) ? 3u : 0u;
  pathinfo pi;
  memset(&pi, 0, sizeof pi);
  check(dbgrfspc_set_pathinfo_clntaddralt(ctx, &pi, 1, "newdir", nullptr, nullptr, nullptr, nullptr,
                                       nullptr));
  check(dbgrfrd_remove_directory(ctx, &pi, flags));
  print("Success - removedir\n");
}

void Run::listdir() {
  pathinfo pi;
  memset(&pi, 0, sizeof pi);
  if (word_is("hvdhome", 2))
    check(dbgrfspfa_set_pathinfo_fullpathalt(ctx, &pi, "?", nullptr));
  else if (word_is("tracedir", 2))
    dbgrf_set_pathinfo_svctype0(&pi, DBGR_SVC_TRACE, nullptr);
  else {
    print("Invalid listdir action\n");
    return;
  }
  // The context is passed as the callback's argument. The callback is not given the Run, so it
  // finds the output through t_out, which the entry points set before the action starts.
  check(dbgrfld_list_directory(ctx, &pi, ctx, 0, dbgrfd_listdir_cb));
  print("Success - listdir %s\n", words[2]);
}

// Lists from the default place when no argument is given, shown by start staying null; otherwise
// from the argument joined to "?/log".
void Run::listhomes() {
  pathinfo pi;
  pathinfo *start = nullptr;
  if (words[2]) {
    char dir[DBGRF_PATH_LEN];
    slerc e;
    slgfn(&e, "?/log", words[2], "", nullptr, dir, sizeof dir);
    // A nonzero slercoer means the join failed. The system record is added first and the path
    // error raised over it, so the cause stays underneath.
    if (e.slercoer) {
      kgersc(gp, &e);
      kgesec3(gp, dbgc_fac(ctx), DBGRF_ERR_PATHJOIN, KGE_STR("dbgrfahio:1"), KGE_STR("?/log"),
              KGE_STR(words[2]));
    }
    memset(&pi, 0, sizeof pi);
    check(dbgrfspfa_set_pathinfo_fullpathalt(ctx, &pi, dir, nullptr));
    start = &pi;
  }
  dbgrf_ahictx *it = nullptr;
  check(dbgrfahio_hvdhome_iterator_open(ctx, start, &it));
  // The loop is protected so that an error in a fetch or in printing still reaches the close
  // below. Only after the close is a failure of either part raised.
  int err = dbgc_protect(ctx, [&] {
    for (;;) {
      hvdhome h;
      int done = 0;
      check(dbgrfahif_hvdhome_iterator_fetch(ctx, it, &h, &done));
      if (done) break;
      print("%s\n", h.relpath);
    }
  });
  int closed = dbgrfahic_hvdhome_iterator_close(ctx, &it);
  if (err || !closed) reraise();
}

void Run::hvdhomebuild() {
  hvdhome h;
  memset(&h, 0, sizeof h);
  check(dbgrbah_build_hvd_home(ctx, "?/work", 8, "@", "dev", 0, &h, 1));
  print("build hvd home - %s\n", h.homedir);
}

void Run::hvdid() {
  // The id stays 0 when the repository is not ready or has no current home; hvd is not used before
  // dbgr_ready has agreed.
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  uint64_t id = 0;
  if (dbgr_ready(ctx))
    if (hvdhome *h = DBGR_GET_HVDHOME(ctx, hvd->cursel)) id = h->hvdid;
  print("hvd id - %llu\n", (unsigned long long)id);
}

// With dflt the default directory is asked for. Otherwise the argument picks the lookup: the name
// of product 8 looks that product up, "user" does the same with "/tmp" passed as well, and
// anything else, including no argument, uses product 1.
void Run::getbase(bool dflt) {
  char base[DBGRF_PATH_LEN] = {};
  if (dflt) {
    dbgrgbd_get_basedir_default(base, sizeof base);
  } else {
    const char *named = dbgfps_get_proddef_by_id(ctx, kNamedProduct)->name;
    uint32_t flags = 0;
    char msg[kErrTextBuf] = {};
    if (words[2] && strcmp(words[2], named) == 0)
      dbgrgad_get_hvdbase_directory(kNamedProduct, nullptr, base, sizeof base, &flags, msg, sizeof msg);
    else if (word_is("user", 2))
      dbgrgad_get_hvdbase_directory(kNamedProduct, "/tmp", base, sizeof base, &flags, msg, sizeof msg);
    else
      dbgrgad_get_hvdbase_directory(kKalvoProduct, nullptr, base, sizeof base, &flags, msg, sizeof msg);
  }
  // Ends the text even if a lookup filled the buffer to its last byte; machver does the same for
  // its two ids.
  base[sizeof base - 1] = '\0';
  print("HVD base directory default - %s\n", base);
}

void Run::machver() {
  char prod[kIdBuf] = {}, inst[kIdBuf] = {};
  dbgrgpi_get_prodinst_id(nullptr, prod, sizeof prod, inst, sizeof inst);
  prod[kIdBuf - 1] = inst[kIdBuf - 1] = '\0';
  print("Product Id: %s, Instance Id: %s\n", prod, inst);
}

// Builds a second diagnostic context beside the running one: create it, find its base directory
// and ids, set them, initialise, print the home it got, release it. A failing step prints its
// result, releases the context if there is one and returns, so none of these failures is raised to
// the caller.
void Run::clientinit() {
  print("Start Client Init Test\n");
  const char *named = dbgfps_get_proddef_by_id(ctx, kNamedProduct)->name;
  // A missing or unknown product word falls back to kClientProduct.
  uint32_t type = words[2] && strcmp(words[2], named) == 0 ? kNamedProduct : kClientProduct;
  const char *dir = words[3];
  dbgc *pc = nullptr;
  if (dbgc_new_diagctx(kClientLib, &pc) != 0 || !pc) {
    print("ERROR: dbgc_new_diagctx() failed\n");
    return;
  }
  char base[DBGRF_PATH_BUF] = {}, msg[kErrTextBuf] = {};
  uint32_t flags = 0;
  int rc = dbgrgad_get_hvdbase_directory(int32_t(type), dir, base, sizeof base, &flags, msg,
                                         sizeof msg);
  if (rc) {
    print("ERROR: dbgcgad_get_hvdbase_directory() failed: %d, %s\n", rc, msg);
    dbgc_rls_diagctx(kClientLib, &pc);
    return;
  }
  char prod[kIdBuf] = {}, inst[kIdBuf] = {};
  rc = dbgrgpi_get_prodinst_id(nullptr, prod, sizeof prod, inst, sizeof inst);
  if (rc) {
    print("ERROR: dbgrgpi_get_prodinst_id() failed: %d\n", rc);
    dbgc_rls_diagctx(kClientLib, &pc);
    return;
  }
  // The base directory and its flags come from the same lookup above and belong together.
  rc = dbgc_iset_hvd_par1(kClientLib, pc, base, type, prod, inst, flags);
  if (!start_client(&pc, rc)) return;
  // h belongs to pc, so its fields are printed before pc is released.
  hvdhome *h = dbgr_cur_home(pc);
  print("HVD Base: %s\n", h ? h->basedir : "");
  print("Product Id: %s\n", h ? h->prodid : "");
  print("Instance Id: %s\n", h ? h->instid : "");
  dbgc_rls_diagctx(kClientLib, &pc);
  print("Finished Client Init Test\n");
}

// Checks that initialising a context leaves its directory uncreated until something is written.
// The order carries the test: remove the directory, initialise, see that it is absent, perform the
// action, see that it is there.
void Run::deferinit() {
  print("Start Deferred Init Test\n");
  bool kalvo = word_is("kalvo", 2);
  uint32_t type = kalvo ? kKalvoProduct : kNamedProduct;
  uint32_t options = kalvo ? kKalvoOptions : 0;
  const char *pname = dbgfps_get_proddef_by_id(ctx, type)->name;
  std::string instid = std::string("defer_init_") + pname;
  const char *action = words[3] ? words[3] : "(none)";

  char d1[DBGRF_PATH_LEN], d2[DBGRF_PATH_LEN], d3[DBGRF_PATH_LEN];
  slerc e;
  // outp arrives as a plain pointer without a size, so each target must be an array of
  // DBGRF_PATH_LEN characters.
  auto join = [&](const char *tag, const char *dir, const char *name, char *outp) {
    slgfn(&e, dir, name, "", nullptr, outp, DBGRF_PATH_LEN);
    if (e.slercoer) {
      kgersc(gp, &e);
      kgesec3(gp, dbgc_fac(ctx), DBGRF_ERR_PATHJOIN, KGE_STR(tag), KGE_STR(dir), KGE_STR(name));
    }
  };
  // Builds "?/log", "diag", the product's name and "dbgrfd_test" step by step. The base, type and
  // product id given to dbgc_iset_hvd_par below must match these parts, or the checks would look
  // at a different directory.
  join("dbgrfd_tdi1", "?/log", "diag", d1);
  join("dbgrfd_tdi2", d1, pname, d2);
  join("dbgrfd_tdi3", d2, "dbgrfd_test", d3);
  pathinfo prod;
  memset(&prod, 0, sizeof prod);
  check(dbgrfspfa_set_pathinfo_fullpathalt(ctx, &prod, d3, nullptr));
  // A directory left by an earlier run would spoil the first check. 3 is the flag value that
  // "removedir ignore" uses.
  check(dbgrfrd_remove_directory(ctx, &prod, 3));

  dbgc *pc = nullptr;
  if (dbgc_new_diagctx(kClientLib, &pc) != 0 || !pc) {
    print("ERROR: dbgc_new_diagctx() failed\n");
    return;
  }
  int rc = dbgc_iset_hvd_par(kClientLib, pc, "?/log", type, "dbgrfd_test", instid.c_str());
  if (!rc) rc = dbgc_iset_options(kClientLib, pc, options);
  if (!start_client(&pc, rc)) return;
  if (dbgrfcde_check_dir_existence(ctx, &prod, 0))
    print("ERROR: directory exists after dbgc_init_all()\n");
  else
    print("Deferred dbgc_init_all() Success\n");

  // The action runs on pc, and "incident" raises an error there, so the call is protected with pc
  // and not ctx. An absent hook, or no action word, leaves nothing written, and the check
  // afterwards then reports that.
  int err = dbgc_protect(pc, [&] {
    if (words[3] && strcmp(words[3], "alert") == 0) {
      if (dbgc_hook.alert_write)
        dbgc_hook.alert_write(pc, nullptr, 6, 0, 0, 16, "Test Defer Init Message\n",
                              "dbgrfd_test_defer_init", __LINE__, 0);
    } else if (words[3] && strcmp(words[3], "trace") == 0) {
      static const char kRec[] = "Test Defer Init Message trace record\n";
      // One less than the array size, so the terminator is not written to the trace.
      if (dbgc_hook.trcfile_put) dbgc_hook.trcfile_put(pc, kRec, sizeof kRec - 1);
    } else if (words[3] && strcmp(words[3], "incident") == 0) {
      kgesin(pc->gp, dbgc_fac(pc), "dbgrfd_test_defer_init", 0);
    }
  });
  if (dbgrfcde_check_dir_existence(ctx, &prod, 0))
    print("Success, directory exists after %s action\n", action);
  else
    print("Error: directory does not exist after %s action\n", action);
  // Read and reset while pc still exists; the error lives in the private context and is not raised
  // in the caller's.
  if (err) {
    print("Error %d from private diag context\n", kgegec(pc->gp, 1));
    kgeres_where(pc->gp, "dbgrfd_test_defer_init");
  }
  dbgc_rls_diagctx(kClientLib, &pc);
  print("Finished Deferred Init Test\n");
}

// Switches between home 0, the default, and home 1, the client's. "seta" and "unseta" set or drop
// the client home and print the location. The other words select a home for both reading and
// writing and then read or write the stream file. The selection is not put back afterwards, so it
// carries over to later commands.
void Run::clhome() {
  fileloc fl = svc_loc(DBGR_SVC_TRACE, kStreamFile);
  char full[kFullPathBuf] = {};
  // Renders the path with the home selected at the time of the call, so it is used after the
  // selection has been changed.
  auto phys = [&] {
    check(dbgrfgfpf_get_fileloc_pathfilename(ctx, &fl, full, sizeof full, DBGRF_FORM_PHYS,
                                          dbgr_hvd(ctx)->cursel, 0));
  };
  if (word_is("seta", 2)) {
    check(dbgrsca_set_client_hvdhome(ctx, "/non-exist/diag/kalvo/dbgrfd/client"));
    loc_lines("clhome seta", &fl);
  } else if (word_is("unseta", 2)) {
    check(dbgruca_unset_client_hvdhome(ctx));
    loc_lines("clhome unseta", &fl);
  } else if (word_is("default", 2) || word_is("client", 2)) {
    int32_t sel = word_is("client", 2) ? 1 : 0;
    check(dbgrsarh_set_hvdread_homeloc(ctx, sel));
    check(dbgrsawh_set_hvdwrite_homeloc(ctx, sel));
    phys();
    print("clhome %s on: %s\n", words[2], full);
    dbgrfd_read_stream_msg(ctx, &fl, out);
  } else if (word_is("defaultwrite", 2) || word_is("clientwrite", 2)) {
    int32_t sel = word_is("clientwrite", 2) ? 1 : 0;
    check(dbgrsawh_set_hvdwrite_homeloc(ctx, sel));
    check(dbgrsarh_set_hvdread_homeloc(ctx, sel));
    phys();
    print("clhome %s on: %s\n", words[2], full);
    dbgrfd_write_stream_msg(ctx, &fl, "clhome defaultwrite");
  } else {
    print("Invalid clhome action\n");
    return;
  }
  print("Success - clhome %s\n", words[2]);
}

void Run::alertremove() {
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  check(dbgrfspsda_set_pathinfo_svctypediralt(ctx, &fl.path, DBGR_SVC_ALERT, 0, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr));
  check(dbgrfsfe_set_fileinfo_fileext(ctx, &fl.file, 3, "log"));
  // Flags 0: DBGRF_RM_NOFILE_OK is not given, so a missing file counts as a failure, unlike in
  // copyfile's clean-up.
  check(dbgrfrmfi_remove_file_i(ctx, &fl, 2, 0, "dbgrfrmsf"));
  print("Success - alertremove\n");
}

void Run::dispatch() {
  // needs_arg spares a handler from testing words[2]. When the argument is missing, the entry is
  // passed over and the command ends at the "INVALID" line. A handler marked false has to cope
  // with a null words[2] itself.
  struct Cmd {
    const char *word;
    bool needs_arg;
    void (Run::*fn)();
  };
  static const Cmd cmds[] = {
      {"block", false, &Run::block},
      {"stream", false, &Run::stream},
      {"trunc", false, &Run::trunc},
      {"movefile", false, &Run::movefile},
      {"copyfile", false, &Run::copyfile},
      {"perms", false, &Run::perms},
      {"lock", false, &Run::lock},
      {"open_locks", false, &Run::open_locks},
      {"open_files", false, &Run::open_files},
      {"clearerror", false, &Run::clearerror},
      {"relative", true, &Run::relative},
      {"getcwd", false, &Run::getcwd_cmd},
      {"temploc", false, &Run::temploc},
      {"nullvals", false, &Run::nullvals},
      {"fullpath", false, &Run::fullpath},
      {"convstr", false, &Run::convstr},
      {"getpath", false, &Run::getpath},
      {"hm", false, &Run::hm},
      {"incident", false, &Run::incident},
      {"createdir", false, &Run::createdir},
      {"removedir", false, &Run::removedir},
      {"listdir", false, &Run::listdir},
      {"listhomes", false, &Run::listhomes},
      {"hvdhomebuild", false, &Run::hvdhomebuild},
      {"hvdid", false, &Run::hvdid},
      {"machver", false, &Run::machver},
      {"clientinit", false, &Run::clientinit},
      {"deferinit", false, &Run::deferinit},
      {"clhome", false, &Run::clhome},
      {"alertremove", false, &Run::alertremove},
  };
  if (words[1]) {
    for (const Cmd &c : cmds)
      if (strcmp(words[1], c.word) == 0 && (!c.needs_arg || words[2])) {
        (this->*c.fn)();
        return;
      }
    // These commands pass a flag or are too short for a handler, so they stand outside the table.
    if (strcmp(words[1], "bfile") == 0) return bfile(false);
    if (strcmp(words[1], "bfilenull") == 0) return bfile(true);
    if (strcmp(words[1], "basedefault") == 0) return getbase(true);
    if (strcmp(words[1], "getbase") == 0) return getbase(false);
    if (strcmp(words[1], "setcwd") == 0 && words[2]) {
      // Changes the directory of the whole process and lasts beyond this run, so later "relative",
      // "getcwd" and "convstr cwd" commands resolve against it.
      sdbgrfusc_set_cwdir(words[2]);
      print("Success - setcwd\n");
      return;
    }
    if (strcmp(words[1], "hvdhomevalid") == 0 && words[2]) {
      print(dbgrfivah_is_valid_hvdhome(ctx, words[2], 0) ? "Valid HVD Home - %s\n"
                                                 : "Invalid HVD Home - %s\n",
        words[2]);
      return;
    }
  }
  // Reached with no sub-command, an unknown one, or one whose required argument is missing.
  print("INVALID debug hds input\n");
}

// The default output. It renders the line first and passes it on through "%s", and drops it
// silently when there is no context or the context has no printf_out.
int stmt_out(dbgc *ctx, const char *fmt, ...) {
  char buf[kLineMax];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (ctx && ctx->printf_out) ctx->printf_out(ctx->gp, "%s", buf);
  return 0;
}

// Runs one action of the driver with the statement's words, printing
// through the statement's output; errors go on to the interpreter, which
// reports them.
int run_statement(dbgc *ctx, dbgvgstmt *stmt, void (Run::*action)()) {
  const char *words[4] = {};
  for (uint32_t i = 0; i < 4; ++i) words[i] = dbgvdgp_get_parameter(stmt, i);
  Run r{ctx, ctx->gp, {words[0], words[1], words[2], words[3]}, stmt_out};
  // The earlier output is kept and put back by Restore when this scope is left, so a run started
  // within another does not leave the outer one with the wrong output.
  dbgrfd_output_fn saved = t_out;
  t_out = r.out;
  struct Restore {
    dbgrfd_output_fn v;
    ~Restore() { t_out = v; }
  } restore{saved};
  (r.*action)();
  return 1;
}

}  // namespace

extern "C" {

// Appends one message, creating the file if needed. Text beyond kStreamMsgMax - 1 bytes is cut.
// Failures are raised, so a return means success.
int dbgrfd_write_stream_msg(dbgc *ctx, const fileloc *fl, const char *text) {
  filedesc fd;
  dbgrfifd_init_filedesc(ctx, &fd);
  if (!dbgrfosf_open_stream_file(ctx, fl, kStreamOpen, &fd)) kgerse(ctx->gp);
  char buf[kStreamMsgMax];
  snprintf(buf, sizeof buf, "%s", text);
  uint32_t n = uint32_t(strlen(buf));
  if (!dbgrfasf_append_stream_file(ctx, &fd, buf, &n)) {
    // Closed on the way out; the append's failure is the one raised.
    kgebar bar;
    kge_push_barrier(ctx->gp, &bar);
    if (!dbgrfcf_close_file(ctx, &fd)) kgeres_where(ctx->gp, "dbgrfd_write_stream_msg");
    kge_pop_barrier(ctx->gp, &bar);
    kgerse(ctx->gp);
  }
  if (!dbgrfcf_close_file(ctx, &fd)) kgerse(ctx->gp);
  return 1;
}

// Reads one message of at most kStreamMsgMax bytes from the start of the file. A failed read is
// shown and its error cleared, so the return is still 1; a failed open or close is raised.
int dbgrfd_read_stream_msg(dbgc *ctx, const fileloc *fl, dbgrfd_output_fn out) {
  filedesc fd;
  dbgrfifd_init_filedesc(ctx, &fd);
  if (!dbgrfosf_open_stream_file(ctx, fl, DBGRF_OF_READ, &fd)) kgerse(ctx->gp);
  char buf[kStreamMsgMax];
  uint32_t n = sizeof buf;
  if (dbgrfrsf_read_stream_file(ctx, &fd, buf, &n)) {
    out(ctx, "Output Buffer: %.*s\n", int(n), buf);
  } else {
    out(ctx, "Error with clhome\n");
    dbgrfces_clear_error_stack(ctx);
  }
  if (!dbgrfcf_close_file(ctx, &fd)) kgerse(ctx->gp);
  return 1;
}

int dbgrfd_listdir_cb(const char *, void *arg, dbgrf_dir_entry *ent) {
  auto *ctx = static_cast<dbgc *>(arg);
  // t_out is null when no run is in progress on this thread; the statement output then takes over.
  dbgrfd_output_fn out = t_out ? t_out : stmt_out;
  out(ctx, "DirEnt Name: %s\n", ent->name);
  if (ent->kind == DBGRF_DE_DIR)
    out(ctx, "DirEnt Type: Directory\n");
  else if (ent->kind == DBGRF_DE_FILE)
    out(ctx, "DirEnt Type: File\n");
  else
    out(ctx, "DirEnt Type: Error\n");
  return 0;
}

// Entry for callers that have the four words themselves and want a result instead of a raised
// error: 1 for success, 0 when the action raised. The error is not reset here. Because nothing is
// raised past dbgc_protect, t_out is restored by a plain assignment.
int dbgrfd_debug_words(dbgc *ctx, const char *const words[4], dbgrfd_output_fn out) {
  Run r{ctx, ctx->gp, {words[0], words[1], words[2], words[3]}, out ? out : stmt_out};
  dbgrfd_output_fn saved = t_out;
  t_out = r.out;
  int err = dbgc_protect(ctx, [&] { r.dispatch(); });
  t_out = saved;
  return err ? 0 : 1;
}

int dbgrfdd_debug(dbgc *ctx, dbgvgstmt *stmt) { return run_statement(ctx, stmt, &Run::dispatch); }

// Goes straight to the handler without looking at word 1; the product and directory are still
// expected as words 2 and 3.
int dbgrfd_test_client_init(dbgc *ctx, dbgvgstmt *stmt) {
  return run_statement(ctx, stmt, &Run::clientinit);
}

// Also bypasses dispatch: word 2 chooses "kalvo" or the default product, word 3 the action that
// should create the directory.
int dbgrfd_test_defer_init(dbgc *ctx, dbgvgstmt *stmt) { return run_statement(ctx, stmt, &Run::deferinit); }

}  // extern "C"
