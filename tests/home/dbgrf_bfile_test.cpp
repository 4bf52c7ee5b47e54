// File references: seek positions, handles, bfile locator strings built
// and parsed, their splitting and sizes, and the refusal of stored
// references that lead out of their home.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgr.h"
#include "diag/home/dbgrfr.h"
#include "diag/home/dbgrfs.h"
#include "repository/repo_env.h"
#include "support/linkswap.h"

namespace fs = std::filesystem;

namespace {

class Bfile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0); }
  dbgc *ctx() { return repo.ctx(); }
  // A handle for name in a service directory of the current home.
  filehdl svc_handle(int svc, const char *sub, const char *name, uint64_t pos,
                     const char *alt = nullptr) {
    filehdl fh;
    dbgrfifh_init_filehdl(ctx(), &fh);
    EXPECT_EQ(dbgrfspsda_set_pathinfo_svctypediralt(ctx(), &fh.location.path, svc, sub ? 1 : 0,
                                                    sub, nullptr, nullptr, nullptr, nullptr, alt),
              1);
    EXPECT_EQ(dbgrfsff_set_fileinfo_fullname(ctx(), &fh.location.file, name), 1);
    dbgrfss_set_seekloc(ctx(), &fh.position, 0, pos, 1);
    return fh;
  }
  std::string to_text(filehdl &fh) {
    char text[DBGRF_BFILE_BUF];
    EXPECT_EQ(dbgrfcfb_convert_filehdl_bfile(ctx(), DBGRF_CFB_TO_TEXT, &fh, text), 1)
        << repo.take_errors();
    return text;
  }
  // The directory part of a parsed location, without its alternate home.
  static std::string dir_of(const fileloc &fl) {
    if (fl.path.altoff > 0) return std::string(fl.path.text, size_t(fl.path.altoff - 1));
    return fl.path.text;
  }
  static std::string alt_of(const fileloc &fl) {
    return fl.path.altoff > 0 ? std::string(fl.path.text + fl.path.altoff) : "";
  }
  // Another home, on disk beside the current one.
  std::string other_home() {
    std::string h = repo.base() + "/diag/kalvo/other/o1";
    fs::create_directories(h + "/trace");
    return h;
  }
  rt::Repo repo;
};

TEST_F(Bfile, SeeklocPositionOnlyFromStartForward) {
  seekloc sl;
  dbgrfis_init_seekloc(ctx(), &sl);
  EXPECT_EQ(sl.offset, 0u);
  EXPECT_EQ(sl.whence, 0);
  EXPECT_EQ(sl.direction, 1);
  dbgrfss_set_seekloc(ctx(), &sl, 0, 1ull << 40, 1);
  uint64_t pos = 0;
  ASSERT_EQ(dbgc_protect(ctx(), [&] { pos = dbgrfsgp_seekloc_get_position(ctx(), &sl); }), 0);
  EXPECT_EQ(pos, 1ull << 40);
  struct { uint8_t whence; int8_t dir; const char *err; } bad[] = {
      {2, 1, "48145(2,1)"}, {0, -1, "48145(0,18446744073709551615)"}, {1, 1, "48145(1,1)"}};
  for (auto &b : bad) {
    dbgrfss_set_seekloc(ctx(), &sl, b.whence, 5, b.dir);
    EXPECT_NE(dbgc_protect(ctx(), [&] { dbgrfsgp_seekloc_get_position(ctx(), &sl); }), 0);
    EXPECT_EQ(repo.take_errors(), b.err);
    // Nor can such a position be written into a locator string.
    filehdl fh = svc_handle(DBGR_SVC_TRACE, nullptr, "f.trc", 0);
    fh.position = sl;
    char text[DBGRF_BFILE_BUF];
    EXPECT_EQ(dbgrfcfb_convert_filehdl_bfile(ctx(), DBGRF_CFB_TO_TEXT, &fh, text), 0);
    EXPECT_EQ(repo.take_errors(), b.err);
  }
}

