// Export, import and repair of stored relations through the interpreter's
// entry: round trips, sequences, refused files and names, existing files,
// and repair with a child killed right after the relation was destroyed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgreev.h"
#include "diag/home/dbgrf.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripsq.h"
#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "osd/sskgfr.h"
#include "platform/nls/ldi.h"
#include "repository/repo_env.h"
#include "support/powercut.h"
#include "support/printcap.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

std::string g_out;
constexpr auto capture = qt::print_into<&g_out, int, dbgreeenv>;

constexpr uint32_t kTest = 10;   // DBGRIDR1: SEQ, UB4, SEQ, SB8, UB4, three JTIM
constexpr uint32_t kView = 8;    // VIEW: SEQ, TEXT(65), TEXT(3801), JTIM, UB4, UB4

// Repair files go to the shared temporary directory under the instance
// id: one of this process's own, removed after each test.
const std::string &instid() {
  static const std::string id = "ex" + std::to_string(getpid());
  return id;
}
rt::RepoOpts opts(const char *base = nullptr) {
  rt::RepoOpts o;
  o.instid = instid().c_str();
  o.base = base;
  return o;
}

class RelExport : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cur().rc(), 0) << cur().take_errors(); }
  void TearDown() override {
    std::error_code ec;
    for (auto &e : fs::directory_iterator("/var/tmp", ec))
      if (e.path().filename().string().rfind(instid() + "_temp_", 0) == 0) fs::remove(e.path(), ec);
  }
  std::string home() { return dir.path() + "/diag/kalvo/db/" + instid(); }
  dbgc *ctx() { return cur().ctx(); }
  rt::Repo &cur() { return *rp; }
  // A new context over the same base, as a fresh process would open it.
  void reopen() {
    rp.reset();
    rp = std::make_unique<rt::Repo>(opts(dir.path().c_str()));
    ASSERT_EQ(rp->rc(), 0) << rp->take_errors();
  }
  const dbgripri *ri(uint32_t rid) { return dbgrip_get_rinfo_full(ctx(), 0, rid, nullptr, 0); }

  // Runs f in an error frame: 0 or the newest error number; the stack text
  // is kept in errors.
  template <class F>
  int framed(F &&f) {
    int err = 0;
    errors.clear();
    kge_protect(cur().gp(), [&] { f(); },
                [&](int) {
                  err = kgegec(cur().gp(), 1);
                  errors = kge_stack_text(cur().gp());
                });
    kgeres_where(cur().gp(), "test");
    return err;
  }
  // One interpreter command; its output in g_out.
  int command(uint32_t cmd, const char *rel, uint16_t flags = 0, const char *file = nullptr,
              const char *pred = nullptr) {
    g_out.clear();
    dbgreeenv env{};
    env.cmd = cmd;
    env.opts = dbgreeopts{uint16_t(flags | (file ? DBGREE_O_FILE | DBGREE_O_DIR : 0) | (pred ? DBGREE_O_PRED : 0)), rel,
                          pred, file, dir.path().c_str()};
    env.relname = rel;
    env.out = capture;
    return framed([&] {
      if (!dbgree_viewer_main(ctx(), cmd, &env)) kgerse(cur().gp());
    });
  }

  // A record of the relation, value k in every field; k % 3 == 2 leaves
  // the nullable fields with a length slot NULL.
  std::vector<uint8_t> record(uint32_t rid, uint32_t k) {
    const dbgripri *r = ri(rid);
    std::vector<uint8_t> rec(r->fifp[0].recsz, 0);
    for (uint32_t i = 0; i < r->fcnt; ++i) {
      const dbgripfi &f = r->fifp[i];
      uint8_t *v = rec.data() + f.foff;
      uint16_t len = f.size;
      bool null = k % 3 == 2 && f.loff != DBGRIP_NOSLOT && !(f.flg & DBGRIP_FF_NOTNULL);
      switch (f.dtyp) {
        case DBGRM_T_SEQ: case DBGRM_T_UB8: { uint64_t x = 1000ull * k + i; memcpy(v, &x, 8); break; }
        case DBGRM_T_SB8: { int64_t x = -int64_t(1000 * k + i); memcpy(v, &x, 8); break; }
        case DBGRM_T_UB4: { uint32_t x = 4294967295u - k; memcpy(v, &x, 4); break; }
        case DBGRM_T_SB4: { int32_t x = -int32_t(k); memcpy(v, &x, 4); break; }
        case DBGRM_T_JTIM: {
          const uint8_t arr[13] = {0x1B, 0x72, 12, 15, 9, 30, uint8_t(k % 60), 0x07, 0x5B, 0xCD, 0x15, 21, 60};
          ldidate d{};
          EXPECT_EQ(LdiDateFromArray(arr, LDI_TSTZ, 9, 0, &d, 0), 0);
          memcpy(v, &d, sizeof d);
          len = sizeof d;
          break;
        }
        case DBGRM_T_TEXT: {
          // The longest text the field takes on odd rows.
          len = uint16_t(k % 2 ? f.size - 1 : 5);
          for (uint16_t j = 0; j < len; ++j) v[j] = uint8_t('a' + (j + k) % 26);
          break;
        }
        default:
          ADD_FAILURE() << "type " << f.dtyp;
      }
      if (f.loff != DBGRIP_NOSLOT) {
        if (null) len = 0;
        memcpy(rec.data() + f.loff, &len, 2);
      }
    }
    return rec;
  }
  void insert(uint32_t rid, uint32_t k) {
    std::vector<uint8_t> rec = record(rid, k);
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    ASSERT_EQ(framed([&] {
                if (!dbgrip_insdrv(ctx(), &it, rid, rec.data(), 1)) kgerse(cur().gp());
              }),
              0)
        << errors;
  }
  // Every row as text: per field its length and value bytes; sorted.
  std::vector<std::string> rows(uint32_t rid) {
    const dbgripri *r = ri(rid);
    std::vector<std::string> out;
    std::vector<uint8_t> rec(r->fifp[0].recsz);
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    dbgrippred p;
    dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, nullptr);
    int err = framed([&] {
      for (;;) {
        if (!dbgrip_relation_iterator(ctx(), &it, rid, nullptr, DBGRIP_MODE_READ, rec.data(), &p)) kgerse(cur().gp());
        if (it.flags & DBGRIPIT_EOD) break;
        std::string s;
        for (uint32_t i = 0; i < r->fcnt; ++i) {
          const dbgripfi &f = r->fifp[i];
          uint16_t len = f.size;
          if (f.loff != DBGRIP_NOSLOT) memcpy(&len, rec.data() + f.loff, 2);
          s += std::to_string(len) + ":";
          if (len && len <= f.size) s.append(reinterpret_cast<char *>(rec.data() + f.foff), len);
          s += "|";
        }
        out.push_back(s);
      }
    });
    EXPECT_EQ(err, 0) << errors;
    std::sort(out.begin(), out.end());
    return out;
  }
  void empty(uint32_t rid) {
    dbgrippred p;
    dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, nullptr);
    ASSERT_EQ(framed([&] {
                if (!dbgrip_dmldrv(ctx(), DBGRIP_ACT_DELETE, rid, nullptr, &p, nullptr, nullptr)) kgerse(cur().gp());
              }),
              0)
        << errors;
    ASSERT_TRUE(rows(rid).empty());
  }
  uint64_t lastseq(uint32_t rid) {
    uint64_t v = 0;
    EXPECT_EQ(framed([&] {
                if (!dbgripglsq_get_lastseq(ctx(), rid, nullptr, &v)) kgerse(cur().gp());
              }),
              0)
        << errors;
    return v;
  }
  void set_seq(uint32_t rid, uint64_t v) {
    ASSERT_EQ(framed([&] {
                if (!dbgripssq_set_seq(ctx(), rid, nullptr, v, 0)) kgerse(cur().gp());
              }),
              0)
        << errors;
  }
  std::vector<uint8_t> bytes(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }
  std::string file(const char *name) { return dir.path() + "/" + name; }

  qt::TempDir dir;
  std::unique_ptr<rt::Repo> rp = std::make_unique<rt::Repo>(opts(dir.path().c_str()));
  std::string errors;
};

