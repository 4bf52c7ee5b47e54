// Read-back records: attribute lookup, predicates, copies, positions and
// their texts, debug output.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "diag/repository/engine/dbgrme.h"
#include "kernel/kghsrs.h"
#include "viewer/viewer_env.h"

using vt::MemFile;

namespace {

using vt::capture;
using vt::captured;

// A record made by hand: text "pf:" + payload, common attributes and two
// user attributes (one named outside the record's texts, one string value
// inside its text).
class Record : public ::testing::Test {
 protected:
  // Declared ahead of the file and the record, as both are set up from its context; members are
  // destroyed in reverse order, so the context goes last.
  tt::Env e{true, -1, true};
  MemFile m;
  // Nine bytes count, with a NUL in the middle, so code that measures the text by its terminator
  // instead of the stored lengths would stop at five.
  char text[16] = {'p', 'f', ':', 'a', 'b', '\0', 'c', 'd', '\n'};
  // Kept apart from the text so that a copy has to take over the attribute name separately.
  char names[32] = "MyAttr";
  dbgte_rec r{};
  void SetUp() override {
    m.init(e.ctx);
    r.type_dbgte_rec = DBGTE_SECT;
    r.id_dbgte_rec = 4;
    r.ts_dbgte_rec = 77;
    r.text_dbgte_rec = text;
    r.rawlen_dbgte_rec = r.textlen_dbgte_rec = 9;
    r.payload_dbgte_rec = text + 3;
    r.paylen_dbgte_rec = 6;
    // Points into the record itself. A plain struct assignment keeps this pointer aimed at r, so
    // tests that assign a record and change its common attributes must set it again.
    r.na_dbgte_rec = &r.nacopy_dbgte_rec;
    dbgte_na &na = r.nacopy_dbgte_rec;
    na.ti_dbgte_na = 5;
    na.co_dbgte_na = "comp";
    na.fct_dbgte_na = "fn";
    dbgaParsedAttr &a = r.attr_dbgte_rec[0];
    a.kind = DBGA_KIND_ATTR;
    a.cname = names;
    a.cnamel = 6;
    // The value lies inside the record's text at offset 3, and its two bytes "ab" have no
    // terminator of their own need: the length bounds them.
    a.valp = text + 3;
    a.vlen = a.vlen16 = 2;
    a.byref = 1;
    a.vtype = DBGA_T_STR;
    dbgaParsedAttr &b = r.attr_dbgte_rec[1];
    b.kind = DBGA_KIND_ATTR;
    b.cname = "nm";
    b.cnamel = 2;
    b.vtype = DBGA_T_UB8;
    b.val.u = 42;
    // A number's value pointer refers to the entry's own storage, so it too goes stale in a plain
    // struct assignment.
    b.valp = reinterpret_cast<const char *>(&b.val);
    b.vlen = b.vlen16 = 8;
    r.nattr_dbgte_rec = 2;
    // The data offset 120 and the metadata offset 48 are the base of the later position checks:
    // the record takes 9 bytes of text and 7 of metadata, so the next one starts at 129 and 55.
    r.pos_dbgte_rec = {DBGTE_POS_DATA | DBGTE_POS_META | DBGTE_POS_NEW, 120, 48, 0, &m.f};
    r.mlen_dbgte_rec = 7;
  }
};

// The names cover a common attribute, a common name whose field is empty and so falls through to
// the user attribute, and "sq", a name that neither place holds.
TEST_F(Record, FindAttrCommonFirstThenUserAttributesIgnoringCase) {
  struct Case {
    const char *name;
    int found;
    uint32_t vtype;
    std::string value;  // strings, or the number in decimal
  } cases[] = {
      {"ti", 1, DBGA_T_UB8, "5"},      {"co", 1, DBGA_T_STR, "comp"}, {"fct", 1, DBGA_T_STR, "fn"},
      {"nm", 1, DBGA_T_UB8, "42"},     // absent common attribute: the user attribute of that name
      {"myattr", 1, DBGA_T_STR, "ab"}, {"MYATTR", 1, DBGA_T_STR, "ab"}, {"sq", 0, 0, ""},
      {"unknown", 0, 0, ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    dbgaParsedAttr *a = nullptr;
    ASSERT_EQ(dbgteRecFindAttr(e.ctx, &r, &a, c.name), c.found);
    // Nothing is checked about the pointer when the lookup fails.
    if (!c.found) continue;
    EXPECT_EQ(a->vtype, c.vtype);
    if (c.vtype == DBGA_T_STR)
      EXPECT_EQ(std::string(a->valp, a->vlen), c.value);
    else
      EXPECT_EQ(std::to_string(a->val.u), c.value);
  }
  // Free text has no attributes at all.
  dbgte_rec f = r;
  // The user attributes are still in the record and counted, yet they must not be found once it is
  // free text.
  f.na_dbgte_rec = nullptr;
  f.type_dbgte_rec = DBGTE_FREE;
  dbgaParsedAttr *a = nullptr;
  EXPECT_EQ(dbgteRecFindAttr(e.ctx, &f, &a, "ti"), 0);
  EXPECT_EQ(dbgteRecFindAttr(e.ctx, &f, &a, "myattr"), 0);
}

TEST_F(Record, PredicatesOverRecords) {
  // Replaces the payload but not the text, so "myattr" still reads "ab" from the old bytes while
  // "payload" reads the new ones.
  r.payload_dbgte_rec = "hello";
  r.paylen_dbgte_rec = 5;
  struct Case {
    const char *pred;
    int want;
  } cases[] = {
      {"payload = 'hello'", 1},
      {"payload like 'he%'", 1},
      {"payload = 'help'", 0},
      {"co = 'comp'", 1},
      // Two common attributes in one predicate keep their own values.
      {"co = 'comp' and fct = 'fn'", 1},
      {"fct = 'comp'", 0},
      {"ti = 5", 1},
      {"ti > 6", 0},
      {"myattr = 'ab'", 1},
      {"nm = 42", 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.pred);
    // Neither 0 nor 1, so an evaluation that unwinds before storing its answer cannot pass for
    // false.
    int got = -1;
    std::string err;
    e.caught([&] { got = dbgtePredEval(e.ctx, c.pred, &r); }, &err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(got, c.want);
  }
}

// A predicate compiled once and pointed at each record in turn answers as
// one compiled for that record alone, also when a record lacks a field or
// holds it with another type (compiled again then).
TEST_F(Record, KeptPredicateAnswersAsAFreshOne) {
  // The assignment copies pointers as they are, so this record needs its own common attributes and
  // number value set again below; otherwise it would go on reading those of r.
  dbgte_rec other = r;  // same fields, other values
  other.payload_dbgte_rec = "hello";
  other.paylen_dbgte_rec = 5;
  other.na_dbgte_rec = &other.nacopy_dbgte_rec;
  other.nacopy_dbgte_rec.ti_dbgte_na = 9;
  other.nacopy_dbgte_rec.co_dbgte_na = "other";
  other.attr_dbgte_rec[1].val.u = 7;
  other.attr_dbgte_rec[1].valp = reinterpret_cast<const char *>(&other.attr_dbgte_rec[1].val);
  // Here "nm" has the same name but is a string, the type change that a kept predicate must
  // notice.
  dbgte_rec textnm = r;  // nm as a string
  textnm.na_dbgte_rec = &textnm.nacopy_dbgte_rec;
  dbgaParsedAttr &t = textnm.attr_dbgte_rec[1];
  t.vtype = DBGA_T_STR;
  t.valp = "42";
  t.vlen = t.vlen16 = 2;
  t.byref = 1;
  dbgte_rec bare = r;  // no user attributes
  bare.na_dbgte_rec = &bare.nacopy_dbgte_rec;
  bare.nattr_dbgte_rec = 0;
  // The order matters: same fields first, then a changed type, then missing fields, then back to a
  // full record, and the bare record twice running.
  dbgte_rec* seq[] = {&r, &other, &textnm, &bare, &r, &other, &bare, &bare, &r};
  const char *preds[] = {
      "payload like 'he%'", "co = 'comp' and ti > 4", "myattr = 'ab'", "nm = 42",
      "nm = 42 or payload = 'hello'", "myattr is null", "ti between 5 and 8",
  };
  for (const char *p : preds) {
    SCOPED_TRACE(p);
    // Starts null, so the first evaluation compiles it; the same pointer is then handed on from
    // record to record.
    dbgrmepst *kept = nullptr, *first = nullptr;
    for (size_t i = 0; i < std::size(seq); ++i) {
      SCOPED_TRACE(i);
      int want = -1, got = -1;
      std::string werr, gerr;
      // The fresh evaluation sets the standard, including whether the predicate fails for this
      // record. When both fail, both results stay at -1 and still agree.
      e.caught([&] { want = dbgtePredEval(e.ctx, p, seq[i]); }, &werr);
      e.caught([&] { got = dbgtePredEvalKept(e.ctx, &kept, p, seq[i]); }, &gerr);
      EXPECT_EQ(got, want);
      // Compares only whether an error came up, not its wording.
      EXPECT_EQ(gerr.empty(), werr.empty()) << gerr << " / " << werr;
      if (i == 0) first = kept;
      // Same fields, other values: not compiled again.
      if (i == 1) {
        // An unchanged pointer is taken as the sign that the compiled form was reused.
        EXPECT_EQ(kept, first);
      }
    }
    // The kept predicate belongs to the caller, who deletes it after the last record; it is still
    // null if no compilation succeeded.
    if (kept) dbgrme_delete_predicate(e.ctx, &kept);
  }
}

// A copy owns its texts: the payload with its NUL byte, the common
// attributes and the user attributes survive the source.
TEST_F(Record, CopyThenClean) {
  dbgte_rec c;
  ASSERT_EQ(dbgteRecCopy(e.ctx, &r, &c, e.ctx->heap), 1);
  // Overwrites the source after copying, so any pointer left aimed at it would now read Z
  // characters.
  std::memset(text, 'Z', sizeof text);
  std::memset(names, 'Z', sizeof names);
  EXPECT_TRUE(c.flags_dbgte_rec & DBGTE_F_COPY);
  // The time stamp is not carried over: the source holds 77 and the copy 0.
  EXPECT_EQ(c.ts_dbgte_rec, 0u);
  EXPECT_EQ(c.type_dbgte_rec, DBGTE_SECT);
  EXPECT_EQ(c.id_dbgte_rec, 4u);
  EXPECT_EQ(std::string(c.text_dbgte_rec, c.textlen_dbgte_rec), std::string("pf:ab\0cd\n", 9));
  // Pointers into the text are moved to the same offset in the new text, here 3; the string
  // attribute below follows the same rule.
  EXPECT_EQ(c.payload_dbgte_rec, c.text_dbgte_rec + 3);
  EXPECT_EQ(std::string(c.payload_dbgte_rec, c.paylen_dbgte_rec), std::string("ab\0cd\n", 6));
  ASSERT_NE(c.na_dbgte_rec, nullptr);
  EXPECT_EQ(c.na_dbgte_rec->ti_dbgte_na, 5u);
  EXPECT_STREQ(c.na_dbgte_rec->co_dbgte_na, "comp");
  EXPECT_EQ(c.na_dbgte_rec->nm_dbgte_na, nullptr);
  ASSERT_EQ(c.nattr_dbgte_rec, 2u);
  EXPECT_EQ(std::string(c.attr_dbgte_rec[0].cname, c.attr_dbgte_rec[0].cnamel), "MyAttr");
  EXPECT_EQ(c.attr_dbgte_rec[0].valp, c.text_dbgte_rec + 3);
  EXPECT_EQ(c.attr_dbgte_rec[1].val.u, 42u);
  dbgaParsedAttr *a = nullptr;
  ASSERT_EQ(dbgteRecFindAttr(e.ctx, &c, &a, "myattr"), 1);
  EXPECT_EQ(std::string(a->valp, a->vlen), "ab");
  dbgte_pos after;
  ASSERT_EQ(dbgtePosAfterRec(e.ctx, &c, &after), 1);
  EXPECT_EQ(after.doff_dbgte_pos, 129u);
  EXPECT_EQ(after.moff_dbgte_pos, 55u);
  // Takes the heap that was given to the copy. It also clears the copy flag, which is how a second
  // call can tell that there is nothing left to free.
  ASSERT_EQ(dbgteRecCln(e.ctx, &c, e.ctx->heap), 1);
  EXPECT_FALSE(c.flags_dbgte_rec & DBGTE_F_COPY);
  // Cleaning again frees nothing twice; a record never copied is left alone.
  EXPECT_EQ(dbgteRecCln(e.ctx, &c, e.ctx->heap), 1);
  EXPECT_EQ(dbgteRecCln(e.ctx, &r, e.ctx->heap), 1);
  EXPECT_EQ(r.text_dbgte_rec, text);
}

// The number in parentheses is the position of the null argument with the context counted as the
// first, so a null heap in the copy call gives 4.
TEST_F(Record, NullArgumentsAreNamed) {
  dbgte_rec c;
  const char *t;
  dbgte_pos pos;
  struct Case {
    const char *what;
    std::function<int()> call;
    const char *arg;
  } cases[] = {
      {"copy source", [&] { return dbgteRecCopy(e.ctx, nullptr, &c, e.ctx->heap); }, "48900(2)"},
      {"copy destination", [&] { return dbgteRecCopy(e.ctx, &r, nullptr, e.ctx->heap); }, "48900(3)"},
      {"copy heap", [&] { return dbgteRecCopy(e.ctx, &r, &c, nullptr); }, "48900(4)"},
      {"clean record", [&] { return dbgteRecCln(e.ctx, nullptr, e.ctx->heap); }, "48900(2)"},
      {"clean heap", [&] { return dbgteRecCln(e.ctx, &r, nullptr); }, "48900(3)"},
      {"text record", [&] { return dbgteGetRecStr(e.ctx, nullptr, &t, nullptr); }, "48900(2)"},
      {"text out", [&] { return dbgteGetRecStr(e.ctx, &r, nullptr, nullptr); }, "48900(3)"},
      {"payload out", [&] { return dbgteGetRecPayload(e.ctx, &r, nullptr, nullptr); }, "48900(3)"},
      {"position out", [&] { return dbgtePosAfterRec(e.ctx, &r, nullptr); }, "48900(3)"},
      {"position record", [&] { return dbgtePosAfterRec(e.ctx, nullptr, &pos); }, "48900(2)"},
  };
  for (auto &c2 : cases) {
    SCOPED_TRACE(c2.what);
    EXPECT_EQ(c2.call(), 0);
    // An exact comparison works because errors() also resets the stack, so no message from an
    // earlier case remains.
    EXPECT_EQ(e.errors(), c2.arg);
  }
  uint32_t len = 0;
  // The valid call hands out a pointer into the record, not a copy, so it lasts no longer than the
  // record's text.
  ASSERT_EQ(dbgteGetRecPayload(e.ctx, &r, &t, &len), 1);
  EXPECT_EQ(t, text + 3);
  EXPECT_EQ(len, 6u);
  // With no context there is no error stack to look at, so only the result is checked.
  EXPECT_EQ(dbgteRecCopy(nullptr, &r, &c, e.ctx->heap), 0);
}

// Form 1 gives the file name, form 2 the numbers and form 3 both. A text that is too long is cut
// without an error.
TEST_F(Record, PositionTexts) {
  struct Case {
    uint32_t form, cap;
    std::string want;
  } cases[] = {
      {2, 5, "[11,1"},
      {2, 100, "[11,120,48,0]"},
      {3, 100, "[mem.trc,11,120,48,0]"},
      {1, 100, "mem.trc"},
      {2, 13, "[11,120,48,0]"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.want);
    char buf[128];
    // The filling makes a missing terminator visible in the string comparison below.
    std::memset(buf, 'X', sizeof buf);
    // Goes in as the room for characters and comes back as the number written, both without the
    // NUL, so the buffer needs one byte more. With 5 the text is cut to "[11,1"; with 13 the whole
    // text just fits.
    uint32_t len = c.cap;
    ASSERT_EQ(dbgteRecPosToString(e.ctx, &r.pos_dbgte_rec, buf, &len, c.form), 1);
    EXPECT_EQ(len, c.want.size());
    EXPECT_EQ(std::string(buf), c.want);  // NUL after the text
  }
  // A position without a file is refused even in form 2, which does not print the file name.
  dbgte_pos nofile{2, 1, 2, 3, nullptr};
  char buf[64];
  uint32_t len = sizeof buf - 1;
  std::string err;
  EXPECT_NE(e.caught([&] { dbgteRecPosToString(e.ctx, nullptr, buf, &len, 2); }, &err), 0);
  EXPECT_NE(err.find("dbgteRecPosToString:1"), std::string::npos) << err;
  EXPECT_NE(e.caught([&] { dbgteRecPosToString(e.ctx, &nofile, buf, &len, 2); }, &err), 0);
  EXPECT_NE(err.find("dbgteRecPosToString:2"), std::string::npos) << err;
}

// Bit 0x2 selects sections and 0x4 both kinds of dump. End records, trace records and free text
// match nothing, even with all three bits set.
TEST_F(Record, TypeTest) {
  struct Case {
    uint32_t type, bits;
    int want;
  } cases[] = {
      {DBGTE_SECT, 0x2, 1},     {DBGTE_SECT, 0x4, 0},     {DBGTE_DUMP, 0x4, 1},     {DBGTE_BDUMP, 0x4, 1},
      {DBGTE_SECT_END, 0x6, 0}, {DBGTE_DUMP_END, 0x6, 0}, {DBGTE_TR, 0x7, 0},       {DBGTE_FREE, 0x7, 0},
  };
  for (auto &c : cases) {
    r.type_dbgte_rec = c.type;
    EXPECT_EQ(dbgteRecTypEval(e.ctx, &r, c.bits), c.want) << c.type << " " << c.bits;
  }
  EXPECT_EQ(dbgteRecTypEval(e.ctx, nullptr, 0x6), 0);
}

TEST_F(Record, DumpAndXmlAttributes) {
  // Output goes through a pointer in the context, so it is put back at the end of the test.
  auto saved = e.ctx->printf_out;
  e.ctx->printf_out = capture;
  std::string dash(63, '-');
  captured.clear();
  dbgteRecDump(e.ctx, &r);
  EXPECT_EQ(captured.rfind(dash + "\nRecord type: SECTION\nSid: 4\nRecord level: 0\n", 0), 0u) << captured;
  // Only the common attributes present, in their order.
  EXPECT_NE(captured.find("CTS_str: cname=ti, value=5\nCTS_str: cname=co, value=comp\nCTS_str: cname=fct, value=fn\n"),
            std::string::npos)
      << captured;
  // The closing line is 63 dashes and a newline, 64 characters.
  EXPECT_EQ(captured.substr(captured.size() - 64), dash + "\n");
  // This option replaces the time by a fixed word in the dump; it is cleared right after so the
  // later dumps are not affected.
  e.ctx->iparams->options |= 0x1;
  captured.clear();
  dbgteRecDump(e.ctx, &r);
  e.ctx->iparams->options &= ~0x1u;
  EXPECT_NE(captured.find("CTS_str: cname=ti, value=TST\n"), std::string::npos) << captured;
  r.type_dbgte_rec = 42;
  captured.clear();
  dbgteRecDump(e.ctx, &r);
  EXPECT_NE(captured.find("Record type: WRONG\n"), std::string::npos);
  // The id line belongs to groups: a plain trace record leaves it out though the record still
  // holds 4.
  r.type_dbgte_rec = DBGTE_TR;
  captured.clear();
  dbgteRecDump(e.ctx, &r);
  EXPECT_EQ(captured.find("Sid:"), std::string::npos);
  e.ctx->printf_out = saved;

  // The table of the array stream is filled by hand and must be complete before the stream below
  // uses it.
  kghsrsarCbks = {kghsrsar_type,      kghsrsar_read,      kghsrsar_readcbk,   kghsrsar_readinto,
                  kghsrsar_write,     kghsrsar_writecbk,  kghsrsar_writefrom, kghsrsar_getptr,
                  kghsrsar_seek,      kghsrsnull_flush,   kghsrsnull_close,   kghsrsar_bufsize,
                  kghsrsnull_mark,    kghsrsnull_release, kghsrsnull_jump};
  uint8_t buf[512] = {};
  kghsrsar s;
  s.hdr.prov = reinterpret_cast<uintptr_t>(buf);
  s.hdr.cbk = &kghsrsarCbks;
  s.pos = 0;
  s.len = sizeof buf;
  dbgtePrintNA(e.ctx, &r, &s.hdr);
  // The stream position is the number of bytes written and so bounds the comparison. The attribute
  // looked up as "ti" is printed as "ts", with its value 5 and not the record's own stamp of 77.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), s.pos), "ts=\"5\" co=\"comp\"  fct=\"fn\" ");
}

}  // namespace
