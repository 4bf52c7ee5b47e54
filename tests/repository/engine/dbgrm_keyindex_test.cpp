// The key-range index kept across queries: keyed queries give the same
// rows, in the same order, from the same data pages with it as without it
// (ascending keys, whose key pages are searched, and shuffled ones, whose
// are walked), also after deletes and updates move the ranges; readers in
// other processes never see an index older than the last commit, checked
// against a model of the committed states; a writer killed inside its
// transaction leaves readers with the committed rows. A lookup through a
// kept index reads the header and its data pages with one submission, and
// reads them one by one when the submission is refused or the stamp moved.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmfl.h"
#include "diag/repository/engine/dbgrmj.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "diag/repository/engine/dbgrmpg.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmqmki.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "osd/sskgfr.h"
#include "repository/io_count.h"
#include "repository/rel_make.h"
#include "repository/trc_catch.h"
#include "repository/xact_env.h"

namespace {

using rt::IoCount;
using rt::Made;
using rt::disk_stamp;

struct Row {
  int32_t a;
  int64_t b;
  bool operator<(const Row &o) const { return a != o.a ? a < o.a : b < o.b; }
  bool operator==(const Row &o) const { return a == o.a && b == o.b; }
};
using State = std::map<int32_t, int64_t>;   // A (unique) to B

std::string show(const std::vector<Row> &v) {
  std::string s;
  for (const Row &r : v) s += "(" + std::to_string(r.a) + "," + std::to_string(r.b) + ")";
  return s;
}

// A catalogue relation (recovery can name its file) with keys on A and B.
void make(rt::Repo &repo, const char *name, uint16_t pad) {
  if (!dbgrmmddr_destroy_relation_full(repo.ctx(), name, DBGRMMD_DF_SET, nullptr)) repo.take_errors();
  Made m(repo);
  ASSERT_EQ(m.fields({{"A", 4, 4}, {"B", 2, 8}, {"PAD", 9, uint16_t(pad + 10)}}), "");
  ASSERT_EQ(m.create(name), "");
  ASSERT_EQ(m.open(name), "");
  ASSERT_EQ(m.key("KA", {"A"}), "");
  ASSERT_EQ(m.key("KB", {"B"}), "");
}

// A write handle with its buffers: inserts, and updates or deletes the row
// with a given A.
struct Writer {
  Writer(dbgc *c, const char *name, uint16_t padlen) : ctx(c), pad(padlen, 'p') {
    ok = dbgrmmdora_open_record_access_full(ctx, name, &rh, DBGRMMD_WRITE, nullptr, nullptr, nullptr,
                                            DBGRMMD_OF_STORED, nullptr) == 1;
    buf.resize(padlen + 11);
    void *vals[3] = {&a, &b, buf.data()};
    ok = ok && dbgrmmddb_define_buffers(ctx, rh, vals, lens) == 1;
  }
  ~Writer() {
    if (rh && !dbgrmmdcra_close_record_access(ctx, &rh, 1)) ADD_FAILURE() << rt::newest_error(ctx);
  }
  bool insert(int32_t na, int64_t nb) {
    a = na;
    b = nb;
    void *vals[3] = {&a, &b, pad.data()};
    uint16_t l[3] = {4, 8, uint16_t(pad.size())};
    return dbgrmdmir_insert_record(ctx, rh, vals, l) == 1;
  }
  // to null deletes; "" or what went wrong.
  std::string change(int32_t at, std::optional<Row> to) {
    if (dbgc_protect(ctx, [&] { dbgrmqmis_init_scan(ctx, rh); })) return rt::newest_error(ctx);
    std::string text = "A = " + std::to_string(at);
    if (dbgrmqmp_predicate(ctx, rh, text.c_str(), DBGRME_CANNED_NONE) != 1) return rt::newest_error(ctx);
    uint32_t res = 0;
    if (!dbgrmqmf_fetch(ctx, rh, &res, nullptr)) return rt::newest_error(ctx);
    if (res & DBGRMQM_EOD) return "no row " + text;
    if (!to) return dbgrmdmdr_delete_record(ctx, rh, 0) == 1 ? "" : rt::newest_error(ctx);
    a = to->a;
    b = to->b;
    return dbgrmdmur_update_record(ctx, rh) == 1 ? "" : rt::newest_error(ctx);
  }
  dbgc *ctx;
  dbgrmmdrh *rh = nullptr;
  bool ok = false;
  int32_t a = 0;
  int64_t b = 0;
  std::string pad;
  std::vector<char> buf;
  uint16_t lens[3] = {};
};

// One query: rows in the order fetched, data pages read and file reads.
struct Result {
  std::string err;
  std::vector<Row> rows;
  uint32_t data_pages = 0, reads = 0;
  bool keyed = false;
};

Result query(dbgc *ctx, const char *name, const char *text) {
  Result out;
  dbgrmmdrh *rh = nullptr;
  if (!dbgrmmdora_open_record_access_full(ctx, name, &rh, DBGRMMD_READ, nullptr, nullptr, nullptr, DBGRMMD_OF_STORED,
                                          nullptr)) {
    out.err = rt::newest_error(ctx);
    return out;
  }
  int32_t a = 0;
  int64_t b = 0;
  std::vector<char> pad(2001);
  uint16_t lens[3] = {};
  void *vals[3] = {&a, &b, pad.data()};
  if (dbgc_protect(ctx, [&] {
        dbgrmmddb_define_buffers(ctx, rh, vals, lens);
        dbgrmqmis_init_scan(ctx, rh);
      }))
    out.err = rt::newest_error(ctx);
  if (out.err.empty() && text && dbgrmqmp_predicate(ctx, rh, text, DBGRME_CANNED_NONE) != 1)
    out.err = rt::newest_error(ctx);
  while (out.err.empty()) {
    uint32_t res = 0;
    if (!dbgrmqmf_fetch(ctx, rh, &res, nullptr)) out.err = rt::newest_error(ctx);
    else if (res & DBGRMQM_EOD) break;
    else out.rows.push_back(Row{a, b});
  }
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  out.keyed = ss && (ss->flags & DBGRMQM_SF_KEY);
  out.data_pages = ss ? ss->pages_read : 0;
  if (dbgc_protect(ctx, [&] { dbgrmqmcs_close_scan(ctx, rh, 0); }) && out.err.empty()) out.err = rt::newest_error(ctx);
  out.reads = rh->fref.reads;
  if (!dbgrmmdcra_close_record_access(ctx, &rh, 1) && out.err.empty()) out.err = rt::newest_error(ctx);
  return out;
}

dbgrmqmkis stats(dbgc *ctx) {
  dbgrmqmkis s{};
  dbgrmqmki_stats(ctx, &s);
  return s;
}

struct Pred {
  const char *text;
  std::function<bool(const Row &)> match;
};

// Rows of a state that a predicate selects, sorted.
std::vector<Row> select(const State &st, const std::function<bool(const Row &)> &f) {
  std::vector<Row> v;
  for (const auto &[a, b] : st)
    if (f(Row{a, b})) v.push_back(Row{a, b});
  return v;
}

std::vector<Row> sorted(std::vector<Row> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class KeyIndex : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  void TearDown() override { dbgrmqmki_enable(1); }
  dbgc *ctx() { return repo.ctx(); }
  rt::Repo repo;
};

const std::vector<Pred> &preds() {
  static const std::vector<Pred> p = {
      {"A = 1234", [](const Row &r) { return r.a == 1234; }},
      {"A = 0", [](const Row &r) { return r.a == 0; }},
      {"A = 99999", [](const Row &r) { return r.a == 99999; }},
      {"A < 40", [](const Row &r) { return r.a < 40; }},
      {"A >= 2950", [](const Row &r) { return r.a >= 2950; }},
      {"A between 1000 and 1010", [](const Row &r) { return r.a >= 1000 && r.a <= 1010; }},
      {"A between 2000 and 1000", [](const Row &) { return false; }},
      {"A in (5, 2999, 1500, 77777)", [](const Row &r) { return r.a == 5 || r.a == 2999 || r.a == 1500; }},
      {"A > 4999", [](const Row &r) { return r.a > 4999; }},
      {"B = 777", [](const Row &r) { return r.b == 777; }},
      {"B between 10 and 30", [](const Row &r) { return r.b >= 10 && r.b <= 30; }},
      {"B in (3, 2500)", [](const Row &r) { return r.b == 3 || r.b == 2500; }},
  };
  return p;
}

// Every predicate: with the index the same rows in the same order from the
// same data pages as the key-page walk, and the model's rows; the index
// answers a repeated query without reading key pages. A relation that
// never had a data page (empty): the walk reads its last root key page as
// its last data page, the index reads no page.
void same_with_and_without(dbgc *ctx, const char *name, const State &model, const std::string &where,
                           bool empty = false) {
  for (const Pred &p : preds()) {
    std::string at = where + " " + p.text;
    dbgrmqmki_enable(0);
    Result walk = query(ctx, name, p.text);
    dbgrmqmki_enable(1);
    Result first = query(ctx, name, p.text);
    dbgrmqmkis before = stats(ctx);
    Result again = query(ctx, name, p.text);
    dbgrmqmkis after = stats(ctx);
    ASSERT_EQ(walk.err, "") << at;
    ASSERT_EQ(first.err, "") << at;
    ASSERT_EQ(again.err, "") << at;
    EXPECT_TRUE(walk.keyed) << at;
    EXPECT_EQ(sorted(walk.rows), select(model, p.match)) << at;
    EXPECT_EQ(show(first.rows), show(walk.rows)) << at;
    EXPECT_EQ(show(again.rows), show(walk.rows)) << at;
    EXPECT_EQ(first.data_pages, empty ? 0u : walk.data_pages) << at;
    EXPECT_EQ(again.data_pages, empty ? 0u : walk.data_pages) << at;
    // Nothing changed between the two: the second found the first's index.
    EXPECT_EQ(after.hits, before.hits + 1) << at << " builds " << after.builds << " stored " << after.stored << " unclean " << after.unclean << " bypassed " << after.bypassed;
    EXPECT_EQ(after.builds, before.builds) << at;
    EXPECT_LE(again.reads, walk.reads) << at;
  }
}

// Of the traced lines of the form fmt (two hex fields, then a number):
// how many there are and the sum of their numbers.
std::pair<int, int> tally(const std::vector<std::string> &texts, const char *fmt) {
  int lines = 0, sum = 0;
  for (const std::string &l : texts) {
    unsigned x = 0, y = 0;
    int v = 0;
    if (sscanf(l.c_str(), fmt, &x, &y, &v) == 3) {
      ++lines;
      sum += v;
    }
  }
  return {lines, sum};
}

// Whether the page of the relation file fd at offset off is a data page.
bool data_page_at(int fd, uint64_t off) {
  uint8_t h[4] = {};
  return pread(fd, h, sizeof h, off_t(off)) == 4 && h[2] == DBGRM_KIND_DATA;
}

TEST_F(KeyIndex, SameRowsAndPagesWithAndWithoutTheIndex) {
  // Rows wide enough for three to a page: a thousand data pages and a chain
  // of several key pages. A rises with the inserts, B is shuffled.
  constexpr uint16_t kPad = 1100;
  make(repo, "INCIDENT", kPad);
  State model;
  std::vector<int64_t> bs(3000);
  for (size_t i = 0; i < bs.size(); ++i) bs[i] = int64_t(i);
  std::shuffle(bs.begin(), bs.end(), std::mt19937(5));
  {
    Writer w(ctx(), "INCIDENT", kPad);
    ASSERT_TRUE(w.ok) << rt::newest_error(ctx());
    auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
    ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs, nullptr), 1) << rt::newest_error(ctx());
    for (int32_t i = 0; i < 3000; ++i) {
      ASSERT_TRUE(w.insert(i, bs[size_t(i)])) << rt::newest_error(ctx());
      model[i] = bs[size_t(i)];
    }
    ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xs, DBGRMXC_COMMIT), 1) << rt::newest_error(ctx());
  }
  same_with_and_without(ctx(), "INCIDENT", model, "filled");
  // A lookup through the kept index reads no key page: far fewer reads
  // than the walk of the whole chain.
  dbgrmqmki_enable(0);
  Result walk = query(ctx(), "INCIDENT", "A = 2998");
  dbgrmqmki_enable(1);
  Result kept = query(ctx(), "INCIDENT", "A = 2998");
  ASSERT_EQ(kept.rows.size(), 1u);
  EXPECT_LT(kept.reads + 4, walk.reads);
  // Its entries rise with A: a lookup examines the entry that holds the
  // key, not the hundreds of its key page, and a range the entries
  // between its ends (A 1000..1010 lie on four or five data pages).
  for (auto [text, most] : {std::pair{"A = 1234", 1}, {"A between 1000 and 1010", 5}, {"A = 99999", 0}}) {
    rt::TraceCatch tc(ctx());
    Result r = query(ctx(), "INCIDENT", text);
    ASSERT_EQ(r.err, "") << text;
    auto [examined, matched] = tally(tc.texts(), "index block=0x%x index slot=0x%x match=%d");
    EXPECT_EQ(matched, examined) << text;
    EXPECT_GE(examined, most ? 1 : 0) << text;
    EXPECT_LE(examined, most) << text;
  }

  // Deletes, updates that move rows to other ranges, and a rollback.
  {
    Writer w(ctx(), "INCIDENT", kPad);
    auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
    ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs, nullptr), 1);
    for (int32_t a = 100; a < 160; ++a) {
      ASSERT_EQ(w.change(a, std::nullopt), "") << a;
      model.erase(a);
    }
    for (int32_t a = 500; a < 520; ++a) {
      Row to{a + 4500, 7000 + a};
      ASSERT_EQ(w.change(a, to), "") << a;
      model.erase(a);
      model[to.a] = to.b;
    }
    ASSERT_EQ(w.change(1234, Row{1234, 777}), "");
    model[1234] = 777;
    ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xs, DBGRMXC_COMMIT), 1) << rt::newest_error(ctx());
    ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs, nullptr), 1);
    ASSERT_EQ(w.change(1500, Row{-5, 1}), "");
    ASSERT_EQ(w.change(2999, std::nullopt), "");
    ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xs, DBGRMXC_ROLLBACK), 1) << rt::newest_error(ctx());
  }
  dbgrmqmkis before = stats(ctx());
  Result moved = query(ctx(), "INCIDENT", "A > 4999");
  ASSERT_EQ(moved.err, "");
  EXPECT_EQ(sorted(moved.rows), select(model, [](const Row &r) { return r.a > 4999; }));
  // The commit raised the relation's stamp: the kept index was not used.
  EXPECT_EQ(stats(ctx()).builds, before.builds + 1);
  same_with_and_without(ctx(), "INCIDENT", model, "changed");

  // Changes outside a transaction raise the stamp as they are written.
  {
    Writer w(ctx(), "INCIDENT", kPad);
    ASSERT_EQ(w.change(2000, Row{6000, 6000}), "");
    model.erase(2000);
    model[6000] = 6000;
  }
  same_with_and_without(ctx(), "INCIDENT", model, "untransacted");

  // A destroyed relation's indexes (one per key) go with it.
  dbgrmqmkis kept_before = stats(ctx());
  ASSERT_GE(kept_before.count, 2u);
  ASSERT_EQ(dbgrmmddr_destroy_relation_full(ctx(), "INCIDENT", DBGRMMD_DF_SET, nullptr), 1) << rt::newest_error(ctx());
  EXPECT_LE(stats(ctx()).count + 2, kept_before.count);
}

