// The alert log: the msg elements written into log.xml, the defaults and
// escaping of their fields, the rotation into partitions, the text alert
// file, the records of failed writes, nesting, and processes appending at
// once.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgfps.h"
#include "diag/home/dbgrfb.h"
#include "diag/home/dbgrfs.h"
#include "diag/repository/alert/dbgrl.h"
#include "kernel/kge.h"
#include "kernel/kgg.h"
#include "osd/skgo.h"
#include "osd/sskgfr.h"
#include "platform/runtime/slrt.h"
#include "repository/repo_env.h"

namespace {

// 2024-01-02 03:04:05.678 UTC.
constexpr uint64_t kClockNs = 1704164645678000000ull;
uint64_t g_now_ns = kClockNs;
uint64_t testClock() { return g_now_ns; }

std::string g_trace;
void captureTrace(dbgc *, const char *text, size_t len) { g_trace.append(text, len); }

bool put_file(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  return bool(f);
}

size_t count_of(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size())) ++n;
  return n;
}

// The messages of a log's text: every "<msg" must open a message that ends
// with "\n</msg>\n" before the next one starts; bytes between messages are
// allowed only before the first (a prefilled file).
struct Parsed {
  std::vector<std::string> msgs;
  bool whole = true;
};
Parsed parse_log(const std::string &text) {
  Parsed p;
  size_t at = text.find("<msg ");
  while (at != std::string::npos) {
    size_t end = text.find("\n</msg>\n", at);
    size_t next = text.find("<msg ", at + 1);
    if (end == std::string::npos || (next != std::string::npos && next < end)) {
      p.whole = false;
      break;
    }
    p.msgs.push_back(text.substr(at, end + 8 - at));
    if (next != std::string::npos && next != end + 8) p.whole = false;
    if (next == std::string::npos && end + 8 != text.size()) p.whole = false;
    at = next;
  }
  return p;
}

// The text of a message's txt element.
std::string txt_of(const std::string &msg) {
  size_t a = msg.find("<txt>");
  size_t b = msg.find(" </txt>");
  if (a == std::string::npos || b == std::string::npos) return "";
  return msg.substr(a + 5, b - a - 5);
}

class AlertLog : public ::testing::Test {
 public:
  void SetUp() override { start(rt::RepoOpts()); }
  void TearDown() override {
    sdbgrfu_set_faults(nullptr);
    repo_.reset();
    dbgc_hook = saved_;
    slrt_set_clock(SLRT_CLOCK_REALTIME, nullptr);
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    umask(old_umask_);
  }

  void start(const rt::RepoOpts &o) {
    repo_.reset();
    const char *tz = getenv("TZ");
    if (!tz_saved_) {
      had_tz_ = tz != nullptr;
      if (tz) old_tz_ = tz;
      tz_saved_ = true;
      saved_ = dbgc_hook;
      old_umask_ = umask(0);
    }
    setenv("TZ", "UTC", 1);
    tzset();
    g_now_ns = kClockNs;
    slrt_set_clock(SLRT_CLOCK_REALTIME, testClock);
    dbgc_hook.trcfile_put = captureTrace;
    g_trace.clear();
    repo_ = std::make_unique<rt::Repo>(o);
    ASSERT_EQ(repo_->rc(), 0) << repo_->take_errors();
    ASSERT_NE(state(), nullptr);
    dbgrlAlertInitOsData(ctx(), state(), nullptr, "h1", "10.0.0.1");
    // Whatever the set-up wrote is not the tests' business.
    unlink(log().c_str());
    g_trace.clear();
  }

  dbgc *ctx() { return repo_->ctx(); }
  kgsmp *gp() { return repo_->gp(); }
  dbgrl_adl_ctx *state() { return static_cast<dbgrl_adl_ctx *>(ctx()->alertlog); }
  std::string alertdir() { return repo_->home() + "/alert"; }
  std::string log() { return alertdir() + "/log.xml"; }
  std::string tracedir() { return repo_->home() + "/trace"; }
  std::string product() { return dbgfps_get_proddef_by_id(ctx(), 1)->name; }

  // Writes a text and answers the message it appended to log.xml.
  std::string write(const std::string &text) {
    size_t before = qt::read_file(log()).size();
    dbgrlWriteAlertText(ctx(), nullptr, text.data(), uint32_t(text.size()));
    return qt::read_file(log()).substr(before);
  }
  std::string write(dbgrl_msg_detail *rec) {
    size_t before = qt::read_file(log()).size();
    dbgrlWriteAlertDetail(ctx(), rec);
    return qt::read_file(log()).substr(before);
  }

  std::unique_ptr<rt::Repo> repo_;
  dbgc_hooks saved_{};

 private:
  bool tz_saved_ = false;
  bool had_tz_ = false;
  std::string old_tz_;
  mode_t old_umask_ = 0;
};

// ---------------------------------------------------------------------------
// The message.

TEST_F(AlertLog, FirstMessageOfANewLogCarriesTheVersionAndTheNextDoesNot) {
  const std::string head = "<msg time='2024-01-02T03:04:05.678+00:00' org_id='talvek' comp_id='" + product() +
                           "'\n type='UNKNOWN' level='16' host_id='h1'\n host_addr='10.0.0.1'";
  EXPECT_EQ(write("hello"), head + " version='1'>\n <txt>hello\n </txt>\n</msg>\n");
  EXPECT_EQ(write("again\n"), head + ">\n <txt>again\n </txt>\n</msg>\n");
  EXPECT_EQ(g_trace, "");
  EXPECT_EQ(state()->depth, 0u);
}

