// Package files: one metadata row per file shared by every package that
// lists it, one package row per file with its exclude status.
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "diag/incident/dbgrim.h"
#include "diag/package/dbgpa.h"
#include "diag/home/dbgrf.h"
#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/catalog/dbgripsq.h"
#include "diag/repository/catalog/dbgrip_up.h"
#include "diag/home/dbgrfr.h"
#include "pkg_env.h"

using pkt::PkgTest;

namespace {

// Two packages and three trace files in one home. Each file holds its own name, so its size is
// known: 7 bytes for one.trc and two.trc, 9 for three.trc. The size tests count on this.
class PkgFiles : public pkt::SelHomeTest {
 protected:
  void SetUp() override {
    pkt::SelHomeTest::SetUp();
    if (HasFatalFailure()) return;
    // Both package rows must be there before files are added, since a package id without a row is
    // refused with 49404.
    for (auto *p : {&a, &b}) {
      *p = pkt::pkg("files");
      ASSERT_EQ(run_call([&] { dbgpmInsertPkg(ctx(), p); }), "");
    }
    for (const char *n : {"one.trc", "two.trc", "three.trc"}) {
      files.push_back(home() + "/trace/" + n);
      std::ofstream(files.back()) << n;
    }
  }
  // The package's rows: file id -> exclude.
  std::map<uint64_t, uint32_t> rows(uint64_t pkgid) {
    std::map<uint64_t, uint32_t> m;
    EXPECT_EQ(run_call([&] {
                pkt::each_pkg_file(ctx(), pkgid, [&](const dbgpm_pkgfilerec &r) { m[r.file_id] = r.exclude; });
              }),
              "");
    return m;
  }
  // Returns the id of a file, but records it on the way: a file not yet known gets a metadata row,
  // and the package, a by default, lists it from then on. DBGPM_EXCLUDE_KEEP leaves the status of
  // a file already listed as it was. Tests that count rows must allow for this.
  uint64_t file_id(const std::string &path, uint64_t pkgid = 0) {
    uint64_t id = 0;
    EXPECT_EQ(run_call([&] { id = dbgpmUpsertFileString(ctx(), pkgid ? pkgid : a.package_id, DBGPM_EXCLUDE_KEEP,
                                                          2, 0, path.c_str(), 0); }),
              "");
    return id;
  }
  dbgpm_pkgrec a, b;
  std::vector<std::string> files;
};

}  // namespace

TEST_F(PkgFiles, AFileKeepsItsIdAcrossPackagesAndIsListedOnce) {
  const char *one[] = {files[0].c_str()};
  ASSERT_EQ(dbgpAddFileNames(ctx(), a.package_id, one, 1), 1) << repo.take_errors();
  ASSERT_EQ(dbgpAddFileNames(ctx(), b.package_id, one, 1), 1) << repo.take_errors();
  auto ra = rows(a.package_id), rb = rows(b.package_id);
  ASSERT_EQ(ra.size(), 1u);
  ASSERT_EQ(rb.size(), 1u);
  // Both packages refer to the same id, so the file was found again for b and not given a second
  // metadata row.
  EXPECT_EQ(ra.begin()->first, rb.begin()->first);
  // The stored reference is home-relative and the first source sticks.
  dbgpm_filemdrec md;
  int found = 0;
  ASSERT_EQ(run_call([&] { found = dbgpmReadFileMetadata(ctx(), ra.begin()->first, &md); }), "");
  ASSERT_EQ(found, 1);
  EXPECT_EQ(md.source, 2u);
  EXPECT_EQ(file_id(files[0]), ra.begin()->first);
  EXPECT_NE(file_id(files[1]), ra.begin()->first);
}

TEST_F(PkgFiles, RemoveExcludesAndAddIncludesAgain) {
  const char *one[] = {files[0].c_str()}, *two[] = {files[1].c_str()};
  ASSERT_EQ(dbgpAddFileNames(ctx(), a.package_id, one, 1), 1) << repo.take_errors();
  ASSERT_EQ(dbgpRemoveFileNames(ctx(), a.package_id, one, 1), 1) << repo.take_errors();
  uint64_t id0 = file_id(files[0]);
  // Indexing the map yields 0 for an id that is not listed. A check for 1 therefore also proves
  // the row exists, while the check for 0 further down needs the row count before it.
  EXPECT_EQ(rows(a.package_id)[id0], 1u);
  // Twice added: one row, included again.
  ASSERT_EQ(dbgpAddFileNames(ctx(), a.package_id, one, 1), 1) << repo.take_errors();
  ASSERT_EQ(dbgpAddFileNames(ctx(), a.package_id, one, 1), 1) << repo.take_errors();
  EXPECT_EQ(rows(a.package_id).size(), 1u);
  EXPECT_EQ(rows(a.package_id)[id0], 0u);
  // REMOVE of a file never added lists it excluded.
  ASSERT_EQ(dbgpRemoveFileNames(ctx(), a.package_id, two, 1), 1) << repo.take_errors();
  // The file is already listed, so this call only fetches its id and the excluded status from the
  // removal survives.
  uint64_t id1 = file_id(files[1]);
  auto r = rows(a.package_id);
  EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(r[id1], 1u);
  // The exclude update changes a listed file only.
  ASSERT_EQ(run_call([&] { dbgpmSetExcludeStatus(ctx(), a.package_id, id1, 3); }), "");
  EXPECT_EQ(rows(a.package_id)[id1], 3u);
  // Package b does not list this file. The update must raise an error and must not add a row,
  // which the empty map after it confirms.
  EXPECT_NE(run_call([&] { dbgpmSetExcludeStatus(ctx(), b.package_id, id1, 3); }).find("dbgpmPrepPkgFileExclCb_1"),
            std::string::npos);
  EXPECT_TRUE(rows(b.package_id).empty());
}

// A file known before keeps its package row's status unless another is
// asked; a file new to the operation gets one row, whatever it is asked
// after in the same operation.
TEST_F(PkgFiles, RecordingAKnownFileKeepsOrSetsItsStatus) {
  // Unlike file_id, this takes the status to ask for, so the cases can tell keeping a status from
  // setting one.
  auto record = [&](const std::string &path, uint32_t ex, uint64_t pkgid) {
    uint64_t id = 0;
    EXPECT_EQ(run_call([&] { id = dbgpmUpsertFileString(ctx(), pkgid, ex, 2, 0, path.c_str(), 0); }), "");
    return id;
  };
  uint64_t id0 = record(files[0], DBGPM_EXCLUDE_KEEP, a.package_id);
  // Status 3 differs from the 0 a new row gets, so a status that is kept can be told from one that
  // was reset.
  ASSERT_EQ(run_call([&] { dbgpmSetExcludeStatus(ctx(), a.package_id, id0, 3); }), "");
  struct Case {
    uint32_t ask, want;
  } cases[] = {{DBGPM_EXCLUDE_KEEP, 3}, {1, 1}, {1, 1}, {DBGPM_EXCLUDE_KEEP, 1}, {0, 0}};
  // The cases build on each other and their order matters. Status 3 is kept, then 1 is set twice,
  // then 1 is kept, and at last 0 is set; each time the id stays the same and there is one row.
  for (const Case &c : cases) {
    EXPECT_EQ(record(files[0], c.ask, a.package_id), id0);
    auto r = rows(a.package_id);
    EXPECT_EQ(r.size(), 1u);
    EXPECT_EQ(r[id0], c.want) << c.ask;
  }
  // Known to the home, new to package b.
  EXPECT_EQ(record(files[0], DBGPM_EXCLUDE_KEEP, b.package_id), id0);
  EXPECT_EQ(rows(b.package_id), (std::map<uint64_t, uint32_t>{{id0, 0}}));
  uint64_t id1 = 0, again = 0;
  ASSERT_EQ(run_call([&] {
              // Both calls run in one operation, so the second must find the row the first has
              // just written. It returns the same id and sets status 2 on that row instead of
              // adding another.
              dbgpm_in_one_xaction(ctx(), [&] {
                id1 = dbgpmUpsertFileString(ctx(), a.package_id, DBGPM_EXCLUDE_KEEP, 2, 0, files[1].c_str(), 0);
                again = dbgpmUpsertFileString(ctx(), a.package_id, 2, 2, 0, files[1].c_str(), 0);
              });
            }),
            "");
  EXPECT_EQ(again, id1);
  EXPECT_EQ(rows(a.package_id), (std::map<uint64_t, uint32_t>{{id0, 0}, {id1, 2}}));
}