// An empty relation, and one whose rows all lie on the high-water-mark
// page (no range entries): every predicate the same with and without.
TEST_F(KeyIndex, EmptyAndHighWaterOnlyRelations) {
  make(repo, "PROBLEM", 20);
  make(repo, "HM_RUN", 20);
  State small;
  {
    Writer w(ctx(), "HM_RUN", 20);
    for (int32_t a : {5, 1234, 1500, 3}) {
      ASSERT_TRUE(w.insert(a, a * 2)) << rt::newest_error(ctx());
      small[a] = a * 2;
    }
  }
  same_with_and_without(ctx(), "PROBLEM", State{}, "empty", true);
  same_with_and_without(ctx(), "HM_RUN", small, "high water");
  Result r = query(ctx(), "HM_RUN", "A = 1234");
  EXPECT_EQ(r.data_pages, 1u);

  // The empty relation's lookups read the header and the map, no key page:
  // here the stamp check reads the header, in a fresh process the open's
  // read serves for it.
  const uint64_t map_at = 5 * 4096;
  {
    IoCount io;
    Result e = query(ctx(), "PROBLEM", "A between 1 and 9");
    EXPECT_EQ(e.err, "");
    EXPECT_TRUE(e.rows.empty());
    EXPECT_EQ(io.page_reads, (std::vector<uint64_t>{0, map_at}));
  }
  pid_t pid = rt::fork_child(repo.base(), [&](rt::Repo &r) {
    IoCount io;
    Result e = query(r.ctx(), "PROBLEM", "A between 1 and 9");
    if (!e.err.empty() || !e.rows.empty()) return 3;
    return io.page_reads == std::vector<uint64_t>{map_at} ? 0 : 4;
  });
  int wst = 0;
  ASSERT_EQ(waitpid(pid, &wst, 0), pid);
  EXPECT_TRUE(WIFEXITED(wst) && WEXITSTATUS(wst) == 0) << wst;

  // Rows committed there by another process, then rows added outside a
  // transaction here: found with the index as without it.
  State filled;
  pid = rt::fork_child(repo.base(), [&](rt::Repo &rc) {
    dbgc *c = rc.ctx();
    xt::set_next_seq(c, 94000);
    auto **xs = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
    Writer w(c, "PROBLEM", 20);
    if (!w.ok || !dbgrmxcbt_begin_transaction(c, xs, nullptr)) return 3;
    for (int32_t a : {7, 3, 1234})
      if (!w.insert(a, a * 2)) return 4;
    return dbgrmxcct_commit_transaction_real(c, xs, DBGRMXC_COMMIT) ? 0 : 5;
  });
  ASSERT_EQ(waitpid(pid, &wst, 0), pid);
  ASSERT_TRUE(WIFEXITED(wst) && WEXITSTATUS(wst) == 0) << wst;
  for (int32_t a : {7, 3, 1234}) filled[a] = a * 2;
  same_with_and_without(ctx(), "PROBLEM", filled, "filled elsewhere");
  {
    Writer w(ctx(), "PROBLEM", 20);
    ASSERT_TRUE(w.insert(2950, 5900)) << rt::newest_error(ctx());
    filled[2950] = 5900;
  }
  same_with_and_without(ctx(), "PROBLEM", filled, "added here");
}

// ---- Writers and readers in other processes against a model ----

constexpr uint16_t kModelPad = 400;
constexpr int kRounds = 60;

// The writer's plan, the same in every process: per round the operations
// of one transaction and how it ends.
struct Op {
  int kind;          // 0 insert, 1 update, 2 delete
  int32_t a;
  Row to;
};
struct Round {
  std::vector<Op> ops;
  bool commit;
};

// The plan and the state after each committed round (states[0] empty).
void plan(std::vector<Round> *rounds, std::vector<State> *states) {
  std::mt19937 rng(901);
  State st;
  states->push_back(st);
  int32_t next_a = 0;
  for (int r = 0; r < kRounds; ++r) {
    Round rd;
    State work = st;
    int n = 1 + int(rng() % 25);
    for (int i = 0; i < n; ++i) {
      int kind = work.size() < 20 ? 0 : int(rng() % 3);
      if (kind == 0) {
        int32_t a = next_a++ * 3;
        int64_t b = int64_t(rng() % 50);
        rd.ops.push_back(Op{0, a, Row{a, b}});
        work[a] = b;
        continue;
      }
      auto it = work.begin();
      std::advance(it, long(rng() % work.size()));
      int32_t a = it->first;
      if (kind == 2) {
        rd.ops.push_back(Op{2, a, {}});
        work.erase(a);
        continue;
      }
      // Updates move a row to a new A now and then (another range).
      int32_t na = rng() % 3 ? a : next_a++ * 3 + 1;
      Row to{na, int64_t(rng() % 50)};
      rd.ops.push_back(Op{1, a, to});
      work.erase(a);
      work[na] = to.b;
    }
    rd.commit = rng() % 4 != 0;
    if (rd.commit) {
      st = work;
      states->push_back(st);
    }
    rounds->push_back(rd);
  }
}

// Shared between the processes: committed rounds so far, and the end.
struct Shared {
  std::atomic<int> committed;
  std::atomic<int> done;
};

// A child over base that runs body and, once body returns 0, tells the
// parent so and waits to be killed: its pid then, else -1 with its wait
// status in *failed.
pid_t paused_child(const std::string &base, const std::function<int(rt::Repo &)> &body, int *failed) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = rt::fork_child(base, [&](rt::Repo &r) {
    int rc = body(r);
    char b = 'k';
    if (rc || write(fds[1], &b, 1) != 1) return rc ? rc : 90;
    pause();
    return 91;
  });
  close(fds[1]);
  char b = 0;
  ssize_t got = read(fds[0], &b, 1);
  close(fds[0]);
  if (got == 1) return pid;
  waitpid(pid, failed, 0);
  return -1;
}

// Kills a paused child: true when it died of the signal.
bool kill_child(pid_t pid) {
  int st = 0;
  return kill(pid, SIGKILL) == 0 && waitpid(pid, &st, 0) == pid && WIFSIGNALED(st);
}