TEST_F(RelExport, RoundTripOfStoredRows) {
  for (uint32_t rid : {kTest, kView}) {
    SCOPED_TRACE(rid);
    const char *name = ri(rid)->rname;
    for (uint32_t k = 1; k <= 4; ++k) insert(rid, k);
    std::vector<std::string> before = rows(rid);
    ASSERT_EQ(before.size(), 4u);
    std::string dmp = std::string(name) + "_rt";
    ASSERT_EQ(command(DBGREE_CMD_EXPORT, name, 0, dmp.c_str()), 0) << errors;
    EXPECT_EQ(g_out, "Exported 4 Rows\n");
    std::vector<uint8_t> b = bytes(file((dmp + ".dmp").c_str()));
    ASSERT_GT(b.size(), 3u + strlen(name));
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[1], 0x04);
    EXPECT_EQ(b[2], strlen(name));
    size_t at = 3 + strlen(name);
    EXPECT_EQ(b[at], ri(rid)->fcnt);
    EXPECT_EQ((uint32_t(b[at + 1]) << 24) | (b[at + 2] << 16) | (b[at + 3] << 8) | b[at + 4], ri(rid)->ver);
    EXPECT_EQ(b[b.size() - 2], 0x7F);
    EXPECT_EQ(b[b.size() - 1], 0xFF);

    empty(rid);
    ASSERT_EQ(command(DBGREE_CMD_IMPORT, name, 0, dmp.c_str()), 0) << errors;
    EXPECT_EQ(g_out, "Imported 4 Rows\n");
    EXPECT_EQ(rows(rid), before);
  }
}

