// The "hms" DEBUG layer over parsed DEBUG statements: word checks, the
// relation name's checks, and each sub-command's effect on a relation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "diag/language/dbgvg.h"
#include "selftest/dbgrmts.h"
#include "repository/rel_make.h"
#include "selftest/hmi_env.h"

namespace {

using rt::Made;

// Collects what printf_out prints. The callback has no user pointer, so the buffer is a global
// that run() empties before each statement; has() therefore sees the output of the latest
// statement alone.
std::string g_out;
constexpr auto capture = rt::capture_into<&g_out>;

// Each test gets its own repository with a relation MIG, its keys KID and KNOTE and one record.
// TearDown puts back the output callback that SetUp replaced.
class Debug : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    saved_ = ctx()->printf_out;
    ctx()->printf_out = capture;
    Made m(repo);
    ASSERT_EQ(m.fields({{"ID", 3, 4}, {"NOTE", 9, 30}}), "");
    ASSERT_EQ(m.create("MIG"), "");
    ASSERT_EQ(m.open("MIG"), "");
    ASSERT_EQ(m.key("KID", {"ID"}), "");
    ASSERT_EQ(m.key("KNOTE", {"NOTE"}), "");
    uint32_t id = 1;
    // The NOTE length is 3, the bytes of "one" without the terminator. The insert reports success
    // as 1, not 0, hence the comparison below.
    void *vals[2] = {&id, const_cast<char *>("one")};
    uint16_t lens[2] = {4, 3};
    ASSERT_EQ(dbgrmdmir_insert_record(ctx(), m.rh, vals, lens), 1) << rt::newest_error(ctx());
  }
  void TearDown() override { ctx()->printf_out = saved_; }
  dbgc *ctx() { return repo.ctx(); }

  // Runs one DEBUG statement; "" or the newest error. Output in g_out.
  std::string run(const std::string &text) {
    // The statement is parsed first and then run under dbgc_protect, so a raised error comes back
    // as text instead of leaving the test. A nonzero result of dbgc_protect selects the newest
    // error.
    g_out.clear();
    return hmit::on_parsed(ctx(), text, [&](dbgvgstmt &st) {
      return dbgc_protect(ctx(), [&] { dbgrmtsd_debug(ctx(), &st); }) ? rt::newest_error(ctx()) : std::string();
    });
  }
  bool has(const std::string &s) { return g_out.find(s) != std::string::npos; }
  std::vector<std::string> keys() {
    // Opens the relation afresh for reading on each call, so the list shows what a new open sees.
    // A failed open gives the marker "unreadable", and an empty key slot gives "-".
    Made m(repo);
    std::vector<std::string> out;
    if (!m.open("MIG", DBGRMMD_READ).empty()) return {"unreadable"};
    const dbgrmmdrs *rs = m.rh->shared;
    for (int k = 0; k < rs->key_cnt; ++k)
      out.push_back(rs->keys[k] ? std::string(rs->keys[k]->name, strnlen(rs->keys[k]->name, DBGRM_NAME_LEN)) : "-");
    return out;
  }

  rt::Repo repo;

 private:
  dbgc_printf_fn saved_ = nullptr;
};

TEST_F(Debug, WordsAndNamesAreChecked) {
  struct Case {
    const char *text;
    std::string error;
  };
  // In these 48232 cases the number equals the count of words after "hms": "mig ddl drop" gives 3,
  // whether the last word is wrong or the next one is lacking. "Metadump" shows that sub-command
  // words are matched by case, though relation names are not. The long name has 31 characters
  // against a limit of 30.
  const Case cases[] = {
      {"debug hms mig", "48232(1)"},
      {"debug hms mig Metadump", "48232(2)"},
      {"debug hms mig nosuch", "48232(2)"},
      {"debug hms mig metadump seq", "48232(3)"},
      {"debug hms mig blockdump", "48232(2)"},
      // The before-image file is opened before its words are counted.
      {"debug hms mig bidump", "48210('MIG')"},
      {"debug hms mig corrupt", "48232(2)"},
      {"debug hms mig checkblock", "48232(2)"},
      {"debug hms mig ddl", "48232(2)"},
      {"debug hms mig ddl drop", "48232(3)"},
      {"debug hms mig ddl drop key", "48232(4)"},
      {"debug hms a234567890123456789012345678901 metadump", "48204(1,31,30)"},
      {"debug hms '../MIG' metadump", "48202(4,'../MIG')"},
      {"debug hms 'MIG/x' spacedump", "48202(4,'MIG/x')"},
      {"debug hms absent metadump", "48210('ABSENT')"},
      {"debug hms mig ddl create key", "48210('MIG')"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.text), c.error) << c.text;
  // None of the refused statements may have touched the keys.
  EXPECT_EQ(keys(), (std::vector<std::string>{"KID", "KNOTE"}));
}

