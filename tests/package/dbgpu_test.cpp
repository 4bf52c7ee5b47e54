// Unpacking archives built with the real zip program from a fixture tree
// and a source-form metadata document: the order rules of the unpack
// history, the import of export files and its warnings, archives that
// name homes elsewhere, and the package documents read from an archive.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>
#include <random>
#include <sstream>

#include "diag/package/dbgpa.h"
#include "diag/package/dbgpdoc.h"
#include "diag/package/dbgpu.h"
#include "diag/language/dbgvg.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/upkeep/dbgree.h"
#include "osd/sskgfr.h"
#include "pkg_env.h"

namespace fs = std::filesystem;
using pkt::PkgTest;

namespace {

// Zip bytes written by hand: stored members with the host byte ("version
// made by"), the mode bits and the declared size a case needs.
struct Entry {
  std::string name, data;
  uint8_t host = 3;
  uint32_t mode = 0100644;
  int64_t declared = -1;
};

uint32_t crc32_of(const std::string &s) {
  uint32_t c = 0xffffffffu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

std::string zip_bytes(const std::vector<Entry> &es) {
  auto u16 = [](std::string &s, uint32_t v) { s += char(v & 0xff), s += char((v >> 8) & 0xff); };
  auto u32 = [&](std::string &s, uint32_t v) { u16(s, v & 0xffff), u16(s, v >> 16); };
  std::string out, cd;
  for (const Entry &e : es) {
    uint32_t off = uint32_t(out.size()), crc = crc32_of(e.data);
    uint32_t size = e.declared >= 0 ? uint32_t(e.declared) : uint32_t(e.data.size());
    u32(out, 0x04034b50), u16(out, 10), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0x21);
    u32(out, crc), u32(out, uint32_t(e.data.size())), u32(out, size), u16(out, uint32_t(e.name.size())), u16(out, 0);
    out += e.name + e.data;
    u32(cd, 0x02014b50), u16(cd, uint32_t(e.host) << 8 | 30), u16(cd, 10), u16(cd, 0), u16(cd, 0), u16(cd, 0);
    u16(cd, 0x21), u32(cd, crc), u32(cd, uint32_t(e.data.size())), u32(cd, size);
    u16(cd, uint32_t(e.name.size())), u16(cd, 0), u16(cd, 0), u16(cd, 0), u16(cd, 0), u32(cd, e.mode << 16);
    u32(cd, off);
    cd += e.name;
  }
  uint32_t cdoff = uint32_t(out.size());
  out += cd;
  u32(out, 0x06054b50), u16(out, 0), u16(out, 0), u16(out, uint32_t(es.size())), u16(out, uint32_t(es.size()));
  u32(out, uint32_t(cd.size())), u32(out, cdoff), u16(out, 0);
  return out;
}

// The expanded size a member's local and central headers declare, set in
// the bytes of an archive: the headers patched.
int declare(std::string &bytes, const std::string &name, uint32_t size) {
  int patched = 0;
  std::string le = {char(size & 0xff), char(size >> 8 & 0xff), char(size >> 16 & 0xff), char(size >> 24)};
  for (size_t q = bytes.find(name); q != std::string::npos; q = bytes.find(name, q + 1)) {
    using H = std::tuple<size_t, const char *, size_t, size_t>;  // header size, signature, name length, size
    for (auto [hdr, sig, lenat, field] : {H{46, "PK\1\2", 28, 24}, H{30, "PK\3\4", 26, 22}}) {
      size_t start = bytes.rfind(sig, q);
      if (start == std::string::npos || start + hdr > q) continue;
      size_t nl = uint8_t(bytes[start + lenat]) | size_t(uint8_t(bytes[start + lenat + 1])) << 8;
      if (start + hdr + nl != q + name.size()) continue;
      bytes.replace(start + field, 4, le);
      ++patched;
    }
  }
  return patched;
}

// Every file below root but skip, by path, with a digest of its bytes and
// mode: what an unpack must leave alone.
std::map<std::string, std::string> snapshot(const std::string &root, const std::string &skip) {
  std::map<std::string, std::string> m;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string p = it->path().string();
    if (p == skip) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) continue;
    std::string d = std::to_string(st.st_mode) + ":";
    if (S_ISREG(st.st_mode)) d += std::to_string(std::hash<std::string>()(qt::read_file(p)));
    m[p] = d;
  }
  return m;
}

// Paths below root that are links or staging left-overs.
std::vector<std::string> strays(const std::string &root) {
  std::vector<std::string> v;
  for (auto &e : fs::recursive_directory_iterator(root))
    if (e.is_symlink() || e.path().filename().string().rfind(".dbgpa_unpack_", 0) == 0) v.push_back(e.path());
  return v;
}

// out holds exactly the files given (path below out, contents), and no
// link or staging left-over.
void expect_unpacked(const std::string &out, const std::map<std::string, std::string> &files, const char *what) {
  size_t n = 0;
  for (auto &f : fs::recursive_directory_iterator(out)) n += f.is_regular_file();
  EXPECT_EQ(n, files.size()) << what;
  for (auto &[name, d] : files) EXPECT_EQ(qt::read_file(out + "/" + name), d) << name;
  EXPECT_EQ(strays(out), std::vector<std::string>()) << what;
}

// Waits (up to 10 s) until no staging directory directly under dir is
// locked: an unzip a killed unpack started holds its lock until it ends.
bool staging_released(const std::string &dir) {
  for (int i = 0; i < 10000; ++i) {
    bool held = false;
    for (auto &e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().rfind(".dbgpa_unpack_", 0) != 0) continue;
      int fd = open(e.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      held = held || flock(fd, LOCK_EX | LOCK_NB) != 0;
      close(fd);
    }
    if (!held) return true;
    usleep(1000);
  }
  return false;
}

struct Arch {
  uint64_t pkgid = 1;
  std::string name = "P1";
  std::string mode = "Complete";
  uint32_t seq = 1;
  uint32_t finalized = 1;
  std::string home;                 // default: base + "/diag/kalvo/src/src1"
  std::string pad;                  // a comment to grow the document
};

