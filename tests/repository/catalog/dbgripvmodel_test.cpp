// Catalogue views read end to end over seeded INCIDENT, PROBLEM,
// INC_METER_INFO and ZMW_PACKAGE_INCIDENT rows, against a model of what
// each view means computed here from the same rows: outer joins with
// missing partners, status decoding, the missing-problem text, grouping,
// ordering, counts and the exists and not-exists joins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "diag/repository/catalog/dbgripcr.h"
#include "diag/repository/catalog/dbgripxp.h"
#include "platform/nls/ldi.h"
#include "repository/dbgrip_it_env.h"
#include "repository/repo_env.h"
#include "repository/incrow.h"

namespace {

constexpr uint32_t kIncRid = 2, kProbRid = 3, kPkgIncRid = 39, kMeterRid = 48;

// A value as a reader sees it: its bytes, or none for an empty value.
using Val = std::optional<std::string>;
using Row = std::vector<Val>;

template <class T>
Val num(T v) {
  return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}
Val text(const std::string &s) { return s; }
const Val kEmpty = std::nullopt;

std::string show(const Val &v) {
  if (!v) return "-";
  std::string s;
  bool printable = std::all_of(v->begin(), v->end(), [](char c) { return c >= 32 && c < 127; });
  if (printable && !v->empty()) return "'" + *v + "'";
  if (v->size() == 8) {
    uint64_t x;
    memcpy(&x, v->data(), 8);
    return std::to_string(x);
  }
  if (v->size() == 4) {
    uint32_t x;
    memcpy(&x, v->data(), 4);
    return std::to_string(x);
  }
  char b[4];
  for (unsigned char c : *v) snprintf(b, sizeof b, "%02x", c), s += b;
  return "0x" + s;
}

std::string show(const Row &r) {
  std::string s = "(";
  for (size_t i = 0; i < r.size(); ++i) s += (i ? ", " : "") + show(r[i]);
  return s + ")";
}

std::string show(const std::vector<Row> &rows) {
  std::string s;
  for (const Row &r : rows) s += show(r) + "\n";
  return s;
}

// --- the seeded rows -------------------------------------------------------

using incrow::Incident;

struct Problem {
  uint64_t id;
  std::string key;
  uint64_t first, last;
  uint32_t impact1;
};

struct Meter {
  uint64_t inc, pid;
  uint32_t flags;
};

struct PkgInc {
  uint64_t pkg, pid, inc;
  uint32_t type;
};

using incrow::put;
using incrow::put_text;

std::string insert(dbgc *ctx, uint32_t rid, uint8_t *rec) {
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_INSERT, rid, rec, nullptr, nullptr, nullptr)) return rt::newest_error(ctx);
  return "";
}

struct Seed {
  std::vector<Incident> incs;
  std::vector<Problem> probs;
  std::vector<Meter> meters;
  std::vector<PkgInc> pkgs;

