// Package generation: archives of a package's files in order, complete
// and incremental sequences, size limits and splits, the history rows and
// a generation killed midway.
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "diag/package/dbgpa.h"
#include "osd/sskgfr.h"
#include "platform/nls/ldi.h"
#include "pkg_env.h"
#include "support/powercut.h"
#include "support/testutil.h"

using pkt::PkgTest;

namespace {

std::string run_out(const std::string &cmd) {
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::vector<std::string> members(const std::string &zip) {
  std::vector<std::string> v;
  std::istringstream in(run_out("unzip -Z1 '" + zip + "' 2>/dev/null"));
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) v.push_back(l);
  return v;
}

void set_mtime(const std::string &path, long offset) {
  struct timeval tv[2];
  gettimeofday(&tv[0], nullptr);
  tv[0].tv_sec += offset;
  tv[1] = tv[0];
  ASSERT_EQ(utimes(path.c_str(), tv), 0) << path;
}

class Generate : public pkt::SelHomeTest {
 protected:
  void SetUp() override {
    pkt::SelHomeTest::SetUp();
    if (HasFatalFailure()) return;
    software_home(repo.tmp());
    out_dir = repo.tmp() + "/out";
    std::filesystem::create_directories(out_dir);
  }
  uint64_t create(const std::string &name) {
    uint64_t id = 0;
    EXPECT_EQ(rc(dbgpCreatePackage(ctx(), &id, 2)), "");
    EXPECT_EQ(rc(dbgpNamePackage(ctx(), id, name.c_str(), int16_t(name.size()))), "");
    return id;
  }
  // Files of the given sizes in a directory of the home, added to the
  // package; their paths.
  std::vector<std::string> add_files(uint64_t id, const std::string &sub, const std::vector<size_t> &sizes,
                                     long mtime = -3600) {
    std::string dir = home() + "/" + sub;
    std::filesystem::create_directories(dir);
    std::vector<std::string> paths;
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::string p = dir + "/f" + std::to_string(i) + ".trc";
      std::ofstream(p) << std::string(sizes[i], 'x');
      set_mtime(p, mtime);
      paths.push_back(p);
    }
    for (size_t at = 0; at < paths.size(); at += 100) {
      std::vector<const char *> v;
      for (size_t i = at; i < paths.size() && i < at + 100; ++i) v.push_back(paths[i].c_str());
      EXPECT_EQ(rc(dbgpAddFileNames(ctx(), id, v.data(), uint16_t(v.size()))), "");
    }
    return paths;
  }
  void set_param(uint32_t id, uint32_t value) { ASSERT_EQ(rc(dbgpSetConfigValue(ctx(), id, value)), ""); }
  dbgpm_pkghistrec hist(uint64_t id, uint32_t seq) {
    dbgpm_pkghistrec h;
    EXPECT_EQ(run_call([&] { dbgpmReadPkgHist(ctx(), id, seq, &h); }), "");
    return h;
  }
  dbgpm_pkgrec pkg(uint64_t id) {
    dbgpm_pkgrec r;
    EXPECT_EQ(run_call([&] { dbgpmReadPkg(ctx(), id, &r); }), "");
    return r;
  }
  uint32_t exclude_of(uint64_t id, const std::string &path) {
    uint32_t ex = 99;
    EXPECT_EQ(run_call([&] {
                // The package's names are unique: compare the last component.
                for (const pkt::PkgFile &f : pkt::pkg_files(ctx(), id))
                  if (path.substr(path.rfind('/') + 1) == f.name) ex = f.exclude;
              }),
              "");
    return ex;
  }
  std::string zip(const std::string &name, uint32_t mode, uint32_t seq) {
    return out_dir + "/" + name + (mode ? "_INC_" : "_COM_") + std::to_string(seq) + ".zip";
  }
  std::string out_dir;
};

// The file operations of the OS seam (opens, writes, directory creations,
// syncs) counted; at the chosen one the process kills itself, as a crash
// there would. A target of 0 only counts.
namespace killat {
long target = 0, seen = 0;
void tick() {
  if (++seen == target) raise(SIGKILL);
}
int on_write(int, size_t *, uint64_t) { return tick(), 0; }
int on_open(const char *, int) { return tick(), 0; }
int on_mkdir(const char *) { return tick(), 0; }
int on_sync(int) { return tick(), 0; }
const sskgfr_faults hooks = {on_write, on_open, on_mkdir, nullptr};
void arm(long n) {
  target = n;
  seen = 0;
  sskgfr_set_faults(&hooks);
  sskgfr_set_sync(on_sync);
}
}  // namespace killat

bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A generation writes its archive in a directory of its own in the output
// directory, where zip puts its temporary too; one that was killed leaves
// that directory behind, and the next generation removes it: only such a
// directory of a process that is gone, with only what a generation makes
// in it, never through a link.
TEST_F(Generate, LeftOversOfAKilledGenerationGoNothingElse) {
  uint64_t id = create("left");
  add_files(id, "incident/incdir_1", {10});
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  namespace fs = std::filesystem;
  std::string dead = out_dir + "/.dbgpgen_" + std::to_string(gone) + "_1";
  std::string alive = out_dir + "/.dbgpgen_1_1";  // init's
  std::string odd = out_dir + "/.dbgpgen_" + std::to_string(gone) + "_2";
  std::string linked = out_dir + "/.dbgpgen_" + std::to_string(gone) + "_3";
  for (const std::string &d : {dead, alive, odd}) {
    fs::create_directory(d);
    std::ofstream(d + "/ziAb12Cd") << "PK";
    std::ofstream(d + "/left_COM_1.zip") << "PK";
  }
  std::ofstream(odd + "/notes.txt") << "mine";
  qt::TempDir outside;
  std::ofstream(outside.path() + "/left_COM_1.zip") << "keep";
  fs::create_directory_symlink(outside.path(), linked);
  std::ofstream(out_dir + "/zi999999") << "a file of the user's";
  uint32_t seq = 0;
  ASSERT_EQ(rc(dbgpGeneratePackage(ctx(), id, 0, out_dir.c_str(), &seq)), "");
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(alive + "/ziAb12Cd"));
  // What a generation does not make keeps its directory.
  EXPECT_TRUE(fs::exists(odd + "/notes.txt"));
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_TRUE(fs::exists(outside.path() + "/left_COM_1.zip"));
  EXPECT_TRUE(fs::exists(out_dir + "/zi999999"));
  EXPECT_EQ(run_out("unzip -tqq '" + zip("left", 0, seq) + "' >/dev/null 2>&1; echo $?"), "0\n");
  // Its own directory went with its end.
  size_t own = 0;
  for (const auto &e : fs::directory_iterator(out_dir))
    own += e.path().filename().string().rfind(".dbgpgen_" + std::to_string(getpid()) + "_", 0) == 0;
  EXPECT_EQ(own, 0u);
}

TEST_F(Generate, CompleteThenIncrementalSequence) {
  uint64_t id = create("mypkg");
  std::vector<std::string> files = add_files(id, "incident/incdir_1", {10, 20, 30});
  uint32_t first = 0;
  ASSERT_EQ(rc(dbgpGeneratePackage(ctx(), id, 0, out_dir.c_str(), &first)), "");
  EXPECT_EQ(first, 1u);
  std::string z1 = zip("mypkg", 0, 1);
  std::vector<std::string> m = members(z1);
  ASSERT_FALSE(m.empty()) << z1;
  std::string seq1 = "incpkg/pkg_" + std::to_string(id) + "/seq_1/export/";
  // Exports first, then the other files, "metadata.xml" at the top level.
  size_t last_export = 0, first_other = m.size(), inc_files = 0;
  bool top_md = false;
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i] == "metadata.xml") {
      top_md = true;
      continue;
    }
    if (m[i].find(seq1) != std::string::npos) {
      EXPECT_EQ(m[i].rfind("diag/", 0), 0u) << m[i];
      last_export = i;
    } else if (first_other == m.size()) {
      first_other = i;
    }
    if (m[i].find("incident/incdir_1/f") != std::string::npos) ++inc_files;
  }
  EXPECT_TRUE(top_md);
  EXPECT_GT(last_export, 0u);
  EXPECT_LT(last_export, first_other) << "exports come first";
  EXPECT_EQ(inc_files, 3u);
  dbgpm_pkghistrec h = hist(id, 1);
  EXPECT_EQ(h.status, 4u);
  EXPECT_EQ(h.mode, 0u);
  EXPECT_EQ(std::string(h.physical_file, h.physical_file_len), z1);
  dbgpm_pkgrec p = pkg(id);
  EXPECT_EQ(p.status, 4u);
  EXPECT_EQ(p.last_sequence, 1u);
  EXPECT_EQ(p.last_complete_sequence, 1u);
  EXPECT_EQ(run_out("unzip -tqq '" + z1 + "' >/dev/null 2>&1; echo $?"), "0\n");

  // One file changed after the first archive: the incremental sequence
  // takes it and leaves the others.
  set_mtime(files[1], 3600);
  ASSERT_EQ(rc(dbgpGeneratePackage(ctx(), id, 1, out_dir.c_str(), &first)), "");
  EXPECT_EQ(first, 2u);
  std::vector<std::string> m2 = members(zip("mypkg", 1, 2));
  int changed = 0, unchanged = 0;
  for (const std::string &s : m2) {
    if (ends_with(s, "incdir_1/f1.trc")) ++changed;
    if (ends_with(s, "incdir_1/f0.trc") || ends_with(s, "incdir_1/f2.trc")) ++unchanged;
  }
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(unchanged, 0);
  EXPECT_EQ(hist(id, 2).status, 4u);
  EXPECT_EQ(hist(id, 2).mode, 1u);
  EXPECT_EQ(pkg(id).last_sequence, 2u);
  EXPECT_EQ(pkg(id).last_complete_sequence, 1u);
  // The second sequence's metadata document says what it is.
  dbgpm_unpmd md;
  ASSERT_EQ(run_call([&] { dbgpmGetUnpMetadata(ctx(), &md, zip("mypkg", 1, 2).c_str()); }), "");
  EXPECT_EQ(md.seq, 2u);
  EXPECT_EQ(md.mode, 1);
  EXPECT_EQ(md.last_complete, 1u);
  EXPECT_EQ(md.finalized, 1u);
}