int model_writer(rt::Repo &r, Shared *sh, const std::vector<Round> &rounds) {
  dbgc *ctx = r.ctx();
  xt::set_next_seq(ctx, 70000);
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  std::unique_ptr<Writer> w;
  for (size_t i = 0; i < rounds.size(); ++i) {
    const Round &rd = rounds[i];
    // Most commits happen with the handle open (its close writes the
    // header); every fifth closes it before the commit.
    if (!w) w = std::make_unique<Writer>(ctx, "INCIDENT", kModelPad);
    if (!w->ok) return 3;
    if (!dbgrmxcbt_begin_transaction(ctx, xs, nullptr)) return 4;
    for (const Op &op : rd.ops) {
      if (op.kind == 0 ? !w->insert(op.a, op.to.b)
                       : !w->change(op.a, op.kind == 2 ? std::nullopt : std::optional<Row>(op.to)).empty())
        return 5;
    }
    if (i % 5 == 4) w.reset();
    if (!dbgrmxcct_commit_transaction_real(ctx, xs, rd.commit ? DBGRMXC_COMMIT : DBGRMXC_ROLLBACK)) return 6;
    if (rd.commit) sh->committed.fetch_add(1);
  }
  return 0;
}

// A reader's queries: keyed and full. Each result must be the predicate's
// rows of a committed state no older than the last commit seen before the
// query and no newer than one past the last seen after it. Answers the
// number of wrong results (in the low byte) or 200 on an error; the index
// hits go to the pipe.
int model_reader(rt::Repo &r, Shared *sh, const std::vector<State> &states, int fd) {
  dbgc *ctx = r.ctx();
  static const Pred kinds[] = {
      {nullptr, [](const Row &) { return true; }},
      {"A = 30", [](const Row &x) { return x.a == 30; }},
      {"A between 60 and 150", [](const Row &x) { return x.a >= 60 && x.a <= 150; }},
      {"A >= 120", [](const Row &x) { return x.a >= 120; }},
      {"A < 45", [](const Row &x) { return x.a < 45; }},
      {"A in (30, 63, 99)", [](const Row &x) { return x.a == 30 || x.a == 63 || x.a == 99; }},
  };
  int wrong = 0, queries = 0;
  for (int i = 0; !sh->done.load() || i % 7 != 0; ++i) {
    int lo = sh->committed.load();
    // Every seventh: the newest row committed so far, which mostly lies on
    // the last data page (no range entry): found only through the last
    // data page as of the last commit.
    int32_t newest = states[size_t(lo)].empty() ? -1 : states[size_t(lo)].rbegin()->first;
    std::string newest_text = "A = " + std::to_string(newest);
    Pred p = i % 7 < 6 ? kinds[i % 7] : Pred{newest_text.c_str(), [newest](const Row &x) { return x.a == newest; }};
    Result got = query(ctx, "INCIDENT", p.text);
    int hi = sh->committed.load() + 1;
    if (!got.err.empty()) {
      // Not even a check meeting a transaction in the middle of its commit
      // (its image file going) may fail a query.
      fprintf(stderr, "reader: %s\n", got.err.c_str());
      wrong = 200;
      break;
    }
    ++queries;
    // A scan is no snapshot: rows committed while it runs may or may not
    // show. Every row committed before the query and left alone until its
    // end must show; none may show that no commit of that time held.
    std::vector<Row> rows = sorted(got.rows);
    if (hi >= int(states.size())) hi = int(states.size()) - 1;
    std::vector<Row> must = select(states[size_t(lo)], p.match), may;
    for (int v = lo; v <= hi; ++v) {
      std::vector<Row> sv = select(states[size_t(v)], p.match), keep;
      std::set_intersection(must.begin(), must.end(), sv.begin(), sv.end(), std::back_inserter(keep));
      must = keep;
      std::vector<Row> all;
      std::set_union(may.begin(), may.end(), sv.begin(), sv.end(), std::back_inserter(all));
      may = all;
    }
    bool ok = std::includes(rows.begin(), rows.end(), must.begin(), must.end()) &&
              std::includes(may.begin(), may.end(), rows.begin(), rows.end()) &&
              std::adjacent_find(rows.begin(), rows.end()) == rows.end();
    if (!ok) {
      ++wrong;
      std::vector<Row> missing, extra;
      std::set_difference(must.begin(), must.end(), rows.begin(), rows.end(), std::back_inserter(missing));
      std::set_difference(rows.begin(), rows.end(), may.begin(), may.end(), std::back_inserter(extra));
      fprintf(stderr, "reader: %s committed %d..%d got %s; missing %s; not in any %s\n", p.text ? p.text : "(all)", lo,
              hi, show(rows).c_str(), show(missing).c_str(), show(extra).c_str());
    }
  }
  dbgrmqmkis s = stats(ctx);
  uint64_t hits = s.hits;
  if (write(fd, &hits, sizeof hits) != sizeof hits) return 201;
  return wrong > 200 ? 200 : wrong;
}

TEST_F(KeyIndex, ReadersInOtherProcessesSeeEveryCommit) {
  make(repo, "INCIDENT", kModelPad);
  std::vector<Round> rounds;
  std::vector<State> states;
  plan(&rounds, &states);
  auto *sh = static_cast<Shared *>(mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                                        -1, 0));
  ASSERT_NE(sh, MAP_FAILED);
  new (sh) Shared{};
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string base = repo.base();
  std::vector<pid_t> readers;
  for (int i = 0; i < 2; ++i)
    readers.push_back(rt::fork_child(base, [&](rt::Repo &r) { return model_reader(r, sh, states, fds[1]); }));
  pid_t writer = rt::fork_child(base, [&](rt::Repo &r) { return model_writer(r, sh, rounds); });
  close(fds[1]);
  int st = 0;
  ASSERT_EQ(waitpid(writer, &st, 0), writer);
  sh->done.store(1);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  uint64_t hits = 0;
  for (pid_t p : readers) {
    ASSERT_EQ(waitpid(p, &st, 0), p);
    EXPECT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0) << "wrong results (200: a query failed)";
    uint64_t h = 0;
    ASSERT_EQ(read(fds[0], &h, sizeof h), ssize_t(sizeof h));
    hits += h;
  }
  close(fds[0]);
  EXPECT_EQ(sh->committed.load() + 1, int(states.size()));
  // The readers did use kept indexes between the commits.
  EXPECT_GT(hits, 0u);
  // And this process, after all of it, sees the last state.
  for (const Pred &p : preds()) {
    if (p.text[0] != 'A') continue;
    Result r = query(ctx(), "INCIDENT", p.text);
    ASSERT_EQ(r.err, "") << p.text;
    EXPECT_EQ(sorted(r.rows), select(states.back(), p.match)) << p.text;
  }
  munmap(sh, sizeof(Shared));
}

// A writer killed inside its transaction (after changing key pages):
// readers holding an index and readers building one both show the
// committed rows, before and after the next commit.
TEST_F(KeyIndex, KilledWriterLeavesTheCommittedRows) {
  constexpr uint16_t kPad = 900;
  make(repo, "INCIDENT", kPad);
  State model;
  {
    Writer w(ctx(), "INCIDENT", kPad);
    for (int32_t a = 0; a < 600; ++a) {
      ASSERT_TRUE(w.insert(a, a % 17)) << rt::newest_error(ctx());
      model[a] = a % 17;
    }
  }
  const char *texts[] = {"A = 10", "A between 100 and 130", "A >= 590", "A > 999", "B = 3"};
  auto check = [&](const std::string &where) {
    for (const char *t : texts) {
      Result keyed = query(ctx(), "INCIDENT", t);
      ASSERT_EQ(keyed.err, "") << where << " " << t;
      Result full = query(ctx(), "INCIDENT", nullptr);
      ASSERT_EQ(full.err, "") << where;
      EXPECT_EQ(sorted(full.rows), select(model, [](const Row &) { return true; })) << where;
      std::string text = t;
      auto pick = [&](const Row &r) {
        if (text == "A = 10") return r.a == 10;
        if (text == "A between 100 and 130") return r.a >= 100 && r.a <= 130;
        if (text == "A >= 590") return r.a >= 590;
        if (text == "A > 999") return r.a > 999;
        return r.b == 3;
      };
      EXPECT_EQ(sorted(keyed.rows), select(model, pick)) << where << " " << t;
    }
  };
  check("before");
  std::string base = repo.base();
  for (int variant = 0; variant < 2; ++variant) {
    // 1: this process's indexes dropped first, so readers build while the
    // dead transaction's pages are on disk.
    int wst = 0;
    pid_t pid = paused_child(base, [&](rt::Repo &r) {
      dbgc *c = r.ctx();
      xt::set_next_seq(c, 81000 + uint64_t(variant) * 100);
      auto **xs = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
      // Open until the kill: never closed.
      Writer &w = *new Writer(c, "INCIDENT", kPad);
      if (!w.ok || !dbgrmxcbt_begin_transaction(c, xs, nullptr)) return 3;
      for (int32_t a = 100; a < 131; a += 2) {
        std::string e = w.change(a, std::nullopt);
        if (!e.empty()) {
          fprintf(stderr, "writer: %s\n", e.c_str());
          return 4;
        }
      }
      if (!w.change(10, Row{1000, 3}).empty()) return 5;
      for (int32_t a = 2000; a < 2040; ++a)
        if (!w.insert(a, 3)) return 6;
      // Every change is on disk: the parent kills us now.
      dbgrmxc_flush(c, *xs);
      return 0;
    }, &wst);
    ASSERT_GT(pid, 0) << "the writer failed before its changes were on disk: " << wst;
    ASSERT_TRUE(kill_child(pid));
    if (variant == 1) dbgrmqmki_drop(ctx(), "INCIDENT");
    check("killed " + std::to_string(variant));
    // The next committed change shows at once.
    {
      Writer w(ctx(), "INCIDENT", kPad);
      auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
      ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs, nullptr), 1) << rt::newest_error(ctx());
      int32_t a = 101 + 2 * variant;
      ASSERT_EQ(w.change(a, Row{3000 + variant, 3}), "");
      model.erase(a);
      model[3000 + variant] = 3;
      ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xs, DBGRMXC_COMMIT), 1) << rt::newest_error(ctx());
    }
    check("committed after kill " + std::to_string(variant));
  }
}

// The full scan, and a keyed lookup of each A in lo..hi, against model.
void lookup_all(dbgc *ctx, const State &model, const std::string &where, int32_t lo, int32_t hi) {
  Result full = query(ctx, "INCIDENT", nullptr);
  ASSERT_EQ(full.err, "") << where;
  EXPECT_EQ(sorted(full.rows), select(model, [](const Row &) { return true; })) << where;
  for (int32_t a = lo; a <= hi; ++a) {
    std::string text = "A = " + std::to_string(a);
    Result got = query(ctx, "INCIDENT", text.c_str());
    ASSERT_EQ(got.err, "") << where << " " << text;
    EXPECT_TRUE(got.keyed) << where << " " << text;
    EXPECT_EQ(got.rows, select(model, [a](const Row &r) { return r.a == a; })) << where << " " << text;
  }
}

