// The result formatter on its own: cells of the text table, wrapped text
// columns, fixed header widths, record blocks, both XML layouts (parsed
// back by libxml2), framing of empty results, and refusals.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cinttypes>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvcir.h"
#include "diag/interpreter/dbgvcirv.h"
#include "diag/interpreter/dbgvm.h"
#include "diag/home/dbgr.h"
#include "diag/home/dbgrapi.h"
#include "diag/viewer/dbgte.h"
#include "diag/viewer/dbgtm.h"
#include "platform/nls/ldi.h"
#include "repository/repo_env.h"

namespace {

// Catches what the formatter writes in a string and compares it byte for byte with expected text.
// A test sets up the context through init, hands records to dbgvcir_write_record and closes with
// dbgvcir_term_ctx. Formatter output reaches g_out through the kCapture callbacks, and take
// empties it, so an expectation sees just what was written since the last take. Relation rows come
// from Row and trace records from Trc, which store pointers to the values given to them, so those
// values must outlive the write. Some tests set flags, counts or columns of the context by hand to
// reach a state without writing the records that lead there.
std::string g_out;
// Appends exactly *count bytes, so the data needs no terminator and embedded nulls are kept. The
// count is left as it came and the result is 0.
int capWrite(kgsmp *, kghsrs_stream *, uint32_t *count, const void *buf) {
  g_out.append(static_cast<const char *>(buf), *count);
  return 0;
}
int capType(kgsmp *, kghsrs_stream *) { return 99; }
// The slots are filled by position, so their order must follow the declaration of kghsrs_cbk.
// Output is gathered by capWrite alone; the kghsrsnull_ entries fill the slots these tests have no
// use for.
const kghsrs_cbk kCapture = {capType, kghsrsnull_read, kghsrsnull_readcbk, kghsrsnull_readinto, capWrite,
                             kghsrsnull_writecbk, kghsrsnull_writefrom, kghsrsnull_getptr, nullptr,
                             kghsrsnull_flush, kghsrsnull_close, kghsrsnull_bufsize, kghsrsnull_mark,
                             kghsrsnull_release, kghsrsnull_jump};

// A relation row as the query service hands it: columns with values.
struct Row {
  dbgvmhdl h{};
  std::vector<dbgvmcol> cols;
  // The vector gets its full size here and does not grow later, so the references from col and the
  // links set by link stay valid.
  explicit Row(size_t n) : cols(n) { h.relname = "rel"; }
  // Stores the pointer v as it is, without copying the value. A test can therefore change the
  // variable or the stored length between writes and see the effect in the next record.
  dbgvmcol &col(size_t i, const char *name, uint32_t type, uint16_t width, const void *v, uint16_t len) {
    dbgvmcol &c = cols[i];
    c.name = name;
    c.type = type;
    c.width = width;
    c.value = const_cast<void *>(v);
    c.vlen = len;
    return c;
  }
  // Chains the columns in index order and returns the handle inside this Row. It can be called
  // before every write, as the chain is built anew each time. With no columns the first pointer is
  // null.
  dbgvmhdl *link() {
    for (size_t i = 0; i < cols.size(); ++i) cols[i].next = i + 1 < cols.size() ? &cols[i + 1] : nullptr;
    h.first = cols.empty() ? nullptr : &cols[0];
    return &h;
  }
};

class Fmt : public ::testing::Test {
 protected:
  // g_out is shared by all tests of the program, while googletest builds a new fixture for each
  // test, so only the string has to be cleared by hand.
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    stream.cbk = &kCapture;
    g_out.clear();
  }
  dbgc *ctx() { return repo.ctx(); }
  // Runs the body under the repository's error protection and returns the error number, 0 for
  // success. The message lands in the member text, which the assertions print or search for a
  // check's name.
  template <class F>
  int run(F &&body) {
    return repo.protect(body, &text);
  }
  // Prepares rc for one output. The home name is filled in after the set-up call; tests that need
  // another name, or a trace file's name in its place, overwrite it afterwards, before the first
  // write.
  void init(uint32_t mode, uint32_t kind, uint32_t opts = 0) {
    ASSERT_EQ(run([&] { dbgvcir_init_ctx(ctx(), &rc, mode, kind, opts, &stream); }), 0) << text;
    snprintf(rc.home_name, sizeof rc.home_name, "H");
  }
  // Returns the output gathered so far and empties the buffer. Calling it without using the result
  // drops output that a test does not care about.
  std::string take() {
    std::string s = g_out;
    g_out.clear();
    return s;
  }
  // Declared first and so destroyed last: the stream and the context below go away while the
  // repository still exists.
  rt::Repo repo;
  kghsrs_stream stream{};
  dbgvcir_ctx rc{};
  std::string text;
};

// The heading the text and record layouts write for the home name H that init sets.
const std::string kHome = "\nHVD Home = H:\n" + std::string(73, '*') + "\n";

// A number cell is 20 characters wide whatever the column's width says (4 here), while a text cell
// takes its width of 10. Heading and rule lines end with a blank after the last cell; data rows do
// not.
TEST_F(Fmt, TableCellsPadNumbersAndTextToTheirWidths) {
  uint32_t seven = 7;
  Row r(2);
  r.col(0, "N", DBGVCIR_T_UB4, 4, &seven, 4);
  r.col(1, "T", DBGVCIR_T_TEXT, 10, "abc", 3);
  init(DBGVCIR_MODE_TEXT, DBGVCIR_KIND_RELATION);
  ASSERT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, r.link()); }), 0) << text;
  std::string head = std::string("N") + std::string(19, ' ') + " T" + std::string(9, ' ') + " \n" +
                     std::string(20, '-') + " " + std::string(10, '-') + " \n";
  EXPECT_EQ(take(), kHome + head + "7" + std::string(19, ' ') + " abc" + std::string(7, ' ') + "\n");
  // A null number is 20 blanks; the record name follows the relation.
  r.cols[0].vlen = 0;
  ASSERT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, r.link()); }), 0) << text;
  EXPECT_EQ(take(), std::string(20, ' ') + " abc" + std::string(7, ' ') + "\n");
  EXPECT_STREQ(rc.rec_name, "rel_REC");
  ASSERT_EQ(run([&] { dbgvcir_term_ctx(ctx(), &rc); }), 0);
  EXPECT_EQ(take(), "2 rows fetched\n\n");
  // Ending the context also clears its column pointer.
  EXPECT_EQ(rc.cols, nullptr);
}

