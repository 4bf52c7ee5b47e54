// The DML executor: value texts converted by field type, and statements
// run on relations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgrdm.h"
#include "diag/repository/upkeep/dbgree.h"
#include "diag/home/dbgrfr.h"
#include "diag/repository/engine/dbgrmf.h"
#include "platform/nls/ldi.h"
#include "repository/repo_env.h"

namespace {

// Value texts are first converted one at a time into a raw buffer, then whole INSERT, UPDATE and
// DELETE statements run against stored relations. Both fixtures open a repository of their own and
// run the code under kge_protect, which turns a raised error into a number and a stack text the
// tests can compare. A statement is opened, given its target columns, then its values, and then
// executed, which also clears its handle. Results are checked through the row count and by reading
// the stored records back at fixed offsets.
class DmlValue : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }
  // Converts; 0 or the error number, its stack text in errors.
  int convert(uint32_t type, uint32_t size, uint32_t notnull, const char *text) {
    // The buffer and the length start with recognisable filler, so a byte or length the conversion
    // leaves alone shows up as 0xAB or 0xAAAA instead of a plausible zero.
    memset(out, 0xAB, sizeof out);
    len = 0xAAAA;
    errors.clear();
    ldidate now{};
    EXPECT_EQ(sLdiGetDate(&now, LDI_TSTZ, 0, 0), 0);
    int err = 0;
    kge_protect(repo.gp(), [&] { dbgrdm_convert(ctx(), "F", type, size, notnull, text, out, &len, &now); },
                [&](int) {
                  // The number and the text are taken inside the handler, while the error is still
                  // on the stack.
                  err = kgegec(repo.gp(), 1);
                  errors = kge_stack_text(repo.gp());
                });
    kgeres_where(repo.gp(), "test");
    return err;
  }
  rt::Repo repo;
  // Large enough for the widest value tested, the 808 bytes of a BFILE.
  alignas(8) uint8_t out[1024];
  uint16_t len = 0;
  std::string errors;
};

TEST_F(DmlValue, NumbersAreWholeDecimalsInRange) {
  struct Case {
    uint32_t type;
    const char *text;
    int err;
    uint64_t bits;  // the stored value, by width
  } cases[] = {
      {DBGRM_T_UB4, "4294967295", 0, 4294967295u},
      {DBGRM_T_UB4, "0", 0, 0},
      {DBGRM_T_UB4, "4294967296", DBGRDM_ERR_VALUE, 0},
      {DBGRM_T_UB4, "-1", DBGRDM_ERR_VALUE, 0},
      {DBGRM_T_UB4, "+1", DBGRDM_ERR_VALUE, 0},
      {DBGRM_T_UB4, "12x", DBGRDM_ERR_VALUE, 0},
      {DBGRM_T_UB4, "abc", DBGRDM_ERR_VALUE, 0},
      {DBGRM_T_UB4, "", DBGRDM_ERR_VALUE, 0},
      {DBGRM_T_UB4, " 1", DBGRDM_ERR_VALUE, 0},
      {DBGRM_T_SB4, "2147483647", 0, 0x7FFFFFFF},
      {DBGRM_T_SB4, "-2147483648", 0, 0x80000000u},
      {DBGRM_T_SB4, "2147483648", DBGRDM_ERR_VALUE, 0},
      {DBGRM_T_SB4, "-2147483649", DBGRDM_ERR_VALUE, 0},
      {DBGRM_T_SB4, "-", DBGRDM_ERR_VALUE, 0},
      {DBGRM_T_UB8, "18446744073709551615", 0, UINT64_MAX},
      {DBGRM_T_UB8, "18446744073709551616", DBGRDM_ERR_VALUE, 0},
      {DBGRM_T_SEQ, "7", 0, 7},
      {DBGRM_T_SEQ, "-7", DBGRDM_ERR_VALUE, 0},
      {DBGRM_T_SB8, "-9223372036854775808", 0, 0x8000000000000000ull},
      {DBGRM_T_SB8, "+9223372036854775807", 0, 0x7FFFFFFFFFFFFFFFull},
      {DBGRM_T_SB8, "9223372036854775808", DBGRDM_ERR_VALUE, 0},
      {DBGRM_T_SB8, "1e3", DBGRDM_ERR_VALUE, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.text);
    // The caller supplies the field width: 4 bytes for UB4 and SB4, 8 for UB8, SB8 and SEQ.
    uint32_t w = c.type == DBGRM_T_UB4 || c.type == DBGRM_T_SB4 ? 4 : 8;
    ASSERT_EQ(convert(c.type, w, 0, c.text), c.err) << errors;
    if (c.err) {
      // The field, its type and the text.
      EXPECT_NE(errors.find(c.text), std::string::npos) << errors;
      continue;
    }
    EXPECT_EQ(len, w);
    uint64_t got = 0;
    // A 4-byte value goes through uint32_t so that it is zero-extended: -2147483648 is compared as
    // 0x80000000, not as a sign-extended 64-bit number.
    if (w == 4) {
      uint32_t v;
      memcpy(&v, out, 4);
      got = v;
    } else {
      memcpy(&got, out, 8);
    }
    EXPECT_EQ(got, c.bits);
  }
}