TEST_F(Bfile, HandleRoundTripsThroughLocatorString) {
  std::string other = other_home();
  struct Case {
    const char *sub;
    const char *name;
    uint64_t pos;
    bool alt;
    std::string text;
  } cases[] = {
      {nullptr, "f.trc", 0, false, "<HVD_HOME>/incident/f.trc#0"},
      {"inc1", "dump_1.trc", 4096, false, "<HVD_HOME>/incident/inc1/dump_1.trc#4096"},
      {nullptr, "f.trc", 0, true, "<HVD_HOME>/incident/f.trc!" + other + "#0"},
      // Only the low 32 bits of the offset are written, read back signed.
      {nullptr, "g.trc", 0xfffffffeull, false, "<HVD_HOME>/incident/g.trc#-2"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.text);
    filehdl fh = svc_handle(DBGR_SVC_INCIDENT, c.sub, c.name, c.pos, c.alt ? other.c_str() : nullptr);
    std::string text = to_text(fh);
    EXPECT_EQ(text, c.text);

    filehdl back;
    memset(&back, 0, sizeof back);
    std::string copy = text;
    ASSERT_EQ(dbgrfcfb_convert_filehdl_bfile(ctx(), DBGRF_CFB_FROM_TEXT, &back, copy.data()), 1)
        << repo.take_errors();
    EXPECT_EQ(back.magic, DBGRF_FH_VALID);
    EXPECT_EQ(back.location.path.kind, uint32_t(DBGRF_PI_FULL));
    EXPECT_EQ(alt_of(back.location), c.alt ? other : repo.home());
    EXPECT_EQ(back.location.file.kind, uint32_t(DBGRF_FI_FULL));
    EXPECT_STREQ(back.location.file.fullname, c.name);
    EXPECT_EQ(back.position.whence, 0);
    EXPECT_EQ(back.position.direction, 1);
    EXPECT_EQ(back.position.offset, uint64_t(int64_t(int32_t(uint32_t(c.pos)))));
    // The text of the read-back handle is the same (the current home as
    // alternate home is not written).
    EXPECT_EQ(to_text(back), c.text);
  }
}

TEST_F(Bfile, AlternateHomeEqualToCurrentIsNotWritten) {
  filehdl fh = svc_handle(DBGR_SVC_TRACE, nullptr, "x.trc", 7, repo.home().c_str());
  EXPECT_EQ(to_text(fh), "<HVD_HOME>/trace/x.trc#7");
}

TEST_F(Bfile, NullHandle) {
  filehdl fh;
  memset(&fh, 0x5a, sizeof fh);
  fh.magic = DBGRF_FH_NULL;
  EXPECT_EQ(to_text(fh), DBGRF_BFILE_NULL);

  filehdl back;
  memset(&back, 0, sizeof back);
  back.location.file.kind = 77;  // left as it was
  char text[DBGRF_BFILE_BUF] = DBGRF_BFILE_NULL;
  ASSERT_EQ(dbgrfcfb_convert_filehdl_bfile(ctx(), DBGRF_CFB_FROM_TEXT, &back, text), 1);
  EXPECT_EQ(back.magic, DBGRF_FH_NULL);
  EXPECT_EQ(back.location.file.kind, 77u);

  back.magic = 0;
  EXPECT_EQ(dbgrfcfb_convert_filehdl_bfile(ctx(), DBGRF_CFB_TO_TEXT, &back, text), 0);
  EXPECT_EQ(repo.take_errors(), "48137");
  EXPECT_EQ(dbgrfcfb_convert_filehdl_bfile(ctx(), 2, &back, text), 0);
  EXPECT_NE(repo.take_errors().find("dbgrfcfb_1"), std::string::npos);
}

