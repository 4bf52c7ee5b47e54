// Creating relations: the bytes of a new file's pages 0..4, the size of its
// file, the refusals of create field, create relation and create key, a
// creation broken half-way and redone, keys over stored rows, and the
// reserved-name and surrogate tables.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "diag/home/dbgr.h"
#include "diag/home/dbgrfr.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "osd/sskgfr.h"
#include "repository/rel_make.h"
#include "support/syscallkill.h"

namespace {

using rt::FieldDef;
using rt::Made;

// memcpy is used because a page field can sit at an offset that is not aligned for its type.
// Values are read in the host's byte order, and nothing checks the range: off + 4 must not pass
// the end of the vector.
uint32_t rd32(const std::vector<uint8_t> &b, size_t off) {
  uint32_t v;
  memcpy(&v, b.data() + off, 4);
  return v;
}
uint16_t rd16(const std::vector<uint8_t> &b, size_t off) {
  uint16_t v;
  memcpy(&v, b.data() + off, 2);
  return v;
}
uint64_t rd64(const std::vector<uint8_t> &b, size_t off) {
  uint64_t v;
  memcpy(&v, b.data() + off, 8);
  return v;
}

// Each test gets its own fixture object and so its own repository. The ASSERT in SetUp keeps a
// test body from running on a repository that did not open.
class Create : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }
  rt::Repo repo;
};

// The header of a metadata page: btyp 6, version 1, kind 4, its number, a
// checksum of its body.
void expect_meta_header(const std::vector<uint8_t> &p, uint32_t no) {
  // EXPECT rather than ASSERT, so one damaged header reports each of its wrong fields at once. The
  // checksum is computed again from the body just read, so it also catches a body changed after
  // its sum was taken.
  EXPECT_EQ(p[0], DBGRM_BTYP);
  EXPECT_EQ(p[1], DBGRM_VERSION);
  EXPECT_EQ(p[2], DBGRM_KIND_META) << no;
  EXPECT_EQ(p[3], 0);
  EXPECT_EQ(rd32(p, 4), no);
  EXPECT_EQ(rd32(p, 8), dbgrmblcs_check_sum(p.data() + DBGRM_HDR_SIZE, DBGRM_BODY_SIZE)) << no;
}