TEST_F(DmlValue, TextsNullsTimestampsAndFiles) {
  // TEXT of size 65 takes 64 characters.
  std::string t64(64, 'x');
  // The declared size is one more than the longest text, so 64 characters fit in 65, and the
  // refusal of 65 characters further down names 64 as the limit.
  ASSERT_EQ(convert(DBGRM_T_TEXT, 65, 0, t64.c_str()), 0) << errors;
  EXPECT_EQ(len, 64);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 64), t64);
  EXPECT_EQ(out[64], 0xAB);  // no terminator written
  std::string t65(65, 'x');
  ASSERT_EQ(convert(DBGRM_T_TEXT, 65, 0, t65.c_str()), DBGRDM_ERR_TOOLONG);
  EXPECT_NE(errors.find("64"), std::string::npos) << errors;

  // NULL only as the whole text.
  for (const char *n : {"NULL", "null", "NuLl"}) {
    ASSERT_EQ(convert(DBGRM_T_TEXT, 65, 0, n), 0) << n;
    // NULL is expressed by length 0, with no error as long as the field allows it.
    EXPECT_EQ(len, 0) << n;
    ASSERT_EQ(convert(DBGRM_T_UB4, 4, 1, n), DBGRDM_ERR_NOTNULL) << n;
  }
  // This text begins with the letters of NULL but is longer, so it is stored as eight ordinary
  // characters.
  ASSERT_EQ(convert(DBGRM_T_TEXT, 65, 0, "nullable"), 0);
  EXPECT_EQ(len, 8);
  EXPECT_EQ(memcmp(out, "nullable", 8), 0);

  // SYSTIMESTAMP in any case asks for the time of the write.
  ASSERT_EQ(convert(DBGRM_T_JTIM, 20, 0, "systimestamp"), 0) << errors;
  // The length is a marker here, not a byte count; a literal timestamp gives the real length of
  // 20, as checked below.
  EXPECT_EQ(len, DBGRDM_LEN_SYSTIME);
  ASSERT_EQ(convert(DBGRM_T_JTIM, 20, 0, "SYSTIMESTAMP+1"), DBGRDM_ERR_VALUE);
  ASSERT_EQ(convert(DBGRM_T_JTIM, 20, 0, "2026-12-15 09:30:05.000000 +01:00"), 0) << errors;
  EXPECT_EQ(len, 20);
  ldidate d;
  memcpy(&d, out, sizeof d);
  EXPECT_EQ(d.year, 2026);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 15);
  ASSERT_EQ(convert(DBGRM_T_JTIM, 20, 0, "not a date"), DBGRDM_ERR_VALUE);

  // A BFILE value names its file by full path.
  ASSERT_EQ(convert(DBGRM_T_BFILE, 808, 0, "<HVD_HOME>/incident/f.trc"), 0) << errors;
  EXPECT_EQ(len, 808);
  filehdl fh;
  memcpy(&fh, out, sizeof fh);
  EXPECT_EQ(fh.magic, DBGRF_FH_VALID);
  EXPECT_STREQ(fh.location.path.text, "<HVD_HOME>/incident/f.trc");

  // Types without a conversion refuse a value instead of storing NULL.
  for (uint32_t t : {DBGRM_T_JNUM, DBGRM_T_JDAT, DBGRM_T_RAW}) {
    // These types accept the NULL text but no value, so the error has to come from the type itself
    // and not from the NOT NULL flag, which is 0 in both calls.
    EXPECT_EQ(convert(t, 16, 0, "1"), DBGRDM_ERR_VALUE) << t;
    EXPECT_EQ(convert(t, 16, 0, "null"), 0) << t;
  }
}

