// Black-box runs of hvdci's SHOW ALERT over alert logs written by the
// alert log writer: time lines, the home menu, -TAIL and the output file.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diag/repository/alert/dbgrl.h"
#include "platform/runtime/slrt.h"
#include "repository/repo_env.h"
#include "support/pty.h"
#include "e2e/hvdci_env.h"
#include "support/testutil.h"

namespace {

namespace fs = std::filesystem;

uint64_t g_ns = 1704164645000000000ull;
uint64_t clockNow() { return g_ns; }

size_t count(const std::string &s, const std::string &w) {
  size_t n = 0;
  for (size_t p = s.find(w); p != std::string::npos; p = s.find(w, p + 1)) ++n;
  return n;
}

class HvdciAlert : public ::testing::Test {
 protected:
  qt::TempDir dir;
  std::string base = dir / "b";
  std::string tmpdir = dir / "tmp";

  void SetUp() override {
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "tmp").c_str(), 0700), 0);
    qt::RunResult r;
    for (const char *h : {"db1", "db2"}) {
      r = run("create home base=" + base + " product_type=kalvo product_id=" + h + " instance_id=inst1", "");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    // Three messages in db1: the second half a second after the first,
    // the third two seconds later; one in db2.
    fillHome("db1", [](dbgc *ctx) {
      for (auto [text, step] : std::vector<std::pair<std::string, uint64_t>>{
               {"first message", 0}, {"second message", 500000000ull}, {"third message", 2000000000ull}}) {
        g_ns += step;
        dbgrlWriteAlertText(ctx, nullptr, text.data(), uint32_t(text.size()));
      }
    }, false);
    fillHome("db2", [](dbgc *ctx) { dbgrlWriteAlertText(ctx, nullptr, "other home", 10); }, false);
    ASSERT_FALSE(HasFatalFailure());
    write("ed.sh", "#!/bin/sh\nprintf '[%s]' \"$@\" > \"$REC.tmp\"\ncat \"$1\" >> \"$REC.tmp\"\nmv \"$REC.tmp\" \"$REC\"\n");
    chmod((dir / "ed.sh").c_str(), 0700);
  }
  void write(const std::string &name, const std::string &text) { std::ofstream(dir / name) << text; }
  // Makes the home diag/kalvo/<prodid>/inst1 (unless made) and has fill
  // write into it with the clock at g_ns, from well after the messages
  // the home's creation wrote.
  void fillHome(const std::string &prodid, const std::function<void(dbgc *)> &fill, bool make = true) {
    if (make) {
      qt::RunResult r = run("create home base=" + base + " product_type=kalvo product_id=" + prodid +
                                " instance_id=inst1", "");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    rt::RepoOpts o;
    o.base = base.c_str();
    o.prodid = prodid.c_str();
    o.instid = "inst1";
    rt::Repo repo(o);
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    g_ns = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count()) + 100000000000ull;
    slrt_set_clock(SLRT_CLOCK_REALTIME, clockNow);
    fill(repo.ctx());
    slrt_set_clock(SLRT_CLOCK_REALTIME, nullptr);
  }
  std::vector<std::string> env() {
    return e2e::program_env(dir, {"TZ=UTC", "TMPDIR=" + tmpdir, "EDITOR=" + (dir / "ed.sh"), "REC=" + (dir / "rec")});
  }
  qt::RunResult run(const std::string &stmts, const std::string &input) {
    std::ofstream(dir / "input") << input;
    return e2e::run_hvdci(dir, env(), "exec=" + stmts, "input");
  }
  // What the editor (ed.sh) recorded of the file it was given; "" when it
  // was not run.
  std::string editorRecord() {
    if (!qt::wait_until([&] { return fs::exists(dir / "rec"); }, 15000)) return "";
    return qt::read_file(dir / "rec");
  }
};