// The package row as one operation reads it follows every write of the
// operation: update, delete, insert, the purge mark.
TEST_F(PkgFiles, PackageRowReadInAnOperationFollowsItsWrites) {
  std::string log;
  ASSERT_EQ(run_call([&] {
              dbgpm_in_one_xaction(ctx(), [&] {
                dbgpm_pkgrec r;
                // Appends name and flags of the row to the log, or "-" when there is none. It
                // fills the shared record r, which the update further down changes and writes
                // back.
                auto read = [&](uint64_t id) {
                  int found = dbgpmReadPkg(ctx(), id, &r);
                  log += found ? std::string(r.name, r.name_len) + "/" + std::to_string(r.flags) + " " : "- ";
                };
                read(a.package_id);
                r.name_len = 7;
                memcpy(r.name, "renamed", 7);
                dbgpmUpdatePkg(ctx(), &r);
                read(a.package_id);
                // The purge mark shows as flag value 4 in the next read, which must see it
                // although the operation is still running.
                dbgpmSetPurged(ctx(), &a.package_id, 1);
                read(a.package_id);
                dbgpmDeleteAny(ctx(), DBGPM_RID_PKG, &a.package_id, 1);
                read(a.package_id);
                dbgpm_pkgrec c = pkt::pkg("later");
                dbgpmInsertPkg(ctx(), &c);
                read(c.package_id);
              });
            }),
            "");
  // Five reads give five entries: the row as inserted, renamed, marked as purged, deleted, and
  // then the row of a new package. An older copy of the row would repeat an entry.
  EXPECT_EQ(log, "files/0 renamed/0 renamed/4 - later/0 ");
}

TEST_F(PkgFiles, ArgumentChecks) {
  // One more than the 100 paths a call accepts.
  std::vector<const char *> many(101, files[0].c_str());
  std::string missing = home() + "/trace/missing.trc", outside = "/etc/hostname";
  const char *miss[] = {files[0].c_str(), missing.c_str()}, *out[] = {outside.c_str()};
  struct Case {
    uint64_t pkg;
    const char *const *paths;
    uint16_t n;
    const char *err;
  } cases[] = {
      {0, miss, 1, "49401(2)"},
      {a.package_id, many.data(), 101, "49402(4,101,100)"},
      {999, miss, 1, "49404(999)"},
      {a.package_id, miss, 2, "49427"},
      {a.package_id, out, 1, "49424"},
  };
  // The first number in the error is the position of the argument, counting the context: the
  // package is 2 and the count is 4. For dbgpFlagUserData, which takes no package, the count is 3.
  for (const Case &c : cases) {
    EXPECT_EQ(dbgpAddFileNames(ctx(), c.pkg, c.paths, c.n), 0);
    std::string e = repo.take_errors();
    EXPECT_NE(e.find(c.err), std::string::npos) << c.err << ": " << e;
  }
  // Nothing was recorded by a call that failed its checks.
  EXPECT_TRUE(rows(a.package_id).empty());
  EXPECT_EQ(dbgpFlagUserData(ctx(), many.data(), 101), 0);
  EXPECT_NE(repo.take_errors().find("49402(3,101,100)"), std::string::npos);
}

TEST_F(PkgFiles, UserDataFlagStaysWithTheFirstRecording) {
  const char *two[] = {files[1].c_str(), files[2].c_str()};
  // This records files[2] with flags 0 before the flag is asked for. Flagging both files then
  // gives files[1], which is new, flags 1 and leaves files[2] at 0.
  ASSERT_EQ(run_call([&] { file_id(files[2]); }), "");  // recorded first without the flag
  ASSERT_EQ(dbgpFlagUserData(ctx(), two, 2), 1) << repo.take_errors();
  dbgpm_filemdrec md;
  ASSERT_EQ(run_call([&] { dbgpmReadFileMetadata(ctx(), file_id(files[1]), &md); }), "");
  EXPECT_EQ(md.flags, 1u);
  ASSERT_EQ(run_call([&] { dbgpmReadFileMetadata(ctx(), file_id(files[2]), &md); }), "");
  EXPECT_EQ(md.flags, 0u);
}

TEST_F(PkgFiles, RemoveFileTakesAMissingFileAsRemoved) {
  ASSERT_EQ(run_call([&] { dbgpmRemoveFile(ctx(), files[0].c_str()); }), "");
  struct stat st;
  EXPECT_NE(stat(files[0].c_str(), &st), 0);
  // The file is already gone, and the second removal must still end without an error.
  EXPECT_EQ(run_call([&] { dbgpmRemoveFile(ctx(), files[0].c_str()); }), "");
}