TEST_F(RelExport, PredicateSelectsRowsAndImportOnlyRaisesTheSequence) {
  for (uint32_t k = 1; k <= 5; ++k) insert(kTest, k);
  set_seq(kTest, 50);
  ASSERT_EQ(lastseq(kTest), 50u);
  ASSERT_EQ(command(DBGREE_CMD_EXPORT, "dbgridr1", 0, "some", "id>2000"), 0) << errors;
  EXPECT_EQ(g_out, "Exported 3 Rows\n");
  // The relation's counter has moved on: the file's lower value is not taken.
  set_seq(kTest, 100);
  ASSERT_EQ(command(DBGREE_CMD_IMPORT, "DBGRIDR1", 0, "some"), 0) << errors;
  EXPECT_EQ(g_out, "Imported 3 Rows\n");
  EXPECT_EQ(rows(kTest).size(), 8u);
  EXPECT_EQ(lastseq(kTest), 100u);
  // Into a re-created relation the file's value is taken.
  dbgreimst *h = nullptr;
  fileloc fl{};
  ASSERT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx(), &fl.path, dir.path().c_str(), nullptr), 1);
  ASSERT_EQ(dbgrfsff_set_fileinfo_fullname(ctx(), &fl.file, "some.dmp"), 1);
  uint32_t n = 0;
  ASSERT_EQ(dbgre_imp(ctx(), &h, &fl, &n, 1), 1) << cur().take_errors();
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(rows(kTest).size(), 3u);
  EXPECT_EQ(lastseq(kTest), 50u);
}

TEST_F(RelExport, RefusedExportsLeaveFilesAlone) {
  insert(kTest, 1);
  // An existing file without -overwrite: 48126, the file as it was.
  std::ofstream(file("old.dmp")) << "keep me";
  ASSERT_NE(command(DBGREE_CMD_EXPORT, "DBGRIDR1", 0, "old"), 0);
  EXPECT_NE(errors.find("48126"), std::string::npos) << errors;
  std::vector<uint8_t> kept = bytes(file("old.dmp"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
  // With it the file is replaced.
  ASSERT_EQ(command(DBGREE_CMD_EXPORT, "DBGRIDR1", DBGREE_O_OVERWRITE, "old"), 0) << errors;
  EXPECT_EQ(bytes(file("old.dmp"))[1], 0x04);

  // An external relation, or a name outside the catalogue: nothing written.
  struct Case {
    const char *name;
    int err;
  } cases[] = {{"DBGRIDR2", DBGREE_ERR_NOTSTORED}, {"NOSUCHREL", 48321}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(command(DBGREE_CMD_EXPORT, c.name, 0, "x"), c.err) << errors;
    EXPECT_FALSE(fs::exists(file("x.dmp")));
    EXPECT_EQ(g_out, "");
  }
  EXPECT_EQ(command(DBGREE_CMD_REPSCH, "DBGRIDR1"), DBGREE_ERR_REPSCHEMA);
  EXPECT_EQ(command(DBGREE_CMD_IMPORT, "DBGRIDR1"), DBGREE_ERR_NOFILE);
}

TEST_F(RelExport, RefusedImportsSayHowManyRowsWentIn) {
  insert(kTest, 1);
  insert(kTest, 2);
  ASSERT_EQ(command(DBGREE_CMD_EXPORT, "DBGRIDR1", 0, "two"), 0) << errors;
  std::vector<uint8_t> b = bytes(file("two.dmp"));
  empty(kTest);
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    int err;
    const char *out;
    size_t rows;
  } cases[] = {
      {"version 5", {0x00, 0x05, 0x01, 'R'}, DBGREE_ERR_VERSION, "Imported 0 Rows\n", 0},
      {"unknown relation", {0x02, 0x04, 0x03, 'X', 'Y', 'Z'}, DBGREE_ERR_NORELATION, "Imported 0 Rows\n", 0},
      // Cut before the end marker: the rows read so far stay.
      {"cut", std::vector<uint8_t>(b.begin(), b.end() - 2), DBGRF_ERR_EOF, "Imported 2 Rows\n", 2},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(file("bad.dmp"), std::ios::binary)
        .write(reinterpret_cast<const char *>(c.bytes.data()), std::streamsize(c.bytes.size()));
    EXPECT_EQ(command(DBGREE_CMD_IMPORT, "DBGRIDR1", 0, "bad"), c.err) << errors;
    EXPECT_EQ(g_out, c.out);
    EXPECT_EQ(rows(kTest).size(), c.rows);
    empty(kTest);
  }
}

// A repair file is read back whole before the relation is destroyed: one
// that does not leaves the relation as it was.
TEST_F(RelExport, DamagedRepairFileDestroysNothing) {
  for (uint32_t k = 1; k <= 3; ++k) insert(kTest, k);
  std::vector<std::string> before = rows(kTest);
  fileloc tmp{};
  dbgreexst *h = nullptr;
  dbgrippred p;
  dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, nullptr);
  uint32_t n = 0;
  ASSERT_EQ(dbgre_exp(ctx(), &h, "DBGRIDR1", &p, nullptr, nullptr, 0, 0x47, &n, &tmp), 1) << cur().take_errors();
  EXPECT_EQ(n, 3u);
  char path[DBGRF_PFNAME_LEN + 1];
  ASSERT_EQ(dbgrfgfpf_get_fileloc_pathfilename(ctx(), &tmp, path, sizeof path, DBGRF_FORM_PHYS, 0, 0), 1);
  std::vector<uint8_t> b = bytes(path);
  ASSERT_EQ(b[0], 0x02);
  fs::resize_file(path, b.size() - 3);
  dbgreimst *ih = nullptr;
  n = 0;
  EXPECT_EQ(dbgre_imp(ctx(), &ih, &tmp, &n, 0), 0);
  cur().take_errors();
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(rows(kTest), before);
  fs::remove(path);
}

