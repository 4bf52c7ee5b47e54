// The alert log reader: messages written by the alert writer read back
// from the partitions and log.xml in age order, values unescaped, messages
// across buffer boundaries and torn appends, positioning by Record_Id and
// by time, tail mode, and a randomised run against a list of messages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "diag/core/dbgc_up.h"
#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/alert/dbgrl.h"
#include "diag/repository/alert/dbgrlr.h"
#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "platform/nls/ldi.h"
#include "platform/runtime/slrt.h"
#include "repository/alert_time.h"
#include "repository/repo_env.h"

namespace {

constexpr uint64_t kClockNs = rt::kAlertClockNs;
uint64_t &g_now_ns = rt::alert_now();

const dbgripfi &afield(const char *name) {
  const dbgripri &ri = dbgriprit[53];
  for (uint16_t i = 0; i < ri.fcnt; ++i)
    if (dbgrip_caseinc_namecmp(ri.fifp[i].fname, name)) return ri.fifp[i];
  ADD_FAILURE() << name;
  return ri.fifp[0];
}

// One row as the reader packs it.
struct Row {
  std::string text, org, msgid, fname;
  uint32_t type = 0, level = 0, partition = 0, recid = 0, version = 0;
  bool has_time = false;
  ldidate time{};
};

class AlertReader : public ::testing::Test {
 public:
  void SetUp() override {
    time_.emplace();
    repo_ = std::make_unique<rt::Repo>();
    ASSERT_EQ(repo_->rc(), 0) << repo_->take_errors();
    dbgrlAlertInitOsData(ctx(), static_cast<dbgrl_adl_ctx *>(ctx()->alertlog), nullptr, "h1", "10.0.0.1");
    unlink(log().c_str());
    rc_ = static_cast<alert_ctx *>(kghalf(ctx()->gp, ctx()->heap, sizeof(alert_ctx), 1, 0, "alert_ctx"));
  }
  void TearDown() override {
    dbgrlrCloseReadCtx(ctx(), rc_);
    kghfrf(ctx()->gp, ctx()->heap, rc_, "alert_ctx");
    dbgrlr_set_sleep(nullptr);
    repo_.reset();
    time_.reset();
  }

  dbgc *ctx() { return repo_->ctx(); }
  kgsmp *gp() { return ctx()->gp; }
  std::string alertdir() { return repo_->home() + "/alert"; }
  std::string log() { return alertdir() + "/log.xml"; }
  std::string part(uint32_t n) { return alertdir() + "/log_" + std::to_string(n) + ".xml"; }

  void write(const std::string &text) { dbgrlWriteAlertText(ctx(), nullptr, text.data(), uint32_t(text.size())); }
  void write(dbgrl_msg_detail *d) { dbgrlWriteAlertDetail(ctx(), d); }
  void rotate_to(uint32_t n) { ASSERT_EQ(rename(log().c_str(), part(n).c_str()), 0); }
  void append(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::app);
    f << bytes;
  }

  int newest() { return kgetop(gp()) ? kgegec(gp(), 1) : 0; }
  bool init(const char *fname = nullptr) {
    bool ok = dbgrlrInitReadCtx_Full(ctx(), rc_, fname, fname ? uint32_t(strlen(fname)) : 0) != 0;
    if (!ok) last_err_ = newest(), repo_->take_errors();
    return ok;
  }

