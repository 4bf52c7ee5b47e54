// Destroying and purging relations, the relation trace events' target, and
// the dump of a file's schema pages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdarg>
#include <fstream>
#include <sstream>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgd.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "osd/skgo.h"
#include "repository/rel_make.h"
#include "support/printcap.h"

namespace {

using rt::Made;

// Runs each test against a repository of its own: relations are made through Made, the engine is
// called on the repository's context, and the outcome is read back from outside the call. That
// evidence is the relation file on disk, the alert log, the newest error text or the raw page
// bytes. Several tests edit a page directly, so that what the engine holds in memory differs from
// what is on disk. The dump tests also swap the context's print hooks for ones that append to the
// shared g_out, which has to be cleared before each dump.
std::string g_out;
// The buffer is bound as a template argument, so g_out needs static storage; a local string could
// not be used here.
constexpr auto capture = qt::print_into<&g_out, int, kgsmp>;
constexpr auto capture_typed = qt::typed_print_into<&g_out, int, kgsmp>;

class Drop : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }
  // The name is used as given, with no case folding, so callers pass the upper-case form the file
  // is stored under.
  bool exists(Made &m, const char *name) {
    struct stat st;
    return stat(m.path(name).c_str(), &st) == 0;
  }
  // A log that cannot be opened reads as an empty string. A check that some text is absent
  // therefore means something only beside a check that other text is present.
  std::string alert_log() {
    std::ifstream f(repo.home() + "/alert/log.xml");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // A failed ASSERT returns from this helper only; the calling test carries on.
  void make(const char *name) {
    Made m(repo);
    ASSERT_EQ(m.fields({{"ID", 1, 8}, {"NOTE", 9, 40}}), "");
    ASSERT_EQ(m.create(name), "");
  }
  rt::Repo repo;
};

TEST_F(Drop, DestroyByEitherCase) {
  make("GONER");
  Made m(repo);
  ASSERT_TRUE(exists(m, "GONER"));
  EXPECT_NE(alert_log().find("Create Relation GONER"), std::string::npos);
  // While a package is unpacked, creation writes no alert.
  ctx()->flags |= DBGC_FLG_UNPACK;
  make("QUIET");
  // Only this bit is cleared, and before the destroys below, whose alert is looked for later.
  ctx()->flags &= ~uint32_t(DBGC_FLG_UNPACK);
  EXPECT_EQ(alert_log().find("Create Relation QUIET"), std::string::npos);
  // Without DBGRMMD_DF_SET the call is refused: it reports an error and leaves the file in place.
  EXPECT_EQ(dbgrmmddr_destroy_relation_full(ctx(), "GONER", 0, nullptr), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48200('GONER')");
  EXPECT_TRUE(exists(m, "GONER"));
  // The lower-case name reaches the upper-case file, while the alert keeps the spelling the caller
  // gave.
  EXPECT_EQ(dbgrmmddr_destroy_relation_full(ctx(), "goner", DBGRMMD_DF_SET, nullptr), 1) << rt::newest_error(ctx());
  EXPECT_FALSE(exists(m, "GONER"));
  EXPECT_NE(alert_log().find("Drop Relation goner"), std::string::npos);
  // The cached metadata went with it: an open finds no file.
  EXPECT_NE(m.open("GONER"), "");
  // The name can be used again after a destroy, and this second round drops it by its upper-case
  // spelling.
  make("GONER");
  EXPECT_EQ(dbgrmmddr_destroy_relation_full(ctx(), "GONER", DBGRMMD_DF_SET, nullptr), 1);
  EXPECT_FALSE(exists(m, "GONER"));

  // The first name has 26 + 5 = 31 letters against a limit of 30, the last two numbers of its
  // error. The other two hold path characters, which must not reach the file layer as part of a
  // name.
  struct Bad {
    const char *name;
    std::string err;
  } bad[] = {{"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE", "48204(3,31,30)"},
             {"../ETC", "48202(4,'../ETC')"},
             {"A/B", "48202(4,'A/B')"}};
  for (const Bad &b : bad) {
    EXPECT_EQ(dbgrmmddr_destroy_relation_full(ctx(), b.name, DBGRMMD_DF_SET, nullptr), 0) << b.name;
    EXPECT_EQ(rt::newest_error(ctx()), b.err) << b.name;
  }
  EXPECT_EQ(dbgrmmddr_destroy_relation_full(ctx(), nullptr, DBGRMMD_DF_SET, nullptr), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48200(2)");
  // A file that is not there: the file layer's error, and no lock stays.
  EXPECT_EQ(dbgrmmddr_destroy_relation_full(ctx(), "NEVER", DBGRMMD_DF_SET, nullptr), 0);
  EXPECT_NE(rt::newest_error(ctx()), "");
  dbgrmlmlr *lock = nullptr;
  // The wait argument is 0, so a lock left behind by the failed destroy would make this fail at
  // once.
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmlmal_acquire_lock(ctx(), &lock, "NEVER", 1, 0, nullptr); }), 0)
      << rt::newest_error(ctx());
  dbgc_protect(ctx(), [&] { dbgrmlmrl_release_lock(ctx(), &lock); });
}