  // 40 incidents over problems 1..12, of which 3, 7 and 11 are missing;
  // every status 0 to 7 and an illegal 9; every third incident without
  // meter info; some flood controlled with and without the flags that
  // still show them.
  Seed() {
    ldidate base{};
    sLdiGetDate(&base, LDI_TSTZ, 0, 0);
    for (uint64_t i = 1; i <= 40; ++i) {
      Incident c{};
      c.id = 100 + i * 3;
      c.pid = 1 + (i * 5) % 12;
      c.status = i % 10 == 9 ? 9u : uint32_t(i % 8);
      c.flags = uint32_t((i % 5 == 0) ? 4 : (i % 7 == 0) ? 8 : (i % 4 == 0) ? 2 : 0);
      c.flood = (i % 3 == 0) ? 1u : 0u;
      c.impact = uint32_t(i % 4);
      c.number = uint32_t(600 + i);
      c.fac = i % 2 ? "ORA" : "QL";
      c.arg1 = "arg-" + std::to_string(i * 17);
      c.ecid = i % 6 ? "" : "ecid" + std::to_string(i);
      c.created = base;
      c.created.minute = uint8_t(i % 60);
      c.created.second = uint8_t((i * 7) % 60);
      c.created.tzflags = 0;  // not kept by the store
      incs.push_back(c);
      if (i % 3 != 1) meters.push_back({c.id, c.pid, uint32_t(i % 2 ? 1 : 3)});
    }
    for (uint64_t p = 1; p <= 12; ++p) {
      if (p == 3 || p == 7 || p == 11) continue;
      Problem pr{p, "prob-key-" + std::to_string(p * 13), 0, 0, uint32_t(p % 3)};
      // first and last incident of the problem; problem 5's last incident
      // names an incident of another problem, so its inner join drops it.
      for (const Incident &c : incs)
        if (c.pid == p) {
          if (!pr.first) pr.first = c.id;
          pr.last = c.id;
        }
      if (p == 5) pr.last = incs[0].id;
      probs.push_back(pr);
    }
    // Packages: type 0 rows for problems 1 and 2, a type 1 row for problem
    // 4; incidents named by a package row leave vnot_exist_incident.
    pkgs = {{1, 1, 0, 0}, {1, 2, 0, 0}, {2, 1, 0, 0}, {3, 4, 0, 1}};
    for (const Incident &c : incs)
      if (c.id % 4 == 1) pkgs.push_back({9, c.pid, c.id, 1});
  }

  std::string store(dbgc *ctx) const {
    for (uint32_t rid : {kIncRid, kProbRid, kMeterRid, kPkgIncRid})
      if (std::string e = itt::create_cat(ctx, rid); !e.empty()) return e;
    for (const Incident &c : incs) {
      uint8_t b[incrow::kIncSize];
      incrow::pack_incident(b, c);
      if (std::string e = insert(ctx, kIncRid, b); !e.empty()) return e;
    }
    for (const Problem &p : probs) {
      uint8_t b[780] = {};
      put(b, 0, p.id);
      put(b, 8, p.first);
      put(b, 40, p.last);
      put(b, 72, p.impact1);
      put_text(b, 88, 640, p.key);
      if (std::string e = insert(ctx, kProbRid, b); !e.empty()) return e;
    }
    for (const Meter &m : meters) {
      uint8_t b[incrow::kMeterSize];
      incrow::pack_meter(b, m.inc, m.pid, m.flags);
      if (std::string e = insert(ctx, kMeterRid, b); !e.empty()) return e;
    }
    for (const PkgInc &k : pkgs) {
      uint8_t b[32] = {};
      put(b, 0, k.pkg);
      put(b, 8, k.pid);
      put(b, 16, k.inc);
      put(b, 24, k.type);
      if (std::string e = insert(ctx, kPkgIncRid, b); !e.empty()) return e;
    }
    return "";
  }
};

// --- reading views ----------------------------------------------------------

// A caller's declared column: offset, maximum size, length slot.
struct Col {
  uint16_t off, size, slot;
};
constexpr uint16_t NS = 0xFFFF;

struct Read {
  std::vector<Row> rows;
  std::string err;
};