TEST_F(HvdciAlert, TimeLinesOnlyWhenASecondHasPassed) {
  qt::RunResult r = run("set base " + base + "; set homepath diag/kalvo/db1/inst1; show alert -term", "");
  EXPECT_EQ(r.status, 0);
  size_t a = r.out.find("first message\n"), b = r.out.find("second message\n"), c = r.out.find("third message\n");
  ASSERT_NE(a, std::string::npos) << r.out;
  ASSERT_NE(c, std::string::npos) << r.out;
  // One time line before the first and the third message, none between
  // the first and the second.
  EXPECT_EQ(r.out.substr(a, b - a), "first message\n") << r.out;
  std::string mid = r.out.substr(b, c - b);
  EXPECT_EQ(count(mid, "\n"), 2u) << r.out;
  EXPECT_NE(mid.find(" +00:00\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.substr(0, a).rfind(" +00:00\n"), std::string::npos) << r.out;
}

// A time line comes when at least a second has passed since the last one
// shown, however the seconds' digits differ: a message in the next second
// but less than a second later gets none, one a second and a millisecond
// later gets one, an earlier one none.
TEST_F(HvdciAlert, ATimeLineAfterAWholeSecondSinceTheLastShown) {
  struct Msg {
    int64_t ms;  // after the first
    bool line;   // a time line before it
  } msgs[] = {{0, true}, {200, false}, {1050, true}, {1600, false}, {2049, false},
              {2051, true}, {900, false}, {3051, true}, {90000000, true}};
  // 900 ms into a second.
  fillHome("db5", [&](dbgc *ctx) {
    uint64_t first = g_ns / 1000000000ull * 1000000000ull + 900000000ull;
    for (size_t i = 0; i < std::size(msgs); ++i) {
      g_ns = first + uint64_t(msgs[i].ms) * 1000000ull;
      std::string text = "second message " + std::to_string(i);
      dbgrlWriteAlertText(ctx, nullptr, text.data(), uint32_t(text.size()));
    }
  });
  ASSERT_FALSE(HasFatalFailure());
  qt::RunResult r = run("set base " + base + "; set homepath diag/kalvo/db5/inst1; show alert -term", "");
  EXPECT_EQ(r.status, 0);
  size_t at = r.out.find("second message 0\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  for (size_t i = 1; i < std::size(msgs); ++i) {
    SCOPED_TRACE(i);
    std::string text = "second message " + std::to_string(i) + "\n";
    size_t next = r.out.find(text, at);
    ASSERT_NE(next, std::string::npos) << r.out;
    // Between the two: the earlier message's line, maybe a time line.
    std::string between = r.out.substr(at, next - at);
    EXPECT_EQ(count(between, "\n"), msgs[i].line ? 2u : 1u) << r.out;
    EXPECT_EQ(between.find(" +00:00\n") != std::string::npos, msgs[i].line) << r.out;
    at = next;
  }
}

TEST_F(HvdciAlert, MenuTailAndOutputFile) {
  std::string set = "set base " + base + "; ";
  qt::RunResult r = run(set + "show alert", "x\n3\n1\nQ\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nChoose the alert log from the following homes to view:\n\n1: diag/kalvo/db1/inst1\n"
                       "2: diag/kalvo/db2/inst1\nQ: to quit\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(count(r.out, "The option is invalid.\n"), 1u) << r.out;
  EXPECT_EQ(count(r.out, "\nPlease select option: "), 4u) << r.out;
  size_t at = r.out.find("Output the results to file: " + (dir / "tmp") + "/alert_");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("_inst1_1.hvo\n", at), std::string::npos) << r.out;
  std::string rec = editorRecord();
  ASSERT_FALSE(rec.empty()) << "the editor was not run";
  EXPECT_NE(rec.find("third message"), std::string::npos) << rec;
  // The end of the input ends the menu.
  r = run(set + "show alert", "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count(r.out, "\nPlease select option: "), 1u) << r.out;
  // -TAIL with two homes fails before any output.
  r = run(set + "show alert -tail", "");
  EXPECT_EQ(r.out.find("DUD-48449"), 0u) << r.out;
  r = run(set + "set homepath diag/kalvo/db2/inst1; show alert -tail", "");
  // One home: accepted (what it lists depends on the relation's last
  // record number).
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
}

// A log of many messages: -TAIL n positions near the end of log.xml and
// lists the last messages up to the newest, none from the start.
TEST_F(HvdciAlert, TailListsTheNewestMessages) {
  fillHome("db3", [](dbgc *ctx) {
    for (int i = 0; i < 600; ++i) {
      char text[32];
      int n = snprintf(text, sizeof text, "tail message %03d", i);
      dbgrlWriteAlertText(ctx, nullptr, text, uint32_t(n));
    }
  });
  ASSERT_FALSE(HasFatalFailure());
  qt::RunResult r;
  std::string set = "set base " + base + "; set homepath diag/kalvo/db3/inst1; ";
  struct Case {
    std::string opt;
    int first;  // the oldest message listed: the last n are shown
  } cases[] = {{"-tail 5", 595}, {"-tail", 590}, {"-tail 40", 560}, {"-tail 1", 599}};
  for (const Case &c : cases) {
    r = run(set + "show alert " + c.opt, "");
    EXPECT_EQ(r.status, 0) << c.opt;
    EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << c.opt << r.out;
    // The newest messages, in order.
    size_t last = r.out.find("tail message 599\n"), before = r.out.find("tail message 598\n");
    EXPECT_NE(last, std::string::npos) << c.opt << r.out;
    if (c.first < 599) {
      EXPECT_LT(before, last) << c.opt << r.out;
    }
    char first[32];
    snprintf(first, sizeof first, "tail message %03d\n", c.first);
    EXPECT_EQ(r.out.find("tail message "), r.out.find(first)) << c.opt << r.out;
    EXPECT_EQ(count(r.out, "tail message "), size_t(600 - c.first)) << c.opt << r.out;
    // Nothing was put in an output file.
    EXPECT_EQ(r.out.find("Output the results to file"), std::string::npos) << c.opt;
  }
  // A -P predicate narrows the tail further.
  r = run(set + "show alert -tail 40 -p \\\"message_text like '%message 59%'\\\"", "");
  EXPECT_NE(r.out.find("tail message 599\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tail message 590\n"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.out, "tail message "), 10u) << r.out;
}

// Key ranges on alert_ext give the predicate's rows in the log's order, as
// a full scan filtered by the same predicate does: bounds from above only
// (nothing to position by), from below, equalities and ranges, on the
// record key and on the time key.
TEST_F(HvdciAlert, KeyRangesGiveTheRowsOfAFilteredScan) {
  // A second apart, and long enough that the time key's search seeks.
  fillHome("db4", [](dbgc *ctx) {
    for (int i = 0; i < 60; ++i) {
      g_ns += 1000000000ull;
      std::string text = "key message " + std::to_string(i) + " " + std::string(100, 'k');
      dbgrlWriteAlertText(ctx, nullptr, text.data(), uint32_t(text.size()));
    }
  });
  ASSERT_FALSE(HasFatalFailure());
  const std::string set = "set base " + base + "; set homepath diag/kalvo/db4/inst1; ";
  struct Row {
    long id;
    std::string time;
  };
  // The rows listed: the record id and the time, one line each.
  auto rows = [&](const std::string &where, std::string *out) {
    qt::RunResult q = run(set + "select record_id, originating_timestamp from alert_ext" + where, "");
    *out = q.out;
    std::vector<Row> got;
    std::istringstream in(q.out);
    for (std::string line; std::getline(in, line);) {
      size_t sp = line.find(' ');
      if (line.empty() || !isdigit(static_cast<unsigned char>(line[0])) || sp == std::string::npos) continue;
      size_t t = line.find_first_not_of(' ', sp);
      size_t end = line.find(" +00:00", t);
      if (t == std::string::npos || end == std::string::npos) continue;
      got.push_back({std::stol(line.substr(0, sp)), line.substr(t, end + 7 - t)});
    }
    return got;
  };
  std::string out;
  const std::vector<Row> all = rows("", &out);
  ASSERT_GE(all.size(), 60u) << out;
  ASSERT_EQ(all.front().id, 1) << out;
  const long n = long(all.size());
  // Times of the written messages, all distinct.
  const std::string t10 = all[size_t(n) - 50].time, t20 = all[size_t(n) - 40].time, t50 = all[size_t(n) - 10].time;
  auto id = [](long lo, long hi) { return [=](const Row &x) { return x.id >= lo && x.id <= hi; }; };
  auto tm = [](std::string lo, std::string hi) {
    return [=](const Row &x) { return (lo.empty() || x.time >= lo) && (hi.empty() || x.time <= hi); };
  };
  auto q = [](const std::string &t) { return "'" + t + "'"; };
  struct Case {
    std::string pred;
    std::function<bool(const Row &)> keep;
    bool by_time;  // a positioned read numbers its rows from an estimate
  } cases[] = {
      {"record_id < 3", id(1, 2), false},
      {"record_id <= 5", id(1, 5), false},
      {"record_id = 7", id(7, 7), false},
      {"record_id > " + std::to_string(n - 4), id(n - 3, n), false},
      {"record_id >= " + std::to_string(n - 4), id(n - 4, n), false},
      {"record_id between 4 and 9", id(4, 9), false},
      {"record_id > 3 and record_id < 8", id(4, 7), false},
      {"record_id < 1", id(1, 0), false},
      {"originating_timestamp < " + q(t20), [&](const Row &x) { return x.time < t20; }, true},
      {"originating_timestamp <= " + q(t20), tm("", t20), true},
      {"originating_timestamp = " + q(t20), tm(t20, t20), true},
      {"originating_timestamp > " + q(t50), [&](const Row &x) { return x.time > t50; }, true},
      {"originating_timestamp between " + q(t10) + " and " + q(t20), tm(t10, t20), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pred);
    std::vector<Row> want;
    for (const Row &x : all)
      if (c.keep(x)) want.push_back(x);
    std::vector<Row> got = rows(" where " + c.pred, &out);
    EXPECT_EQ(out.find("DUD-"), std::string::npos) << out;
    EXPECT_NE(out.find(std::to_string(want.size()) + " row"), std::string::npos) << out;
    ASSERT_EQ(got.size(), want.size()) << out;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].time, want[i].time) << i << "\n" << out;
      if (!c.by_time) {
        EXPECT_EQ(got[i].id, want[i].id) << i << "\n" << out;
      }
    }
  }
}