TEST_F(PkgFiles, InclusionInTheNextArchive) {
  uint64_t id = file_id(files[0]);
  // The zeroed record stands for a file without a reference, the first case below.
  dbgpm_filemdrec md, empty{};
  ASSERT_EQ(run_call([&] { dbgpmReadFileMetadata(ctx(), id, &md); }), "");
  ldidate ft;
  uint32_t found = 0;
  ASSERT_EQ(run_call([&] { dbgpmGetFileTime(ctx(), &md, &ft, &found); }), "");
  ASSERT_EQ(found, 1u);
  // A whole year on either side keeps the comparison clear of the resolution of file times.
  ldidate later = ft, earlier = ft;
  later.year = int16_t(later.year + 1);
  earlier.year = int16_t(earlier.year - 1);
  // Builds the history of one sequence with only the fields the decision uses: the base sequence,
  // the flags and the archive time, stored as the raw bytes of the date with a length beside them.
  auto hist = [](uint32_t base, uint32_t flags, const ldidate &at) {
    dbgpm_pkghistrec h{};
    h.base_sequence = base;
    h.flags = flags;
    memcpy(h.archive_time.val, &at, sizeof at);
    h.archive_time.len = 20;
    return h;
  };
  struct Case {
    const char *what;
    bool emptyref;
    uint32_t exclude, incremental, last, base, flags;
    const ldidate *at;
    int in;
  } cases[] = {
      {"empty reference", true, 0, 0, 0, 0, 0, &later, 0},
      {"excluded", false, 1, 0, 0, 0, 0, &later, 0},
      {"complete", false, 0, 0, 3, 0, 0, &later, 1},
      {"never archived", false, 0, 1, 0, 0, 0, &later, 1},
      {"below the base", false, 0, 1, 1, 2, 0, &later, 1},
      {"base from the flags", false, 0, 1, 2, 0, 3, &later, 1},
      {"archived after the base, unchanged", false, 0, 1, 3, 2, 0, &later, 0},
      {"changed since the archive", false, 0, 1, 3, 2, 0, &earlier, 1},
      {"same moment", false, 0, 1, 3, 2, 0, &ft, 1},
  };
  // An empty reference or an excluded file is out, and a complete package takes the rest. An
  // incremental one takes a file that was not archived yet or was last archived below the base;
  // flags 3 with base_sequence 0 put the base at 3, so sequence 2 is below it. Otherwise the times
  // decide: a file as new as the archive or newer is taken.
  for (const Case &c : cases) {
    dbgpm_pkghistrec h = hist(c.base, c.flags, *c.at);
    dbgpm_pkgfilerec pf{a.package_id, id, c.last, c.exclude};
    // -1 is neither answer, so a call that sets nothing cannot pass as a 0.
    int in = -1;
    ASSERT_EQ(run_call([&] { in = dbgpmCheckInclude(ctx(), a.package_id, c.incremental, &h, &pf,
                                                    c.emptyref ? &empty : &md); }),
              "")
        << c.what;
    EXPECT_EQ(in, c.in) << c.what;
  }
  // A file gone since it was recorded: no time, no size, not taken.
  ASSERT_EQ(unlink(files[0].c_str()), 0);
  // Starts at 1, so the 0 expected below must have been written by the call.
  uint64_t size = 1;
  ASSERT_EQ(run_call([&] { dbgpmGetFileSize(ctx(), &md, &size, &found); }), "");
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(size, 0u);
  // With this history an existing file would be taken as changed since the archive. The 0 can
  // therefore only come from the file being gone.
  dbgpm_pkghistrec h = hist(2, 0, earlier);
  dbgpm_pkgfilerec pf{a.package_id, id, 3, 0};
  int in = -1;
  ASSERT_EQ(run_call([&] { in = dbgpmCheckInclude(ctx(), a.package_id, 1, &h, &pf, &md); }), "");
  EXPECT_EQ(in, 0);
}

TEST_F(PkgFiles, ViewFunctionsGiveSizeAndTimeOrNullOnceTheFileIsGone) {
  uint64_t present = file_id(files[0]), gone = file_id(files[1]);
  ASSERT_EQ(unlink(files[1].c_str()), 0);
  // A request as the view evaluator makes it: one argument, a result buffer.
  auto call = [&](dbgripafcbf *fn, void *arg, int16_t len, std::string *text, uint64_t *num) {
    char buf[600] = "stale";
    dbgripafel in{arg, len, 0, 0, nullptr}, out{buf, 5, 0, 0, nullptr};
    dbgripafel *args[] = {&in};
    dbgripafreq req{DBGRIPAF_COMPUTE, 1, args, &out, nullptr, 0, 48264, 0xFFFF};
    EXPECT_EQ(run_call([&] { fn(ctx(), &req); }), "");
    if (text) text->assign(buf, size_t(out.len));
    if (num && out.len == 8) memcpy(num, buf, 8);
    return out.len;
  };
  for (uint64_t id : {present, gone}) {
    dbgpm_filemdrec md;
    ASSERT_EQ(run_call([&] { dbgpmReadFileMetadata(ctx(), id, &md); }), "");
    filehdl fh;
    ASSERT_EQ(run_call([&] { dbgrfifh_init_filehdl(ctx(), &fh); }), "");
    // The functions for file columns take a whole handle, while the metadata row holds only the
    // location. The location is therefore copied into a handle that has been initialised.
    memcpy(&fh.location, md.bfile, sizeof fh.location);
    std::string str, ts;
    uint64_t size = 77;
    // The path comes from the stored reference and is given for the missing file too. Size and
    // time need the file itself and turn null without it.
    EXPECT_GT(call(dbgpmVIPFBfileStrCbf, &fh, int16_t(sizeof fh), &str, nullptr), 0);
    EXPECT_EQ(str, id == present ? files[0] : files[1]);
    int16_t sl = call(dbgpmVIPFBfileSzCbf, &fh, int16_t(sizeof fh), nullptr, &size);
    int16_t tl = call(dbgpmVIPFBfileTsCbf, &fh, int16_t(sizeof fh), &ts, nullptr);
    if (id == present) {
      EXPECT_EQ(sl, 8);
      EXPECT_EQ(size, 7u);  // "one.trc"
      EXPECT_GT(tl, 0);
    } else {
      EXPECT_EQ(sl, 0);
      EXPECT_EQ(tl, 0);
    }
  }
  // Outside copies are named by path text; an empty path is null.
  std::string p0 = files[0], p1 = files[1];
  uint64_t size = 0;
  EXPECT_EQ(call(dbgpmVIPFFileSzCbf, p0.data(), int16_t(p0.size()), nullptr, &size), 8);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(call(dbgpmVPHFSPackageHistoryFileSizeCbf, p1.data(), int16_t(p1.size()), nullptr, nullptr), 0);
  EXPECT_GT(call(dbgpmVIPFFileTsCbf, p0.data(), int16_t(p0.size()), nullptr, nullptr), 0);
  EXPECT_EQ(call(dbgpmVIPFFileTsCbf, p1.data(), int16_t(p1.size()), nullptr, nullptr), 0);
  // Same existing path, but with length 0: the length decides, not the pointer.
  EXPECT_EQ(call(dbgpmVIPFFileSzCbf, p0.data(), 0, nullptr, nullptr), 0);
  // Validation: a wrong argument count raises the request's number.
  dbgripafel in{p0.data(), 1, 0, 0, nullptr}, out{nullptr, 0, 0, 0, nullptr};
  dbgripafel *args[] = {&in, &in};
  dbgripafreq req{DBGRIPAF_VALIDATE, 2, args, &out, nullptr, 0, 48264, 0xFFFF};
  EXPECT_NE(run_call([&] { dbgpmVIPFBfileSzCbf(ctx(), &req); }).find("48264"), std::string::npos);
  req.argc = 1;
  EXPECT_NE(run_call([&] { dbgpmFSFullSzDetailCbf(ctx(), &req); }).find("48264"), std::string::npos);
}