// Every row of the view through the row iterator. With `decl`, into a
// caller's record of `recsz` bytes whose columns lie where `decl` says;
// bytes outside them must stay as they were. Without, through the
// iterator's own buffer and the lengths the engine reports.
Read read_view(rt::Repo &repo, const char *name, const std::vector<Col> *decl, uint16_t recsz,
               dbgrippred *pred = nullptr, uint32_t *seen_flags = nullptr) {
  dbgc *ctx = repo.ctx();
  Read out;
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  std::vector<uint8_t> rec(decl ? recsz : 0);
  std::vector<bool> owned(rec.size());
  if (decl)
    for (const Col &c : *decl) {
      for (uint16_t i = 0; i < c.size; ++i) owned[c.off + i] = true;
      if (c.slot != NS) owned[c.slot] = owned[c.slot + 1u] = true;
    }
  for (;;) {
    if (out.rows.size() > 10000) {
      out.err = "no end of data";
      break;
    }
    std::fill(rec.begin(), rec.end(), uint8_t(0xA5));
    if (!dbgrip_relation_iterator(ctx, &it, DBGRIP_RID_END, name, DBGRIP_MODE_READ, decl ? rec.data() : nullptr,
                                  pred)) {
      out.err = repo.take_errors();
      break;
    }
    if (it.flags & DBGRIPIT_EOD) break;
    // The flags of the view and of its first row source while they run.
    if (seen_flags) {
      seen_flags[0] = it.flags;
      if (it.rscnt && it.rsitcx[0]) seen_flags[1] = it.rsitcx[0]->flags;
    }
    Row r;
    if (decl) {
      for (size_t i = 0; i < rec.size(); ++i)
        if (!owned[i] && rec[i] != 0xA5) {
          out.err = "byte " + std::to_string(i) + " outside the declared columns written";
          break;
        }
      for (const Col &c : *decl) {
        const char *v = reinterpret_cast<const char *>(rec.data() + c.off);
        uint16_t len = c.size;
        if (c.slot != NS) memcpy(&len, rec.data() + c.slot, 2);
        if (len > c.size) {
          out.err = "length " + std::to_string(len) + " past its column at " + std::to_string(c.off);
          len = c.size;
        }
        r.push_back(len ? Val(std::string(v, len)) : kEmpty);
      }
    } else {
      for (uint16_t i = 0; i < it.fcnt; ++i) {
        uint16_t e = it.fidx[i];
        uint16_t len = it.lens[e];
        const char *v = static_cast<const char *>(it.buf) + it.fip[i].foff;
        r.push_back(len ? Val(std::string(v, len)) : kEmpty);
      }
    }
    out.rows.push_back(r);
  }
  if (it.flags & DBGRIPIT_STARTED) dbgripsit_stop_iterator_p(ctx, &it);
  repo.take_errors();
  return out;
}

// --- the model -----------------------------------------------------------

const char *const kStatusText[] = {"empty",   "collecting", "ready",  "tracking",
                                   "closed",  "data_removed", "purged", "incomplete"};

Val status_text(uint32_t s) { return text(s < 8 ? kStatusText[s] : "illegal_status"); }
Val opt_text(const std::string &s) { return s.empty() ? kEmpty : text(s); }

// The incident columns the incident views share, up to impact.
Row incident_head(const Incident &c) {
  Row r = {num(c.id), num(c.pid), std::string(reinterpret_cast<const char *>(&c.created), 20), kEmpty,
           num(c.status), num(c.flags), num(c.flood), text(c.fac), num(c.number), text(c.arg1)};
  for (int i = 2; i <= 8; ++i) r.push_back(kEmpty);  // error_arg2..8
  for (int i = 0; i < 4; ++i) r.push_back(kEmpty);   // signalling and suspect components
  r.push_back(opt_text(c.ecid));
  r.push_back(num(c.impact));
  return r;
}

void add_args9_12(Row &r) {
  for (int i = 9; i <= 12; ++i) r.push_back(kEmpty);
}

bool has_meter(const Seed &s, uint64_t id, bool by_problem) {
  for (const Meter &m : s.meters)
    if ((by_problem ? m.pid : m.inc) == id) return true;
  return false;
}

// vincident: every incident once, meter info or not. The seed's impacts
// name no impact definition (an empty name); active status is 1 with a
// meter row, and the outer join leaves it empty without one.
std::vector<Row> model_vincident(const Seed &s) {
  std::vector<Row> out;
  for (const Incident &c : s.incs) {
    Row r = incident_head(c);
    r.push_back(kEmpty);  // impact_str
    r.push_back(status_text(c.status));
    r.push_back(has_meter(s, c.id, false) ? num(uint32_t(1)) : kEmpty);  // active_status
    add_args9_12(r);
    out.push_back(r);
  }
  return out;
}

bool shown_when_flooded(const Incident &c) { return c.flood != 1 || (c.flags & 4) || (c.flags & 8); }