  // Reads one row; false at the end (48154) or on an error (kept in
  // last_err_).
  bool read(Row *r) {
    if (!dbgrlrReadAlertMsg(ctx(), rc_)) {
      last_err_ = newest();
      repo_->take_errors();
      return false;
    }
    const dbgripri &ri = dbgriprit[53];
    std::vector<std::vector<uint8_t>> store(ri.fcnt);
    std::vector<void *> vals(ri.fcnt);
    std::vector<uint16_t> lens(ri.fcnt);
    std::vector<uint16_t *> lp(ri.fcnt);
    for (uint16_t i = 0; i < ri.fcnt; ++i) {
      store[i].assign(ri.fifp[i].size + 1, 0xEE);
      vals[i] = store[i].data();
      lp[i] = &lens[i];
    }
    dbgrlrPackMsg(ctx(), rc_, vals.data(), lp.data());
    auto text = [&](const char *n) {
      const dbgripfi &f = afield(n);
      std::string s(static_cast<char *>(vals[f.fid]), lens[f.fid]);
      EXPECT_EQ(static_cast<char *>(vals[f.fid])[lens[f.fid]], '\0') << n;
      return s;
    };
    auto num = [&](const char *n) {
      const dbgripfi &f = afield(n);
      EXPECT_EQ(lens[f.fid], 4) << n;
      uint32_t v;
      memcpy(&v, vals[f.fid], 4);
      return v;
    };
    r->text = text("Message_Text");
    r->org = text("Organization_Id");
    r->msgid = text("Message_Id");
    r->fname = text("Filename");
    r->type = num("Message_Type");
    r->level = num("Message_Level");
    r->partition = num("Partition");
    r->recid = num("Record_Id");
    r->version = num("Version");
    const dbgripfi &tf = afield("Originating_TimeStamp");
    r->has_time = lens[tf.fid] == 20;
    memcpy(&r->time, vals[tf.fid], sizeof r->time);
    return true;
  }
  std::vector<Row> read_all() {
    std::vector<Row> rows;
    Row r;
    while (read(&r)) rows.push_back(r);
    EXPECT_EQ(last_err_, DBGRLR_ERR_EOD);
    return rows;
  }

  ldidate time_at(uint64_t ns) {
    ldidate d{};
    uint64_t s = ns / 1000000000ull;
    time_t t = time_t(s);
    struct tm tm;
    gmtime_r(&t, &tm);
    LdiDateConstructN(&d, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                      uint32_t(ns % 1000000000ull / 1000000ull * 1000000ull), nullptr, LDI_TSTZ);
    return d;
  }
  int cmp(const ldidate &a, const ldidate &b) {
    int32_t o = 0;
    EXPECT_EQ(LdiDateCompare(&a, &b, &o), 0);
    return o;
  }

  std::unique_ptr<rt::Repo> repo_;
  alert_ctx *rc_ = nullptr;
  int last_err_ = 0;
  std::optional<rt::AlertTime> time_;
};

// ---------------------------------------------------------------------------
// Order, partitions and record numbers.

TEST_F(AlertReader, PartitionsOldestFirstThenLogXml) {
  for (uint32_t p : {3u, 4u, 0u}) {
    for (int i = 0; i < 2; ++i) write("m" + std::to_string(p) + "." + std::to_string(i));
    if (p) rotate_to(p);
  }
  ASSERT_TRUE(init()) << last_err_;
  std::vector<Row> rows = read_all();
  ASSERT_EQ(rows.size(), 6u);
  const char *texts[] = {"m3.0\n", "m3.1\n", "m4.0\n", "m4.1\n", "m0.0\n", "m0.1\n"};
  const uint32_t parts[] = {3, 3, 4, 4, 5, 5};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].text, texts[i]);
    EXPECT_EQ(rows[i].partition, parts[i]);
    EXPECT_EQ(rows[i].recid, i + 1);
    EXPECT_EQ(rows[i].fname, log());
    EXPECT_EQ(rows[i].type, uint32_t(DBGRL_T_UNKNOWN));
    EXPECT_EQ(rows[i].level, 16u);
    EXPECT_TRUE(rows[i].has_time);
    EXPECT_EQ(cmp(rows[i].time, time_at(kClockNs)), 0);
  }
  // Each partition's first message carried the version.
  EXPECT_EQ(rows[0].version, 1u);
  EXPECT_EQ(rows[1].version, 0u);
  // After the end every read reports it again.
  Row r;
  EXPECT_FALSE(read(&r));
  EXPECT_EQ(last_err_, DBGRLR_ERR_EOD);
}

TEST_F(AlertReader, NoAlertFileIsEndOfDataAndAnUninitialisedContextIsRefused) {
  Row r;
  EXPECT_FALSE(read(&r));
  EXPECT_EQ(last_err_, DBGRLR_ERR_STATE);
  EXPECT_FALSE(init());
  EXPECT_EQ(last_err_, DBGRLR_ERR_EOD);
  EXPECT_FALSE(read(&r));
  EXPECT_EQ(last_err_, DBGRLR_ERR_EOD);
  // Partitions without log.xml still read, and a gap in the numbers is
  // passed over.
  write("a");
  rotate_to(2);
  write("b");
  rotate_to(5);
  ASSERT_TRUE(init());
  std::vector<Row> rows = read_all();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].partition, 2u);
  EXPECT_EQ(rows[1].partition, 5u);
  EXPECT_EQ(rows[1].text, "b\n");
}