TEST_F(PkgFiles, PackageSizeCountsIncludedFiles) {
  const char *two[] = {files[0].c_str(), files[2].c_str()};
  ASSERT_EQ(dbgpAddFileNames(ctx(), a.package_id, two, 2), 1) << repo.take_errors();
  uint64_t total = 0;
  // Without an incident list the size of the whole package goes into the one result.
  ASSERT_EQ(run_call([&] { dbgpaGetPhysicalPackageSize(ctx(), a.package_id, 0, nullptr, &total, 0, nullptr); }), "");
  EXPECT_EQ(total, 7u + 9u);  // "one.trc" and "three.trc"
  const char *one[] = {files[2].c_str()};
  ASSERT_EQ(dbgpRemoveFileNames(ctx(), a.package_id, one, 1), 1) << repo.take_errors();
  // Removing three.trc only marks it excluded; its row stays. The total must still drop from 16 to
  // 7.
  ASSERT_EQ(run_call([&] { dbgpaGetPhysicalPackageSize(ctx(), a.package_id, 0, nullptr, &total, 0, nullptr); }), "");
  EXPECT_EQ(total, 7u);
  // Per incident: only the incident's own files (source 1), none here.
  uint64_t iid = 5, slot = 0;
  ASSERT_EQ(run_call([&] { dbgpaGetPhysicalPackageSize(ctx(), a.package_id, 0, &iid, &slot, 1, nullptr); }), "");
  EXPECT_EQ(slot, 0u);
  // An incident's own file counts toward the incident's size columns.
  ASSERT_EQ(run_call([&] { dbgpmUpsertFileString(ctx(), a.package_id, 0, 1, 5, files[1].c_str(), 0); }), "");
  for (dbgripafcbf *fn : {dbgpmFSFullSzDetailCbf, dbgpmISIncrementalSzDetailCbf}) {
    // The arguments are the incident and then the package, each passed as 8 bytes. The order
    // matters, since both are plain numbers.
    uint64_t in[2] = {5, a.package_id}, got = 0;
    dbgripafel e0{&in[0], 8, 0, 0, nullptr}, e1{&in[1], 8, 0, 0, nullptr}, out{&got, 0, 0, 0, nullptr};
    dbgripafel *args[] = {&e0, &e1};
    dbgripafreq req{DBGRIPAF_COMPUTE, 2, args, &out, nullptr, 0, 48264, 0xFFFF};
    ASSERT_EQ(run_call([&] { fn(ctx(), &req); }), "");
    EXPECT_EQ(out.len, 8);
    EXPECT_EQ(got, 7u);  // "two.trc"; no sequence yet, so incremental is complete
  }
  // A file first recorded outside the incident keeps that source.
  ASSERT_EQ(run_call([&] { dbgpmUpsertFileString(ctx(), a.package_id, 0, 1, 5, files[2].c_str(), 0); }), "");
  slot = 0;
  ASSERT_EQ(run_call([&] { dbgpaGetPhysicalPackageSize(ctx(), a.package_id, 1, &iid, &slot, 1, nullptr); }), "");
  // three.trc is included again by the upsert, yet it was first recorded by name and keeps that
  // source. The slot stays at 7 instead of growing to 16.
  EXPECT_EQ(slot, 7u);
  EXPECT_NE(run_call([&] { dbgpaGetPhysicalPackageSize(ctx(), 999, 0, nullptr, &total, 0, nullptr); })
                .find("dbgpaGetPhysicalPackageSize_2"),
            std::string::npos);
}

// Each size column of the incident detail views is computed by the
// function of its own name.
TEST(PkgViews, IncidentDetailSizeColumnsUseTheirOwnFunctions) {
  std::string t73, t74;
  // The view table ends at the entry without a name, so no count is needed. This test reads only
  // the table and needs no home.
  for (const dbgripri *ri = dbgriprit; ri->rname; ++ri) {
    if (ri->rid == 73) t73 = ri->vtext;
    if (ri->rid == 74) t74 = ri->vtext;
  }
  ASSERT_FALSE(t73.empty());
  ASSERT_FALSE(t74.empty());
  // detail1: columns ... exclude, incremental_size; the sixth select item.
  EXPECT_NE(t73.find("exclude,           dbgpmISIncrementalSzDetailCbf(zmw_package_incident.incident_id"),
            std::string::npos);
  EXPECT_EQ(t73.find("dbgpmFSFullSzDetailCbf"), std::string::npos);
  // detail: full_size from the full function, incremental_size passed on.
  EXPECT_NE(t74.find("exclude,           dbgpmFSFullSzDetailCbf(vzmw_package_incident_detail1.incident_id, "
                     "vzmw_package_incident_detail1.package_id),           "
                     "vzmw_package_incident_detail1.incremental_size"),
            std::string::npos);
}

TEST_F(PkgFiles, CopyInKeepsAnExistingTargetUnlessAskedAndNeverHalfWritten) {
  std::string outside = repo.tmp() + "/new.trc";
  std::ofstream(outside) << "new content";
  pathinfo pi;
  // The package directory is the target of the copies and is created before the first one.
  ASSERT_EQ(run_call([&] { dbgpmCreateDirectory(ctx(), DBGPM_DIR_PKG, a.package_id, 0, nullptr, &pi); }), "");
  std::string target = home() + "/incpkg/pkg_" + std::to_string(a.package_id) + "/one.trc";
  ASSERT_EQ(dbgpCopyFileIn(ctx(), a.package_id, 0, outside.c_str(), "one.trc", 0, 0), 1) << repo.take_errors();
  EXPECT_EQ(qt::read_file(target), "new content");
  // The source changes before the second copy. Had the refused copy written anything, the target
  // would no longer read "new content".
  std::ofstream(outside) << "newer";
  EXPECT_EQ(dbgpCopyFileIn(ctx(), a.package_id, 0, outside.c_str(), "one.trc", 0, 0), 0);
  EXPECT_NE(repo.take_errors().find("49429"), std::string::npos);
  EXPECT_EQ(qt::read_file(target), "new content");
  ASSERT_EQ(dbgpCopyFileIn(ctx(), a.package_id, 0, outside.c_str(), "one.trc", 1, 0), 1) << repo.take_errors();
  EXPECT_EQ(qt::read_file(target), "newer");
  // Recorded once, included.
  auto r = rows(a.package_id);
  // Three copies were tried under one name, and two went through; the package still lists one
  // file.
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(r.begin()->second, 0u);
  // A new name may not place the copy elsewhere.
  EXPECT_EQ(dbgpCopyFileIn(ctx(), a.package_id, 0, outside.c_str(), "../escape.trc", 1, 0), 0);
  EXPECT_NE(repo.take_errors().find("48177"), std::string::npos);
  struct stat st;
  EXPECT_NE(stat((home() + "/incpkg/escape.trc").c_str(), &st), 0);
  // COPY OUT of an unknown file id copies nothing.
  std::string out = repo.tmp() + "/out.trc";
  // A file to copy out is named either by its id, with no path, or by its path with id 0, as in
  // the last call.
  EXPECT_EQ(dbgpCopyFileOut(ctx(), a.package_id, nullptr, out.c_str(), 0, 4242), 0);
  EXPECT_NE(repo.take_errors().find("49427(4242)"), std::string::npos);
  EXPECT_NE(stat(out.c_str(), &st), 0);
  ASSERT_EQ(dbgpCopyFileOut(ctx(), a.package_id, target.c_str(), out.c_str(), 0, 0), 1) << repo.take_errors();
  EXPECT_EQ(qt::read_file(out), "newer");
}