// The file is named in the temporary directory as TMPDIR writes it; the
// editor gets its home-logical form (doubled slashes gone), and the file,
// an output file of this program, is removed after the editor returns.
TEST_F(HvdciAlert, EditorGetsTheLogicalPathAndTheFileGoes) {
  tmpdir = dir / "tmp" + "/";
  qt::RunResult r = run("set base " + base + "; set homepath diag/kalvo/db1/inst1; show alert", "");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string shown = "Output the results to file: " + (dir / "tmp") + "//alert_";
  size_t at = r.out.find(shown);
  ASSERT_NE(at, std::string::npos) << r.out;
  size_t end = r.out.find('\n', at);
  const size_t from = at + std::string("Output the results to file: ").size();
  std::string physical = r.out.substr(from, end - from);
  ASSERT_EQ(physical.rfind((dir / "tmp") + "//alert_", 0), 0u) << physical;
  EXPECT_EQ(physical.substr(physical.size() - 12), "_inst1_1.hvo") << physical;
  std::string logical = (dir / "tmp") + "/" + physical.substr((dir / "tmp").size() + 2);
  std::string rec = editorRecord();
  ASSERT_FALSE(rec.empty()) << "the editor was not run";
  EXPECT_EQ(rec.rfind("[" + logical + "]", 0), 0u) << rec;
  EXPECT_NE(rec.find("third message"), std::string::npos) << rec;
  // The viewer removes the file once the editor has returned.
  EXPECT_TRUE(qt::wait_until([&] { return !fs::exists(physical); }, 15000)) << physical;
}

