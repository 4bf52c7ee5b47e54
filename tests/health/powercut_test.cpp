// Power cuts across the layers that promise to keep things: incidents made
// at once, staged in both forms and through the extractor's road, SWEEP,
// PURGE, a health-check run with its report, a user-action run that
// records its result, alert appends, package generation and unpack. Each flow runs in a child over a
// copy of a prepared home and is cut before every sync (see cut_points);
// the parent then opens the home, sweeps, and checks one model: what a call
// reported done is there whole, every file an incident's row names holds
// what was written before the row, nothing half-made reads as complete,
// and the next creation works.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "diag/core/dbgd.h"
#include "diag/core/dbgdpcmd.h"
#include "diag/extractor/dbgeum.h"
#include "diag/incident/dbgrig.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/language/dbgvg.h"
#include "diag/package/dbgp.h"
#include "diag/package/dbgpm.h"
#include "diag/package/dbgpu.h"
#include "diag/repository/alert/dbgrl.h"
#include "diag/repository/catalog/dbgripst.h"
#include "diag/repository/catalog/dbgripsw.h"
#include "diag/home/dbgr.h"
#include "diag/home/dbgrf.h"
#include "health/hm_report.h"
#include "incident/incenv.h"
#include "support/powercut.h"

namespace {

namespace fs = std::filesystem;

// The copy of the prepared home that each run works on, always at the same
// path: stored locations are relative to the base, but nothing is left to
// chance.
struct World {
  qt::TempDir top;
  std::string tmpl = top.path() + "/tmpl", work = top.path() + "/work";
  std::string base() const { return work + "/base"; }
  void reset() {
    fs::remove_all(work);
    fs::copy(tmpl, work, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
};

std::unique_ptr<rt::Repo> open_home(const std::string &base) {
  rt::RepoOpts o;
  o.base = base.c_str();
  return std::make_unique<rt::Repo>(o);
}

// ------------------------------------------------------------ the flows

const char kKeyName[] = "K";

// A handle with an alert and, for the immediate road, two keys.
std::unique_ptr<dbgriichd> handle(dbgc *c, const std::string &pkey, bool keys = true) {
  auto h = std::make_unique<dbgriichd>();
  if (!dbgrim_init_ichd(c, h.get())) return nullptr;
  dbgrim_pack_incinfo(c, &h->hdr, "DUD", 600, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, pkey.data(),
                      uint16_t(pkey.size()), 0);
  if (keys) {
    dbgrimpimd_pack_incmd(c, &h->ika, 0, kKeyName, 1, "a", 1, 0);
    dbgrimpimd_pack_incmd(c, &h->ika, 0, kKeyName, 1, "b", 1, 0);
  }
  // The handle keeps the message pointer until the creation writes it.
  dbgrim_pack_alert(c, &h->hdr, 2, h->hdr.pkey, "/p", nullptr, "power cut incident");
  return h;
}

bool set_staging(dbgc *c, bool xml) {
  dbgdPrsCtx *ph = nullptr;
  if (!dbgdInitParse(c, &ph)) return false;
  std::string ev = xml ? "enable_xml_inc_staging level=1" : "enable_xml_inc_staging level=0";
  return dbgdParseCmd(c, nullptr, nullptr, ph, ev.data(), uint32_t(ev.size()), 0, 0, nullptr) != 0;
}

int immediate(dbgc *c, const qt::Note &note) {
  for (int i = 0; i < 2; ++i) {
    auto h = handle(c, "PK-now-" + std::to_string(i));
    if (!h || !dbgrim_create_incident(c, &h->hdr, 0)) return 1;
    note("inc " + std::to_string(h->hdr.iid));
  }
  return 0;
}

// A staged incident with id iid: two keys in the first document; ended
// (published) but not swept.
bool stage_one(dbgc *c, uint64_t iid, bool xml) {
  if (!set_staging(c, xml)) return false;
  auto h = handle(c, "PK-stg-" + std::to_string(iid), false);
  if (!h) return false;
  if (!dbgrimbsi_begin_staged_inc(c, &h->hdr, iid)) return false;
  if (!dbgrim_create_incident(c, &h->hdr, 0)) return false;
  dbgrimpimd_pack_incmd(c, &h->ika, iid, kKeyName, 1, "a", 1, 0);
  dbgrimpimd_pack_incmd(c, &h->ika, iid, kKeyName, 1, "b", 1, 0);
  if (!dbgriminmd_ins_incmd(c, h.get(), &h->ika, DBGRIM_KF_STAGED)) return false;
  return dbgrimesi_end_staged_inc(c, &h->hdr, iid) != 0;
}

int staged(dbgc *c, const qt::Note &note, bool xml) {
  for (uint64_t iid : {101, 102}) {
    if (!stage_one(c, iid, xml)) return 1;
    note("staged " + std::to_string(iid));
  }
  return 0;
}

std::string post_key(int n) { return "DUD 48001 [power cut error " + std::to_string(n) + "]"; }

// Internal errors raised where the repository is on: the extractor stages
// and sweeps each incident before the error returns.
int posted(dbgc *c, const qt::Note &note, bool xml) {
  if (!set_staging(c, xml)) return 1;
  kgsmp *gp = c->gp;
  for (int n = 1; n <= 2; ++n) {
    std::string text = "power cut error " + std::to_string(n);
    kge_protect(gp, [&] { kgesin(gp, dbgc_fac(c), text.c_str(), 0); }, [](int) {});
    kgeres_where(gp, "power cut");
    note("post " + std::to_string(n));
  }
  return 0;
}

int sweep(dbgc *c, const qt::Note &note) {
  if (!dbgrimswir_sweep_inc_range(c, 0, 0, nullptr)) return 1;
  note("swept");
  return 0;
}

int purge(dbgc *c, const qt::Note &note) {
  uint64_t id = 1;
  dbgrippred p;
  dbgrippredi_init_pred_2(&p, DBGRIM_PRED_IID, nullptr);
  dbgrippred_add_bind(c, &p, &id, 8, DBGRM_T_SEQ, 1);
  if (!dbgrim_purge_incident(c, &p)) return 1;
  note("purged 1");
  return 0;
}

int health_run(dbgc *c, const qt::Note &note) {
  dbgfdin_diagctx_init_nls(c);
  dbghmo_runobj obj;
  memset(&obj, 0, sizeof obj);
  uint64_t id = 0;
  dbghmo_infolist *ifl = nullptr;
  if (!dbghmo_infolist_allocate_object(c, 0, 0, 1, dbghmo_alloc, &ifl) ||
      !dbghmo_infolist_param_add_text(c, ifl, "p1", "v1", 2, 1))
    return 6;
  if (!dbghmo_initialize_run_object(c, &obj, "pc1", "chk", 0, 20, 1, 0, 0, ifl)) return 1;
  if (!dbghmo_create_run_object(c, &obj, &id)) return 2;
  obj.rec.status = 7;
  if (!dbghmo_update_run_object(c, &obj, DBGHMO_RUN_END)) return 3;
  if (!dbghmo_free_run_object_contents(c, dbghmo_free, &obj)) return 4;
  note("run " + std::to_string(id));
  char fname[DBGHMR_FNAME_SIZE] = "";
  if (!dbghmr_create_run_report(c, nullptr, id, nullptr, nullptr, fname)) return 5;
  note("report " + std::to_string(id));
  return 0;
}

int alerts(dbgc *c, const qt::Note &note) {
  for (int i = 0; i < 3; ++i) {
    std::string text = "power cut alert " + std::to_string(i);
    dbgrlWriteAlertText(c, nullptr, text.data(), uint32_t(text.size()));
    note("alert " + text);
  }
  return 0;
}

// A user action whose driver exits at once, attached to incident 1.
template <class T>
void put_text(char *dst, T *len, const std::string &v) {
  memcpy(dst, v.data(), v.size());
  *len = T(v.size());
}
const char kAction[] = "PCACT";

int user_action_setup(dbgc *c) {
  // The product's script directory lies beside the base.
  std::string bin = std::string(dbgr_cur_home(c)->homedir) + "/../../../../../kalvo/bin";
  fs::create_directories(bin);
  std::ofstream(bin + "/pc.pl") << "exit(0);\n";
  uint64_t iid = 0;
  if (!dbgeuCreateIncident(c, "Other", &iid) || iid != 1) return 1;
  dbgeumactdef d{};
  put_text(d.action_name, &d.action_name_len, std::string(kAction));
  put_text(d.component_name, &d.component_name_len, std::string("kalvo"));
  put_text(d.driver, &d.driver_len, std::string("pc.pl"));
  put_text(d.command, &d.command_len, std::string("c"));
  d.num_parameters = 1;
  dbgeumprmdef p{};
  put_text(p.action_name, &p.action_name_len, std::string(kAction));
  put_text(p.parameter_name, &p.parameter_name_len, std::string("p1"));
  p.position = 1;
  if (!dbgeuAddActionDef(c, &d, 1, &p, 1)) return 2;
  dbgeumact a{};
  a.incident_id = iid;
  put_text(a.action_name, &a.action_name_len, std::string(kAction));
  a.invocation_id = 1;
  dbgeumprm v{};
  v.incident_id = iid;
  put_text(v.action_name, &v.action_name_len, std::string(kAction));
  v.invocation_id = 1;
  v.position = 1;
  put_text(v.parameter_value, &v.parameter_value_len, std::string("x"));
  return dbgeuAddActions(c, &a, 1, &v, 1) ? 0 : 3;
}

int user_action(dbgc *c, const qt::Note &note) {
  static cienv env{};
  env.flags = CIENV_TERMOUT;
  cienvp = &env;
  if (!dbgeuExecuteAction(c, 1, kAction, 1, "", "", 0)) return 1;
  note("action 1");
  return 0;
}

// A package of incident 1 and a file of its directory, generated into
// "out" beside the base; an unpack goes to "fresh" beside it.
const char kPkgName[] = "pc";
std::string beside(dbgc *c, const char *name) {
  return (fs::path(dbgr_cur_home(c)->basedir).parent_path() / name).string();
}
std::string pkg_file(dbgc *c) { return std::string(dbgr_cur_home(c)->homedir) + "/incident/incdir_1/a.trc"; }
std::string pkg_text() {
  std::string t;
  for (int i = 0; t.size() < 96 * 1024; ++i) t += "trace line " + std::to_string(i * 7919 % 100003) + "\n";
  return t;
}
// The file's path in an archive and below an unpack directory.
std::string pkg_member(dbgc *c) {
  std::string home = dbgr_cur_home(c)->homedir, base = fs::path(dbgr_cur_home(c)->basedir).string();
  return fs::path(home).lexically_relative(base).string() + "/incident/incdir_1/a.trc";
}
std::string pkg_archive(dbgc *c, uint32_t seq) {
  return beside(c, "out") + "/" + kPkgName + "_COM_" + std::to_string(seq) + ".zip";
}

int package_setup(dbgc *c) {
  // Packaging names its files through the software home's variable; an
  // empty one is as unset to it.
  const char *sw = getenv("TALVEK_HOME");
  if (!sw || !*sw) setenv("TALVEK_HOME", beside(c, "").c_str(), 1);
  auto h = handle(c, "PK-pkg");
  if (!h || !dbgrim_create_incident(c, &h->hdr, 0) || h->hdr.iid != 1) return 1;
  fs::create_directories(fs::path(pkg_file(c)).parent_path());
  std::ofstream(pkg_file(c)) << pkg_text();
  fs::create_directories(beside(c, "out"));
  fs::create_directories(beside(c, "fresh"));
  uint64_t id = 0, iid = 1;
  std::string f = pkg_file(c);
  const char *files[] = {f.c_str()};
  if (!dbgpCreatePackageFromInc(c, &id, 2, &iid, 1) || id != 1 || !dbgpNamePackage(c, id, kPkgName, 2) ||
      !dbgpAddFileNames(c, id, files, 1))
    return 2;
  return 0;
}

int generate(dbgc *c, const qt::Note &note) {
  uint32_t seq = 0;
  if (!dbgpGeneratePackage(c, 1, 0, beside(c, "out").c_str(), &seq)) return 1;
  note("gen " + std::to_string(seq));
  return 0;
}

int generated_package(dbgc *c) {
  if (int rc = package_setup(c)) return rc;
  return generate(c, [](const std::string &) {});
}

int unpack(dbgc *c, const qt::Note &note) {
  if (!dbgpUnpackPackage(c, pkg_archive(c, 1).c_str(), beside(c, "fresh").c_str(), 0)) return 1;
  note("unpacked 1");
  return 0;
}

// ------------------------------------------------------------ the model

struct Promises {
  std::set<uint64_t> incs, staged, purged, runs, reports, actions, gens, unpacked;
  std::set<int> posts;
  std::vector<std::string> alerts;
  bool swept = false;
};
Promises read_notes(const std::vector<std::string> &notes) {
  Promises p;
  for (const std::string &n : notes) {
    std::istringstream in(n);
    std::string kind;
    in >> kind;
    uint64_t v = 0;
    if (kind == "alert") {
      p.alerts.push_back(n.substr(6));
      continue;
    }
    if (kind == "swept") {
      p.swept = true;
      continue;
    }
    in >> v;
    if (kind == "inc") p.incs.insert(v);
    else if (kind == "staged") p.staged.insert(v);
    else if (kind == "post") p.posts.insert(int(v));
    else if (kind == "purged") p.purged.insert(v);
    else if (kind == "run") p.runs.insert(v);
    else if (kind == "report") p.reports.insert(v);
    else if (kind == "action") p.actions.insert(v);
    else if (kind == "gen") p.gens.insert(v);
    else if (kind == "unpacked") p.unpacked.insert(v);
    else ADD_FAILURE() << "unknown note " << n;
  }
  return p;
}

std::string run_out(const std::string &cmd) {
  std::string out;
  FILE *f = popen(cmd.c_str(), "r");
  if (!f) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// An archive passes unzip -t and holds the package's file whole.
void expect_archive_whole(dbgc *c, const std::string &path, const std::string &where) {
  EXPECT_EQ(run_out("unzip -tqq '" + path + "' >/dev/null 2>&1; echo $?"), "0\n") << where << ": " << path;
  EXPECT_TRUE(run_out("unzip -p '" + path + "' '" + pkg_member(c) + "' 2>/dev/null") == pkg_text())
      << where << ": " << path << " without its file";
}

// Package 1's rows: every sequence whose row says generated (status 4)
// names a whole archive, and so does every generation that returned; the
// next generation works.
void check_generated(dbgc *c, const Promises &p, const std::string &where) {
  dbgpm_pkgrec pkg;
  int have = 0;
  ASSERT_EQ(dbgc_protect(c, [&] { have = dbgpmReadPkg(c, 1, &pkg); }), 0) << where << ": " << inc::take(c).text;
  ASSERT_EQ(have, 1) << where << ": the package row lost";
  std::set<uint32_t> done;
  for (uint32_t s = 1; s <= pkg.last_sequence + 1; ++s) {
    dbgpm_pkghistrec h;
    int got = 0;
    ASSERT_EQ(dbgc_protect(c, [&] { got = dbgpmReadPkgHist(c, 1, s, &h); }), 0) << where;
    if (!got || h.status < 4) continue;
    done.insert(s);
    expect_archive_whole(c, std::string(h.physical_file, h.physical_file_len), where + ", sequence " + std::to_string(s));
  }
  for (uint64_t s : p.gens) {
    EXPECT_EQ(done.count(uint32_t(s)), 1u) << where << ": generated sequence " << s << " not recorded";
    EXPECT_GE(pkg.last_sequence, s) << where;
  }
  // The cut keeps the output directory's names as they were (see
  // keep_out): an archive under its final name is whole all the same.
  std::string out = beside(c, "out");
  for (const auto &e : fs::directory_iterator(out)) {
    std::string n = e.path().filename().string();
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".zip") == 0)
      expect_archive_whole(c, e.path().string(), where + ", under its final name");
  }
  uint32_t seq = 0;
  ASSERT_EQ(dbgpGeneratePackage(c, 1, 0, out.c_str(), &seq), 1) << where << ": " << inc::take(c).text;
  EXPECT_EQ(seq, pkg.last_sequence + 1) << where;
  expect_archive_whole(c, pkg_archive(c, seq), where + ", the next generation");
  // The next generation leaves nothing of the cut one's (nor its own).
  for (const auto &e : fs::directory_iterator(out)) {
    std::string n = e.path().filename().string();
    EXPECT_TRUE(n.size() > 4 && n.compare(n.size() - 4, 4, ".zip") == 0) << where << ": left in out: " << n;
  }
}

int keep_out(const char *rel, int dir, void *) { return dir && !strcmp(rel, "out"); }

// A purged incident's directory stays removed once the purge returned.
void check_purged(dbgc *c, const Promises &p, const std::string &where) {
  for (uint64_t i : p.purged)
    EXPECT_FALSE(fs::exists(std::string(dbgr_cur_home(c)->homedir) + "/incident/incdir_" + std::to_string(i)))
        << where << ": the directory of purged incident " << i << " back";
}

// The unpack directory: a sequence its history records has the file
// whole and the package's rows (whether or not the call returned before
// the cut), one that returned is recorded; a forced unpack then completes.
void check_unpacked(dbgc *c, const Promises &p, const std::string &where) {
  std::string fresh = beside(c, "fresh"), target = fresh + "/" + pkg_member(c);
  std::string home = fresh + "/" + fs::path(dbgr_cur_home(c)->homedir).lexically_relative(dbgr_cur_home(c)->basedir).string();
  auto recorded = [&](bool *rec) {
    dbgpm_unphistrec r;
    int got = 0;
    *rec = false;
    if (!fs::exists(home)) return;
    ASSERT_EQ(dbgvgsh2_set_homepath_2(c, home.c_str()), 1) << where << ": " << inc::take(c).text;
    dbgpm_pkgrec pkg;
    int have = 0;
    int err = dbgc_protect(c, [&] {
      got = dbgpmReadPkgUnpHistSafe(c, 1, 1, &r);
      if (got) have = dbgpmReadPkg(c, 1, &pkg);
    });
    dbgruca_unset_client_hvdhome(c);
    ASSERT_EQ(err, 0) << where << ": " << inc::take(c).text;
    *rec = got == 1;
    // The package's own rows came with the archive.
    if (got) {
      EXPECT_TRUE(have && std::string(pkg.name, pkg.name_len) == kPkgName) << where << ": the imported package row";
    }
  };
  bool rec = false;
  recorded(&rec);
  if (::testing::Test::HasFatalFailure()) return;
  if (p.unpacked.count(1)) {
    EXPECT_TRUE(rec) << where << ": the unpack's row lost";
  }
  if (rec) {
    EXPECT_TRUE(qt::read_file(target) == pkg_text()) << where << ": recorded unpack without its file whole";
  }
  ASSERT_EQ(dbgpUnpackPackage(c, pkg_archive(c, 1).c_str(), fresh.c_str(), 1), 1) << where << ": " << inc::take(c).text;
  recorded(&rec);
  EXPECT_TRUE(rec) << where << ": forced unpack not recorded";
  EXPECT_TRUE(qt::read_file(target) == pkg_text()) << where << ": forced unpack";
}

// Every file an INCIDENT_FILE row of a ready incident names is there with
// what was written into it before the row was: a dump (flags 0x1) holds its
// first line and the error it continues from, the process trace file (0x2)
// the section naming the dump; the dump of a post that returned also holds
// the incident's section and the end of its phase II dumps. No file holds
// a hole of zeros, and a trace file has its metadata file beside it.
void check_incident_files(dbgc *c, std::map<uint64_t, inc::IncRow> &incs, const std::set<uint64_t> &returned,
                          const std::string &where) {
  for (const inc::FileRow &f : inc::files(c)) {
    if (!incs.count(f.iid) || incs[f.iid].status != DBGRIM_ST_READY) continue;
    std::string path = f.dir + "/" + f.name, at = where + ": incident " + std::to_string(f.iid) + " file " + path;
    ASSERT_TRUE(fs::is_regular_file(path)) << at << " missing";
    std::string text = qt::read_file(path);
    EXPECT_FALSE(text.empty()) << at << " empty";
    EXPECT_EQ(text.find('\0'), std::string::npos) << at << " holed with zeros";
    if (f.name.size() > 4 && f.name.compare(f.name.size() - 4, 4, ".trc") == 0) {
      std::string trm = path.substr(0, path.size() - 4) + ".trm";
      EXPECT_TRUE(fs::is_regular_file(trm) && fs::file_size(trm) > 0) << at << " without its metadata file";
    }
    std::string id = std::to_string(f.iid);
    if (f.flags & 0x1) {
      EXPECT_EQ(text.rfind("Dump file " + path, 0), 0u) << at << " without its first line";
      EXPECT_NE(text.find("Dump continued from file: "), std::string::npos) << at << " without its error";
    }
    if ((f.flags & 0x1) && returned.count(f.iid)) {
      EXPECT_NE(text.find("Dump for incident " + id + " ("), std::string::npos) << at << " without its section";
      EXPECT_NE(text.find("---- END Event Driven Actions Dump ----"), std::string::npos) << at << " cut short";
    }
    if (f.flags & 0x2) {
      EXPECT_NE(text.find("Incident " + id + " created, dump file: "), std::string::npos)
          << at << " without the section naming the dump";
    }
  }
}

// Checks the recovered home against what the child was promised.
void check_home(dbgc *c, const std::string &home, const Promises &p, const std::string &where) {
  ASSERT_EQ(dbgrimswir_sweep_inc_range(c, 0, 0, nullptr), 1) << where << ": " << inc::take(c).text;
  auto incs = inc::incidents(c);
  EXPECT_EQ(inc::raw_rows(c, DBGRIM_RID_INCIDENT).size(), incs.size()) << where << ": a doubled INCIDENT row";
  std::map<uint64_t, size_t> nkeys;
  for (auto &k : inc::keys(c)) {
    EXPECT_EQ(incs.count(k.iid), 1u) << where << ": key of missing incident " << k.iid;
    if (k.name == kKeyName) ++nkeys[k.iid];
  }
  auto probs = inc::problems(c);
  std::set<uint64_t> pids;
  for (auto &[key, pr] : probs) pids.insert(pr.pid);
  for (auto &[iid, r] : incs) {
    EXPECT_EQ(pids.count(r.pid), 1u) << where << ": incident " << iid << " without its problem";
    EXPECT_TRUE(r.status == DBGRIM_ST_READY || r.status == DBGRIM_ST_INCOMPLETE || r.status == DBGRIM_ST_PURGED)
        << where << ": incident " << iid << " status " << r.status;
    // Ours carry two keys: a ready one has both.
    if (r.status == DBGRIM_ST_READY && nkeys.count(iid)) {
      EXPECT_EQ(nkeys[iid], 2u) << where << ": incident " << iid;
    }
  }
  auto ready = [&](uint64_t iid) { return incs.count(iid) && incs[iid].status == DBGRIM_ST_READY; };
  for (uint64_t i : p.incs) {
    EXPECT_TRUE(ready(i)) << where << ": incident " << i << " lost";
    EXPECT_EQ(nkeys[i], 2u) << where << ": keys of incident " << i;
  }
  for (uint64_t i : p.staged) {
    EXPECT_TRUE(ready(i)) << where << ": staged incident " << i << " not swept whole";
    EXPECT_EQ(nkeys[i], 2u) << where << ": keys of staged incident " << i;
  }
  std::set<uint64_t> returned;
  for (int n : p.posts) {
    ASSERT_EQ(probs.count(post_key(n)), 1u) << where << ": problem of post " << n << " lost";
    bool found = false;
    for (auto &[iid, r] : incs)
      if (r.pid == probs[post_key(n)].pid && r.status == DBGRIM_ST_READY) found = true, returned.insert(iid);
    EXPECT_TRUE(found) << where << ": incident of post " << n << " lost or incomplete";
  }
  if (p.swept) {
    for (uint64_t i : {101, 102}) EXPECT_TRUE(ready(i)) << where << ": swept incident " << i;
  }
  for (uint64_t i : p.purged) EXPECT_FALSE(ready(i)) << where << ": purged incident " << i << " back";
  // Runs: a promised one is there; a report a run names is whole.
  for (auto &raw : inc::raw_rows(c, DBGHMM_RID_RUN)) {
    dbghmm_runrec r;
    memcpy(&r, raw.data(), sizeof r);
    if (!r.report_file_len) continue;
    fileloc fl;
    memcpy(&fl, r.report_file, sizeof fl);
    char path[DBGHMR_PATH_SIZE];
    ASSERT_EQ(dbgrfgfpf_get_fileloc_pathfilename(c, &fl, path, sizeof path, DBGRF_FORM_PHYS, 0, 0), 1);
    auto lines = hmt::report_lines(qt::read_file(path));
    EXPECT_FALSE(lines.empty()) << where << ": run " << r.run_id << " names a broken report";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "HM-REPORT/RUN_INFO/RUN_ID=" + std::to_string(r.run_id)),
              lines.end())
        << where;
  }
  std::set<uint64_t> runs, reported;
  for (auto &raw : inc::raw_rows(c, DBGHMM_RID_RUN)) {
    dbghmm_runrec r;
    memcpy(&r, raw.data(), sizeof r);
    runs.insert(r.run_id);
    if (r.report_file_len) reported.insert(r.run_id);
  }
  for (uint64_t r : p.runs) EXPECT_EQ(runs.count(r), 1u) << where << ": run " << r << " lost";
  for (uint64_t r : p.reports) EXPECT_EQ(reported.count(r), 1u) << where << ": report of run " << r << " lost";
  // An action run that returned is recorded as done, with its finish time.
  for (uint64_t iid : p.actions) {
    dbgeumact a{};
    ASSERT_EQ(dbgeumReadAction(c, iid, kAction, uint16_t(strlen(kAction)), 1, &a), 1) << where;
    EXPECT_EQ(a.status, DBGEU_ST_SUCCESS) << where;
    EXPECT_EQ(a.finish_time_len, 20) << where;
  }
  check_incident_files(c, incs, returned, where);
  std::string log = qt::read_file(home + "/alert/log.xml");
  for (const std::string &a : p.alerts) EXPECT_NE(log.find(a), std::string::npos) << where << ": alert " << a << " lost";
  // The next creation works.
  auto h = handle(c, "PK-after");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(dbgrim_create_incident(c, &h->hdr, 0), 1) << where << ": " << inc::take(c).text;
}