class PkgUnpack : public PkgTest {
 protected:
  void SetUp() override {
    PkgTest::SetUp();
    software_home(repo.tmp());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldcwd_ = cwd;
    work_ = repo.tmp() + "/work";
    fs::create_directories(work_);
    ASSERT_EQ(chdir(work_.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(oldcwd_.c_str()), 0);
    PkgTest::TearDown();
  }
  std::string oldcwd_, work_;
  int n_ = 0;

  std::string src_base() { return repo.tmp() + "/srcbase"; }
  std::string seqdir(const std::string &root, uint64_t pkgid, uint32_t seq) {
    return root + "/diag/kalvo/src/src1/incpkg/pkg_" + std::to_string(pkgid) + "/seq_" + std::to_string(seq);
  }
  // The stage tree of one archive: files by base-relative path.
  std::string new_stage() {
    std::string s = repo.tmp() + "/stage" + std::to_string(++n_);
    fs::create_directories(s);
    return s;
  }
  void put(const std::string &path, const std::string &text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
  }
  std::string metadata(const Arch &a) {
    std::string home = a.home.empty() ? src_base() + "/diag/kalvo/src/src1" : a.home;
    return "<?xml version=\"1.0\"?>\n<PACKAGE>" + a.pad + "<PACKAGE_ID>" + std::to_string(a.pkgid) +
           "</PACKAGE_ID><PACKAGE_NAME>" + a.name + "</PACKAGE_NAME><MODE>" + a.mode + "</MODE><SEQUENCE>" +
           std::to_string(a.seq) + "</SEQUENCE><LAST_COMPLETE>1</LAST_COMPLETE><DATE>No date</DATE><HVD_BASE>" +
           src_base() + "</HVD_BASE><HVD_HOME>" + home +
           "</HVD_HOME><PROD_NAME>kalvo</PROD_NAME><PROD_ID>src</PROD_ID><INST_ID>src1</INST_ID><YRB_GUID/>"
           "<FINALIZED>" + std::to_string(a.finalized) + "</FINALIZED></PACKAGE>\n";
  }
  // zip of the stage tree and its metadata document.
  std::string archive(const std::string &stage, const Arch &a) {
    put(stage + "/metadata.xml", metadata(a));
    std::string zipf = repo.tmp() + "/a" + std::to_string(++n_) + ".zip";
    std::string cmd = "cd '" + stage + "' && zip -qr '" + zipf + "' . >/dev/null";
    EXPECT_EQ(system(cmd.c_str()), 0);
    return zipf;
  }
  // A plain archive: one package file, no export files.
  std::string simple(const Arch &a) {
    std::string s = new_stage();
    put(seqdir(s, a.pkgid, a.seq) + "/hello.txt", "hello");
    return archive(s, a);
  }
  std::string unpack(const std::string &zipf, const std::string &dir, uint32_t force = 0) {
    return rc(dbgpUnpackPackage(ctx(), zipf.c_str(), dir.c_str(), force));
  }
  std::string target(const std::string &dir) { return dir + "/diag/kalvo/src/src1"; }
  // Runs f with the target home as the client home.
  template <class F>
  void in_home(const std::string &dir, F &&f) {
    ASSERT_EQ(rc(dbgvgsh2_set_homepath_2(ctx(), target(dir).c_str())), "");
    f();
    dbgruca_unset_client_hvdhome(ctx());
  }
  std::vector<dbgpm_unphistrec> history(const std::string &dir) {
    std::vector<dbgpm_unphistrec> v;
    in_home(dir, [&] {
      for (uint32_t s = 1; s <= 5; ++s) {
        dbgpm_unphistrec r;
        int got = 0;
        EXPECT_EQ(run_call([&] { got = dbgpmReadPkgUnpHistSafe(ctx(), 1, s, &r); }), "");
        if (got) v.push_back(r);
      }
    });
    return v;
  }
  std::string fresh_dir() {
    std::string d = repo.tmp() + "/unp" + std::to_string(++n_);
    fs::create_directories(d);
    return d;
  }
  // An export file of ZMW_PACKAGE holding package 1 named P1, written from
  // this test's own home.
  void export_pkg(const std::string &dir) {
    uint64_t id = 0;
    ASSERT_EQ(rc(dbgpCreatePackage(ctx(), &id, 2)), "");
    ASSERT_EQ(rc(dbgpNamePackage(ctx(), id, "P1", 2)), "");
    fs::create_directories(dir);
    dbgreexst *h = nullptr;
    uint32_t rows = 0;
    fileloc fl;
    ASSERT_EQ(rc(dbgre_exp(ctx(), &h, "ZMW_PACKAGE", nullptr, dir.c_str(), nullptr, 1, 7, &rows, &fl)), "");
    ASSERT_EQ(rows, 1u);
  }
  bool client_home_set() { return repo.hvd() && (repo.hvd()->flags & DBGR_F_CLIENT); }
};

}  // namespace

TEST_F(PkgUnpack, FirstSequenceRecreatesTheHomeAndImportsItsRows) {
  std::string s = new_stage();
  put(seqdir(s, 1, 1) + "/hello.txt", "hello");
  export_pkg(seqdir(s, 1, 1) + "/export");
  std::string zipf = archive(s, Arch());
  std::string dir = fresh_dir();
  ASSERT_EQ(unpack(zipf, dir), "");
  EXPECT_FALSE(client_home_set());
  EXPECT_EQ(qt::read_file(seqdir(dir, 1, 1) + "/hello.txt"), "hello");
  EXPECT_FALSE(fs::exists(dir + "/metadata.xml"));
  EXPECT_FALSE(fs::exists(work_ + "/metadata.xml"));
  in_home(dir, [&] {
    dbgpm_pkgrec r;
    int got = 0;
    ASSERT_EQ(run_call([&] { got = dbgpmReadPkg(ctx(), 1, &r); }), "");
    ASSERT_EQ(got, 1);
    EXPECT_EQ(std::string(r.name, r.name_len), "P1");
    // The home reports what it received.
    char buf[1001] = {};
    int16_t len = 1000;
    ASSERT_EQ(rc(dbgpGetMetadataFromHvd(ctx(), nullptr, buf, &len)), "");
    std::string doc(buf, size_t(len));
    EXPECT_NE(doc.find("<PACKAGE_ID>1</PACKAGE_ID>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<LAST_COMPLETE>1</LAST_COMPLETE>"), std::string::npos) << doc;
    len = 1000;
    EXPECT_NE(rc(dbgpGetMetadataFromHvd(ctx(), "/no/such/dir", buf, &len)).find("49428"), std::string::npos);
  });
  char buf[100];
  int16_t len = 99;
  EXPECT_NE(rc(dbgpGetMetadataFromHvd(ctx(), nullptr, buf, &len)).find("49407"), std::string::npos);
  auto h = history(dir);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].sequence, 1u);
  EXPECT_EQ(h[0].force, 0u);
  EXPECT_EQ(h[0].flags, 0u);
  // The test's own home is untouched: its package stays the only one.
  uint32_t n = 0;
  ASSERT_EQ(run_call([&] { n = dbgpmCheckPkg(ctx(), 2); }), "");
  EXPECT_EQ(n, 0u);
}

TEST_F(PkgUnpack, OrderOfSequences) {
  struct Step {
    Arch a;
    uint32_t force;
    const char *err;
  };
  // Not finalized: no export directory is looked for.
  Arch com1, inc1, inc3, com3, other, com2;
  for (Arch *a : {&com1, &inc1, &inc3, &com3, &other, &com2}) a->finalized = 0;
  inc1.mode = inc3.mode = "Incremental";
  inc3.seq = com3.seq = 3;
  other.pkgid = 2;
  com2.seq = 2;
  struct Case {
    const char *what;
    bool home_first;
    std::vector<Step> steps;
  } cases[] = {
      {"twice", false, {{com1, 0, ""}, {com1, 0, "49415(1,2)"}, {com1, 1, ""}}},
      {"existing home", true, {{com1, 0, "49408"}, {com1, 1, ""}}},
      {"first incremental", false, {{inc1, 0, "49409(1,1)"}}},
      {"gap", false, {{com1, 0, ""}, {inc3, 0, "49414(3,2)"}, {com3, 0, ""}, {com2, 0, "49415(2,4)"}}},
      {"other package", false, {{com1, 0, ""}, {other, 0, "49412(2,1)"}}},
  };
  for (const Case &c : cases) {
    std::string dir = fresh_dir();
    if (c.home_first) fs::create_directories(target(dir));
    for (const Step &st : c.steps) {
      std::string e = unpack(simple(st.a), dir, st.force);
      if (*st.err)
        EXPECT_NE(e.find(st.err), std::string::npos) << c.what << ": " << e;
      else
        EXPECT_EQ(e, "") << c.what;
      EXPECT_FALSE(client_home_set()) << c.what;
    }
  }
  // The forced repeat updated its row.
  std::string dir = fresh_dir();
  ASSERT_EQ(unpack(simple(com1), dir), "");
  ASSERT_EQ(unpack(simple(com1), dir, 1), "");
  auto h = history(dir);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].force, 1u);
}