// The interrupt key while a command waits: the menu answers it with 48495
// and the follow mode of -TAIL -F stops; both go back to the prompt, where
// the key ends the interpreter.
TEST_F(HvdciAlert, InterruptKeyStopsAWaitingCommand) {
  struct Case {
    std::string stmt, waiting, after;
  } cases[] = {
      {"show alert", "\nPlease select option: ", "DUD-48495: interrupted by the user\nhvdci> "},
      {"set homepath diag/kalvo/db1/inst1; show alert -tail -f", "third message\n", "hvdci> "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stmt);
    qt::Pty s({QUILL_HVDCI_PATH}, env(), dir.path());
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.expect_tail("hvdci> ")) << s.out();
    s.send("set base " + base + "; " + c.stmt + "\n");
    ASSERT_TRUE(s.expect_seen(c.waiting)) << s.out();
    // Still waiting a moment later.
    EXPECT_TRUE(s.still_running(300)) << s.out();
    kill(s.pid(), SIGINT);
    EXPECT_TRUE(s.expect_tail(c.after)) << s.out();
    kill(s.pid(), SIGINT);
    EXPECT_EQ(s.finish(), 0);
  }
}

}  // namespace

namespace {

// The interrupt key during a long listing of the log: the listing stops and
// says it was the user's interrupt, not the text of the test setting that
// can stop a scan too.
TEST_F(HvdciAlert, InterruptKeyDuringAListingIsNamedAsSuch) {
  fillHome("db5", [](dbgc *ctx) {
    const std::string pad(150, 'p');
    for (int i = 0; i < 6000; ++i) {
      std::string text = "long message " + std::to_string(i) + " " + pad;
      dbgrlWriteAlertText(ctx, nullptr, text.data(), uint32_t(text.size()));
    }
  });
  ASSERT_FALSE(HasFatalFailure());
  qt::Pty s({QUILL_HVDCI_PATH}, env(), dir.path());
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.expect_tail("hvdci> ")) << s.out();
  s.send("set base " + base + "; set homepath diag/kalvo/db5/inst1; show alert -term; echo 'after'\n");
  // Unread output holds the listing here, well before its end.
  ASSERT_TRUE(s.expect_seen("long message 0 ")) << s.out();
  ASSERT_EQ(s.out().find("long message 5999 "), std::string::npos) << "the listing ended before the key";
  kill(s.pid(), SIGINT);
  ASSERT_TRUE(s.expect_seen("after\n", 60000)) << s.out().substr(s.out().size() - std::min<size_t>(2000, s.out().size()));
  const std::string out = s.out();
  EXPECT_EQ(out.find("long message 5999 "), std::string::npos);
  EXPECT_EQ(out.find("test setting"), std::string::npos) << out.substr(out.size() - std::min<size_t>(2000, out.size()));
  EXPECT_EQ(out.find("DUD-48223"), std::string::npos);
  EXPECT_NE(out.find("DUD-48495: interrupted by the user\n"), std::string::npos);
  kill(s.pid(), SIGINT);
  EXPECT_EQ(s.finish(), 0);
}

}  // namespace