struct Flow {
  const char *name;
  int (*prepare)(dbgc *);  // on the template, in the parent
  int (*run)(dbgc *, const qt::Note &);
  // The flow's own part of the model, after the shared one.
  void (*check)(dbgc *, const Promises &, const std::string &) = nullptr;
  int (*keep)(const char *, int, void *) = nullptr;  // the seam's keep hook
  bool every = false;                                 // cut before every sync
};

int nothing(dbgc *) { return 0; }
int two_staged(dbgc *c) { return stage_one(c, 101, true) && stage_one(c, 102, false) ? 0 : 1; }
int two_incidents(dbgc *c) { return immediate(c, [](const std::string &) {}); }
int hm_schema(dbgc *c) { return dbghms_create_hm_schema(c) ? 0 : 1; }

const Flow kFlows[] = {
    {"immediate incidents", nothing, immediate},
    {"staged documents", nothing, [](dbgc *c, const qt::Note &n) { return staged(c, n, true); }},
    {"old-style staging", nothing, [](dbgc *c, const qt::Note &n) { return staged(c, n, false); }},
    {"extractor, documents", nothing, [](dbgc *c, const qt::Note &n) { return posted(c, n, true); }, nullptr, nullptr,
     true},
    {"extractor, old style", nothing, [](dbgc *c, const qt::Note &n) { return posted(c, n, false); }, nullptr,
     nullptr, true},
    {"sweep", two_staged, sweep},
    {"purge", two_incidents, purge, check_purged},
    {"health-check run and report", hm_schema, health_run},
    {"alert appends", nothing, alerts},
    {"user-action run", user_action_setup, user_action},
    {"package generation", package_setup, generate, check_generated, keep_out},
    {"unpack", generated_package, unpack, check_unpacked},
};