// Numbers of every width and sign read as printf writes them, the
// extremes included, and cut to a short buffer as it cuts them.
TEST_F(Fmt, NumberTextsAreThoseOfPrintf) {
  // The values sit where the number of digits changes (9 and 10) and at the ends of the 32-bit and
  // 64-bit ranges. INT64_MIN matters among the signed ones below because its magnitude does not
  // fit in int64_t, so plain negation would overflow.
  const uint64_t u64s[] = {0, 9, 10, 1000, 4294967295ull, 18446744073709551615ull};
  const int64_t s64s[] = {0, -1, 9, -10, INT64_MAX, INT64_MIN};
  const uint32_t u32s[] = {0, 7, 4294967295u};
  const int32_t s32s[] = {0, -7, INT32_MAX, INT32_MIN};
  // Formats one value through a column built by hand. This lambda hides the fixture's member text
  // within the test. It also checks that the returned length is that of the text actually stored,
  // cut or not.
  auto text = [&](uint32_t type, const void *v, uint32_t len, size_t size) {
    dbgvcir_col c{};
    c.type = type;
    c.value = v;
    c.value_len = len;
    char buf[64];
    size_t n = dbgvcir_value_text(ctx(), &c, buf, size);
    EXPECT_EQ(n, strlen(buf));
    return std::string(buf);
  };
  char want[32];
  for (uint64_t v : u64s) {
    snprintf(want, sizeof want, "%" PRIu64, v);
    EXPECT_EQ(text(DBGVCIR_T_UB8, &v, 8, 64), want);
    EXPECT_EQ(text(DBGVCIR_T_SEQ, &v, 8, 64), want);
    // A size of 4 leaves room for three digits and the terminator: 1000 becomes 100, and the
    // formatter must cut at the same place.
    snprintf(want, 4, "%" PRIu64, v);
    EXPECT_EQ(text(DBGVCIR_T_UB8, &v, 8, 4), want);
  }
  for (int64_t v : s64s) {
    snprintf(want, sizeof want, "%" PRId64, v);
    EXPECT_EQ(text(DBGVCIR_T_SB8, &v, 8, 64), want);
    // The sign counts as a character: with a size of 3, -10 is cut to -1.
    snprintf(want, 3, "%" PRId64, v);
    EXPECT_EQ(text(DBGVCIR_T_SB8, &v, 8, 3), want);
  }
  for (uint32_t v : u32s) {
    snprintf(want, sizeof want, "%" PRIu32, v);
    EXPECT_EQ(text(DBGVCIR_T_UB4, &v, 4, 64), want);
  }
  for (int32_t v : s32s) {
    snprintf(want, sizeof want, "%" PRId32, v);
    EXPECT_EQ(text(DBGVCIR_T_SB4, &v, 4, 64), want);
  }
}

// The value a, newline, b gives two lines. The first holds a padded to 10 and the number 5 padded
// to 20; the second holds b and 20 blanks, because the number is not repeated beside a continued
// text.
TEST_F(Fmt, WrappedTextWritesOneLinePerPieceWithBlankCellsBeside) {
  init(DBGVCIR_MODE_TEXT, DBGVCIR_KIND_RELATION);
  dbgvcir_col cols[2] = {};
  snprintf(cols[0].name, sizeof cols[0].name, "W");
  cols[0].type = DBGVCIR_T_TEXT;
  cols[0].width = 10;
  cols[0].flags = DBGVCIR_COL_WRAP;
  cols[0].value = "a\nb";
  cols[0].value_len = 3;
  uint32_t five = 5;
  cols[1].type = DBGVCIR_T_UB4;
  // With columns built by hand, the last one has to carry this mark itself.
  cols[1].flags = DBGVCIR_COL_LAST;
  cols[1].value = &five;
  cols[1].value_len = 4;
  rc.cols = cols;
  rc.col_count = 2;
  // With the first-record mark off, no home or column headings are written, so the expected output
  // is the rows alone.
  rc.flags &= ~uint64_t(DBGVCIR_FIRST_REC);
  ASSERT_EQ(run([&] { dbgvcir_format_record_table(ctx(), &rc, nullptr); }), 0) << text;
  // The array is local to this test, so the context must not keep pointing at it.
  rc.cols = nullptr;
  EXPECT_EQ(take(), "a" + std::string(9, ' ') + " 5" + std::string(19, ' ') + "\nb" + std::string(9, ' ') + " " +
                        std::string(20, ' ') + "\n");
  // Long pieces are cut at the width, a newline within it ends a piece.
  dbgvcir_col c{};
  // At width 4 the first piece is abcd, cut at the width. The second is efg, ended by the newline,
  // which belongs to no piece. The third is hi, ended by the end of the value.
  c.width = 4;
  c.value = "abcdefg\nhi";
  c.value_len = 10;
  std::vector<std::string> pieces;
  const char *p;
  uint32_t n;
  int more;
  // The caller passes no position, so it is kept between the calls. A result of 0 still comes with
  // a valid last piece, which is why the piece is stored before the result is tested.
  do {
    more = dbgvcir_get_next_line(ctx(), &c, &p, &n, 0);
    pieces.emplace_back(p, n);
  } while (more);
  EXPECT_EQ(pieces, (std::vector<std::string>{"abcd", "efg", "hi"}));
}