// Rows A = 0..rows-1 (forty by default) with B = A % 7, through a writer
// of pad-byte rows, into model.
void insert_forty(dbgc *ctx, uint16_t pad, State *model, int32_t rows = 40) {
  Writer w(ctx, "INCIDENT", pad);
  for (int32_t a = 0; a < rows; ++a) {
    ASSERT_TRUE(w.insert(a, a % 7)) << rt::newest_error(ctx);
    (*model)[a] = a % 7;
  }
}

// The relation's last data page holds rows without range entries: a kept
// index keeps it, so a lookup reads the header and its data pages only;
// when another process's commit (or write outside a transaction) moves it
// to new pages, the next lookup here follows.
TEST_F(KeyIndex, LastDataPageFollowsOtherProcesses) {
  constexpr uint16_t kPad = 900;   // four rows to a page
  make(repo, "INCIDENT", kPad);
  State model;
  ASSERT_NO_FATAL_FAILURE(insert_forty(ctx(), kPad, &model));
  lookup_all(ctx(), model, "filled", 26, 41);
  // Warm: the header and the data pages, no map or key page.
  for (const char *text : {"A = 39", "A = 2", "A = 77"}) {
    Result warm = query(ctx(), "INCIDENT", text);
    dbgrmqmkis before = stats(ctx());
    Result again = query(ctx(), "INCIDENT", text);
    ASSERT_EQ(again.err, "") << text;
    EXPECT_EQ(again.rows, warm.rows) << text;
    EXPECT_EQ(stats(ctx()).hits, before.hits + 1) << text;
    EXPECT_GE(again.data_pages, 1u) << text;
    EXPECT_EQ(again.reads, again.data_pages + 1) << text;
  }

  std::string base = repo.base();
  struct Step {
    const char *what;
    bool transaction, commit;
  } steps[] = {{"committed", true, true}, {"untransacted", false, true}, {"rolled back", true, false},
               {"committed again", true, true}};
  int32_t next = 1000;
  for (const Step &st : steps) {
    // Enough rows for three new data pages.
    int32_t first = next;
    next += 12;
    pid_t pid = rt::fork_child(base, [&](rt::Repo &r) {
      dbgc *c = r.ctx();
      xt::set_next_seq(c, 91000 + uint64_t(first));
      auto **xs = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
      Writer w(c, "INCIDENT", kPad);
      if (!w.ok) return 3;
      if (st.transaction && !dbgrmxcbt_begin_transaction(c, xs, nullptr)) return 4;
      for (int32_t a = first; a < first + 12; ++a)
        if (!w.insert(a, 5)) return 5;
      if (st.transaction && !dbgrmxcct_commit_transaction_real(c, xs, st.commit ? DBGRMXC_COMMIT : DBGRMXC_ROLLBACK))
        return 6;
      return 0;
    });
    int wst = 0;
    ASSERT_EQ(waitpid(pid, &wst, 0), pid);
    ASSERT_TRUE(WIFEXITED(wst) && WEXITSTATUS(wst) == 0) << st.what << " " << wst;
    if (st.commit)
      for (int32_t a = first; a < first + 12; ++a) model[a] = 5;
    lookup_all(ctx(), model, st.what, first - 2, first + 13);
    same_with_and_without(ctx(), "INCIDENT", model, st.what);
  }
}

// A writer outside a transaction puts a row on the last data page, which
// has room, and is killed before its close: the row is on disk and every
// reader sees it, yet the stamp on the header never moved (nothing raises
// it before the close). A lookup that took the last data page from memory
// by the stamp would miss the row for good; it reads the page.
TEST_F(KeyIndex, ARowAKilledWriterLeftOnTheLastDataPageIsFound) {
  constexpr uint16_t kPad = 900;   // four rows to a page
  make(repo, "INCIDENT", kPad);
  State model;
  // Room for two more on the last page.
  ASSERT_NO_FATAL_FAILURE(insert_forty(ctx(), kPad, &model, 38));
  const std::string path = repo.home() + "/metadata/INCIDENT.hms";
  lookup_all(ctx(), model, "filled", 30, 40);
  const uint64_t stamp = disk_stamp(path);
  int wst = 0;
  pid_t pid = paused_child(repo.base(), [&](rt::Repo &r) {
    // Open until the kill: never closed.
    Writer &w = *new Writer(r.ctx(), "INCIDENT", kPad);
    return w.ok && w.insert(500, 4) ? 0 : 3;
  }, &wst);
  ASSERT_GT(pid, 0) << "the writer failed: " << wst;
  model[500] = 4;
  lookup_all(ctx(), model, "writer open", 498, 501);
  ASSERT_TRUE(kill_child(pid));
  EXPECT_EQ(disk_stamp(path), stamp);
  dbgrmqmkis before = stats(ctx());
  lookup_all(ctx(), model, "writer killed", 498, 501);
  lookup_all(ctx(), model, "writer killed", 36, 37);
  EXPECT_GT(stats(ctx()).hits, before.hits);
}

// Pages kept across this process's holds of a relation's lock: a writer
// that opens the relation for each row reads the header, the map and the
// last data page once, and takes them from memory while no one else held
// the lock. Whatever anyone else did in between (another process's rows,
// with or without a transaction, a rollback here or there) is seen: every
// row stays, none is written over, and each row of ours is added.
State all_rows(dbgc *c, const std::string &where) {
  Result r = query(c, "INCIDENT", nullptr);
  EXPECT_EQ(r.err, "") << where;
  State st;
  for (const Row &row : r.rows) st[row.a] = row.b;
  return st;
}

bool insert_alone(dbgc *c, int32_t a, int64_t b, uint16_t pad) {
  Writer w(c, "INCIDENT", pad);
  return w.ok && w.insert(a, b);
}

TEST_F(KeyIndex, HeldPagesServeOurOwnInsertsAndNeverHideAnotherWriters) {
  uint16_t pad = 100;   // many rows to a page
  make(repo, "INCIDENT", pad);
  State model;
  int32_t ours = 0;
  auto mine = [&](const std::string &what) {
    int32_t a = ours++;
    ASSERT_TRUE(insert_alone(ctx(), a, 1, pad)) << what << " " << rt::newest_error(ctx());
    model[a] = 1;
  };
  // Rows alone on one page: after the first, each reads nothing.
  mine("first");
  for (int i = 0; i < 4; ++i) {
    uint64_t hits = dbgrmfl_lock_page_hits(ctx());
    IoCount io;
    mine("again");
    EXPECT_GE(dbgrmfl_lock_page_hits(ctx()), hits + 3) << i;
    std::string offs;
    for (uint64_t o : io.page_reads) offs += " " + std::to_string(o);
    EXPECT_EQ(io.reads, 0) << i << offs;
  }
  ASSERT_EQ(all_rows(ctx(), "alone"), model);
  // A hold taken without the relation's turn (as a transaction's end
  // elsewhere may be writing under the turn alone) keeps nothing for the
  // next: the row after it reads its pages again.
  {
    dbgrmlmlr *lock = nullptr;
    ASSERT_EQ(dbgc_protect(ctx(), [&] {
                dbgrmlmal_acquire_lock(ctx(), &lock, "INCIDENT", DBGRMLM_MODE, DBGRMLM_WAIT_OPEN, nullptr);
                dbgrmlmrl_release_lock(ctx(), &lock);
              }),
              0)
        << rt::newest_error(ctx());
    IoCount io;
    mine("after a hold without the turn");
    EXPECT_GE(io.reads, 2);
  }

  // Made again (this process removed the file), four rows to a page.
  pad = 900;
  make(repo, "INCIDENT", pad);
  model.clear();
  for (int i = 0; i < 3; ++i) mine("made again");
  ASSERT_EQ(all_rows(ctx(), "made again"), model);

  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
  std::string base = repo.base();
  int32_t theirs = 10000;
  struct Between {
    const char *what;
    bool child, transaction, commit;
    int rows;
  } cases[] = {
      {"another process inserts alone", true, false, true, 1},
      {"another process fills a page alone", true, false, true, 5},
      {"another process commits", true, true, true, 6},
      {"another process rolls back", true, true, false, 6},
      {"this process rolls back", false, true, false, 6},
      {"this process commits", false, true, true, 3},
      {"another process commits one", true, true, true, 1},
  };
  for (const Between &c : cases) {
    int32_t first = theirs;
    theirs += c.rows;
    auto body = [&](dbgc *x) {
      auto **xx = reinterpret_cast<dbgrmxcxh **>(&x->rel_xaction);
      Writer w(x, "INCIDENT", pad);
      if (!w.ok) return 3;
      if (c.transaction && !dbgrmxcbt_begin_transaction(x, xx, nullptr)) return 4;
      for (int32_t a = first; a < first + c.rows; ++a)
        if (!w.insert(a, 7)) return 5;
      if (c.transaction && !dbgrmxcct_commit_transaction_real(x, xx, c.commit ? DBGRMXC_COMMIT : DBGRMXC_ROLLBACK))
        return 6;
      return 0;
    };
    if (c.child) {
      pid_t pid = rt::fork_child(base, [&](rt::Repo &r) {
        xt::set_next_seq(r.ctx(), 93000 + uint64_t(first));
        return body(r.ctx());
      });
      int wst = 0;
      ASSERT_EQ(waitpid(pid, &wst, 0), pid);
      ASSERT_TRUE(WIFEXITED(wst) && WEXITSTATUS(wst) == 0) << c.what << " " << wst;
    } else {
      ASSERT_EQ(body(ctx()), 0) << c.what << " " << rt::newest_error(ctx());
      ASSERT_EQ(*xs, nullptr) << c.what;
    }
    if (c.commit)
      for (int32_t a = first; a < first + c.rows; ++a) model[a] = 7;
    ASSERT_EQ(all_rows(ctx(), c.what), model) << c.what;
    for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(mine(c.what));
    ASSERT_EQ(all_rows(ctx(), c.what), model) << c.what;
  }
}

