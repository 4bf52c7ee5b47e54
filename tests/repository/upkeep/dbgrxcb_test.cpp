// The external relations DUAL, DIR_EXT and ALERT_EXT, queried through the
// relation store like stored relations (their rows come from the fetch
// callbacks), and the callbacks' refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "diag/core/dbgc_up.h"
#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/alert/dbgrl.h"
#include "diag/repository/alert/dbgrlr.h"
#include "diag/repository/engine/dbgrmqmxr.h"
#include "diag/repository/upkeep/dbgrxcb.h"
#include "kernel/kge.h"
#include "platform/runtime/slrt.h"
#include "repository/alert_time.h"
#include "repository/ext_rel.h"

namespace {

// Fixture of these tests: a repository home with an alert log that starts absent and the three
// external relations created in it. Tests write alerts through write() or writeVariedLog() and
// read them back with rt::CatQuery or the relation iterator. time_ is declared after repo, so it
// goes first when the fixture is destroyed.
class ExtRel : public ::testing::Test {
 public:
  void SetUp() override {
    time_.emplace();
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    dbgrlAlertInitOsData(ctx(), static_cast<dbgrl_adl_ctx *>(ctx()->alertlog), nullptr, "h1", "10.0.0.1");
    // A log left in the home would add rows to the ALERT_EXT scans, whose counts and texts are
    // checked exactly. The result is ignored because the file may not exist.
    unlink((repo.home() + "/alert/log.xml").c_str());
    // Relation 52 is DIR_EXT, 53 ALERT_EXT and 54 DUAL. make_from_catalogue answers an empty
    // string on success and the error text otherwise.
    for (uint32_t rid : {52u, 53u, 54u}) ASSERT_EQ(rt::make_from_catalogue(ctx(), rid), "") << rid;
  }
  void TearDown() override { time_.reset(); }
  dbgc *ctx() { return repo.ctx(); }
  // Appends one alert through the alert writer. The text comes back from ALERT_EXT with a newline
  // added: write("one") is read as "one\n".
  void write(const std::string &t) { dbgrlWriteAlertText(ctx(), nullptr, t.data(), uint32_t(t.size())); }
  // Messages with every kind of field, some left out, times in two zones
  // and without, and written ones after them.
  void writeVariedLog() {
    // Leaves ten messages: seven laid down by hand and three from the writer; the callers check
    // that number. The second message's 18:42:25.459+05:30 is the same instant as the fourth's
    // 13:12:25.459+00:00, so a value that kept local time would differ from one that was
    // normalised.
    std::string log = repo.home() + "/alert/log.xml";
    // The stream is a temporary, closed at the end of this statement. The bytes are therefore in
    // the file before the writer below appends to it.
    std::ofstream(log, std::ios::binary)
        << "<msg time='2026-12-19T13:12:25.458+00:00' time_norm='2026-12-19T13:12:26.001+00:00' org_id='talvek'"
           " inst_id='i1' comp_id='kalvo' msg_id='m:1:2' client_id='c1'\n type='INCIDENT_ERROR' group='g1' level='1'"
           " host_id='vm' host_addr='127.0.0.1' module='mod' pid='123' tid='t1' user='u'\n prob_key='DUD 48001 [x]'"
           " upstream_comp='' downstream_comp='' ecid='' rid='7' errid='1' err_seq='2'\n"
           " detail_path='/tmp/x &amp; y.trc' version='1'>\n <attr name='a' value='b'/>\n"
           " <txt>text with &lt;entities&gt; &amp; more\n </txt>\n <arg name='x' value='1'/>\n"
           " <suppl_detail><![CDATA[details here]]></suppl_detail>\n</msg>\n"
           "<msg time='2026-12-19T18:42:25.459+05:30' org_id='talvek' comp_id='kalvo'\n type='UNKNOWN' level='16'"
           " host_id='vm'\n host_addr='127.0.0.1'>\n <txt>short\n </txt>\n</msg>\n"
           "<msg org_id='o' type='ERROR' level='8'>\n <txt>no time\n </txt>\n</msg>\n"
           "<msg time='2026-12-19T13:12:25.459+00:00' org_id='talvek' type='WARNING' level='2'>\n</msg>\n"
           // Times apart only in their fraction, then in their second.
           "<msg time='2026-12-19T13:12:25.460+00:00' level='3'>\n <txt>a\n </txt>\n</msg>\n"
           "<msg time='2026-12-19T13:12:25.999+00:00' level='4'>\n <txt>b\n </txt>\n</msg>\n"
           "<msg time='2026-12-19T13:12:27.001+00:00' level='5'>\n <txt>c\n </txt>\n</msg>\n";
    // The three texts are 9, 49 and 89 characters long, so successive rows differ in length as
    // well as in content.
    for (int i = 0; i < 3; ++i) write("written " + std::to_string(i) + std::string(size_t(i * 40), 'x'));
  }