// The whole archive is one zip run, however many files and long names:
// every file under its base-relative name, "metadata.xml" at the top, no
// link directory left behind.
// What each sync of the OS seam was for, in order; a sync of a whole file
// system is logged as "fs:" and the directory it went through.
// At each sync of a whole file system, the non-empty files in watch.
namespace synclog {
std::vector<std::string> *paths = nullptr;
std::string watch;
std::vector<size_t> files_at_fs;
int on_sync(int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = 0;
  paths->push_back((sskgfr_syncing_fs() ? "fs:" : "") + std::string(path));
  if (sskgfr_syncing_fs()) {
    size_t k = 0;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(watch, ec)) k += e.file_size(ec) > 0;
    files_at_fs.push_back(k);
  }
  return 0;
}
}  // namespace synclog

// The export files of a sequence and their directory reach the disk
// before the archive does, through one sync of the file system that holds
// them all: none of them is synced on its own, and that sync comes after
// the last export was written.
TEST_F(Generate, ExportsReachTheDiskThroughOneFileSystemSyncBeforeTheArchive) {
  uint64_t id = create("synced");
  add_files(id, "incident/incdir_1", {10, 20});
  std::vector<std::string> log;
  synclog::paths = &log;
  synclog::watch = std::filesystem::canonical(home()).string() + "/incpkg/pkg_" + std::to_string(id) + "/seq_1/export";
  synclog::files_at_fs.clear();
  sskgfr_sync_fn prev = sskgfr_set_sync(synclog::on_sync);
  uint32_t seq = 0;
  std::string err = rc(dbgpGeneratePackage(ctx(), id, 0, out_dir.c_str(), &seq));
  sskgfr_set_sync(prev);
  ASSERT_EQ(err, "");
  const std::string &dir = synclog::watch;
  std::string archive = std::filesystem::canonical(zip("synced", 0, 1)).string();
  size_t fs_at = log.size(), archive_at = log.size(), fs_syncs = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind("fs:", 0) == 0) {
      ++fs_syncs;
      fs_at = i;
      // Through one of the package's own directories.
      EXPECT_EQ(log[i].rfind("fs:" + std::filesystem::canonical(home()).string() + "/incpkg", 0), 0u) << log[i];
    } else if (log[i] == archive || (log[i].find("/.dbgpgen_") != std::string::npos &&
                                     ends_with(log[i], "/" + std::filesystem::path(archive).filename().string()))) {
      // Synced under the generation's own name, before it takes its own.
      archive_at = i;
    }
    EXPECT_NE(log[i].rfind(dir, 0), 0u) << "synced on its own: " << log[i];
  }
  EXPECT_EQ(fs_syncs, 1u);
  ASSERT_LT(fs_at, log.size());
  ASSERT_LT(archive_at, log.size());
  EXPECT_LT(fs_at, archive_at);
  // Every export was written when the file system was synced.
  size_t on_disk = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir)) on_disk += e.file_size() > 0;
  EXPECT_GE(on_disk, 5u);
  ASSERT_EQ(synclog::files_at_fs.size(), 1u);
  EXPECT_EQ(synclog::files_at_fs[0], on_disk);
}

TEST_F(Generate, OneZipRunMakesTheArchive) {
  std::string real = run_out("command -v zip");
  real.erase(real.find_last_not_of('\n') + 1);
  ASSERT_FALSE(real.empty());
  std::string bin = repo.tmp() + "/zipbin", runs = repo.tmp() + "/zipruns";
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "/zip") << "#!/bin/sh\necho run >> '" << runs << "'\nexec '" << real << "' \"$@\"\n";
  chmod((bin + "/zip").c_str(), 0755);
  std::string oldpath = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (bin + ":" + oldpath).c_str(), 1);
  uint64_t id = create("onezip");
  std::vector<std::string> files =
      add_files(id, "trace/a_directory_with_a_rather_long_name_to_fill_the_command_line", std::vector<size_t>(120, 5));
  std::string e = rc(dbgpGeneratePackage(ctx(), id, 0, out_dir.c_str(), nullptr));
  setenv("PATH", oldpath.c_str(), 1);
  ASSERT_EQ(e, "");
  EXPECT_EQ(run_out("cat '" + runs + "'"), "run\n");
  std::vector<std::string> m = members(zip("onezip", 0, 1));
  EXPECT_NE(std::find(m.begin(), m.end(), "metadata.xml"), m.end());
  for (const std::string &f : files) {
    std::string rel = f.substr(base().size() + 1);
    EXPECT_NE(std::find(m.begin(), m.end(), rel), m.end()) << rel;
  }
  EXPECT_EQ(run_out("unzip -tqq '" + zip("onezip", 0, 1) + "' >/dev/null 2>&1; echo $?"), "0\n");
  for (const auto &d : std::filesystem::directory_iterator(home() + "/incpkg/pkg_" + std::to_string(id) + "/seq_1"))
    EXPECT_NE(d.path().filename().string().substr(0, 4), ".zip") << d.path();
}