TEST_F(Bfile, ParseKinds) {
  std::string other = other_home();
  struct Case {
    std::string text;
    int kind;
    bool want_pos;
    uint32_t pathkind;
    std::string dir, name, alt;
    int64_t pos;
  } cases[] = {
      {"dir/f.trc!" + other + "#123", 1, true, DBGRF_PI_FULL, "dir", "f.trc", other, 123},
      {"dir/f.trc#123", 1, true, DBGRF_PI_FULL, "dir", "f.trc", repo.home(), 123},
      {"dir/f.trc!" + other + "#123", 2, true, DBGRF_PI_FULL, "dir", "f.trc", "", 123},
      {"f.trc#5", 2, true, DBGRF_PI_CWD, "", "f.trc", "", 5},
      {"/f.trc#5", 2, true, DBGRF_PI_FULL, "/", "f.trc", "", 5},
      {"a/b/c.trc#-7x9", 2, true, DBGRF_PI_FULL, "a/b", "c.trc", "", -7},
      {"a/b/c.trc#+12", 2, true, DBGRF_PI_FULL, "a/b", "c.trc", "", 12},
      // Without a position "#" is part of the name.
      {"a/c#1.trc", 2, false, DBGRF_PI_FULL, "a", "c#1.trc", "", 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.text);
    fileloc fl;
    memset(&fl, 0, sizeof fl);
    seekloc sl{99, 3, -1};
    int rc = dbgc_protect(ctx(), [&] {
      sdbgrfpbl_process_bfile_locstr(ctx(), c.kind, c.text.data(), &fl, c.want_pos ? &sl : nullptr,
                                     0);
    });
    ASSERT_EQ(rc, 0) << repo.take_errors();
    EXPECT_EQ(fl.path.kind, c.pathkind);
    if (c.pathkind == DBGRF_PI_FULL) {
      EXPECT_EQ(dir_of(fl), c.dir);
    }
    EXPECT_EQ(alt_of(fl), c.alt);
    EXPECT_STREQ(fl.file.fullname, c.name.c_str());
    if (c.want_pos) {
      EXPECT_EQ(int64_t(sl.offset), c.pos);
      EXPECT_EQ(sl.whence, 0);
      EXPECT_EQ(sl.direction, 1);
    }
  }
}

TEST_F(Bfile, ParseErrors) {
  std::string name69(69, 'n'), dir445(445, 'd');
  struct Case {
    std::string text;
    std::string errs;
  } cases[] = {
      {"dir/#5", "48129"},
      {"dir/f.trc", "48107(dir/f.trc)"},
      {"d/" + name69 + "#1", "48125(2,69,69) 48107(d/" + name69 + "#1)"},
      {dir445 + "/f#1", "48125(1,445,69) 48107(" + dir445 + "/f#1)"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.text);
    fileloc fl;
    seekloc sl;
    EXPECT_NE(dbgc_protect(ctx(), [&] {
      sdbgrfpbl_process_bfile_locstr(ctx(), 1, c.text.data(), &fl, &sl, 0);
    }), 0);
    EXPECT_EQ(repo.take_errors(), c.errs);
  }
  fileloc fl;
  char t[DBGRF_BFILE_BUF] = "a#0";  // a whole locator buffer: the build clears it
  EXPECT_NE(dbgc_protect(ctx(), [&] { sdbgrfpbl_process_bfile_locstr(ctx(), 3, t, &fl, nullptr, 0); }), 0);
  EXPECT_NE(repo.take_errors().find("sdbgrfpbl_1"), std::string::npos);
  EXPECT_NE(dbgc_protect(ctx(), [&] { sdbgrfpbl_process_bfile_locstr(ctx(), 0, t, &fl, nullptr, 4); }), 0);
  EXPECT_NE(repo.take_errors().find("sdbgrfpbl:1"), std::string::npos);
  // A failed conversion leaves the magic as it was.
  filehdl fh;
  memset(&fh, 0, sizeof fh);
  fh.magic = 0x1234;
  char nopos[] = "<HVD_HOME>/trace/f.trc";
  EXPECT_EQ(dbgrfcfb_convert_filehdl_bfile(ctx(), DBGRF_CFB_FROM_TEXT, &fh, nopos), 0);
  EXPECT_EQ(fh.magic, 0x1234u);
  repo.take_errors();
}

TEST_F(Bfile, StringToFileloc) {
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  ASSERT_EQ(dbgrfcsf_convert_string_fileloc(ctx(), "<HVD_HOME>/alert/fil1/", 10, &fl), 1)
      << repo.take_errors();
  EXPECT_EQ(dir_of(fl), "<HVD_HOME>/alert");
  EXPECT_EQ(fl.file.kind, uint32_t(DBGRF_FI_EXT));
  EXPECT_STREQ(fl.file.name, "fil1");
  EXPECT_EQ(fl.path.altoff, -1);

  ASSERT_EQ(dbgrfcsf_convert_string_fileloc(ctx(), "x/y#1!h", 0, &fl), 1);
  EXPECT_EQ(dir_of(fl), "x");
  EXPECT_STREQ(fl.file.fullname, "y#1");
  EXPECT_EQ(fl.path.altoff, -1);

  std::string s;
  for (int i = 0; i < 19; ++i) s += "This string is too long for the routine.";
  EXPECT_EQ(dbgrfcsf_convert_string_fileloc(ctx(), s.c_str(), 10, &fl), 0);
  EXPECT_EQ(repo.take_errors(), "48125(2,760,526)");
}

