// The viewer file handle over files written by the trace writer: display
// paths, maximum level, XML record output, the text search and the
// standard-output stream.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstdarg>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "diag/language/dbgvp.h"
#include "diag/trace/dbgtf.h"
#include "diag/viewer/dbgvf.h"
#include "viewer/viewer_env.h"

namespace {

using Seen = std::tuple<uint32_t, uint32_t, std::string>;

using vt::label;

constexpr uint32_t TR = DBGTE_TR, SE = DBGTE_SECT, DU = DBGTE_DUMP, SEE = DBGTE_SECT_END, DUE = DBGTE_DUMP_END;

using vt::capture;
using vt::captured;

class Vf : public vt::TraceFiles {
 protected:
  Vf() : TraceFiles("dbgvf_test.cpp") {}
  dbgvf_fhdl h{};
  bool up = false;

  void TearDown() override {
    if (up) {
      EXPECT_EQ(dbgvf_term_fhdl(e.ctx, &h), 1) << err();
    }
  }

  // s1 { p1, dump "Data block" { e1, inner { deep } }, p2 }, then s2 with a
  // second "Data block" dump.
  dbgtfFile *tree(const char *name = "tree.trc") {
    return write(name, [&] {
      dbgtGrp s1{}, d{}, in{}, s2{}, d2{};
      begin(&s1, DBGT_GRP_SECT, "s1");
      trc("p1");
      begin(&d, DBGT_GRP_DUMP, "Data block");
      trc("e1");
      begin(&in, DBGT_GRP_SECT, "inner");
      trc("deep");
      end(&in);
      end(&d);
      trc("p2");
      end(&s1);
      begin(&s2, DBGT_GRP_SECT, "s2");
      begin(&d2, DBGT_GRP_DUMP, "Data block");
      trc("e2");
      end(&d2);
      end(&s2);
      trc("tail");
    });
  }
  void init(std::initializer_list<dbgtfFile *> files) {
    ASSERT_EQ(dbgvf_init_fhdl(e.ctx, &h), 1) << err();
    up = true;
    for (dbgtfFile *f : files) ASSERT_EQ(dbgtnAddFile(e.ctx, &h.nav_dbgvf_fhdl, f), 1) << err();
  }
  std::vector<Seen> drain(size_t max = 100000) {
    std::vector<Seen> out;
    dbgte_rec *r = nullptr;
    while (out.size() < max) {
      if (!dbgvf_fetch(e.ctx, &h, &r)) {
        std::string t = err();
        EXPECT_NE(t.find("48907"), std::string::npos) << t;
        EXPECT_EQ(r, nullptr);
        break;
      }
      if (r->type_dbgte_rec == DBGTE_FREE && label(r).rfind("Trace file ", 0) == 0) continue;
      out.emplace_back(r->type_dbgte_rec, r->level_dbgte_rec, label(r));
    }
    return out;
  }
  void term() {
    EXPECT_EQ(dbgvf_term_fhdl(e.ctx, &h), 1) << err();
    up = false;
  }
};

// Display paths over "/*/dump[nm='Data block']".
TEST_F(Vf, DisplayModes) {
  struct Case {
    const char *display;  // null: none
    const char *pred;
    uint32_t maxlevel;
    std::vector<Seen> want;
  };
  const char *p = "/*/dump[nm='Data block']";
  std::vector<Seen> all = {{SE, 1, "s1"},  {TR, 1, "p1"},  {DU, 2, "Data block"}, {TR, 2, "e1"},
                           {SE, 3, "inner"}, {TR, 3, "deep"}, {SEE, 3, ""},         {DUE, 2, ""},
                           {TR, 1, "p2"},  {SEE, 1, ""},   {SE, 1, "s2"},         {DU, 2, "Data block"},
                           {TR, 2, "e2"},  {DUE, 2, ""},   {SEE, 1, ""},          {TR, 0, "tail"}};
  std::vector<Case> cases = {
      {nullptr, p, 0xffffffff,
       {{DU, 2, "Data block"}, {TR, 2, "e1"}, {DUE, 2, ""}, {DU, 2, "Data block"}, {TR, 2, "e2"}, {DUE, 2, ""}}},
      // The innermost open node of each match (the dump itself for its
      // begin record), once: the fetch goes on behind it.
      {"../", p, 0xffffffff, {{DU, 2, "Data block"}, {DU, 2, "Data block"}}},
      // Whole subtrees of the matched path's root node, levels counted
      // from it, each ending with its end record; the main scan goes on
      // behind them.
      {"/*", p, 0xffffffff,
       {{DU, 1, "Data block"}, {TR, 1, "e1"}, {SE, 2, "inner"}, {TR, 2, "deep"}, {SEE, 2, ""}, {DUE, 1, ""},
        {DU, 1, "Data block"}, {TR, 1, "e2"}, {DUE, 1, ""}}},
      // A level above the matched path's root passes every record over.
      {"/?/*", p, 0xffffffff, {}},
      // Subtrees still obey the maximum level.
      {"/*", p, 1, {{DU, 1, "Data block"}, {TR, 1, "e1"}, {DUE, 1, ""}, {DU, 1, "Data block"}, {TR, 1, "e2"},
                   {DUE, 1, ""}}},
      // Without a path predicate a display path changes nothing.
      {"/*", nullptr, 0xffffffff, all},
      {"../", nullptr, 0xffffffff, all},
      {nullptr, nullptr, 1,
       {{SE, 1, "s1"}, {TR, 1, "p1"}, {TR, 1, "p2"}, {SEE, 1, ""}, {SE, 1, "s2"}, {SEE, 1, ""}, {TR, 0, "tail"}}},
  };
  int n = 0;
  for (const Case &c : cases) {
    dbgtfFile *f = tree(("t" + std::to_string(n++) + ".trc").c_str());
    init({f});
    if (c.pred) {
      ASSERT_EQ(dbgvf_add_predicate(e.ctx, &h, c.pred), 1) << err();
    }
    if (c.display) {
      ASSERT_EQ(dbgvf_add_display_path(e.ctx, &h, c.display), 1) << err();
      EXPECT_TRUE(h.flags_dbgvf_fhdl & DBGVF_F_DISPLAY);
    }
    h.maxlevel_dbgvf_fhdl = c.maxlevel;
    EXPECT_EQ(drain(), c.want) << (c.display ? c.display : "-") << " " << (c.pred ? c.pred : "-");
    if (c.display && !c.pred) {
      EXPECT_FALSE(h.flags_dbgvf_fhdl & DBGVF_F_DISPLAY);
      EXPECT_EQ(h.disp_dbgvf_fhdl, nullptr);
    }
    term();
  }
}

TEST_F(Vf, TypeFilterAndNewFileFlag) {
  dbgtfFile *a = tree("a.trc");
  dbgtfFile *b = write("b.trc", [&] { trc("only"); });
  init({a, b});
  ASSERT_EQ(dbgvf_add_type_filter(e.ctx, &h, DBGTN_T_SECT | DBGTN_T_DUMP), 1);
  dbgte_rec *r = nullptr;
  std::vector<Seen> got;
  int newFiles = 0;
  while (dbgvf_fetch(e.ctx, &h, &r)) {
    if (h.flags_dbgvf_fhdl & DBGVF_F_NEWFILE) {
      newFiles++;
      h.flags_dbgvf_fhdl &= ~DBGVF_F_NEWFILE;
    }
    got.emplace_back(r->type_dbgte_rec, r->level_dbgte_rec, label(r));
  }
  EXPECT_NE(err().find("48907"), std::string::npos);
  for (const Seen &s : got) EXPECT_NE(std::get<0>(s), TR);
  EXPECT_EQ(got.size(), 10u);
  EXPECT_EQ(newFiles, 0);  // the second file holds no section
}

TEST_F(Vf, DisplayParse) {
  struct Case {
    const char *text;
    uint32_t dir, level, mode;
  };
  const Case cases[] = {
      {"/*", DBGVP_DISP_FWD, 1, DBGVP_DISP_SUBTREE},
      {"../", DBGVP_DISP_BWD, 1, DBGVP_DISP_NODE},
      {"/?/*", DBGVP_DISP_FWD, 2, DBGVP_DISP_SUBTREE},
      {"/?/?/.", DBGVP_DISP_FWD, 3, DBGVP_DISP_NODE},
      {"../../*", DBGVP_DISP_BWD, 2, DBGVP_DISP_SUBTREE},
      {"../.", DBGVP_DISP_BWD, 1, DBGVP_DISP_NODE},
      {"/../*", DBGVP_DISP_FWD, 2, DBGVP_DISP_SUBTREE},
      {"/../.", DBGVP_DISP_FWD, 2, DBGVP_DISP_NODE},
  };
  for (const Case &c : cases) {
    dbgvpdisp *d = nullptr;
    ASSERT_EQ(dbgvf_display_parse(e.ctx, c.text, &d), 1) << c.text << err();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->dir_dbgvpdisp, c.dir) << c.text;
    EXPECT_EQ(d->steps_dbgvpdisp, c.level) << c.text;
    EXPECT_EQ(d->mode_dbgvpdisp, c.mode) << c.text;
    EXPECT_EQ(dbgvf_display_cleanup(e.ctx, d), 1);
  }
  dbgvpdisp *d = reinterpret_cast<dbgvpdisp *>(1);
  // A second mode is refused.
  EXPECT_EQ(dbgvf_display_parse(e.ctx, "*/*", &d), 0);
  EXPECT_NE(err().find("484"), std::string::npos);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(dbgvf_display_parse(e.ctx, nullptr, &d), 0);
  EXPECT_NE(err().find("dbgvf_display_parse_1"), std::string::npos);
  EXPECT_EQ(dbgvf_display_parse(e.ctx, "/*", nullptr), 0);
  EXPECT_NE(err().find("dbgvf_display_parse_2"), std::string::npos);
  EXPECT_EQ(dbgvf_display_cleanup(e.ctx, nullptr), 0);
  EXPECT_NE(err().find("dbgvf_display_cleanup_1"), std::string::npos);
  // The dump.
  ASSERT_EQ(dbgvf_display_parse(e.ctx, "../", &d), 1);
  auto saved = e.ctx->printf_out;
  e.ctx->printf_out = capture;
  captured.clear();
  dbgvf_display_dump(e.ctx, d);
  e.ctx->printf_out = saved;
  EXPECT_EQ(captured,
            "\n************* Display Options *************\nLevel = 1\nFrom leaf\nNode only\n"
            "\n*******************************************\n\n");
  EXPECT_EQ(dbgvf_display_cleanup(e.ctx, d), 1);
}