TEST_F(Generate, WithoutTargetTheArchiveGoesToTheCurrentDirectory) {
  uint64_t id = create("here");
  add_files(id, "incident/incdir_2", {5});
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(out_dir.c_str()), 0);
  int ok = dbgpGeneratePackage(ctx(), id, 0, nullptr, nullptr);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(rc(ok), "");
  EXPECT_FALSE(members(out_dir + "/here_COM_1.zip").empty());
}

TEST_F(Generate, FileSizeLimitExcludesAtTheLimit) {
  uint64_t id = create("sizes");
  set_param(8, 4000);
  std::vector<std::string> files = add_files(id, "incident/incdir_3", {4000, 3999});
  ASSERT_EQ(rc(dbgpGeneratePackage(ctx(), id, 0, out_dir.c_str(), nullptr)), "");
  std::vector<std::string> m = members(zip("sizes", 0, 1));
  bool big = false, small = false;
  for (const std::string &s : m) {
    big = big || ends_with(s, "incdir_3/f0.trc");
    small = small || ends_with(s, "incdir_3/f1.trc");
  }
  EXPECT_FALSE(big) << "a file as large as the limit is left out";
  EXPECT_TRUE(small);
  EXPECT_EQ(exclude_of(id, files[0]), 3u);
}

TEST_F(Generate, ArgumentsAndNames) {
  EXPECT_EQ(dbgpGeneratePackage(nullptr, 1, 0, nullptr, nullptr), 0);
  EXPECT_NE(rc(dbgpGeneratePackage(ctx(), 0, 0, nullptr, nullptr)).find("49401(2)"), std::string::npos);
  EXPECT_NE(rc(dbgpGeneratePackage(ctx(), 4242, 0, nullptr, nullptr)).find("49404"), std::string::npos);
  uint64_t id = create("ok");
  EXPECT_NE(rc(dbgpGeneratePackage(ctx(), id, 0, (repo.tmp() + "/nodir").c_str(), nullptr)).find("49428"),
            std::string::npos);
  struct Case {
    std::string name;
    bool refused;
  } cases[] = {
      {"a/b", true},
      {"-rf", true},
      {std::string(59, 'n'), true},   // 69 characters with "_COM_1.zip"; the file layer holds 68
      {std::string(58, 'n'), false},
  };
  for (const Case &c : cases) {
    uint64_t pid = create(c.name);
    std::string err = rc(dbgpGeneratePackage(ctx(), pid, 0, out_dir.c_str(), nullptr));
    if (c.refused) {
      EXPECT_NE(err.find("49402"), std::string::npos) << c.name << ": " << err;
      EXPECT_EQ(hist(pid, 1).package_id, 0u) << "nothing is written for " << c.name;
    } else {
      EXPECT_EQ(err, "") << c.name;
    }
  }
}

TEST_F(Generate, SplitsUpToTheLimitThenAMetadataSequence) {
  uint64_t id = create("split");
  set_param(9, 250000);   // archive
  set_param(10, 1);       // first pass: nothing fits
  set_param(11, 5);
  set_param(12, 1);
  add_files(id, "incident/incdir_4", std::vector<size_t>(20, 100000));
  uint32_t first = 0;
  std::string err = rc(dbgpGeneratePackage(ctx(), id, 0, out_dir.c_str(), &first));
  EXPECT_NE(err.find("49421(4)"), std::string::npos) << err;
  EXPECT_EQ(first, 1u);
  // Four sequences of files (two files each), then the metadata sequence.
  int carried = 0;
  for (uint32_t s = 1; s <= 4; ++s) {
    std::string z = zip("split", s == 1 ? 0 : 1, s);
    int n = 0;
    for (const std::string &mname : members(z)) {
      if (mname.find("incdir_4/") != std::string::npos) ++n;
      EXPECT_EQ(mname.find("/export/"), std::string::npos) << "no first-pass file fits: " << mname;
    }
    EXPECT_EQ(n, 2) << z;
    carried += n;
    dbgpm_pkghistrec h = hist(id, s);
    EXPECT_EQ(h.status, 4u);
    EXPECT_TRUE(h.flags & 0x1) << s;
    EXPECT_EQ(bool(h.flags & 0x2), s > 1) << s;
    if (s > 1) {
      EXPECT_EQ(h.base_sequence, 1u);
    }
    dbgpm_unpmd md;
    ASSERT_EQ(run_call([&] { dbgpmGetUnpMetadata(ctx(), &md, z.c_str()); }), "");
    EXPECT_EQ(md.finalized, 0u) << s;
  }
  EXPECT_EQ(carried, 8);
  dbgpm_pkghistrec h5 = hist(id, 5);
  EXPECT_EQ(h5.status, 4u);
  EXPECT_TRUE(h5.flags & 0x4);
  int exports = 0, others = 0;
  for (const std::string &mname : members(zip("split", 1, 5))) {
    if (mname.find("/export/") != std::string::npos) ++exports;
    if (mname.find("incdir_4/") != std::string::npos) ++others;
  }
  EXPECT_GT(exports, 0);
  EXPECT_EQ(others, 0) << "the metadata sequence carries first-pass files only";
  EXPECT_EQ(hist(id, 6).package_id, 0u);
  EXPECT_EQ(pkg(id).last_sequence, 5u);
  EXPECT_EQ(pkg(id).last_base_sequence, 1u);
}