TEST_F(Drop, PurgeMakesOpenReadPages) {
  // Purging a relation that has no cache entry counts as success; only a bad name fails.
  EXPECT_EQ(dbgrmmdpr_purge_relation(ctx(), "NEVEROPENED"), 1);
  EXPECT_EQ(dbgrmmdpr_purge_relation(ctx(), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE"), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48204(3,31,30)");
  make("CHANGING");
  Made m(repo);
  ASSERT_EQ(m.open("CHANGING", DBGRMMD_READ), "");
  EXPECT_EQ(m.rh->shared->version, 1u);
  m.close();
  // Another writer changes the schema version on disk.
  std::vector<uint8_t> p1 = m.page("CHANGING", 1);
  uint32_t v = 9;
  // The schema version is four bytes at offset 3384 of page 1. Writing the page directly goes
  // round the cache, which still holds version 1.
  memcpy(p1.data() + 3384, &v, 4);
  m.put_page("CHANGING", 1, p1);
  ASSERT_EQ(m.open("CHANGING", DBGRMMD_READ), "");
  EXPECT_EQ(m.rh->shared->version, 1u);   // from the cache
  m.close();
  // The lower-case name must find the entry cached for CHANGING, otherwise the next open would
  // still see version 1.
  EXPECT_EQ(dbgrmmdpr_purge_relation(ctx(), "changing"), 1);
  ASSERT_EQ(m.open("CHANGING", DBGRMMD_READ), "");
  EXPECT_EQ(m.rh->shared->version, 9u);
}

TEST_F(Drop, OpenHandleKeepsDetachedMetadata) {
  make("HELD");
  Made m(repo);
  ASSERT_EQ(m.open("HELD", DBGRMMD_READ), "");
  // This pointer may be read after the purge only because the handle still holds the copy; it must
  // not be followed once the handle has released it.
  dbgrmmdrs *cached = m.rh->cached;
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(dbgrmmdpr_purge_relation(ctx(), "HELD"), 1);
  // Still the handle's: detached, not freed.
  EXPECT_EQ(cached->magic, DBGRMMD_SHARED_MAGIC);
  EXPECT_TRUE(cached->flags & DBGRMMD_SF_DETACHED);
  // What close does first: the handle lets go of the detached copy (the
  // last holder frees it) and gives nothing back to the cache.
  EXPECT_EQ(dbgrmmd_release_detached(ctx(), m.rh), 1);
  EXPECT_EQ(m.rh->cached, nullptr);
  // A second release finds nothing left to let go of and returns 0.
  EXPECT_EQ(dbgrmmd_release_detached(ctx(), m.rh), 0);
  m.close();
  EXPECT_EQ(kgetop(ctx()->gp), 0);
  ASSERT_EQ(m.open("HELD", DBGRMMD_WRITE), "");
  EXPECT_EQ(dbgrmmddr_destroy_relation_full(ctx(), "HELD", DBGRMMD_DF_SET, nullptr), 0);
  // Called for its effect on the error stack: the depth of 0 expected after the close depends on
  // the failed destroy's error being gone.
  rt::newest_error(ctx());   // the handle holds the relation lock
  // The cache entry went all the same; the handle's copy is detached and
  // close alone lets go of it.
  EXPECT_TRUE(m.rh->cached && (m.rh->cached->flags & DBGRMMD_SF_DETACHED));
  m.close();
  EXPECT_EQ(kgetop(ctx()->gp), 0);
  EXPECT_EQ(dbgrmmddr_destroy_relation_full(ctx(), "HELD", DBGRMMD_DF_SET, nullptr), 1) << rt::newest_error(ctx());
}

TEST_F(Drop, TraceTarget) {
  struct Case {
    const char *value;
    uint32_t count;
    int rc;
    uint64_t key;
  } cases[] = {
      {"incident", 1, 1, 0},
      {"INCIDENT", 1, 1, 0},
      {"*", 1, 1, ~uint64_t(0)},
      {"", 1, 1, 5381},
      {"x", 0, 0, 0},
  };
  uint32_t w[2];
  dbgrmmdhn_hash_name("INCIDENT", w);
  // The key is the two hash words joined, w[0] in the low half. Both spellings share the key of
  // the upper-case name, so the hash ignores case.
  cases[0].key = cases[1].key = uint64_t(w[0]) | (uint64_t(w[1]) << 32);
  for (const Case &c : cases) {
    dbgdArgBlock a{};
    a.val_dbgdArgBlock[0] = const_cast<char *>(c.value);
    a.len_dbgdArgBlock[0] = uint32_t(strlen(c.value));
    a.count_dbgdArgBlock = c.count;
    uint64_t key = 0;
    EXPECT_EQ(dbgrmmdtf_trace_func(ctx(), &a, &key), c.rc) << c.value;
    // The key is compared only when the call reports a target; the row with a count of 0 has none.
    if (c.rc) {
      EXPECT_EQ(key, c.key) << c.value;
    }
  }
  EXPECT_EQ(dbgrmmdtf_trace_func(ctx(), nullptr, nullptr), 0);
}

class Dump : public Drop {
 protected:
  // Returns the printed text, or "error " and the newest error, in which case any partial output
  // is dropped. Engine errors are caught by dbgc_protect, so control still reaches the lines that
  // restore the hooks.
  std::string dump(const char *name, uint32_t parts) {
    g_out.clear();
    dbgc_printf_fn old = ctx()->printf_out;
    dbgc_typed_fn oldt = ctx()->typed_out;
    ctx()->printf_out = capture;
    ctx()->typed_out = capture_typed;
    dbgrmflfr fr;
    // Zeroed so that the DBGRMFL_OPEN test below is valid even when creating the reference fails.
    memset(&fr, 0, sizeof fr);
    std::string err;
    if (dbgc_protect(ctx(), [&] {
          dbgrmflcfr_create_file_reference(ctx(), name, &fr, nullptr, DBGR_SVC_METADATA, nullptr);
          dbgrmflof_open_file(ctx(), &fr, DBGRMFL_READ, 0, DBGRM_ERR_EXISTS);
          dbgrmmddm_dump_meta_data(ctx(), &fr, parts);
        }))
      err = rt::newest_error(ctx());
    // Runs after the error text is taken, so a failing close cannot replace the error being
    // reported.
    if (fr.flags & DBGRMFL_OPEN) dbgc_protect(ctx(), [&] { dbgrmflcf_close_file(ctx(), &fr); });
    ctx()->printf_out = old;
    ctx()->typed_out = oldt;
    return err.empty() ? g_out : "error " + err;
  }
};

TEST_F(Dump, AllParts) {
  static const uint8_t s2[2] = {0xAB, 0xCD}, s3[3] = {1, 2, 3};
  {
    Made m(repo);
    ASSERT_EQ(m.fields({{"ID", 1, 8}, {"A", 9, 10, 1, s2, 2}, {"B", 10, 5, 1, s3, 3}}), "");
    ASSERT_EQ(m.create("DUMPED"), "");
    ASSERT_EQ(m.open("DUMPED"), "");
    ASSERT_EQ(m.key("K0", {"ID"}), "");
    ASSERT_EQ(m.key("K1", {"A", "ID"}), "");
    ASSERT_EQ(m.key("K2", {"A"}), "");
  }
  EXPECT_EQ(dump("DUMPED", 0), "");
  std::string all = dump("DUMPED", DBGRMMD_DUMP_ALL);
  // The record size is the sum of the field lengths: 8 + 10 + 5 = 23, or 0x17.
  std::string want =
      "fh.magic    = 0x54fd78ab\n"
      "fh.name     =  DUMPED\n"
      "fh.version  = 0x00000006\n"
      "fh.reccnt   = 0x00000000\n"
      "fh.recsz    = 0x00000017\n"
      "fh.flags    = 0x00000000\n";
  ASSERT_EQ(all.substr(0, want.size()), want) << all;
  EXPECT_NE(all.find("fh.root[0] = 0x00000006\nfh.root[1] = 0x00000007\n"), std::string::npos);
  EXPECT_NE(all.find("fh.platform_id = 0x0000000a\nfd.cnt = 3 fd.version = 1\n"
                     "field 0 (typ = 15 idx = 0 len = 8 surr_len = 0 flags = 1 name = ID)\n"
                     "field 1 (typ = 9 idx = 1 len = 10 surr_len = 2 flags = 5 name = A)\nsurrogate:\n"),
            std::string::npos)
      << all;
  // Each surrogate dump continues where the last ended.
  size_t s1 = all.find("surrogate:\n"), s2at = all.find("surrogate:\n", s1 + 1);
  ASSERT_NE(s2at, std::string::npos);
  // Words in host order: AB CD then the next value's 01 02, then 03.
  EXPECT_NE(all.substr(s1, s2at - s1).find("0201CDAB"), std::string::npos) << all;
  // The first dump printed a whole word for a 2-byte value and so used up 01 02 of the second
  // value. Only 03 is left, shown as 00000003.
  EXPECT_NE(all.find("00000003", s2at), std::string::npos) << all;
  EXPECT_NE(all.find("key cnt 3 nxt obj 2\n"
                     "key 0 (cnt = 1 keyobj = 0 name = K0)\n   idx[0] = 0\n"
                     "key 1 (cnt = 2 keyobj = 1 name = K1)\n   idx[0] = 1\n   idx[1] = 0\n"),
            std::string::npos)
      << all;
  const std::string seq = "key 2 (cnt = 1 keyobj = 2 name = K2)\n   idx[0] = 1\nCurrent Sequence # = 1\n";
  // Guards the subtraction below, which is unsigned and would wrap if the output were shorter than
  // seq.
  ASSERT_GE(all.size(), seq.size());
  EXPECT_EQ(all.substr(all.size() - seq.size()), seq) << all;

  // A middle key taken out, and an old header version.
  Made m(repo);
  std::vector<uint8_t> p3 = m.page("DUMPED", 3);
  dbgrmkp kp;
  memcpy(&kp, p3.data(), sizeof kp);
  memset(&kp.keys[1], 0, sizeof kp.keys[1]);
  // The key count on the page stays 3, so the emptied slot is still printed with its -1 and key 2
  // keeps its number.
  kp.keys[1].obj = -1;
  memcpy(p3.data(), &kp, sizeof kp);
  m.put_page("DUMPED", 3, p3);
  std::string keys = dump("DUMPED", DBGRMMD_DUMP_KEYS);
  EXPECT_NE(keys.find("key 1 (cnt = 0 keyobj = -1 name = )\nkey 2"), std::string::npos) << keys;
  std::vector<uint8_t> p0 = m.page("DUMPED", 0);
  uint32_t v = 5;
  // The header version is at offset 56 of page 0. The 5 stored here is printed as 6, so an older
  // version is raised in memory only.
  memcpy(p0.data() + 56, &v, 4);
  m.put_page("DUMPED", 0, p0);
  EXPECT_NE(dump("DUMPED", DBGRMMD_DUMP_HEADER).find("fh.version  = 0x00000006\n"), std::string::npos);
  EXPECT_EQ(m.page("DUMPED", 0), p0);   // the dump never writes
  // One above the supported 6: a newer version is refused, not converted.
  v = 7;
  memcpy(p0.data() + 56, &v, 4);
  m.put_page("DUMPED", 0, p0);
  EXPECT_EQ(dump("DUMPED", DBGRMMD_DUMP_HEADER), "error 48241(7,6)");
  // Counts the reader refuses are refused here too.
  std::vector<uint8_t> p1 = m.page("DUMPED", 1);
  // Page 0 still holds version 7 at this point, so getting 48210 and not 48241 also shows that a
  // fields-only dump does not apply the header's version check.
  uint16_t cnt = 71;
  memcpy(p1.data() + 20, &cnt, 2);
  m.put_page("DUMPED", 1, p1);
  EXPECT_EQ(dump("DUMPED", DBGRMMD_DUMP_FIELDS), "error 48210()");
}

}  // namespace