// Neither column is given a width, so the sizes come from the types. For the file column the name
// is padded to 522 characters while its rule has 526 dashes; for the time column both are 40. The
// expected text spells the sizes out separately for that reason.
TEST_F(Fmt, FixedHeaderWidthsOfFileAndTimeColumns) {
  init(DBGVCIR_MODE_TEXT, DBGVCIR_KIND_RELATION);
  dbgvcir_col cols[2] = {};
  snprintf(cols[0].name, sizeof cols[0].name, "F");
  cols[0].type = DBGVCIR_T_BFILE;
  snprintf(cols[1].name, sizeof cols[1].name, "T");
  cols[1].type = DBGVCIR_T_JTIM;
  cols[1].flags = DBGVCIR_COL_LAST;
  rc.cols = cols;
  rc.col_count = 2;
  ASSERT_EQ(run([&] { dbgvcir_format_header_text(ctx(), &rc, nullptr); }), 0) << text;
  rc.cols = nullptr;
  std::string want = kHome + "F" + std::string(521, ' ') + " T" + std::string(39, ' ') + " \n" + std::string(526, '-') +
                     " " + std::string(40, '-') + " \n";
  EXPECT_EQ(take(), want);
}

TEST_F(Fmt, RecordBlocksNumberFromOneInEveryHome) {
  uint32_t v = 9;
  Row r(2);
  r.col(0, "N", DBGVCIR_T_UB4, 4, &v, 4);
  // A null column in this layout is shown as the word <NULL>, not as blanks.
  r.col(1, "T", DBGVCIR_T_TEXT, 10, nullptr, 0);
  init(DBGVCIR_MODE_RECORD, DBGVCIR_KIND_RELATION);
  dbgvcir_set_rec_header(ctx(), &rc, "HM RUN RECORD");
  // A field line is three blanks, the name padded to 30 characters, then the value: N plus 29
  // blanks makes 30. The percent sign holds the place of the record number.
  std::string block = "\n" + std::string(58, '*') + "\nHM RUN RECORD %\n" + std::string(58, '*') + "\n   N" +
                      std::string(29, ' ') + "9\n   T" + std::string(29, ' ') + "<NULL>\n";
  // Returns a copy of the block with its percent sign replaced by n, leaving the pattern itself
  // unchanged for the next use.
  auto numbered = [&](int n) {
    std::string b = block;
    b.replace(b.find('%'), 1, std::to_string(n));
    return b;
  };
  for (int i = 0; i < 2; ++i) ASSERT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, r.link()); }), 0) << text;
  // This mark makes the next write finish the old home with its count of 2, repeat the home
  // heading and start the numbering and the count at 1 again. The name stays H, so the same
  // heading is expected twice. Only the count written at the very end is followed by an empty
  // line.
  rc.flags |= DBGVCIR_NEW_HOME;
  ASSERT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, r.link()); }), 0) << text;
  ASSERT_EQ(run([&] { dbgvcir_term_ctx(ctx(), &rc); }), 0);
  EXPECT_EQ(take(), kHome + numbered(1) + numbered(2) + "2 rows fetched\n" + kHome + numbered(1) +
                        "1 rows fetched\n\n");
}

// A JNUM column shows its decimal text in all four layouts; bytes that
// are no number say so rather than pass for one.
TEST_F(Fmt, JnumValuesShowTheirDecimalTextInEveryLayout) {
  struct Case {
    double v;
    const char *text;
  };
  // 4.0 / 3 needs 17 significant digits, and 0.001 must keep its leading zero instead of turning
  // into an exponent form.
  const Case cases[] = {{9, "9"}, {-12.5, "-12.5"}, {4.0 / 3, "1.3333333333333333"}, {0.001, "0.001"}, {0, "0"}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    uint8_t num[22];
    // lnxren reads the room available from len and puts the length of the encoded number there, so
    // it must be reset for each value.
    size_t len = sizeof num;
    ASSERT_EQ(lnxren(&k.v, 8, num, &len), 0);
    Row r(1);
    r.col(0, "AVG(X)", DBGVCIR_T_JNUM, 45, num, uint16_t(len));
    // A cell of this type is 64 characters wide, although the column is declared with 45.
    std::string cell = k.text + std::string(64 - strlen(k.text), ' ');
    init(DBGVCIR_MODE_TEXT, DBGVCIR_KIND_RELATION);
    ASSERT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, r.link()); }), 0) << text;
    std::string out = take();
    // The newlines on both sides make sure the padded cell is the whole row, with nothing before
    // or after it.
    EXPECT_NE(out.find("\n" + cell + "\n"), std::string::npos) << out;
    ASSERT_EQ(run([&] { dbgvcir_term_ctx(ctx(), &rc); }), 0);
    // Drops the closing count so that the next layout starts with empty output.
    take();
    init(DBGVCIR_MODE_RECORD, DBGVCIR_KIND_RELATION);
    ASSERT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, r.link()); }), 0) << text;
    out = take();
    EXPECT_NE(out.find("   AVG(X)" + std::string(24, ' ') + k.text + "\n"), std::string::npos) << out;
    ASSERT_EQ(run([&] { dbgvcir_term_ctx(ctx(), &rc); }), 0);
    take();
    for (uint32_t mode : {DBGVCIR_MODE_XML, DBGVCIR_MODE_XMLELEM}) {
      init(mode, DBGVCIR_KIND_RELATION);
      snprintf(rc.rec_name, sizeof rc.rec_name, "rel");
      ASSERT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, r.link()); }), 0) << text;
      ASSERT_EQ(run([&] { dbgvcir_term_ctx(ctx(), &rc); }), 0);
      out = take();
      // One XML layout puts the value in an element named after the column, the other in the val
      // attribute of a common element. Both mark it as a number.
      std::string want = mode == DBGVCIR_MODE_XML ? std::string("<AVG(X) type=\"number\">") + k.text + "</AVG(X)>"
                                                  : std::string("val=\"") + k.text + "\" typ=\"number\"";
      EXPECT_NE(out.find(want), std::string::npos) << out;
    }
  }
  // A digit byte outside 1..100 is no number.
  const uint8_t bad[] = {0xC1, 0xFF};
  dbgvcir_col c{};
  c.type = DBGVCIR_T_JNUM;
  c.value = bad;
  c.value_len = sizeof bad;
  char buf[64];
  // The bad bytes raise no error: the message is stored like any other text and its length is
  // returned.
  EXPECT_EQ(dbgvcir_value_text(ctx(), &c, buf, sizeof buf), strlen("*Invalid number"));
  EXPECT_STREQ(buf, "*Invalid number");
  // A short buffer cuts the text as the other numbers are cut.
  double third = 1.0 / 3;
  uint8_t num[22];
  size_t len = sizeof num;
  ASSERT_EQ(lnxren(&third, 8, num, &len), 0);
  c.value = num;
  c.value_len = uint32_t(len);
  // Five bytes hold four characters and the terminator, so 0.3333... becomes 0.33, cut and not
  // rounded.
  EXPECT_EQ(dbgvcir_value_text(ctx(), &c, buf, 5), 4u);
  EXPECT_STREQ(buf, "0.33");
}