// Statements on stored relations: DBGRIDR1 (id SEQ, updcount UB4, f1n SEQ
// NOT NULL; f2n SB8, f3n UB4, f4tm JTIM NOT NULL, f5tm, f6tm JTIM) and VIEW
// (obj_id SEQ, name TEXT(65), text TEXT(3801), creation_time JTIM, ...).
class DmlStatement : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    // Relation 10 is DBGRIDR1, the one rows10 reads, and 8 is VIEW. Recreating both gives the
    // tests empty relations to start from.
    for (uint32_t rid : {10u, 8u})
      ASSERT_EQ(framed([&] { dbgree_recreate(ctx(), rid); }), 0) << errors;
  }
  dbgc *ctx() { return repo.ctx(); }
  template <class F>
  int framed(F &&f) {
    int err = 0;
    errors.clear();
    kge_protect(repo.gp(), [&] { f(); },
                [&](int) {
                  err = kgegec(repo.gp(), 1);
                  errors = kge_stack_text(repo.gp());
                });
    kgeres_where(repo.gp(), "test");
    return err;
  }
  // One statement; 0 or its error number. rows gets the row count.
  int dml(uint32_t op, const char *rel, std::vector<const char *> cols, std::vector<const char *> vals,
          const char *pred = nullptr) {
    // The count starts at an impossible value, so a statement that fails before it sets the count
    // cannot look like one that changed 0 rows.
    rows = 0xFFFFFFFF;
    return framed([&] {
      dbgrdmhdl *h = nullptr;
      // The calls report failure by returning zero; kgerse raises the recorded error again so that
      // framed can catch it and return its number.
      if (!dbgrdmo_operation(ctx(), rel, pred, op, &h)) kgerse(repo.gp());
      for (const char *c : cols)
        if (!dbgrdmlc_left_column(ctx(), h, c)) {
          // A refused column leaves the statement open, so it is executed with no row count
          // wanted, which closes the handle before the error is raised.
          dbgrdme_execute(ctx(), &h, nullptr);
          kgerse(repo.gp());
        }
      for (const char *v : vals)
        if (!dbgrdmrc_right_column(ctx(), h, v)) {
          dbgrdme_execute(ctx(), &h, nullptr);
          kgerse(repo.gp());
        }
      int ok = dbgrdme_execute(ctx(), &h, &rows);
      EXPECT_EQ(h, nullptr);
      if (!ok) kgerse(repo.gp());
    });
  }
  // Rows of DBGRIDR1 as (id, updcount, f1n, f2n, f4tm length, f5tm length).
  std::vector<std::vector<uint64_t>> rows10() {
    std::vector<std::vector<uint64_t>> out;
    // The record is packed in field order: id at 0, updcount at 8, f1n at 12, f2n at 20, f3n at
    // 28, then three timestamps of 20 bytes, each followed by a 4-byte slot for its length. f4tm
    // therefore fills 32 to 51 with its length at 52, f5tm has its length at 76, and the total is
    // 104.
    uint8_t rec[104];
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    dbgrippred p;
    dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, nullptr);
    EXPECT_EQ(framed([&] {
                for (;;) {
                  if (!dbgrip_relation_iterator(ctx(), &it, 10, nullptr, DBGRIP_MODE_READ, rec, &p)) kgerse(repo.gp());
                  // The end flag is tested before rec is read, because the call that reaches the
                  // end succeeds too but delivers no row.
                  if (it.flags & DBGRIPIT_EOD) break;
                  uint64_t id, f1n;
                  int64_t f2n;
                  uint32_t upd;
                  uint16_t l4, l5;
                  // Fields are copied out with memcpy because the packed offsets are not aligned;
                  // f1n, for one, is 8 bytes wide at offset 12.
                  memcpy(&id, rec, 8);
                  memcpy(&upd, rec + 8, 4);
                  memcpy(&f1n, rec + 12, 8);
                  memcpy(&f2n, rec + 20, 8);
                  memcpy(&l4, rec + 52, 2);
                  memcpy(&l5, rec + 76, 2);
                  out.push_back({id, upd, f1n, uint64_t(f2n), l4, l5});
                }
              }),
              0)
        << errors;
    // Sorting puts the rows in id order, so expectations do not depend on the order of the scan.
    std::sort(out.begin(), out.end());
    return out;
  }
  rt::Repo repo;
  std::string errors;
  uint32_t rows = 0;
};