// Partition numbers far apart, up to the highest a name can carry: only
// the names found are measured and read, in number order, at once.
TEST_F(AlertReader, PartitionsWithHugeNumbersAreReadAsListed) {
  const uint32_t nums[] = {4000000000u, 2u, 4294967294u};
  for (uint32_t p : nums) {
    write("in " + std::to_string(p));
    rotate_to(p);
  }
  write("in log");
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(init()) << last_err_;
  std::vector<Row> rows = read_all();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  ASSERT_EQ(rows.size(), 4u);
  const char *texts[] = {"in 2\n", "in 4000000000\n", "in 4294967294\n", "in log\n"};
  const uint32_t parts[] = {2u, 4000000000u, 4294967294u, 4294967295u};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].text, texts[i]);
    EXPECT_EQ(rows[i].partition, parts[i]);
  }
  // A positioned read lands in the partition that holds the offset.
  ASSERT_TRUE(init());
  uint64_t first = std::filesystem::file_size(part(2));
  dbgrlrSeekPosition(ctx(), rc_, first);
  Row r;
  ASSERT_TRUE(read(&r));
  EXPECT_EQ(r.text, "in 4000000000\n");
  EXPECT_EQ(r.partition, 4000000000u);
}

// A named file past 4 GiB (sparse): offsets beyond 32 bits position
// the reader where they say, directly and through the time key.
TEST_F(AlertReader, OffsetsPastFourGiBInANamedFile) {
  constexpr int kMsgs = 280;
  constexpr uint64_t kGap = 16ull << 20;  // 280 x 16 MiB: about 4.4 GiB
  std::vector<std::string> msgs;
  for (int i = 0; i < kMsgs; ++i) {
    g_now_ns = kClockNs + uint64_t(i) * 1000000000ull;
    size_t before = std::filesystem::exists(log()) ? std::filesystem::file_size(log()) : 0;
    write("far " + std::to_string(i));
    std::ifstream f(log(), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    msgs.push_back(all.substr(before));
  }
  const std::string big = alertdir() + "/big.xml";
  int fd = open(big.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kMsgs; ++i)
    ASSERT_EQ(pwrite(fd, msgs[i].data(), msgs[i].size(), off_t(uint64_t(i) * kGap)), ssize_t(msgs[i].size()));
  close(fd);
  ASSERT_GT(std::filesystem::file_size(big), 0x100000000ull);

  const int k = 270;  // at about 4.2 GiB
  ASSERT_TRUE(init(big.c_str())) << last_err_;
  dbgrlrSeekPosition(ctx(), rc_, uint64_t(k) * kGap - 100);
  Row r;
  ASSERT_TRUE(read(&r)) << last_err_;
  EXPECT_EQ(r.text, "far " + std::to_string(k) + "\n");

  ASSERT_TRUE(init(big.c_str()));
  ldidate key = time_at(kClockNs + uint64_t(k) * 1000000000ull);
  void *keyv[1] = {&key};
  ASSERT_TRUE(dbgrlrUseKey(ctx(), rc_, DBGRLR_KEY_TIME, nullptr, keyv)) << repo_->take_errors();
  std::vector<Row> rows = read_all();
  // Starts at the match or at the message just before it.
  size_t before = 0;
  while (before < rows.size() && cmp(rows[before].time, key) < 0) ++before;
  ASSERT_LT(before, rows.size());
  EXPECT_LE(before, 1u);
  EXPECT_EQ(rows[before].text, "far " + std::to_string(k) + "\n");
  EXPECT_EQ(rows.size() - before, size_t(kMsgs - k));
  unlink(big.c_str());
}

TEST_F(AlertReader, NamedFileIsReadAlone) {
  write("old");
  rotate_to(1);
  write("new");
  std::string ref = part(1);
  ASSERT_TRUE(init(ref.c_str())) << last_err_;
  std::vector<Row> rows = read_all();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "old\n");
  EXPECT_EQ(rows[0].fname, ref);
  EXPECT_EQ(rows[0].partition, 1u);
  std::string missing = alertdir() + "/none.xml";
  EXPECT_FALSE(init(missing.c_str()));
  EXPECT_EQ(last_err_, DBGRLR_ERR_EOD);
}

