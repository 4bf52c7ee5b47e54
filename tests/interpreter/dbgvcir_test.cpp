// The result formatter on its own: cells of the text table, wrapped text
// columns, fixed header widths, record blocks, both XML layouts (parsed
// back by libxml2), framing of empty results, and refusals.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/core/dbgcint.h"
#include "diag/interpreter/dbgvcir.h"
#include "diag/interpreter/dbgvm.h"
#include "diag/repository/file/dbgr.h"
#include "repository/repo_env.h"

namespace {

std::string g_out;
int capWrite(kgsmp *, kghsrs_stream *, uint32_t *count, const void *buf) {
  g_out.append(static_cast<const char *>(buf), *count);
  return 0;
}
int capType(kgsmp *, kghsrs_stream *) { return 99; }
const kghsrs_cbk kCapture = {capType, kghsrsnull_read, kghsrsnull_readcbk, kghsrsnull_readinto, capWrite,
                             kghsrsnull_writecbk, kghsrsnull_writefrom, kghsrsnull_getptr, nullptr,
                             kghsrsnull_flush, kghsrsnull_close, kghsrsnull_bufsize, kghsrsnull_mark,
                             kghsrsnull_release, kghsrsnull_jump};

// A relation row as the query service hands it: columns with values.
struct Row {
  dbgvmhdl h{};
  std::vector<dbgvmcol> cols;
  explicit Row(size_t n) : cols(n) { h.relname = "rel"; }
  dbgvmcol &col(size_t i, const char *name, uint32_t type, uint16_t width, const void *v, uint16_t len) {
    dbgvmcol &c = cols[i];
    c.name = name;
    c.type = type;
    c.width = width;
    c.value = const_cast<void *>(v);
    c.vlen = len;
    return c;
  }
  dbgvmhdl *link() {
    for (size_t i = 0; i < cols.size(); ++i) cols[i].next = i + 1 < cols.size() ? &cols[i + 1] : nullptr;
    h.first = cols.empty() ? nullptr : &cols[0];
    return &h;
  }
};

class Fmt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    stream.cbk = &kCapture;
    g_out.clear();
  }
  dbgc *ctx() { return repo.ctx(); }
  template <class F>
  int run(F &&body) {
    int err = 0;
    kge_protect(repo.gp(), body, [&](int) {
      err = kgegec(repo.gp(), 1);
      text = kge_stack_text(repo.gp());
    });
    kgeres_where(repo.gp(), "test");
    return err;
  }
  void init(uint32_t mode, uint32_t kind, uint32_t opts = 0) {
    ASSERT_EQ(run([&] { dbgvcir_init_ctx(ctx(), &rc, mode, kind, opts, &stream); }), 0) << text;
    snprintf(rc.home_name, sizeof rc.home_name, "H");
  }
  std::string take() {
    std::string s = g_out;
    g_out.clear();
    return s;
  }
  rt::Repo repo;
  kghsrs_stream stream{};
  dbgvcir_ctx rc{};
  std::string text;
};

const std::string kHome = "\nHVD Home = H:\n" + std::string(73, '*') + "\n";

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
  EXPECT_EQ(rc.cols, nullptr);
}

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
  cols[1].flags = DBGVCIR_COL_LAST;
  cols[1].value = &five;
  cols[1].value_len = 4;
  rc.cols = cols;
  rc.col_count = 2;
  rc.flags &= ~uint64_t(DBGVCIR_FIRST_REC);
  ASSERT_EQ(run([&] { dbgvcir_format_record_table(ctx(), &rc, nullptr); }), 0) << text;
  rc.cols = nullptr;
  EXPECT_EQ(take(), "a" + std::string(9, ' ') + " 5" + std::string(19, ' ') + "\nb" + std::string(9, ' ') + " " +
                        std::string(20, ' ') + "\n");
  // Long pieces are cut at the width, a newline within it ends a piece.
  dbgvcir_col c{};
  c.width = 4;
  c.value = "abcdefg\nhi";
  c.value_len = 10;
  std::vector<std::string> pieces;
  const char *p;
  uint32_t n;
  int more;
  do {
    more = dbgvcir_get_next_line(ctx(), &c, &p, &n, 0);
    pieces.emplace_back(p, n);
  } while (more);
  EXPECT_EQ(pieces, (std::vector<std::string>{"abcd", "efg", "hi"}));
}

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
  r.col(1, "T", DBGVCIR_T_TEXT, 10, nullptr, 0);
  init(DBGVCIR_MODE_RECORD, DBGVCIR_KIND_RELATION);
  dbgvcir_set_rec_header(ctx(), &rc, "HM RUN RECORD");
  std::string block = "\n" + std::string(58, '*') + "\nHM RUN RECORD %\n" + std::string(58, '*') + "\n   N" +
                      std::string(29, ' ') + "9\n   T" + std::string(29, ' ') + "<NULL>\n";
  auto numbered = [&](int n) {
    std::string b = block;
    b.replace(b.find('%'), 1, std::to_string(n));
    return b;
  };
  for (int i = 0; i < 2; ++i) ASSERT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, r.link()); }), 0) << text;
  rc.flags |= DBGVCIR_NEW_HOME;
  ASSERT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, r.link()); }), 0) << text;
  ASSERT_EQ(run([&] { dbgvcir_term_ctx(ctx(), &rc); }), 0);
  EXPECT_EQ(take(), kHome + numbered(1) + numbered(2) + "2 rows fetched\n" + kHome + numbered(1) +
                        "1 rows fetched\n\n");
}