// A writer in another process killed at each of its page writes, between
// two of our rows: our next rows go beside what it left, never over it.
TEST_F(KeyIndex, HeldPagesNeverWriteOverAWriterKilledBetweenOurRows) {
  constexpr uint16_t kPad = 900;
  make(repo, "INCIDENT", kPad);
  int32_t ours = 0, theirs = 20000;
  auto mine = [&](State *st) {
    int32_t a = ours++;
    ASSERT_TRUE(insert_alone(ctx(), a, 1, kPad)) << rt::newest_error(ctx());
    (*st)[a] = 1;
  };
  State st;
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(mine(&st));
  std::string base = repo.base();
  int killed = 0;
  for (int at = 1; at < 60; ++at) {
    int32_t first = theirs;
    theirs += 6;
    bool transaction = at % 2 == 0;
    int wst = xt::killed_child(base, at, [&](rt::Repo &r) {
      dbgc *x = r.ctx();
      auto **xx = reinterpret_cast<dbgrmxcxh **>(&x->rel_xaction);
      xt::set_next_seq(x, 95000 + uint64_t(at) * 10);
      for (int32_t a = first; a < first + 6; ++a) {
        if (transaction && a == first + 3 && !dbgrmxcbt_begin_transaction(x, xx, nullptr)) return 4;
        if (!insert_alone(x, a, 9, kPad)) return 5;
      }
      if (transaction && !dbgrmxcct_commit_transaction_real(x, xx, DBGRMXC_COMMIT)) return 6;
      return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(wst) || (WIFEXITED(wst) && WEXITSTATUS(wst) == 0)) << at << " " << wst;
    // What the killed writer left, as a reader finds it.
    State left = all_rows(ctx(), "killed");
    for (const auto &[a, b] : st) ASSERT_EQ(left.count(a), 1u) << "our row " << a << " lost at " << at;
    for (int i = 0; i < 3; ++i) {
      ASSERT_NO_FATAL_FAILURE(mine(&left));
      ASSERT_EQ(all_rows(ctx(), "after"), left) << at << " " << i;
    }
    st = left;
    if (!WIFSIGNALED(wst)) break;
    ++killed;
  }
  EXPECT_GT(killed, 6);
}

// Forty rows, four to a page: ten data pages, the last one without range
// entries.
void fill_forty(rt::Repo &repo, State *model) {
  constexpr uint16_t kPad = 900;
  make(repo, "INCIDENT", kPad);
  Writer w(repo.ctx(), "INCIDENT", kPad);
  for (int32_t a = 0; a < 40; ++a) {
    ASSERT_TRUE(w.insert(a, a % 7)) << rt::newest_error(repo.ctx());
    (*model)[a] = a % 7;
  }
}

// With the index kept, the header, the data page the index names and the
// last data page go in one submission and nothing is read alone; a refused
// submission (no room, no asynchronous I/O in the kernel) reads the same
// pages one by one with the same rows.
TEST_F(KeyIndex, LookupReadsItsPagesInOneSubmission) {
  State model;
  fill_forty(repo, &model);
  struct Case {
    const char *text;
    int pages;   // header, the data page the index names, last data page
  } cases[] = {{"A = 5", 3},       // a page of the ranges
               {"A = 39", 2},      // on the last page, which no range names
               {"A = 777", 2}};    // on none
  for (const Case &c : cases) {
    std::vector<Row> want = select(model, [&](const Row &r) { return "A = " + std::to_string(r.a) == c.text; });
    ASSERT_EQ(query(ctx(), "INCIDENT", c.text).err, "") << c.text;   // keeps the index
    dbgrmqmkis before = stats(ctx());
    Result got;
    {
      IoCount io;
      got = query(ctx(), "INCIDENT", c.text);
      EXPECT_EQ(io.submits, std::vector<int>{c.pages}) << c.text;
      EXPECT_EQ(io.reads, 0) << c.text;
    }
    ASSERT_EQ(got.err, "") << c.text;
    EXPECT_EQ(got.rows, want) << c.text;
    EXPECT_EQ(stats(ctx()).hits, before.hits + 1) << c.text;
    EXPECT_EQ(got.reads, uint32_t(c.pages)) << c.text;
    for (int refused : {EAGAIN, ENOSYS}) {
      IoCount io(refused);
      Result seq = query(ctx(), "INCIDENT", c.text);
      ASSERT_EQ(seq.err, "") << c.text << " " << refused;
      EXPECT_EQ(seq.rows, want) << c.text << " " << refused;
      EXPECT_EQ(io.submits, std::vector<int>{c.pages}) << c.text << " " << refused;
      EXPECT_EQ(io.reads, c.pages) << c.text << " " << refused;
    }
  }
}

// The stamp moves between the index's build and the lookup (a writer in
// another process commits, or one here writes outside a transaction, rows
// that go to new pages): the pages read with the header belong to the old
// index and go unused; the lookup builds a new index and finds the new rows.
TEST_F(KeyIndex, StampMovedSinceTheBuildDropsTheGuessedPages) {
  constexpr uint16_t kPad = 900;
  State model;
  fill_forty(repo, &model);
  std::string base = repo.base();
  int32_t next = 1000;
  for (bool other : {true, false}) {
    int32_t first = next;
    next += 12;
    std::string at = other ? "other process" : "this process";
    ASSERT_EQ(query(ctx(), "INCIDENT", "A = 5").err, "") << at;   // the index, kept
    if (other) {
      pid_t pid = rt::fork_child(base, [&](rt::Repo &r) {
        dbgc *c = r.ctx();
        xt::set_next_seq(c, 93000 + uint64_t(first));
        auto **xs = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
        Writer w(c, "INCIDENT", kPad);
        if (!w.ok || !dbgrmxcbt_begin_transaction(c, xs, nullptr)) return 3;
        for (int32_t a = first; a < first + 12; ++a)
          if (!w.insert(a, 5)) return 4;
        return dbgrmxcct_commit_transaction_real(c, xs, DBGRMXC_COMMIT) ? 0 : 5;
      });
      int wst = 0;
      ASSERT_EQ(waitpid(pid, &wst, 0), pid);
      ASSERT_TRUE(WIFEXITED(wst) && WEXITSTATUS(wst) == 0) << wst;
    } else {
      Writer w(ctx(), "INCIDENT", kPad);
      for (int32_t a = first; a < first + 12; ++a) ASSERT_TRUE(w.insert(a, 5)) << rt::newest_error(ctx());
    }
    for (int32_t a = first; a < first + 12; ++a) model[a] = 5;
    for (int32_t a : {first, first + 11, 5}) {
      std::string text = "A = " + std::to_string(a);
      dbgrmqmkis before = stats(ctx());
      Result got;
      {
        IoCount io;
        got = query(ctx(), "INCIDENT", text.c_str());
        // The first lookup after the write guessed from the old index, in
        // one submission; pages the other process's transaction stamped
        // are read once more in one, after its end was learned.
        if (a == first) {
          ASSERT_EQ(io.submits.size(), other ? 2u : 1u) << at;
          EXPECT_EQ(io.submits.front(), io.submits.back()) << at;
        }
      }
      ASSERT_EQ(got.err, "") << at << " " << text;
      EXPECT_EQ(show(got.rows), show({Row{a, model[a]}})) << at << " " << text;
      dbgrmqmkis after = stats(ctx());
      EXPECT_EQ(after.builds, before.builds + (a == first ? 1 : 0)) << at << " " << text;
      EXPECT_EQ(after.hits, before.hits + (a == first ? 0 : 1)) << at << " " << text;
    }
    lookup_all(ctx(), model, at, first - 2, first + 13);
  }
}

// A commit raises the stamp before its images go: a reader between the two
// reads the pages and the map as they were before the transaction and must
// not keep them under the new stamp, or it would miss the committed rows
// (those on the new last data page included) until the next commit.
TEST_F(KeyIndex, ReaderBetweenStampRaiseAndImagesGoingKeepsNothing) {
  constexpr uint16_t kPad = 900;
  make(repo, "INCIDENT", kPad);
  State model;
  ASSERT_NO_FATAL_FAILURE(insert_forty(ctx(), kPad, &model));
  lookup_all(ctx(), model, "before", 36, 41);
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = rt::fork_child(repo.base(), [&](rt::Repo &r) {
    dbgc *c = r.ctx();
    xt::set_next_seq(c, 93000);
    auto **xs = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
    Writer w(c, "INCIDENT", kPad);
    if (!w.ok || !dbgrmxcbt_begin_transaction(c, xs, nullptr)) return 3;
    for (int32_t a = 1000; a < 1012; ++a)
      if (!w.insert(a, 5)) return 4;
    // The commit's first steps: pages out, stamps raised.
    dbgrmxc_flush(c, *xs);
    dbgrmqmki_end_transaction(c, *xs, 1, nullptr, 0);
    char b = 'r';
    if (write(ready[1], &b, 1) != 1 || read(go[0], &b, 1) != 1) return 5;
    if (dbgrmxcct_commit_transaction_real(c, xs, DBGRMXC_COMMIT) != 1) return 6;
    // The handle stays open meanwhile: its close writes the header.
    b = 'c';
    if (write(ready[1], &b, 1) != 1 || read(go[0], &b, 1) != 1) return 7;
    return 0;
  });
  close(ready[1]);
  close(go[0]);
  char b = 0;
  bool in_window = read(ready[0], &b, 1) == 1;
  if (in_window) {
    dbgrmqmkis before = stats(ctx());
    // A reader meeting the running transaction's pages waits a while for
    // it on each: two lookups and the full scan.
    lookup_all(ctx(), model, "in the window", 39, 39);
    Result got = query(ctx(), "INCIDENT", "A = 1011");
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(got.rows.empty()) << show(got.rows);
    EXPECT_GT(stats(ctx()).unclean, before.unclean);
  }
  b = 'g';
  EXPECT_EQ(write(go[1], &b, 1), 1);
  bool committed = in_window && read(ready[0], &b, 1) == 1;
  if (committed) {
    for (int32_t a = 1000; a < 1012; ++a) model[a] = 5;
    lookup_all(ctx(), model, "committed", 36, 41);
    lookup_all(ctx(), model, "committed", 998, 1013);
  }
  EXPECT_EQ(write(go[1], &b, 1), 1);
  close(go[1]);
  close(ready[0]);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(committed && WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

// A read handle with its buffers whose query runs in steps: the open,
// then the predicate and the fetches.
struct Reader {
  Reader(dbgc *c, const char *name) : ctx(c) {
    ok = dbgrmmdora_open_record_access_full(ctx, name, &rh, DBGRMMD_READ, nullptr, nullptr, nullptr,
                                            DBGRMMD_OF_STORED, nullptr) == 1;
    void *vals[3] = {&a, &b, pad.data()};
    ok = ok && dbgrmmddb_define_buffers(ctx, rh, vals, lens) == 1;
  }
  ~Reader() {
    if (rh && !dbgrmmdcra_close_record_access(ctx, &rh, 1)) ADD_FAILURE() << rt::newest_error(ctx);
  }
  // The rows of the predicate, sorted; err says what went wrong.
  std::vector<Row> rows(const char *text, std::string *err) {
    std::vector<Row> out;
    if (dbgc_protect(ctx, [&] { dbgrmqmis_init_scan(ctx, rh); }) ||
        dbgrmqmp_predicate(ctx, rh, text, DBGRME_CANNED_NONE) != 1) {
      *err = rt::newest_error(ctx);
      return out;
    }
    for (;;) {
      uint32_t res = 0;
      if (!dbgrmqmf_fetch(ctx, rh, &res, nullptr)) {
        *err = rt::newest_error(ctx);
        break;
      }
      if (res & DBGRMQM_EOD) break;
      out.push_back(Row{a, b});
    }
    return sorted(out);
  }
  dbgc *ctx;
  dbgrmmdrh *rh = nullptr;
  bool ok = false;
  int32_t a = 0;
  int64_t b = 0;
  std::vector<char> pad = std::vector<char>(2001);
  uint16_t lens[3] = {};
};

// A child commits rows A = first..first+11 (B 5) into INCIDENT, on new
// pages: the last data page moves. true when it did.
bool commit_twelve_elsewhere(const std::string &base, int32_t first) {
  pid_t pid = rt::fork_child(base, [&](rt::Repo &r) {
    dbgc *c = r.ctx();
    xt::set_next_seq(c, 95000 + uint64_t(first));
    auto **xs = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
    Writer w(c, "INCIDENT", 900);
    if (!w.ok || !dbgrmxcbt_begin_transaction(c, xs, nullptr)) return 3;
    for (int32_t a = first; a < first + 12; ++a)
      if (!w.insert(a, 5)) return 4;
    return dbgrmxcct_commit_transaction_real(c, xs, DBGRMXC_COMMIT) ? 0 : 5;
  });
  int wst = 0;
  return waitpid(pid, &wst, 0) == pid && WIFEXITED(wst) && WEXITSTATUS(wst) == 0;
}

// A first key scan takes the stamp its open read from the file instead of
// reading the header again. Another process commits between that open and
// the scan (or does not): the scan shows the commit's rows, and so does
// every later query here, whose stamp check finds the commit's stamp above
// the one the index was built under; with nothing committed the index is
// found again.
TEST_F(KeyIndex, ACommitBetweenTheOpenAndTheFirstScanIsSeen) {
  State model;
  fill_forty(repo, &model);
  const std::string base = repo.base();
  struct Case {
    const char *what;
    bool commit;
  } cases[] = {{"committed in between", true}, {"nothing in between", false}};
  int32_t first = 1000;
  for (const Case &cs : cases) {
    State after = model;
    if (cs.commit)
      for (int32_t a = first; a < first + 12; ++a) after[a] = 5;
    const std::vector<Row> want = select(after, [](const Row &r) { return r.a >= 30; });
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    // A fresh process: its open reads the header from the file.
    pid_t reader = rt::fork_child(base, [&](rt::Repo &r) {
      dbgc *c = r.ctx();
      Reader rd(c, "INCIDENT");
      if (!rd.ok) return 3;
      char b = 'o';
      if (write(ready[1], &b, 1) != 1 || read(go[0], &b, 1) != 1) return 4;
      std::string err;
      std::vector<Row> got;
      {
        IoCount io;
        got = rd.rows("A >= 30", &err);
        // No page 0: the open's stamp served.
        if (std::count(io.page_reads.begin(), io.page_reads.end(), 0u)) return 5;
      }
      if (!err.empty() || got != want) return 6;
      if (stats(c).builds != 1) return 7;
      // Later queries check the stamp on the header.
      for (int i = 0; i < 2; ++i) {
        dbgrmqmkis before = stats(c);
        Result again = query(c, "INCIDENT", "A >= 30");
        if (!again.err.empty() || sorted(again.rows) != want) return 8;
        dbgrmqmkis now = stats(c);
        bool rebuilt = now.builds == before.builds + 1;
        if (rebuilt != (cs.commit && i == 0)) return 9;
      }
      return 0;
    });
    close(ready[1]);
    close(go[0]);
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1) << cs.what;
    if (cs.commit) {
      ASSERT_TRUE(commit_twelve_elsewhere(base, first)) << cs.what;
    }
    ASSERT_EQ(write(go[1], &b, 1), 1);
    close(ready[0]);
    close(go[1]);
    int wst = 0;
    ASSERT_EQ(waitpid(reader, &wst, 0), reader);
    EXPECT_TRUE(WIFEXITED(wst) && WEXITSTATUS(wst) == 0) << cs.what << " " << wst;
    model = after;
    first += 100;
  }
}

// The header read again while an index of the key is kept (a full reset
// of the handle's query) is not taken for the stamp: a commit elsewhere
// after that read and before the scan moved the stamp, and the kept index
// lacks the commit's rows.
TEST_F(KeyIndex, AHeaderReadWhileAnIndexIsKeptIsNotTakenForTheStamp) {
  State model;
  fill_forty(repo, &model);
  Reader rd(ctx(), "INCIDENT");
  ASSERT_TRUE(rd.ok) << rt::newest_error(ctx());
  std::string err;
  EXPECT_EQ(rd.rows("A >= 36", &err), select(model, [](const Row &r) { return r.a >= 36; }));
  ASSERT_EQ(err, "");
  ASSERT_GE(stats(ctx()).count, 1u);
  ASSERT_EQ(dbgrmqmrq_reset_query_full(ctx(), rd.rh, 1), 1) << rt::newest_error(ctx());
  ASSERT_TRUE(commit_twelve_elsewhere(repo.base(), 1000));
  for (int32_t a = 1000; a < 1012; ++a) model[a] = 5;
  EXPECT_EQ(show(rd.rows("A >= 36", &err)), show(select(model, [](const Row &r) { return r.a >= 36; })));
  EXPECT_EQ(err, "");
}

// The data pages a walk gives one after another in the file are read as
// one run after its key pages; pages apart, or a single one, are read one
// by one. Against the key-page walk's reads: the same data pages, each
// read once, those of its first stretch in file order in one read. In a
// fresh process (nothing kept), and here with the index kept but its one
// submission refused.
TEST_F(KeyIndex, DataPagesInFileOrderAreReadAsOneRun) {
  State model;
  fill_forty(repo, &model);
  const std::string path = repo.home() + "/metadata/INCIDENT.hms";
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto is_data = [&](uint64_t off) { return data_page_at(fd, off); };
  struct Case {
    const char *text;
    std::function<bool(const Row &)> match;
  } cases[] = {
      {"A between 8 and 19", [](const Row &r) { return r.a >= 8 && r.a <= 19; }},
      {"A >= 30", [](const Row &r) { return r.a >= 30; }},   // up to the last data page
      {"A between 4 and 7", [](const Row &r) { return r.a >= 4 && r.a <= 7; }},
      {"A in (1, 30)", [](const Row &r) { return r.a == 1 || r.a == 30; }},
      {"A = 5", [](const Row &r) { return r.a == 5; }},
  };
  for (const Case &c : cases) {
    std::vector<uint64_t> walked;
    {
      dbgrmqmki_enable(0);
      IoCount io;
      ASSERT_EQ(query(ctx(), "INCIDENT", c.text).err, "") << c.text;
      dbgrmqmki_enable(1);
      for (uint64_t off : io.page_reads)
        if (is_data(off)) walked.push_back(off);
    }
    ASSERT_FALSE(walked.empty()) << c.text;
    size_t stretch = 1;
    while (stretch < walked.size() && stretch < DBGRMQM_KI_PAGES && walked[stretch] == walked[stretch - 1] + 4096)
      ++stretch;
    if (stretch < 2) stretch = 0;
    std::vector<uint64_t> alone(walked.begin() + long(stretch), walked.end());
    std::sort(alone.begin(), alone.end());
    auto check = [&](const Result &got, const IoCount &io, const char *where) {
      EXPECT_EQ(got.err, "") << where << c.text;
      EXPECT_EQ(sorted(got.rows), select(model, c.match)) << where << c.text;
      std::vector<std::pair<uint64_t, size_t>> runs;
      for (auto run : io.long_reads)
        if (is_data(run.first)) runs.push_back(run);
      std::vector<std::pair<uint64_t, size_t>> want_runs;
      if (stretch) want_runs.emplace_back(walked[0], stretch * 4096);
      EXPECT_EQ(runs, want_runs) << where << c.text;
      std::vector<uint64_t> singles;
      for (uint64_t off : io.page_reads)
        if (is_data(off)) singles.push_back(off);
      std::sort(singles.begin(), singles.end());
      EXPECT_EQ(singles, alone) << where << c.text;
    };
    pid_t pid = rt::fork_child(repo.base(), [&](rt::Repo &r) {
      IoCount io;
      Result got = query(r.ctx(), "INCIDENT", c.text);
      check(got, io, "fresh: ");
      return ::testing::Test::HasFailure() ? 1 : 0;
    });
    int wst = 0;
    ASSERT_EQ(waitpid(pid, &wst, 0), pid);
    EXPECT_TRUE(WIFEXITED(wst) && WEXITSTATUS(wst) == 0) << c.text << " " << wst;
    ASSERT_EQ(query(ctx(), "INCIDENT", c.text).err, "") << c.text;   // keeps the index
    dbgrmqmkis before = stats(ctx());
    IoCount io(EAGAIN);
    Result got = query(ctx(), "INCIDENT", c.text);
    check(got, io, "kept: ");
    EXPECT_EQ(stats(ctx()).hits, before.hits + 1) << c.text;
  }
  close(fd);
}


}  // namespace

// Pages emptied by deletes take rows again; an update on such a page must
// not narrow its range entries to the rows it holds then, or rows added to
// the page later fall outside them. The model's changes in one process,
// every row of every committed state found again by ranges over both keys.
TEST_F(KeyIndex, RowsAddedToAReusedPageStayInItsRanges) {
  make(repo, "INCIDENT", kModelPad);
  std::vector<Round> rounds;
  std::vector<State> states;
  plan(&rounds, &states);
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
  std::unique_ptr<Writer> w;
  size_t committed = 0;
  for (size_t i = 0; i < rounds.size(); ++i) {
    const Round &rd = rounds[i];
    if (!w) w = std::make_unique<Writer>(ctx(), "INCIDENT", kModelPad);
    ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs, nullptr), 1) << rt::newest_error(ctx());
    for (const Op &op : rd.ops) {
      if (op.kind == 0)
        ASSERT_TRUE(w->insert(op.a, op.to.b)) << rt::newest_error(ctx());
      else
        ASSERT_EQ(w->change(op.a, op.kind == 2 ? std::nullopt : std::optional<Row>(op.to)), "");
    }
    if (i % 5 == 4) w.reset();
    ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xs, rd.commit ? DBGRMXC_COMMIT : DBGRMXC_ROLLBACK), 1)
        << rt::newest_error(ctx());
    if (!rd.commit) continue;
    ++committed;
    // Each key value the round wrote, looked up alone: a range that leaves
    // a row out shows only to a lookup that needs that very page.
    std::vector<std::pair<std::string, std::function<bool(const Row &)>>> probes;
    for (const Op &op : rd.ops) {
      if (op.kind == 2) continue;
      int64_t b = op.to.b;
      int32_t a = op.to.a;
      probes.emplace_back("B = " + std::to_string(b), [b](const Row &x) { return x.b == b; });
      probes.emplace_back("A = " + std::to_string(a), [a](const Row &x) { return x.a == a; });
    }
    for (int on = 0; on < 2; ++on) {
      dbgrmqmki_enable(on);
      for (const auto &[text, match] : probes) {
        Result r = query(ctx(), "INCIDENT", text.c_str());
        ASSERT_EQ(r.err, "") << text;
        EXPECT_TRUE(r.keyed) << text;
        EXPECT_EQ(show(sorted(r.rows)), show(select(states[committed], match)))
            << "round " << i << " " << text << (on ? " with" : " without") << " the index";
      }
    }
  }
}