TEST_F(Fmt, XmlLayoutsOfNullsAndMarkupStayWellFormed) {
  uint32_t v = 0;
  // The text contains the sequence that ends a CDATA section, so it has to be split over sections,
  // along with characters that need escaping elsewhere.
  const char payload[] = "x]]>y<&\"";
  Row r(2);
  r.col(0, "N", DBGVCIR_T_UB4, 4, &v, 0);
  // The size of the array includes the terminator; taking one off passes the 8 characters of the
  // text.
  r.col(1, "T", DBGVCIR_T_TEXT, 20, payload, uint16_t(sizeof payload - 1));
  for (uint32_t mode : {DBGVCIR_MODE_XML, DBGVCIR_MODE_XMLELEM}) {
    SCOPED_TRACE(mode);
    init(mode, DBGVCIR_KIND_RELATION);
    // A quote and a less-than sign in the home name test the escaping, since the name stands in an
    // attribute in one layout and between tags in the other.
    snprintf(rc.home_name, sizeof rc.home_name, "a\"b<c");
    snprintf(rc.rec_name, sizeof rc.rec_name, "rel");
    rc.cmd_text = "query rel -p \"t = ']]>'\"";
    rc.cmd_len = uint32_t(strlen(rc.cmd_text));
    ASSERT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, r.link()); }), 0) << text;
    // The closing tags are written here, so the document can be parsed only after this call.
    ASSERT_EQ(run([&] { dbgvcir_term_ctx(ctx(), &rc); }), 0);
    std::string out = take();
    if (mode == DBGVCIR_MODE_XML)
      EXPECT_NE(out.find("<N type=\"number\"></N>\n"), std::string::npos) << out;
    else
      EXPECT_NE(out.find("<ATTR name=\"N\" val=\"\" typ=\"number\"></ATTR>\n"), std::string::npos) << out;
    // Without the recover option libxml2 returns no document for malformed input, so a null result
    // here means broken output. The option for suppressed errors only keeps its messages off the
    // console.
    xmlDocPtr doc = xmlReadMemory(out.data(), int(out.size()), "out.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
    ASSERT_NE(doc, nullptr) << out;
    // The text comes back whole from the split CDATA sections.
    xmlChar *all = xmlNodeGetContent(xmlDocGetRootElement(doc));
    // xmlNodeGetContent joins the text of all nodes below the root, so sections split inside the
    // payload read as one string again.
    EXPECT_NE(std::string(reinterpret_cast<char *>(all)).find(payload), std::string::npos) << out;
    // The string belongs to the caller and is freed apart from the document.
    xmlFree(all);
    xmlFreeDoc(doc);
  }
}

TEST_F(Fmt, EmptyResultsAreFramedInEveryLayout) {
  init(DBGVCIR_MODE_XMLELEM, DBGVCIR_KIND_RELATION);
  snprintf(rc.rec_name, sizeof rc.rec_name, "rel");
  rc.cmd_text = "query rel";
  rc.cmd_len = 9;
  // No record was written, so ending the context has to write the opening part as well as the
  // closing one. This layout ends without a final newline.
  ASSERT_EQ(run([&] { dbgvcir_term_ctx(ctx(), &rc); }), 0);
  EXPECT_EQ(take(), "<HVDCI><CMD><![CDATA[query rel]]></CMD>\n<SRC rec_typ=\"rel\">H</SRC>\n</HVDCI>");
  init(DBGVCIR_MODE_XML, DBGVCIR_KIND_INC_BASIC);
  ASSERT_EQ(run([&] { dbgvcir_term_ctx(ctx(), &rc); }), 0);
  EXPECT_EQ(take(), "<INCIDENT_INFO mode=\"basic\">\n<HVD_HOME name=\"H\">\n</HVD_HOME>\n</INCIDENT_INFO>\n");
  // A home change after an empty home writes its count with one newline.
  init(DBGVCIR_MODE_TEXT, DBGVCIR_KIND_INC_BASIC);
  ASSERT_EQ(run([&] { dbgvcir_set_new_header(ctx(), &rc); }), 0);
  EXPECT_EQ(take(), kHome + "0 rows fetched\n");
  // Three records written in the new home (writing clears the mark).
  rc.flags |= DBGVCIR_MORE_ROWS;
  rc.flags &= ~uint64_t(DBGVCIR_NEW_HOME);
  // The count is set by hand in place of three writes. With the mark for more rows the closing
  // line changes its wording, and as the last one it is followed by an empty line.
  rc.row_count = 3;
  ASSERT_EQ(run([&] { dbgvcir_term_ctx(ctx(), &rc); }), 0);
  EXPECT_EQ(take(), "First 3 rows fetched (*** more available ***)\n\n");
  // Homes without rows after one with rows, between others and last: each
  // gets its header and count, after the count the home before it owes.
  init(DBGVCIR_MODE_TEXT, DBGVCIR_KIND_INC_BASIC);
  // Puts the context in the state it has after two records: a count of 2 and headings already
  // written.
  rc.row_count = 2;
  rc.flags &= ~uint64_t(DBGVCIR_FIRST_REC);
  ASSERT_EQ(run([&] { dbgvcir_set_new_header(ctx(), &rc); }), 0);
  // The first switch writes nothing. The count of 2 is still owed and comes out with the next
  // heading.
  EXPECT_EQ(take(), "");
  // The home entered by the first switch got no rows, so this second switch pays the owed count
  // and then writes that home's heading and its count of 0.
  ASSERT_EQ(run([&] { dbgvcir_set_new_header(ctx(), &rc); }), 0);
  // Every switch names the home in use.
  const std::string here = "\nHVD Home = " + std::string(rc.home_name) + ":\n" + std::string(73, '*') + "\n";
  EXPECT_EQ(take(), "2 rows fetched\n" + here + "0 rows fetched\n");
  // Stands for one record written in the home just entered: the count is 1 and the new-home mark
  // is gone, as after a real write.
  rc.row_count = 1;
  rc.flags &= ~uint64_t(DBGVCIR_NEW_HOME);
  ASSERT_EQ(run([&] { dbgvcir_set_new_header(ctx(), &rc); }), 0);
  ASSERT_EQ(run([&] { dbgvcir_term_ctx(ctx(), &rc); }), 0);
  // The switch and the end of the context are checked together: the count of 1 for the home that
  // was left, then heading and count of 0 for the last home, closed by the empty line.
  EXPECT_EQ(take(), "1 rows fetched\n" + here + "0 rows fetched\n\n");
}