TEST_F(Vf, ErrorsOfFetchAndConfiguration) {
  // No files.
  init({});
  dbgte_rec *r = reinterpret_cast<dbgte_rec *>(8);
  EXPECT_EQ(dbgvf_fetch(e.ctx, &h, &r), 0);
  EXPECT_NE(err().find("48908"), std::string::npos);
  EXPECT_EQ(r, nullptr);
  term();
  // A malformed position text is reported before anything is read.
  dbgtfFile *f = tree();
  init({f});
  h.posstr_dbgvf_fhdl = "[3,100]";
  h.flags_dbgvf_fhdl |= DBGVF_F_POSSTART;
  h.startmode_dbgvf_fhdl = 1;
  EXPECT_EQ(dbgvf_fetch(e.ctx, &h, &r), 0);
  EXPECT_NE(err().find("48914"), std::string::npos);
  term();
  // Configuration after the first fetch.
  f = tree();
  init({f});
  ASSERT_EQ(dbgvf_fetch(e.ctx, &h, &r), 1) << err();
  EXPECT_EQ(dbgvf_add_predicate(e.ctx, &h, "/dump"), 0);
  EXPECT_NE(err().find("48910"), std::string::npos);
  EXPECT_EQ(dbgvf_add_type_filter(e.ctx, &h, 2), 0);
  EXPECT_NE(err().find("48910"), std::string::npos);
  EXPECT_EQ(dbgvf_add_display_path(e.ctx, &h, "/*"), 0);
  EXPECT_NE(err().find("48910"), std::string::npos);
  EXPECT_FALSE(h.flags_dbgvf_fhdl & (DBGVF_F_PRED | DBGVF_F_TFILTER | DBGVF_F_DISPLAY));
  // Null arguments and the null context.
  EXPECT_EQ(dbgvf_fetch(e.ctx, &h, nullptr), 0);
  EXPECT_NE(err().find("dbgvf_fetch_2"), std::string::npos);
  EXPECT_EQ(dbgvf_fetch(e.ctx, nullptr, &r), 0);
  EXPECT_NE(err().find("dbgvf_fetch_1"), std::string::npos);
  EXPECT_EQ(dbgvf_add_predicate(e.ctx, &h, nullptr), 0);
  EXPECT_NE(err().find("dbgvf_add_predicate_2"), std::string::npos);
  EXPECT_EQ(dbgvf_fetch(nullptr, &h, &r), 0);
  EXPECT_EQ(err(), "");
  term();
  // Ending a cleared or ended handle does nothing.
  EXPECT_EQ(dbgvf_term_fhdl(e.ctx, &h), 1);
  EXPECT_EQ(dbgvf_term_fhdl(e.ctx, &h), 1);
}