TEST_F(Fmt, XmlLayoutsOfNullsAndMarkupStayWellFormed) {
  uint32_t v = 0;
  const char payload[] = "x]]>y<&\"";
  Row r(2);
  r.col(0, "N", DBGVCIR_T_UB4, 4, &v, 0);
  r.col(1, "T", DBGVCIR_T_TEXT, 20, payload, uint16_t(sizeof payload - 1));
  for (uint32_t mode : {DBGVCIR_MODE_XML, DBGVCIR_MODE_XMLELEM}) {
    SCOPED_TRACE(mode);
    init(mode, DBGVCIR_KIND_RELATION);
    snprintf(rc.home_name, sizeof rc.home_name, "a\"b<c");
    snprintf(rc.rec_name, sizeof rc.rec_name, "rel");
    rc.cmd_text = "query rel -p \"t = ']]>'\"";
    rc.cmd_len = uint32_t(strlen(rc.cmd_text));
    ASSERT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, r.link()); }), 0) << text;
    ASSERT_EQ(run([&] { dbgvcir_term_ctx(ctx(), &rc); }), 0);
    std::string out = take();
    if (mode == DBGVCIR_MODE_XML)
      EXPECT_NE(out.find("<N type=\"number\"></N>\n"), std::string::npos) << out;
    else
      EXPECT_NE(out.find("<ATTR name=\"N\" val=\"\" typ=\"number\"></ATTR>\n"), std::string::npos) << out;
    xmlDocPtr doc = xmlReadMemory(out.data(), int(out.size()), "out.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
    ASSERT_NE(doc, nullptr) << out;
    // The text comes back whole from the split CDATA sections.
    xmlChar *all = xmlNodeGetContent(xmlDocGetRootElement(doc));
    EXPECT_NE(std::string(reinterpret_cast<char *>(all)).find(payload), std::string::npos) << out;
    xmlFree(all);
    xmlFreeDoc(doc);
  }
}

TEST_F(Fmt, EmptyResultsAreFramedInEveryLayout) {
  init(DBGVCIR_MODE_XMLELEM, DBGVCIR_KIND_RELATION);
  snprintf(rc.rec_name, sizeof rc.rec_name, "rel");
  rc.cmd_text = "query rel";
  rc.cmd_len = 9;
  ASSERT_EQ(run([&] { dbgvcir_term_ctx(ctx(), &rc); }), 0);
  EXPECT_EQ(take(), "<HVDCI><CMD><![CDATA[query rel]]></CMD>\n<SRC rec_typ=\"rel\">H</SRC>\n</HVDCI>");
  init(DBGVCIR_MODE_XML, DBGVCIR_KIND_INC_BASIC);
  ASSERT_EQ(run([&] { dbgvcir_term_ctx(ctx(), &rc); }), 0);
  EXPECT_EQ(take(), "<INCIDENT_INFO mode=\"basic\">\n<HVD_HOME name=\"H\">\n</HVD_HOME>\n</INCIDENT_INFO>\n");
  // A home change after an empty home writes its count with one newline.
  init(DBGVCIR_MODE_TEXT, DBGVCIR_KIND_INC_BASIC);
  ASSERT_EQ(run([&] { dbgvcir_set_new_header(ctx(), &rc); }), 0);
  EXPECT_EQ(take(), kHome + "0 rows fetched\n");
  rc.flags |= DBGVCIR_MORE_ROWS;
  rc.row_count = 3;
  ASSERT_EQ(run([&] { dbgvcir_term_ctx(ctx(), &rc); }), 0);
  EXPECT_EQ(take(), "First 3 rows fetched (*** more available ***)\n\n");
}

TEST_F(Fmt, RefusalsNameTheirCheck) {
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
  EXPECT_EQ(run([&] { dbgvcir_init_ctx(ctx(), nullptr, 1, 2, 0, &stream); }), 48001);
  EXPECT_NE(text.find("dbgvcir_init_ctx_1"), std::string::npos) << text;
  dbgvcir_ctx fresh{};
  EXPECT_EQ(run([&] { dbgvcir_write_record(ctx(), &fresh, nullptr); }), 48466);
  // Mode 0 passes set-up and is refused at the first write.
  init(0, DBGVCIR_KIND_RELATION);
  Row r(0);
  EXPECT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, r.link()); }), 48001);
  EXPECT_NE(text.find("dbgvcir_write_record_int_2"), std::string::npos) << text;
  // Trace records are not written by this formatter build.
  init(DBGVCIR_MODE_TEXT, DBGVCIR_KIND_TRC);
  EXPECT_EQ(run([&] { dbgvcir_write_record(ctx(), &rc, r.link()); }), 48001);
  EXPECT_NE(text.find("dbgvcir_write_record_int_1"), std::string::npos) << text;
  dbgvcir_term_ctx(ctx(), &rc);
}

}  // namespace