TEST_F(RelExport, RepairKeepsEveryRowAndTheSequence) {
  ASSERT_EQ(command(DBGREE_CMD_REPREL, "DBGRIDR1"), 0) << errors;
  EXPECT_EQ(g_out, "Relation DBGRIDR1 repaired: 0 Rows Repaired\n");
  for (uint32_t k = 1; k <= 6; ++k) insert(kTest, k);
  set_seq(kTest, 77);
  std::vector<std::string> before = rows(kTest);
  ASSERT_EQ(command(DBGREE_CMD_REPREL, "DBGRIDR1"), 0) << errors;
  EXPECT_EQ(g_out, "Relation DBGRIDR1 repaired: 6 Rows Repaired\n");
  EXPECT_EQ(rows(kTest), before);
  EXPECT_EQ(lastseq(kTest), 77u);
  EXPECT_EQ(command(DBGREE_CMD_REPREL, "NOSUCHREL"), 48321);
}

// Every stored relation of the schema keeps its rows through a repair,
// INCIDENT first among them.
TEST_F(RelExport, RepairKeepsTheRowsOfEveryStoredRelation) {
  for (uint32_t rid = 0; rid < DBGRIP_RID_COUNT; ++rid) {
    const dbgripri *r = ri(rid);
    if (!r || r->rid != rid || !(r->flag & DBGRIP_F_REGISTERED) ||
        (r->flag & (DBGRIP_F_FETCHCB | DBGRIP_F_NOTSTORED | DBGRIP_F_VIEW | DBGRIP_F_TEST)) || r->fcb)
      continue;
    // Rows of file handles are not made up here.
    bool plain = true;
    for (uint32_t i = 0; i < r->fcnt; ++i) plain = plain && r->fifp[i].dtyp != DBGRM_T_BFILE && r->fifp[i].dtyp != DBGRM_T_RAW;
    if (!plain) continue;
    SCOPED_TRACE(r->rname);
    std::vector<std::string> seeded = rows(rid);
    for (uint32_t k = 1; k <= 3; ++k) insert(rid, 100 + k);
    std::vector<std::string> before = rows(rid);
    ASSERT_EQ(before.size(), seeded.size() + 3);
    ASSERT_EQ(command(DBGREE_CMD_REPREL, r->rname), 0) << errors;
    EXPECT_EQ(g_out, "Relation " + std::string(r->rname) + " repaired: " + std::to_string(before.size()) +
                         " Rows Repaired\n");
    EXPECT_EQ(rows(rid), before);
  }
}