TEST_F(Fmt, RefusalsNameTheirCheck) {
  // Each row breaks one argument and keeps the others valid, so the name found in the message
  // belongs to the check for that argument.
  struct Case {
    uint32_t mode, kind;
    kghsrs_stream *s;
    const char *tag;
  } cases[] = {
      {5, DBGVCIR_KIND_RELATION, &stream, "dbgvcir_init_ctx_2"},
      {DBGVCIR_MODE_TEXT, 6, &stream, "dbgvcir_init_ctx_3"},
      {DBGVCIR_MODE_TEXT, DBGVCIR_KIND_RELATION, nullptr, "dbgvcir_init_ctx_4"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(run([&] { dbgvcir_init_ctx(ctx(), &rc, c.mode, c.kind, 0, c.s); }), 48001);
    EXPECT_NE(text.find(c.tag), std::string::npos) << text;
  }
  // A missing context is reported by its own check, in the same way as the other bad arguments.
  EXPECT_EQ(run([&] { dbgvcir_init_ctx(ctx(), nullptr, 1, 2, 0, &stream); }), 48001);
  EXPECT_NE(text.find("dbgvcir_init_ctx_1"), std::string::npos) << text;
  dbgvcir_ctx fresh{};
  // A context that never went through set-up is refused with a different number from the one for
  // bad arguments.
  EXPECT_EQ(run([&] { dbgvcir_write_record(ctx(), &fresh, nullptr); }), 48466);
  // Mode 0 passes set-up and is refused at the first write.
  init(0, DBGVCIR_KIND_RELATION);
  // The row has no columns; the write is refused for the mode.
  Row r(0);
  EXPECT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, r.link()); }), 48001);
  EXPECT_NE(text.find("dbgvcir_write_record_int_2"), std::string::npos) << text;
  // Detail incidents need columns built per record.
  init(DBGVCIR_MODE_RECORD, DBGVCIR_KIND_INC_DETAIL);
  EXPECT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, r.link()); }), 48001);
  EXPECT_NE(text.find("dbgvcir_write_record_int_1"), std::string::npos) << text;
  dbgvcir_term_ctx(ctx(), &rc);
}

}  // namespace

// Trace records as the viewer reads them back, built by hand.
struct Trc {
  // The record points into its own Trc, at na and at the bytes of body. A copied or moved Trc
  // would leave its record pointing at the old object, so the tests build each one in place and
  // pass the address of r.
  dbgte_rec r{};
  dbgte_na na{};
  std::string body;
  Trc(uint32_t type, uint32_t level, std::string text, const char *nm = nullptr) : body(std::move(text)) {
    r.type_dbgte_rec = type;
    r.level_dbgte_rec = level;
    // Text and payload are the same bytes here. The pointers are taken from the member body, after
    // the parameter has been moved into it.
    r.text_dbgte_rec = body.data();
    r.textlen_dbgte_rec = uint32_t(body.size());
    r.payload_dbgte_rec = body.data();
    r.paylen_dbgte_rec = uint32_t(body.size());
    na.nm_dbgte_na = nm;
    na.co_dbgte_na = "comp";
    na.ti_dbgte_na = 0;
    r.na_dbgte_rec = &na;
    r.line_dbgte_rec = 7;
    r.pos_dbgte_rec.doff_dbgte_pos = 42;
  }
};

// Joins the strings with a newline after each one, the last included, as the table writes its
// rows.
std::string lines(std::initializer_list<std::string> l) {
  std::string s;
  for (const std::string &x : l) s += x + "\n";
  return s;
}

TEST_F(Fmt, TraceRecordsInTheTableWrapIndentAndContinueOpenLines) {
  init(DBGVCIR_MODE_TEXT, DBGVCIR_KIND_TRC);
  snprintf(rc.home_name, sizeof rc.home_name, "f.trc");
  std::string t300;
  // The running alphabet makes every position recognisable, so a piece cut one character too early
  // or too late does not match.
  for (int i = 0; i < 300; ++i) t300 += char('a' + i % 26);
  Trc tr(DBGTE_TR, 3, t300 + "\n");
  ASSERT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, &tr.r); }), 0) << text;
  // The blank level cell of 5, one separator and the indent of 3 for level 3. The indent is taken
  // from the payload width of 144, which leaves 141 characters a line: 300 splits into 141, 141
  // and 18.
  std::string lead = std::string(5, ' ') + " " + "   ";
  std::string head = "f.trc\n" + std::string(58, '-') + "\nLEVEL PAYLOAD" + std::string(137, ' ') + " \n" +
                     std::string(5, '-') + " " + std::string(144, '-') + " \n";
  EXPECT_EQ(take(), head + lines({lead + t300.substr(0, 141), lead + t300.substr(141, 141), lead + t300.substr(282)}));
  EXPECT_EQ(rc.cols[1].width, 144);
  // A text without its final newline leaves the line open: the next record
  // goes on on it, with neither a level cell nor separators.
  Trc a(DBGTE_TR, 0, "abc"), b(DBGTE_TR, 0, "def\n");
  ASSERT_EQ(run([&] {
              dbgvcir_write_record(ctx(), &rc, &a.r);
              dbgvcir_write_record(ctx(), &rc, &b.r);
            }),
            0)
      << text;
  // The six blanks are the level cell and the separator of the first record; level 0 adds no
  // indent. The second record adds just its text.
  EXPECT_EQ(take(), std::string(6, ' ') + "abcdef\n");
  // Plain output is the text exactly as stored.
  init(DBGVCIR_MODE_TEXT, DBGVCIR_KIND_TRC, DBGVCIR_OPT_PLAIN);
  ASSERT_EQ(run([&] {
              dbgvcir_write_record(ctx(), &rc, &a.r);
              dbgvcir_write_record(ctx(), &rc, &b.r);
            }),
            0)
      << text;
  EXPECT_EQ(take(), "abcdef\n");
  dbgvcir_term_ctx(ctx(), &rc);
}