// vshowincb: the incidents flood control does not hide, newest id first,
// with their problem's key or the text for a missing problem.
std::vector<Row> model_vshowincb(const Seed &s) {
  std::vector<Incident> incs;
  for (const Incident &c : s.incs)
    if (shown_when_flooded(c)) incs.push_back(c);
  std::sort(incs.begin(), incs.end(), [](const Incident &a, const Incident &b) { return a.id > b.id; });
  std::vector<Row> out;
  for (const Incident &c : incs) {
    std::string key = "Unknown Problem key: **[missing PID]";
    for (const Problem &p : s.probs)
      if (p.id == c.pid) key = p.key;
    out.push_back({num(c.id), std::string(reinterpret_cast<const char *>(&c.created), 20), text(key)});
  }
  return out;
}

// The problems whose last incident is an incident of theirs.
std::vector<std::pair<Problem, Incident>> problems_with_last(const Seed &s) {
  std::vector<std::pair<Problem, Incident>> out;
  for (const Problem &p : s.probs)
    for (const Incident &c : s.incs)
      if (c.id == p.last && c.pid == p.id) out.push_back({p, c});
  return out;
}

// vproblem: those problems with their incident count, the number of
// packages holding them (type 0 rows, none excluded), no activity detail,
// and the empty values of the unlinked incident-layer functions.
std::vector<Row> model_vproblem(const Seed &s) {
  std::vector<Row> out;
  for (const auto &[p, last] : problems_with_last(s)) {
    uint32_t incs = 0;
    for (const Incident &c : s.incs) incs += c.pid == p.id;
    std::set<uint64_t> packages;
    for (const PkgInc &k : s.pkgs)
      if (k.pid == p.id && k.type == 0) packages.insert(k.pkg);
    Row r = {num(p.id), text(p.key), num(p.first), kEmpty, num(p.last), kEmpty, num(p.impact1),
             num(uint32_t(0)), num(uint32_t(0)), num(uint32_t(0)), kEmpty, kEmpty};
    for (int i = 0; i < 4; ++i) r.push_back(kEmpty);  // impact_str1..4
    r.push_back(num(uint32_t(last.flags & 4)));      // source
    r.push_back(kEmpty);                              // last_incident_impact
    r.push_back(text("advisor output"));              // advisor
    r.push_back(num(last.flood));
    r.push_back(num(incs));
    r.push_back(kEmpty);  // detail
    r.push_back(packages.empty() ? kEmpty : num(uint32_t(packages.size())));
    r.push_back(has_meter(s, p.id, true) ? num(uint32_t(1)) : kEmpty);  // active_status
    out.push_back(r);
  }
  return out;
}

bool in_a_package(const Seed &s, const Incident &c) {
  for (const PkgInc &k : s.pkgs)
    if (k.inc == c.id) return true;
  return false;
}

// vnot_exist_incident: incidents not flood controlled that no package row
// names.
std::vector<Row> model_vnot_exist_incident(const Seed &s) {
  std::vector<Row> out;
  for (const Incident &c : s.incs) {
    if (c.flood == 1 || in_a_package(s, c)) continue;
    Row r = incident_head(c);
    r.push_back(kEmpty);
    r.push_back(status_text(c.status));
    add_args9_12(r);
    out.push_back(r);
  }
  return out;
}

// vzmw_pkg_incident_candidate: those of them whose problem has a type 0
// package row, once each; package_id in column 1 is checked apart.
std::vector<Row> model_candidates(const Seed &s) {
  std::vector<Row> out;
  for (Row r : model_vnot_exist_incident(s)) {
    uint64_t pid;
    memcpy(&pid, r[1]->data(), 8);
    bool has = false;
    for (const PkgInc &k : s.pkgs) has = has || (k.pid == pid && k.type == 0);
    if (!has) continue;
    r.insert(r.begin() + 1, kEmpty);
    out.push_back(r);
  }
  return out;
}