// Repair reads the data pages raw: a damaged key page does not lose rows.
TEST_F(RelExport, RepairOfADamagedKeyPage) {
  for (uint32_t k = 1; k <= 30; ++k) insert(kTest, k);
  std::vector<std::string> before = rows(kTest);
  reopen();
  std::string rel;
  for (auto &e : fs::recursive_directory_iterator(home())) {
    std::string n = e.path().filename().string();
    std::transform(n.begin(), n.end(), n.begin(), ::toupper);
    if (n.rfind("DBGRIDR1.", 0) == 0) rel = e.path().string();
  }
  ASSERT_FALSE(rel.empty());
  {
    std::fstream f(rel, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(6 * 4096 + 100);
    std::string junk(512, '\x5A');
    f.write(junk.data(), std::streamsize(junk.size()));
  }
  ASSERT_EQ(command(DBGREE_CMD_REPREL, "DBGRIDR1"), 0) << errors;
  EXPECT_EQ(g_out, "Relation DBGRIDR1 repaired: 30 Rows Repaired\n");
  EXPECT_EQ(rows(kTest), before);
}

// A child repairs and is killed right after the destroy; the rows are in the
// kept temporary file, and importing it brings every one back.
TEST_F(RelExport, RepairKilledAfterTheDestroyLosesNoRow) {
  for (uint32_t k = 1; k <= 20; ++k) insert(kTest, k);
  std::vector<std::string> before = rows(kTest);
  qt::PipedChild child = qt::fork_piped();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    static int out;
    out = child.fd;
    dbgree_seam.after_destroy = [](dbgc *c, const fileloc *fl) {
      char path[DBGRF_PFNAME_LEN + 1] = {};
      dbgrfgfpf_get_fileloc_pathfilename(c, fl, path, sizeof path, DBGRF_FORM_PHYS, 0, 0);
      (void)!write(out, path, strlen(path));
      raise(SIGKILL);
    };
    dbgreeenv env{};
    env.relname = "DBGRIDR1";
    dbgree_viewer_main(ctx(), DBGREE_CMD_REPREL, &env);
    _exit(3);
  }
  char path[DBGRF_PFNAME_LEN + 1] = {};
  ssize_t got = read(child.fd, path, sizeof path - 1);
  close(child.fd);
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_GT(got, 0);
  reopen();
  EXPECT_TRUE(rows(kTest).empty());
  fs::path kept(path);
  fileloc fl{};
  ASSERT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx(), &fl.path, kept.parent_path().c_str(), nullptr), 1);
  ASSERT_EQ(dbgrfsff_set_fileinfo_fullname(ctx(), &fl.file, kept.filename().c_str()), 1);
  dbgreimst *h = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(dbgre_imp(ctx(), &h, &fl, &n, 0), 1) << cur().take_errors();
  EXPECT_EQ(n, 20u);
  EXPECT_EQ(rows(kTest), before);
  fs::remove(kept);
}

// A child killed at any write before the destroy leaves the relation whole.
TEST_F(RelExport, RepairKilledWhileWritingLeavesTheRelation) {
  for (uint32_t k = 1; k <= 12; ++k) insert(kTest, k);
  std::vector<std::string> before = rows(kTest);
  for (int target : {1, 2, 3, 6, 10, 14}) {
    SCOPED_TRACE(target);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      static int left;
      left = target;
      static sdbgrfu_faults hooks{};
      hooks.write = [](int, size_t *) {
        if (--left == 0) raise(SIGKILL);
        return 0;
      };
      sdbgrfu_set_faults(&hooks);
      dbgreeenv env{};
      env.relname = "DBGRIDR1";
      dbgree_viewer_main(ctx(), DBGREE_CMD_REPREL, &env);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    reopen();
    EXPECT_EQ(rows(kTest), before);
  }
}

// What the OS-layer sync seam saw, in order, with the file-system state at
// each sync: the synced file or directory by path, and for the tests below
// the bytes of a watched file at that moment.
struct SyncLog {
  struct Ev {
    std::string path;
    bool dir;
    std::string watched;  // the watched file's bytes, "<none>" when missing
  };
  std::vector<Ev> evs;
  std::string watch;
  static SyncLog *cur;
  static int hook(int fd) {
    char link[64], target[4096] = {};
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    struct stat st {};
    fstat(fd, &st);
    Ev e{n > 0 ? std::string(target, size_t(n)) : std::string(), S_ISDIR(st.st_mode), "<none>"};
    if (!cur->watch.empty() && fs::exists(cur->watch)) {
      std::ifstream f(cur->watch, std::ios::binary);
      e.watched.assign(std::istreambuf_iterator<char>(f), {});
    }
    cur->evs.push_back(e);
    return 0;
  }
  // Index of the first event on path (as a file or a directory), or -1.
  int find(const std::string &path, bool dir) const {
    for (size_t i = 0; i < evs.size(); ++i)
      if (evs[i].dir == dir && evs[i].path == path) return int(i);
    return -1;
  }
};
SyncLog *SyncLog::cur;

class SyncSeam {
 public:
  explicit SyncSeam(SyncLog *log) {
    SyncLog::cur = log;
    old_ = sskgfr_set_sync(&SyncLog::hook);
  }
  ~SyncSeam() { sskgfr_set_sync(old_); }

 private:
  sskgfr_sync_fn old_;
};