TEST_F(Fmt, SectionNamesAreDecoratedAndLevelsMarked) {
  // The level text is the number, then > for a start or < for an end; the cases above level 10
  // also get a star. The title comes from the record's name if there is one. Otherwise it is the
  // first text line without its = signs, and the lines after it are kept. A plain record has no
  // level text and loses its final newline.
  struct Case {
    uint32_t type, level;
    const char *text, *nm, *level_text, *payload;
  } cases[] = {
      {DBGTE_SECT, 12, "------\n", "SecName", "12>*", "***** SecName *****"},
      {DBGTE_SECT, 2, "=== Head ===\nsecond line", nullptr, "2>", "***** Head *****\nsecond line"},
      {DBGTE_DUMP_END, 4, "", "D", "4<", "***** D *****"},
      {DBGTE_BDUMP_END, 11, "**", nullptr, "11<*", "*****  *****"},
      {DBGTE_TR, 1, "x\n", nullptr, "", "x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.payload);
    init(DBGVCIR_MODE_TEXT, DBGVCIR_KIND_TRC);
    Trc t(c.type, c.level, c.text, c.nm);
    ASSERT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, &t.r); }), 0) << text;
    // Values are compared by their length, not as terminated strings.
    EXPECT_EQ(std::string(static_cast<const char *>(rc.cols[0].value), rc.cols[0].value_len), c.level_text);
    EXPECT_EQ(std::string(static_cast<const char *>(rc.cols[1].value), rc.cols[1].value_len), c.payload);
    // The indent grows by one blank per level and stops at 10, so levels 11 and 12 are indented
    // alike.
    EXPECT_EQ(std::string(rc.cols[1].indent_text), std::string(c.level < 10 ? c.level : 10, ' '));
    dbgvcir_term_ctx(ctx(), &rc);
  }
  // A name longer than the limit gives an empty payload; a text at the
  // limit decorates past 2048 bytes and stays within the work area.
  char work[DBGVCIR_WORK + 16];
  memset(work, 'Z', sizeof work);
  std::string big(2049, 'n');
  uint32_t cap = 2048;
  EXPECT_EQ(dbgvcir_process_trace_payload(big.data(), uint32_t(big.size()), work, &cap, 0), 0u);
  // The text is exactly 2048 bytes, the limit passed in. The decoration puts 12 characters around
  // the title x, which would make 2060, and the result must be exactly the size of the work area.
  std::string two = "x\n" + std::string(2046, 'r');
  cap = 2048;
  EXPECT_EQ(dbgvcir_process_trace_payload(two.data(), uint32_t(two.size()), work, &cap, 0), uint32_t(DBGVCIR_WORK));
  // The same variable passes the limit in and the resulting length out, which is why it is set
  // again before each call.
  EXPECT_EQ(cap, uint32_t(DBGVCIR_WORK));
  // The decorated title takes 13 characters; the newline and the first r of the remaining text
  // make 15.
  EXPECT_EQ(std::string(work, 15), "***** x *****\nr");
  EXPECT_EQ(work[DBGVCIR_WORK], 'Z');
}

TEST_F(Fmt, ProjectedTraceColumnsAndTheCheckFlag) {
  // The names differ in case, and the last one is unknown. It is not refused but gets a column
  // with no heading, a width of 8 and an empty value.
  const char *names[] = {"co", "FTI", "xyz"};
  dbgvcir_proj proj{3, names};
  init(DBGVCIR_MODE_TEXT, DBGVCIR_KIND_TRC);
  rc.flags |= DBGVCIR_PROJECTION;
  rc.projection = &proj;
  Trc t(DBGTE_TR, 0, "p\n");
  t.na.ti_dbgte_na = 1;
  ASSERT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, &t.r); }), 0) << text;
  // The three projected columns stand between the level and the payload, which are added without
  // being asked for.
  ASSERT_EQ(rc.col_count, 5u);
  struct Want {
    const char *name;
    int32_t width;
  } want[] = {{"LEVEL", 5}, {"COMPONENT NAME", 16}, {"TIMESTAMP", 33}, {"", 8}, {"PAYLOAD", 93}};
  // The payload width of 93 equals the usual 144 less 16 and 33 for the known columns and a
  // separator for each.
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(rc.cols[i].name, want[i].name);
    EXPECT_EQ(rc.cols[i].width, want[i].width);
  }
  EXPECT_TRUE(rc.cols[2].flags & DBGVCIR_COL_FULL_TIME);
  EXPECT_EQ(std::string(static_cast<const char *>(rc.cols[1].value), rc.cols[1].value_len), "comp");
  EXPECT_EQ(rc.cols[2].value_len, 33u);
  EXPECT_EQ(rc.cols[3].value_len, 0u);
  dbgvcir_term_ctx(ctx(), &rc);
  take();
  // Under the repository's check flag trace records are neither written
  // nor counted.
  dbgrhvdctx *h = dbgr_hvd(ctx());
  ASSERT_NE(h, nullptr);
  // The flags belong to the repository's context, not to rc, so they are saved and put back right
  // after the one write that needs the changed value.
  uint32_t keep = h->flags;
  h->flags |= 0x10;
  init(DBGVCIR_MODE_TEXT, DBGVCIR_KIND_TRC);
  ASSERT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, &t.r); }), 0) << text;
  h->flags = keep;
  EXPECT_EQ(rc.row_count, 0u);
  // Not even the file name and the column headings appear.
  EXPECT_EQ(take(), "");
  dbgvcir_term_ctx(ctx(), &rc);
}

