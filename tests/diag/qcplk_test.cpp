#include "qt_paths.h"
#include "diag/core/qcplk.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TabRow {
  std::string text;
  uint32_t id;
  uint32_t flags;
};

std::vector<TabRow> readTable() {
  std::ifstream in(std::string(QUILL_SOURCE_DIR) + "/diag/core/qcplk.tab");
  std::vector<TabRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    TabRow r;
    std::string f;
    ls >> r.text >> r.id >> f;
    r.flags = uint32_t(std::stoul(f, nullptr, 0));
    rows.push_back(r);
  }
  return rows;
}

std::string rowText(const qcplkrow *r) { return std::string(qcplk_str + r->off_qcplkrow, r->len_qcplkrow); }

// The lookup as documented: salted multiplicative hash, then one
// displacement probe.
uint32_t expectedRow(const std::string &t) {
  uint32_t h = 0x9e3779b9u;
  for (unsigned char c : t) {
    h += c;
    h = h * 0x4000001u + (h >> 6);
  }
  return ((h >> 22) ^ qcplk_bval[h & 1023]) & 0xFFFF;
}

TEST(KeywordTable, EveryRowOfTheTableIsFoundAtItsHashedRow) {
  std::vector<TabRow> rows = readTable();
  ASSERT_EQ(rows.size(), 1828u);
  ASSERT_EQ(qcplk_tab_count, 1830u);
  std::set<uint32_t> used;
  for (const TabRow &r : rows) {
    const qcplkrow *k = qcplk_s2k(r.text.data(), r.text.size());
    ASSERT_NE(k, nullptr) << r.text;
    EXPECT_EQ(rowText(k), r.text);
    EXPECT_EQ(k->id_qcplkrow, r.id) << r.text;
    EXPECT_EQ(k->flags_qcplkrow, r.flags) << r.text;
    EXPECT_EQ(uint32_t(k - qcplk_tab), expectedRow(r.text)) << r.text;
    EXPECT_TRUE(used.insert(uint32_t(k - qcplk_tab)).second) << r.text;
    // The hash computed while scanning gives the same row.
    uint32_t h = qcplk_salt;
    for (unsigned char c : r.text) h = qcplkHashStep(h, c);
    EXPECT_EQ(qcplk_hs2k(h, r.text.data(), r.text.size()), k);
  }
  for (uint16_t b : qcplk_bval) EXPECT_LT(b, 2048u);

  // 27 punctuation rows; the words (1800 and the data-loader row) upper
  // case and in byte order.
  int punct = 0;
  std::vector<std::string> words;
  for (const TabRow &r : rows) {
    if (std::isalpha(static_cast<unsigned char>(r.text[0])))
      words.push_back(r.text);
    else
      punct++;
  }
  EXPECT_EQ(punct, 27);
  EXPECT_EQ(words.size(), 1801u);
  for (size_t i = 1; i < words.size(); i++) EXPECT_LT(words[i - 1], words[i]);
  for (const std::string &w : words)
    EXPECT_EQ(w.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$"), std::string::npos) << w;
}

TEST(KeywordTable, RowsTheLexerAndTheEventParserRelyOn) {
  const std::map<std::string, uint32_t> ids = {
      {"!", 230}, {"!=", 1535}, {"&", 216}, {"(", 225}, {")", 229}, {"*", 232}, {"+", 227},
      {",", 219}, {"-", 220}, {".", 226}, {"/", 231}, {":", 218}, {";", 1175}, {"<", 224},
      {"<<", 96}, {"<=", 1534}, {"=", 221}, {"=>", 1120}, {">", 222}, {">=", 1533},
      {"@", 234}, {"[", 223}, {"]", 228}, {"^", 233}, {"{", 1647}, {"|", 217}, {"}", 1648},
      {"OFF", 182}, {"IMMEDIATE", 79}, {"HELP", 1649}, {"NAME", 670}, {"FOREVER", 1585},
      {"CRASH", 1590}, {"DEBUGGER", 1589}, {"DEBUG", 426}, {"TVKDEBUG", 1584}, {"ALL", 6},
      {"LIFE", 1591}, {"LIFETIME", 1592}, {"AFTER", 46}, {"TIMES", 1594},
      {"OCCURENCES", 1593}, {"TYPE", 288}, {"INCREMENT", 82}, {"INCR", 1583},
      {"DECREMENT", 801}, {"DECR", 1587}, {"CONST", 1586}, {"CONSTANT", 1588},
      {"CONTEXT", 490}, {"TRACE", 421}, {"BINARY_DOUBLE_INFINITY", 943},
      {"BINARY_DOUBLE_NAN", 944}, {"BINARY_FLOAT_INFINITY", 946}, {"BINARY_FLOAT_NAN", 947}};
  for (const auto &[text, id] : ids) {
    const qcplkrow *k = qcplk_s2k(text.data(), text.size());
    ASSERT_NE(k, nullptr) << text;
    EXPECT_EQ(k->id_qcplkrow, id) << text;
    size_t len = 0;
    const char *canon = qcplkText(id, &len);
    EXPECT_EQ(std::string(canon, len), text);
  }
}

TEST(KeywordTable, FlagCountsAndIdsWithoutText) {
  int ident = 0, reserved = 0, resopt = 0, alternate = 0, colval = 0, empty = 0;
  for (uint32_t r = 0; r < qcplk_tab_count; r++) {
    uint32_t f = qcplk_tab[r].flags_qcplkrow;
    ident += f == QCPLK_IDENT;
    reserved += (f & QCPLK_RESERVED) != 0;
    resopt += (f & QCPLK_RESOPT) != 0;
    alternate += (f & QCPLK_ALTERNATE) != 0;
    colval += (f & QCPLK_COLVAL) != 0;
    empty += qcplk_tab[r].len_qcplkrow == 0;
  }
  EXPECT_EQ(ident, 1677);
  EXPECT_EQ(reserved, 100);
  EXPECT_EQ(resopt, 29);
  EXPECT_EQ(alternate, 26);
  EXPECT_EQ(colval, 2);
  EXPECT_EQ(empty, 2);

  // Ids without text point at an empty row; every other id at the row that
  // spells it canonically.
  for (uint32_t id : {0u, 1u, 2u, 3u, 940u, 941u, 1143u}) {
    EXPECT_EQ(qcplk_tab[qcplk_id[id]].len_qcplkrow, 0u) << id;
  }
  int with_text = 0;
  for (uint32_t id = 0; id < QCPLK_IDS; id++) {
    const qcplkrow &r = qcplk_tab[qcplk_id[id]];
    if (!r.len_qcplkrow) continue;
    with_text++;
    EXPECT_EQ(r.id_qcplkrow, id);
    EXPECT_FALSE(r.flags_qcplkrow & QCPLK_ALTERNATE);
  }
  EXPECT_EQ(with_text, 1809 - 7);

  // Alternate spellings share the id of their canonical row.
  for (auto [alt, canon] : {std::pair{"CONSTRAINTS", "CONSTRAINT"}, {"CHAR", "CHARACTER"},
                            {"INTEGER", "INT"}, {"SMALLINT", "INT"}, {"UB2", "INT"}}) {
    const qcplkrow *a = qcplk_s2k(alt, std::strlen(alt));
    const qcplkrow *c = qcplk_s2k(canon, std::strlen(canon));
    ASSERT_TRUE(a && c);
    EXPECT_EQ(a->id_qcplkrow, c->id_qcplkrow);
    EXPECT_TRUE(a->flags_qcplkrow & QCPLK_ALTERNATE);
  }
  for (const char *w : {"LEVEL", "IMMEDIATE", "INCREMENT", "ROWNUM", "USER"})
    EXPECT_TRUE(qcplk_s2k(w, std::strlen(w))->flags_qcplkrow & QCPLK_RESOPT) << w;
  for (const char *w : {"SELECT", "FROM", "WHERE", "TABLE", "NUMBER", "CHAR"})
    EXPECT_TRUE(qcplk_s2k(w, std::strlen(w))->flags_qcplkrow & QCPLK_RESERVED) << w;
  for (const char *w : {"COLUMN_VALUE", "NESTED_TABLE_ID"})
    EXPECT_TRUE(qcplk_s2k(w, std::strlen(w))->flags_qcplkrow & QCPLK_COLVAL) << w;
}

TEST(KeywordTable, NonKeywordsAreNotFound) {
  for (const char *w : {"", "select", "SELEC", "SELECTX", "DIAG_EVENTS", "SQL_TRAC", "<>", "||", "A_",
                        "ZONEZ"})
    EXPECT_EQ(qcplk_s2k(w, std::strlen(w)), nullptr) << w;
  EXPECT_EQ(qcplk_s2k(nullptr, 0), nullptr);
}

}  // namespace
