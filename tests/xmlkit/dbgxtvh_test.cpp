// The HTML-to-text renderer: exact text of paragraphs, breaks, rules,
// lists and tables, wrapping by characters, the errors, and the guards
// against documents that would make it loop or grow without end.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "diag/xmlkit/dbgxtvh.h"
#include "diag/xmlkit/dbgxutl.h"
#include "kernel/kghsc.h"
#include "repository/xml_env.h"

namespace {

using xt::Raised;
using xt::raised;

class Html : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0);
    glo = static_cast<lxglo *>(ctx()->nls.glo);
    if (!glo) {
      dbgfdin_diagctx_init_nls(ctx());
      glo = static_cast<lxglo *>(ctx()->nls.glo);
    }
    ASSERT_NE(lxhLaToId("AMERICAN_AMERICA.UTF8", 0, reinterpret_cast<lxlhd *>(lidbuf), 0, glo),
              nullptr);
  }
  dbgc *ctx() { return repo.ctx(); }
  lxlhd *lid() { return reinterpret_cast<lxlhd *>(lidbuf); }

  // Renders html at width; the text, or the errors in *r.
  std::string render(const std::string &html, uint32_t width, Raised *r = nullptr,
                     bool defaults = false) {
    std::string file = repo.tmp() + "/in.xml";
    xt::put(file, html);
    xt::Tk tk(ctx());
    Raised rd = tk.read(file);
    EXPECT_EQ(rd.err, 0) << rd.stack;
    kgsmp *k = tk.k();
    kghds *h = nullptr;
    std::string out;
    Raised e = raised(k, [&] {
      dbgxutlHeapAlloc(k, ctx()->heap, &h, 1);
      kghsc_compact_stream *s = dbgxtvTransformHtmlToText(
          k, tk.x(), tk.t.doc, defaults ? nullptr : lid(), defaults ? nullptr : glo, width, h);
      if (s->len)
        out.assign(static_cast<char *>(kghscExtractData(k, s->first, 0, s->len, h, 0, nullptr)),
                   size_t(s->len));
      kghscDataElem *first = nullptr;
      int32_t len = 0, cap = 0;
      kghscEnd(k, s, 1, &first, &len, &cap);
    });
    raised(k, [&] { dbgxutlHeapFree(k, ctx()->heap, &h); });
    if (r)
      *r = e;
    else
      EXPECT_EQ(e.err, 0) << e.stack;
    return out;
  }

  static std::string body(const std::string &inner) {
    return "<html><head><title>t</title></head><body>" + inner + "</body></html>";
  }

  rt::Repo repo;
  lxglo *glo = nullptr;
  alignas(8) char lidbuf[LXLHD_SIZE] = {};
};

struct Case {
  const char *name;
  const char *html;  // inside the body
  uint32_t width;
  const char *want;
};