TEST_F(Bfile, ElementsSizeAndBuild) {
  struct Case {
    const char *text;
    std::string path, alt, pos;
    bool has_alt;
    uint32_t comp, full;
  } cases[] = {
      {"a/b!h#12", "a/b", "h", "12", true, 3, 9},
      {"a/b#12", "a/b", "", "12", false, 3, 7},
      {"<HVD_HOME>/trace/x.trc!/b/diag/kalvo/p/i#-3", "<HVD_HOME>/trace/x.trc",
       "/b/diag/kalvo/p/i", "-3", true, 22, 44},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.text);
    const char *p, *a, *q;
    uint32_t pl, al, ql;
    ASSERT_EQ(dbgrfbe_bfile_elements(ctx(), c.text, &p, &pl, &a, &al, &q, &ql), 1);
    EXPECT_EQ(std::string(p, pl), c.path);
    EXPECT_EQ(a != nullptr, c.has_alt);
    if (a) {
      EXPECT_EQ(std::string(a, al), c.alt);
    }
    EXPECT_EQ(al, c.alt.size());
    EXPECT_EQ(std::string(q, ql), c.pos);
    uint32_t n = 0;
    dbgrfbfs_bfile_size(ctx(), c.text, 1, &n);
    EXPECT_EQ(n, c.comp);
    dbgrfbfs_bfile_size(ctx(), c.text, 0, &n);
    EXPECT_EQ(n, c.full);
    // Rebuilding from the parts gives the text back.
    char out[DBGRF_BFILE_BUF];
    memset(out, 'z', sizeof out);
    ASSERT_EQ(dbgrfbbs_build_bfile_str(ctx(), out, p, pl, a, al, q, ql), 1);
    EXPECT_STREQ(out, c.text);
  }
}

TEST_F(Bfile, StoredReferenceMustStayInItsHome) {
  std::string other = other_home();
  fs::create_directories(repo.home() + "/trace");
  std::string outside = repo.tmp() + "/outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, repo.home() + "/trace/escape");
  fs::create_directory_symlink(repo.home() + "/incident", repo.home() + "/trace/inner");
  // A "home" whose real path is "/", one in another base, and one reached
  // through a link out of the base.
  std::string root_home = repo.tmp() + "/x/diag/kalvo/a/b";
  fs::create_directories(repo.tmp() + "/x/diag/kalvo/a");
  fs::create_directory_symlink("/", root_home);
  std::string foreign = repo.tmp() + "/otherbase/diag/kalvo/p/i";
  fs::create_directories(foreign + "/trace");
  std::string linked = repo.base() + "/diag/kalvo/lnk";
  fs::create_directory_symlink(repo.tmp() + "/otherbase/diag/kalvo/p", linked);
  fs::create_symlink("/etc/passwd", repo.home() + "/trace/pw.trc");
  const std::string bad[] = {
      "<HVD_HOME>/etc/passwd!" + root_home + "#0",
      "<HVD_HOME>/trace/f.trc!" + foreign + "#0",
      "<HVD_HOME>/trace/f.trc!" + linked + "/i#0",
      "<HVD_HOME>/trace/f.trc!" + repo.base() + "#0",
      "<HVD_HOME>/trace/inner/f.trc#0",
      "<HVD_HOME>/trace/pw.trc#0",
      "<HVD_HOME>/../x/f.trc#0",
      "<HVD_HOME>/trace/../../f.trc#0",
      "/etc/passwd#0",
      "etc/passwd#0",
      "f.trc#0",
      "<HVD_BASE>/diag/f.trc#0",
      "<HVD_HOME>/trace/escape/f.trc#0",
      "<HVD_HOME>/trace/escape#0",
      "<HVD_HOME>/trace/f.trc!" + other + "/..#0",
      "<HVD_HOME>/trace/.#0",
  };
  const std::string good[] = {
      "<HVD_HOME>/trace/f.trc#0",
      "<HVD_HOME>/trace/not/yet/there.trc#9",
      "<HVD_HOME>/trace/f.trc!" + other + "#0",
  };
  auto convert = [&](const std::string &t) {
    filehdl fh;
    memset(&fh, 0, sizeof fh);
    std::string copy = t;
    int rc = dbgrfcfb_convert_filehdl_bfile(ctx(), DBGRF_CFB_FROM_TEXT, &fh, copy.data());
    EXPECT_EQ(fh.magic, rc ? DBGRF_FH_VALID : 0u);
    return rc;
  };
  // Alone, and as an import checks them: the directory the last reference
  // named kept, each refused one right after a good one in its directory.
  for (int held : {0, 1}) {
    SCOPED_TRACE(held);
    dbgrf_confined_hold_dirs(ctx(), held);
    for (auto &t : bad) {
      SCOPED_TRACE(t);
      if (held) {
        ASSERT_EQ(convert("<HVD_HOME>/trace/g.trc#0"), 1) << repo.take_errors();
      }
      EXPECT_EQ(convert(t), 0);
      std::string e = repo.take_errors();
      EXPECT_NE(e.find("48107"), std::string::npos) << e;
    }
    for (auto &t : good) {
      SCOPED_TRACE(t);
      EXPECT_EQ(convert(t), 1) << repo.take_errors();
    }
    dbgrf_confined_hold_dirs(ctx(), 0);
  }
}