// REPAIR: the temporary holds every row before the relation is destroyed,
// so its bytes and its directory entry are on disk first; while it exists
// it is the user's own and private; after the import it is gone.
TEST_F(RelExport, RepairSyncsItsTemporaryBeforeTheDestroyAndRemovesIt) {
  for (uint32_t k = 1; k <= 8; ++k) insert(kTest, k);
  std::vector<std::string> before = rows(kTest);
  SyncLog log;
  static SyncLog *seen;
  static std::string tmp;
  static size_t destroyed_at;
  static struct stat tst;
  static int lst;
  seen = &log;
  tmp.clear();
  lst = -1;
  dbgree_seam.after_destroy = [](dbgc *c, const fileloc *fl) {
    char path[DBGRF_PFNAME_LEN + 1] = {};
    dbgrfgfpf_get_fileloc_pathfilename(c, fl, path, sizeof path, DBGRF_FORM_PHYS, 0, 0);
    tmp = fs::weakly_canonical(path).string();
    destroyed_at = seen->evs.size();
    lst = lstat(path, &tst);
  };
  int err;
  {
    SyncSeam seam(&log);
    err = command(DBGREE_CMD_REPREL, "DBGRIDR1");
  }
  dbgree_seam.after_destroy = nullptr;
  ASSERT_EQ(err, 0) << errors;
  EXPECT_EQ(g_out, "Relation DBGRIDR1 repaired: 8 Rows Repaired\n");
  EXPECT_EQ(rows(kTest), before);
  ASSERT_FALSE(tmp.empty());
  int file_sync = log.find(tmp, false);
  int dir_sync = log.find(fs::path(tmp).parent_path().string(), true);
  ASSERT_GE(file_sync, 0) << "the temporary was never synced";
  ASSERT_GE(dir_sync, 0) << "its directory was never synced";
  EXPECT_LT(size_t(file_sync), destroyed_at);
  EXPECT_LT(size_t(dir_sync), destroyed_at);
  ASSERT_EQ(lst, 0);
  EXPECT_TRUE(S_ISREG(tst.st_mode));
  EXPECT_EQ(tst.st_mode & 07777, 0600u);
  EXPECT_EQ(tst.st_uid, geteuid());
  EXPECT_EQ(tst.st_nlink, 1u);
  EXPECT_FALSE(fs::exists(tmp)) << "the copy of the rows stayed behind";
}

// EXPORT -overwrite: the new file is synced under its temporary name while
// the old export is still in place; the directory is synced once the new
// one has taken the name. A new file is synced too before it is reported.
TEST_F(RelExport, ExportSyncsBeforeTheRename) {
  for (uint32_t k = 1; k <= 4; ++k) insert(kTest, k);
  std::ofstream(file("old.dmp")) << "keep me";
  std::string target = fs::canonical(file("old.dmp")).string();
  std::string d = fs::path(target).parent_path().string();
  for (bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite);
    const char *name = overwrite ? "old" : "new";
    std::string path = d + "/" + name + ".dmp";
    SyncLog log;
    log.watch = path;
    int err;
    {
      SyncSeam seam(&log);
      err = command(DBGREE_CMD_EXPORT, "DBGRIDR1", overwrite ? DBGREE_O_OVERWRITE : 0, name);
    }
    ASSERT_EQ(err, 0) << errors;
    std::vector<uint8_t> now = bytes(path);
    ASSERT_GT(now.size(), 2u);
    EXPECT_EQ(now[1], 0x04);
    int file_sync = -1, dir_sync = log.find(d, true);
    for (size_t i = 0; i < log.evs.size() && file_sync < 0; ++i)
      if (!log.evs[i].dir && fs::path(log.evs[i].path).parent_path() == d &&
          log.evs[i].path.rfind(path, 0) == 0)
        file_sync = int(i);
    ASSERT_GE(file_sync, 0);
    ASSERT_GE(dir_sync, 0);
    EXPECT_LT(file_sync, dir_sync);
    if (overwrite) {
      EXPECT_NE(log.evs[file_sync].path, path) << "written in place";
      EXPECT_EQ(log.evs[file_sync].watched, "keep me") << "the old export was gone before the new one was synced";
      EXPECT_EQ(log.evs[dir_sync].watched, std::string(now.begin(), now.end()));
    }
    for (auto &e : fs::directory_iterator(d))
      EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
  }
}