  rt::Repo repo;
  std::optional<rt::AlertTime> time_;
};

// ---------------------------------------------------------------------------
// DUAL.

TEST_F(ExtRel, DualHasOneRowInEveryScan) {
  // The second scan opens a new query and must find the row again: having delivered it once is
  // state of a scan, not of the relation. Asking again after the end must keep answering 0.
  for (int scan = 0; scan < 2; ++scan) {
    rt::CatQuery q(ctx(), 54);
    ASSERT_EQ(q.err, "");
    ASSERT_EQ(q.next(), 1) << q.err;
    EXPECT_EQ(q.text("DUMMY"), "X");
    EXPECT_EQ(q.next(), 0) << q.err;
    EXPECT_EQ(q.next(), 0) << q.err;
  }
  rt::CatQuery none(ctx(), 54, "DUMMY = 'Y'");
  ASSERT_EQ(none.err, "");
  EXPECT_EQ(none.next(), 0) << none.err;
}

TEST_F(ExtRel, CallbacksRefuseUnknownOperations) {
  // Drives the callbacks directly by operation number: 1 sets up the scan state, 64 stands for an
  // operation they don't know, and 4 releases the state and sets the pointer back to null.
  void *state = nullptr;
  uint32_t eod = 0;
  struct Case {
    const char *name;
    void (*cb)(dbgc *, void **, void *, void *, uint16_t **, uint32_t *, uint16_t, int32_t, void **, uint16_t *,
               void **, uint16_t *);
    const char *tag;
  } cases[] = {
      {"dual", dbgrxd_dual, "dbgrxd_dual_1"},
      {"dir", dbgrxde_dir_ext, "dbgrxde_dir_ext_2"},
      {"alert", dbgrxae_alert_ext, "dbgrxae_alert_ext_1"},
  };
  for (auto &c : cases) {
    state = nullptr;
    c.cb(ctx(), &state, nullptr, nullptr, nullptr, &eod, 1, -1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(state, nullptr) << c.name;
    // The refusal is raised as an error, not returned, so the call runs under dbgc_protect, which
    // turns it into a nonzero result. The state is still held afterwards and has to be released
    // with operation 4.
    int err = dbgc_protect(ctx(), [&] {
      c.cb(ctx(), &state, nullptr, nullptr, nullptr, &eod, 64, -1, nullptr, nullptr, nullptr, nullptr);
    });
    EXPECT_NE(err, 0) << c.name;
    EXPECT_NE(repo.take_errors().find(c.tag), std::string::npos) << c.name;
    c.cb(ctx(), &state, nullptr, nullptr, nullptr, &eod, 4, -1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(state, nullptr) << c.name;
  }
}

// ---------------------------------------------------------------------------
// DIR_EXT.

struct Entry {
  // One directory entry as DIR_EXT reports it. Level 0 is a direct child of the root; type 1 is a
  // directory and type 2 a file. std::set needs operator<, and comparing two sets needs
  // operator==.
  std::string name;
  uint32_t level, type;
  bool operator<(const Entry &o) const { return std::tie(name, level, type) < std::tie(o.name, o.level, o.type); }
  bool operator==(const Entry &o) const { return name == o.name && level == o.level && type == o.type; }
};

TEST_F(ExtRel, DirExtWalksTheRootToTheLevelBound) {
  std::string root = repo.tmp() + "/walk";
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/a/b").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/a/b/c").c_str(), 0700), 0);
  std::ofstream(root + "/f0") << "x";
  std::ofstream(root + "/a/f1") << "x";
  std::ofstream(root + "/a/b/f2") << "x";
  std::ofstream(root + "/a/b/c/f3") << "x";
  // The link appears in no expected set, so it must be neither reported nor followed. Following it
  // would lead the walk without a level bound, "Type = 2", out into the whole file system.
  ASSERT_EQ(symlink("/", (root + "/a/link").c_str()), 0);
  struct Case {
    std::string cond;
    std::set<Entry> want;
  } cases[] = {
      {"Level < 1", {{"a", 0, 1}, {"f0", 0, 2}}},
      {"Level <= 1", {{"a", 0, 1}, {"f0", 0, 2}, {"b", 1, 1}, {"f1", 1, 2}}},
      // The walk stops below level 2; the predicate keeps level 2 only.
      {"Level = 2", {{"c", 2, 1}, {"f2", 2, 2}}},
      {"Type = 2", {{"f0", 0, 2}, {"f1", 1, 2}, {"f2", 2, 2}, {"f3", 3, 2}}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.cond);
    // The equality on Root_Dir names the directory where the walk starts. The condition on Level
    // also bounds how deep it goes; "Type = 2" gives no such bound, so f3 at level 3 is found.
    std::string pred = "Root_Dir = '" + root + "' and " + c.cond;
    rt::CatQuery q(ctx(), 52, pred.c_str());
    ASSERT_EQ(q.err, "");
    // Directory order is not defined, so rows are gathered in a set and compared without regard to
    // order.
    std::set<Entry> got;
    int r;
    while ((r = q.next()) == 1) {
      got.insert({q.text("Physical_Filename"), q.num("Level"), q.num("Type")});
      EXPECT_EQ(q.text("Root_Dir"), root);
      EXPECT_EQ(q.text("Logical_Filename"), q.text("Physical_Filename"));
      EXPECT_EQ(q.len("Modification_Timestamp"), 20);
      EXPECT_EQ(q.text("Physical_Path").compare(0, root.size(), root), 0);
    }
    // The loop ends on 0 at the end of the rows and on -1 after an error; only this check tells a
    // complete walk from one that broke off.
    EXPECT_EQ(r, 0) << q.err;
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(ExtRel, DirExtWithoutARootWalksTheBaseDiagDirectory) {
  // Level 0 keeps the walk to the direct entries of the diag directory, where the home's product
  // directory is the only one. Physical_Path holds the directory an entry lies in, not the path of
  // the entry itself.
  rt::CatQuery q(ctx(), 52, "Level = 0");
  ASSERT_EQ(q.err, "");
  std::set<std::string> names;
  int r;
  while ((r = q.next()) == 1) {
    names.insert(q.text("Physical_Filename"));
    EXPECT_EQ(q.text("Physical_Path"), repo.base() + "/diag");
  }
  EXPECT_EQ(r, 0) << q.err;
  EXPECT_EQ(names, std::set<std::string>{"kalvo"});
}

TEST_F(ExtRel, DirExtRefusesARootRange) {
  // Opening the query succeeds; the refusal comes with the first next(), when the key bounds reach
  // the callback. A range gives no single directory to start from.
  rt::CatQuery q(ctx(), 52, "Root_Dir > '/tmp'");
  ASSERT_EQ(q.err, "");
  EXPECT_EQ(q.next(), -1);
  EXPECT_NE(q.err.find("dbgrxde_dir_ext"), std::string::npos) << q.err;
  // Directly: two different bounds of the key.
  void *state = nullptr;
  uint32_t eod = 0;
  dbgrxde_dir_ext(ctx(), &state, nullptr, nullptr, nullptr, &eod, 1, -1, nullptr, nullptr, nullptr, nullptr);
  // An equality would give the same value as low and high bound. Here they differ, "/a" and "/b",
  // each 2 bytes long without the terminator.
  char lo[] = "/a", hi[] = "/b";
  void *lowv[1] = {lo}, *highv[1] = {hi};
  uint16_t lowl[1] = {2}, highl[1] = {2};
  EXPECT_NE(dbgc_protect(ctx(), [&] {
              dbgrxde_dir_ext(ctx(), &state, nullptr, nullptr, nullptr, &eod, 2, 0, lowv, lowl, highv, highl);
            }),
            0);
  EXPECT_NE(repo.take_errors().find("dbgrxde_dir_ext"), std::string::npos);
  // The refused operation leaves the state allocated, so it is released here.
  dbgrxde_dir_ext(ctx(), &state, nullptr, nullptr, nullptr, &eod, 4, -1, nullptr, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// ALERT_EXT.

TEST_F(ExtRel, AlertExtReadsTheLogAndFiltersByFilename) {
  {
    // With no log file yet, the scan ends at once with no rows and no error.
    rt::CatQuery q(ctx(), 53);
    ASSERT_EQ(q.err, "");
    EXPECT_EQ(q.next(), 0) << q.err;
  }
  write("one");
  std::string log = repo.home() + "/alert/log.xml", part = repo.home() + "/alert/log_1.xml";
  // Renaming turns the current log into partition 1, and the next write starts a new log.xml. An
  // unfiltered scan returns the partition's rows before those of the current file, and Record_Id
  // counts on across both: "two" is record 2 although it is the first message in its file.
  ASSERT_EQ(rename(log.c_str(), part.c_str()), 0);
  write("two");
  write("three");
  struct Case {
    std::string pred;
    std::vector<std::string> texts;
  } cases[] = {
      {"", {"one\n", "two\n", "three\n"}},
      {"Filename = '" + part + "'", {"one\n"}},
      {"Message_Text like 't%'", {"two\n", "three\n"}},
      {"Record_Id = 2", {"two\n"}},
      {"Partition = 1", {"one\n"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.pred);
    rt::CatQuery q(ctx(), 53, c.pred.empty() ? nullptr : c.pred.c_str());
    ASSERT_EQ(q.err, "");
    std::vector<std::string> got;
    int r;
    while ((r = q.next()) == 1) {
      got.push_back(q.text("Message_Text"));
      EXPECT_EQ(q.len("Originating_Timestamp"), 20);
    }
    EXPECT_EQ(r, 0) << q.err;
    EXPECT_EQ(got, c.texts);
  }
}

// A scan whose predicate reads no field hands the callback's values on
// without their stored form; one whose predicate reads a field takes every
// value through it. Both give each row's every field the same bytes and
// length: nulls their null pattern, times their normalised form.
TEST_F(ExtRel, AlertExtRowsAreTheSameWithAndWithoutTheStoredForm) {
  writeVariedLog();
  // Runs a scan and copies each row's record and lengths out of the query, so that two scans can
  // be compared after both have ended.
  auto rows = [&](const char *pred) {
    rt::CatQuery q(ctx(), 53, pred);
    EXPECT_EQ(q.err, "");
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint16_t>>> got;
    int r;
    while ((r = q.next()) == 1) got.emplace_back(q.rec, q.lens);
    EXPECT_EQ(r, 0) << q.err;
    return got;
  };
  auto plain = rows(nullptr);
  // This predicate holds for every row, so it changes the path the values take but not the rows
  // returned.
  auto stored = rows("Partition >= 0");
  ASSERT_EQ(plain.size(), 10u);
  ASSERT_EQ(stored.size(), plain.size());
  const dbgripri &ri = dbgriprit[53];
  for (size_t r = 0; r < plain.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    for (uint16_t f = 0; f < ri.fcnt; ++f) {
      const dbgripfi &fi = ri.fifp[f];
      SCOPED_TRACE(fi.fname);
      EXPECT_EQ(plain[r].second[fi.fid], stored[r].second[fi.fid]);
      // Compares the field's full size, not just its length, so the bytes behind a short value
      // must agree too.
      EXPECT_EQ(0, memcmp(plain[r].first.data() + fi.foff, stored[r].first.data() + fi.foff, fi.size));
    }
  }
}

// A scan told which fields its caller reads hands the callback only those:
// each has the bytes and length a whole row's stored form gives it, every
// other field is left with length 0.
TEST_F(ExtRel, AlertExtFillsOnlyTheFieldsTheCallerReads) {
  writeVariedLog();
  const dbgripri &ri = dbgriprit[53];
  std::vector<std::pair<std::vector<uint8_t>, std::vector<uint16_t>>> whole;
  {
    rt::CatQuery q(ctx(), 53, "Partition >= 0");
    ASSERT_EQ(q.err, "");
    int r;
    while ((r = q.next()) == 1) whole.emplace_back(q.rec, q.lens);
    ASSERT_EQ(r, 0) << q.err;
  }
  ASSERT_EQ(whole.size(), 10u);
  const std::vector<std::vector<const char *>> sets = {
      {"Originating_Timestamp", "Message_Text"},
      {"Normalized_TimeStamp"},
      {"Message_Type", "Message_Level", "Host_Id"},
      {"Record_Id"},
      {"Partition", "Filename"},
      {"Supplemental_Details"},
      {"Detailed_Location", "Supplemental_Attributes", "Message_Arguments"},
  };
  for (const auto &names : sets) {
    SCOPED_TRACE(names.front());
    rt::CatQuery q(ctx(), 53);
    ASSERT_EQ(q.err, "");
    uint64_t mask[(DBGRM_MAX_FIELDS + 63) / 64] = {};
    std::set<uint16_t> want;
    for (const char *n : names) {
      uint16_t f = q.field(n).fid;
      want.insert(f);
      // One bit per field id, in 64-bit words: id 70 would be bit 6 of word 1. The array length is
      // rounded up so that the last ids have a word.
      mask[f / 64] |= uint64_t(1) << (f % 64);
    }
    // Set after the query is open and before its first next(), so that the mask holds from the
    // first row on.
    dbgrmqmxw_ext_wants(q.rh, mask);
    size_t row = 0;
    int r;
    // The bound on row keeps whole[row] in range. If an eleventh row came, the loop would stop
    // with r still 1 and the check of r below would fail.
    for (; (r = q.next()) == 1 && row < whole.size(); ++row) {
      for (uint16_t f = 0; f < ri.fcnt; ++f) {
        const dbgripfi &fi = ri.fifp[f];
        SCOPED_TRACE(std::string(fi.fname) + " of row " + std::to_string(row));
        if (!want.count(fi.fid)) {
          EXPECT_EQ(q.lens[fi.fid], 0);
          continue;
        }
        ASSERT_EQ(q.lens[fi.fid], whole[row].second[fi.fid]);
        // Text is compared up to and including its terminator, so a text of length 6 compares 7
        // bytes; what lies behind it is not checked. Other types are compared over their full
        // size.
        uint32_t n = fi.dtyp == DBGRM_T_TEXT ? q.lens[fi.fid] + 1u : fi.size;
        EXPECT_EQ(0, memcmp(q.rec.data() + fi.foff, whole[row].first.data() + fi.foff, n));
      }
    }
    EXPECT_EQ(r, 0) << q.err;
    EXPECT_EQ(row, whole.size());
  }
}

// Through the relation iterator: a caller that reads only its projected
// fields gets them in its record, value and length slot, as a caller of
// every field does, with or without a predicate.
TEST_F(ExtRel, IteratorRecordsHoldTheProjectedFieldsOfACallerThatReadsOnlyThose) {
  writeVariedLog();
  const dbgripri &ri = dbgriprit[53];
  const std::vector<const char *> names = {"Message_Level", "Originating_Timestamp", "Message_Text", "Record_Id"};
  auto rows = [&](const char *pred, bool projected) {
    dbgrippred p;
    dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, pred);
    if (projected) {
      for (const char *n : names) EXPECT_EQ(dbgripafp_add_fldprj(ctx(), &p, n), 1) << n;
      // The projection lists the fields; this option says that the caller reads nothing else from
      // the record.
      p.options |= DBGRIP_PO_PRJONLY;
    }
    std::vector<uint8_t> rec(ri.fifp[0].recsz, 0);
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    std::vector<std::vector<uint8_t>> got;
    // The iterator also answers 1 when it reaches the end, with the end flag set and no new row.
    // The flag must be tested before the record is used, and it tells the end from an error after
    // the loop.
    while (dbgrip_relation_iterator(ctx(), &it, 53, nullptr, DBGRIP_MODE_READ, rec.data(), &p) == 1 &&
           !(it.flags & DBGRIPIT_EOD)) {
      std::vector<uint8_t> keep;
      for (const char *n : names) {
        const dbgripfi *fi = nullptr;
        for (uint16_t f = 0; f < ri.fcnt; ++f)
          if (dbgrip_caseinc_namecmp(ri.fifp[f].fname, n)) fi = &ri.fifp[f];
        EXPECT_NE(fi, nullptr) << n;
        if (!fi) continue;
        // A field without a length slot has the fixed length vlen. Otherwise the length is the two
        // bytes at loff, copied with memcpy because a slot need not be aligned.
        uint16_t len = fi->vlen;
        if (fi->loff != DBGRIP_NOSLOT) memcpy(&len, rec.data() + fi->loff, 2);
        keep.insert(keep.end(), reinterpret_cast<uint8_t *>(&len), reinterpret_cast<uint8_t *>(&len) + 2);
        // The copy is limited to the field's size, so a wrong length cannot make it read into the
        // next field or past the record.
        keep.insert(keep.end(), rec.data() + fi->foff, rec.data() + fi->foff + std::min<uint32_t>(len, fi->size));
      }
      got.push_back(keep);
    }
    EXPECT_TRUE(it.flags & DBGRIPIT_EOD) << repo.take_errors();
    return got;
  };
  for (const char *pred : {static_cast<const char *>(nullptr), "Message_Level >= 2"}) {
    SCOPED_TRACE(pred ? pred : "no predicate");
    auto whole = rows(pred, false);
    // Of the ten messages only the first has a level below 2, which leaves nine under the
    // predicate.
    EXPECT_EQ(whole.size(), pred ? 9u : 10u);
    EXPECT_EQ(rows(pred, true), whole);
  }
}

TEST_F(ExtRel, AlertExtInTailModeWaitsForRowsAndEndsAtItsRowLimit) {
  write("one");
  // The sleep hook is a plain function pointer, so its lambda can capture nothing and reaches the
  // fixture and the counter through statics. Both are set anew on each run.
  static ExtRel *self;
  static int sleeps;
  self = this;
  sleeps = 0;
  // The first wait supplies the second row. Later waits would add nothing, so the count of sleeps
  // shows whether the scan waited again at its row limit.
  dbgrlr_set_sleep([](dbgc *) {
    if (++sleeps == 1) self->write("two");
  });
  {
    // Opened to wait for more rows: the second row comes after a wait,
    // and the bound ends the scan instead of a third wait.
    rt::CatQuery q(ctx(), 53, "ROWNUM <= 2", DBGRMMD_READ_TAIL);
    ASSERT_EQ(q.err, "");
    ASSERT_EQ(q.next(), 1) << q.err;
    EXPECT_EQ(q.text("Message_Text"), "one\n");
    ASSERT_EQ(q.next(), 1) << q.err;
    EXPECT_EQ(q.text("Message_Text"), "two\n");
    EXPECT_EQ(q.next(), 0) << q.err;
    EXPECT_EQ(sleeps, 1);
  }
  // The hook refers to this fixture through self, so it is removed before the fixture is
  // destroyed.
  dbgrlr_set_sleep(nullptr);
}

}  // namespace