TEST_F(DmlStatement, InsertConvertsAndChecksBeforeWriting) {
  using V = std::vector<uint64_t>;
  // A NOT NULL field missing from the column list.
  ASSERT_EQ(dml(DBGRDM_OP_INSERT, "dbgridr1", {"id", "updcount"}, {"1", "2"}), DBGRDM_ERR_NOTNULL);
  // The engine describes the fields under upper-case names.
  EXPECT_NE(errors.find("F1N"), std::string::npos) << errors;
  // Without a column list the values fill the first fields; the rest NULL.
  ASSERT_EQ(dml(DBGRDM_OP_INSERT, "DBGRIDR1", {}, {"1", "4294967295", "3", "-4", "null", "SysTimestamp"}), 0)
      << errors;
  EXPECT_EQ(rows, 1u);
  // The six values land in id, updcount, f1n, f2n, f3n and f4tm. f4tm has length 20 because the
  // system time was filled in at the write, and f5tm, which got no value, has length 0.
  EXPECT_EQ(rows10(), (std::vector<V>{{1, 4294967295u, 3, uint64_t(-4), 20, 0}}));
  // Refused values write nothing.
  struct Case {
    std::vector<const char *> cols, vals;
    int err;
  } cases[] = {
      {{"id", "updcount", "f1n", "f4tm"}, {"2", "4294967296", "3", "systimestamp"}, DBGRDM_ERR_VALUE},
      {{"id", "updcount", "f1n", "f4tm"}, {"2", "-1", "3", "systimestamp"}, DBGRDM_ERR_VALUE},
      {{"id", "updcount", "f1n", "f4tm"}, {"2", "12x", "3", "systimestamp"}, DBGRDM_ERR_VALUE},
      {{"id", "updcount", "f1n", "f4tm"}, {"2", "1", "3", "NULL"}, DBGRDM_ERR_NOTNULL},
      {{"id", "updcount", "f1n", "f4tm"}, {"2", "1", "3"}, DBGRDM_ERR_COUNT},
      {{"id", "updcount", "f1n", "f4tmx"}, {"2", "1", "3", "systimestamp"}, DBGRDM_ERR_NOFIELD},
      // "f4" is not f4tm: a name selects a field only in full.
      {{"id", "updcount", "f1n", "f4"}, {"2", "1", "3", "systimestamp"}, DBGRDM_ERR_NOFIELD},
      {{}, {"2", "1", "3", "4", "5", "systimestamp", "null", "null", "null"}, DBGRDM_ERR_COUNT},
  };
  // The cases break one rule each, and the single row from the insert above must stay alone after
  // every one. In the last case nine values meet the relation's eight fields.
  for (auto &c : cases) {
    EXPECT_EQ(dml(DBGRDM_OP_INSERT, "DBGRIDR1", c.cols, c.vals), c.err) << errors;
    EXPECT_EQ(rows10().size(), 1u);
  }
}