// Times shared by neighbours, times that come back after another, and one
// instant written with another offset: each row carries the value its own
// text parses to, as when the message is read alone.
TEST_F(AlertReader, EachRowCarriesTheTimeOfItsOwnText) {
  const uint64_t t0 = kClockNs, t1 = kClockNs + 1000000ull, t2 = kClockNs + 2000000000ull;
  const uint64_t at[] = {t0, t0, t1, t0, t1, t1, t2, t2};
  for (size_t i = 0; i < std::size(at); ++i) {
    g_now_ns = at[i];
    write("m" + std::to_string(i));
  }
  // t2 again, as an hour east of UTC: the same instant, another text.
  append(log(), "<msg time='2024-01-02T04:04:07.678+01:00' org_id='o' comp_id='c' type='UNKNOWN' level='16'>\n"
                " <txt>east\n </txt>\n</msg>\n");
  append(log(), "<msg time='2024-01-02T03:04:07.678+00:00' org_id='o' comp_id='c' type='UNKNOWN' level='16'>\n"
                " <txt>west\n </txt>\n</msg>\n");
  ASSERT_TRUE(init()) << last_err_;
  std::vector<Row> rows = read_all();
  ASSERT_EQ(rows.size(), std::size(at) + 2);
  for (size_t i = 0; i < std::size(at); ++i) {
    ASSERT_TRUE(rows[i].has_time) << i;
    EXPECT_EQ(cmp(rows[i].time, time_at(at[i])), 0) << i;
  }
  // Each message alone in a file of its own gives the same bytes.
  std::ifstream in(log(), std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t from = body.find("<msg");
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_NE(from, std::string::npos) << i;
    size_t next = body.find("<msg", from + 1);
    std::string one = alertdir() + "/one.xml";
    unlink(one.c_str());
    append(one, body.substr(from, next == std::string::npos ? std::string::npos : next - from));
    ASSERT_TRUE(init(one.c_str())) << i << " " << last_err_;
    Row alone;
    ASSERT_TRUE(read(&alone)) << i << " " << last_err_;
    EXPECT_EQ(alone.text, rows[i].text) << i;
    EXPECT_EQ(memcmp(&alone.time, &rows[i].time, sizeof alone.time), 0) << i << " " << rows[i].text;
    from = next;
  }
  EXPECT_EQ(cmp(rows[std::size(at)].time, rows[std::size(at) + 1].time), 0);
  EXPECT_NE(memcmp(&rows[std::size(at)].time, &rows[std::size(at) + 1].time, sizeof(ldidate)), 0);
}

// ---------------------------------------------------------------------------
// Buffers and damaged files.

TEST_F(AlertReader, MessagesAcrossBufferBoundariesReadWholeAndAnOversizedOneIsSkipped) {
  // Messages of growing size put their ends at every distance from the
  // 4096-byte boundaries.
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back(std::string(size_t(100 + i * 47), char('a' + i % 26)));
  for (auto &t : texts) write(t);
  ASSERT_TRUE(init());
  std::vector<Row> rows = read_all();
  ASSERT_EQ(rows.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(rows[i].text, texts[i] + "\n") << i;

  // A message longer than a buffer cannot be read; the next one is.
  unlink(log().c_str());
  write("before");
  append(log(), "<msg time='2024-01-02T03:04:05.678+00:00' type='ERROR'>\n <txt>" + std::string(5000, 'x') +
                    "\n </txt>\n</msg>\n");
  write("after");
  ASSERT_TRUE(init());
  rows = read_all();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text, "before\n");
  EXPECT_EQ(rows[1].text, "after\n");
}

