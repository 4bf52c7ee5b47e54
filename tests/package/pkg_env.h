// Packaging tests: a stand-alone context with its repository in a fresh
// temporary home, record builders and a capture of the printed output.
#ifndef QUILL_TESTS_PACKAGE_PKG_ENV_H
#define QUILL_TESTS_PACKAGE_PKG_ENV_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/package/dbgp.h"
#include "diag/package/dbgpd.h"
#include "diag/package/dbgpm.h"
#include "diag/repository/catalog/dbgripcr.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/home/dbgr.h"
#include "diag/home/dbgrfr.h"
#include "diag/incident/dbgrim.h"
#include "kernel/kgsm.h"
#include "platform/nls/ldi.h"
#include "repository/repo_env.h"

namespace pkt {

inline std::string &out() {
  static std::string s;
  return s;
}
inline int capture(kgsmp *, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = rt::vappend(out(), fmt, ap);
  va_end(ap);
  return n;
}

// An INCIDENT_FILE row through the incident store's own writer; "" or
// what failed.
inline std::string add_incfile(dbgc *ctx, uint64_t iid, const std::string &path, uint32_t flags = 0) {
  dbgrifr fr;
  memset(&fr, 0, sizeof fr);
  fr.iid = iid;
  fr.flags = flags;
  if (!dbgrfifh_init_filehdl(ctx, &fr.bfile) ||
      !dbgrfcsf_convert_string_fileloc(ctx, path.c_str(), 0, &fr.bfile.location))
    return "parse " + path;
  if (dbgc_protect(ctx, [&] { dbgrimafi_add_incfile_immed(ctx, &fr, 0); })) return "insert " + path;
  return "";
}

inline dbgpm_pkgrec pkg(const std::string &name) {
  dbgpm_pkgrec r;
  memset(&r, 0, sizeof r);
  memcpy(r.name, name.data(), name.size());
  r.name_len = uint16_t(name.size());
  r.correlation_level = 2;
  return r;
}
inline dbgpm_pkgincrec pinc(uint64_t p, uint64_t i, uint32_t type, uint32_t exclude, uint64_t prob = 7) {
  return dbgpm_pkgincrec{p, prob, i, type, exclude};
}

// Now less whole seconds, as a timestamp with time zone.
inline ldidate seconds_ago(double seconds) {
  ldidate now, out;
  EXPECT_EQ(sLdiGetDate(&now, LDI_TSTZ, 0, 0), 0);
  ldiinter iv;
  char num[32];
  snprintf(num, sizeof num, "%lld", static_cast<long long>(seconds));
  EXPECT_EQ(LdiInterFromString(num, strlen(num), LDIU_SECOND, &iv), 0);
  EXPECT_EQ(LdiDateInterSubtract(nullptr, nullptr, &now, &iv, &out), 0);
  return out;
}
inline ldidate minutes_ago(double minutes) { return seconds_ago(minutes * 60); }
inline ldidate days_ago(double days) { return seconds_ago(days * 86400); }

// A package's file rows that have a metadata row, in the relation's order:
// the recorded name (the full name where there is one), the row's exclude
// and the metadata's flags. The reads signal: call it in an error frame.
// Calls each with the package's file rows, in the order the relation
// gives them. The reads signal: call it in an error frame.
inline void each_pkg_file(dbgc *ctx, uint64_t pkgid, const std::function<void(const dbgpm_pkgfilerec &)> &each) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "package_id = :1");
  dbgrippred_add_bind(ctx, &pred, &pkgid, 8, DBGRM_T_SEQ, 1);
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  dbgpm_pkgfilerec pf;
  while (dbgrip_relation_iterator(ctx, &it, DBGPM_RID_PKGFILE, nullptr, DBGRIP_MODE_READ, &pf, &pred) &&
         !(it.flags & DBGRIPIT_EOD))
    each(pf);
  dbgripsit_stop_iterator_p(ctx, &it);
}

struct PkgFile {
  std::string name;
  uint32_t exclude;
  uint32_t flags;
};
inline std::vector<PkgFile> pkg_files(dbgc *ctx, uint64_t pkgid) {
  std::vector<PkgFile> out;
  each_pkg_file(ctx, pkgid, [&](const dbgpm_pkgfilerec &pf) {
    dbgpm_filemdrec m;
    if (!dbgpmReadFileMetadata(ctx, pf.file_id, &m)) return;
    fileloc fl;
    memcpy(&fl, m.bfile, sizeof fl);
    out.push_back({fl.file.fullname[0] ? fl.file.fullname : fl.file.name, pf.exclude, m.flags});
  });
  return out;
}

class PkgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    trace_.emplace(ctx()->gp, capture);
    out().clear();
  }
  void TearDown() override {
    software_home_.reset();
    trace_.reset();
  }
  dbgc *ctx() { return repo.ctx(); }
  // The home the context works in, and its base: the default home unless
  // a test selected another.
  std::string home() { return DBGR_GET_HVDHOME(ctx(), repo.hvd()->cursel)->homedir; }
  std::string base() { return DBGR_GET_HVDHOME(ctx(), repo.hvd()->cursel)->basedir; }
  // Makes a home of the same product in a second base the current one,
  // with its relations, as the interpreter does for SET HOMEPATH: the
  // default home then differs from the one packaging must use.
  void select_other_home() {
    std::string b = repo.tmp() + "/selected";
    ASSERT_EQ(system(("mkdir -p '" + b + "'").c_str()), 0);
    const hvdhome *def = DBGR_GET_HVDHOME(ctx(), 0);
    hvdhome built;
    memset(&built, 0, sizeof built);
    ASSERT_EQ(run_call([&] {
                if (!dbgrbah_build_hvd_home(ctx(), b.c_str(), def->prodtype, def->prodid, def->instid,
                                            def->baseflag, &built, 1) ||
                    !dbgrsca_set_client_hvdhome(ctx(), built.homedir) || !dbgrsarh_set_hvdread_homeloc(ctx(), 1) ||
                    !dbgrsawh_set_hvdwrite_homeloc(ctx(), 1) || !dbgripacrr_autocrea_regrltn(ctx(), 0))
                  kgerse(ctx()->gp);
              }),
              "");
    ASSERT_EQ(home(), b + "/diag/kalvo/db/db1");
    ASSERT_NE(home(), repo.home());
  }
  // Back to the default home (for tests whose other layers write there).
  void use_default_home() { ASSERT_EQ(dbgruca_unset_client_hvdhome(ctx()), 1); }
  // Runs a call that signals; "" or the error stack.
  template <class F>
  std::string run_call(F &&f) {
    if (dbgc_protect(ctx(), f)) return repo.take_errors();
    return "";
  }
  std::string rc(int ok) { return ok ? "" : repo.take_errors(); }
  // Rows of the incident layer's relations that packaging reads, written as
  // their bytes lie; "" or the error stack. An INCIDENT row of problem pid,
  // created ago minutes back:
  std::string insert_incident(uint64_t iid, uint64_t pid, double ago, uint32_t flags = 0, uint32_t flood = 0) {
    alignas(8) uint8_t rec[DBGPM_INCREC_SIZE] = {};
    memcpy(rec, &iid, 8);
    memcpy(rec + 8, &pid, 8);
    ldidate t = minutes_ago(ago);
    memcpy(rec + 16, &t, sizeof t);
    uint16_t len = sizeof t;
    memcpy(rec + 36, &len, 2);
    memcpy(rec + 68, &flags, 4);
    memcpy(rec + 72, &flood, 4);
    return run_call([&] { dbgpmInsertAny(ctx(), 2, rec); });
  }
  // A PROBLEM row with its key.
  std::string insert_problem(uint64_t pid, const std::string &key) {
    alignas(8) uint8_t rec[DBGPM_PRBREC_SIZE] = {};
    memcpy(rec, &pid, 8);
    memcpy(rec + 88, key.data(), key.size());
    uint16_t len = uint16_t(key.size());
    memcpy(rec + 640, &len, 2);
    return run_call([&] { dbgpmInsertAny(ctx(), 3, rec); });
  }
  // A key row of an incident.
  std::string insert_key(uint64_t iid, const std::string &name, const std::string &value, uint32_t flags) {
    alignas(8) uint8_t rec[612] = {};
    memcpy(rec, &iid, 8);
    memcpy(rec + 8, &flags, 4);
    memcpy(rec + 12, name.data(), name.size());
    uint16_t n = uint16_t(name.size()), v = uint16_t(value.size());
    memcpy(rec + 78, &n, 2);
    memcpy(rec + 80, value.data(), value.size());
    memcpy(rec + 608, &v, 2);
    return run_call([&] { dbgpmInsertAny(ctx(), 4, rec); });
  }
  // TALVEK_HOME (the software home) names dir until the test ends.
  void software_home(const std::string &dir) { software_home_ = std::make_unique<rt::Env>("TALVEK_HOME", dir.c_str()); }
  rt::Repo repo;

 private:
  std::optional<rt::TracePrintf> trace_;
  std::unique_ptr<rt::Env> software_home_;
};

// Package tests in a selected home that is not the context's default.
class SelHomeTest : public PkgTest {
 protected:
  void SetUp() override {
    PkgTest::SetUp();
    if (HasFatalFailure()) return;
    select_other_home();
  }
};

// The read-only home setting as the interpreter environment holds it (a
// flag word, then the home and the base, each ended by a zero byte),
// handed down to packaging for the object's life as the interpreter does.
class RoSetting {
 public:
  RoSetting(const std::string &home, const std::string &base, uint32_t flags = DBGPM_RO_HOME_SET)
      : flags_(flags) {
    memcpy(values_, home.c_str(), home.size() + 1);
    memcpy(values_ + home.size() + 1, base.c_str(), base.size() + 1);
    dbgpmSetReadOnlySetting(&flags_, values_, sizeof values_);
  }
  ~RoSetting() { dbgpmSetReadOnlySetting(nullptr, nullptr, 0); }
  RoSetting(const RoSetting &) = delete;
  RoSetting &operator=(const RoSetting &) = delete;

 private:
  uint32_t flags_;
  uint8_t values_[sizeof cienv::zmw_test_values] = {};
};

}  // namespace pkt

#endif