TEST_F(PkgUnpack, NotFinalizedImportsNothing) {
  std::string s = new_stage();
  export_pkg(seqdir(s, 1, 1) + "/export");
  Arch a;
  a.finalized = 0;
  std::string dir = fresh_dir();
  ASSERT_EQ(unpack(archive(s, a), dir), "");
  in_home(dir, [&] {
    int got = 1;
    dbgpm_pkgrec r;
    ASSERT_EQ(run_call([&] { got = dbgpmReadPkg(ctx(), 1, &r); }), "");
    EXPECT_EQ(got, 0);
  });
  EXPECT_EQ(history(dir).size(), 1u);
}

TEST_F(PkgUnpack, BadAndForeignExportFilesAreWarnings) {
  std::string s = new_stage();
  std::string ex = seqdir(s, 1, 1) + "/export";
  export_pkg(ex);
  put(ex + "/ZMW_PACKAGE_INCIDENT.dmp", "not an export file");
  put(ex + "/HVD_CONTROL.dmp", "");
  std::string zipf = archive(s, Arch());
  std::string dir = fresh_dir();
  std::string e = unpack(zipf, dir);
  std::string log = seqdir(dir, 1, 1) + "/unpack.log";
  EXPECT_NE(e.find("49440(" + log + ")"), std::string::npos) << e;
  std::string text = qt::read_file(log);
  EXPECT_NE(text.find("Warning while importing file ZMW_PACKAGE_INCIDENT.dmp:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Warning while importing file HVD_CONTROL.dmp:\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("Warning while importing file ", 0), 0u) << text;
  // The good file was imported and the sequence recorded all the same.
  EXPECT_EQ(history(dir).size(), 1u);
  EXPECT_FALSE(client_home_set());
  // UNPACK FILE prints the warning and the log, and succeeds.
  std::string dir2 = fresh_dir();
  pkt::out().clear();
  ASSERT_EQ(run_call([&] { dbgpdUnpackFile(ctx(), zipf.c_str(), dir2.c_str(), 0); }), "");
  std::string printed = pkt::out();
  EXPECT_EQ(printed.rfind("Unpacking file " + zipf + " into target " + dir2 + "\n", 0), 0u) << printed;
  EXPECT_NE(printed.find("49440"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Warning while importing file ZMW_PACKAGE_INCIDENT.dmp:"), std::string::npos) << printed;
}

TEST_F(PkgUnpack, NoExportDirectoryIsAWarning) {
  std::string dir = fresh_dir();
  std::string e = unpack(simple(Arch()), dir);
  EXPECT_NE(e.find("49440"), std::string::npos) << e;
  EXPECT_EQ(qt::read_file(seqdir(dir, 1, 1) + "/unpack.log").rfind("Export directory doesn't exist", 0), 0u);
}

TEST_F(PkgUnpack, ArchivesNamingAHomeElsewhereAreRefused) {
  struct Case {
    std::string home;
  } cases[] = {
      {src_base() + "/diag/kalvo/src/src1/../../../../../escape"},
      {src_base() + "/diag/kalvo/src/../src/src1"},
      {"/elsewhere/diag/kalvo/src/src1"},
      {src_base() + "x/diag/kalvo/src/src1"},
      {src_base() + "/diag/kalvo/src/src2"},
  };
  for (const Case &c : cases) {
    Arch a;
    a.home = c.home;
    std::string dir = fresh_dir();
    std::string e = unpack(simple(a), dir);
    EXPECT_NE(e.find("48163"), std::string::npos) << c.home << ": " << e;
    EXPECT_TRUE(fs::is_empty(dir)) << c.home;
    EXPECT_FALSE(fs::exists(repo.tmp() + "/escape"));
  }
}

// The unpack limit set for the length of a test.
struct Limit : rt::Env {
  explicit Limit(const char *v) : rt::Env(DBGPA_UNPACK_LIMIT_VAR, v) {}
};

// Hostile archives: each refused with its error, nothing of it left in the
// unpack directory (the checks of the listing refuse before anything is
// written there), and nothing outside that directory changed.
TEST_F(PkgUnpack, HostileArchivesAreRefusedAndChangeNothing) {
  Limit lim("1048576");
  const std::string home = "diag/kalvo/src/src1", good = home + "/incpkg/pkg_1/seq_1/hello.txt";
  auto file = [](const std::string &n, const std::string &d = "x") { return Entry{n, d}; };
  auto odd = [](const std::string &n, const std::string &d, uint8_t host, uint32_t mode, int64_t declared = -1) {
    return Entry{n, d, host, mode, declared};
  };
  struct Case {
    const char *what;
    std::vector<Entry> bad;
    const char *err;
    bool listed;
  } cases[] = {
      {"another home", {file("diag/kalvo/src/src2/trace/x.trc")}, "49457", true},
      {"top level", {file("evil.txt")}, "49457", true},
      {"relation file", {file(home + "/metadata/INCIDENT.hms")}, "49458", true},
      {"relation elsewhere in the home", {file(home + "/trace/INCIDENT.hms")}, "49458", true},
      {"lock", {file(home + "/lck/AM_1.lck")}, "49458", true},
      {"before-image", {file(home + "/incpkg/BI17.bi")}, "49458", true},
      {"unix link", {odd(home + "/trace/l", "/etc", 3, 0120777)}, "49459", true},
      {"vms link", {odd(home + "/trace/l", "/etc", 2, 0120777)}, "49459", true},
      {"link through which a later member writes",
       {odd(home + "/trace/l", "../../../../../../..", 3, 0120777), file(home + "/trace/l/x")},
       "49459",
       true},
      {"device", {odd(home + "/trace/d", "", 3, 0020644)}, "49459", true},
      {"absolute", {file("/tmp/x")}, "49461", true},
      {"dot-dot", {file(home + "/../../../../../x")}, "49461", true},
      {"backslash", {file(home + "\\..\\..\\x")}, "49461", true},
      {"duplicate", {file(home + "/trace/a.trc", "1"), file(home + "/trace/a.trc", "2")}, "49460", true},
      {"file and directory of one name", {file(home + "/trace/a"), file(home + "/trace/a/")}, "49460", true},
      {"declared beyond the limit", {odd(home + "/trace/big.trc", "x", 3, 0100644, 64 << 20)}, "49462", true},
      {"lying declared size", {odd(home + "/trace/lie.trc", std::string(300000, 'x'), 3, 0100644, 10)}, "49464",
       false},
  };
  for (const Case &c : cases) {
    std::vector<Entry> es = {file("metadata.xml", metadata(Arch())), file(good, "hello")};
    es.insert(es.end(), c.bad.begin(), c.bad.end());
    std::string zipf = repo.tmp() + "/hostile" + std::to_string(++n_) + ".zip";
    std::ofstream(zipf, std::ios::binary) << zip_bytes(es);
    std::string dir = fresh_dir();
    auto before = snapshot(repo.tmp(), dir);
    std::string e = unpack(zipf, dir);
    EXPECT_NE(e.find(c.err), std::string::npos) << c.what << ": " << e;
    EXPECT_EQ(snapshot(repo.tmp(), dir), before) << c.what;
    if (c.listed) {
      EXPECT_TRUE(fs::is_empty(dir)) << c.what;
    }
    EXPECT_FALSE(fs::exists(dir + "/" + good)) << c.what;
    EXPECT_EQ(strays(dir), std::vector<std::string>()) << c.what;
    EXPECT_FALSE(client_home_set()) << c.what;
  }
  // The same archive without a bad member unpacks.
  std::string zipf = repo.tmp() + "/fine.zip";
  std::ofstream(zipf, std::ios::binary) << zip_bytes({file("metadata.xml", metadata(Arch())), file(good, "hello")});
  std::string dir = fresh_dir();
  EXPECT_NE(unpack(zipf, dir).find("49440"), std::string::npos);
  EXPECT_EQ(qt::read_file(dir + "/" + good), "hello");
  // A link planted in the target home where a member goes is not
  // followed: the move refuses it and writes nothing through it.
  std::string aside = repo.tmp() + "/aside";
  fs::create_directories(aside);
  fs::remove_all(dir + "/" + home + "/incpkg/pkg_1");
  fs::create_directory_symlink(aside, dir + "/" + home + "/incpkg/pkg_1");
  EXPECT_NE(unpack(zipf, dir, 1).find("49461"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(aside));
  EXPECT_EQ(strays(dir), std::vector<std::string>{dir + "/" + home + "/incpkg/pkg_1"});
}

// The size of a deflated member bounds what unzip may write: one declared
// beyond the limit is refused from the listing, one that declares less
// than it holds stops at its declared size.
TEST_F(PkgUnpack, SizeBombStopsAtTheLimit) {
  Limit lim("1048576");
  std::string s = new_stage();
  put(seqdir(s, 1, 1) + "/bomb.trc", std::string(16u << 20, '\0'));
  std::string zipf = archive(s, Arch());
  ASSERT_LT(fs::file_size(zipf), 100000u);
  std::string dir = fresh_dir();
  EXPECT_NE(unpack(zipf, dir).find("49462"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir));
  // Both headers patched to declare 1000 bytes.
  std::string bytes = qt::read_file(zipf);
  ASSERT_EQ(declare(bytes, "bomb.trc", 1000), 2);
  std::string lying = repo.tmp() + "/lying.zip";
  std::ofstream(lying, std::ios::binary) << bytes;
  dir = fresh_dir();
  auto before = snapshot(repo.tmp(), dir);
  std::string e = unpack(lying, dir);
  EXPECT_NE(e.find("49464"), std::string::npos) << e;
  EXPECT_EQ(snapshot(repo.tmp(), dir), before);
  uintmax_t total = 0;
  for (auto &f : fs::recursive_directory_iterator(dir))
    if (f.is_regular_file()) total += f.file_size();
  EXPECT_LT(total, 1048576u);
  EXPECT_FALSE(fs::exists(seqdir(dir, 1, 1) + "/bomb.trc"));
  EXPECT_EQ(strays(dir), std::vector<std::string>());
}

// Many small members and a few large ones under a low limit: the small
// ones go in one unzip run that names only the large ones it leaves out
// (a name that unzip would take as a pattern stays literal), the large
// ones in a second; a run that wrote a file of another size than its
// member declares is refused before the next run starts.
TEST_F(PkgUnpack, ManySmallMembersGoInOneRunBesideTheLargeOnes) {
  Limit lim("1048576");
  // An unzip that notes the length of its argument list per run.
  std::string bin = repo.tmp() + "/bin", runs = repo.tmp() + "/runs";
  fs::create_directories(bin);
  std::string real;
  for (const char *d : {"/usr/bin", "/bin", "/usr/local/bin"})
    if (real.empty() && access((std::string(d) + "/unzip").c_str(), X_OK) == 0) real = std::string(d) + "/unzip";
  ASSERT_FALSE(real.empty());
  {
    std::ofstream w(bin + "/unzip");
    w << "#!/bin/sh\nmkdir -p '" << runs << "'\necho $# > '" << runs << "'/$$\nexec '" << real << "' \"$@\"\n";
  }
  chmod((bin + "/unzip").c_str(), 0755);
  struct PathFront {
    std::string old = getenv("PATH") ? getenv("PATH") : "";
    explicit PathFront(const std::string &d) { setenv("PATH", (d + ":" + old).c_str(), 1); }
    ~PathFront() { setenv("PATH", old.c_str(), 1); }
  } pf(bin);
  const std::string home = "diag/kalvo/src/src1", dir = home + "/trace/s/";
  std::map<std::string, std::string> files;
  for (const char *n : {"a.trc", "b.trc", "a1.trc", "ab.trc"}) files[dir + n] = std::string(80, n[0]);
  for (int i = 0; i < 300; ++i) files[dir + "f_" + std::to_string(i) + ".trc"] = std::string(50 + i % 50, 'f');
  files[dir + "[ab].trc"] = std::string(300000, 'B');
  files[dir + "a*.trc"] = std::string(300000, 'C');
  std::string stage = new_stage();
  for (auto &[n, d] : files) put(stage + "/" + n, d);
  const std::string zipf = archive(stage, Arch()), odd = dir + "f_2.trc";  // 52 bytes
  struct Case {
    const char *what;
    uint32_t declares;  // by odd, 0 as it is
    const char *err;    // "" unpacked
    size_t runs;
  } cases[] = {
      {"all of them", 0, "", 2},
      {"a small member holding more than it declares", 10, "49464", 1},
      {"a small member holding less than it declares", 92, "49464", 1},
  };
  for (const Case &c : cases) {
    std::string bytes = qt::read_file(zipf);
    if (c.declares) {
      ASSERT_EQ(declare(bytes, odd, c.declares), 2) << c.what;
    }
    std::string z = repo.tmp() + "/mix" + std::to_string(++n_) + ".zip";
    std::ofstream(z, std::ios::binary) << bytes;
    std::string out = fresh_dir();
    fs::remove_all(runs);
    std::string e = run_call([&] { dbgpaUnpackHome(ctx(), z.c_str(), out.c_str(), home.c_str()); });
    std::vector<int> args;
    for (auto &r : fs::directory_iterator(runs)) args.push_back(std::stoi(qt::read_file(r.path())));
    EXPECT_EQ(args.size(), c.runs) << c.what;
    // The options, the archive, "-x", "metadata.xml" and the two large ones.
    for (int a : args) EXPECT_LE(a, 9) << c.what;
    if (*c.err) {
      EXPECT_NE(e.find(c.err), std::string::npos) << c.what << ": " << e;
      EXPECT_TRUE(fs::is_empty(out)) << c.what;
      continue;
    }
    EXPECT_EQ(e, "") << c.what;
    expect_unpacked(out, files, c.what);
  }
}

// The soft open-file limit set to what the process holds open now and a
// few more, for the length of a test.
class FewDescriptors {
 public:
  explicit FewDescriptors(rlim_t spare) {
    ok_ = getrlimit(RLIMIT_NOFILE, &old_) == 0;
    rlim_t held = 0;
    for (auto &e : fs::directory_iterator("/proc/self/fd")) held += !e.path().empty();
    struct rlimit r = old_;
    r.rlim_cur = held + spare;
    ok_ = ok_ && r.rlim_cur < old_.rlim_cur && setrlimit(RLIMIT_NOFILE, &r) == 0;
  }
  ~FewDescriptors() {
    if (ok_) setrlimit(RLIMIT_NOFILE, &old_);
  }
  bool ok() const { return ok_; }

 private:
  struct rlimit old_;
  bool ok_ = false;
};

// What the syncs of an unpack into one directory saw: each directory by
// inode with the entries it held when last synced, and the files below
// the target at the last sync of the whole file system.
struct SyncSeen {
  std::string out;
  std::map<ino_t, size_t> dirs;
  long files_at_fs = -1;
} g_seen;

size_t entries_of(int dfd) {
  size_t n = 0;
  int fd = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!d) {
    if (fd >= 0) close(fd);
    return ~size_t(0);
  }
  while (dirent *de = readdir(d)) n += strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0;
  closedir(d);
  return n;
}

int seen_sync(int fd) {
  struct stat st;
  if (sskgfr_syncing_fs()) {
    g_seen.files_at_fs = 0;
    for (auto &f : fs::recursive_directory_iterator(g_seen.out)) g_seen.files_at_fs += f.is_regular_file();
  } else if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    g_seen.dirs[st.st_ino] = entries_of(fd);
  }
  return 0;
}

// An archive of a few hundred directories unpacks within an open-file
// limit far below that, whether its files are synced one by one or with
// the file system, and every directory is synced after the last entry was
// put in it; a move that fails late takes back every file and directory
// it put in place, in directories closed meanwhile too.
TEST_F(PkgUnpack, ManyDirectoriesWithinAFewDescriptors) {
  const std::string home = "diag/kalvo/src/src1";
  struct Case {
    const char *what;
    int dirs, every;  // directories below trace/, one file in each every-th
    bool clash;       // the target holds a directory where the last file goes
    bool whole;       // the file system synced instead of each directory
  } cases[] = {
      {"a file in each of 300", 300, 1, false, true},
      {"files in 40 of 200", 200, 5, false, false},
      {"files in 40 of 200, the last one refused", 200, 5, true, false},
  };
  for (const Case &c : cases) {
    std::map<std::string, std::string> files;
    std::vector<std::string> dirs;
    std::string stage = new_stage();
    for (int i = 0; i < c.dirs; ++i) {
      // Two levels, so that walks start below the top as well.
      std::string d = home + "/trace/g" + std::to_string(i / 20) + "/d" + std::to_string(i % 20);
      dirs.push_back(d);
      fs::create_directories(stage + "/" + d);
      if (i % c.every == 0) files[d + "/f.trc"] = "file " + std::to_string(i);
    }
    for (auto &[n, d] : files) put(stage + "/" + n, d);
    std::string zipf = archive(stage, Arch()), out = fresh_dir();
    std::string last = out + "/" + files.rbegin()->first;
    if (c.clash) fs::create_directories(last);
    auto before = snapshot(repo.tmp(), "");
    std::string e;
    g_seen = SyncSeen{out, {}, -1};
    sskgfr_sync_fn prev = sskgfr_set_sync(seen_sync);
    {
      FewDescriptors few(48);
      EXPECT_TRUE(few.ok()) << c.what;
      if (few.ok()) e = run_call([&] { dbgpaUnpackHome(ctx(), zipf.c_str(), out.c_str(), home.c_str()); });
    }
    sskgfr_set_sync(prev);
    if (c.clash) {
      EXPECT_NE(e.find("49461"), std::string::npos) << c.what << ": " << e;
      auto after = snapshot(repo.tmp(), "");
      EXPECT_EQ(after, before) << c.what;
      EXPECT_TRUE(fs::is_directory(last)) << c.what;
      continue;
    }
    EXPECT_EQ(e, "") << c.what;
    expect_unpacked(out, files, c.what);
    for (auto &d : dirs) EXPECT_TRUE(fs::is_directory(out + "/" + d)) << d;
    if (c.whole) {
      EXPECT_EQ(g_seen.files_at_fs, long(files.size())) << c.what;
      continue;
    }
    for (auto &f : fs::recursive_directory_iterator(out)) {
      if (!f.is_directory()) continue;
      int dfd = open(f.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st;
      ASSERT_EQ(fstat(dfd, &st), 0);
      size_t now = entries_of(dfd);
      close(dfd);
      auto it = g_seen.dirs.find(st.st_ino);
      ASSERT_NE(it, g_seen.dirs.end()) << f.path() << " never synced";
      EXPECT_EQ(it->second, now) << f.path() << " synced before its last entry";
    }
  }
}

TEST_F(PkgUnpack, MetadataFromAnArchive) {
  std::string zipf = simple(Arch());
  char buf[1001] = {};
  int16_t len = 1000;
  ASSERT_EQ(rc(dbgpGetMetadataFromPackage(ctx(), zipf.c_str(), nullptr, nullptr, buf, &len)), "");
  EXPECT_EQ(std::string(buf, size_t(len)), metadata(Arch()));
  EXPECT_FALSE(fs::exists(work_ + "/metadata.xml"));
  // A copy on request.
  std::string tdir = fresh_dir();
  char outp[DBGPM_PATH_SIZE] = {};
  ASSERT_EQ(rc(dbgpGetMetadataFromPackage(ctx(), zipf.c_str(), tdir.c_str(), outp, nullptr, nullptr)), "");
  EXPECT_EQ(std::string(outp), tdir + "/metadata.xml");
  EXPECT_EQ(qt::read_file(outp), metadata(Arch()));
  // Printed whole up to 1000 bytes; a longer one is reported.
  Arch big;
  size_t base = metadata(big).size();
  for (size_t want : {size_t(1000), size_t(1002)}) {
    big.pad = "<!--" + std::string(want - base - 7, 'x') + "-->";
    ASSERT_EQ(metadata(big).size(), want);
    std::string z = simple(big);
    pkt::out().clear();
    ASSERT_EQ(run_call([&] { dbgpdGetMetadataFile(ctx(), z.c_str()); }), "");
    if (want == 1002)
      EXPECT_EQ(pkt::out(), "Buffer too small (1001/1002)\n");
    else
      EXPECT_EQ(pkt::out(), std::string(58, '-') + "\n" + metadata(big) + "\n" + std::string(58, '-') + "\n");
    EXPECT_FALSE(fs::exists(work_ + "/metadata.xml"));
  }
  std::string none = repo.tmp() + "/none.zip";
  EXPECT_NE(rc(dbgpGetMetadataFromPackage(ctx(), none.c_str(), nullptr, nullptr, buf, &len)).find("49427"),
            std::string::npos);
  EXPECT_NE(rc(dbgpGetMetadataFromPackage(ctx(), nullptr, nullptr, nullptr, buf, &len)).find("49401(2)"),
            std::string::npos);
  EXPECT_NE(rc(dbgpGetMetadataFromPackage(ctx(), zipf.c_str(), "/no/such/dir", nullptr, buf, &len)).find("49428"),
            std::string::npos);
}

TEST_F(PkgUnpack, ConfigAndGuidFromAnArchiveAndTheHome) {
  std::string s = new_stage();
  put(seqdir(s, 1, 1) + "/config.xml", "<config/>");
  put(s + "/diag/kalvo/src/src1/incpkg/pkg_1/yrb_guid.txt", "GUID-1");
  std::string zipf = archive(s, Arch());
  char buf[64] = {};
  int32_t len = 63;
  char outp[DBGPM_PATH_SIZE] = {};
  ASSERT_EQ(rc(dbgpGetConfigFromPackage(ctx(), zipf.c_str(), nullptr, outp, buf, &len)), "");
  EXPECT_EQ(std::string(buf, size_t(len)), "<config/>");
  EXPECT_STREQ(outp, "config.xml");
  // Taken through a private directory: nothing lands in the working one.
  EXPECT_TRUE(fs::is_empty(work_));
  std::string tdir = fresh_dir();
  len = 63;
  ASSERT_EQ(rc(dbgpGetGuidFromPackage(ctx(), zipf.c_str(), tdir.c_str(), outp, buf, &len)), "");
  EXPECT_EQ(std::string(buf, size_t(len)), "GUID-1");
  EXPECT_EQ(std::string(outp), tdir + "/yrb_guid.txt");
  EXPECT_EQ(qt::read_file(outp), "GUID-1");
  // A member the archive does not hold fails with unzip's status.
  EXPECT_NE(rc(dbgpGetManifestFromPackage(ctx(), zipf.c_str(), nullptr, nullptr, buf, &len, 0)).find("4945"),
            std::string::npos);
  // From the home: a missing identifier file leaves the buffer alone.
  uint64_t id = 0;
  ASSERT_EQ(rc(dbgpCreatePackage(ctx(), &id, 2)), "");
  memcpy(buf, "keep", 5);
  len = 63;
  ASSERT_EQ(rc(dbgpGetGuidFromHvd(ctx(), id, nullptr, nullptr, buf, &len)), "");
  EXPECT_EQ(len, 63);
  EXPECT_STREQ(buf, "keep");
  put(repo.home() + "/incpkg/pkg_" + std::to_string(id) + "/seq_2/config.xml", "<c2/>");
  ASSERT_EQ(rc(dbgpGetConfigFromHvd(ctx(), id, 2, nullptr, nullptr, buf, &len)), "");
  EXPECT_EQ(std::string(buf, size_t(len)), "<c2/>");
  EXPECT_NE(rc(dbgpGetGuidFromHvd(ctx(), id + 7, nullptr, nullptr, buf, &len)).find("49404"), std::string::npos);
  // Printed with the rule; a buffer of 33 takes the identifier.
  pkt::out().clear();
  ASSERT_EQ(run_call([&] { dbgpdGetConfigHvd(ctx(), id, 2); }), "");
  EXPECT_EQ(pkt::out(), std::string(58, '-') + "\n<c2/>\n" + std::string(58, '-') + "\n");
}

// A document taken from an archive goes through the checks of an unpack:
// one member, named literally, a regular file of its declared size, into
// a private directory that is gone afterwards.
TEST_F(PkgUnpack, SingleMembersGoThroughTheUnpackChecks) {
  std::string tmpd = repo.tmp() + "/tmpd";
  fs::create_directories(tmpd);
  const char *oldtmp = getenv("TMPDIR");
  std::string savedtmp = oldtmp ? oldtmp : "";
  setenv("TMPDIR", tmpd.c_str(), 1);
  const std::string cfg = "diag/kalvo/src/src1/incpkg/pkg_1/seq_1/config.xml";
  auto md = [&](const std::string &prod) {
    std::string m = metadata(Arch());
    size_t at = m.find("<PROD_NAME>kalvo<");
    return m.replace(at + 11, 5, prod);
  };
  struct Case {
    const char *what;
    std::vector<Entry> es;
    const char *err;  // "" taken
  } cases[] = {
      {"plain", {{"metadata.xml", metadata(Arch())}, {cfg, "<config/>"}}, ""},
      {"vms link", {{"metadata.xml", metadata(Arch())}, {cfg, "/etc/passwd", 2, 0120777}}, "49459"},
      {"unix link", {{"metadata.xml", metadata(Arch())}, {cfg, "/etc/passwd", 3, 0120777}}, "49459"},
      {"duplicate", {{"metadata.xml", metadata(Arch())}, {cfg, "<a/>"}, {cfg, "<b/>"}}, "49460"},
      {"lying size", {{"metadata.xml", metadata(Arch())}, {cfg, std::string(300000, 'c'), 3, 0100644, 9}}, "49464"},
      // The product name from the archive is no pattern: "kalv?" does not
      // reach the member of "kalvo".
      {"pattern in the metadata", {{"metadata.xml", md("kalv?")}, {cfg, "<config/>"}}, "49454"},
      {"metadata a link", {{"metadata.xml", "/etc/passwd", 3, 0120777}, {cfg, "<config/>"}}, "49459"},
  };
  for (const Case &c : cases) {
    std::string zipf = repo.tmp() + "/single" + std::to_string(++n_) + ".zip";
    std::ofstream(zipf, std::ios::binary) << zip_bytes(c.es);
    std::string tdir = fresh_dir();
    char buf[64] = {};
    int32_t len = 63;
    std::string e = rc(dbgpGetConfigFromPackage(ctx(), zipf.c_str(), tdir.c_str(), nullptr, buf, &len));
    if (*c.err) {
      EXPECT_NE(e.find(c.err), std::string::npos) << c.what << ": " << e;
      EXPECT_TRUE(fs::is_empty(tdir)) << c.what;
    } else {
      EXPECT_EQ(e, "") << c.what;
      EXPECT_EQ(std::string(buf, size_t(len)), "<config/>") << c.what;
      EXPECT_EQ(qt::read_file(tdir + "/config.xml"), "<config/>") << c.what;
    }
    EXPECT_TRUE(fs::is_empty(tmpd)) << c.what;
    EXPECT_TRUE(fs::is_empty(work_)) << c.what;
  }
  if (oldtmp) setenv("TMPDIR", savedtmp.c_str(), 1);
  else unsetenv("TMPDIR");
}

TEST_F(PkgUnpack, UnpackPackageTakesTheNumberedArchivesInOrder) {
  Arch c1, i2;
  c1.finalized = i2.finalized = 0;
  i2.seq = 2;
  i2.mode = "Incremental";
  fs::copy_file(simple(c1), work_ + "/p_COM_1.zip");
  fs::copy_file(simple(i2), work_ + "/p_INC_2.zip");
  std::string dir = fresh_dir();
  pkt::out().clear();
  uint32_t r = 9;
  ASSERT_EQ(run_call([&] { r = dbgpdUnpackPackage(ctx(), "p", dir.c_str(), 0); }), "");
  EXPECT_EQ(r, 0u);
  std::string o = pkt::out();
  size_t a = o.find("p_COM_1.zip"), b = o.find("p_INC_2.zip");
  ASSERT_NE(a, std::string::npos) << o;
  ASSERT_NE(b, std::string::npos) << o;
  EXPECT_LT(a, b);
  EXPECT_EQ(history(dir).size(), 2u);
  // Only an incremental second sequence: nothing to unpack.
  fs::remove(work_ + "/p_COM_1.zip");
  pkt::out().clear();
  ASSERT_EQ(run_call([&] { dbgpdUnpackPackage(ctx(), "p", fresh_dir().c_str(), 0); }), "");
  EXPECT_EQ(pkt::out(), "");
}

namespace {

// Every write of this process through the file layer: counted, and the
// process killed at the kill_at-th (0: never).
struct EveryWrite {
  static inline int count = 0, kill_at = 0;
  static int write(int, size_t *, uint64_t) {
    if (++count == kill_at) raise(SIGKILL);
    return 0;
  }
};

// Unpacks ZIPF into DIR in a child whose writes W counts, killed at the
// kill_at-th; the wait status and the writes it made.
template <class W>
std::pair<int, int> unpack_killed_at(dbgc *ctx, const std::string &zipf, const std::string &dir, int kill_at) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    W::count = 0;
    W::kill_at = kill_at;
    static const sskgfr_faults hooks = {&W::write, nullptr, nullptr, nullptr};
    sskgfr_set_faults(&hooks);
    int ok = dbgpUnpackPackage(ctx, zipf.c_str(), dir.c_str(), 0);
    std::string line = std::to_string(W::count);
    (void)!write(fds[1], line.data(), line.size());
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  char buf[32] = {};
  ssize_t got = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return std::make_pair(st, got > 0 ? atoi(buf) : -1);
}

}  // namespace

// An unpack killed at many points: a forced unpack then completes, with
// no staging directory or link left; an unforced one into a fresh
// directory works too. The kills land at writes spread from an unpack's
// first to its last, so every round stops one mid-operation however fast
// the machine runs it.
TEST_F(PkgUnpack, KilledUnpackCompletesWhenForced) {
  std::string s = new_stage();
  for (int i = 0; i < 40; ++i) put(seqdir(s, 1, 1) + "/f" + std::to_string(i) + ".txt", std::string(4096, 'a'));
  export_pkg(seqdir(s, 1, 1) + "/export");
  std::string zipf = archive(s, Arch());
  auto run = [&](const std::string &dir, int kill_at) {
    return unpack_killed_at<EveryWrite>(ctx(), zipf, dir, kill_at);
  };
  auto [st, writes] = run(fresh_dir(), 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  ASSERT_GT(writes, 12);
  const int rounds = 12;
  for (int round = 0; round < rounds; ++round) {
    int at = 1 + (writes - 1) * round / (rounds - 1);
    SCOPED_TRACE("killed at write " + std::to_string(at) + " of " + std::to_string(writes));
    std::string dir = fresh_dir();
    auto [kst, seen] = run(dir, at);
    ASSERT_TRUE(WIFSIGNALED(kst) && WTERMSIG(kst) == SIGKILL) << kst << " after " << seen << " writes";
    ASSERT_TRUE(staging_released(dir));
    ASSERT_EQ(unpack(zipf, dir, 1), "");
    auto h = history(dir);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].force, 1u);
    for (int i = 0; i < 40; ++i)
      EXPECT_EQ(qt::read_file(seqdir(dir, 1, 1) + "/f" + std::to_string(i) + ".txt").size(), 4096u);
    EXPECT_EQ(strays(dir), std::vector<std::string>());
  }
  EXPECT_EQ(unpack(zipf, fresh_dir()), "");
}

namespace {

// Writes of this process to the relation files an unpack imports into, or
// to a transaction's image file: counted, and the process killed at the
// kill_at-th (0: never).
struct ImportWrites {
  static inline int count = 0, kill_at = 0;
  static int write(int fd, size_t *, uint64_t) {
    char link[64], path[4096] = {};
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    std::string name = fs::path(std::string(path, n > 0 ? size_t(n) : 0)).filename().string();
    bool ours = name == "ZMW_PACKAGE_FILE.hms" || name == "ZMW_FILE_METADATA.hms" ||
                (name.rfind("BI", 0) == 0 && fs::path(name).extension() == ".bi");
    if (ours && ++count == kill_at) raise(SIGKILL);
    return 0;
  }
};

}  // namespace

// An unpack killed at many writes of its import of 150 file rows: each
// relation the import fills holds none or all of the rows of its export
// file, and a forced unpack then leaves every row once.
TEST_F(PkgUnpack, UnpackKilledWhileImportingLeavesNoneOrAllRows) {
  constexpr uint32_t kFiles = 150;
  uint64_t id = 0;
  ASSERT_EQ(rc(dbgpCreatePackage(ctx(), &id, 2)), "");
  ASSERT_EQ(rc(dbgpNamePackage(ctx(), id, "P1", 2)), "");
  ASSERT_EQ(id, 1u);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < kFiles; ++i) {
    names.push_back(repo.home() + "/trace/imp/f" + std::to_string(i) + ".trc");
    put(names.back(), "trace " + std::to_string(i));
  }
  for (uint32_t at = 0; at < kFiles; at += 50) {
    std::vector<const char *> v;
    for (uint32_t i = at; i < at + 50; ++i) v.push_back(names[i].c_str());
    ASSERT_EQ(rc(dbgpAddFileNames(ctx(), id, v.data(), uint16_t(v.size()))), "");
  }
  std::string s = new_stage();
  put(seqdir(s, 1, 1) + "/hello.txt", "hello");
  std::string exp = seqdir(s, 1, 1) + "/export";
  fs::create_directories(exp);
  for (const char *rel : {"ZMW_PACKAGE", "ZMW_PACKAGE_FILE", "ZMW_FILE_METADATA"}) {
    dbgreexst *h = nullptr;
    uint32_t rows = 0;
    ASSERT_EQ(rc(dbgre_exp(ctx(), &h, rel, nullptr, exp.c_str(), nullptr, 1, 7, &rows, nullptr)), "") << rel;
    ASSERT_GE(rows, rel == std::string("ZMW_PACKAGE") ? 1u : kFiles) << rel;
  }
  std::string zipf = archive(s, Arch());
  // The rows of each filled relation in a target home; -1 when it cannot
  // be read.
  auto counts = [&](const std::string &dir) {
    std::vector<long> n;
    in_home(dir, [&] {
      for (uint32_t rid : {uint32_t(DBGPM_RID_PKGFILE), uint32_t(DBGPM_RID_FILEMD)}) {
        uint32_t c = 0;
        std::string e = rc(dbgripgrc_get_rcount(ctx(), rid, nullptr, &c));
        n.push_back(e.empty() ? long(c) : -1);
      }
    });
    return n;
  };
  auto run = [&](const std::string &dir, int kill_at) {
    return unpack_killed_at<ImportWrites>(ctx(), zipf, dir, kill_at);
  };
  std::string first = fresh_dir();
  auto [st, writes] = run(first, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  std::vector<long> full = counts(first);
  ASSERT_EQ(full.size(), 2u);
  ASSERT_GE(full[0], long(kFiles));
  ASSERT_GE(full[1], long(kFiles));
  ASSERT_GT(writes, 4);
  int killed = 0, none = 0, all = 0;
  // Twelve kill points from the first write to the last; a process keeps
  // the metadata of a few homes only, and each round unpacks into a new one.
  for (int k = 0; k < 12; ++k) {
    int at = 1 + (writes - 1) * k / 11;
    SCOPED_TRACE("killed at import write " + std::to_string(at) + " of " + std::to_string(writes));
    std::string dir = fresh_dir();
    auto [kst, seen] = run(dir, at);
    ASSERT_TRUE(WIFSIGNALED(kst) && WTERMSIG(kst) == SIGKILL) << kst << " after " << seen << " writes";
    ++killed;
    ASSERT_TRUE(staging_released(dir));
    std::vector<long> n = counts(dir);
    for (size_t i = 0; i < n.size(); ++i) EXPECT_TRUE(n[i] == 0 || n[i] == full[i] || n[i] == -1) << i << ": " << n[i];
    none += n[0] <= 0 && n[1] <= 0;
    all += n[0] == full[0] || n[1] == full[1];
    ASSERT_EQ(unpack(zipf, dir, 1), "");
    EXPECT_EQ(counts(dir), full);
    ASSERT_EQ(history(dir).size(), 1u);
  }
  EXPECT_GT(killed, 4);
  EXPECT_GT(none, 0);
  EXPECT_GT(all, 0);
}

// A relation of the unpacked home whose creation a kill cut short (the
// file made but no page written, some pages written, or every page but
// the header's name and version): a forced unpack makes it again.
TEST_F(PkgUnpack, ForcedUnpackRemakesARelationWhoseCreationWasCut) {
  std::string s = new_stage();
  put(seqdir(s, 1, 1) + "/f.txt", std::string(100, 'a'));
  export_pkg(seqdir(s, 1, 1) + "/export");
  std::string zipf = archive(s, Arch());
  struct Case {
    const char *what;
    off_t keep;  // bytes kept (-1: all); a header written empty has zero name and version
  } cases[] = {{"no page written", 0}, {"two empty pages written", 8192}, {"header never written", -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = fresh_dir();
    // Made by another process, as the killed one was: this one has cached nothing of it.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(dbgpUnpackPackage(ctx(), zipf.c_str(), dir.c_str(), 0) ? 0 : 1);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    std::string rel;
    for (auto &e : fs::recursive_directory_iterator(dir))
      if (e.path().filename() == "ZMW_PACKAGE_UNPACK_HISTORY.hms") rel = e.path();
    ASSERT_FALSE(rel.empty());
    if (c.keep != 0) {
      std::fstream f(rel, std::ios::in | std::ios::out | std::ios::binary);
      const char zero[4] = {};
      f.seekp(20);
      f.write(zero, 4);
      f.seekp(56);
      f.write(zero, 4);
      ASSERT_TRUE(f.good());
    }
    if (c.keep >= 0) {
      ASSERT_EQ(truncate(rel.c_str(), c.keep), 0);
    }
    ASSERT_EQ(unpack(zipf, dir, 1), "");
    auto h = history(dir);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].force, 1u);
  }
}

TEST_F(PkgUnpack, GeneratedInOneHomeUnpackedIntoAnother) {
  uint64_t id = 0;
  ASSERT_EQ(rc(dbgpCreatePackage(ctx(), &id, 2)), "");
  ASSERT_EQ(rc(dbgpNamePackage(ctx(), id, "gen", 3)), "");
  std::string f = repo.home() + "/incident/incdir_1/a.trc";
  put(f, "trace text");
  const char *files[] = {f.c_str()};
  ASSERT_EQ(rc(dbgpAddFileNames(ctx(), id, files, 1)), "");
  std::string out = fresh_dir();
  ASSERT_EQ(rc(dbgpGeneratePackage(ctx(), id, 0, out.c_str(), nullptr)), "");
  std::string zipf = out + "/gen_COM_1.zip";
  ASSERT_TRUE(fs::exists(zipf));
  // A relative unpack directory is taken from the current one.
  fs::create_directories(work_ + "/rel");
  ASSERT_EQ(rc(dbgpUnpackPackage(ctx(), zipf.c_str(), "rel", 0)), "");
  std::string home = work_ + "/rel/diag/kalvo/db/db1";
  EXPECT_EQ(qt::read_file(home + "/incident/incdir_1/a.trc"), "trace text");
  EXPECT_TRUE(fs::is_directory(home + "/incpkg/pkg_" + std::to_string(id) + "/seq_1/export"));
  ASSERT_EQ(rc(dbgvgsh2_set_homepath_2(ctx(), home.c_str())), "");
  dbgpm_pkgrec r;
  int got = 0;
  EXPECT_EQ(run_call([&] { got = dbgpmReadPkg(ctx(), id, &r); }), "");
  EXPECT_EQ(got, 1);
  EXPECT_EQ(std::string(r.name, r.name_len), "gen");
  dbgpm_unphistrec u;
  EXPECT_EQ(run_call([&] { got = dbgpmReadPkgUnpHistLstSafe(ctx(), &u); }), "");
  EXPECT_EQ(got, 1);
  EXPECT_EQ(u.package_id, id);
  EXPECT_EQ(u.sequence, 1u);
  EXPECT_EQ(u.force, 0u);
  dbgruca_unset_client_hvdhome(ctx());
}

namespace {

TEST_F(PkgUnpack, ManifestFromTheHomeIsMadeWhenMissing) {
  uint64_t id = 0;
  ASSERT_EQ(rc(dbgpCreatePackage(ctx(), &id, 2)), "");
  std::vector<char> buf(1 << 20);
  int32_t len = int32_t(buf.size() - 1);
  char outp[DBGPM_PATH_SIZE] = {};
  ASSERT_EQ(rc(dbgpGetManifestFromHvd(ctx(), id, nullptr, outp, buf.data(), &len, 0)), "");
  std::string doc(buf.data(), size_t(len));
  EXPECT_NE(doc.find("<MANIFEST"), std::string::npos) << doc.substr(0, 200);
  EXPECT_NE(std::string(outp), "");
  // Read again: the same document, not made anew.
  int32_t len2 = int32_t(buf.size() - 1);
  ASSERT_EQ(rc(dbgpGetManifestFromHvd(ctx(), id, nullptr, nullptr, buf.data(), &len2, 0)), "");
  EXPECT_EQ(std::string(buf.data(), size_t(len2)), doc);
}

}  // namespace

// An unpack works in the home it builds and then gives the context back
// as it found it: a client home set but not selected stays so, a selected
// one stays selected.
TEST_F(PkgUnpack, LeavesTheHomeSelectionAsItFoundIt) {
  Arch a;
  a.finalized = 0;
  std::string zipf = simple(a);
  select_other_home();
  const std::string other = home();
  for (int32_t sel : {0, 1}) {
    ASSERT_EQ(dbgrsarh_set_hvdread_homeloc(ctx(), sel), 1);
    ASSERT_EQ(dbgrsawh_set_hvdwrite_homeloc(ctx(), sel), 1);
    ASSERT_EQ(unpack(zipf, fresh_dir()), "") << sel;
    dbgrhvdctx *hvd = repo.hvd();
    EXPECT_EQ(hvd->cursel, sel);
    ASSERT_TRUE(hvd->flags & DBGR_F_CLIENT) << sel;
    ASSERT_NE(hvd->clienthome, nullptr);
    EXPECT_EQ(std::string(hvd->clienthome->homedir), other) << sel;
  }
  use_default_home();
}

namespace {

// Entries of the relation metadata cache that a handle still holds.
int pinned_relations(dbgc *ctx) {
  auto *c = static_cast<const dbgrmdc *>(ctx->hvd_cache);
  int n = 0;
  for (uint32_t i = 0; c && i < c->cap[0]; ++i) {
    const dbgrmdce *e = c->ent[0][i];
    n += e->keylen && (e->refcnt || e->lckcnt);
  }
  return n;
}

// A long-running process unpacks into new home after new home: each
// home's set-up gives back the cache references its creations took, so
// the cache (100 relations) never fills with entries nothing holds.
TEST_F(PkgUnpack, ManyNewHomesInOneProcessLeaveNoRelationPinned) {
  Arch a;
  a.finalized = 0;
  std::string zipf = simple(a);
  const int before = pinned_relations(ctx());
  for (int i = 0; i < 24; ++i) {
    ASSERT_EQ(unpack(zipf, fresh_dir()), "") << "home " << i;
    EXPECT_EQ(pinned_relations(ctx()), before) << "home " << i;
  }
}

}  // namespace