// vtest_exists: the problems with their last incident, highest id first.
std::vector<Row> model_vtest_exists(const Seed &s) {
  std::vector<Row> out;
  for (const auto &[p, last] : problems_with_last(s))
    out.push_back({num(p.id), text(p.key), num(p.first), kEmpty, num(p.last), kEmpty});
  std::reverse(out.begin(), out.end());
  return out;
}

// --- declared layouts of the callers' records ------------------------------

const std::vector<Col> kShowIncbCols = {{688, 8, NS}, {704, 20, 724}, {3440, 551, 3992}};

const std::vector<Col> kIncidentCols = {
    {0, 8, NS},       {8, 8, NS},       {16, 20, 36},     {40, 20, 60},     {64, 4, NS},
    {68, 4, NS},      {72, 4, NS},      {76, 11, NS},     {92, 4, NS},      {98, 65, 96},
    {166, 65, 164},   {234, 65, 232},   {302, 65, 300},   {370, 65, 368},   {438, 65, 436},
    {506, 65, 504},   {574, 65, 572},   {980, 65, 1046},  {1048, 65, 1114}, {1116, 65, 1182},
    {1184, 65, 1250}, {1252, 65, 1318}, {1320, 4, NS},    {1324, 129, 1454}, {1456, 32, 1488},
    {1492, 4, NS},    {642, 65, 640},   {710, 65, 708},   {778, 65, 776},   {846, 65, 844}};

const std::vector<Col> kProblemCols = {
    {0, 8, NS},     {88, 551, 640},   {8, 8, NS},       {16, 20, 36},     {40, 8, NS},      {48, 20, 68},
    {72, 4, NS},    {76, 4, NS},      {80, 4, NS},      {84, 4, NS},      {642, 65, 708},   {710, 65, 776},
    {784, 129, 914}, {916, 129, 1046}, {1048, 129, 1178}, {1180, 129, 1310}, {1312, 4, NS}, {1316, 129, 1446},
    {1448, 33, 1482}, {1484, 4, NS},  {780, 4, NS},     {1488, 201, 1690}, {1692, 4, NS},   {1696, 4, NS}};

// A declared column without a length slot holds the value's bytes at its
// start (a text one may hold more after them): compare that much, and
// nothing where the value is empty, since no slot can say so.
void fit_to_declared(std::vector<Row> &got, const std::vector<Row> &want, const std::vector<Col> &cols) {
  for (size_t i = 0; i < got.size() && i < want.size(); ++i)
    for (size_t c = 0; c < cols.size() && c < got[i].size(); ++c) {
      if (cols[c].slot != NS) continue;
      if (!want[i][c])
        got[i][c] = kEmpty;
      else if (got[i][c] && got[i][c]->size() > want[i][c]->size())
        got[i][c]->resize(want[i][c]->size());
    }
}

std::vector<Row> sorted(std::vector<Row> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class ViewModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    ASSERT_EQ(seed.store(ctx()), "");
  }
  dbgc *ctx() { return repo.ctx(); }

  // The view read without a record and into the caller's declared record,
  // both against the model (in order when `ordered`).
  void check(const char *name, const std::vector<Row> &want, const std::vector<Col> &cols, uint16_t recsz,
             bool ordered) {
    Read own = read_view(repo, name, nullptr, 0);
    ASSERT_EQ(own.err, "") << name;
    EXPECT_EQ(show(ordered ? own.rows : sorted(own.rows)), show(ordered ? want : sorted(want))) << name;
    Read decl = read_view(repo, name, &cols, recsz);
    ASSERT_EQ(decl.err, "") << name << " into its declared record";
    fit_to_declared(decl.rows, want, cols);
    EXPECT_EQ(show(ordered ? decl.rows : sorted(decl.rows)), show(ordered ? want : sorted(want)))
        << name << " into its declared record";
  }
  rt::Repo repo;
  Seed seed;
};