// The cut points of a flow: just before each step that makes something
// durable (a sync, a write through a synchronous descriptor) and just after
// the flow returned. Between two such steps the tree a cut leaves is the
// same, and a cut just before the second has every promise made since the
// first: it checks all that a cut anywhere in between would.
// A flow with more syncs than kMostSyncs (an unpack syncs each file it
// moves into place) unless every is set is cut before an even spread of
// them and its last few. QUILL_POWERCUT_ALL=1 cuts at every step, for a
// run by hand.
std::vector<uint32_t> cut_points(const qt::CutRun &full, bool every) {
  const size_t kMostSyncs = 48, kLast = 8;
  std::set<uint32_t> s;
  if (getenv("QUILL_POWERCUT_ALL"))
    for (uint32_t i = 1; i <= full.steps; ++i) s.insert(i);
  const std::vector<uint32_t> &d = full.durable;
  if (every || d.size() <= kMostSyncs) {
    s.insert(d.begin(), d.end());
  } else {
    for (size_t i = 0; i < kMostSyncs; ++i) s.insert(d[i * (d.size() - 1) / (kMostSyncs - 1)]);
    s.insert(d.end() - kLast, d.end());
  }
  s.insert(full.steps + 1);
  return {s.begin(), s.end()};
}

class PowerCut : public ::testing::TestWithParam<Flow> {};

