// Random series of creations (at once and staged), sweeps, closes, state
// changes and purges, checked after every step against a small model of
// what the store must hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "diag/repository/catalog/dbgripsw.h"
#include "incident/incenv.h"

namespace fs = std::filesystem;

namespace {

// The state rule as the store must apply it.
bool allowed(uint32_t from, uint32_t to) {
  // The target decides first: three states can be entered from anywhere, even from PURGED. So
  // PURGED to COLLECTING is allowed, but PURGED to CLOSED is not.
  switch (to) {
    case DBGRIM_ST_COLLECTING:
    case DBGRIM_ST_PURGED:
    case DBGRIM_ST_INCOMPLETE:
      return true;
    case DBGRIM_ST_DATA_REMOVED:
      return from != DBGRIM_ST_PURGED;
    default:
      return from != DBGRIM_ST_DATA_REMOVED && from != DBGRIM_ST_PURGED;
  }
}

// Each step of the test applies an operation to the store, makes the same change to the sets
// below, then calls check(). The sets and the home carry over from one seed to the next.
class Model : public inc::Home {
 protected:
  // Keeps the problem key, since the store assigns the problem id; check() looks the id up by key.
  struct Inc {
    uint32_t status;
    std::string pkey;
  };

  std::string incdir(uint64_t id) { return incarea() + "/incdir_" + std::to_string(id); }

  // Staged with one key; its rows appear only when swept.
  bool stage(uint64_t id, const std::string &pkey) {
    // The key is packed and inserted between the begin and end calls, with the staged flag. A
    // failing call returns at once and leaves the later ones undone.
    auto h = handle(pkey);
    if (dbgrimbsi_begin_staged_inc(ctx(), &h->hdr, id) != 1) return false;
    if (dbgrim_create_incident(ctx(), &h->hdr, 0) != 1) return false;
    std::string v = "v" + std::to_string(id);
    if (dbgrimpimd_pack_incmd(ctx(), &h->ika, id, "K", 1, v.data(), uint16_t(v.size()), 0) != 1) return false;
    if (dbgriminmd_ins_incmd(ctx(), h.get(), &h->ika, DBGRIM_KF_STAGED) != 1) return false;
    return dbgrimesi_end_staged_inc(ctx(), &h->hdr, id) == 1;
  }

  int purge(const char *text, uint64_t *iid) {
    // A non-null iid wins and text is ignored. The predicate is given the pointer, so the variable
    // behind it must outlive the purge call.
    dbgrippred p;
    if (iid) {
      dbgrippredi_init_pred_2(&p, DBGRIM_PRED_IID, nullptr);
      dbgrippred_add_bind(ctx(), &p, iid, 8, DBGRM_T_SEQ, 1);
    } else {
      dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, text);
    }
    return dbgrim_purge_incident(ctx(), &p);
  }

  // The whole store against the model; the log says how it got there.
  void check(const std::string &log) {
    // Raw rows are counted because incs is keyed by id and would merge two rows with the same id
    // unnoticed.
    size_t rows = inc::raw_rows(ctx(), DBGRIM_RID_INCIDENT).size();
    auto incs = inc::incidents(ctx());
    ASSERT_EQ(rows, incs.size()) << "duplicate incident rows\n" << log;
    // Equal sizes, plus every live id being found below, make the two sets equal. A staged
    // incident that shows up before its sweep fails here.
    ASSERT_EQ(incs.size(), live.size()) << log;
    auto probs = inc::problems(ctx());
    for (auto &[id, m] : live) {
      ASSERT_EQ(incs.count(id), 1u) << id << "\n" << log;
      EXPECT_EQ(incs[id].status, m.status) << id << "\n" << log;
      ASSERT_EQ(probs.count(m.pkey), 1u) << m.pkey << "\n" << log;
      EXPECT_EQ(incs[id].pid, probs[m.pkey].pid) << id << "\n" << log;
      EXPECT_TRUE(fs::is_directory(incdir(id))) << id << "\n" << log;
    }
    // Problems outlive their incidents.
    for (auto &k : used) ASSERT_EQ(probs.count(k), 1u) << k << "\n" << log;
    std::map<uint64_t, size_t> nkeys;
    for (auto &k : inc::keys(ctx())) ++nkeys[k.iid];
    for (auto &[id, n] : nkeys) {
      ASSERT_EQ(live.count(id), 1u) << "key row of a missing incident " << id << "\n" << log;
      // stage() packs exactly one key. For incidents made by create(), only the owner of each key
      // row is checked.
      if (staged.count(id)) {
        EXPECT_EQ(n, 1u) << id << "\n" << log;
      }
    }
    for (auto &f : inc::files(ctx()))
      ASSERT_EQ(live.count(f.iid), 1u) << "file row of a missing incident " << f.iid << "\n" << log;
    for (uint64_t id : gone) EXPECT_FALSE(fs::exists(incdir(id))) << id << "\n" << log;
  }

  std::map<uint64_t, Inc> live;
  // pending holds ids staged but not yet swept; staged keeps every id ever staged, even after a
  // purge; gone holds the purged ones.
  std::set<uint64_t> pending, staged, gone;
  // Keys whose problem must exist. They are added on creation or sweep, not on staging, and never
  // removed.
  std::set<std::string> used;
  // Remembers the key of a staged id until its sweep puts it into live.
  std::map<uint64_t, std::string> live_keys;
};