TEST_F(DmlStatement, TextFieldsAndNames) {
  std::string t64(64, 'x'), t65(65, 'x');
  ASSERT_EQ(dml(DBGRDM_OP_INSERT, "VIEW", {"obj_id", "name"}, {"1", t64.c_str()}), 0) << errors;
  ASSERT_EQ(dml(DBGRDM_OP_INSERT, "VIEW", {"obj_id", "name"}, {"2", t65.c_str()}), DBGRDM_ERR_TOOLONG);
  EXPECT_NE(errors.find("64"), std::string::npos) << errors;
  // The text column is left NULL on purpose: the UPDATE below must be refused because the field is
  // declared wider (3801 against 65), not because of what a row holds.
  ASSERT_EQ(dml(DBGRDM_OP_INSERT, "VIEW", {"obj_id", "name", "text"}, {"3", "nullable", "null"}), 0) << errors;
  // A source field wider than its target is refused before any row changes.
  ASSERT_EQ(dml(DBGRDM_OP_UPDATE, "VIEW", {"name"}, {"text"}), DBGRDM_ERR_TOOLONG);
  ASSERT_EQ(dml(DBGRDM_OP_DELETE, "VIEW", {}, {}, "name = 'nullable'"), 0) << errors;
  // Rows 1 and 3 were stored and row 2 was refused, so the condition removes row 3 and the
  // unconditional DELETE that follows finds just row 1.
  EXPECT_EQ(rows, 1u);
  ASSERT_EQ(dml(DBGRDM_OP_DELETE, "VIEW", {}, {}), 0) << errors;
  EXPECT_EQ(rows, 1u);
  for (const char *bad : {"../x", "a/b", "", "1abc", "VIEW;x"})
    EXPECT_EQ(dml(DBGRDM_OP_DELETE, bad, {}, {}), DBGRDM_ERR_RELNAME) << bad;
  // The 80th column name.
  dbgrdmhdl *h = nullptr;
  // The handle is declared outside the protected code so that it survives the raised error and can
  // still be closed afterwards. The first 79 names are accepted, repeats included, and the next
  // one raises.
  EXPECT_EQ(framed([&] {
              if (!dbgrdmo_operation(ctx(), "VIEW", nullptr, DBGRDM_OP_INSERT, &h)) kgerse(repo.gp());
              for (int i = 0; i < 79; ++i) EXPECT_EQ(dbgrdmlc_left_column(ctx(), h, "name"), 1);
              if (!dbgrdmlc_left_column(ctx(), h, "name")) kgerse(repo.gp());
            }),
            DBGRDM_ERR_TOOMANY);
  ASSERT_NE(h, nullptr);
  dbgrdme_execute(ctx(), &h, nullptr);
  EXPECT_EQ(h, nullptr);
  repo.take_errors();
}

TEST_F(DmlStatement, UpdateCopiesEachRowsOwnSource) {
  for (const char *id : {"5", "6", "7"})
    ASSERT_EQ(dml(DBGRDM_OP_INSERT, "DBGRIDR1", {"id", "updcount", "f1n", "f4tm"}, {id, "0", "0", "systimestamp"}),
              0)
        << errors;
  // A source can be a field name or a literal: f1n takes the id of its own row while updcount
  // takes 9 everywhere. Row 5 fails the condition and keeps its zeros, and rows 6 and 7 end with
  // f1n 6 and 7, which would be equal if one row's source were reused for the next.
  ASSERT_EQ(dml(DBGRDM_OP_UPDATE, "DBGRIDR1", {"f1n", "updcount"}, {"id", "9"}, "id > 5"), 0) << errors;
  EXPECT_EQ(rows, 2u);
  using V = std::vector<uint64_t>;
  std::vector<V> got;
  for (auto &r : rows10()) got.push_back({r[0], r[1], r[2]});
  EXPECT_EQ(got, (std::vector<V>{{5, 0, 0}, {6, 9, 6}, {7, 9, 7}}));
  // A source of another type.
  EXPECT_EQ(dml(DBGRDM_OP_UPDATE, "DBGRIDR1", {"updcount"}, {"id"}), DBGRDM_ERR_VALUE);
  // NOT NULL holds for updates as well as inserts.
  EXPECT_EQ(dml(DBGRDM_OP_UPDATE, "DBGRIDR1", {"f1n"}, {"NULL"}), DBGRDM_ERR_NOTNULL);
  // One source with no target column is a count mismatch; an UPDATE does not fall back to the
  // first fields as an INSERT without a column list does.
  EXPECT_EQ(dml(DBGRDM_OP_UPDATE, "DBGRIDR1", {}, {"1"}), DBGRDM_ERR_COUNT);
}

}  // namespace