TEST_F(AlertLog, FieldsDefaultsAndEscaping) {
  (void)write("first");  // later messages carry no version
  std::string x3000(3000, 'x');
  std::string quotes(2048, '"');
  std::string nul("a\tb", 3);
  nul += std::string(1, '\0') + "c\r\nd";
  struct Case {
    const char *name;
    std::function<std::string(AlertLog *)> run;
    std::vector<std::string> want;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"five entities", [](AlertLog *t) { return t->write("a<b>c&d\"e'f"); },
       {"<txt>a&lt;b&gt;c&amp;d&quot;e&apos;f\n </txt>"}, {}},
      {"controls dropped, line ends kept", [&](AlertLog *t) { return t->write(nul); },
       {"<txt>abc\r\nd\n </txt>"}, {"\t"}},
      {"text cut to 2048 before escaping", [&](AlertLog *t) { return t->write(x3000); },
       {"<txt>" + std::string(2048, 'x') + "\n </txt>"}, {std::string(2049, 'x')}},
      {"type 9 and type 0 are unknown, 4 is a warning",
       [](AlertLog *t) {
         std::string out;
         for (uint32_t type : {9u, 0u, 4u}) {
           dbgrl_msg_detail r{};
           r.text = "t";
           r.textlen = 1;
           r.type = type;
           r.level = 3;
           out += t->write(&r);
         }
         return out;
       },
       {"type='UNKNOWN' level='3'", "type='WARNING' level='3'"}, {"type='9'", "type='0'"}},
      {"the block-file callback writes a trace message",
       [](AlertLog *t) {
         size_t before = qt::read_file(t->log()).size();
         EXPECT_EQ(dbgrlWraCbk(t->ctx(), "disk %s %d", "slow", 7), 0);
         return qt::read_file(t->log()).substr(before);
       },
       {" msg_id='(null):0:0'", "type='TRACE' level='16'", "<txt>disk slow 7\n"}, {" group="}},
      {"component, function, line and format hash",
       [](AlertLog *t) {
         size_t before = qt::read_file(t->log()).size();
         dbgrlWraCom_int(t->ctx(), nullptr, 3, 0x1050012, 0, 8, "%s is %u", "myfn", 42, 2, SKGO_W8, "disk",
                         SKGO_W4, 9u);
         return qt::read_file(t->log()).substr(before);
       },
       {" msg_id='myfn:42:" + std::to_string(kgghash("%s is %u", 8, 0)) + "'", " type='ERROR'",
        " group='diag_adl'", " level='8'", "<txt>disk is 9\n"},
       {}},
      {"every field of a record, three attributes a line",
       [](AlertLog *t) {
         dbgrl_msg_detail r{};
         r.text = "all";
         r.textlen = 3;
         r.org_id = "o";
         r.comp_id = "c";
         r.inst_id = "i";
         r.client_id = "cl";
         r.type = 5;
         r.level = 2;
         r.rid = 7;
         r.module = "m<";
         r.pid = "12";
         r.detail_path = "/p";
         r.partition = 99;
         r.recid = 98;
         char arg[64], attr[64];
         dbgrlPackNameValue(t->ctx(), 1, arg, sizeof arg, "n", "v");
         dbgrlPackNameValue(t->ctx(), 1, attr, sizeof attr, nullptr, "a&b");
         r.arg = arg;
         r.attr = attr;
         r.suppl_detail = "]]>";
         return t->write(&r);
       },
       {"<msg time='2024-01-02T03:04:05.678+00:00' org_id='o' inst_id='i'\n comp_id='c' client_id='cl' "
        "type='NOTIFICATION'\n level='2' host_id='h1' host_addr='10.0.0.1'\n module='m&lt;' pid='12' rid='7'\n "
        "detail_path='/p'>\n <attr value=&apos;a&amp;b&apos;/>\n <txt>all\n </txt>\n"
        " <arg name=&apos;n&apos; value=&apos;v&apos;/>\n"
        " <suppl_detail><![CDATA[]]&gt;]]></suppl_detail>\n</msg>\n"},
       {"99", "98"}},
      {"an element too long for the message is dropped, the next closes the start tag",
       [&](AlertLog *t) {
         dbgrl_msg_detail r{};
         r.text = quotes.data();
         r.textlen = uint32_t(quotes.size());
         r.arg = "value='v'";
         return t->write(&r);
       },
       {"'>\n <arg value=&apos;v&apos;/>\n</msg>\n"}, {"<txt>", "&quot;"}},
      {"all elements dropped: the start tag still closes",
       [&](AlertLog *t) { return t->write(quotes); }, {"host_addr='10.0.0.1'>\n</msg>\n"}, {"<txt>"}},
  };
  for (const Case &c : cases) {
    std::string got = c.run(this);
    Parsed p = parse_log(got);
    EXPECT_TRUE(p.whole) << c.name << "\n" << got;
    EXPECT_EQ(got.compare(0, 5, "<msg "), 0) << c.name;
    EXPECT_LT(got.size(), size_t(DBGRL_BUF)) << c.name;
    for (const std::string &w : c.want) EXPECT_NE(got.find(w), std::string::npos) << c.name << ": " << w << "\n" << got;
    for (const std::string &a : c.absent) EXPECT_EQ(got.find(a), std::string::npos) << c.name << ": " << a;
  }
  EXPECT_EQ(g_trace, "");
}

TEST_F(AlertLog, AZeroLengthTextWritesNothing) {
  ASSERT_TRUE(qt::exists(alertdir()));
  EXPECT_EQ(dbgrlWriteAlertText(ctx(), nullptr, "x", 0), 0);
  EXPECT_FALSE(qt::exists(log()));
}

TEST(AlertHelpers, PackNameValue) {
  rt::Repo repo;
  struct Case {
    uint32_t mode;
    const char *name;
    const char *value;
    uint32_t size;
    const char *want;  // null: refused, buffer untouched
  } cases[] = {
      {1, "n", "v", 64, "name='n' value='v'"},
      {1, nullptr, "v", 64, "value='v'"},
      {1, "", "v", 64, "value='v'"},
      {2, "n", "v", 64, "name='n' value='v'"},
      {2, nullptr, "v", 64, nullptr},
      {2, "", "v", 64, nullptr},
      {3, "n", "v", 64, nullptr},
      {1, "n", "", 64, nullptr},
      {1, "n", nullptr, 64, nullptr},
      {1, "nn", "vvv", 2 + 3 + 17, "name='nn' value='vvv'"},
      {1, "nn", "vvv", 2 + 3 + 16, nullptr},
  };
  for (const Case &c : cases) {
    char buf[64];
    memset(buf, '#', sizeof buf);
    uint32_t n = dbgrlPackNameValue(repo.ctx(), c.mode, buf, c.size, c.name, c.value);
    if (c.want) {
      EXPECT_EQ(n, strlen(c.want));
      EXPECT_STREQ(buf, c.want);
    } else {
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(buf[0], '#');
    }
  }
}