class Out : public Vf {
 protected:
  std::string dir;
  void SetUp() override { dir = e.dir.path(); }
  std::string outPath() { return dir + "/out.xml"; }
};

// Two files through fetch: the document's frame, file switches and
// section indentation; the document is well formed.
TEST_F(Out, TwoFilesToAFile) {
  dbgtfFile *a = write("xa.trc", [&] {
    dbgtGrp s{};
    begin(&s, DBGT_GRP_SECT, "sec <&\"> one");
    trc("in ]]> cdata");
    end(&s);
  });
  dbgtfFile *b = write("xb.trc", [&] { trc("second"); });
  init({a, b});
  ASSERT_EQ(dbgvf_set_output_file(e.ctx, &h, dir.c_str(), "out.xml", 1), 1) << err();
  EXPECT_EQ(dbgvf_set_output_file(e.ctx, &h, dir.c_str(), "out.xml", 1), 0);
  EXPECT_NE(err().find("dbgvf_set_output_file-4"), std::string::npos);
  drain();
  term();
  std::string doc = qt::read_file(outPath());
  std::istringstream in(doc);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 6u) << doc;
  EXPECT_EQ(lines[0], "<TRACE>");
  EXPECT_EQ(lines[1].rfind("<FILE fname=\"", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("xa.trc"), std::string::npos);
  EXPECT_EQ(lines[lines.size() - 2], "</FILE>");
  EXPECT_EQ(lines.back(), "</TRACE>");
  size_t secOpen = 0, secClose = 0, switchAt = 0;
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i].rfind("<SECTION ", 0) == 0) secOpen = i;
    if (lines[i] == "</SECTION>") secClose = i;
    if (lines[i] == "</FILE>" && i + 1 < lines.size() && lines[i + 1].rfind("<FILE ", 0) == 0) switchAt = i;
  }
  ASSERT_GT(secOpen, 0u) << doc;
  EXPECT_EQ(lines[secOpen + 1].rfind("    <PAYLOAD><![CDATA[", 0), 0u) << doc;
  ASSERT_GT(secClose, secOpen);
  EXPECT_EQ(lines[secClose - 1], "    </TRE>");
  EXPECT_NE(lines[secOpen].find("nm=\"sec &lt;&amp;&quot;&gt; one\""), std::string::npos) << lines[secOpen];
  ASSERT_GT(switchAt, secClose) << doc;
  EXPECT_NE(lines[switchAt + 1].find("xb.trc"), std::string::npos);
  EXPECT_NE(doc.find("in ]]]]><![CDATA[> cdata"), std::string::npos) << doc;
  xmlDocPtr x = xmlReadMemory(doc.data(), int(doc.size()), "out.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
  ASSERT_NE(x, nullptr) << doc;
  xmlNodePtr root = xmlDocGetRootElement(x);
  EXPECT_STREQ(reinterpret_cast<const char *>(root->name), "TRACE");
  xmlFreeDoc(x);
}