TEST_F(Debug, MetadataAndSpaceDumps) {
  // A lower-case name opens the upper-case file.
  ASSERT_EQ(run("debug hms mig metadump"), "");
  for (const char *s : {"fh.name     =  MIG\n", "fd.cnt = 2", "key cnt 2"})
    EXPECT_TRUE(has(s)) << s << "\n" << g_out;
  ASSERT_EQ(run("debug hms mig metadump keys"), "");
  EXPECT_TRUE(has("key cnt 2"));
  EXPECT_FALSE(has("fd.cnt"));
  EXPECT_FALSE(has("fh.name"));
  ASSERT_EQ(run("debug hms MIG metadump header"), "");
  EXPECT_TRUE(has("fh.name"));
  EXPECT_FALSE(has("key cnt"));
  ASSERT_EQ(run("debug hms mig spacedump"), "");
  EXPECT_TRUE(has("tp = ")) << g_out;
}

TEST_F(Debug, BlockDumpsAndChecks) {
  struct Case {
    const char *text;
    std::vector<int> pages;
  };
  // The lists pin the corner cases: "5 9" shows 6 to 9 without 5, a reversed range shows nothing,
  // and a third word reduces "7 9" to page 7 alone.
  const Case cases[] = {
      {"debug hms mig blockdump 5 9", {6, 7, 8, 9}},
      {"debug hms mig blockdump 7", {7}},
      {"debug hms mig blockdump 9 7", {}},
      {"debug hms mig blockdump 7 9 extra", {7}},
      {"debug hms mig blockdump x", {}},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(run(c.text), "") << c.text;
    std::vector<int> seen;
    // The blank after the number keeps page 1 from matching the text of page 10 to 15.
    for (int p = 0; p < 16; ++p)
      if (has("dba = " + std::to_string(p) + " ")) seen.push_back(p);
    EXPECT_EQ(seen, c.pages) << c.text << "\n" << g_out;
  }
  ASSERT_EQ(run("debug hms mig checkblock 11"), "");
  EXPECT_EQ(g_out, "");
  // No before-image file of that name.
  EXPECT_EQ(run("debug hms bi1 bidump 1").substr(0, 5), "48210");
}

TEST_F(Debug, CorruptInvalidateAndDdl) {
  ASSERT_EQ(run("debug hms mig corrupt 3"), "");
  EXPECT_EQ(kgetop(ctx()->gp), 0);
  // The cached metadata hides the damage until it is dropped.
  EXPECT_EQ(keys(), (std::vector<std::string>{"KID", "KNOTE"}));
  ASSERT_EQ(run("debug hms mig invalidate"), "");
  // This is the marker from keys() for an open that failed: with the cache dropped, the open meets
  // the damaged page.
  EXPECT_EQ(keys(), (std::vector<std::string>{"unreadable"}));
}

TEST_F(Debug, DdlDropsKeysAndRelations) {
  ASSERT_EQ(run("debug hms mig ddl drop key knote"), "");
  EXPECT_EQ(keys(), (std::vector<std::string>{"KID"}));
  // The first drop really removed the key, so the same statement now fails, with an error that has
  // no arguments.
  EXPECT_EQ(run("debug hms mig ddl drop key knote"), "48219()");
  // Other words do nothing.
  ASSERT_EQ(run("debug hms mig ddl alter key kid"), "");
  EXPECT_EQ(keys(), (std::vector<std::string>{"KID"}));
  ASSERT_EQ(run("debug hms mig ddl drop relation"), "");
  Made m(repo);
  struct stat st;
  // A nonzero stat result means that the relation's file itself is gone, not just its metadata.
  EXPECT_NE(stat(m.path("MIG").c_str(), &st), 0);
}

}  // namespace