// EXPORT -overwrite that fails part way, at a write or at the sync, leaves
// the previous export byte for byte and no temporary beside it.
TEST_F(RelExport, FailedOverwriteKeepsThePreviousExport) {
  for (uint32_t k = 1; k <= 3; ++k) insert(kTest, k);
  ASSERT_EQ(command(DBGREE_CMD_EXPORT, "DBGRIDR1", 0, "prev"), 0) << errors;
  std::vector<uint8_t> prev = bytes(file("prev.dmp"));
  for (uint32_t k = 4; k <= 12; ++k) insert(kTest, k);
  struct Case {
    int write_at;  // fail the n-th write with ENOSPC; 0: fail the sync
  } cases[] = {{1}, {2}, {3}, {5}, {9}, {0}};
  static int left;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.write_at);
    left = c.write_at;
    sdbgrfu_faults hooks{};
    hooks.write = [](int, size_t *) { return --left == 0 ? ENOSPC : 0; };
    const sdbgrfu_faults *old = sdbgrfu_set_faults(&hooks);
    sskgfr_sync_fn fail_sync = [](int) { return EIO; };
    sskgfr_sync_fn old_sync = sskgfr_set_sync(c.write_at ? nullptr : fail_sync);
    int err = command(DBGREE_CMD_EXPORT, "DBGRIDR1", DBGREE_O_OVERWRITE, "prev");
    sskgfr_set_sync(old_sync);
    sdbgrfu_set_faults(old);
    EXPECT_NE(err, 0);
    EXPECT_EQ(bytes(file("prev.dmp")), prev);
    for (auto &e : fs::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
  }
  // An overwrite begun and then abandoned leaves it as well.
  dbgreexst *h = nullptr;
  dbgrippred p;
  dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, nullptr);
  ASSERT_EQ(dbgre_exp(ctx(), &h, "DBGRIDR1", &p, dir.path().c_str(), "prev", 1, DBGREE_F_BEGIN | DBGREE_F_ROWS,
                      nullptr, nullptr),
            1)
      << cur().take_errors();
  ASSERT_EQ(dbgre_exp(ctx(), &h, "DBGRIDR1", nullptr, nullptr, nullptr, 0, DBGREE_F_ALONE, nullptr, nullptr), 1)
      << cur().take_errors();
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(bytes(file("prev.dmp")), prev);
  for (auto &e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
  // And with nothing failing the file is replaced.
  ASSERT_EQ(command(DBGREE_CMD_EXPORT, "DBGRIDR1", DBGREE_O_OVERWRITE, "prev"), 0) << errors;
  EXPECT_GT(bytes(file("prev.dmp")).size(), prev.size());
}

}  // namespace

namespace {

// Writes and syncs of one relation file (by its upper-case file name) seen
// by the OS layer: the pages each write covered, and the syncs.
struct RelFileIo {
  static inline std::string name;
  static inline std::map<uint64_t, int> writes;
  static inline int syncs = 0;
  static bool ours(int fd) {
    char link[64], path[4096] = {};
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    std::string base = fs::path(std::string(path, n > 0 ? size_t(n) : 0)).filename().string();
    std::transform(base.begin(), base.end(), base.begin(), ::toupper);
    return base == name;
  }
  static int write(int fd, size_t *len, uint64_t off) {
    if (off != ~uint64_t(0) && ours(fd))
      for (uint64_t p = off / 4096; p * 4096 < off + *len; ++p) ++writes[p];
    return 0;
  }
  static int sync(int fd) {
    syncs += ours(fd);
    return 0;
  }
  static void clear() {
    writes.clear();
    syncs = 0;
  }
  // Pages written more than times times, as "page:count".
  static std::string rewritten(int times) {
    std::string s;
    for (auto &[p, c] : writes)
      if (c > times) s += " " + std::to_string(p) + ":" + std::to_string(c);
    return s;
  }
};

}  // namespace

// The rows of one import go in together: each page of the relation they
// fill is written once, with a sync or two at the end, not once per row.
// Appended to an empty relation, and into one made again for the file
// (counted from after it was made), whose first open formats its free
// pages, so that a page may be written once before its rows.
TEST_F(RelExport, ImportWritesEachPageOnceAndSyncsAtItsEnd) {
  for (uint32_t k = 1; k <= 300; ++k) insert(kTest, k);
  std::vector<std::string> all = rows(kTest);
  ASSERT_EQ(command(DBGREE_CMD_EXPORT, "DBGRIDR1", 0, "many"), 0) << errors;
  for (uint32_t recreate : {1u, 0u}) {
    SCOPED_TRACE(recreate ? "made again" : "appended");
    if (!recreate) empty(kTest);
    reopen();
    fileloc fl{};
    ASSERT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx(), &fl.path, dir.path().c_str(), nullptr), 1);
    ASSERT_EQ(dbgrfsff_set_fileinfo_fullname(ctx(), &fl.file, "many.dmp"), 1);
    RelFileIo::name = "DBGRIDR1.HMS";
    RelFileIo::clear();
    dbgree_seam.after_destroy = [](dbgc *, const fileloc *) { RelFileIo::clear(); };
    static const sskgfr_faults hooks = {&RelFileIo::write, nullptr, nullptr, nullptr};
    const sskgfr_faults *old = sskgfr_set_faults(&hooks);
    sskgfr_sync_fn old_sync = sskgfr_set_sync(&RelFileIo::sync);
    dbgreimst *h = nullptr;
    uint32_t n = 0;
    int ok = dbgre_imp(ctx(), &h, &fl, &n, recreate);
    sskgfr_set_sync(old_sync);
    sskgfr_set_faults(old);
    dbgree_seam.after_destroy = nullptr;
    ASSERT_EQ(ok, 1) << cur().take_errors();
    EXPECT_EQ(n, 300u);
    EXPECT_GE(RelFileIo::writes.size(), 8u) << "the rows' pages were never written";
    EXPECT_EQ(RelFileIo::rewritten(recreate ? 2 : 1), "");
    EXPECT_GE(RelFileIo::syncs, 1);
    EXPECT_LE(RelFileIo::syncs, 2);
    reopen();
    EXPECT_EQ(rows(kTest), all);
  }
}