TEST_F(ViewModel, IncidentViewJoinsMeterInfoOuterAndDecodesStatus) {
  std::vector<Row> want = model_vincident(seed);
  // The seed holds what the view must cope with.
  ASSERT_LT(seed.meters.size(), seed.incs.size());
  check("vincident", want, kIncidentCols, 1508, false);
}

TEST_F(ViewModel, ShowIncidentsGroupsOrdersAndNamesMissingProblems) {
  std::vector<Row> want = model_vshowincb(seed);
  ASSERT_LT(want.size(), seed.incs.size());
  ASSERT_TRUE(std::any_of(want.begin(), want.end(), [](const Row &r) {
    return r[2] == text("Unknown Problem key: **[missing PID]");
  }));
  check("vshowincb", want, kShowIncbCols, 24112, true);
}

TEST_F(ViewModel, ProblemViewCountsIncidentsAndPackages) {
  std::vector<Row> want = model_vproblem(seed);
  ASSERT_LT(want.size(), seed.probs.size());
  ASSERT_TRUE(std::any_of(want.begin(), want.end(), [](const Row &r) { return r[22] == num(uint32_t(2)); }));
  check("vproblem", want, kProblemCols, 1700, false);
}

// An outer join whose inner side is empty still gives every outer row; a
// problem view over no problems gives none.
TEST_F(ViewModel, OuterJoinsOverEmptyInnerRelations) {
  struct Case {
    const char *what;
    void (*edit)(Seed &);
  } cases[] = {
      {"no meter info", [](Seed &s) { s.meters.clear(); }},
      {"no problems", [](Seed &s) { s.probs.clear(); }},
      {"no packages", [](Seed &s) { s.pkgs.clear(); }},
  };
  for (const Case &c : cases) {
    Seed s;
    c.edit(s);
    ASSERT_EQ(s.store(ctx()), "") << c.what;
    struct View {
      const char *name;
      std::vector<Row> want;
      bool ordered;
    } views[] = {{"vincident", model_vincident(s), false},
                 {"vshowincb", model_vshowincb(s), true},
                 {"vproblem", model_vproblem(s), false}};
    for (const View &v : views) {
      Read r = read_view(repo, v.name, nullptr, 0);
      ASSERT_EQ(r.err, "") << c.what << ", " << v.name;
      EXPECT_EQ(show(v.ordered ? r.rows : sorted(r.rows)), show(v.ordered ? v.want : sorted(v.want)))
          << c.what << ", " << v.name;
    }
  }
}