TEST_F(PkgFiles, CopyInKilledMidwayLeavesTheOldOrTheNewFileWhole) {
  pathinfo pi;
  ASSERT_EQ(run_call([&] { dbgpmCreateDirectory(ctx(), DBGPM_DIR_PKG, a.package_id, 0, nullptr, &pi); }), "");
  std::string target = home() + "/incpkg/pkg_" + std::to_string(a.package_id) + "/big.trc";
  // Both versions have the same size, 3 MiB, but each is filled with one letter of its own. A
  // mixture is thus found by content even when the size is right.
  std::string oldc(3 << 20, 'o'), newc(3 << 20, 'n');
  std::ofstream(target, std::ios::binary) << oldc;
  std::string src = repo.tmp() + "/big.trc";
  std::ofstream(src, std::ios::binary) << newc;
  // The child is killed after 0 to 16.5 milliseconds, 1.5 more each round, to hit different
  // moments of the copy. Once a copy has gone through, the new content is the valid old state for
  // the rounds that follow.
  for (int round = 0; round < 12; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dbgpCopyFileIn(ctx(), a.package_id, 0, src.c_str(), "big.trc", 1, 0);
      // _exit ends the child without running the destructors and exit handlers it inherited, which
      // would otherwise work on the parent's repository.
      _exit(0);
    }
    usleep(useconds_t(round * 1500));
    kill(pid, SIGKILL);
    int status;
    // Waiting for the child makes sure that it no longer writes when the target is read.
    waitpid(pid, &status, 0);
    std::ifstream f(target, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(f)), {});
    EXPECT_TRUE(got == oldc || got == newc) << "round " << round << " size " << got.size();
  }
}

TEST_F(PkgFiles, CopiesOfPackagingFilesOutOfTheHome) {
  pathinfo pi;
  ASSERT_EQ(run_call([&] {
              dbgpmCreateDirectory(ctx(), DBGPM_DIR_PKG, a.package_id, 0, nullptr, &pi);
              dbgpmCreateDirectory(ctx(), DBGPM_DIR_SEQ, a.package_id, 1, nullptr, &pi);
            }),
            "");
  std::string pkgdir = home() + "/incpkg/pkg_" + std::to_string(a.package_id);
  std::ofstream(pkgdir + "/yrb_guid.txt") << "guid";
  std::ofstream(pkgdir + "/seq_1/config.xml") << "<config/>";
  // a has no sequence yet: the manifest named is that of sequence 1.
  std::string m = pkgdir + "/seq_1/manifest_" + std::to_string(a.package_id) + "_1.txt";
  std::ofstream(m) << "manifest";
  std::string dest = repo.tmp() + "/dest";
  ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
  // An existing file at the destination is replaced without being asked for, unlike with
  // dbgpCopyFileIn.
  std::ofstream(dest + "/config.xml") << "old";
  char out[DBGPM_PATH_SIZE] = "";
  std::string got;
  ASSERT_EQ(run_call([&] { dbgpmCopyConfig(ctx(), a.package_id, 1, dest.c_str(), out); }), "");
  EXPECT_EQ(std::string(out), dest + "/config.xml");
  EXPECT_EQ(qt::read_file(dest + "/config.xml"), "<config/>");
  ASSERT_EQ(run_call([&] { dbgpmCopyGuid(ctx(), a.package_id, dest.c_str(), nullptr); }), "");
  EXPECT_EQ(qt::read_file(dest + "/yrb_guid.txt"), "guid");
  ASSERT_EQ(run_call([&] { dbgpmCopyManifest(ctx(), a.package_id, dest.c_str(), 2, out); }), "");
  EXPECT_EQ(qt::read_file(out), "manifest");
  EXPECT_EQ(dbgpmManifestFileTypeFromExt(1), uint32_t(DBGPM_FILE_MANIFEST_HTML));
  // A number that is not one of the known forms gives the general manifest type.
  EXPECT_EQ(dbgpmManifestFileTypeFromExt(9), uint32_t(DBGPM_FILE_MANIFEST));
  // A missing file is the file layer's error.
  EXPECT_NE(run_call([&] { dbgpmCopyManifest(ctx(), a.package_id, dest.c_str(), 1, out); }), "");
}

TEST_F(PkgFiles, IncidentDirectoryFilesJoinThePackageWithTheIncidentsStatus) {
  pathinfo pi;
  char dir[DBGPM_PATH_SIZE];
  ASSERT_EQ(run_call([&] {
              // The directory is named by the incident code itself, so the files lie where
              // dbgpmGetIncFiles looks for them. Only the name is made here; mkdir creates the
              // directory.
              dbgrim_setup_incdir_name(ctx(), &pi, 5);
              if (!dbgrfgpp_get_pathinfo_pathname(ctx(), &pi, dir, sizeof dir, DBGRF_FORM_PHYS, 0, 0))
                kgerse(ctx()->gp);
            }),
            "");
  ASSERT_EQ(system(("mkdir -p '" + std::string(dir) + "'").c_str()), 0);
  for (const char *n : {"a_i5.trc", "b_i5.trm", "c.dmp"}) std::ofstream(std::string(dir) + "/" + n) << n;
  ASSERT_EQ(mkdir((std::string(dir) + "/sub").c_str(), 0700), 0);  // not a regular file
  dbgpm_pkgincrec inc = pkt::pinc(a.package_id, 5, 0, 0);
  ASSERT_EQ(run_call([&] { dbgpmGetIncFiles(ctx(), &inc); }), "");
  auto r = rows(a.package_id);
  // Four entries are in the directory, but the subdirectory does not count as a file.
  ASSERT_EQ(r.size(), 3u);
  for (auto &[id, ex] : r) {
    EXPECT_EQ(ex, 0u);
    dbgpm_filemdrec md;
    ASSERT_EQ(run_call([&] { dbgpmReadFileMetadata(ctx(), id, &md); }), "");
    EXPECT_EQ(md.source, 1u);
    EXPECT_EQ(uint64_t(md.incident_id), 5u);
  }
  ASSERT_EQ(run_call([&] { dbgpmExcludeIncFiles(ctx(), &inc); }), "");
  for (auto &[id, ex] : rows(a.package_id)) EXPECT_EQ(ex, 1u) << id;
  // The refresh passes the status in this record on to the files, which turns the excluded rows
  // back to included.
  inc.exclude = 0;
  ASSERT_EQ(run_call([&] { dbgpmRefreshIncFiles(ctx(), &inc); }), "");
  for (auto &[id, ex] : rows(a.package_id)) EXPECT_EQ(ex, 0u) << id;
}