// A directory found free of links is kept only while held: once the hold
// ends, a link swapped in for it is refused again.
TEST_F(Bfile, HeldDirectoryVerdictEndsWithItsHold) {
  fs::create_directories(repo.home() + "/trace/sub");
  std::string outside = repo.tmp() + "/outside";
  fs::create_directories(outside);
  auto convert = [&](const char *t) {
    filehdl fh;
    memset(&fh, 0, sizeof fh);
    std::string copy = t;
    return dbgrfcfb_convert_filehdl_bfile(ctx(), DBGRF_CFB_FROM_TEXT, &fh, copy.data());
  };
  dbgrf_confined_hold_dirs(ctx(), 1);
  ASSERT_EQ(convert("<HVD_HOME>/trace/sub/f.trc#0"), 1) << repo.take_errors();
  fs::rename(repo.home() + "/trace/sub", repo.home() + "/trace/sub.old");
  fs::create_directory_symlink(outside, repo.home() + "/trace/sub");
  // Another directory in between takes the kept one's place.
  ASSERT_EQ(convert("<HVD_HOME>/trace/f.trc#0"), 1) << repo.take_errors();
  EXPECT_EQ(convert("<HVD_HOME>/trace/sub/f.trc#0"), 0);
  EXPECT_NE(repo.take_errors().find("48107"), std::string::npos);
  dbgrf_confined_hold_dirs(ctx(), 0);
  fs::remove(repo.home() + "/trace/sub");
  fs::rename(repo.home() + "/trace/sub.old", repo.home() + "/trace/sub");
  dbgrf_confined_hold_dirs(ctx(), 1);
  ASSERT_EQ(convert("<HVD_HOME>/trace/sub/f.trc#0"), 1) << repo.take_errors();
  dbgrf_confined_hold_dirs(ctx(), 0);
  fs::rename(repo.home() + "/trace/sub", repo.home() + "/trace/sub.old");
  fs::create_directory_symlink(outside, repo.home() + "/trace/sub");
  EXPECT_EQ(convert("<HVD_HOME>/trace/sub/f.trc#0"), 0);
  EXPECT_NE(repo.take_errors().find("48107"), std::string::npos);
}