// A transaction that wrote other relations queries one it did not write
// through the kept index (the header and the data pages only), and sees
// what another process committed between two of its transactions; one
// that wrote the relation, by a handle opened inside it or by one opened
// before it began, sees its own uncommitted row and takes no index.
TEST_F(KeyIndex, ATransactionUsesTheIndexOfARelationItDidNotWrite) {
  State model;
  fill_forty(repo, &model);
  make(repo, "PROBLEM", 20);
  const std::string base = repo.base();
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
  Result warm = query(ctx(), "INCIDENT", "A = 39");
  ASSERT_EQ(warm.err, "");
  enum Writes { kOther, kThisInside, kThisBefore };
  struct Case {
    const char *what;
    Writes writes;
  } cases[] = {{"another relation", kOther}, {"this one, opened inside", kThisInside},
               {"this one, opened before", kThisBefore}};
  int32_t first = 1000, own = 5000;
  for (const Case &c : cases) {
    ASSERT_TRUE(commit_twelve_elsewhere(base, first)) << c.what;
    for (int32_t a = first; a < first + 12; ++a) model[a] = 5;
    std::unique_ptr<Writer> before;
    if (c.writes == kThisBefore) before = std::make_unique<Writer>(ctx(), "INCIDENT", 900);
    xt::set_next_seq(ctx(), 97000 + uint64_t(first));
    ASSERT_TRUE(dbgrmxcbt_begin_transaction(ctx(), xs, nullptr)) << rt::newest_error(ctx());
    {
      std::unique_ptr<Writer> w = c.writes == kOther       ? std::make_unique<Writer>(ctx(), "PROBLEM", 20)
                                  : c.writes == kThisInside ? std::make_unique<Writer>(ctx(), "INCIDENT", 900)
                                                            : std::move(before);
      ASSERT_TRUE(w->ok) << c.what;
      ASSERT_TRUE(w->insert(own, 6)) << c.what << " " << rt::newest_error(ctx());
    }
    State seen = model;
    if (c.writes != kOther) seen[own] = 6;
    int i = 0;
    for (int32_t a : {first, first + 11, own, 39}) {
      std::string text = "A = " + std::to_string(a);
      dbgrmqmkis s0 = stats(ctx());
      Result got = query(ctx(), "INCIDENT", text.c_str());
      ASSERT_EQ(got.err, "") << c.what << " " << text;
      EXPECT_EQ(got.rows, select(seen, [a](const Row &r) { return r.a == a; })) << c.what << " " << text;
      dbgrmqmkis s1 = stats(ctx());
      if (c.writes == kOther) {
        // Built again once: the commit elsewhere moved the stamp.
        EXPECT_EQ(s1.bypassed, s0.bypassed) << c.what << " " << text;
        EXPECT_EQ(s1.builds, s0.builds + (i == 0)) << c.what << " " << text;
        EXPECT_EQ(s1.hits, s0.hits + (i != 0)) << c.what << " " << text;
        if (i) {
          EXPECT_EQ(got.reads, got.data_pages + 1) << c.what << " " << text;
        }
      } else {
        EXPECT_EQ(s1.bypassed, s0.bypassed + 1) << c.what << " " << text;
      }
      ++i;
    }
    ASSERT_TRUE(dbgrmxcct_commit_transaction_real(ctx(), xs, DBGRMXC_ROLLBACK)) << rt::newest_error(ctx());
    lookup_all(ctx(), model, std::string(c.what) + " rolled back", own - 1, own + 1);
    first += 100;
  }
}