// A log of several read-ahead blocks, its messages of many sizes up to
// the longest text a row holds, one a minute: read whole, and from the positions the
// record and time keys find, which seek inside and outside what was read
// ahead.
TEST_F(AlertReader, ALogOfManyReadAheadBlocks) {
  std::mt19937 rng(11);
  std::vector<std::string> texts;
  std::string bytes;
  while (bytes.size() < 3 * size_t(DBGRLR_READ) + 5000) {
    size_t i = texts.size();
    texts.push_back(std::to_string(i) + ":" + std::string(rng() % 1900, char('a' + i % 26)));
    char when[64];
    snprintf(when, sizeof when, "2024-01-%02zuT%02zu:%02zu:00.000+00:00", 1 + i / 1440, i / 60 % 24, i % 60);
    bytes += std::string("<msg time='") + when + "' type='ERROR'>\n <txt>" + texts.back() + "\n </txt>\n</msg>\n";
  }
  append(log(), bytes);
  const size_t n = texts.size();
  ASSERT_TRUE(init());
  std::vector<Row> rows = read_all();
  ASSERT_EQ(rows.size(), n);
  for (size_t i = 0; i < n; ++i) {
    ASSERT_TRUE(rows[i].text == texts[i] + "\n") << i;
    ASSERT_EQ(rows[i].recid, i + 1);
  }
  for (uint32_t k : {0u, 7u, 300u}) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(init());
    uint32_t v = 0x7FFFFFFF - k;
    void *keyv[1] = {&v};
    ASSERT_TRUE(dbgrlrUseKey(ctx(), rc_, DBGRLR_KEY_RECORD, nullptr, keyv)) << repo_->take_errors();
    rows = read_all();
    ASSERT_GE(rows.size(), size_t(k) + 1);
    ASSERT_LE(rows.size(), n);
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_TRUE(rows[i].text == texts[n - rows.size() + i] + "\n") << i;
  }
  for (size_t k : {size_t(0), size_t(137), n / 2, n - 1}) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(init());
    ldidate key = time_at(1704067200000000000ull + uint64_t(k) * 60000000000ull);
    void *keyv[1] = {&key};
    ASSERT_TRUE(dbgrlrUseKey(ctx(), rc_, DBGRLR_KEY_TIME, nullptr, keyv)) << repo_->take_errors();
    rows = read_all();
    size_t before = 0;
    while (before < rows.size() && cmp(rows[before].time, key) < 0) ++before;
    ASSERT_LT(before, rows.size());
    EXPECT_TRUE(rows[before].text == texts[k] + "\n") << rows[before].text.substr(0, 12);
    EXPECT_EQ(rows.size() - before, n - k);
  }
}

// A row packs the same whenever it is packed after its read: at once,
// again, after the buffer that held the message was filled from elsewhere
// in the file, and into only some of the buffers (the others passed over).
TEST_F(AlertReader, ARowPacksTheSameAfterItsBufferIsFilledAgain) {
  for (int i = 0; i < 60; ++i) write("message &<" + std::to_string(i) + "> " + std::string(size_t(i * 7 % 300), 'q'));
  const dbgripri &ri = dbgriprit[53];
  struct Packed {
    std::vector<std::vector<uint8_t>> store;
    std::vector<uint16_t> lens;
  };
  // All buffers, or only Message_Text's (and no length elsewhere).
  auto pack = [&](bool onlyText) {
    Packed p;
    p.store.resize(ri.fcnt);
    p.lens.assign(ri.fcnt, 0xBEEF);
    std::vector<void *> vals(ri.fcnt, nullptr);
    std::vector<uint16_t *> lp(ri.fcnt, nullptr);
    for (uint16_t i = 0; i < ri.fcnt; ++i) {
      if (onlyText && !dbgrip_caseinc_namecmp(ri.fifp[i].fname, "Message_Text")) continue;
      p.store[i].assign(ri.fifp[i].size + 1, 0xEE);
      vals[i] = p.store[i].data();
      lp[i] = &p.lens[i];
    }
    dbgrlrPackMsg(ctx(), rc_, vals.data(), lp.data());
    return p;
  };
  const dbgripfi &tf = afield("Message_Text");
  for (int at : {0, 17, 59}) {
    SCOPED_TRACE(at);
    ASSERT_TRUE(init());
    for (int i = 0; i <= at; ++i) ASSERT_EQ(dbgrlrReadAlertMsg(ctx(), rc_), 1) << i;
    Packed first = pack(false);
    std::string got(reinterpret_cast<char *>(first.store[tf.fid].data()), first.lens[tf.fid]);
    EXPECT_EQ(got.rfind("message &<" + std::to_string(at) + "> ", 0), 0u) << got;
    Packed again = pack(false);
    EXPECT_EQ(again.store, first.store);
    EXPECT_EQ(again.lens, first.lens);
    Packed text = pack(true);
    EXPECT_EQ(text.store[tf.fid], first.store[tf.fid]);
    EXPECT_EQ(text.lens[tf.fid], first.lens[tf.fid]);
    // Both buffers filled from the far end of the log: the message read
    // is no longer in them.
    for (uint64_t back : {5000u, 9000u})
      dbgrlrSeekPosition(ctx(), rc_, uint64_t(rc_->total > back ? rc_->total - back : 0));
    ASSERT_EQ(repo_->take_errors(), "");
    Packed later = pack(false);
    EXPECT_EQ(later.store, first.store);
    EXPECT_EQ(later.lens, first.lens);
    dbgrlrCloseReadCtx(ctx(), rc_);
  }
}