TEST(AlertHelpers, MessageGroups) {
  rt::Repo repo;
  for (uint32_t i = 1; i < DBGRL_GRP_ROWS - 1; ++i) {
    const dbgrlMsgGrpDef &g = dbgrlMsgGrpDefTab[i];
    EXPECT_EQ(g.idx, i);
    const char *got = dbgrlGetMsgGroup(repo.ctx(), "TVK", g.errnum);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, g.group);
  }
  EXPECT_STREQ(dbgrlGetMsgGroup(repo.ctx(), "TVK", 4031), "Out of Memory");
  EXPECT_EQ(dbgrlGetMsgGroup(repo.ctx(), "TVK", 1), nullptr);
  EXPECT_EQ(dbgrlGetMsgGroup(repo.ctx(), "DUD", 600), nullptr);
  EXPECT_EQ(dbgrlGetMsgGroup(repo.ctx(), nullptr, 600), nullptr);
  // Each type row's id is its index.
  for (uint32_t i = 1; i <= DBGRL_T_TRACE; ++i) EXPECT_EQ(dbgrlMsgTypeDefTab[i].id, i);
  EXPECT_EQ(dbgrlMsgTypeDefTab[DBGRL_TYPE_ROWS - 1].name, nullptr);
  // Field rows in index order, the last empty.
  for (uint32_t i = 1; i < DBGRL_FLD_ROWS - 1; ++i) EXPECT_EQ(dbgrlFldDefTab[i].idx, i);
  EXPECT_EQ(dbgrlFldDefTab[DBGRL_FLD_ROWS - 1].extname, nullptr);
}

TEST(AlertHelpers, FieldFormatBoundsAndErrors) {
  rt::Repo repo;
  dbgc *ctx = repo.ctx();
  static char out[DBGRL_BUF];
  const char *fmt = " <txt>% </txt>";
  const size_t rest = strlen("% </txt>");
  const size_t bound = DBGRL_FIELD_ROOM - rest;
  // Plain characters are cut at the bound; the line end and the closing
  // text still follow.
  std::string longv(5000, 'y');
  uint32_t n = dbgrlFormatArbField(ctx, out, fmt, longv.data(), longv.size(), 1);
  EXPECT_EQ(n, bound + 1 + rest - 1);
  EXPECT_EQ(std::string(out).substr(6, bound - 6), std::string(bound - 6, 'y'));
  EXPECT_EQ(std::string(out).substr(bound), "\n </txt>");
  // An entity that does not fit ends the value.
  std::string v(bound - 6 - 2, 'z');
  v += "<tail";
  n = dbgrlFormatArbField(ctx, out, fmt, v.data(), v.size(), 0);
  EXPECT_EQ(std::string(out), " <txt>" + std::string(bound - 8, 'z') + " </txt>");
  // A format without a conversion is an internal error of the writer.
  std::string errs;
  int err = kge_protect(
      repo.gp(), [&] { dbgrlFormatArbField(ctx, out, "no conversion", "v", 1, 0); },
      [&](int) { errs = kge_stack_text(repo.gp()); });
  kgeres_where(repo.gp(), "test");
  EXPECT_NE(err, 0);
  EXPECT_NE(errs.find("dbgrlFormatArbField_1"), std::string::npos) << errs;
  // Attribute formats: a new line before every fourth attribute.
  char f[DBGRL_BUF];
  int closed = 0;
  dbgrlBuildFieldFmtStr(ctx, f, sizeof f, "%u", &dbgrlFldDefTab[10], 3, &closed);
  EXPECT_STREQ(f, "\n level='%u'");
  dbgrlBuildFieldFmtStr(ctx, f, sizeof f, "%u", &dbgrlFldDefTab[10], 4, &closed);
  EXPECT_STREQ(f, " level='%u'");
  EXPECT_EQ(closed, 0);
  dbgrlBuildFieldFmtStr(ctx, f, sizeof f, "%", &dbgrlFldDefTab[28], 4, &closed);
  EXPECT_STREQ(f, ">\n <arg %/>");
  EXPECT_EQ(closed, 1);
  dbgrlBuildFieldFmtStr(ctx, f, sizeof f, "%", &dbgrlFldDefTab[29], 4, &closed);
  EXPECT_STREQ(f, "\n <suppl_detail><![CDATA[%]]></suppl_detail>");
}

// ---------------------------------------------------------------------------
// log.xml and its partitions.

TEST_F(AlertLog, RotatesPastTheLimitToTheNextPartition) {
  (void)write("first");
  const std::string msg = write("same");
  const size_t len = msg.size();
  ASSERT_GT(len, 0u);
  // Partitions present: 1 and 7; names that are not partitions count 0.
  for (const char *name : {"log_1.xml", "log_7.xml", "log_x.xml", "notes.txt", "log_3.xml.bak", "log_-9.xml"})
    ASSERT_TRUE(put_file(alertdir() + "/" + name, "p"));
  ASSERT_EQ(mkdir((alertdir() + "/log_20.xml").c_str(), 0700), 0);
  // Exactly at the limit after the write: kept.
  ASSERT_EQ(truncate(log().c_str(), off_t(DBGRL_LOG_LIMIT - len)), 0);
  EXPECT_EQ(write("same"), msg);
  struct stat st;
  ASSERT_EQ(stat(log().c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), DBGRL_LOG_LIMIT);
  EXPECT_FALSE(qt::exists(alertdir() + "/log_8.xml"));
  // One byte more: moved to log_8.xml after the write.
  ASSERT_EQ(truncate(log().c_str(), off_t(DBGRL_LOG_LIMIT - len + 1)), 0);
  dbgrlWriteAlertText(ctx(), nullptr, "same", 4);
  EXPECT_FALSE(qt::exists(log()));
  ASSERT_EQ(stat((alertdir() + "/log_8.xml").c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), DBGRL_LOG_LIMIT + 1);
  std::string tail = qt::read_file(alertdir() + "/log_8.xml").substr(DBGRL_LOG_LIMIT + 1 - len);
  EXPECT_EQ(tail, msg);
  EXPECT_EQ(qt::read_file(alertdir() + "/log_7.xml"), "p");
  // The next message starts a new log, with the version.
  std::string next = write("new");
  EXPECT_NE(next.find(" version='1'>"), std::string::npos) << next;
  EXPECT_EQ(g_trace, "");
}