TEST_F(PkgFiles, SizeOfAFileMissingHereIsTakenBelowTheReadOnlyBase) {
  uint64_t id = file_id(files[0]);
  dbgpm_filemdrec md;
  ASSERT_EQ(run_call([&] { dbgpmReadFileMetadata(ctx(), id, &md); }), "");
  ASSERT_EQ(unlink(files[0].c_str()), 0);
  // The same base-relative path below another base.
  std::string alt = repo.tmp() + "/altbase";
  // Cuts the base off the front and keeps the rest with its leading slash, so that alt + rel names
  // the same file below the other base.
  std::string rel = files[0].substr(base().size());
  ASSERT_EQ(system(("mkdir -p '" + alt + rel.substr(0, rel.rfind('/')) + "'").c_str()), 0);
  std::ofstream(alt + rel) << "alternate";
  uint64_t size = 0;
  uint32_t found = 1;
  // Without the read-only setting the copy below the other base is not looked for, and found goes
  // from 1 to 0.
  ASSERT_EQ(run_call([&] { dbgpmGetFileSize(ctx(), &md, &size, &found); }), "");
  EXPECT_EQ(found, 0u);
  // The interpreter's read-only setting: home path, then base directory.
  std::string e;
  {
    // The setting lives only for the one call in this block; the result is checked after it has
    // ended.
    pkt::RoSetting ro(alt + "/diag/kalvo/db/db1", alt);
    e = run_call([&] { dbgpmGetFileSize(ctx(), &md, &size, &found); });
  }
  EXPECT_EQ(e, "");
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(size, 9u);  // "alternate"
}

TEST_F(PkgFiles, ListedTraceFilesBringTheirMetadataFileAlong) {
  std::string dir = home() + "/trace/";
  // x_1 has a metadata file, y_2 has none, a dump never has one.
  for (const char *n : {"x_1.trc", "x_1.trm", "y_2.trc", "z_3.dmp", "z_3.trm"}) std::ofstream(dir + n) << n;
  for (const char *n : {"x_1.trc", "y_2.trc", "z_3.dmp"})
    ASSERT_EQ(pkt::add_incfile(ctx(), 5, dir + n), "") << repo.take_errors();
  dbgpm_pkgincrec inc = pkt::pinc(a.package_id, 5, 0, 1);  // the incident itself excluded
  ASSERT_EQ(run_call([&] { dbgpmGetHmiIncFiles(ctx(), &inc, 0); }), "");
  auto r = rows(a.package_id);
  // Three files were listed, and x_1.trm came along as the fourth. z_3.trm lies in the same
  // directory but stays out, because z_3.dmp is a dump.
  ASSERT_EQ(r.size(), 4u);
  // Fetch every metadata row of the package's files through the row callback.
  std::vector<uint64_t> ids;
  for (auto &[id, ex] : r) ids.push_back(id);
  // The list for "file_id in :1": a count, the element type and a pointer to the ids, which must
  // stay in place while the scans below run.
  dbgrmevec vec{uint16_t(ids.size()), DBGRM_T_SEQ, 0, 0, ids.data()};
  std::vector<dbgpm_filemdrec> md(ids.size());
  // cap is what the callback is told about the array, not its real size. The last check can
  // therefore report room for 2 rows when 4 are found, while the array itself has space for all of
  // them.
  auto fetch = [&](uint32_t cap) {
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "file_id in :1");
    dbgrippred_add_bind(ctx(), &pred, &vec, 8, DBGRIP_BT_LIST, 1);
    dbgpm_filemdbuf buf{md.data(), cap};
    // The scan delivers one row at a time into this buffer, and the callback collects the rows in
    // buf.
    alignas(8) dbgpm_filemdrec row;
    if (!dbgripritc_rltniter_wcbf(ctx(), DBGPM_RID_FILEMD, nullptr, DBGRIP_ACT_READ, DBGRIP_MODE_READ, &row, &pred,
                                  dbgpmGetFileMdCb, &buf))
      return repo.take_errors();
    return std::string();
  };
  ASSERT_EQ(fetch(uint32_t(md.size())), "");
  std::map<std::string, std::pair<uint32_t, uint32_t>> got;  // name -> (exclude, source)
  for (auto &m : md) {
    fileloc fl;
    memcpy(&fl, m.bfile, sizeof fl);
    char name[DBGPM_PATH_SIZE];
    ASSERT_EQ(dbgrfgff_get_fileinfo_filename(ctx(), &fl.file, name, sizeof name), 1);
    EXPECT_EQ(uint64_t(m.incident_id), 0u) << name;  // listed outside an incident directory
    // at() throws for an id the package does not list, so a row from elsewhere cannot slip in with
    // status 0.
    got[name] = {r.at(uint64_t(m.file_id)), m.source};
  }
  std::map<std::string, std::pair<uint32_t, uint32_t>> want = {
      {"x_1.trc", {0, 0}}, {"x_1.trm", {1, 0}}, {"y_2.trc", {0, 0}}, {"z_3.dmp", {0, 0}}};
  // The files that were listed are included although the incident itself is excluded. The metadata
  // file that came along starts out excluded, with status 1.
  EXPECT_EQ(got, want);
  // A scan that finds more rows than the caller's array holds stops with an
  // internal error instead of writing past it.
  EXPECT_NE(fetch(2).find("dbgpmGetFileMdCb_1"), std::string::npos);
}

// Two processes record overlapping files into one home in quick turns:
// whichever recorded a file first, it has one metadata row, and every
// package lists it once. A process must notice the rows the other added
// between its own calls.
// The rows of the home's ZMW_FILE_METADATA by file reference.
std::map<std::string, int> reference_rows(rt::Repo &repo) {
  std::map<std::string, int> refs;
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, nullptr);
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  alignas(8) dbgpm_filemdrec md;
  int rc = 0;
  // The iterator returns 0 on an error and sets the end flag after the last row. After the loop,
  // rc tells the two apart: 1 is a normal end, and anything else is reported.
  while ((rc = dbgrip_relation_iterator(repo.ctx(), &it, DBGPM_RID_FILEMD, nullptr, DBGRIP_MODE_READ, &md, &pred)) &&
         !(it.flags & DBGRIPIT_EOD)) {
    char text[DBGRF_BFILE_BUF];
    uint32_t n = 0;
    if (dbgc_protect(repo.ctx(), [&] { n = dbgpmFileRefText(repo.ctx(), &md, text); })) {
      ADD_FAILURE() << repo.take_errors();
      break;
    }
    // Rows are counted by the text of their reference and not by id, so two rows for one file show
    // up as a count of 2.
    ++refs[std::string(text, n)];
  }
  // Reached from the end of the rows, from an error and from the break, so the iterator is stopped
  // in each case.
  dbgripsit_stop_iterator_p(repo.ctx(), &it);
  if (rc != 1) ADD_FAILURE() << repo.take_errors();
  return refs;
}