TEST_F(AlertReader, TornAppendResumesAtTheLaterStart) {
  write("one");
  append(log(), "<msg time='2024-01-02T03:04:05.678+00:00' org_id='torn' type='ERROR'\n <txt>cut sh");
  write("two");
  ASSERT_TRUE(init());
  std::vector<Row> rows = read_all();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text, "one\n");
  EXPECT_EQ(rows[1].text, "two\n");
  EXPECT_EQ(rows[1].org, "talvek");
  EXPECT_EQ(rows[1].recid, 2u);
}

// ---------------------------------------------------------------------------
// Values.

TEST_F(AlertReader, ValuesRoundTripThroughTheEscapes) {
  struct Case {
    std::string org, text;
    std::string want_org, want_text;
  } cases[] = {
      {"o", "a<b>c&d\"e'f", "o", "a<b>c&d\"e'f\n"},
      // A literal entity in the text stays literal.
      {"o", "x&quot;y &amp; &lt", "o", "x&quot;y &amp; &lt\n"},
      // 64 bytes whose escaped form is longer than 64: cut after decoding.
      {std::string(60, 'o') + "<&>'", "t", std::string(60, 'o') + "<&>'", "t\n"},
      // Longer than the field: cut to 64.
      {std::string(64, 'p') + "&", "t", std::string(64, 'p'), "t\n"},
  };
  for (auto &c : cases) {
    dbgrl_msg_detail d{};
    d.org_id = c.org.c_str();
    d.text = c.text.data();
    d.textlen = uint32_t(c.text.size());
    write(&d);
  }
  ASSERT_TRUE(init());
  std::vector<Row> rows = read_all();
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].org, cases[i].want_org) << i;
    EXPECT_EQ(rows[i].text, cases[i].want_text) << i;
  }
}

TEST_F(AlertReader, OmittedAttributesAndUnknownTypes) {
  append(log(),
         "<msg time='2024-01-02T03:04:05.678+00:00' msg_id='m:1' type='STRANGE'\n level='7'>\n"
         " <txt>t\n </txt>\n</msg>\n"
         "<msg org_id='x' type='WARNING' host_id='h' version='3'>\n</msg>\n");
  ASSERT_TRUE(init());
  std::vector<Row> rows = read_all();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, uint32_t(DBGRL_T_UNKNOWN));
  EXPECT_EQ(rows[0].level, 7u);
  EXPECT_EQ(rows[0].msgid, "m:1");
  EXPECT_EQ(rows[0].org, "");
  EXPECT_TRUE(rows[0].has_time);
  EXPECT_EQ(rows[1].type, uint32_t(DBGRL_T_WARNING));
  EXPECT_EQ(rows[1].org, "x");
  EXPECT_EQ(rows[1].level, 0u);
  EXPECT_EQ(rows[1].version, 3u);
  EXPECT_EQ(rows[1].text, "");
  EXPECT_FALSE(rows[1].has_time);
}

// ---------------------------------------------------------------------------
// Positioning.