TEST_F(Html, TextParagraphsBreaksAndRules) {
  const Case cases[] = {
      {"paragraph", "<p>hello world</p>", 80, "\n\nhello world"},
      {"whitespace only", "  \n\t  ", 80, ""},
      {"long word broken, next word after a blank", "abcdefghijklmnop x", 11,
       "abcdefghij\nklmnop x"},
      {"word broken over three lines", "abcdefghij k", 5, "abcd\nefgh\nij k"},
      {"words wrap whole", "aaa bbb ccc", 8, "aaa bbb\nccc"},
      {"break", "a<br/>b", 80, "a\nb"},
      {"pending paragraph break before a break", "<p>a</p><br/>b", 80, "\n\na\n\n\nb"},
      {"empty paragraph owes its break", "a<p/>b", 80, "a\n\nb"},
      {"unknown elements are transparent", "<div><span>a</span> <b>b</b></div>", 80, "a b"},
      {"invisible content", "<p>x<tvk_invisible>secret words</tvk_invisible>y</p>", 80,
       "\n\nx y"},
      {"rule as wide as the line", "<hr/>", 11, "\n----------"},
      {"rule in characters", "a<hr tvk_widthc=\"5\"/>b", 80, "a\n-----\nb"},
      {"rule in pixels", "<hr width=\"21\"/>", 80, "\n---"},
      {"rule in percent", "<hr width=\"50%\"/>", 21, "\n----------"},
      {"cdata is text", "<![CDATA[a  b]]>", 80, "a b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(body(c.html), c.width), c.want);
  }
}

TEST_F(Html, Lists) {
  std::string ol12 = "<ol>", ol9 = "<ol>";
  std::string want12, want9;
  for (int i = 1; i <= 12; ++i) {
    std::string item(1, char('a' + i - 1));
    ol12 += "<li>" + item + "</li>";
    want12 += std::string(i > 1 ? "\n" : "") + (i < 10 ? " " : "") + std::to_string(i) + ". " + item;
    if (i <= 9) {
      ol9 += "<li>" + item + "</li>";
      want9 += std::string(i > 1 ? "\n" : "") + std::to_string(i) + ". " + item;
    }
  }
  ol12 += "</ol>";
  ol9 += "</ol>";
  EXPECT_EQ(render(body(ol12), 80), want12);
  EXPECT_EQ(render(body(ol9), 80), want9);
  const Case cases[] = {
      {"wrapping item continues under its text", "<ul><li>aaaa bbbb cccc</li></ul>", 12,
       "* aaaa bbbb\n  cccc"},
      {"list after text starts a line", "x<ul><li>a</li><li>b</li></ul>y", 80, "x\n* a\n* b\n\ny"},
      {"no items prints nothing", "x<ul><p>a</p></ul>", 80, "x"},
      {"nested list indents twice", "<ul><li>a<ul><li>b c</li></ul></li></ul>", 7,
       "* a\n  * b\n    c"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(body(c.html), c.width), c.want);
  }
}

TEST_F(Html, IndentAsWideAsTheLineDoesNotHang) {
  // Three labels fill a six-character line: the indent would leave no room.
  auto t0 = std::chrono::steady_clock::now();
  std::string got = render(body("<ul><li><ul><li><ul><li>abc</li></ul></li></ul></li></ul>"), 7);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(got, "* * * \nabc");
}

TEST_F(Html, Tables) {
  const std::string rows3 = "<tr><td>a</td></tr><tr><td>b</td></tr><tr><td>c</td></tr>";
  const std::string rows2x2 = "<tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr>";
  struct TCase {
    const char *name;
    std::string html;
    uint32_t width;
    std::string want;
  } cases[] = {
      {"two columns at their maxima", "<table><tr><td>a</td><td>bb</td></tr></table>", 80,
       "----------\n| a | bb |\n----------"},
      {"full style separates every row", "<table>" + rows3 + "</table>", 80,
       "-----\n| a |\n-----\n| b |\n-----\n| c |\n-----"},
      {"header only: none between rows 2 and 3",
       "<table tvk_borderstyle=\"headeronly\">" + rows3 + "</table>", 80,
       "-----\n| a |\n-----\n| b |\n| c |\n-----"},
      {"internal: no outer frame", "<table tvk_borderstyle=\"internal\">" + rows2x2 + "</table>",
       80, "a | b \n---------\nc | d "},
      {"border characters",
       "<table tvk_bordercharhorz=\"=\" tvk_bordercharvert=\"!\" tvk_headercharhorz=\"#\""
       " tvk_headercharvert=\"I\" tvk_footercharhorz=\"_\">" +
           rows3 + "</table>",
       80, "#####\nI a I\n#####\n! b !\n=====\n! c !\n_____"},
      {"border of two", "<table border=\"14\"><tr><td>a</td></tr></table>", 80,
       "-------\n-------\n|| a ||\n-------\n-------"},
      {"border zero", "<table border=\"0\"><tr><td>a</td><td>b</td></tr></table>", 80,
       " a  b "},
      {"thead, tbody and tfoot rows after direct rows",
       "<table border=\"0\"><tfoot><tr><td>4</td></tr></tfoot><tbody><tr><td>3</td></tr></tbody>"
       "<thead><tr><td>2</td></tr></thead><tr><td>1</td></tr></table>",
       80, " 1 \n 2 \n 3 \n 4 "},
      {"short row padded with blanks", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
       80, "---------\n| a | b |\n---------\n| c |   |\n---------"},
      {"alignment", "<table><tr><td>abcde</td></tr><tr><td align=\"right\">a</td></tr>"
                    "<tr><td align=\"center\">b</td></tr></table>",
       80,
       "---------\n| abcde |\n---------\n|     a |\n---------\n|   b   |\n---------"},
      {"space character shown as a blank",
       "<table><tr><td tvk_space_char=\"~\">a~b</td></tr></table>", 80,
       "-------\n| a b |\n-------"},
      {"space character wraps as one word",
       "<table tvk_widthc=\"8\"><tr><td tvk_space_char=\"~\">a~b c~d</td></tr></table>", 80,
       "--------\n| a b  |\n| c d  |\n--------"},
      {"table after text starts a line", "x<table><tr><td>a</td></tr></table>y", 80,
       "x\n-----\n| a |\n-----\ny"},
      {"no rows", "x<table></table>", 80, "x"},
      {"no cells", "x<table><tr></tr></table>", 80, "x"},
      {"only empty cells", "x<table><tr><td/><th></th></tr></table>", 80, "x"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(body(c.html), c.width), c.want);
  }
}

TEST_F(Html, TableWidthsAndSizing) {
  // 100%: the last column takes what is left of the 79-character line.
  std::string got = render(body("<table width=\"100%\"><tr><td>a</td><td>bb</td></tr></table>"), 80);
  std::string frame(79, '-');
  EXPECT_EQ(got, frame + "\n| a | bb" + std::string(69, ' ') + " |\n" + frame);

  // Too wide for the line: columns shrink to shares of the room and wrap.
  std::string words = "aaaa bbbb cccc dddd eeee ffff";
  got = render(body("<table><tr><td>" + words + "</td><td>" + words + "</td></tr></table>"), 30);
  // Content width 29 - 7 = 22, eleven characters to each column.
  std::string rule29(29, '-');
  EXPECT_EQ(got, rule29 + "\n| aaaa bbbb   | aaaa bbbb   |\n| cccc dddd   | cccc dddd   |\n"
                 "| eeee ffff   | eeee ffff   |\n" + rule29);

  // Not even the minima fit: the content width shared out, words broken.
  got = render(body("<table><tr><td>abcdefghij</td></tr></table>"), 8);
  EXPECT_EQ(got, "-------\n| abc |\n| def |\n| ghi |\n| j   |\n-------");

  // The frame alone is as wide as the line: one character a column, and
  // the line widened for the table; narrowing it again ends the line.
  got = render(body("<table><tr><td>ab</td><td>cd</td></tr></table>x"), 8);
  EXPECT_EQ(got, "---------\n| a | c |\n| b | d |\n---------\n\nx");
}

TEST_F(Html, WideTableWithoutWidthKeepsToThePageOrItsFrame) {
  // Cells of long words at 80 columns: every line of the table stays within
  // the 79-character line; where the frame and one character a column
  // cannot fit, the table is exactly that minimum wide, and no wider.
  struct {
    uint32_t ncols;
    const char *attrs;
    uint32_t least;      // 0: the frame fits the line
  } cases[] = {
      {4, "", 0},
      {19, "", 0},                // frame 58
      {20, " border=\"0\"", 0},   // frame 40
      {27, "", 1 + 27 * 4},       // frame 82: wider than the line
      {30, "", 1 + 30 * 4},
      {40, " border=\"0\"", 40 * 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ncols);
    std::string row;
    for (uint32_t i = 0; i < c.ncols; ++i) row += "<td>abcdefghijkl mnopqrstuvwx</td>";
    std::string got = render(body(std::string("<table") + c.attrs + "><tr>" + row + "</tr></table>"), 80);
    size_t lines = 0, first = 0;
    for (size_t at = 0; at <= got.size();) {
      size_t nl = got.find('\n', at);
      if (nl == std::string::npos) nl = got.size();
      size_t w = nl - at;
      if (w) {
        if (!lines) first = w;
        EXPECT_EQ(w, first) << got.substr(at, w);   // one width for the whole table
        if (c.least)
          EXPECT_EQ(w, c.least) << got.substr(at, w);
        else
          EXPECT_LE(w, 79u) << got.substr(at, w);
        ++lines;
      }
      at = nl + 1;
    }
    // Borders (when drawn) and the words, each on a line of its own.
    EXPECT_GE(lines, 2u);
  }
}

TEST_F(Html, MultibyteTextIsCutBetweenCharacters) {
  // Five two-byte characters on a four-character line.
  std::string e = "\xc3\xa9";
  EXPECT_EQ(render(body(e + e + e + e + e), 5), e + e + e + e + "\n" + e);
  // Measured by characters in a table cell: three characters, six bytes.
  std::string w = "\xe2\x82\xac";
  EXPECT_EQ(render(body("<table><tr><td>" + w + w + w + "</td></tr></table>"), 80),
            "-------\n| " + w + w + w + " |\n-------");
}

TEST_F(Html, Errors) {
  Raised r;
  render("<html><head/></html>", 80, &r);
  EXPECT_EQ(r.newest(), DBGXTV_ERR_NOBODY) << r.stack;
  render(body("x"), 1, &r);
  EXPECT_NE(r.err, 0);
  EXPECT_NE(r.stack.find("dbgxtvTransformHtmlToText:4"), std::string::npos) << r.stack;
  render(body("<table border=\"x\"><tr><td>a</td></tr></table>"), 80, &r);
  EXPECT_NE(r.stack.find("dbgxtvConvStrToInt:1"), std::string::npos) << r.stack;
  // A good rendering after failed ones: nothing was left behind.
  EXPECT_EQ(render(body("<p>ok</p>"), 80), "\n\nok");
}

TEST_F(Html, HostileTablesFinishWithBoundedOutput) {
  // More columns than characters with a huge border.
  std::string cols;
  for (int i = 0; i < 100; ++i) cols += "<td>x</td>";
  auto t0 = std::chrono::steady_clock::now();
  std::string got = render(body("<table border=\"4000000000\"><tr>" + cols + "</tr></table>"), 20);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_LT(got.size(), 2000u);
  EXPECT_EQ(got.find('-'), std::string::npos);  // no border lines at all

  // Twenty tables nested in cells.
  std::string nested = "x";
  for (int i = 0; i < 20; ++i) nested = "<table><tr><td>" + nested + "</td></tr></table>";
  t0 = std::chrono::steady_clock::now();
  got = render(body(nested), 80);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_LT(got.size(), 4000u);
  EXPECT_NE(got.find('x'), std::string::npos);
}

TEST_F(Html, LanguageDefaultsComeFromTheUserContext) {
  Raised r;
  std::string got = render(body("<p>a b</p>"), 80, &r, true);
  kgsmu *u = ctx()->gp->kgsmup_;
  if (u && u->kgsulid_ && u->kgsuglo_) {
    EXPECT_EQ(r.err, 0) << r.stack;
    EXPECT_EQ(got, "\n\na b");
  } else {
    EXPECT_TRUE(r.stack.find("dbgxtvTransformHtmlToText:2") != std::string::npos ||
                r.stack.find("dbgxtvTransformHtmlToText:3") != std::string::npos)
        << r.stack;
  }
}

}  // namespace