TEST_F(Generate, OneSplitSequenceTurnsMetadataSequencesOff) {
  uint64_t id = create("one");
  set_param(9, 250000);
  set_param(11, 1);
  set_param(12, 1);
  add_files(id, "incident/incdir_5", std::vector<size_t>(4, 100000));
  std::string err = rc(dbgpGeneratePackage(ctx(), id, 0, out_dir.c_str(), nullptr));
  EXPECT_NE(err.find("49421(1)"), std::string::npos) << err;
  EXPECT_EQ(hist(id, 1).status, 4u);
  EXPECT_EQ(hist(id, 2).package_id, 0u);
}

TEST_F(Generate, SizesAndUploadState) {
  uint64_t id = create("up");
  add_files(id, "incident/incdir_6", {100, 200});
  uint64_t size = 0;
  ASSERT_EQ(rc(dbgpGetPackageSize(ctx(), id, 0, &size)), "");
  EXPECT_EQ(size, 300u);
  EXPECT_NE(rc(dbgpGetPackageSize(ctx(), id, 0, nullptr)).find("49401(4)"), std::string::npos);
  EXPECT_NE(rc(dbgpGetPackageSize(ctx(), 0, 0, &size)).find("49401(2)"), std::string::npos);
  EXPECT_NE(rc(dbgpSetUploadStatus(ctx(), id, 1, 5)).find("dbgpSetUploadStatus_2"), std::string::npos);
  ASSERT_EQ(rc(dbgpGeneratePackage(ctx(), id, 0, out_dir.c_str(), nullptr)), "");
  ASSERT_EQ(rc(dbgpSetUploadStatus(ctx(), id, 1, 5)), "");
  EXPECT_EQ(hist(id, 1).status, 5u);
  EXPECT_EQ(pkg(id).status, 5u);
  EXPECT_NE(rc(dbgpSetUploadStatus(ctx(), id, 1, 0)).find("49401(4)"), std::string::npos);
  EXPECT_NE(rc(dbgpSetUploadStatus(ctx(), id, 0, 5)).find("49401(3)"), std::string::npos);
  ldidate ts;
  ASSERT_EQ(LdiDateConstructN(&ts, 2025, 1, 2, 3, 4, 5, 0, nullptr, LDI_TSTZ), 0);
  ASSERT_EQ(rc(dbgpSetUploadTime(ctx(), id, 1, &ts)), "");
  dbgpm_pkghistrec h = hist(id, 1);
  EXPECT_EQ(memcmp(h.upload_time.val, &ts, sizeof ts), 0);
  EXPECT_NE(rc(dbgpSetUploadTime(ctx(), id, 1, nullptr)).find("49401(4)"), std::string::npos);
  EXPECT_NE(rc(dbgpSetUploadTime(ctx(), id, 2, &ts)).find("dbgpSetUploadTime_1"), std::string::npos);
}

// A generation killed at random points: a history row at 4 always names
// a complete archive, and generating again succeeds.
TEST_F(Generate, KilledMidwayNeverShowsAnIncompleteArchiveAsGenerated) {
  uint64_t id = create("kill");
  add_files(id, "incident/incdir_7", std::vector<size_t>(30, 20000));
  std::mt19937 rng(7);
  int killed = 0;
  for (int round = 0; round < 10; ++round) {
    pid_t child = fork();
    if (child == 0) {
      for (int i = 0; i < 20; ++i)
        if (!dbgpGeneratePackage(ctx(), id, 1, out_dir.c_str(), nullptr)) {
          fprintf(stderr, "child: %s\n", repo.take_errors().c_str());
          _exit(2);
        }
      _exit(0);
    }
    usleep(useconds_t(std::uniform_int_distribution<int>(0, 400000)(rng)));
    kill(child, SIGKILL);
    int st = 0;
    waitpid(child, &st, 0);
    killed += WIFSIGNALED(st);
    ASSERT_TRUE(WIFSIGNALED(st) || (WIFEXITED(st) && WEXITSTATUS(st) == 0)) << round;
    uint32_t last = pkg(id).last_sequence;
    for (uint32_t s = 1; s <= last + 1; ++s) {
      dbgpm_pkghistrec h = hist(id, s);
      if (h.status != 4) continue;
      std::string path(h.physical_file, h.physical_file_len);
      EXPECT_EQ(run_out("unzip -tqq '" + path + "' >/dev/null 2>&1; echo $?"), "0\n") << path;
    }
  }
  EXPECT_GT(killed, 0);
  uint32_t before = pkg(id).last_sequence;
  ASSERT_EQ(rc(dbgpGeneratePackage(ctx(), id, 1, out_dir.c_str(), nullptr)), "");
  EXPECT_EQ(pkg(id).last_sequence, before + 1);
  EXPECT_EQ(hist(id, before + 1).status, 4u);
}