TEST_F(Model, RandomSeriesKeepsTheStoreEqualToTheModel) {
  const uint32_t states[] = {1, 2, 3, 4, 5, 6, 7};
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    // A plain modulo on a fixed seed, since the library's distributions may give different numbers
    // on other platforms.
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    auto any_live = [&]() {
      // Needs a non-empty live, as pick(0) would divide by zero; the live.empty() branch below
      // guards each use.
      auto it = live.begin();
      std::advance(it, pick(live.size()));
      return it->first;
    };
    std::ostringstream log;
    log << "seed " << seed << ":";
    // Seed 1 starts at 701001. With 70 steps at most, the ranges of the seeds can't overlap.
    uint64_t next_staged = 700000 + seed * 1000;
    for (int step = 0; step < 70; ++step) {
      // Just three keys, so that incidents often share a problem.
      std::string pkey = "PK-m" + std::to_string(pick(3));
      // Of ten values, two create, two stage, one sweeps, one closes, two change state and two
      // purge.
      size_t op = pick(10);
      if (op < 2) {
        uint64_t id = create(pkey);
        ASSERT_NE(id, 0u) << last.text << "\n" << log.str();
        ASSERT_EQ(live.count(id), 0u) << "id handed out twice\n" << log.str();
        live[id] = {DBGRIM_ST_READY, pkey};
        used.insert(pkey);
        log << " create=" << id;
      } else if (op < 4) {
        uint64_t id = ++next_staged;
        ASSERT_TRUE(stage(id, pkey)) << inc::take(ctx()).text << "\n" << log.str();
        pending.insert(id);
        staged.insert(id);
        live_keys[id] = pkey;
        log << " stage=" << id;
      } else if (op == 4) {
        // One incident or the whole range.
        if (!pending.empty() && pick(2)) {
          uint64_t id = *pending.begin();
          uint32_t st = 0;
          ASSERT_EQ(dbgrimswi_sweep_incident(ctx(), id, &st), 1) << inc::take(ctx()).text << "\n" << log.str();
          EXPECT_EQ(st, DBGRIPSW_SWEPT);
          pending.erase(id);
          live[id] = {DBGRIM_ST_READY, live_keys[id]};
          used.insert(live_keys[id]);
          log << " sweep=" << id;
        } else {
          // Zero bounds sweep everything pending. This also runs with nothing pending and must
          // still succeed.
          ASSERT_EQ(dbgrimswir_sweep_inc_range(ctx(), 0, 0, nullptr), 1) << inc::take(ctx()).text << "\n"
                                                                          << log.str();
          for (uint64_t id : pending) {
            live[id] = {DBGRIM_ST_READY, live_keys[id]};
            used.insert(live_keys[id]);
          }
          pending.clear();
          log << " sweep-all";
        }
      } else if (live.empty()) {
        continue;
      } else if (op == 5) {
        uint64_t id = any_live();
        uint32_t from = live[id].status;
        int rc = dbgrimcli_close_incident(ctx(), id);
        log << " close=" << id << "(" << from << ")";
        if (allowed(from, DBGRIM_ST_CLOSED)) {
          ASSERT_EQ(rc, 1) << inc::take(ctx()).text << "\n" << log.str();
          live[id].status = DBGRIM_ST_CLOSED;
        } else {
          ASSERT_EQ(rc, 0) << log.str();
          EXPECT_EQ(inc::take(ctx()).num, 48309);
        }
      } else if (op < 8) {
        uint64_t id = any_live();
        // A move to PURGED succeeds from any state but removes nothing yet: the incident stays in
        // live until the next purge.
        uint32_t from = live[id].status, to = states[pick(7)];
        int rc = dbgrimcis_change_inc_state(ctx(), id, to);
        log << " state=" << id << "(" << from << "->" << to << ")";
        if (allowed(from, to)) {
          ASSERT_EQ(rc, 1) << inc::take(ctx()).text << "\n" << log.str();
          live[id].status = to;
        } else {
          ASSERT_EQ(rc, 0) << log.str();
          EXPECT_EQ(inc::take(ctx()).num, 48309);
        }
      } else {
        // By id, or by state; state-6 incidents go with any purge.
        std::set<uint64_t> out;
        int rc;
        if (pick(2)) {
          uint64_t id = any_live();
          rc = purge(nullptr, &id);
          out.insert(id);
          log << " purge=" << id;
        } else {
          uint32_t st = states[pick(7)];
          std::string text = "status = " + std::to_string(st);
          rc = purge(text.c_str(), nullptr);
          for (auto &[id, m] : live)
            if (m.status == st) out.insert(id);
          log << " purge-status=" << st;
        }
        ASSERT_EQ(rc, 1) << inc::take(ctx()).text << "\n" << log.str();
        // A purge of incident 5 also takes incident 9 if that one is in PURGED. As out is a set,
        // an id matched twice counts once.
        for (auto &[id, m] : live)
          if (m.status == DBGRIM_ST_PURGED) out.insert(id);
        // Erased in a second loop, because erasing from live while iterating over it would
        // invalidate the iterator.
        for (uint64_t id : out) {
          live.erase(id);
          gone.insert(id);
        }
      }
      check(log.str());
      // A failed ASSERT in check() only leaves check(), so the series has to be stopped here.
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