TEST_F(AlertReader, RecordKeyStartsNearTheEnd) {
  const int n = 300;
  for (int i = 0; i < n; ++i) {
    write("message " + std::to_string(i));
    if (i == 99) rotate_to(1);
    if (i == 199) rotate_to(2);
  }
  ASSERT_TRUE(init());
  uint32_t v = 0x7FFFFFFF - 10;
  void *keyv[1] = {&v};
  ASSERT_TRUE(dbgrlrUseKey(ctx(), rc_, DBGRLR_KEY_RECORD, nullptr, keyv)) << repo_->take_errors();
  std::vector<Row> rows = read_all();
  // At least the last 11 (the key's 10 and the newest), a few blocks' worth
  // at most.
  ASSERT_GE(rows.size(), 11u);
  ASSERT_LE(rows.size(), 60u);
  EXPECT_EQ(rows.back().text, "message " + std::to_string(n - 1) + "\n");
  // Record numbers continue from the estimate, near the real ones.
  int first = std::stoi(rows.front().text.substr(8));
  EXPECT_NEAR(double(rows.front().recid), double(first + 1), 8.0);
  // A key asking for more than there are reads everything.
  v = 0x7FFFFFFF - 100000;
  ASSERT_TRUE(init());
  ASSERT_TRUE(dbgrlrUseKey(ctx(), rc_, DBGRLR_KEY_RECORD, nullptr, keyv));
  EXPECT_EQ(read_all().size(), size_t(n));
}

// Short messages first, long ones after: the estimate from the first
// messages is far too small, yet at least the last k + 1 are read.
TEST_F(AlertReader, RecordKeyReadsEnoughWhenMessagesGrow) {
  for (int i = 0; i < 3; ++i) write("s" + std::to_string(i));
  const int n = 60;
  for (int i = 0; i < n; ++i) write("long " + std::to_string(i) + " " + std::string(1500, 'x'));
  for (uint32_t k : {1u, 10u, 30u}) {
    ASSERT_TRUE(init());
    uint32_t v = 0x7FFFFFFF - k;
    void *keyv[1] = {&v};
    ASSERT_TRUE(dbgrlrUseKey(ctx(), rc_, DBGRLR_KEY_RECORD, nullptr, keyv)) << repo_->take_errors();
    std::vector<Row> rows = read_all();
    ASSERT_GE(rows.size(), size_t(k) + 1) << k;
    EXPECT_EQ(rows.back().text.substr(0, 8), "long " + std::to_string(n - 1) + " ") << k;
    // Numbered on to the newest without a gap.
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].recid, rows[i - 1].recid + 1) << k;
  }
}

TEST_F(AlertReader, TimeKeyStartsAtTheFirstMatch) {
  const int n = 400;
  for (int big = 0; big < 2; ++big) {
    SCOPED_TRACE(big);
    unlink(log().c_str());
    for (uint32_t p = 1; p <= 3; ++p) unlink(part(p).c_str());
    for (int i = 0; i < n; ++i) {
      g_now_ns = kClockNs + uint64_t(i) * 60000000000ull;
      // With big set the last message is about 4 KB.
      write(big && i == n - 1 ? std::string(4000, 'z') : "message " + std::to_string(i));
      if (i == 150) rotate_to(3);
    }
    for (int k : {0, 1, 137, 151, 250, n - 1}) {
      SCOPED_TRACE(k);
      ASSERT_TRUE(init());
      ldidate key = time_at(kClockNs + uint64_t(k) * 60000000000ull);
      void *keyv[1] = {&key};
      ASSERT_TRUE(dbgrlrUseKey(ctx(), rc_, DBGRLR_KEY_TIME, nullptr, keyv)) << repo_->take_errors();
      std::vector<Row> rows = read_all();
      ASSERT_FALSE(rows.empty());
      // Starts at or shortly before the first match, never after it.
      size_t before = 0;
      while (before < rows.size() && cmp(rows[before].time, key) < 0) ++before;
      ASSERT_LT(before, rows.size());
      EXPECT_EQ(cmp(rows[before].time, key), 0);
      EXPECT_LE(before, 120u);
      EXPECT_EQ(rows.size() - before, size_t(n - k));
    }
    // A key later than every message reads at most the last few.
    ASSERT_TRUE(init());
    ldidate late = time_at(kClockNs + uint64_t(n + 10) * 60000000000ull);
    void *keyv[1] = {&late};
    ASSERT_TRUE(dbgrlrUseKey(ctx(), rc_, DBGRLR_KEY_TIME, nullptr, keyv)) << repo_->take_errors();
    std::vector<Row> rows = read_all();
    for (auto &r : rows) EXPECT_LT(cmp(r.time, late), 0);
    EXPECT_LE(rows.size(), 120u);
  }
}