TEST_F(Fmt, TraceRecordsInXmlNestAndStayWellFormed) {
  Trc s(DBGTE_SECT, 0, "== S ==\n", "S"), tr(DBGTE_TR, 1, "in ]]> side\n"), e(DBGTE_SECT_END, 0, "\n");
  dbgaParsedAttr ua{};
  // The name has a quote and the value the end mark of a CDATA section, so both kinds of escaping
  // are covered. The lengths are given without terminators.
  ua.cname = "k\"1";
  ua.cnamel = 3;
  ua.vtype = 8;
  ua.valp = "v]]>w";
  ua.vlen = 5;
  tr.r.attr_dbgte_rec[0] = ua;
  tr.r.nattr_dbgte_rec = 1;
  init(DBGVCIR_MODE_XML, DBGVCIR_KIND_TRC);
  snprintf(rc.home_name, sizeof rc.home_name, "d/f&.trc");
  ASSERT_EQ(run([&] {
              // The order matters: the section start opens an element, the trace record lands
              // inside it, and the section end closes it before the file and the trace are closed.
              for (Trc *t : {&s, &tr, &e}) dbgvcir_write_record(ctx(), &rc, &t->r);
              dbgvcir_term_ctx(ctx(), &rc);
            }),
            0)
      << text;
  std::string out = take();
  // Searching backwards from position 0 can match only at the very start, so this tests the
  // beginning of the output.
  EXPECT_EQ(out.rfind("<TRACE>\n<FILE fname=\"d/f&amp;.trc\">\n<SECTION  level=\"0\" pos=\"[0,42,0,0]\"  src_line=\"7\" "
                      "byte_pos=\"42\" nm=\"S\" co=\"comp\" >\n    <PAYLOAD>",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("\n    </TRE>\n</SECTION>\n</FILE>\n</TRACE>\n"), std::string::npos) << out;
  xmlDocPtr doc = xmlReadMemory(out.data(), int(out.size()), "t.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
  ASSERT_NE(doc, nullptr) << out;
  xmlChar *all = xmlNodeGetContent(xmlDocGetRootElement(doc));
  std::string content(reinterpret_cast<char *>(all));
  EXPECT_NE(content.find("in ]]> side"), std::string::npos);
  EXPECT_NE(content.find("v]]>w"), std::string::npos);
  xmlFree(all);
  xmlFreeDoc(doc);
  init(DBGVCIR_MODE_XMLELEM, DBGVCIR_KIND_TRC);
  rc.cmd_text = "show trace";
  rc.cmd_len = 10;
  ASSERT_EQ(run([&] {
              dbgvcir_write_record(ctx(), &rc, &tr.r);
              dbgvcir_term_ctx(ctx(), &rc);
            }),
            0)
      << text;
  out = take();
  // The source element carries the record type and the home name H from init, and the record
  // follows it directly.
  EXPECT_NE(out.find("<SRC rec_typ=\"TRC\">H</SRC>\n<REC rec_type=\"TR\" pos=\"[0,42,0,0]\" "), std::string::npos) << out;
  doc = xmlReadMemory(out.data(), int(out.size()), "t.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
  EXPECT_NE(doc, nullptr) << out;
  // The check above does not stop the test on a null document; xmlFreeDoc does nothing when given
  // one.
  xmlFreeDoc(doc);
}

// Merge results: a merge context listing two sources (made by hand: the
// formatter reads only their names).
dbgtm_alert g_alert{};

TEST_F(Fmt, MergeResultsShowTimeFileAndPayload) {
  dbgtm_ctx mc;
  // Here 1 means success, unlike the calls made through run.
  ASSERT_EQ(dbgtmCtxInit(ctx(), &mc, ctx()->heap), 1);
  dbgtm_src s1{}, s2{};
  s1.display = "/h/trace/a.trc";
  s1.sname = "a";
  // This source has no short name, so the text listing shows its path without parentheses and the
  // XML has no SNAME element for it.
  s2.display = "/h/alert/log.xml";
  s1.next = &s2;
  mc.first = &s1;
  mc.last = &s2;
  // Detaches the sources before the merge context is ended, since s1 and s2 are local variables
  // that the context does not own. As a destructor it also runs when a failed assertion leaves the
  // test early, and being declared after the sources it runs before they go.
  struct Unlink {
    dbgc *c;
    dbgtm_ctx *m;
    ~Unlink() {
      m->first = m->last = nullptr;
      dbgtmCtxTerm(c, m);
    }
  } unlink{ctx(), &mc};
  Trc top(DBGTE_TR, 0, "top\n"), deep(DBGTE_TR, 3, "deep\n");
  // The times are in microseconds. In the table they are shown in seconds from the first record:
  // 1000000 becomes 0.000000 and 3000000 becomes 2.000000.
  top.r.ts_dbgte_rec = 1000000;
  deep.r.ts_dbgte_rec = 2000000;
  dbgtm_rec m1{DBGTM_REC_TRACE, &top.r, "a", 0, &mc, "12", 2};
  dbgtm_rec m2{DBGTM_REC_TRACE, &deep.r, "a", 0, &mc, "12", 2};
  g_alert.ts = 3000000;
  g_alert.text = "alert <text>";
  g_alert.text_len = 12;
  dbgtm_rec m3{DBGTM_REC_ALERT, &g_alert, "log", 1, &mc, nullptr, 0};
  init(DBGVCIR_MODE_TEXT, DBGVCIR_KIND_MERGE);
  // Chooses the form of the times, so it must come after init and before the first write.
  dbgvcir_set_merge_ts_fmt(ctx(), &rc, 2);
  ASSERT_EQ(run([&] {
              for (dbgtm_rec *m : {&m1, &m2, &m3}) dbgvcir_write_record(ctx(), &rc, m);
            }),
            0)
      << text;
  std::string out = take();
  std::string head = "\n---------------------------- Files to be merged ----------------------------\n"
                     "/h/trace/a.trc (a)\n/h/alert/log.xml\n"
                     "\n------------------------------ The merge results -------------------------------\n";
  ASSERT_EQ(out.rfind(head, 0), 0u) << out;
  // Skips the column headings: the search finds the place where two ruled cells meet, and the rows
  // start after the newline that ends that line.
  std::string rows = out.substr(out.find('\n', out.find("--- ---", head.size())) + 1);
  // The nested record shows blank time and file cells.
  EXPECT_EQ(rows, lines({"0.000000:       a                top",
                         std::string(15, ' ') + " " + std::string(16, ' ') + "    deep",
                         "2.000000:       log              alert <text>"}));
  EXPECT_EQ(rc.cols[2].width, 119);
  dbgvcir_term_ctx(ctx(), &rc);
  // XML: the sources, then the records; an alert closes without newline.
  init(DBGVCIR_MODE_XML, DBGVCIR_KIND_MERGE);
  // The same merge context is used again under a fresh output, so the list of sources is written
  // anew. The alert's time appears as the stored 3000000, not relative to the first record.
  ASSERT_EQ(run([&] {
              for (dbgtm_rec *m : {&m1, &m3}) dbgvcir_write_record(ctx(), &rc, m);
              dbgvcir_term_ctx(ctx(), &rc);
            }),
            0)
      << text;
  out = take();
  EXPECT_EQ(out.rfind("<FILE_MERGE>\n<FILE fname=\"/h/trace/a.trc\">\n<SNAME>a</SNAME>\n</FILE>\n"
                      "<FILE fname=\"/h/alert/log.xml\">\n</FILE>\n<TR sname=\"a\" pos=",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("<ALERT sname=\"log\">\n<TS typ=\"number\">3000000</TS>\n<PAYLOAD><![CDATA[alert <text>]]>"
                     "</PAYLOAD>\n</ALERT></FILE_MERGE>\n"),
            std::string::npos)
      << out;
  xmlDocPtr doc = xmlReadMemory(out.data(), int(out.size()), "m.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
  EXPECT_NE(doc, nullptr) << out;
  xmlFreeDoc(doc);
  init(DBGVCIR_MODE_XMLELEM, DBGVCIR_KIND_MERGE);
  rc.cmd_text = "merge file";
  rc.cmd_len = 10;
  ASSERT_EQ(run([&] {
              dbgvcir_write_record(ctx(), &rc, &m3);
              dbgvcir_term_ctx(ctx(), &rc);
            }),
            0)
      << text;
  // Compares the whole document: here the sources are listed inside the source element, and the
  // alert's file name and time become attributes of ATTR elements.
  EXPECT_EQ(take(),
            "<HVDCI><CMD><![CDATA[merge file]]></CMD>\n<SRC rec_typ=\"MERGE_REC\">\n<FNAME>/h/trace/a.trc</FNAME>\n"
            "<SFNAME>a</SFNAME>\n<FNAME>/h/alert/log.xml</FNAME>\n</SRC>\n<REC rec_type=\"ALERT\">\n"
            "<ATTR name=\"sfname\" val=\"log\" typ=\"string\"></ATTR>\n<ATTR name=\"TS\" val=\"3000000\" "
            "typ=\"number\"></ATTR>\n<PAYLOAD><![CDATA[alert <text>]]></PAYLOAD>\n</REC></HVDCI>");
}

namespace {

// The XML framing before each record: the relation or incident envelope
// and the home at the first record, a home change closing one HVD_HOME and
// opening the next, nothing between records of one home.
TEST_F(Fmt, XmlFramingBeforeEachRecord) {
  uint32_t v = 5;
  Row r(1);
  r.col(0, "N", DBGVCIR_T_UB4, 4, &v, 4);
  struct Case {
    uint32_t kind;
    const char *open;   // the envelope of the first record
    const char *body;   // the record's own element
  } cases[] = {
      {DBGVCIR_KIND_RELATION, "<HVD_RELATION name=\"rel\">\n", "<rel_REC>\n<N type=\"number\">5</N>\n"},
      {DBGVCIR_KIND_INC_BASIC, "<INCIDENT_INFO mode=\"basic\">\n", "<INC_BASIC>\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    init(DBGVCIR_MODE_XML, c.kind);
    snprintf(rc.rec_name, sizeof rc.rec_name, "rel");
    EXPECT_FALSE(rc.flags & DBGVCIR_XML_OPEN);
    // The steps run in order on one context: the first record, another in the same home, then one
    // after a home change. Each relies on the state the step before it left.
    struct Step {
      bool newHome;
      std::string framing;   // what comes before the record's own element
    } steps[] = {
        {false, std::string(c.open) + "<HVD_HOME name=\"H\">\n"},
        {false, ""},
        {true, "</HVD_HOME>\n<HVD_HOME name=\"H2\">\n"},
    };
    for (const Step &s : steps) {
      if (s.newHome) {
        // The mark and the new name are set together before the write, because the framing for the
        // change is produced by that write.
        rc.flags |= DBGVCIR_NEW_HOME;
        snprintf(rc.home_name, sizeof rc.home_name, "H2");
      }
      ASSERT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, r.link()); }), 0) << text;
      std::string out = take();
      EXPECT_EQ(out.substr(0, s.framing.size()), s.framing) << out;
      // The record's element must start right where the framing ends. For the step with empty
      // framing this is the check that counts, as it shows nothing was written between two records
      // of one home.
      EXPECT_EQ(out.substr(s.framing.size(), strlen(c.body)), c.body) << out;
      EXPECT_TRUE(rc.flags & DBGVCIR_XML_OPEN);
      // The write uses up the new-home mark, so the next record does not open the home a second
      // time.
      EXPECT_FALSE(rc.flags & DBGVCIR_NEW_HOME);
    }
    ASSERT_EQ(run([&] { dbgvcir_term_ctx(ctx(), &rc); }), 0);
    // The last home is closed only when the context ends, not after its last record.
    std::string end = take();
    EXPECT_NE(end.find("</HVD_HOME>\n"), std::string::npos) << end;
  }
}

}  // namespace