// One record written by hand: attribute values by type, an empty payload.
TEST_F(Out, AttributesAndEmptyPayload) {
  vt::MemFile m;
  m.init(e.ctx);
  init({});
  ASSERT_EQ(dbgvf_set_output_file(e.ctx, &h, dir.c_str(), "out.xml", 2), 1) << err();
  dbgte_rec r{};
  r.type_dbgte_rec = DBGTE_TR;
  r.pos_dbgte_rec = {DBGTE_POS_DATA, 7, 0, 0, &m.f};
  r.line_dbgte_rec = 3;
  const char *txt = "a\"b";
  dbgaParsedAttr *at = r.attr_dbgte_rec;
  at[0].cname = "neg";
  at[0].cnamel = 3;
  at[0].vtype = DBGA_T_UB8;
  at[0].sign = 1;
  at[0].val.s = -5;
  at[1].sname = "uns";
  at[1].snamel = 3;
  at[1].vtype = DBGA_T_UB8;
  at[1].val.s = -5;
  at[2].cname = "s";
  at[2].cnamel = 1;
  at[2].vtype = DBGA_T_STR;
  at[2].valp = txt;
  at[2].vlen = 3;
  r.nattr_dbgte_rec = 3;
  EXPECT_EQ(dbgvf_output_rec(e.ctx, &h, &r, 0), 1) << err();
  EXPECT_EQ(dbgvf_output_rec(e.ctx, &h, nullptr, 0), 0);
  EXPECT_NE(err().find("dbgvf_output_rec_1"), std::string::npos);
  EXPECT_EQ(dbgvf_output_rec(e.ctx, &h, nullptr, 1), 1);
  std::string doc = qt::read_file(outPath());
  EXPECT_EQ(doc,
            "<TRACE>\n<FILE fname=\"mem.trc\">\n"
            "<TR  level=\"0\" pos=\"[1,7,0,0]\"  src_line=\"3\" byte_pos=\"7\" >\n"
            "<PAYLOAD><![CDATA[]]></PAYLOAD>\n"
            "<ATTR cnam=\"neg\" val=\"-5\" typ=\"number\" ></ATTR>\n"
            "<ATTR snam=\"uns\" val=\"18446744073709551611\" typ=\"number\" ></ATTR>\n"
            "<ATTR cnam=\"s\" val=\"a&quot;b\" typ=\"string\" ></ATTR>\n"
            "</TR>\n</FILE>\n</TRACE>\n");
  xmlDocPtr x = xmlReadMemory(doc.data(), int(doc.size()), "out.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
  EXPECT_NE(x, nullptr);
  if (x) xmlFreeDoc(x);
}

// A handle ended before the end of data finishes its document.
TEST_F(Out, EndingEarlyClosesTheDocument) {
  dbgtfFile *f = tree();
  init({f});
  ASSERT_EQ(dbgvf_set_output_file(e.ctx, &h, dir.c_str(), "out.xml", 1), 1) << err();
  dbgte_rec *r = nullptr;
  for (int i = 0; i < 3; i++) ASSERT_EQ(dbgvf_fetch(e.ctx, &h, &r), 1) << err();
  term();
  std::string doc = qt::read_file(outPath());
  ASSERT_GE(doc.size(), 17u);
  EXPECT_EQ(doc.substr(doc.size() - 17), "</FILE>\n</TRACE>\n");
}

TEST_F(Out, SetterErrors) {
  init({});
  EXPECT_EQ(dbgvf_set_output_file(e.ctx, &h, dir.c_str(), "out.xml", 3), 0);
  EXPECT_NE(err().find("48915"), std::string::npos);
  EXPECT_EQ(dbgvf_set_output_to_stdout(e.ctx, &h, 0), 0);
  EXPECT_NE(err().find("48915"), std::string::npos);
  EXPECT_EQ(dbgvf_set_output_file(e.ctx, &h, (dir + "/missing/dir").c_str(), "out.xml", 1), 0);
  std::string t = err();
  EXPECT_NE(t.find("48916"), std::string::npos) << t;
  EXPECT_NE(t.find("missing/dir"), std::string::npos) << t;
  EXPECT_EQ(h.outblk_dbgvf_fhdl, nullptr);
  EXPECT_FALSE(h.flags_dbgvf_fhdl & DBGVF_F_OUTPUT);
  const struct {
    const char *d, *n, *tag;
  } nulls[] = {{nullptr, "x", "dbgvf_set_output_file-2"}, {"x", nullptr, "dbgvf_set_output_file-3"}};
  for (const auto &c : nulls) {
    EXPECT_EQ(dbgvf_set_output_file(e.ctx, &h, c.d, c.n, 1), 0);
    EXPECT_NE(err().find(c.tag), std::string::npos);
  }
  ASSERT_EQ(dbgvf_set_output_to_stdout(e.ctx, &h, 1), 1) << err();
  EXPECT_TRUE(h.flags_dbgvf_fhdl & DBGVF_F_STDOUT);
  EXPECT_EQ(dbgvf_set_output_to_stdout(e.ctx, &h, 1), 0);
  EXPECT_NE(err().find("dbgvf_set_output_to_stdout-2"), std::string::npos);
  EXPECT_EQ(dbgvf_set_output_to_stdout(nullptr, &h, 1), 0);
}

TEST_F(Out, StdoutStream) {
  kghsrs_stream s{0, &dbgvf_stdout_stream_cbk};
  kgsmp *gp = e.ctx->gp;
  EXPECT_EQ(s.cbk->type(gp, &s), 22);
  EXPECT_EQ(s.cbk->seek(gp, &s, 10, 1), 0);
  EXPECT_EQ(s.cbk->flush(gp, &s, 0), 0);
  EXPECT_EQ(s.cbk->bufsize(gp, &s), 0xffffffffu);
  char buf[4] = {1, 2, 3, 4};
  uint32_t n = 4;
  s.cbk->read(gp, &s, &n, buf);
  EXPECT_EQ(buf[0], 1);
  testing::internal::CaptureStdout();
  n = 6;
  EXPECT_EQ(s.cbk->write(gp, &s, &n, "hello\n"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello\n");
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(err(), "");
}

// The text search over a file of ten numbered lines of 50 bytes.
class Text : public Vf {
 protected:
  std::string dir, file, content;
  void SetUp() override {
    dir = e.dir.path();
    file = dir + "/text.trc";
    for (int i = 1; i <= 10; i++) {
      char l[64];
      std::snprintf(l, sizeof l, "line %02d %041d\n", i, i);
      content += l;
    }
    std::ofstream(file, std::ios::binary) << content;
  }
  std::string out() { return qt::read_file(dir + "/win.txt"); }
};

TEST_F(Text, Windows) {
  ASSERT_EQ(content.size(), 500u);
  struct Case {
    const char *what;
    uint32_t mode;
    uint64_t off;
    uint32_t line;
    uint64_t bb, ba;
    uint32_t lb, la;
    std::string want;
    uint64_t gotbb, gotba;
    uint32_t gotlb, gotla;
  };
  const std::string c = content;
  const Case cases[] = {
      {"offset 100, 100 around", 2, 100, 0, 100, 100, 0, 0, c.substr(0, 200), 100, 100, 0, 0},
      {"offset 120, 30 around", 2, 120, 0, 30, 30, 0, 0, c.substr(50, 100), 70, 30, 0, 0},
      {"past the end", 2, 900, 0, 420, 0, 0, 0, c.substr(450), 50, 0, 0, 0},
      {"on a newline", 2, 99, 0, 0, 1, 0, 0, c.substr(50, 50), 49, 1, 0, 0},
      {"line start, nothing", 2, 100, 0, 0, 0, 0, 0, "", 0, 0, 0, 0},
      {"lines 3 +-1", 1, 0, 3, 0, 0, 1, 1, c.substr(50, 150), 0, 0, 1, 1},
      {"more before than lines", 1, 0, 3, 0, 0, 5, 0, c.substr(0, 150), 0, 0, 2, 0},
      {"after past the end", 1, 0, 9, 0, 0, 0, 5, c.substr(400), 0, 0, 0, 1},
  };
  for (const Case &k : cases) {
    dbgvf_txtpos p{k.off, k.line};
    dbgvf_txtwin w{k.mode, k.bb, k.lb, k.ba, k.la};
    ASSERT_EQ(dbgvf_get_trace_in_text(e.ctx, file.c_str(), dir.c_str(), "win.txt", &p, &w), 1) << k.what << err();
    EXPECT_EQ(out(), k.want) << k.what;
    if (k.mode == 2) {
      EXPECT_EQ(w.bbefore_dbgvf_txtwin, k.gotbb) << k.what;
      EXPECT_EQ(w.bafter_dbgvf_txtwin, k.gotba) << k.what;
      EXPECT_EQ(w.bbefore_dbgvf_txtwin + w.bafter_dbgvf_txtwin, k.want.size()) << k.what;
    } else {
      EXPECT_EQ(w.lbefore_dbgvf_txtwin, k.gotlb) << k.what;
      EXPECT_EQ(w.lafter_dbgvf_txtwin, k.gotla) << k.what;
    }
  }
}

TEST_F(Text, Errors) {
  dbgvf_txtpos p{0, 40};
  dbgvf_txtwin w{1, 0, 3, 0, 0};
  EXPECT_EQ(dbgvf_get_trace_in_text(e.ctx, file.c_str(), dir.c_str(), "win.txt", &p, &w), 0);
  EXPECT_NE(err().find("48927"), std::string::npos);
  // Mode 0 is refused before any file is opened.
  dbgvf_txtwin z{0, 0, 0, 0, 0};
  EXPECT_EQ(dbgvf_get_trace_in_text(e.ctx, file.c_str(), dir.c_str(), "zero.txt", &p, &z), 0);
  EXPECT_NE(err().find("48926"), std::string::npos);
  EXPECT_FALSE(std::ifstream(dir + "/zero.txt").good());
  EXPECT_EQ(dbgvf_get_trace_in_text(e.ctx, file.c_str(), (dir + "/nodir").c_str(), "x.txt", &p, &w), 0);
  EXPECT_NE(err().find("48916"), std::string::npos);
  const char *tags[] = {"dbgvf_get_trace_in_text-1", "dbgvf_get_trace_in_text-2", "dbgvf_get_trace_in_text-3",
                        "dbgvf_get_trace_in_text-4"};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(dbgvf_get_trace_in_text(e.ctx, i == 0 ? nullptr : file.c_str(), dir.c_str(),
                                      i == 2 ? nullptr : "x.txt", i == 1 ? nullptr : &p, i == 3 ? nullptr : &w),
              0);
    EXPECT_NE(err().find(tags[i]), std::string::npos) << i;
  }
  // A missing trace file: the file layer's error.
  dbgvf_txtwin ok{2, 0, 0, 10, 0};
  EXPECT_EQ(dbgvf_get_trace_in_text(e.ctx, (dir + "/none.trc").c_str(), dir.c_str(), "x.txt", &p, &ok), 0);
  EXPECT_NE(err(), "");
}

}  // namespace