// Near the top of the number range a rotation still finds a name: after
// a stray log_4000000000.xml the next number; after the highest number a
// partition name can carry, the lowest free one.
TEST_F(AlertLog, RotationAlwaysHasANextName) {
  (void)write("first");
  const size_t len = write("same").size();
  struct Case {
    std::vector<uint32_t> present;
    uint32_t want;
  } cases[] = {
      {{4000000000u}, 4000000001u},
      {{1u, 2u, 4294967293u}, 4294967294u},
      {{1u, 2u, 4u, 4294967294u}, 3u},
      {{4294967294u}, 1u},
  };
  for (const Case &c : cases) {
    std::string want = alertdir() + "/log_" + std::to_string(c.want) + ".xml";
    SCOPED_TRACE(want);
    for (const auto &e : std::filesystem::directory_iterator(alertdir())) std::filesystem::remove(e.path());
    for (uint32_t n : c.present) ASSERT_TRUE(put_file(alertdir() + "/log_" + std::to_string(n) + ".xml", "p"));
    ASSERT_TRUE(put_file(log(), ""));
    ASSERT_EQ(truncate(log().c_str(), off_t(DBGRL_LOG_LIMIT - len + 1)), 0);
    dbgrlWriteAlertText(ctx(), nullptr, "same", 4);
    EXPECT_FALSE(qt::exists(log()));
    struct stat st;
    ASSERT_EQ(stat(want.c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), DBGRL_LOG_LIMIT + 1);
    for (uint32_t n : c.present) EXPECT_EQ(qt::read_file(alertdir() + "/log_" + std::to_string(n) + ".xml"), "p");
  }
  EXPECT_EQ(g_trace, "");
}

TEST_F(AlertLog, PartitionScanTakesOnlyPartitionNames) {
  struct Case {
    const char *name;
    int32_t kind;
    uint32_t start;
    uint32_t want;
  } cases[] = {
      {"log_5.xml", DBGRF_DE_FILE, 0, 5},     {"log_5.xml", DBGRF_DE_FILE, 9, 9},
      {"log_5.xml", DBGRF_DE_DIR, 0, 0},      {"log_x.xml", DBGRF_DE_FILE, 0, 0},
      {"log_5.xmlx", DBGRF_DE_FILE, 0, 0},    {"log_.xml", DBGRF_DE_FILE, 0, 0},
      {"log_4294967295.xml", DBGRF_DE_FILE, 3, 3}, {"log_4294967294.xml", DBGRF_DE_FILE, 3, 4294967294u},
      {"notes.txt", DBGRF_DE_FILE, 2, 2},
  };
  for (const Case &c : cases) {
    dbgrf_dir_entry ent{};
    snprintf(ent.name, sizeof ent.name, "%s", c.name);
    ent.kind = c.kind;
    uint32_t hi = c.start;
    dbgrlPartitionScan(nullptr, &hi, &ent);
    EXPECT_EQ(hi, c.want) << c.name;
  }
  char path[DBGRF_PFNAME_LEN + 1];
  EXPECT_EQ(dbgrlGetFileName(ctx(), path, sizeof path), log().size());
  EXPECT_EQ(std::string(path), log());
}