// Every archive whose history row says generated passes unzip -t.
#define EXPECT_GENERATED_ARCHIVES_WHOLE(id, where)                                              \
  for (uint32_t s = 1; s <= pkg(id).last_sequence + 1; ++s) {                                   \
    dbgpm_pkghistrec h = hist(id, s);                                                           \
    if (h.status != 4) continue;                                                                \
    std::string path(h.physical_file, h.physical_file_len);                                     \
    EXPECT_EQ(run_out("unzip -tqq '" + path + "' >/dev/null 2>&1; echo $?"), "0\n") << path << where; \
  }

// A child stops itself at each file operation of a generation in turn;
// the parent then generates again, which must succeed with a whole archive.
TEST_F(Generate, KilledAtEachFileOperationGeneratesAgain) {
  uint64_t id = create("kat");
  add_files(id, "incident/incdir_8", std::vector<size_t>(4, 3000));
  ASSERT_EQ(rc(dbgpGeneratePackage(ctx(), id, 0, out_dir.c_str(), nullptr)), "");
  // How many operations one incremental generation makes.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    killat::arm(0);
    int ok = dbgpGeneratePackage(ctx(), id, 1, out_dir.c_str(), nullptr);
    long n = ok ? killat::seen : -1;
    (void)!write(fds[1], &n, sizeof n);
    _exit(ok ? 0 : 2);
  }
  close(fds[1]);
  long ops = 0;
  ASSERT_EQ(read(fds[0], &ops, sizeof ops), ssize_t(sizeof ops));
  close(fds[0]);
  int st = 0;
  waitpid(child, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  ASSERT_GT(ops, 10);
  // Every operation with QUILL_SLOW_TESTS=1; otherwise an even spread of
  // them that takes the first and the last.
  const char *slow = getenv("QUILL_SLOW_TESTS");
  long want = slow && strcmp(slow, "1") == 0 ? ops : 12;
  long step = ops > want ? ops / want : 1;
  std::vector<long> points;
  for (long n = 1; n <= ops; n += step) points.push_back(n);
  if (points.back() != ops) points.push_back(ops);
  RecordProperty("file_operations", int(ops));
  int kills = 0;
  for (long n : points) {
    uint32_t before = pkg(id).last_sequence;
    child = fork();
    if (child == 0) {
      killat::arm(n);
      _exit(dbgpGeneratePackage(ctx(), id, 1, out_dir.c_str(), nullptr) ? 3 : 4);
    }
    waitpid(child, &st, 0);
    // A later generation may make a few operations fewer than the counted
    // one and end before the last points.
    bool killed = WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
    ASSERT_TRUE(killed || (WIFEXITED(st) && WEXITSTATUS(st) == 3)) << "operation " << n << " of " << ops;
    kills += killed;
    EXPECT_GENERATED_ARCHIVES_WHOLE(id, " after a kill at operation " << n);
    uint32_t mid = pkg(id).last_sequence;
    ASSERT_EQ(rc(dbgpGeneratePackage(ctx(), id, 1, out_dir.c_str(), nullptr)), "") << "operation " << n;
    EXPECT_GE(pkg(id).last_sequence, before + 1);
    EXPECT_EQ(pkg(id).last_sequence, mid + 1);
    EXPECT_EQ(hist(id, mid + 1).status, 4u);
    EXPECT_GENERATED_ARCHIVES_WHOLE(id, " regenerated after a kill at operation " << n);
    if (HasFailure()) break;
  }
  EXPECT_GE(kills + 2, int(points.size()));
}

// A sync that fails while a generation brings its files to disk: the
// generation fails and no row of it says the sequence is finalized or
// generated (its exports may not be on disk); the next one succeeds.
// Table: which synced file fails.
TEST_F(Generate, FailedSyncOfItsFilesLeavesNoFinishedSequence) {
  static std::string failing;
  static int failed = 0;
  // "fs" fails the sync of the whole file system; a path fails the sync of
  // the file or directory whose name ends so.
  auto hook = [](int fd) -> int {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = 0;
    bool hit = failing == "fs" ? sskgfr_syncing_fs() != 0 : !sskgfr_syncing_fs() && ends_with(path, failing);
    return hit ? (++failed, EIO) : 0;
  };
  for (const char *which : {"fs", "/seq_1"}) {
    SCOPED_TRACE(which);
    uint64_t id = create("syncfail");
    add_files(id, "incident/incdir_10", {2000, 3000});
    failing = which;
    failed = 0;
    sskgfr_sync_fn prev = sskgfr_set_sync(hook);
    std::string err = rc(dbgpGeneratePackage(ctx(), id, 0, out_dir.c_str(), nullptr));
    sskgfr_set_sync(prev);
    EXPECT_NE(err, "");
    EXPECT_GT(failed, 0);
    dbgpm_pkghistrec h;
    memset(&h, 0, sizeof h);
    int have = 0;
    EXPECT_EQ(run_call([&] { have = dbgpmReadPkgHist(ctx(), id, 1, &h); }), "");
    EXPECT_TRUE(!have || h.status < 2) << h.status;
    EXPECT_EQ(pkg(id).last_sequence, 0u);
    ASSERT_EQ(rc(dbgpGeneratePackage(ctx(), id, 0, out_dir.c_str(), nullptr)), "");
    EXPECT_EQ(hist(id, 1).status, 4u);
    EXPECT_GENERATED_ARCHIVES_WHOLE(id, "");
  }
}

