// The DML executor: value texts converted by field type, and statements
// run on relations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diag/core/dbgcint.h"
#include "diag/repository/dbgrdm.h"
#include "diag/repository/dbgrfr.h"
#include "diag/repository/dbgrmf.h"
#include "platform/nls/ldi.h"
#include "repository/repo_env.h"

namespace {

// Checks how the text of a value becomes the stored bytes and length of a field. Each check goes
// through convert(), which calls dbgrdm_convert under an error frame and turns a raised error into
// a return value. The stored bytes, their length and the error text stay in out, len and errors
// until the next convert() overwrites them, so a test has to look at them before converting again.
// The repository is there to supply the context and the error stack.
class DmlValue : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }
  // Converts; 0 or the error number, its stack text in errors.
  int convert(uint32_t type, uint32_t size, uint32_t notnull, const char *text) {
    memset(out, 0xAB, sizeof out);
    // Neither a null's 0 nor a length the tests expect, so a conversion that forgets to set the
    // length is noticed.
    len = 0xAAAA;
    errors.clear();
    ldidate now{};
    EXPECT_EQ(sLdiGetDate(&now, LDI_TSTZ, 0, 0), 0);
    int err = 0;
    // The handler runs only when the conversion raises, so err stays 0 on success. It copies the
    // number and text while the error is still on the stack; the reset below then keeps it out of
    // the next conversion's text.
    kge_protect(repo.gp(), [&] { dbgrdm_convert(ctx(), "F", type, size, notnull, text, out, &len, &now); },
                [&](int) {
                  err = kgegec(repo.gp(), 1);
                  errors = kge_stack_text(repo.gp());
                });
    kgeres_where(repo.gp(), "test");
    return err;
  }
  rt::Repo repo;
  // Large enough for the biggest value converted here, the 808 bytes of a BFILE.
  alignas(8) uint8_t out[1024];
  uint16_t len = 0;
  std::string errors;
};

TEST_F(DmlValue, NumbersAreWholeDecimalsInRange) {
  // Most types are tried at the last value that fits and at the first that does not, such as
  // 4294967295 and 4294967296. A leading plus is refused for UB4 but taken for SB8.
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
    uint32_t w = c.type == DBGRM_T_UB4 || c.type == DBGRM_T_SB4 ? 4 : 8;
    ASSERT_EQ(convert(c.type, w, 0, c.text), c.err) << errors;
    if (c.err) {
      // The field, its type and the text.
      EXPECT_NE(errors.find(c.text), std::string::npos) << errors;
      continue;
    }
    EXPECT_EQ(len, w);
    uint64_t got = 0;
    // Reads exactly the four bytes written, since the rest of out still holds the fill pattern.
    // Going through an unsigned value avoids sign extension, so -2147483648 compares as
    // 0x80000000.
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
    EXPECT_EQ(len, 0) << n;
    // The not-null error, and not the value error that other non-numeric text gets, shows that
    // null is recognised before the text is parsed as a number.
    ASSERT_EQ(convert(DBGRM_T_UB4, 4, 1, n), DBGRDM_ERR_NOTNULL) << n;
  }
  ASSERT_EQ(convert(DBGRM_T_TEXT, 65, 0, "nullable"), 0);
  EXPECT_EQ(len, 8);
  EXPECT_EQ(memcmp(out, "nullable", 8), 0);

  // SYSTIMESTAMP in any case asks for the time of the write.
  ASSERT_EQ(convert(DBGRM_T_JTIM, 20, 0, "systimestamp"), 0) << errors;
  // This length is a marker, not a count of bytes: the time itself is filled in when the row is
  // written.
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
  // The stored size is that of the whole field, whatever the length of the path.
  EXPECT_EQ(len, 808);
  filehdl fh;
  memcpy(&fh, out, sizeof fh);
  EXPECT_EQ(fh.magic, DBGRF_FH_VALID);
  // The home placeholder is kept as written and not expanded by the conversion.
  EXPECT_STREQ(fh.location.path.text, "<HVD_HOME>/incident/f.trc");

  // Types without a conversion refuse a value instead of storing NULL.
  for (uint32_t t : {DBGRM_T_JNUM, DBGRM_T_JDAT, DBGRM_T_RAW}) {
    EXPECT_EQ(convert(t, 16, 0, "1"), DBGRDM_ERR_VALUE) << t;
    // Null needs no conversion, so even these types accept it.
    EXPECT_EQ(convert(t, 16, 0, "null"), 0) << t;
  }
}

}  // namespace