// ---- A nested loop's lookups, and full scans over other processes' stamps ----

namespace {

using Pairs = std::vector<std::pair<int32_t, int64_t>>;   // driving A, joined B (-1: none)

// HM_RUN drives an outer join with PROBLEM on A, by nested loop, newest A
// first: each execution delivers every driving row with its joined row,
// and starts with the rows whose lookups find the last data page alone.
struct Loop {
  explicit Loop(dbgc *c) : ctx(c), d(c, "HM_RUN"), j(c, "PROBLEM") {}
  // One execution on the same two handles; "" or what went wrong.
  std::string run(Pairs *out) {
    out->clear();
    if (!declared) {
      const char *names[] = {"A"};
      if (dbgc_protect(ctx, [&] {
            dbgrmqmis_init_scan(ctx, d.rh);
            dbgrmqmis_init_scan(ctx, j.rh);
          }) ||
          !dbgrmjoj_open_join(ctx, d.rh, nullptr, names, 1, DBGRMJ_DRIVING, DBGRMJ_H_NL, -1, DBGRMJ_K_OUTER) ||
          !dbgrmjoj_open_join(ctx, d.rh, j.rh, names, 1, DBGRMJ_JOINED, 0, 0, 0))
        return rt::newest_error(ctx);
      declared = true;
    } else if (!dbgrmqmrq_reset_query_full(ctx, d.rh, 0)) {
      return rt::newest_error(ctx);
    }
    for (int guard = 0; guard < 100000; ++guard) {
      uint32_t res = 0;
      if (!dbgrmqmf_fetch(ctx, d.rh, &res, nullptr)) return rt::newest_error(ctx);
      bool end = res & DBGRMQM_EOD;
      for (;;) {
        uint32_t a = 99;
        if (!dbgrmqmf_fetch(ctx, j.rh, &a, nullptr)) return rt::newest_error(ctx);
        if (end) {
          std::sort(out->begin(), out->end());
          return a == DBGRMJ_A_EOD ? "" : "answer " + std::to_string(a) + " after the end";
        }
        if (a == DBGRMJ_A_NONE) break;
        if (a != DBGRMJ_A_ROW) return "answer " + std::to_string(a);
        out->emplace_back(d.a, j.lens[1] ? j.b : -1);
      }
    }
    return "no end";
  }
  dbgc *ctx;
  Reader d, j;
  bool declared = false;
};

Pairs joined(const State &drv, const State &jnd) {
  Pairs p;
  for (const auto &[a, b] : drv) {
    (void)b;
    auto it = jnd.find(a);
    p.emplace_back(a, it == jnd.end() ? -1 : it->second);
  }
  return p;
}

// A child commits n transactions into name (pad-byte rows), transaction t
// writing what body(t, writer) writes; true when all did.
bool commit_elsewhere(const std::string &base, const char *name, uint16_t pad, uint64_t seq, int n,
                      const std::function<bool(int, Writer &)> &body) {
  pid_t pid = rt::fork_child(base, [&](rt::Repo &r) {
    dbgc *c = r.ctx();
    xt::set_next_seq(c, seq);
    auto **xs = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
    Writer w(c, name, pad);
    for (int t = 0; t < n; ++t) {
      if (!w.ok || !dbgrmxcbt_begin_transaction(c, xs, nullptr)) return 3;
      if (!body(t, w)) return 4;
      if (!dbgrmxcct_commit_transaction_real(c, xs, DBGRMXC_COMMIT)) return 5;
    }
    return 0;
  });
  int wst = 0;
  return waitpid(pid, &wst, 0) == pid && WIFEXITED(wst) && WEXITSTATUS(wst) == 0;
}

}  // namespace

// The lookups of one execution of the driving query take the joined pages
// an earlier lookup read instead of reading them again: sixty lookups
// whose rows lie on a few pages read a few times. A later execution reads
// again and sees what another process committed meanwhile; while another
// process's transaction runs, and after it was killed, every lookup sees
// the committed rows only.
TEST_F(KeyIndex, NestedLoopLookupsTakeTheirExecutionsPagesOnce) {
  make(repo, "PROBLEM", 100);
  make(repo, "HM_RUN", 20);
  const std::string base = repo.base();
  State jm, dm;
  // The joined rows in transactions of another process, twenty a piece:
  // their pages carry stamps this process has not met.
  ASSERT_TRUE(commit_elsewhere(base, "PROBLEM", 100, 60000, 20, [](int t, Writer &w) {
    for (int32_t a = t * 20; a < t * 20 + 20; ++a)
      if (!w.insert(a, a * 10)) return false;
    return true;
  }));
  for (int32_t a = 0; a < 400; ++a) jm[a] = a * 10;
  {
    Writer w(ctx(), "HM_RUN", 20);
    for (int32_t a = 100; a < 160; ++a) ASSERT_TRUE(w.insert(a, 0)) << rt::newest_error(ctx());
    for (int32_t a : {1000, 1001}) ASSERT_TRUE(w.insert(a, 0)) << rt::newest_error(ctx());
  }
  for (int32_t a = 100; a < 160; ++a) dm[a] = 0;
  dm[1000] = dm[1001] = 0;

  Loop loop(ctx());
  ASSERT_TRUE(loop.d.ok && loop.j.ok) << rt::newest_error(ctx());
  Pairs got;
  for (int exec = 0; exec < 2; ++exec) {
    dbgrmqmkis s0 = stats(ctx());
    uint32_t reads0 = loop.j.rh->fref.reads;
    ASSERT_EQ(loop.run(&got), "") << exec;
    EXPECT_EQ(got, joined(dm, jm)) << exec;
    ASSERT_NE(loop.j.rh->flags & DBGRMJ_HF_NL, 0u);
    // 62 lookups; the rows of 60 lie on two or three pages.
    dbgrmqmkis s1 = stats(ctx());
    EXPECT_GE(s1.served, s0.served + 55) << exec;
    EXPECT_LE(loop.j.rh->fref.reads - reads0, 12u) << exec;
  }

  // Committed elsewhere between two executions: the next one sees it.
  ASSERT_TRUE(commit_elsewhere(base, "PROBLEM", 100, 61000, 1, [](int, Writer &w) {
    return w.change(120, Row{120, 7777}).empty() && w.insert(1000, 1);
  }));
  jm[120] = 7777;
  jm[1000] = 1;
  ASSERT_EQ(loop.run(&got), "");
  EXPECT_EQ(got, joined(dm, jm));

  // A transaction elsewhere, its changes on disk, running, then killed.
  int wst = 0;
  pid_t pid = paused_child(base, [&](rt::Repo &r) {
    dbgc *c = r.ctx();
    xt::set_next_seq(c, 62000);
    auto **xs = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
    Writer &w = *new Writer(c, "PROBLEM", 100);   // open until the kill
    if (!w.ok || !dbgrmxcbt_begin_transaction(c, xs, nullptr)) return 3;
    if (!w.change(130, Row{130, 8888}).empty() || !w.change(131, std::nullopt).empty() || !w.insert(1001, 2))
      return 4;
    dbgrmxc_flush(c, *xs);
    return 0;
  }, &wst);
  ASSERT_GT(pid, 0) << wst;
  // (Each read of a page it stamped waits a second for its lock.)
  ASSERT_EQ(loop.run(&got), "");
  EXPECT_EQ(got, joined(dm, jm)) << "running";
  ASSERT_TRUE(kill_child(pid));
  ASSERT_EQ(loop.run(&got), "");
  EXPECT_EQ(got, joined(dm, jm)) << "killed";
  // The index is built again from the relation as it is now: the same.
  dbgrmqmki_drop(ctx(), "PROBLEM");
  ASSERT_EQ(loop.run(&got), "");
  EXPECT_EQ(got, joined(dm, jm)) << "killed, built again";
}