// Files of incidents: v_nfcinc joins each incident to its count of files,
// which the listing never reads. A reader of the counts gets them, whether
// it reads the view itself or through a view of its own; a view over
// v_nfcinc that reads no count has the join left out and gets the same
// incidents in the same order; the listing is the same with files and
// without.
TEST_F(ViewModel, FileCountsReachTheirReadersAndTheJoinGoesWhereNoneReadsThem) {
  constexpr uint32_t kFileRid = 5;
  const char *const kIds = "create or replace temporary view t_ids (incident_id) as select incident_id from v_nfcinc";
  const char *const kCounts =
      "create or replace temporary view t_cnt (incident_id, fcount) as select incident_id, fcount from v_nfcinc";
  for (bool files : {true, false}) {
    SCOPED_TRACE(files ? "with files" : "without files");
    ASSERT_EQ(itt::create_cat(ctx(), kFileRid), "");
    // Every fourth incident has one to three files.
    std::vector<Row> want;
    for (const Incident &c : seed.incs) {
      uint32_t n = files && c.id % 4 == 0 ? uint32_t(c.id % 3 + 1) : 0;
      for (uint32_t k = 0; k < n; ++k) {
        uint8_t b[828] = {};
        put(b, 0, c.id);
        put(b, 8, uint32_t(k + 1));
        ASSERT_EQ(insert(ctx(), kFileRid, b), "");
      }
      if (shown_when_flooded(c)) want.push_back({num(c.id), n ? Val(std::to_string(n)) : kEmpty});
    }
    // The join gives the incidents in the view's order, by descending id.
    std::sort(want.begin(), want.end(), [](const Row &a, const Row &b) {
      uint64_t x = 0, y = 0;
      memcpy(&x, a[0]->data(), 8);
      memcpy(&y, b[0]->data(), 8);
      return x > y;
    });
    // Counts as numbers, whatever width the engine gives them.
    auto counted = [](std::vector<Row> rows, size_t col) {
      for (Row &r : rows)
        if (r[col]) {
          uint64_t v = 0;
          memcpy(&v, r[col]->data(), std::min<size_t>(r[col]->size(), 8));
          r[col] = std::to_string(v);
        }
      return rows;
    };
    Read direct = read_view(repo, "v_nfcinc", nullptr, 0);
    ASSERT_EQ(direct.err, "");
    std::vector<Row> got;
    for (const Row &r : counted(direct.rows, 3)) got.push_back({r[0], r[3]});
    EXPECT_EQ(show(got), show(want)) << "v_nfcinc itself";

    struct Case {
      const char *name, *text;
      bool counts;
    } cases[] = {{"t_cnt", kCounts, true}, {"t_ids", kIds, false}};
    for (const Case &c : cases) {
      dbgrippred pred;
      dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, nullptr);
      pred.vtext = c.text;
      uint32_t flags[2] = {};
      Read r = read_view(repo, c.name, nullptr, 0, &pred, flags);
      ASSERT_EQ(r.err, "") << c.name;
      std::vector<Row> expect = want;
      if (c.counts) {
        r.rows = counted(r.rows, 1);
      } else {
        for (Row &w : expect) w.resize(1);
      }
      EXPECT_EQ(show(r.rows), show(expect)) << c.name;
      EXPECT_EQ((flags[1] & DBGRIPIT_PRUNED) != 0, !c.counts) << c.name;
    }
    // Joins that must run though no file field is read: a second source
    // with several rows per incident, and an inner join, which drops the
    // incidents without files. Each incident id as often as the join
    // gives it.
    struct Join {
      const char *text;
      bool per_file, outer;
    } joins[] = {
        {"create or replace temporary view t_j (incident_id) as select incident.incident_id from incident, "
         "incident_file where 'incident.incident_id = incident_file.incident_id(+)'",
         true, true},
        {"create or replace temporary view t_j (incident_id) as select incident.incident_id from incident, "
         "v_incfcount where 'incident.incident_id = v_incfcount.incident_id'",
         false, false},
    };
    for (const Join &j : joins) {
      std::multiset<uint64_t> expect;
      for (const Incident &c : seed.incs) {
        uint32_t n = files && c.id % 4 == 0 ? uint32_t(c.id % 3 + 1) : 0;
        uint32_t times = j.per_file ? (n ? n : 1) : 1;
        if (!j.outer && !n) times = 0;
        for (uint32_t k = 0; k < times; ++k) expect.insert(c.id);
      }
      dbgrippred pred;
      dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, nullptr);
      pred.vtext = j.text;
      uint32_t flags[2] = {};
      Read r = read_view(repo, "t_j", nullptr, 0, &pred, flags);
      ASSERT_EQ(r.err, "") << j.text;
      std::multiset<uint64_t> got;
      for (const Row &row : r.rows) {
        uint64_t id = 0;
        memcpy(&id, row[0]->data(), 8);
        got.insert(id);
      }
      EXPECT_EQ(got, expect) << j.text;
      EXPECT_FALSE(flags[0] & DBGRIPIT_PRUNED) << j.text;
    }
    // The listing reads no count, with files or without.
    check("vshowincb", model_vshowincb(seed), kShowIncbCols, 24112, true);
    ASSERT_TRUE(dbgripdr2_destroy_relation_2(ctx(), kFileRid, DBGRIPCR_DESTROY_MISSING_OK, nullptr))
        << repo.take_errors();
  }
}