TEST(PkgFilesShared, FilesRecordedInTurnsByTwoProcessesKeepOneRowEach) {
  rt::Repo repo;
  ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
  std::string base = repo.base(), dir = repo.home() + "/trace";
  dbgpm_pkgrec mine = pkt::pkg("mine"), theirs = pkt::pkg("theirs");
  ASSERT_EQ(dbgc_protect(repo.ctx(), [&] { dbgpmInsertPkg(repo.ctx(), &mine); }), 0) << repo.take_errors();
  ASSERT_EQ(dbgc_protect(repo.ctx(), [&] { dbgpmInsertPkg(repo.ctx(), &theirs); }), 0) << repo.take_errors();
  const int kRounds = 12;
  std::vector<std::string> paths;
  // With 12 rounds this makes 27 files. The parent names 0 to 25 and the child 0 to 24, so the
  // last one stays unused and 26 references are expected.
  for (int i = 0; i < 2 * kRounds + 3; ++i) {
    paths.push_back(dir + "/turn_" + std::to_string(i) + ".trc");
    std::ofstream(paths.back()) << i;
  }
  // Names n files from index from on in one call. Parent and child share it, and each passes its
  // own context and package.
  auto add = [&](dbgc *ctx, uint64_t pkg, int from, int n) {
    std::vector<const char *> v;
    for (int i = from; i < from + n; ++i) v.push_back(paths[size_t(i)].c_str());
    return dbgpAddFileNames(ctx, pkg, v.data(), uint16_t(v.size()));
  };
  // The parent knows the home's files before the child starts.
  ASSERT_EQ(add(repo.ctx(), mine.package_id, 0, 1), 1) << repo.take_errors();
  // Two pipes pass the turn back and forth, one byte at a time, so the two processes do not record
  // at the same moment and the order is the same in each run.
  int go[2], done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = rt::fork_child(base, [&](rt::Repo &child) {
    char c;
    for (int r = 0; r < kRounds; ++r) {
      // Waits for the parent's turn to end. The exit codes 4, 5 and 6 tell which step of the child
      // failed, and the parent prints the status.
      if (read(go[0], &c, 1) != 1) _exit(4);
      // Files the parent has, and one it has not yet.
      if (add(child.ctx(), theirs.package_id, 2 * r, 3) != 1) _exit(5);
      if (write(done[1], "x", 1) != 1) _exit(6);
    }
    return 0;
  });
  ASSERT_GE(pid, 0);
  char c;
  for (int r = 0; r < kRounds; ++r) {
    // Round r: the child names files 2r to 2r + 2, then the parent 2r + 1 to 2r + 3. In round 0
    // the child adds 1 and 2 after the parent's 0, and the parent must find both and add only 3.
    ASSERT_EQ(write(go[1], "x", 1), 1);
    ASSERT_EQ(read(done[0], &c, 1), 1);
    // At once after the child: the relation may have changed within one
    // tick of the file clock.
    ASSERT_EQ(add(repo.ctx(), mine.package_id, 2 * r + 1, 3), 1) << repo.take_errors();
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  std::map<std::string, int> refs = reference_rows(repo);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(refs.size(), size_t(2 * kRounds + 2));
  for (auto &[ref, count] : refs) EXPECT_EQ(count, 1) << ref;
  // Each package lists each of its files once.
  for (uint64_t pkg : {mine.package_id, theirs.package_id}) {
    // The set drops repeated ids and the counter does not, so the two differ as soon as a package
    // lists a file twice.
    std::set<uint64_t> ids;
    size_t rows = 0;
    pkt::each_pkg_file(repo.ctx(), pkg, [&](const dbgpm_pkgfilerec &pf) {
      ++rows;
      ids.insert(pf.file_id);
    });
    EXPECT_EQ(rows, ids.size());
    EXPECT_EQ(rows, size_t(pkg == mine.package_id ? 2 * kRounds + 2 : 2 * kRounds + 1));
  }
}

// Two contexts of one process on one home (each on its own thread, with
// its own memo of the home's file references): what one records, the
// other finds, in turns.
TEST(PkgFilesShared, TwoContextsOfOneProcessSeeEachOthersFiles) {
  rt::Repo a;
  ASSERT_EQ(a.rc(), 0) << a.take_errors();
  std::string base = a.base(), dir = a.home() + "/trace";
  dbgpm_pkgrec pa = pkt::pkg("pa"), pb = pkt::pkg("pb");
  ASSERT_EQ(dbgc_protect(a.ctx(), [&] { dbgpmInsertPkg(a.ctx(), &pa); }), 0) << a.take_errors();
  ASSERT_EQ(dbgc_protect(a.ctx(), [&] { dbgpmInsertPkg(a.ctx(), &pb); }), 0) << a.take_errors();
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    paths.push_back(dir + "/ctx_" + std::to_string(i) + ".trc");
    std::ofstream(paths.back()) << i;
  }
  // Takes a list of indexes instead of a range, because the turns name files in mixed order.
  auto add = [&](dbgc *ctx, uint64_t pkg, const std::vector<int> &which) {
    std::vector<const char *> v;
    for (int i : which) v.push_back(paths[size_t(i)].c_str());
    return dbgpAddFileNames(ctx, pkg, v.data(), uint16_t(v.size()));
  };
  // Named in batches and one at a time, in turns: a is this thread's, b
  // the other's.
  const std::vector<std::pair<bool, std::vector<int>>> turns = {
      {true, {0, 1}}, {false, {1, 2, 3}}, {true, {3}}, {true, {2, 4}}, {false, {4}}, {false, {0, 5}}, {true, {5}}};
  int go[2], done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(done), 0);
  // The second repository is opened inside the thread, so its context is created, used and
  // destroyed there. Both threads only read paths and turns, which no longer change.
  std::thread other([&] {
    rt::RepoOpts o;
    o.base = base.c_str();
    rt::Repo b(o);
    char c;
    // One byte is the whole message: a digit is the index of the turn to run, and 'q' ends the
    // loop.
    while (read(go[0], &c, 1) == 1 && c != 'q') {
      const auto &w = turns[size_t(c - '0')].second;
      // The answer replaces the message in c: 'y' only if the repository opened and the files were
      // added.
      c = !b.rc() && add(b.ctx(), pb.package_id, w) == 1 ? 'y' : 'n';
      if (c == 'n') ADD_FAILURE() << b.take_errors();
      if (write(done[1], &c, 1) != 1) break;
    }
  });
  for (size_t t = 0; t < turns.size(); ++t) {
    if (turns[t].first) {
      EXPECT_EQ(add(a.ctx(), pa.package_id, turns[t].second), 1) << a.take_errors();
      continue;
    }
    // Seven turns fit into one digit. Reading the answer before the loop goes on keeps the turns
    // in their listed order.
    char c = char('0' + t);
    ASSERT_EQ(write(go[1], &c, 1), 1);
    ASSERT_EQ(read(done[0], &c, 1), 1);
    EXPECT_EQ(c, 'y') << "turn " << t;
  }
  char q = 'q';
  // The thread is blocked in read, so 'q' has to be sent before join, which would otherwise wait
  // forever. The pipes are closed only once the thread has ended.
  EXPECT_EQ(write(go[1], &q, 1), 1);
  other.join();
  for (int f : {go[0], go[1], done[0], done[1]}) close(f);
  std::map<std::string, int> refs = reference_rows(a);
  ASSERT_FALSE(HasFatalFailure());
  // Over the seven turns both sides name each of the six files, so any row one side missed would
  // show up as a second row.
  EXPECT_EQ(refs.size(), paths.size());
  for (auto &[ref, count] : refs) EXPECT_EQ(count, 1) << ref;
}