// A full scan over pages stamped by transactions another process
// committed asks about their owners once per run of pages and reads the
// run again, instead of reading each page alone twice; the rows of a
// transaction that still runs there, and of one killed, are never seen.
TEST_F(KeyIndex, FullScanLearnsTheStampsOfARunAtOnce) {
  constexpr uint16_t kPad = 900;   // four rows to a page
  make(repo, "INCIDENT", kPad);
  const std::string base = repo.base();
  State model;
  ASSERT_TRUE(commit_elsewhere(base, "INCIDENT", kPad, 63000, 60, [](int t, Writer &w) {
    for (int32_t a = t * 5; a < t * 5 + 5; ++a)
      if (!w.insert(a, a % 7)) return false;
    return true;
  }));
  for (int32_t a = 0; a < 300; ++a) model[a] = a % 7;
  const std::string path = repo.home() + "/metadata/INCIDENT.hms";
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto is_data = [&](uint64_t off) { return data_page_at(fd, off); };
  auto scan = [&](const std::string &where, size_t most_alone) {
    IoCount io;
    Result full = query(ctx(), "INCIDENT", nullptr);
    ASSERT_EQ(full.err, "") << where;
    EXPECT_EQ(sorted(full.rows), select(model, [](const Row &) { return true; })) << where;
    ASSERT_GT(full.data_pages, 60u) << where;
    size_t alone = 0;
    for (uint64_t off : io.page_reads) alone += is_data(off);
    EXPECT_LE(alone, most_alone) << where;
    // Each run at most twice: far fewer reads than pages.
    EXPECT_LT(io.long_reads.size() + alone, full.data_pages / 4) << where;
  };
  scan("committed elsewhere", 2);
  scan("again", 2);
  // A transaction there changes rows on two pages and the last one, and
  // runs on; then it is killed. Its pages are read alone (their owner is
  // asked at each read, and their images put back), the others in runs.
  int wst = 0;
  pid_t pid = paused_child(base, [&](rt::Repo &r) {
    dbgc *c = r.ctx();
    xt::set_next_seq(c, 64000);
    auto **xs = reinterpret_cast<dbgrmxcxh **>(&c->rel_xaction);
    Writer &w = *new Writer(c, "INCIDENT", kPad);   // open until the kill
    if (!w.ok || !dbgrmxcbt_begin_transaction(c, xs, nullptr)) return 3;
    if (!w.change(37, Row{37, 137}).empty() || !w.change(150, std::nullopt).empty() || !w.insert(5000, 1)) return 4;
    dbgrmxc_flush(c, *xs);
    return 0;
  }, &wst);
  ASSERT_GT(pid, 0) << wst;
  scan("running elsewhere", 8);
  ASSERT_TRUE(kill_child(pid));
  scan("killed", 8);
  close(fd);
}

// A keyed read that binds every column of an integer key to one value
// passes over the rows of its pages whose key is another without reading
// them whole: the same rows come back, every row of the pages visited is
// counted as examined and traced with its filter answer, and signed keys
// (stored with their sign bit as is, compared in images with it flipped)
// find their negative values.
TEST_F(KeyIndex, EqualityOnAnIntegerKeyPassesOverOtherRowsAsExamined) {
  constexpr uint16_t kPad = 60;   // some fifty rows to a page
  make(repo, "INCIDENT", kPad);
  State model;
  {
    Writer w(ctx(), "INCIDENT", kPad);
    for (int32_t a = -150; a < 150; ++a) {
      ASSERT_TRUE(w.insert(a, int64_t(a) * 3)) << rt::newest_error(ctx());
      model[a] = int64_t(a) * 3;
    }
  }
  struct Case {
    const char *text;
    std::function<bool(const Row &)> match;
  } cases[] = {
      {"A = -7", [](const Row &r) { return r.a == -7; }},
      {"A = 13", [](const Row &r) { return r.a == 13; }},
      {"A = 149", [](const Row &r) { return r.a == 149; }},
      {"A = 99999", [](const Row &) { return false; }},
      {"B = -21", [](const Row &r) { return r.b == -21; }},
      {"B = 22", [](const Row &) { return false; }},
      {"A = 5 and B = 15", [](const Row &r) { return r.a == 5 && r.b == 15; }},
      {"A = 5 and B = 16", [](const Row &) { return false; }},
      {"A = 5.5", [](const Row &) { return false; }},
      {"A >= 140", [](const Row &r) { return r.a >= 140; }},
  };
  for (const Case &c : cases) {
    dbgrmmdrh *rh = nullptr;
    ASSERT_EQ(dbgrmmdora_open_record_access_full(ctx(), "INCIDENT", &rh, DBGRMMD_READ, nullptr, nullptr, nullptr,
                                                 DBGRMMD_OF_STORED, nullptr), 1) << rt::newest_error(ctx());
    int32_t a = 0;
    int64_t b = 0;
    std::vector<char> pad(2001);
    uint16_t lens[3] = {};
    void *vals[3] = {&a, &b, pad.data()};
    ASSERT_EQ(dbgc_protect(ctx(), [&] {
                dbgrmmddb_define_buffers(ctx(), rh, vals, lens);
                dbgrmqmis_init_scan(ctx(), rh);
              }), 0);
    ASSERT_EQ(dbgrmqmp_predicate(ctx(), rh, c.text, DBGRME_CANNED_NONE), 1) << c.text << rt::newest_error(ctx());
    std::vector<Row> got;
    int filtered = 0, passed = 0;
    {
      rt::TraceCatch tc(ctx());
      for (;;) {
        uint32_t res = 0;
        ASSERT_EQ(dbgrmqmf_fetch(ctx(), rh, &res, nullptr), 1) << c.text << rt::newest_error(ctx());
        if (res & DBGRMQM_EOD) break;
        got.push_back(Row{a, b});
      }
      std::tie(filtered, passed) = tally(tc.texts(), "block=0x%x slot=0x%x filter=%d");
    }
    auto *ss = static_cast<dbgrmqmss *>(rh->scan);
    EXPECT_TRUE(ss->flags & DBGRMQM_SF_KEY) << c.text;
    EXPECT_EQ(sorted(got), select(model, c.match)) << c.text;
    // Every row of every page the read visited, examined and traced.
    EXPECT_EQ(uint32_t(filtered), ss->examined_cnt) << c.text;
    EXPECT_EQ(size_t(passed), got.size()) << c.text;
    EXPECT_GT(ss->examined_cnt, uint32_t(got.size())) << c.text;
    // Only one value for every column of the key used lets rows be passed
    // over unread.
    std::string t = c.text;
    bool one_value = t.find(">=") == std::string::npos;
    EXPECT_EQ(ss->kf_cols != 0, one_value) << c.text;
    ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmqmcs_close_scan(ctx(), rh, 0); }), 0);
    ASSERT_EQ(dbgrmmdcra_close_record_access(ctx(), &rh, 1), 1);
  }
}

// A purge under the relation lock whose transaction holds its pages walks
// the chain of its key: a key page made while rows went in lies next after
// the data pages it names, and is taken from the run that read them, not
// read alone; the rows left are the model's.
TEST_F(KeyIndex, PurgeTakesItsKeyPagesFromItsRuns) {
  constexpr uint16_t kPad = 1100;
  make(repo, "INCIDENT", kPad);
  State model;
  auto **xs = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
  {
    Writer w(ctx(), "INCIDENT", kPad);
    ASSERT_TRUE(w.ok) << rt::newest_error(ctx());
    ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs, nullptr), 1) << rt::newest_error(ctx());
    for (int32_t i = 0; i < 3000; ++i) {
      ASSERT_TRUE(w.insert(i, 3000 - i)) << rt::newest_error(ctx());
      model[i] = 3000 - i;
    }
    ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xs, DBGRMXC_COMMIT), 1) << rt::newest_error(ctx());
  }
  std::vector<uint32_t> walked;
  size_t alone = 0;
  {
    Writer w(ctx(), "INCIDENT", kPad);
    ASSERT_TRUE(w.ok) << rt::newest_error(ctx());
    ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), xs, nullptr), 1) << rt::newest_error(ctx());
    rt::TraceCatch tc(ctx());
    IoCount io;
    ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmqmis_init_scan(ctx(), w.rh); }), 0) << rt::newest_error(ctx());
    ASSERT_EQ(dbgrmqmp_predicate(ctx(), w.rh, "A <= 2400", DBGRME_CANNED_NONE), 1) << rt::newest_error(ctx());
    ASSERT_EQ(dbgrmqmpfr_purge_for_retention(ctx(), w.rh), 1) << rt::newest_error(ctx());
    ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmqmcs_close_scan(ctx(), w.rh, 0); }), 0) << rt::newest_error(ctx());
    for (const std::string &l : tc.texts()) {
      unsigned kp = 0, slot = 0;
      int match = 0;
      if (sscanf(l.c_str(), "index block=0x%x index slot=0x%x match=%d", &kp, &slot, &match) == 3 &&
          std::find(walked.begin(), walked.end(), kp) == walked.end())
        walked.push_back(kp);
    }
    for (uint64_t off : io.page_reads)
      if (std::find(walked.begin(), walked.end(), uint32_t(off / 4096)) != walked.end()) ++alone;
    ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), xs, DBGRMXC_COMMIT), 1) << rt::newest_error(ctx());
  }
  for (int32_t a = 0; a <= 2400; ++a) model.erase(a);
  std::string pages;
  for (uint32_t kp : walked) pages += " " + std::to_string(kp);
  // Several key pages, far apart: the root and the first after the roots
  // come before any data page does.
  ASSERT_GE(walked.size(), 5u) << pages;
  EXPECT_LE(alone, 2u) << "key pages" << pages;
  for (const char *text : std::vector<const char *>{"A >= 0", nullptr, "B < 700"}) {
    Result r = query(ctx(), "INCIDENT", text);
    ASSERT_EQ(r.err, "") << (text ? text : "all");
    EXPECT_EQ(sorted(r.rows), select(model, [&](const Row &x) { return !text || text[0] == 'A' || x.b < 700; }))
        << (text ? text : "all");
  }
}