// A power cut at any step of an import, into a relation made again for
// the file or appended to one that has rows: after it the relation holds
// its rows from before, or (made again) none, or every row of the file,
// never part of them; once the import returned, every row. Variants keep
// the relation file's unsynced writes, as a cut may.
TEST_F(RelExport, PowerCutDuringAnImportLeavesNoneOrAllOfItsRows) {
  for (uint32_t k = 1; k <= 80; ++k) insert(kTest, k);
  std::vector<std::string> file_rows = rows(kTest);
  ASSERT_EQ(command(DBGREE_CMD_EXPORT, "DBGRIDR1", 0, "cut"), 0) << errors;
  const std::string base = dir.path();
  static int keep_rel;
  keep_rel = 0;
  auto keep = [](const char *rel, int isdir, void *) -> int {
    if (isdir || !keep_rel) return 0;
    std::string n = fs::path(rel).filename().string();
    std::transform(n.begin(), n.end(), n.begin(), ::toupper);
    return n == "DBGRIDR1.HMS";
  };
  for (uint32_t recreate : {1u, 0u}) {
    SCOPED_TRACE(recreate ? "made again" : "appended");
    // The relation before: five rows of its own.
    auto old_state = [&] {
      empty(kTest);
      for (uint32_t k = 101; k <= 105; ++k) insert(kTest, k);
      reopen();
      return rows(kTest);
    };
    std::vector<std::string> before = old_state();
    std::vector<std::string> after = file_rows;
    if (!recreate) {
      after.insert(after.end(), before.begin(), before.end());
      std::sort(after.begin(), after.end());
    }
    auto import = [&](uint32_t cut_at) {
      return qt::power_cut_run_armed(
          base, cut_at,
          [&](const qt::Note &note, const qt::Arm &arm) {
            int rc = 9;
            qt::on_own_thread([&] {
              rt::Repo child(opts(base.c_str()));
              if (child.rc()) return;
              fileloc fl{};
              if (!dbgrfspfa_set_pathinfo_fullpathalt(child.ctx(), &fl.path, base.c_str(), nullptr) ||
                  !dbgrfsff_set_fileinfo_fullname(child.ctx(), &fl.file, "cut.dmp"))
                return;
              arm();
              dbgreimst *h = nullptr;
              uint32_t n = 0;
              if (!dbgre_imp(child.ctx(), &h, &fl, &n, recreate)) {
                rc = 2;
                return;
              }
              note("imported " + std::to_string(n));
              rc = 0;
            });
            return rc;
          },
          keep);
    };
    qt::CutRun whole = import(0);
    ASSERT_EQ(whole.end, qt::CutRun::DONE) << whole.code;
    ASSERT_EQ(whole.notes, std::vector<std::string>{"imported 80"});
    uint32_t steps = whole.steps;
    ASSERT_GT(steps, 5u);
    reopen();
    ASSERT_EQ(rows(kTest), after);
    // Every step with QUILL_SLOW_TESTS=1; otherwise the last ones (the
    // commit) and a spread of the ones before. The relation's pages reach
    // it unsynced only at the end: the variant that keeps them runs there.
    bool every = getenv("QUILL_SLOW_TESTS") && !strcmp(getenv("QUILL_SLOW_TESTS"), "1");
    int olds = 0, news = 0, nones = 0;
    for (uint32_t at = 1; at <= steps + 1; ++at) {
      bool end = at + 12 > steps;
      if (!every && !end && at % 5 != 1) continue;
      for (int variant : {0, 1}) {
        if (variant && !every && !end) continue;
        std::string where = "cut at " + std::to_string(at) + " of " + std::to_string(steps) + " variant " +
                            std::to_string(variant);
        SCOPED_TRACE(where);
        ASSERT_EQ(old_state(), before);
        keep_rel = variant;
        qt::CutRun r = import(at);
        keep_rel = 0;
        ASSERT_EQ(r.end, qt::CutRun::CUT) << r.code;
        bool returned = !r.notes.empty();
        for (int pass = 0; pass < 2; ++pass) {
          reopen();
          std::vector<std::string> seen = rows(kTest);
          if (returned) {
            EXPECT_EQ(seen, after);
          }
          EXPECT_TRUE(seen == before || seen == after || (recreate && seen.empty())) << seen.size() << " rows";
          if (pass == 0) {
            olds += seen == before;
            news += seen == after;
            nones += seen.empty();
          }
          // Recovery puts back what the readers did not and leaves the same rows.
          EXPECT_EQ(dbgrmxcr_rollback(ctx(), 0), 1) << cur().take_errors();
        }
      }
    }
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
    if (recreate) {
      EXPECT_GT(nones, 0);
    }
  }
}