// Enough files that the memo of file references grows within one home
// (past three quarters of its first 4096 slots): named again into a
// second package, each keeps its row.
TEST(PkgFilesShared, ManyFilesNamedTwiceKeepOneRowEach) {
  rt::Repo repo;
  ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
  std::string dir = repo.home() + "/trace/many";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  dbgpm_pkgrec first = pkt::pkg("first"), second = pkt::pkg("second");
  ASSERT_EQ(dbgc_protect(repo.ctx(), [&] { dbgpmInsertPkg(repo.ctx(), &first); }), 0) << repo.take_errors();
  ASSERT_EQ(dbgc_protect(repo.ctx(), [&] { dbgpmInsertPkg(repo.ctx(), &second); }), 0) << repo.take_errors();
  std::vector<std::string> paths;
  // Three quarters of 4096 are 3072, so 3200 files push the memo past that point while the first
  // package is being filled. The second package then looks all of them up again. 3200 is a
  // multiple of the batch size of 100, which the loop below needs.
  for (int i = 0; i < 3200; ++i) {
    paths.push_back(dir + "/m_" + std::to_string(i) + ".trc");
    std::ofstream(paths.back()) << 'x';
  }
  for (uint64_t pkg : {first.package_id, second.package_id})
    for (size_t at = 0; at < paths.size(); at += 100) {
      std::vector<const char *> v;
      for (size_t i = at; i < at + 100; ++i) v.push_back(paths[i].c_str());
      ASSERT_EQ(dbgpAddFileNames(repo.ctx(), pkg, v.data(), uint16_t(v.size())), 1) << repo.take_errors();
    }
  std::map<std::string, int> refs = reference_rows(repo);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(refs.size(), paths.size());
  // Only a wrong count is reported, with its reference, so that thousands of good rows add no
  // checks.
  for (auto &[ref, count] : refs)
    if (count != 1) ADD_FAILURE() << ref << " has " << count << " rows";
}

// Another process adds a metadata row with an id of its own choosing,
// which leaves the relation's sequence where it was, while this process
// keeps what it knows of the home's files: recording that file here then
// takes the row that is there, by either way of recording.
TEST(PkgFilesShared, ARowAddedElsewhereWithItsOwnIdIsFound) {
  // The two ways to record a file: dbgpAddFileNames with a list of paths, and
  // dbgpmUpsertFileString with one path. Each gets a new repository, so the second does not profit
  // from what the first one learned.
  enum How { kNames, kSingle };
  for (How how : {kNames, kSingle}) {
    SCOPED_TRACE(how == kNames ? "named" : "single");
    rt::Repo repo;
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    std::string base = repo.base(), dir = repo.home() + "/trace";
    dbgpm_pkgrec pkg = pkt::pkg("own");
    ASSERT_EQ(dbgc_protect(repo.ctx(), [&] { dbgpmInsertPkg(repo.ctx(), &pkg); }), 0) << repo.take_errors();
    std::string known = dir + "/known.trc", theirs = dir + "/theirs.trc";
    for (const std::string &p : {known, theirs}) std::ofstream(p) << p;
    const char *first[] = {known.c_str()};
    // Recording a first file makes this process learn the files of the home before the other one
    // adds its row. Without this step nothing outdated could be in memory.
    ASSERT_EQ(dbgpAddFileNames(repo.ctx(), pkg.package_id, first, 1), 1) << repo.take_errors();
    uint64_t before = 0, after = 0;
    ASSERT_EQ(dbgripglsq_get_lastseq(repo.ctx(), DBGPM_RID_FILEMD, nullptr, &before), 1) << repo.take_errors();
    // Far above the last number of the sequence, so the id cannot be taken for one the sequence
    // gave out.
    const uint64_t their_id = before + 100000;
    pid_t pid = rt::fork_child(base, [&](rt::Repo &child) {
      dbgc *c = child.ctx();
      alignas(8) dbgpm_filemdrec md;
      // Only the id is set; the other fields of the row go in as zero, except the file reference,
      // which is replaced below.
      memset(&md, 0, sizeof md);
      md.file_id = their_id;
      filehdl fh;
      dbgripitcx it;
      dbgripclr_clear_itcx(&it);
      dbgrippred pred;
      dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, nullptr);
      // One row, its id and handle given whole, as an import writes it.
      int err = dbgc_protect(c, [&] {
        if (!dbgrfifh_init_filehdl(c, &fh) ||
            !dbgrfcsf_convert_string_fileloc(c, theirs.c_str(), 0, &fh.location) ||
            !dbgrip_start_iterator(c, &it, DBGPM_RID_FILEMD, nullptr, &md, DBGRIP_MODE_UPDATE, &pred) ||
            !dbgriprfdl_refresh_dlens(c, &it, DBGRIP_DL_TOENG))
          kgerse(c->gp);
        // The iterator's field pointers and lengths are copied so that one entry can be exchanged.
        // The value for bfile has to be a whole handle, not the bytes held in the record, and fidx
        // turns the field's id into its place in the arrays.
        void *vals[DBGRIP_MAX_FIELDS];
        uint16_t lens[DBGRIP_MAX_FIELDS];
        memcpy(vals, it.vals, sizeof vals);
        memcpy(lens, it.lens, sizeof lens);
        uint16_t e = it.fidx[dbgripmfn_map_fname2fid(c, DBGPM_RID_FILEMD, "bfile")];
        vals[e] = &fh;
        lens[e] = uint16_t(sizeof fh);
        if (!dbgrip_insdrv_clntmem(c, &it, DBGPM_RID_FILEMD, vals, lens, 1)) kgerse(c->gp);
      });
      // An error leaves the block above before the iterator is finished, so it is cleaned up here.
      // The child reports through its exit code, because a failed check in it would not reach the
      // parent.
      if (err) dbgripicl_iter_cleanup(c, &it);
      if (err) fprintf(stderr, "%s\n", child.take_errors().c_str());
      return err ? 4 : 0;
    });
    ASSERT_GE(pid, 0);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    // The row came in beside the sequence.
    ASSERT_EQ(dbgripglsq_get_lastseq(repo.ctx(), DBGPM_RID_FILEMD, nullptr, &after), 1) << repo.take_errors();
    // Confirms the setup: the sequence has not moved, so it cannot tell this process that a row
    // was added.
    ASSERT_EQ(after, before);
    uint64_t id = 0;
    if (how == kNames) {
      const char *again[] = {theirs.c_str()};
      ASSERT_EQ(dbgpAddFileNames(repo.ctx(), pkg.package_id, again, 1), 1) << repo.take_errors();
    } else {
      ASSERT_EQ(dbgc_protect(repo.ctx(), [&] {
                  id = dbgpmUpsertFileString(repo.ctx(), pkg.package_id, DBGPM_EXCLUDE_KEEP, 0, 0, theirs.c_str(), 0);
                }),
                0)
          << repo.take_errors();
      // Must be the id the other process chose; a number from the sequence would mean a second row
      // for the same file.
      EXPECT_EQ(id, their_id);
    }
    std::map<std::string, int> refs = reference_rows(repo);
    ASSERT_FALSE(HasFatalFailure());
    // One reference for known.trc and one for theirs.trc.
    EXPECT_EQ(refs.size(), 2u);
    for (auto &[ref, count] : refs) EXPECT_EQ(count, 1) << ref;
    // The package lists the row that was there.
    dbgpm_pkgfilerec pf;
    int found = 0;
    // Looks the file up by the other process's id, which also covers the way by names, where no id
    // is returned.
    EXPECT_EQ(dbgc_protect(repo.ctx(), [&] { found = dbgpmReadPkgFileId(repo.ctx(), pkg.package_id, their_id, &pf); }),
              0)
        << repo.take_errors();
    EXPECT_EQ(found, 1);
  }
}