TEST_F(Create, NewFilePagesAreExact) {
  Made m(repo);
  static const uint8_t surr[4] = {9, 9, 9, 9};
  // The names are given in mixed case and are expected back in upper case on page 1. The fields
  // also differ in their flags and surrogates, so each stored entry has something of its own to
  // get wrong.
  ASSERT_EQ(m.fields({{"id", 1, 8, 2}, {"Name", 9, 64}, {"STATUS", 3, 4, 1, surr, 4}}), "");
  ASSERT_EQ(m.create("newrel"), "");
  m.close();
  struct stat st;
  ASSERT_EQ(stat(m.path("NEWREL").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 65536);   // no expected rows: 16 pages

  std::vector<uint8_t> p0 = m.page("NEWREL", 0);
  expect_meta_header(p0, 0);
  EXPECT_EQ(rd32(p0, 20), DBGRM_FILE_MAGIC);
  // The name fills a fixed 32 bytes padded with zeros, 6 + 26 here. Comparing the padding too
  // catches stale bytes after a short name.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(p0.data() + 24), 32), std::string("NEWREL") + std::string(26, '\0'));
  EXPECT_EQ(rd32(p0, 56), 6u);
  EXPECT_EQ(rd32(p0, 60), 0u);
  // The record length is the sum of the declared field lengths, 76 here.
  EXPECT_EQ(rd16(p0, 64), 8 + 64 + 4);
  // These five words must name pages 6 to 10, the same pages found to be of kind key at the end of
  // this test.
  for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(rd32(p0, 68 + 4 * k), 6 + k);
  EXPECT_EQ(rd32(p0, 88), 0u);   // stored, reserving
  EXPECT_EQ(rd32(p0, 92), 0u);
  EXPECT_EQ(rd16(p0, 96), 0);
  EXPECT_EQ(rd16(p0, 100), 10);
  EXPECT_EQ(rd32(p0, 104), 0xFFFFFFFFu);
  EXPECT_EQ(rd32(p0, 108), 0xFFFFFFFFu);
  // ASSERT stops at the first stray byte; EXPECT could print thousands of lines for one bad page.
  for (size_t i = 112; i < DBGRM_PAGE_SIZE; ++i) ASSERT_EQ(p0[i], 0) << i;

  std::vector<uint8_t> p1 = m.page("NEWREL", 1);
  expect_meta_header(p1, 1);
  EXPECT_EQ(rd16(p1, 20), 3);
  struct Want {
    uint32_t type;
    uint16_t idx, len;
    const char *name;
    uint8_t flags;
    uint16_t surr_len;
  } want[] = {{15, 0, 8, "ID", 2, 0}, {9, 1, 64, "NAME", 1, 0}, {17, 2, 4, "STATUS", 1 | 4, 4}};
  // Entries are 48 bytes each and begin at 24, so the third one starts at 24 + 96 = 120. The
  // stored type need not be the one asked for: types 1 and 3 come back as 15 and 17, while 9 stays
  // 9.
  for (int i = 0; i < 3; ++i) {
    size_t f = 24 + 48 * size_t(i);
    EXPECT_EQ(rd32(p1, f), want[i].type) << i;
    EXPECT_EQ(rd16(p1, f + 4), want[i].idx) << i;
    EXPECT_EQ(rd16(p1, f + 6), want[i].len) << i;
    std::string nm(reinterpret_cast<const char *>(p1.data() + f + 8), 30);
    EXPECT_EQ(nm, std::string(want[i].name) + std::string(30 - strlen(want[i].name), '\0')) << i;
    EXPECT_EQ(p1[f + 38], want[i].flags) << i;
    EXPECT_EQ(rd32(p1, f + 40), 0u) << i;   // no address reaches the file
    EXPECT_EQ(rd16(p1, f + 44), want[i].surr_len) << i;
  }
  // This word comes right after room for 70 entries, the most a relation may have: 24 + 70 x 48 =
  // 3384. Its place does not move with the number of fields in use.
  EXPECT_EQ(rd32(p1, 3384), 1u);

  std::vector<uint8_t> p2 = m.page("NEWREL", 2);
  expect_meta_header(p2, 2);
  // Only STATUS has a surrogate, so its four bytes come first in the body and the byte after them
  // is still zero.
  EXPECT_EQ(rd32(p2, 20), 0x09090909u);
  EXPECT_EQ(p2[24], 0);

  std::vector<uint8_t> p3 = m.page("NEWREL", 3);
  expect_meta_header(p3, 3);
  // The counter holds the last number given out, not the next: it is 0xFFFF before the first key
  // and 0 after it, as AttachAndRegister shows.
  EXPECT_EQ(rd16(p3, 20), 0xFFFF);   // no key number handed out yet
  EXPECT_EQ(rd16(p3, 22), 0);

  std::vector<uint8_t> p4 = m.page("NEWREL", 4);
  expect_meta_header(p4, 4);
  EXPECT_EQ(rd64(p4, 20), 1u);   // ids start at 1
  for (size_t i = 28; i < DBGRM_PAGE_SIZE; ++i) ASSERT_EQ(p4[i], 0) << i;

  std::vector<uint8_t> p5 = m.page("NEWREL", 5);
  EXPECT_EQ(p5[2], DBGRM_KIND_MAP);
  for (uint32_t k = 6; k <= 10; ++k) EXPECT_EQ(m.page("NEWREL", k)[2], DBGRM_KIND_KEY) << k;
  EXPECT_EQ(m.page("NEWREL", 11)[2], DBGRM_KIND_FREE);
}

TEST_F(Create, SizingByExpectedRows) {
  // The division rounds down: 10000 / 55 is 181.8 and gives 181. Fifty rows would not fill one
  // page, yet the first term is 10, which gives the same 16 pages as a file made with no expected
  // rows.
  struct Case {
    std::vector<FieldDef> fields;
    uint32_t rows;
    uint32_t pages;
  } cases[] = {
      // a = 25 x 3 = 75; (4096 + 75) / 75 = 55 rows a page; 10000 / 55.
      {{{"A", 9, 100}}, 10000, 181 + 1 + 5},
      {{{"A", 9, 100}}, 50, 10 + 1 + 5},
      // Records under 4 bytes take a = 3: 1366 rows a page.
      {{{"A", 9, 3}}, 1366 * 20, 20 + 1 + 5},
  };
  int n = 0;
  for (const Case &c : cases) {
    Made m(repo);
    // Each case needs a name of its own, because creating over a complete file is refused.
    std::string name = "SIZED" + std::to_string(n++);
    ASSERT_EQ(m.fields(c.fields), "");
    ASSERT_EQ(m.create(name.c_str(), c.rows), "");
    struct stat st;
    ASSERT_EQ(stat(m.path(name.c_str()).c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), uint64_t(c.pages) * DBGRM_PAGE_SIZE) << name;
  }
}

TEST_F(Create, FieldRefusals) {
  static const uint8_t s2[2] = {1, 2}, s4[4] = {1, 2, 3, 4};
  // An empty err means the field is accepted. The cases pin these rules: a name has at most 30
  // characters, a surrogate may not be longer than its field nor shorter than a fixed-length one,
  // and it needs flag 1. Reserved names are matched in the case given, so ROWNUM is refused and
  // rownum passes.
  struct Case {
    FieldDef f;
    std::string err;
  } cases[] = {
      {{"A", 3, 8}, "48201(5,8,4)"},
      {{"A", 12, 4}, "48203(12)"},
      {{"A", 0, 4}, "48203(0)"},
      {{"A", 3, 4, 1, s2, 2}, "48238(2,4)"},
      {{"A", 9, 1, 1, s2, 2}, "48238(2,1)"},
      {{"A", 3, 4, 0, s4, 4}, "48242()"},
      {{"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE", 3, 4}, "48204(3,31,30)"},
      {{"1AB", 3, 4}, "48202(4,'1AB')"},
      {{"A-B", 3, 4}, "48202(4,'A-B')"},
      {{"ROWNUM", 3, 4}, "48207('ROWNUM')"},
      {{"SYSDATE", 7, 7}, "48207('SYSDATE')"},
      {{"rownum", 3, 4}, ""},
      {{"T", 9, 4000}, ""},
      {{"B", 11, 808}, ""},
  };
  for (const Case &c : cases) {
    // A new Made for each case keeps a field accepted or refused earlier from affecting the next
    // one.
    Made m(repo);
    EXPECT_EQ(m.fields({c.f}), c.err) << c.f.name << " " << c.f.type;
  }
}

TEST_F(Create, FieldCountLimits) {
  Made m(repo);
  std::vector<FieldDef> defs;
  static char names[71][8];
  for (int i = 0; i < 71; ++i) {
    snprintf(names[i], sizeof names[i], "F%d", i);
    defs.push_back({names[i], 3, 4});
  }
  // The first 70 fields go in with one call and the 71st with a second call on the same handle.
  // That refusal must leave the handle usable: it still counts 70 fields and can still be created.
  EXPECT_EQ(m.fields(std::vector<FieldDef>(defs.begin(), defs.begin() + 70)), "");
  EXPECT_EQ(m.fields({defs[70]}), "48206(4,71,70)");
  ASSERT_NE(m.rh, nullptr);
  EXPECT_EQ(m.rh->shared->field_cnt, 70);
  EXPECT_EQ(m.create("SEVENTY"), "");

  Made none(repo);
  EXPECT_EQ(none.create("NOFIELDS"), "48206(4,1,0)");
  EXPECT_EQ(none.rh, nullptr);
}

TEST_F(Create, RelationRefusals) {
  // A name too long is refused before the handle is touched; later
  // refusals free it.
  struct Case {
    // The width limit of 4014 holds for a stored relation: 4000 + 15 = 4015 is refused there,
    // while the same 4015 passes with flags 0. The repeated names A and a are refused with flags 0
    // and accepted with the stored and create flags.
    std::vector<FieldDef> fields;
    const char *name;
    uint32_t flags;
    std::string err;
    // True unless a case says otherwise; only the name of 31 characters leaves the handle alive.
    bool freed = true;
  } cases[] = {
      {{{"A", 9, 4014}}, "FITS", DBGRMMD_CF_STORED | DBGRMMD_CF_CREATE, ""},
      {{{"A", 9, 4000}, {"B", 9, 15}}, "TOOWIDE", DBGRMMD_CF_STORED | DBGRMMD_CF_CREATE, "48205(2,4015,4014)"},
      {{{"A", 9, 4015}}, "NOFILEWIDE", 0, ""},
      {{{"A", 3, 4}}, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE", DBGRMMD_CF_STORED | DBGRMMD_CF_CREATE, "48204(3,31,30)", false},
      {{{"A", 3, 4}}, "BAD-NAME", DBGRMMD_CF_STORED | DBGRMMD_CF_CREATE, "48202(3,'BAD-NAME')"},
      {{{"A", 3, 4}, {"B", 3, 4}, {"a", 3, 4}}, "DUPS", 0, "48208('A')"},
      {{{"A", 3, 4}, {"a", 3, 4}}, "DUPSTORED", DBGRMMD_CF_STORED | DBGRMMD_CF_CREATE, ""},
  };
  for (const Case &c : cases) {
    Made m(repo);
    ASSERT_EQ(m.fields(c.fields), "");
    EXPECT_EQ(m.create(c.name, 0, c.flags), c.err) << c.name;
    // A refused creation must also leave no file behind, whichever check turned it down.
    if (!c.err.empty()) {
      EXPECT_EQ(m.rh == nullptr, c.freed) << c.name;
      struct stat st;
      EXPECT_NE(stat(m.path(c.name).c_str(), &st), 0) << c.name;
    }
  }
}

TEST_F(Create, ExistingFile) {
  {
    Made m(repo);
    ASSERT_EQ(m.fields({{"A", 3, 4}}), "");
    ASSERT_EQ(m.create("TWICE"), "");
  }
  // The header page is saved before the two further attempts and compared after them, to show that
  // neither wrote to it.
  std::vector<uint8_t> before = Made(repo).page("TWICE", 0);
  Made m2(repo);
  ASSERT_EQ(m2.fields({{"A", 3, 4}}), "");
  EXPECT_EQ(m2.create("TWICE"), "48209()");
  EXPECT_EQ(m2.rh, nullptr);
  // The refusal freed the handle, so the fields have to be defined again before another creation.
  ASSERT_EQ(m2.fields({{"A", 3, 4}}), "");
  // With EXISTS_OK a complete file is not an error, but no handle comes back either. A caller
  // tells "was there already" from "made now" by the null rh, and must open the relation itself.
  EXPECT_EQ(m2.create("TWICE", 0, DBGRMMD_CF_STORED | DBGRMMD_CF_CREATE | DBGRMMD_CF_EXISTS_OK), "");
  EXPECT_EQ(kgetop(ctx()->gp), 0);
  EXPECT_EQ(m2.rh, nullptr);
  EXPECT_EQ(Made(repo).page("TWICE", 0), before);
}

TEST_F(Create, AttachAndRegister) {
  {
    Made m(repo);
    ASSERT_EQ(m.fields({{"A", 3, 4}, {"B", 9, 10}}), "");
    ASSERT_EQ(m.create("ATTACHED"), "");
    // The relation is opened between the creation and the first key, as in the other tests that
    // add a key.
    ASSERT_EQ(m.open("ATTACHED"), "");
    ASSERT_EQ(m.key("KB", {"B"}), "");
  }
  // Neither create nor register: the keys and version come from the file.
  Made a(repo);
  ASSERT_EQ(a.fields({{"A", 3, 4}, {"B", 9, 10}}), "");
  ASSERT_EQ(a.create("ATTACHED", 0, DBGRMMD_CF_STORED), "");
  const dbgrmmdrs *rs = a.rh->shared;
  EXPECT_EQ(rs->key_cnt, 1);
  EXPECT_EQ(rs->key_obj[0], 0);
  EXPECT_EQ(rs->nxt_key_obj, 0);
  EXPECT_EQ(rs->stored_version, 1u);
  EXPECT_EQ(rs->root_dba[4], 10u);
  EXPECT_FALSE(rs->flags & DBGRMMD_SF_AUTHORITATIVE);
  // A key asked of metadata that is not the file's changes nothing.
  EXPECT_EQ(a.key("KA", {"A"}), "");
  EXPECT_EQ(a.rh->shared->key_cnt, 1);
  // Register only: no file is touched.
  Made r(repo);
  ASSERT_EQ(r.fields({{"A", 3, 4}}), "");
  ASSERT_EQ(r.create("REGONLY", 0, DBGRMMD_CF_STORED | DBGRMMD_CF_REGISTER), "");
  EXPECT_TRUE(r.rh->shared->flags & DBGRMMD_SF_NOFILE);
  struct stat st;
  EXPECT_NE(stat(r.path("REGONLY").c_str(), &st), 0);
}

// The free pages of a new file go out many to a write, each page exact:
// its own number, kind free, a checksum of its body.
TEST_F(Create, FreePagesAreWrittenInRunsEachExact) {
  // The hook is a plain function pointer with no context, so its counter must be static. It
  // therefore outlives the test body and is set to zero before use.
  static std::atomic<uint32_t> writes{0};
  struct Count {
    static int write(int, size_t *, uint64_t) {
      writes.fetch_add(1);
      return 0;
    }
  };
  static const sskgfr_faults counting = {Count::write, nullptr, nullptr, nullptr};
  Made m(repo);
  ASSERT_EQ(m.fields({{"A", 3, 4}, {"B", 9, 400}}), "");
  writes = 0;
  const sskgfr_faults *old = sskgfr_set_faults(&counting);
  // The result is kept and the old hooks put back before the ASSERT. A failing ASSERT returns from
  // the test at once and would leave the counting hook installed for the tests that follow.
  std::string err = m.create("RUNNING", 3000);
  sskgfr_set_faults(old);
  ASSERT_EQ(err, "");
  uint32_t made = writes.load();
  m.close();
  struct stat st;
  ASSERT_EQ(stat(m.path("RUNNING").c_str(), &st), 0);
  uint32_t pages = uint32_t(st.st_size / DBGRM_PAGE_SIZE);
  uint32_t free_pages = 0;
  // Page 11 is the first after the key pages. Map pages may lie among the free ones, so they are
  // passed over and not counted.
  for (uint32_t p = 11; p < pages; ++p) {
    std::vector<uint8_t> b = m.page("RUNNING", p);
    if (b[2] == DBGRM_KIND_MAP) continue;
    ASSERT_EQ(b[2], DBGRM_KIND_FREE) << p;
    ++free_pages;
    EXPECT_EQ(rd32(b, 4), p);
    EXPECT_EQ(rd32(b, 8), dbgrmblcs_check_sum(b.data() + DBGRM_HDR_SIZE, DBGRM_BODY_SIZE)) << p;
    EXPECT_TRUE(b[12] & DBGRM_SP3_CSUM) << p;
  }
  // A record of 404 bytes gives a = 101 x 3 = 303 and (4096 + 303) / 303 = 14 rows a page; 3000 /
  // 14 = 214, and 214 + 1 + 5 = 220 pages. That puts 209 pages from number 11 on.
  ASSERT_GT(free_pages, 200u);
  // The count covers all writes of the creation, metadata included, so the bound asks for more
  // than four free pages to a write on average.
  EXPECT_LT(made, free_pages / 4) << "writes " << made << " for " << free_pages << " free pages";
}

TEST_F(Create, BrokenCreateIsRedone) {
  repo.hvd()->testflags |= DBGR_TA_BLKINIT;
  repo.hvd()->testcount = 0;
  Made m(repo);
  ASSERT_EQ(m.fields({{"A", 3, 4}}), "");
  // Only the error number is compared, not its arguments.
  EXPECT_EQ(m.create("HALFWAY").substr(0, 5), "48223");
  EXPECT_EQ(m.rh, nullptr);
  // The header page was never written.
  EXPECT_EQ(rd32(m.page("HALFWAY", 0), 20), 0u);
  ASSERT_EQ(m.fields({{"A", 3, 4}}), "");
  // No EXISTS_OK here: a complete file would be refused with 48209. Success shows that a file
  // whose header lacks the magic counts as unfinished and is made again.
  EXPECT_EQ(m.create("HALFWAY"), "");
  m.close();
  EXPECT_EQ(rd32(m.page("HALFWAY", 0), 20), DBGRM_FILE_MAGIC);
  EXPECT_EQ(m.open("HALFWAY"), "");
  EXPECT_EQ(m.rh->shared->field_cnt, 1);
}

// A creation killed at any of its system calls leaves either a complete
// relation or one the next creation recognises, removes and makes again.
// The child says 'b' before the creation and 'c' after it.
TEST_F(Create, KilledCreationIsKeptOrRedone) {
  const std::vector<FieldDef> defs = {{"ID", 1, 8}, {"NOTE", 9, 100}};
  auto creator = [&](const std::string &name) {
    // The name is captured by value because the parameter is gone once creator returns. The rest
    // is captured by reference and outlives the returned function.
    return [&, name](qt::StepPipe &steps) {
      Made m(repo);
      if (!m.fields(defs).empty()) return 1;
      // Said after the fields are defined, so that only the calls of the creation itself lie
      // between the two marks.
      steps.say('b');
      if (!m.create(name.c_str(), 3000).empty()) return 3;
      steps.say('c');
      return 0;
    };
  };
  // Kills spread over the calls, then at the last few: the file is
  // complete only after its header, near the end. What the parent has
  // opened changes the calls a child makes, so each round measures them
  // in a child like its own.
  const int kSpread = 16, kTail = 4;
  int landed = 0, kept = 0, redone = 0;
  for (int i = 0; i < kSpread + kTail; ++i) {
    int first = 0, last = 0;
    ASSERT_TRUE(qt::step_span(creator("MEASURE" + std::to_string(i)), 'b', 'c', &first, &last)) << i;
    // With first = 10 and last = 160, rounds 0 to 15 kill at 10, 20 and so on up to 160; the tail
    // then kills at 160, 159, 158 and 157. Multiplying before dividing keeps the steps even when
    // the span is short, and max keeps the tail from falling before the first call.
    const int at = i < kSpread ? first + (last - first) * i / (kSpread - 1) : std::max(first, last - (i - kSpread));
    std::string name = "KILLED" + std::to_string(i);
    qt::StepPipe steps;
    auto body = creator(name);
    qt::killed_at_syscall([&] { return body(steps); }, [&](int n) { return n == at; });
    // Exactly "b" means the child began the creation and did not finish it. An empty string would
    // be a kill too early, "bc" one too late.
    if (steps.seen() == "b") ++landed;
    Made m(repo);
    struct stat sb;
    // Looked up before the creation below, which would itself make the file.
    bool had = stat(m.path(name.c_str()).c_str(), &sb) == 0;
    ASSERT_EQ(m.fields(defs), "");
    std::string r = m.create(name.c_str(), 3000, DBGRMMD_CF_STORED | DBGRMMD_CF_CREATE | DBGRMMD_CF_EXISTS_OK);
    ASSERT_EQ(r, "") << at;
    // A handle means the relation was made now, a null one that the killed child had already
    // completed it. A kill before the file existed leaves had false and counts as neither kept nor
    // redone.
    if (m.rh) {
      redone += had;
      m.close();
    } else {
      ++kept;
    }
    ASSERT_EQ(m.open(name.c_str(), DBGRMMD_READ), "") << at;
    EXPECT_EQ(m.rh->shared->field_cnt, 2) << at;
    EXPECT_EQ(std::string(m.rh->shared->fields[1]->name), "NOTE") << at;
  }
  EXPECT_EQ(landed, kSpread + kTail) << "each kill lands inside the creation";
  // Both outcomes must occur, or the kills missed one side of the point where a file becomes
  // complete.
  EXPECT_GT(kept, 0);
  EXPECT_GT(redone, 0);
  RecordProperty("kept", kept);
  RecordProperty("redone", redone);
}

TEST_F(Create, KeyRefusalsAndLimits) {
  Made m(repo);
  ASSERT_EQ(m.fields({{"A", 3, 4}, {"B", 9, 1000}, {"C", 9, 1032}, {"D", 9, 1031}, {"F", 11, 808}, {"G", 10, 5}}),
            "");
  ASSERT_EQ(m.create("KEYED"), "");
  ASSERT_EQ(m.open("KEYED"), "");
  // The cases share one handle and depend on their order. K1 to K5 fill the five places, so the
  // last K6 is refused for the count, while the earlier K6 fails for its six fields. EXISTS_OK
  // lets k1 pass although its field differs, and adds nothing.
  struct Case {
    const char *name;
    std::vector<const char *> fields;
    uint32_t flags;
    std::string err;
  } cases[] = {
      {"K1", {"A"}, 0, ""},
      {"K1", {"B"}, 0, "48218(3,'K1')"},
      {"k1", {"B"}, DBGRMMD_KF_EXISTS_OK, ""},
      {"KF", {"F"}, 0, "48203(11)"},
      {"KG", {"G"}, 0, "48203(10)"},
      {"KX", {"NOSUCH"}, 0, "48207('NOSUCH')"},
      {"KR", {"ROWNUM"}, 0, "48233(5,0,0)"},
      {"KD", {"A", "B", "a"}, 0, "48208()"},
      {"K6", {"A", "A", "A", "A", "A", "A"}, 0, "48206(4,6,5)"},
      {"K0", {}, 0, "48206(4,1,0)"},
      {"BAD-KEY", {"A"}, 0, "48202(4,'BAD-KEY')"},
      // Each field counts its length and one: 1001 + 1033 + 5 = 2039 is
      // one too many, 1001 + 1032 + 5 = 2038 fits.
      {"KT", {"B", "C", "A"}, 0, "48221(5,2039,2038)"},
      {"K2", {"B", "D", "A"}, 0, ""},
      {"K3", {"keyed.B"}, 0, ""},
      {"K4", {"C"}, 0, ""},
      {"K5", {"D"}, 0, ""},
      {"K6", {"A"}, 0, "48220(3,5)"},
  };
  for (const Case &c : cases) EXPECT_EQ(m.key(c.name, c.fields, c.flags), c.err) << c.name;
  // Slot 1 is K2 on B, D and A: 1001 + 1032 + 5 = 2038. The size is twice the key length plus 12;
  // for K1 on A alone that is 2 x 5 + 12 = 22.
  EXPECT_EQ(m.rh->shared->range_size[1], 2 * 2038 + 12);
  const dbgrmmdrs *rs = m.rh->shared;
  EXPECT_EQ(rs->key_cnt, 5);
  EXPECT_EQ(rs->nxt_key_obj, 4);
  // The numbers run from 0 to 4 without a gap, so the refusals between K1 and K2 used none up.
  for (int s = 0; s < 5; ++s) EXPECT_EQ(rs->key_obj[s], s);
  EXPECT_EQ(rs->range_size[0], 2 * 5 + 12);
  // The key page holds them for a later open.
  m.close();
  ASSERT_EQ(m.open("KEYED", DBGRMMD_READ), "");
  EXPECT_EQ(m.rh->shared->key_cnt, 5);
  EXPECT_EQ(std::string(m.rh->shared->keys[2]->name), "K3");
  // A key cannot be added through a handle opened for reading.
  EXPECT_EQ(m.key("K9", {"A"}), "48211(2,1)");
}

TEST_F(Create, KeyOverStoredRowsGetsRanges) {
  Made m(repo);
  ASSERT_EQ(m.fields({{"ID", 3, 4}, {"PAD", 9, 1500}}), "");
  ASSERT_EQ(m.create("LATEKEY"), "");
  ASSERT_EQ(m.open("LATEKEY"), "");
  std::string pad(1400, 'p');
  // Three rows of 1404 bytes exceed a page of 4096, so a page holds at most two. Twelve rows
  // therefore fill several pages before any key exists.
  for (uint32_t i = 0; i < 12; ++i) {
    uint16_t lens[2] = {4, uint16_t(pad.size())};
    void *vals[2] = {&i, pad.data()};
    ASSERT_EQ(dbgrmdmir_insert_record(ctx(), m.rh, vals, lens), 1) << rt::newest_error(ctx());
  }
  ASSERT_EQ(m.key("BYID", {"ID"}), "");
  // Every closed page has its range entry now.
  uint32_t closed = 0;
  dbgrmmdrh *rh = m.rh;
  for (uint32_t p = 11; p < 16; ++p) {
    std::vector<uint8_t> b = m.page("LATEKEY", p);
    // The kind is tested before the offset of the data header is taken from the body. Pages not
    // yet closed are skipped as well, since only closed ones are expected to have a range entry.
    if (b[2] != DBGRM_KIND_DATA) continue;
    const uint8_t *dh = b.data() + DBGRM_HDR_SIZE + kdbdhoff(b.data() + DBGRM_HDR_SIZE);
    if (!(dh[0] & DBGRM_DH_CLOSED)) continue;
    ++closed;
    dbgrmbldpl links;
    dbgrmbldprmd_dp_rmd(rh, b.data(), nullptr, &links);
    // Page 0 is the file header and never a key page, so a number other than zero shows a real
    // link.
    EXPECT_NE(links.key_page[0], 0u) << p;
    EXPECT_EQ(links.key_obj[0], rh->shared->key_obj[0]) << p;
  }
  // Without this the test would pass when no closed page was found and nothing was checked.
  EXPECT_GE(closed, 3u);
}

TEST_F(Create, Tables) {
  // Rows are compared by position, so a row added in the middle shifts those after it. Where idx
  // is not 0xFFFF it equals the row's own position.
  struct Row {
    const char *name;
    uint32_t type;
    uint16_t len, idx;
    uint32_t agg;
  } rows[] = {
      {"", 0, 0, 0xFFFF, 0},          {"SYSDATE", 7, 7, 1, 0},        {"SYSTIMESTAMP", 8, 20, 2, 0},
      {"ROWNUM", 3, 4, 3, 0},         {"RECNOBLK", 3, 4, 4, 0},       {"RECNOSLT", 3, 4, 5, 0},
      {"LAST_RECNO", 3, 4, 0xFFFF, 0}, {"FIRST_RECNO", 3, 4, 0xFFFF, 0}, {"TRUE", 13, 4, 0xFFFF, 0},
      {"FALSE", 13, 4, 0xFFFF, 0},     {"ROWCNT", 3, 4, 10, 1},        {"CURRVAL", 5, 8, 11, 0},
      {"NEXTVAL", 5, 8, 12, 0},
  };
  for (int i = 0; i < 13; ++i) {
    EXPECT_STREQ(dbgrmmd_rfl[i].name, rows[i].name);
    EXPECT_EQ(dbgrmmd_rfl[i].type, rows[i].type) << i;
    EXPECT_EQ(dbgrmmd_rfl[i].len, rows[i].len) << i;
    EXPECT_EQ(dbgrmmd_rfl[i].idx, rows[i].idx) << i;
    EXPECT_EQ(dbgrmmd_rfl[i].agg, rows[i].agg) << i;
  }
  const std::vector<std::vector<uint8_t>> surr = {
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
      {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0x7F}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0xFF, 0x65}, {0x10, 0x08, 0x01, 0x01, 0, 0, 0},
      {0xB2, 0x07, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0, 0, 0}, {0}, {0}};
  for (size_t i = 0; i < surr.size(); ++i) {
    // The length is asserted first, so that memcmp does not read past a shorter table value.
    ASSERT_EQ(surr_tab_dbgrmmd[i].len, surr[i].size()) << i;
    EXPECT_EQ(memcmp(surr_tab_dbgrmmd[i].value, surr[i].data(), surr[i].size()), 0) << i;
  }
  EXPECT_EQ(surr_tab_dbgrmmd[10].len, sizeof(filehdl));
  // The in-memory null file handle: zero but for its closing word.
  const uint8_t *bf = static_cast<const uint8_t *>(surr_tab_dbgrmmd[10].value);
  for (size_t i = 0; i < sizeof(filehdl); ++i)
    if (i < offsetof(filehdl, magic) || i >= offsetof(filehdl, magic) + 4) {
      ASSERT_EQ(bf[i], 0) << i;
    }
  uint32_t mark;
  memcpy(&mark, bf + offsetof(filehdl, magic), 4);
  EXPECT_EQ(mark, DBGRF_FH_NULL);
  // The timestamp surrogate is 1970-01-01 00:00:00.
  ldidate d;
  // Copied into a local rather than read through a cast pointer, since the table value is a void
  // pointer with no promised alignment.
  memcpy(&d, surr_tab_dbgrmmd[7].value, sizeof d);
  EXPECT_EQ(d.year, 1970);
  EXPECT_EQ(d.month, 1);
  EXPECT_EQ(d.day, 1);

  struct V {
    const char *text;
    int16_t want;
  } vf[] = {{"sysdate", -1}, {"incident.SYSDATE", -1}, {"NEXTVAL", -12}, {"ID", 0}, {"", 0}, {"rowcnt", -10}};
  for (const V &v : vf) {
    // The start value 99 is no expected answer, so a call that finds nothing but forgets to store
    // 0 is caught. A match gives the idx of the reserved table negated: NEXTVAL has 12 and yields
    // -12, with or without a relation name in front.
    int16_t out = 99;
    EXPECT_EQ(dbgrmmdvf_virtual_field(ctx(), v.text, &out), v.want) << v.text;
    EXPECT_EQ(out, v.want) << v.text;
  }
}

TEST_F(Create, FindField) {
  Made m(repo);
  ASSERT_EQ(m.fields({{"ID", 1, 8}, {"STATUS", 3, 4}}), "");
  // Flags 0 make a relation without a file, which is enough to look up names.
  ASSERT_EQ(m.create("INCIDENT2", 0, 0), "");
  struct Case {
    const char *text;
    int16_t pos;
    std::string err;
  } cases[] = {{"status", 1, ""},          {"incident2.status", 1, ""}, {"ROWNUM", -3, ""},
               {"SYSDATE", -1, ""},         {"PROBLEM.STATUS", 0, "48207('PROBLEM.STATUS')"},
               {"NOPE", 0, "48207('NOPE')"}};
  for (const Case &c : cases) {
    // Both results are reset for each case, so an answer left from the previous one cannot pass. A
    // real field gives its position from 0, a reserved name a negative number, and a qualifier
    // must match the relation's own name in either case.
    int16_t pos = 0;
    dbgrmmdrh *owner = nullptr;
    // The lookup reports failure by raising an error, which dbgc_protect catches and returns. On
    // failure only the error text is checked, not pos or owner.
    int err = dbgc_protect(ctx(), [&] { dbgrmmdff_find_field_full(ctx(), c.text, m.rh, &pos, &owner); });
    if (c.err.empty()) {
      EXPECT_EQ(err, 0) << c.text;
      EXPECT_EQ(pos, c.pos) << c.text;
      EXPECT_EQ(owner, m.rh) << c.text;
    } else {
      EXPECT_EQ(rt::newest_error(ctx()), c.err) << c.text;
    }
  }
}

}  // namespace