TEST_F(ViewModel, ExistsAndNotExistsViewsDescribeToTheirJoinModes) {
  struct Case {
    uint32_t rid;
    const char *name;
    uint32_t mode;
  } cases[] = {{97, "vzmw_pkg_incident_candidate", 4}, {98, "vnot_exist_incident", 5}, {99, "vtest_exists", 4}};
  for (const Case &c : cases) {
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    ASSERT_EQ(dbgrip_describe_relation(ctx(), &it, c.rid, nullptr, nullptr, DBGRIP_MODE_READ, nullptr), 1)
        << c.name << ": " << repo.take_errors();
    ASSERT_NE(it.rip, nullptr);
    EXPECT_STREQ(it.rip->rname, c.name);
    EXPECT_EQ(it.rip->jmode, c.mode) << c.name;
    dbgripsit_stop_iterator_p(ctx(), &it);
  }
}

TEST_F(ViewModel, ExistsAndNotExistsViewsGiveTheModelsRows) {
  Read r = read_view(repo, "vtest_exists", nullptr, 0);
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(show(r.rows), show(model_vtest_exists(seed)));

  r = read_view(repo, "vnot_exist_incident", nullptr, 0);
  ASSERT_EQ(r.err, "");
  std::vector<Row> want = model_vnot_exist_incident(seed);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(show(sorted(r.rows)), show(sorted(want)));

  r = read_view(repo, "vzmw_pkg_incident_candidate", nullptr, 0);
  ASSERT_EQ(r.err, "");
  want = model_candidates(seed);
  ASSERT_FALSE(want.empty());
  ASSERT_LT(want.size(), model_vnot_exist_incident(seed).size());
  // The package column comes from the package row that matched, if any.
  for (Row &row : r.rows) {
    ASSERT_GE(row.size(), 3u);
    if (row[1]) {
      uint64_t pkg, pid;
      memcpy(&pkg, row[1]->data(), 8);
      memcpy(&pid, row[2]->data(), 8);
      bool match = false;
      for (const PkgInc &k : seed.pkgs) match = match || (k.pkg == pkg && k.pid == pid && k.type == 0);
      EXPECT_TRUE(match) << show(row);
    }
    row[1] = kEmpty;
  }
  EXPECT_EQ(show(sorted(r.rows)), show(sorted(want)));
}

// Both output callbacks into one text, in the order they were called.
std::string plan_out;

TEST_F(ViewModel, ExplainPlanOfThePackageCandidates) {
  ctx()->printf_out = rt::capture_into<&plan_out>;
  ctx()->typed_out = rt::typed_capture_into<&plan_out>;
  plan_out.clear();
  ASSERT_EQ(dbgripxp_explain_plan(ctx(), "vzmw_pkg_incident_candidate"), 1) << repo.take_errors();
  // Join keys are named as the engine's join description names them;
  // the package type condition stays with the engine, so no row source
  // shows a predicate.
  const std::string stars(44, '*'), in1(3, ' '), in2(6, ' '), in3(9, ' ');
  const std::string want =
      " \n" + stars + "\nExplain-plan: relation=vzmw_pkg_incident_candidate\n \n" +
      in1 + "View[vzmw_pkg_incident_candidate]: Exists_Inner_Join(vnot_exist_incident, zmw_package_incident)\n" +
      " \n" + in2 + "Rowsrc[vnot_exist_incident]: View, primary, key=(PROBLEM_ID) \n" +
      in2 + "View[vnot_exist_incident]: Not_Exists_Inner_Join(incident, zmw_package_incident)\n" +
      " \n" + in3 + "Rowsrc[INCIDENT]: Relation, primary, key=(INCIDENT_ID) \n" + in3 +
      " \n" + in3 + "Rowsrc[ZMW_PACKAGE_INCIDENT]: Relation, secondary, key=(INCIDENT_ID) \n" + in3 +
      " \n" + in2 + "Rowsrc[ZMW_PACKAGE_INCIDENT]: Relation, secondary, key=(PROBLEM_ID) \n" + in2 +
      " \nEnd of Explain-plan\n" + stars + "\n";
  EXPECT_EQ(plan_out, want);
}

}  // namespace