// A stylesheet that a killed writer left empty is written again rather
// than failing every later manifest.
TEST_F(Generate, EmptyStylesheetLeftByAKilledWriterIsWrittenAgain) {
  uint64_t id = create("xsl");
  add_files(id, "incident/incdir_9", {100});
  ASSERT_EQ(rc(dbgpGeneratePackage(ctx(), id, 0, out_dir.c_str(), nullptr)), "");
  std::string xsl;
  for (auto &e : std::filesystem::recursive_directory_iterator(home()))
    if (e.path().filename() == "manifest.xsl") xsl = e.path();
  ASSERT_FALSE(xsl.empty());
  for (std::string cut : {std::string(), std::string("<?xml version=\"1.0\"?>\n<xsl:stylesheet")}) {
    std::ofstream(xsl, std::ios::trunc) << cut;
    ASSERT_EQ(rc(dbgpGeneratePackage(ctx(), id, 1, out_dir.c_str(), nullptr)), "") << cut;
    std::ifstream in(xsl);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(body.find("</xsl:stylesheet>"), std::string::npos);
  }
}

}  // namespace

// A power cut at a step of a generation: once the history row says the
// sequence is generated, its archive and documents are whole; the export
// files of a finalized sequence are all there with their bytes.
TEST(GeneratePowerCut, GeneratedSequenceHasWholeDocumentsAfterACut) {
  struct Base {
    qt::TempDir dir;
    rt::RepoOpts o;
    uint64_t id = 0;
    std::string home, out;
    Base() {
      o.base = dir.path().c_str();
      out = dir.path() + "/out";
      std::filesystem::create_directories(out);
      rt::Repo r(o);
      EXPECT_EQ(r.rc(), 0) << r.take_errors();
      home = DBGR_GET_HVDHOME(r.ctx(), r.hvd()->cursel)->homedir;
      std::filesystem::create_directories(home + "/trace/cut");
      std::string f = home + "/trace/cut/a.trc";
      std::ofstream(f) << std::string(5000, 'a');
      const char *v[] = {f.c_str()};
      EXPECT_TRUE(dbgpCreatePackage(r.ctx(), &id, 2) && dbgpNamePackage(r.ctx(), id, "cut", 3) &&
                  dbgpAddFileNames(r.ctx(), id, v, 1))
          << r.take_errors();
    }
    std::string seqdir() { return home + "/incpkg/pkg_" + std::to_string(id) + "/seq_1"; }
    qt::CutRun generate(uint32_t cut_at) {
      return qt::power_cut_run(dir.path(), cut_at, [&](const qt::Note &note) -> int {
        rt::Repo child(o);
        if (child.rc()) return 1;
        if (!dbgpGeneratePackage(child.ctx(), id, 0, out.c_str(), nullptr)) return 2;
        note("generated");
        return 0;
      });
    }
  };
  auto body = [](const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  qt::TempDir talvek;
  rt::Env software_home("TALVEK_HOME", talvek.path().c_str());

  // An uncut run: its steps and the export files a generation leaves.
  uint32_t steps = 0;
  std::vector<std::string> exports;
  {
    Base b;
    ASSERT_NE(b.id, 0u);
    qt::CutRun r = b.generate(0);
    ASSERT_EQ(r.end, qt::CutRun::DONE) << r.code;
    steps = r.steps;
    for (const auto &e : std::filesystem::directory_iterator(b.seqdir() + "/export"))
      exports.push_back(e.path().filename().string());
    ASSERT_GE(exports.size(), 5u);
  }
  ASSERT_GT(steps, 20u);
  // Every step with QUILL_SLOW_TESTS=1; otherwise the last ones (the
  // directories, the archive and the commit, and the cut after the
  // generation returned) and a spread of the ones before.
  const char *slow = getenv("QUILL_SLOW_TESTS");
  std::vector<uint32_t> points;
  for (uint32_t n = 1; n <= steps + 1; ++n)
    if ((slow && !strcmp(slow, "1")) || n + 8 > steps || n % 70 == 1) points.push_back(n);
  int generated = 0;
  for (uint32_t n : points) {
    SCOPED_TRACE("cut at step " + std::to_string(n) + " of " + std::to_string(steps));
    Base b;
    ASSERT_NE(b.id, 0u);
    qt::CutRun r = b.generate(n);
    ASSERT_EQ(r.end, qt::CutRun::CUT) << r.code;
    bool said = std::find(r.notes.begin(), r.notes.end(), "generated") != r.notes.end();
    rt::Repo check(b.o);
    ASSERT_EQ(check.rc(), 0) << check.take_errors();
    dbgpm_pkghistrec h;
    memset(&h, 0, sizeof h);
    int have = 0;
    ASSERT_FALSE(dbgc_protect(check.ctx(), [&] { have = dbgpmReadPkgHist(check.ctx(), b.id, 1, &h); }))
        << check.take_errors();
    // A generation that returned is kept.
    if (said) {
      ASSERT_TRUE(have && h.status == 4);
    }
    if (!have || h.status < 2) continue;
    for (const std::string &e : exports) EXPECT_FALSE(body(b.seqdir() + "/export/" + e).empty()) << e;
    if (h.status < 4) continue;
    ++generated;
    std::string archive(h.physical_file, h.physical_file_len);
    EXPECT_EQ(run_out("unzip -tqq '" + archive + "' >/dev/null 2>&1; echo $?"), "0\n") << archive;
    std::string doc = "/manifest_" + std::to_string(b.id) + "_1";
    EXPECT_NE(body(b.seqdir() + "/metadata.xml").find("</PACKAGE>"), std::string::npos);
    EXPECT_NE(body(b.seqdir() + doc + ".xml").find("</MANIFEST>"), std::string::npos);
    EXPECT_NE(body(b.seqdir() + doc + ".html").find("</html>"), std::string::npos);
    EXPECT_FALSE(body(b.seqdir() + doc + ".txt").empty());
    EXPECT_NE(body(b.home + "/incpkg/manifest.xsl").find("</xsl:stylesheet>"), std::string::npos);
  }
  EXPECT_GT(generated, 0);
}

// A package made and generated after the last sync a power cut keeps: its
// directories are new, so their names must reach the disk before the rows
// that say the sequence is generated. Cut just after the generation returned.
TEST(GeneratePowerCut, NewPackageDirectoriesSurviveACutAfterItsGeneration) {
  qt::TempDir dir;
  rt::RepoOpts o;
  o.base = dir.path().c_str();
  std::string out = dir.path() + "/out", home;
  std::filesystem::create_directories(out);
  {
    rt::Repo r(o);
    ASSERT_EQ(r.rc(), 0) << r.take_errors();
    home = DBGR_GET_HVDHOME(r.ctx(), r.hvd()->cursel)->homedir;
  }
  std::filesystem::create_directories(home + "/trace/cut");
  std::string f = home + "/trace/cut/a.trc";
  std::ofstream(f) << std::string(5000, 'a');
  qt::TempDir talvek;
  rt::Env software_home("TALVEK_HOME", talvek.path().c_str());
  auto make_and_generate = [&](uint32_t cut_at) {
    return qt::power_cut_run(dir.path(), cut_at, [&](const qt::Note &note) -> int {
      rt::Repo child(o);
      if (child.rc()) return 1;
      uint64_t id = 0;
      const char *v[] = {f.c_str()};
      if (!dbgpCreatePackage(child.ctx(), &id, 2) || !dbgpNamePackage(child.ctx(), id, "cut", 3) ||
          !dbgpAddFileNames(child.ctx(), id, v, 1))
        return 2;
      if (!dbgpGeneratePackage(child.ctx(), id, 0, out.c_str(), nullptr)) return 3;
      note("generated " + std::to_string(id));
      return 0;
    });
  };
  qt::CutRun whole = make_and_generate(0);
  ASSERT_EQ(whole.end, qt::CutRun::DONE) << whole.code;
  ASSERT_EQ(whole.notes.size(), 1u);
  std::string id = whole.notes[0].substr(strlen("generated "));
  // The uncut run made package id; the cut run, after the first, makes the next.
  qt::CutRun r = make_and_generate(whole.steps + 1);
  ASSERT_EQ(r.end, qt::CutRun::CUT) << r.code;
  ASSERT_EQ(r.notes.size(), 1u);
  std::string cut_id = r.notes[0].substr(strlen("generated "));
  std::string seq = home + "/incpkg/pkg_" + cut_id + "/seq_1";
  EXPECT_TRUE(std::filesystem::is_directory(seq + "/export")) << seq;
  rt::Repo check(o);
  ASSERT_EQ(check.rc(), 0) << check.take_errors();
  dbgpm_pkghistrec h;
  memset(&h, 0, sizeof h);
  int have = 0;
  ASSERT_FALSE(dbgc_protect(check.ctx(), [&] { have = dbgpmReadPkgHist(check.ctx(), std::stoull(cut_id), 1, &h); }))
      << check.take_errors();
  ASSERT_TRUE(have && h.status == 4);
  size_t exports = 0;
  if (std::filesystem::is_directory(seq + "/export"))
    for (const auto &e : std::filesystem::directory_iterator(seq + "/export"))
      exports += std::filesystem::file_size(e.path()) > 0;
  EXPECT_GE(exports, 5u);
}
