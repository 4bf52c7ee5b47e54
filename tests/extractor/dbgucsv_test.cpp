// The line parser: the edge cases as one table, and random fields quoted
// and escaped, then parsed back to the same values.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "diag/extractor/dbgucsv.h"

namespace {

struct Case {
  const char *line;
  int32_t maximum;
  int32_t size;
  int32_t result;
  std::vector<std::string> fields;
};

TEST(CsvParser, TextCases) {
  const Case cases[] = {
      {"hello,world", 10, 1024, 2, {"hello", "world"}},
      {"\"hello\",world", 10, 1024, 2, {"hello", "world"}},
      {"  hello,  world", 10, 1024, 2, {"hello", "world"}},
      {"\"quoted \"hi!\" \",  world", 10, 1024, -3, {}},
      {"\" quoted \"hi!\" \",  world", 10, 1024, -3, {}},
      {" \" quoted \" hi!\" \",  world", 10, 1024, -3, {}},
      {" \"quoted,  world", 10, 1024, -4, {}},
      {"1,2,3,4,5,6,7", 1, 1024, -2, {}},
      {"1,2,3,4,5,6,7", 1, 5, -2, {}},
      {"a,,b", 10, 1024, 3, {"a", "", "b"}},
      {"a, ,b", 10, 1024, 2, {"a", "b"}},
      {" ,b", 10, 1024, 2, {"", "b"}},
      {"a,b,", 10, 1024, 3, {"a", "b", ""}},
      {"", 10, 1024, 1, {""}},
      {"\"say \"\"hi\"\"\",x", 10, 1024, 2, {"say \"hi\"", "x"}},
      {"ab\"c,d", 10, 1024, 2, {"ab\"c", "d"}},
      {"'one two',x", 10, 1024, 2, {"one two", "x"}},
      {"'a,b'", 10, 1024, 2, {"'a", "b'"}},
      {"\"q\"   ,x", 10, 1024, 2, {"q", "x"}},
      {"ab  ,x", 10, 1024, 2, {"ab  ", "x"}},
      {"abc,def", 10, 5, -5, {}},
      {"a,b\nc,d", 10, 1024, 2, {"a", "b"}},
      {"\"a,b\",c", 10, 1024, 2, {"a,b", "c"}},
      {"\"x\"y", 10, 1024, -3, {}},
      {"a,b,c", 2, 1024, -2, {}},
  };
  for (const Case &k : cases) {
    char buf[1024];
    char *tokens[10];
    int32_t rc = dbgucsv_parse(k.line, buf, k.size, tokens, k.maximum, ',');
    EXPECT_EQ(rc, k.result) << "[" << k.line << "]";
    if (rc != k.result || rc < 0) continue;
    for (int32_t i = 0; i < rc; ++i) EXPECT_EQ(tokens[i], k.fields[size_t(i)]) << "[" << k.line << "] " << i;
    for (int32_t i = rc; i < k.maximum; ++i) EXPECT_EQ(tokens[i], nullptr);
  }
}

TEST(CsvParser, NumbersAndLimits) {
  int64_t n[10];
  ASSERT_EQ(dbgucsv_parseUB8("1,2,3,4,5,6,7", n, 10, ','), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(n[i], i + 1);
  for (int i = 7; i < 10; ++i) EXPECT_EQ(n[i], 0);
  EXPECT_EQ(dbgucsv_parseUB8("1,2,3,4,5,6,7", n, 1, ','), -2);
  // A signed 32-bit conversion, widened with its sign.
  ASSERT_EQ(dbgucsv_parseUB8(" -5, \"42\", 4294967297", n, 10, ','), 3);
  EXPECT_EQ(n[0], -5);
  EXPECT_EQ(n[1], 42);
  EXPECT_EQ(n[2], 1);
  // Fields at and past the work area's length.
  std::string at(DBGUCSV_FIELD_MAX, 'x'), over(DBGUCSV_FIELD_MAX + 1, 'x');
  EXPECT_EQ(dbgucsv_parseUB8(at.c_str(), n, 10, ','), 1);
  EXPECT_EQ(dbgucsv_parseUB8(over.c_str(), n, 10, ','), -1);
  EXPECT_EQ(dbgucsv_parseUB8(("\"" + over).c_str(), n, 10, ','), -4);
  std::vector<char> big(at.size() + 1);
  char *tok[1];
  EXPECT_EQ(dbgucsv_parse(at.c_str(), big.data(), int32_t(big.size()), tok, 1, ','), 1);
  EXPECT_EQ(dbgucsv_parse(at.c_str(), big.data(), int32_t(big.size()) - 1, tok, 1, ','), -5);
  // Another delimiter.
  char buf[64];
  char *t[4];
  ASSERT_EQ(dbgucsv_parse("a;b,c", buf, sizeof buf, t, 4, ';'), 2);
  EXPECT_STREQ(t[1], "b,c");
}

// Random texts written as fields (plain, or in double quotes with doubled
// quotes) and parsed back.
TEST(CsvParser, RoundTrip) {
  std::mt19937 rng(7);
  const std::string alphabet = "abcXYZ019 ,\"'\t;.-";
  for (int round = 0; round < 2000; ++round) {
    int nf = 1 + int(rng() % 8);
    std::vector<std::string> values;
    std::string line;
    for (int f = 0; f < nf; ++f) {
      std::string v;
      int len = int(rng() % 12);
      for (int i = 0; i < len; ++i) v += alphabet[rng() % alphabet.size()];
      // A value that starts or ends with a blank or holds a delimiter or a
      // quote needs quotes; quote some others too.
      bool quote = rng() % 2 || v.empty() || v.find_first_of(",\"'\t ") != std::string::npos;
      if (f) line += ',';
      if (quote) {
        line += '"';
        for (char c : v) {
          if (c == '"') line += '"';
          line += c;
        }
        line += '"';
      } else {
        line += v;
      }
      values.push_back(v);
    }
    char buf[1024];
    char *tokens[10];
    ASSERT_EQ(dbgucsv_parse(line.c_str(), buf, sizeof buf, tokens, 10, ','), nf) << line;
    for (int f = 0; f < nf; ++f) EXPECT_EQ(tokens[f], values[size_t(f)]) << line;
  }
}

}  // namespace