// A stored reference that passed its check is opened one directory at a
// time below its home: a link swapped in afterwards is not followed, and a
// reference inside the home reads its file.
TEST_F(Bfile, StoredReferenceOpensOnlyInsideItsHome) {
  fs::create_directories(repo.home() + "/trace/sub");
  { std::ofstream(repo.home() + "/trace/sub/f.trc") << "inside"; }
  std::string outside = repo.tmp() + "/outside";
  fs::create_directories(outside);
  { std::ofstream(outside + "/f.trc") << "outside"; }
  auto read_ref = [&](const std::string &t, std::string *got) {
    filehdl fh;
    memset(&fh, 0, sizeof fh);
    std::string copy = t;
    if (!dbgrfcfb_convert_filehdl_bfile(ctx(), DBGRF_CFB_FROM_TEXT, &fh, copy.data())) return false;
    filedesc fd;
    dbgrfifd_init_filedesc(ctx(), &fd);
    if (!dbgrfosf_open_stream_file(ctx(), &fh.location, DBGRF_OF_READ, &fd)) return false;
    char buf[64];
    uint32_t n = sizeof buf;
    bool ok = dbgrfrsf_read_stream_file(ctx(), &fd, buf, &n) == 1;
    EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
    if (ok) got->assign(buf, n);
    return ok;
  };
  std::string got;
  ASSERT_TRUE(read_ref("<HVD_HOME>/trace/sub/f.trc#0", &got)) << repo.take_errors();
  EXPECT_EQ(got, "inside");

  // Checked, then the directory is swapped for a link before the open.
  filehdl fh;
  memset(&fh, 0, sizeof fh);
  std::string text = "<HVD_HOME>/trace/sub/f.trc#0";
  ASSERT_EQ(dbgrfcfb_convert_filehdl_bfile(ctx(), DBGRF_CFB_FROM_TEXT, &fh, text.data()), 1);
  fs::rename(repo.home() + "/trace/sub", repo.home() + "/trace/sub.old");
  fs::create_directory_symlink(outside, repo.home() + "/trace/sub");
  filedesc fd;
  dbgrfifd_init_filedesc(ctx(), &fd);
  EXPECT_EQ(dbgrfosf_open_stream_file(ctx(), &fh.location, DBGRF_OF_READ, &fd), 0);
  EXPECT_NE(repo.take_errors(), "");
  // The file itself swapped for a link.
  fs::remove(repo.home() + "/trace/sub");
  fs::rename(repo.home() + "/trace/sub.old", repo.home() + "/trace/sub");
  fs::remove(repo.home() + "/trace/sub/f.trc");
  fs::create_symlink(outside + "/f.trc", repo.home() + "/trace/sub/f.trc");
  dbgrfifd_init_filedesc(ctx(), &fd);
  EXPECT_EQ(dbgrfosf_open_stream_file(ctx(), &fh.location, DBGRF_OF_READ, &fd), 0);
  EXPECT_NE(repo.take_errors(), "");
}

// A directory between the base and the home swapped for a link to a copy
// elsewhere after the home was found inside the base: the open walks from
// the base without following a link, so it never reads the copy.
TEST_F(Bfile, StoredReferenceHomeSwappedForALinkIsNeverFollowed) {
  fs::create_directories(repo.home() + "/trace/sub");
  { std::ofstream(repo.home() + "/trace/sub/f.trc") << "inside"; }
  std::string outside = repo.tmp() + "/outside";
  fs::create_directories(outside + "/db1/trace/sub");
  { std::ofstream(outside + "/db1/trace/sub/f.trc") << "outside"; }
  // db is the home's parent directory: <base>/diag/kalvo/db.
  std::string db = fs::path(repo.home()).parent_path().string();
  int inside = 0;
  {
    qt::LinkSwapper swap(db, outside);
    ASSERT_TRUE(swap.started());
    // On a loaded machine the swapper can win every race for a while: go
    // on until some reads got through, within a bound.
    for (int i = 0; i < 3000 || (inside == 0 && i < 300000); ++i) {
      filehdl fh;
      memset(&fh, 0, sizeof fh);
      std::string text = "<HVD_HOME>/trace/sub/f.trc#0";
      filedesc fd;
      dbgrfifd_init_filedesc(ctx(), &fd);
      if (dbgrfcfb_convert_filehdl_bfile(ctx(), DBGRF_CFB_FROM_TEXT, &fh, text.data()) &&
          dbgrfosf_open_stream_file(ctx(), &fh.location, DBGRF_OF_READ, &fd)) {
        char buf[64];
        uint32_t n = sizeof buf;
        bool ok = dbgrfrsf_read_stream_file(ctx(), &fd, buf, &n) == 1;
        dbgrfcf_close_file(ctx(), &fd);
        if (ok) {
          std::string got(buf, n);
          ASSERT_EQ(got, "inside") << "after " << i << " reads";
          ++inside;
        }
      }
      repo.take_errors();
    }
  }
  // The reads did go on through the real directories meanwhile.
  EXPECT_GT(inside, 0);
}

}  // namespace
