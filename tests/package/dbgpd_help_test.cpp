// HELP ZMW: every topic's text, compared byte for byte with the golden
// copies, reached through parsed HELP statements.
#include "qt_paths.h"
#include <fstream>
#include <sstream>

#include "pkg_stmt.h"

namespace {

// Opens the file in binary, so line ends and trailing blanks reach the comparison unchanged. The
// number has at least two digits: topic 2 reads help_02.txt. A file that cannot be opened fails
// the test with its path and gives empty text.
std::string golden(uint32_t topic) {
  char name[64];
  snprintf(name, sizeof name, "%s/package/golden/help_%02u.txt", QUILL_TESTS_DIR, topic);
  std::ifstream f(name, std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Help : public pkt::StmtTest {};

// One HELP statement, as the words after "help zmw ", and the number of the golden file it must
// match. Numbers 3 and 23 are left out because they have no text.
struct Topic {
  const char *words;
  uint32_t id;
};
const Topic kTopics[] = {
    {"CREATE PACKAGE", 1},     {"ADD", 2},                 {"REMOVE", 4},           {"SHOW INCIDENTS", 5},
    {"ADD FILE", 6},           {"REMOVE FILE", 7},         {"SHOW FILES", 8},       {"GET MANIFEST", 9},
    {"COPY IN FILE", 10},      {"COPY OUT FILE", 11},      {"GET REMOTE KEYS", 12}, {"CHECK REMOTE KEYS", 13},
    {"USE REMOTE KEYS", 14},   {"SHOW CONFIGURATION", 15}, {"FINALIZE PACKAGE", 16}, {"GENERATE PACKAGE", 17},
    {"UNPACK FILE", 18},       {"SET CONFIGURATION", 19},  {"GET METADATA", 20},    {"ADD NEW INCIDENTS", 21},
    {"", 22},                  {"PACK", 24},               {"DELETE PACKAGE", 25},  {"SHOW PACKAGE", 26},
    {"UNPACK PACKAGE", 27},
};

TEST_F(Help, EveryTopicPrintsItsTextByteForByte) {
  for (const Topic &t : kTopics) {
    // The whole buffer is compared below, so output of the topic before must be gone.
    pkt::out().clear();
    std::string text = std::string("help zmw ") + t.words;
    ASSERT_EQ(stmt(text, dbgpdHelp), "") << text;
    std::string want = golden(t.id);
    EXPECT_EQ(pkt::out(), want) << text;
    // Framing: a leading line end; an empty last line except for the list.
    ASSERT_GE(pkt::out().size(), 3u);
    EXPECT_EQ(pkt::out()[0], '\n');
    // One line checks both cases: topic 22 must not end in two line ends, the others must. The
    // size check above keeps size() - 2 from wrapping.
    EXPECT_EQ(pkt::out().substr(pkt::out().size() - 2) == "\n\n", t.id != 22) << text;
  }
}

TEST_F(Help, TrailingBlanksAreKept) {
  ASSERT_EQ(stmt("help zmw add", dbgpdHelp), "");
  EXPECT_NE(pkt::out().find("             PACKAGE <package_id> \n"), std::string::npos);
  pkt::out().clear();
  ASSERT_EQ(stmt("help zmw", dbgpdHelp), "");
  EXPECT_EQ(pkt::out().substr(0, 21), "\n HELP ZMW [topic] \n ");
  EXPECT_EQ(pkt::out().substr(pkt::out().size() - 25), "        USE REMOTE KEYS \n");
}

TEST_F(Help, TopicsWithoutTextRaise48433) {
  for (uint32_t topic : {0u, 3u, 23u, 28u, 0xFFFFu}) {
    EXPECT_EQ(dbgpdHelpText(topic), nullptr) << topic;
    dbgvgstmt st{};
    // The number is put straight into the statement, past the parser, since no topic words lead to
    // 3 or 23.
    st.pctx_dbgvgstmt.cmd_dbgvpctx.help_dbgvpcmd = topic;
    std::string err = run_call([&] { dbgpdHelp(ctx(), &st); });
    EXPECT_NE(err.find("48433"), std::string::npos) << topic << ": " << err;
  }
  // An unknown topic word reaches the same refusal.
  EXPECT_NE(stmt("help zmw frobnicate", dbgpdHelp).find("48433"), std::string::npos);
}

}  // namespace