// ---------------------------------------------------------------------------
// Tail mode.

AlertReader *g_tail_test = nullptr;
int g_sleeps = 0;
void tail_sleep(dbgc *) {
  ++g_sleeps;
  if (g_sleeps == 2) g_tail_test->write("appended");
}

TEST_F(AlertReader, TailModeWaitsForAnAppendedMessage) {
  write("first");
  ASSERT_TRUE(init());
  rc_->flags |= DBGRLR_F_TAIL;
  Row r;
  ASSERT_TRUE(read(&r));
  EXPECT_EQ(r.text, "first\n");
  g_tail_test = this;
  g_sleeps = 0;
  dbgrlr_set_sleep(tail_sleep);
  ASSERT_TRUE(read(&r)) << last_err_;
  EXPECT_EQ(r.text, "appended\n");
  EXPECT_EQ(r.recid, 2u);
  EXPECT_EQ(g_sleeps, 2);
  // log.xml moved into a partition while waiting: the new one is read from
  // its start.
  g_sleeps = 0;
  dbgrlr_set_sleep([](dbgc *) {
    if (++g_sleeps == 1) {
      g_tail_test->rotate_to(1);
      g_tail_test->write("fresh");
    }
  });
  ASSERT_TRUE(read(&r)) << last_err_;
  EXPECT_EQ(r.text, "fresh\n");
}

TEST_F(AlertReader, TailModeWithARealSleepReturnsOnceTheLogGrows) {
  write("first");
  ASSERT_TRUE(init());
  rc_->flags |= DBGRLR_F_TAIL;
  Row r;
  ASSERT_TRUE(read(&r));
  std::string path = log();
  // A second process appends while the reader waits.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    usleep(300000);
    std::ofstream f(path, std::ios::binary | std::ios::app);
    f << "<msg time='2024-01-02T03:04:05.678+00:00' type='ERROR'>\n <txt>late\n </txt>\n</msg>\n";
    f.close();
    _exit(0);
  }
  uint64_t t0 = slrt_clock_ns(SLRT_CLOCK_MONOTONIC);
  ASSERT_TRUE(read(&r));
  uint64_t took = slrt_clock_ns(SLRT_CLOCK_MONOTONIC) - t0;
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_EQ(r.text, "late\n");
  EXPECT_LT(took, 30000000000ull);  // a few one-second naps, not a wait that never ends
}

// ---------------------------------------------------------------------------
// Randomised: writes, rotations and positioned reads against the list of
// messages written.

TEST_F(AlertReader, RandomisedAgainstAList) {
  std::mt19937 rng(53);
  std::vector<std::string> all;
  uint32_t next_part = 1;
  for (int round = 0; round < 6; ++round) {
    int writes = int(rng() % 60);
    for (int i = 0; i < writes; ++i) {
      std::string t = std::to_string(all.size()) + ":" + std::string(rng() % 700, char('a' + rng() % 26));
      if (rng() % 5 == 0) t += "<&>'\"";
      write(t);
      all.push_back(t + "\n");
    }
    if (rng() % 2 && qt::exists(log())) rotate_to(next_part++);
    if (rng() % 3 == 0) next_part += rng() % 3;  // gaps
    ASSERT_TRUE(init() || all.empty());
    std::vector<Row> rows = all.empty() ? std::vector<Row>() : read_all();
    ASSERT_EQ(rows.size(), all.size()) << round;
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].text, all[i]) << round << " " << i;
      ASSERT_EQ(rows[i].recid, i + 1);
    }
    if (all.size() < 4) continue;
    // Positioned: the last k messages are a suffix of the list.
    uint32_t k = 1 + rng() % 20;
    uint32_t v = 0x7FFFFFFF - k;
    void *keyv[1] = {&v};
    ASSERT_TRUE(init());
    ASSERT_TRUE(dbgrlrUseKey(ctx(), rc_, DBGRLR_KEY_RECORD, nullptr, keyv)) << repo_->take_errors();
    rows = read_all();
    ASSERT_LE(rows.size(), all.size());
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].text, all[all.size() - rows.size() + i]) << round;
  }
}

}  // namespace