TEST_P(PowerCut, EveryCutRecoversToTheModel) {
  const Flow &f = GetParam();
  World w;
  fs::create_directories(w.tmpl + "/base");
  {
    auto r = open_home(w.tmpl + "/base");
    ASSERT_EQ(r->rc(), 0) << r->take_errors();
    ASSERT_EQ(f.prepare(r->ctx()), 0) << inc::take(r->ctx()).text;
  }
  auto work = [&](const qt::Note &note) {
    auto r = open_home(w.base());
    if (r->rc()) return 90;
    return f.run(r->ctx(), note);
  };
  w.reset();
  qt::CutRun full = qt::power_cut_run(w.work, 0, work, f.keep);
  ASSERT_EQ(full.end, qt::CutRun::DONE) << f.name << " ended with " << full.code << ", "
                                        << (full.notes.empty() ? "" : full.notes.back());
  ASSERT_GT(full.steps, 0u);
  ASSERT_FALSE(full.durable.empty()) << f.name << " syncs nothing";
  for (uint32_t at : cut_points(full, f.every)) {
    w.reset();
    qt::CutRun r = qt::power_cut_run(w.work, at, work, f.keep);
    std::string where = std::string(f.name) + ", cut at " + std::to_string(at) + " of " + std::to_string(full.steps) +
                        " (" + std::to_string(full.durable.size()) + " syncs)";
    // A flow that takes fewer steps on another run is cut when it returns.
    ASSERT_EQ(r.end, qt::CutRun::CUT) << where << ": ended with " << r.code;
    auto home = open_home(w.base());
    ASSERT_EQ(home->rc(), 0) << where << ": " << home->take_errors();
    Promises promised = read_notes(r.notes);
    check_home(home->ctx(), home->home(), promised, where);
    if (f.check && !HasFatalFailure()) f.check(home->ctx(), promised, where);
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Flows, PowerCut, ::testing::ValuesIn(kFlows),
                         [](const ::testing::TestParamInfo<Flow> &i) {
                           std::string s;
                           for (const char *p = i.param.name; *p; ++p) s += isalnum(*p) ? *p : '_';
                           return s;
                         });

}  // namespace