TEST_F(AlertLog, PermissionsFollowTheSharedOption) {
  rt::Env sid("TALVEK_SID", nullptr);
  struct Case {
    uint32_t options;
    mode_t mode;
  } cases[] = {{DBGRL_OPT_TEXT, 0660}, {DBGRL_OPT_TEXT | DBGRL_OPT_SHARED, 0664}};
  for (const Case &c : cases) {
    rt::RepoOpts o;
    o.options = c.options;
    start(o);
    ASSERT_FALSE(qt::exists(log()));
    dbgrlWriteAlertText(ctx(), nullptr, "perm", 4);
    struct stat st;
    ASSERT_EQ(stat(log().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.options;
    ASSERT_EQ(stat((tracedir() + "/alert.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.options;
  }
}

// ---------------------------------------------------------------------------
// The text alert file.

TEST_F(AlertLog, TextFileHeaderAtMostEveryTenSeconds) {
  rt::Env sid("TALVEK_SID", nullptr);
  rt::RepoOpts o;
  o.options = DBGRL_OPT_TEXT2;
  start(o);
  const std::string file = tracedir() + "/alert.log";
  const std::string hdr = "Tue Jan 02 03:04:05 2024\n";
  write("one");
  EXPECT_EQ(qt::read_file(file), hdr + "one\n");
  g_now_ns += 9990000000ull;  // 999 centiseconds later
  write("two\n");
  EXPECT_EQ(qt::read_file(file), hdr + "one\ntwo\n");
  g_now_ns += 10000000ull;  // 1000 after the header
  write("three");
  EXPECT_EQ(qt::read_file(file), hdr + "one\ntwo\nTue Jan 02 03:04:15 2024\nthree\n");
  // A text longer than one buffer goes out whole, with its line end.
  const std::string longer(DBGRL_BUF + 900, 'L');
  write(longer);
  EXPECT_EQ(qt::read_file(file), hdr + "one\ntwo\nTue Jan 02 03:04:15 2024\nthree\n" + longer + "\n");
  // log.xml has the XML of all three; the text file never does.
  EXPECT_EQ(parse_log(qt::read_file(log())).msgs.size(), 4u);
  EXPECT_EQ(qt::read_file(file).find("<msg"), std::string::npos);
  EXPECT_EQ(g_trace, "");
}

TEST_F(AlertLog, TextFileNames) {
  hvdhome *home = dbgr_cur_home(ctx());
  ASSERT_NE(home, nullptr);
  ASSERT_NE(dbgfps_define_product_type(ctx(), 40, "afhome", DBGFPS_SVCMASK_ALL, DBGFPS_PROD_HOMEAFN, nullptr),
            nullptr);
  ASSERT_NE(dbgfps_define_product_type(ctx(), 41, "afcust", DBGFPS_SVCMASK_ALL, DBGFPS_PROD_CUSTAFN, "custom"),
            nullptr);
  const int32_t own = home->prodtype;
  struct Case {
    int32_t prodtype;
    const char *sid;
    std::string want;
  } cases[] = {
      {own, nullptr, "alert.log"},
      {own, "db7", "alert_db7.log"},
      {40, "db7", std::string(home->instid) + ".log"},
      {41, nullptr, "custom.log"},
  };
  for (const Case &c : cases) {
    rt::Env sid("TALVEK_SID", c.sid);
    home->prodtype = c.prodtype;
    fileloc fl;
    ASSERT_EQ(dbgrlAlertTextFileLoc(ctx(), &fl, 1), 1);
    char path[DBGRF_PFNAME_LEN + 1];
    slerc r;
    ASSERT_EQ(sdbgrfcfpf_convert_fileloc_pfname(ctx(), &r, &fl, path, sizeof path, DBGRF_FORM_PHYS, 0, 0), 1);
    EXPECT_EQ(std::string(path), tracedir() + "/" + c.want) << c.want;
  }
  home->prodtype = own;
}

// ---------------------------------------------------------------------------
// Failures, nesting and the client's road.

int g_fault_errno;
size_t g_fault_keep;
int faultWrite(int, size_t *len) {
  if (g_fault_errno) return g_fault_errno;
  if (*len > g_fault_keep) *len = g_fault_keep;
  return 0;
}

TEST_F(AlertLog, FailedWritesAreTracedAndTheCallReturns) {
  rt::RepoOpts o;
  o.options = DBGRL_OPT_TEXT;
  start(o);
  write("before");
  struct Case {
    const char *name;
    int err;
    size_t keep;
    std::string code;
  } cases[] = {
      {"short write", 0, 0, std::to_string(DBGRF_ERR_SHORTWR)},
      {"disk full", ENOSPC, 0, std::to_string(DBGRF_ERR_OSWRITE)},
  };
  for (const Case &c : cases) {
    g_trace.clear();
    g_fault_errno = c.err;
    g_fault_keep = c.keep;
    sdbgrfu_faults f{nullptr, faultWrite};
    sdbgrfu_set_faults(&f);
    const std::string text = std::string("lost <") + c.name + ">";
    EXPECT_EQ(dbgrlWriteAlertText(ctx(), nullptr, text.data(), uint32_t(text.size())), 0);
    sdbgrfu_set_faults(nullptr);
    EXPECT_EQ(state()->depth, 0u);
    EXPECT_EQ(state()->rptdepth, 0u);
    EXPECT_EQ(count_of(g_trace, "** DBGRL Error: XML Alert Log\n"), 1u) << c.name << g_trace;
    EXPECT_EQ(count_of(g_trace, "** DBGRL Error: Text Alert Log\n"), 1u) << c.name;
    EXPECT_EQ(count_of(g_trace, "** DBGRL Error: SLERC_KQXC, " + c.code + "\n"), 2u) << c.name << g_trace;
    // The lost message: the XML one and the bare text.
    EXPECT_NE(g_trace.find("** DBGRL Error: <msg time='2024-01-02T03:04:05.678+00:00'"), std::string::npos);
    EXPECT_NE(g_trace.find("<txt>lost &lt;" + std::string(c.name) + "&gt;\n </txt>\n</msg>\n"),
              std::string::npos)
        << g_trace;
    EXPECT_NE(g_trace.find("** DBGRL Error: " + text + "\n"), std::string::npos);
    if (c.err) {
      char m[256];
      slerc r{};
      r.slercerrno = c.err;
      ASSERT_GT(slcgems(&r, m, sizeof m), 0u);
      EXPECT_NE(g_trace.find(std::string("** DBGRL Error: ") + m + "\n"), std::string::npos) << g_trace;
    }
  }
  // The log holds only whole messages and works again.
  write("after");
  Parsed p = parse_log(qt::read_file(log()));
  EXPECT_TRUE(p.whole);
  ASSERT_FALSE(p.msgs.empty());
  EXPECT_EQ(txt_of(p.msgs.back()), "after\n");
}

// Disk full in the middle of a message: the part written is cut off
// again, so both files end with their last whole line.
int g_mid_calls;
int faultMidWrite(int, size_t *len) {
  // Each file's write: five bytes go out, then the disk is full.
  if (g_mid_calls++ % 2 == 0) {
    if (*len > 5) *len = 5;
    return 0;
  }
  return ENOSPC;
}

TEST_F(AlertLog, DiskFullMidMessageLeavesOnlyWholeMessages) {
  rt::RepoOpts o;
  o.options = DBGRL_OPT_TEXT;
  start(o);
  write("before");
  const std::string text_file = tracedir() + "/alert.log";
  const std::string xml_before = qt::read_file(log()), text_before = qt::read_file(text_file);
  ASSERT_FALSE(text_before.empty());
  sdbgrfu_faults f{nullptr, faultMidWrite};
  for (int round = 0; round < 2; ++round) {
    g_mid_calls = 0;
    sdbgrfu_set_faults(&f);
    EXPECT_EQ(dbgrlWriteAlertText(ctx(), nullptr, "cut short", 9), 0);
    sdbgrfu_set_faults(nullptr);
    EXPECT_EQ(g_mid_calls, 4);
    EXPECT_EQ(qt::read_file(log()), xml_before) << round;
    EXPECT_EQ(qt::read_file(text_file), text_before) << round;
  }
  EXPECT_EQ(count_of(g_trace, "** DBGRL Error: XML Alert Log\n"), 2u) << g_trace;
  EXPECT_EQ(count_of(g_trace, "** DBGRL Error: Text Alert Log\n"), 2u) << g_trace;
  write("after");
  Parsed p = parse_log(qt::read_file(log()));
  EXPECT_TRUE(p.whole);
  ASSERT_EQ(p.msgs.size(), 2u);
  EXPECT_EQ(txt_of(p.msgs.back()), "after\n");
}

// The syncs under a hold, as a script of steps: h hold, r release, w a
// message, m log.xml moved aside (as a rotation by another process). Each
// step's syncs: F a file (the log as written now or one held), D a directory.
std::string *g_syncs = nullptr;
int note_sync(int fd) {
  struct stat st;
  if (g_syncs && fstat(fd, &st) == 0) *g_syncs += S_ISDIR(st.st_mode) ? 'D' : 'F';
  return 0;
}

TEST_F(AlertLog, HeldMessagesAreSyncedOnceAtTheReleaseOrByTheNextMessageWrittenUnheld) {
  struct Case {
    const char *steps;
    std::vector<std::string> syncs;  // per step
  } cases[] = {
      {"w", {"F"}},
      {"hwwr", {"", "", "", "F"}},
      {"hwrw", {"", "", "F", "F"}},
      {"hhwrwr", {"", "", "", "", "", "F"}},
      {"hr", {"", ""}},
      // A log.xml begun under a hold is synced at once, with its directory,
      // and so is the held one it does not cover.
      {"hwmwr", {"", "", "", "FFD", ""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.steps);
    start(rt::RepoOpts());
    write("first");
    std::string seen;
    g_syncs = &seen;
    sskgfr_sync_fn old = sskgfr_set_sync(note_sync);
    size_t msgs = 1;
    std::string moved;
    for (size_t i = 0; c.steps[i]; ++i) {
      seen.clear();
      switch (c.steps[i]) {
        case 'h': dbgrlHoldSync(ctx()); break;
        case 'r': dbgrlReleaseSync(ctx()); break;
        case 'w':
          EXPECT_GT(dbgrlWriteAlertText(ctx(), nullptr, "held", 4), 0);
          ++msgs;
          break;
        case 'm':
          moved = alertdir() + "/log_1.xml";
          ASSERT_EQ(rename(log().c_str(), moved.c_str()), 0);
          break;
      }
      EXPECT_EQ(seen, c.syncs[i]) << "step " << i;
    }
    sskgfr_set_sync(old);
    g_syncs = nullptr;
    EXPECT_EQ(state()->synchold, 0u);
    EXPECT_EQ(state()->heldfd, 0);
    Parsed p = parse_log(qt::read_file(moved.empty() ? log() : moved) + (moved.empty() ? "" : qt::read_file(log())));
    EXPECT_TRUE(p.whole);
    EXPECT_EQ(p.msgs.size(), msgs);
    EXPECT_EQ(g_trace, "");
  }
}

// The alert and trace directories replaced by links to a directory outside
// the home: nothing is created there, and the write is reported as failed.
TEST_F(AlertLog, LinkedAlertAndTraceDirectoriesAreRefused) {
  rt::RepoOpts o;
  o.options = DBGRL_OPT_TEXT;
  start(o);
  qt::TempDir outside;
  for (const std::string &dir : {alertdir(), tracedir()}) {
    SCOPED_TRACE(dir);
    const std::string saved = dir + ".real";
    ASSERT_EQ(rename(dir.c_str(), saved.c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), dir.c_str()), 0);
    g_trace.clear();
    EXPECT_EQ(dbgrlWriteAlertText(ctx(), nullptr, "escape", 6), 0);
    EXPECT_TRUE(std::filesystem::is_empty(outside.path())) << g_trace;
    EXPECT_NE(g_trace.find("** DBGRL Error: "), std::string::npos);
    ASSERT_EQ(unlink(dir.c_str()), 0);
    ASSERT_EQ(rename(saved.c_str(), dir.c_str()), 0);
  }
  // Back in place, both files are written again.
  EXPECT_EQ(dbgrlWriteAlertText(ctx(), nullptr, "home", 4), 1);
  EXPECT_TRUE(qt::exists(log()));
  EXPECT_NE(qt::read_file(tracedir() + "/alert.log").find("home\n"), std::string::npos);
}

dbgc *g_nest_ctx;
int g_nest_calls;
int nestingCallback(void *, const char *text, size_t len, int) {
  ++g_nest_calls;
  dbgrlWriteAlertText(g_nest_ctx, nullptr, text, uint32_t(len));
  return 1;
}
// Raises for the test's own message only: the internal error's dump also
// writes alerts.
int raisingCallback(void *, const char *text, size_t len, int) {
  if (len == 4 && memcmp(text, "boom", 4) == 0) kgesin(g_nest_ctx->gp, g_nest_ctx->gp->kgefac_, "in callback", 0);
  return 1;
}

TEST_F(AlertLog, NestingIsBoundedAndEscapingErrorsAreRecorded) {
  dbgc_wricbf saved = ctx()->iparams->wricb.alert;
  g_nest_ctx = ctx();
  EXPECT_EQ(dbgrlAlertSetFlags(ctx(), DBGRL_F_CALLBACK, 0) & DBGRL_F_CALLBACK, 0u);
  ctx()->iparams->wricb.alert = nestingCallback;
  g_nest_calls = 0;
  dbgrlWriteAlertText(ctx(), nullptr, "deep", 4);
  EXPECT_EQ(g_nest_calls, DBGRL_DEPTH_MAX);  // the eleventh write was refused
  EXPECT_EQ(g_trace, "** DBGRL Error: Exceeded DBGRL Max Recursion\n");
  EXPECT_EQ(state()->depth, 0u);
  EXPECT_FALSE(qt::exists(log()));  // the client's road writes no XML

  // An error that escapes the writer is recorded with the error stack and
  // cleared, or passed on when the client asks for it.
  ctx()->iparams->wricb.alert = raisingCallback;
  const int32_t ierr = gp()->kgsfpt_->internal_error;
  const std::string kqx = "KQX-" + std::to_string(ierr);
  for (bool pass : {false, true}) {
    g_trace.clear();
    dbgrlAlertSetFlags(ctx(), pass ? DBGRL_F_RAISE : 0, pass ? 0 : DBGRL_F_RAISE);
    std::string caught;
    int err = kge_protect(
        gp(), [&] { dbgrlWriteAlertText(ctx(), nullptr, "boom", 4); },
        [&](int) { caught = kge_stack_text(gp()); });
    kgeres_where(gp(), "test");
    EXPECT_EQ(err, pass ? ierr : 0);
    EXPECT_EQ(caught.find("in callback") != std::string::npos, pass) << caught;
    // The report: the label, the error and the error stack, each on a line
    // of its own (the internal error's own dump comes before them).
    size_t at = g_trace.find("** DBGRL Error: DBGRL_EXT_API\n** DBGRL Error: " + kqx + "\n** DBGRL Error: ");
    EXPECT_NE(at, std::string::npos) << g_trace;
    EXPECT_TRUE(at == 0 || (at != std::string::npos && g_trace[at - 1] == '\n'));
    EXPECT_NE(g_trace.find("in callback"), std::string::npos) << g_trace;
    EXPECT_EQ(state()->depth, 0u);
  }
  EXPECT_EQ(kge_stack_text(gp()), "");
  dbgrlAlertSetFlags(ctx(), 0, DBGRL_F_CALLBACK | DBGRL_F_RAISE);
  ctx()->iparams->wricb.alert = saved;
}

TEST_F(AlertLog, FailureReportsNestAtMostThreeDeep) {
  for (uint32_t depth : {0u, 2u, 3u}) {
    g_trace.clear();
    state()->rptdepth = depth;
    dbgrlRecWriteFailure(ctx(), "L", "data", 2, 0, nullptr);
    EXPECT_EQ(g_trace, depth < 3 ? "** DBGRL Error: L\n** DBGRL Error: da\n" : "") << depth;
    EXPECT_EQ(state()->rptdepth, depth);
  }
  state()->rptdepth = 0;
}

TEST_F(AlertLog, StateDump) {
  dbgrlDmpADLDiagInfo(ctx());
  EXPECT_EQ(g_trace,
            "----- ADL Diagnostic Information Dump -----\nADL Flags: 0x4\nTimestamp: 0\nHost Name: h1\n"
            "NW Address: 10.0.0.1\n----- END ADL Diagnostic Information Dump -----\n");
  EXPECT_STREQ(dbgrlGetHostName(ctx()), "h1");
  EXPECT_STREQ(dbgrlGetNWAddr(ctx()), "10.0.0.1");
  void *st = ctx()->alertlog;
  ctx()->alertlog = nullptr;
  g_trace.clear();
  dbgrlDmpADLDiagInfo(ctx());
  ctx()->alertlog = st;
  EXPECT_EQ(g_trace,
            "----- ADL Diagnostic Information Dump -----\nUn-initialized Alert context\n"
            "----- END ADL Diagnostic Information Dump -----\n");
}

// The writer is bound where the lower layers look for it: the context's
// alert slot, the kernel's alert service and the block-file callback.
TEST_F(AlertLog, LowerLayersReachTheLog) {
  EXPECT_EQ(dbgc_hook_default.alert_write, &dbgrlWraCom_int);
  ASSERT_NE(gp()->kgsfpt_->alert_write, nullptr);
  gp()->kgsfpt_->alert_write(gp(), "kernel says", 11);
  sdbgrfb_ioctx *io = repo_->hvd()->bfio;
  ASSERT_NE(io, nullptr);
  ASSERT_NE(io->cbt.alert_skgcb, nullptr);
  io->cbt.alert_skgcb(reinterpret_cast<skgcbctx *>(ctx()), "block %d", 12);
  Parsed p = parse_log(qt::read_file(log()));
  ASSERT_EQ(p.msgs.size(), 2u);
  EXPECT_EQ(txt_of(p.msgs[0]), "kernel says\n");
  EXPECT_NE(p.msgs[0].find("type='TRACE'"), std::string::npos);
  EXPECT_EQ(txt_of(p.msgs[1]), "block 12\n");
}

TEST(AlertClient, RepositoryOffGivesTheBareTextToTheCallback) {
  constexpr uint32_t kLib = 6;
  static std::string got;
  got.clear();
  dbgc *ctx = nullptr;
  ASSERT_EQ(dbgc_new_diagctx(kLib, &ctx), 0);
  qt::TempDir base;
  ASSERT_EQ(dbgc_iset_hvd_par(kLib, ctx, base.path().c_str(), 1, "p", "i"), 0);
  dbgc_wricb cbs{};
  auto keep = [](void *, const char *t, size_t n, int) {
    got.append(t, n);
    got += "|";
    return 1;
  };
  cbs.trc = [](void *, const char *, size_t, int) { return 1; };
  cbs.alert = keep;
  ASSERT_EQ(dbgc_iset_hvd_enable(kLib, ctx, 0, &cbs), 0);
  ASSERT_EQ(dbgc_init_all(kLib, ctx), 0);
  EXPECT_EQ(dbgrlWriteAlertText(ctx, nullptr, "to client", 9), 1);
  EXPECT_EQ(dbgrlWriteAlertText(ctx, nullptr, "none", 0), 0);
  dbgrlWraCom_int(ctx, nullptr, 3, 0, 0, 1, "n=%u", "fn", 1, 1, SKGO_W4, 5u);
  EXPECT_EQ(got, "to client|n=5|");
  dbgc_destroy_diagctx(kLib, &ctx);
}

// With the repository off there is no alert state, and a client callback
// that writes alerts is still stopped at the same depth.
dbgc *g_off_ctx;
int g_off_calls;
int offNestingCallback(void *, const char *text, size_t len, int) {
  ++g_off_calls;
  dbgrlWriteAlertText(g_off_ctx, nullptr, text, uint32_t(len));
  return 1;
}

TEST(AlertClient, RepositoryOffNestingIsBounded) {
  constexpr uint32_t kLib = 6;
  dbgc *ctx = nullptr;
  ASSERT_EQ(dbgc_new_diagctx(kLib, &ctx), 0);
  qt::TempDir base;
  ASSERT_EQ(dbgc_iset_hvd_par(kLib, ctx, base.path().c_str(), 1, "p", "i"), 0);
  dbgc_wricb cbs{};
  cbs.trc = [](void *, const char *, size_t, int) { return 1; };
  cbs.alert = offNestingCallback;
  ASSERT_EQ(dbgc_iset_hvd_enable(kLib, ctx, 0, &cbs), 0);
  ASSERT_EQ(dbgc_init_all(kLib, ctx), 0);
  g_off_ctx = ctx;
  for (int round = 0; round < 2; ++round) {
    g_off_calls = 0;
    dbgrlWriteAlertText(ctx, nullptr, "deep", 4);
    EXPECT_EQ(g_off_calls, DBGRL_DEPTH_MAX) << round;
  }
  dbgc_destroy_diagctx(kLib, &ctx);
}

// ---------------------------------------------------------------------------
// Processes sharing the log.

// Forks n children that each write count messages "p<i> m<j>".
std::vector<pid_t> spawn_writers(dbgc *ctx, int n, int count) {
  std::vector<pid_t> kids;
  for (int i = 0; i < n; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int j = 0; count < 0 || j < count; ++j) {
        char text[64];
        int len = snprintf(text, sizeof text, "p%d m%d", i, j);
        dbgrlWriteAlertText(ctx, nullptr, text, uint32_t(len));
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  return kids;
}

TEST_F(AlertLog, ProcessesAppendingAcrossARotationLoseNothing) {
  (void)write("first");
  const size_t len = write("p0 m0").size();
  unlink(log().c_str());
  // log.xml starts some fifty messages short of the limit.
  ASSERT_TRUE(put_file(log(), ""));
  ASSERT_EQ(truncate(log().c_str(), off_t(DBGRL_LOG_LIMIT - 50 * len)), 0);
  const int kProcs = 4, kCount = 150;
  for (pid_t pid : spawn_writers(ctx(), kProcs, kCount)) {
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  EXPECT_TRUE(qt::exists(alertdir() + "/log_1.xml"));
  EXPECT_TRUE(qt::exists(log()));
  // Every message whole, each exactly once, in log.xml or a partition.
  std::map<std::string, int> seen;
  for (const auto &e : std::filesystem::directory_iterator(alertdir())) {
    std::string name = e.path().filename();
    if (name.rfind("log", 0) != 0) continue;
    Parsed p = parse_log(qt::read_file(e.path()));
    EXPECT_TRUE(p.whole) << name;
    for (const std::string &m : p.msgs) seen[txt_of(m)]++;
  }
  EXPECT_EQ(seen.size(), size_t(kProcs * kCount));
  for (int i = 0; i < kProcs; ++i)
    for (int j = 0; j < kCount; ++j)
      EXPECT_EQ(seen["p" + std::to_string(i) + " m" + std::to_string(j) + "\n"], 1) << i << " " << j;
}

// Writers racing through several rotations: each rotation moves the log
// that was checked, so every partition is past the limit and only log.xml
// is below it.
TEST_F(AlertLog, RacingWritersMoveOnlyFullLogs) {
  // Messages of about 3 KB: a rotation every 3,500 or so.
  const std::string body(700, '<');
  const int kProcs = 4, kCount = 3000;
  std::vector<pid_t> kids;
  for (int i = 0; i < kProcs; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int j = 0; j < kCount; ++j) {
        std::string text = "p" + std::to_string(i) + " m" + std::to_string(j) + " " + body;
        dbgrlWriteAlertText(ctx(), nullptr, text.data(), uint32_t(text.size()));
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  std::map<uint32_t, uint64_t> parts;
  size_t msgs = 0;
  for (const auto &e : std::filesystem::directory_iterator(alertdir())) {
    std::string name = e.path().filename();
    if (uint32_t n = dbgrl_partition_of(name.c_str())) parts[n] = std::filesystem::file_size(e.path());
    if (name.rfind("log", 0) == 0) msgs += parse_log(qt::read_file(e.path())).msgs.size();
  }
  EXPECT_EQ(msgs, size_t(kProcs * kCount));
  ASSERT_GE(parts.size(), 2u);
  EXPECT_EQ(parts.begin()->first, 1u);
  EXPECT_EQ(parts.rbegin()->first, parts.size());
  for (const auto &[n, size] : parts) EXPECT_GT(size, DBGRL_LOG_LIMIT) << "log_" << n << ".xml";
}

// Where a message of log text stops short: the offset at which the next
// message starts, for each message cut before its end tag.
std::vector<size_t> cut_points(const std::string &text) {
  std::vector<size_t> cuts;
  for (size_t at = text.find("<msg "); at != std::string::npos;) {
    size_t end = text.find("\n</msg>\n", at);
    size_t next = text.find("<msg ", at + 1);
    if (end == std::string::npos || (next != std::string::npos && next < end))
      cuts.push_back(next == std::string::npos ? text.size() : next);
    at = next;
  }
  return cuts;
}

TEST_F(AlertLog, AKilledWriterLeavesOnlyWholeMessages) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer delays the signal that kills the writer mid-message";
#endif
  // The clock moves on so that the killed children's messages differ only
  // in their text.
  slrt_set_clock(SLRT_CLOCK_REALTIME, nullptr);
  auto size_of = [&] {
    struct stat st;
    return stat(log().c_str(), &st) == 0 ? off_t(st.st_size) : off_t(-1);
  };
  int killed = 0;
  for (int round = 0; round < 12; ++round) {
    off_t before = size_of();
    // A bounded writer: however late the kill comes, log.xml stays far
    // below the size that would move it into a partition.
    std::vector<pid_t> kids = spawn_writers(ctx(), 1, 2000);
    // Killed only once it has written, at a varying point after that.
    for (int i = 0; i < 20000 && size_of() == before; ++i) usleep(100);
    usleep(useconds_t(round * 700));
    kill(kids[0], SIGKILL);
    int st = 0;
    ASSERT_EQ(waitpid(kids[0], &st, 0), kids[0]);
    // A writer that finished first (a slow parent) exited normally.
    ASSERT_TRUE(WIFSIGNALED(st) || (WIFEXITED(st) && WEXITSTATUS(st) == 0));
    killed += WIFSIGNALED(st);
  }
  EXPECT_GT(killed, 0);
  // Each message goes out in one write. The kernel may still stop a write
  // that a fatal signal hits between two pages of the file, so a message may
  // be cut, but only where a page of the file ends; nothing else is torn.
  std::string text = qt::read_file(log());
  for (size_t cut : cut_points(text)) EXPECT_EQ(cut % 4096, 0u) << cut;
  Parsed p = parse_log(text);
  ASSERT_FALSE(p.msgs.empty());
  // Each killed child's whole messages are consecutive from m0, none missing
  // before its last.
  int expect = 0;
  for (const std::string &m : p.msgs) {
    std::string t = txt_of(m);
    if (t.empty()) continue;  // a cut message (checked above)
    ASSERT_EQ(t.rfind("p0 m", 0), 0u) << t;
    int j = std::stoi(t.substr(4));
    if (j == 0) expect = 0;
    EXPECT_EQ(j, expect);
    expect = j + 1;
  }
}

}  // namespace
