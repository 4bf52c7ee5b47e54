// HELP in the real hvdci: every topic word reaches its topic, whose text
// starts with the topic's usage line and follows the common layout; the
// topic lists; an unknown word.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace {

// One row of the table that drives the first test below: a spelling a user may type and the first
// usage line expected in answer. Spellings that share a topic each have a row with the same usage,
// so "SHOW INCIDENTS" expects the line that begins "SHOW INCIDENT [-p".
struct Topic {
  const char *words;  // as typed after HELP
  // Compared as a whole line, with a newline added on both ends, so inner double spaces and a
  // trailing space count, as in the row for SET TERMOUT, which ends in "> ".
  const char *usage;  // the first usage line
};
// The row order fixes the order of the help statements, and so output i belongs to row i. A new
// row is picked up without further changes in the layout test; the topic lists are spelled out
// separately in the second test.
const Topic kTopics[] = {
    {"SPOOL", "SPOOL [<filename> [APPEND] | OFF]"},
    {"SET TERMOUT", "SET TERMOUT <ON | OFF> "},
    {"SET ECHO", "SET ECHO <ON | OFF>"},
    {"EXIT", "EXIT | QUIT"},
    {"SHOW CATALOG", "SHOW CATALOG"},
    {"SHOW ALERT", "SHOW ALERT [-p <predicate_string>]  [-term]"},
    {"HOST", "HOST [\"host_command_string\"]"},
    {"QUERY", "QUERY [(field1, field2, ...)] <relation_name>"},
    {"SELECT", "SELECT [* | field1, ...] FROM <relation_name>"},
    {"DESCRIBE", "DESCRIBE <relation_name> [-SURROGATE]"},
    {"RUN", "<RUN | @ | @@> <script_name>"},
    {"SET HOMES", "SET HOMES | HOME| HOMEPATH <homepath_str1 homepath_str2 ...>"},
    {"SET HOME", "SET HOMES | HOME| HOMEPATH <homepath_str1 homepath_str2 ...>"},
    {"SET HOMEPATH", "SET HOMES | HOME| HOMEPATH <homepath_str1 homepath_str2 ...>"},
    {"DEFINE", "DEFINE <variable_name> <variable_value>"},
    {"UNDEFINE", "UNDEFINE <variable_name>"},
    {"LIST DEFINE", "LIST DEFINE"},
    {"SHOW INCIDENT", "SHOW INCIDENT [-p <predicate_string>]"},
    {"SHOW INCIDENTS", "SHOW INCIDENT [-p <predicate_string>]"},
    {"IMPORT", "IMPORT <file_name> [-dir dir_name]"},
    {"EXPORT", "EXPORT <relation_name> [-p <predicate_string>]"},
    {"SHOW INCDIR", "SHOW INCDIR [id1 | id1 id2]:"},
    {"SWEEP", "SWEEP <ALL | id1 | id1 id2 | -RESWEEP>"},
    {"CREATE REPORT", "CREATE REPORT <report_type> <report_id>"},
    {"CREATE STAGING XMLSCHEMA", "CREATE STAGING XMLSCHEMA [arguments]"},
    {"SHOW REPORT", "SHOW REPORT <report_type> <report_id>"},
    {"SHOW HM_RUN", "SHOW HM_RUN [-p <predicate_string>]"},
    {"SET CONTROL", "SET CONTROL (<purge_policy>=<value>, ...)"},
    {"SHOW CONTROL", "SHOW CONTROL"},
    {"SHOW TRACE", "SHOW TRACE [(projection_list)]  <[file1 file2 ...] |"},
    {"SHOW TRACEFILE", "SHOW TRACEFILE [file1 file2 ...] [-rt | -t]"},
    {"SHOW TRACEFILES", "SHOW TRACEFILE [file1 file2 ...] [-rt | -t]"},
    {"SHOW TRACEMAP", "SHOW TRACEMAP [(projection_list)]  <[file1 file2 ...] |"},
    {"SET BROWSER", "SET BROWSER <browser_program>"},
    {"SET EDITOR", "SET EDITOR <editor_program>"},
    {"SET ARRAYSIZE", "SET ARRAYSIZE <num>"},
    {"SET COLUMN", "SET COLUMN TEXT <num>"},
    {"SET BASE", "SET BASE < base_str | -product <product_name> >"},
    {"SHOW BASE", "SHOW BASE [-product <product_name>]"},
    {"SHOW HOMES", "SHOW HOMES | HOME | HOMEPATH"},
    {"SHOW HOME", "SHOW HOMES | HOME | HOMEPATH"},
    {"SHOW HOMEPATH", "SHOW HOMES | HOME | HOMEPATH"},
    {"MERGE ALERT", "MERGE ALERT [(projection_list)]"},
    {"MERGE FILE", "MERGE FILE  [(projection_list)] [file1 file2 ...]"},
    {"ECHO", "ECHO [quoted_string]"},
    {"PURGE", "PURGE [[-i <id1> | <id1> <id2>] |"},
    {"SHOW PROBLEM", "SHOW PROBLEM [-p <predicate_string>]"},
    {"SHOW PROBLEMS", "SHOW PROBLEM [-p <predicate_string>]"},
    {"CREATE HOME", "CREATE HOME keyname=key_value [keyname=key_value ...]"},
    {"CREATE INCIDENT", "CREATE INCIDENT keyname=key_value [keyname=key_value ...]"},
    {"REGISTER INCIDENT FILE", "REGISTER INCIDENT FILE keyname=key_value [keyname=key_value ...]"},
    {"VIEW", "VIEW <file1 file2 ...>"},
    {"BEGIN BACKUP", "[BEGIN | END] BACKUP"},
    {"END BACKUP", "[BEGIN | END] BACKUP"},
    {"REPAIR", "REPAIR [RELATION | SCHEMA] name"},
    {"REPAIR RELATION", "REPAIR [RELATION | SCHEMA] name"},
    {"REPAIR SCHEMA", "REPAIR [RELATION | SCHEMA] name"},
    {"MIGRATE", "MIGRATE [RELATION <name> | SCHEMA]"},
    {"MIGRATE SCHEMA", "MIGRATE [RELATION <name> | SCHEMA]"},
    {"MIGRATE RELATION", "MIGRATE [RELATION <name> | SCHEMA]"},
    {"DELETE", "DELETE FROM <relation> [WHERE <predicate_string>]"},
    {"UPDATE", "UPDATE <relation> SET {field1=val, ... } [WHERE <predicate_string>]"},
    {"INSERT", "INSERT INTO <relation> (field_list) VALUES (values_list)"},
    {"CREATE VIEW", "CREATE [ OR REPLACE ] [ PUBLIC | PRIVATE ] VIEW viewname"},
    {"DROP VIEW", "DROP VIEW viewname"},
    {"SHOW DUMP", "SHOW DUMP <dump_name> [(projection_list)]"},
    {"SHOW SECTION", "SHOW SECTION <section_name> [(projection_list)]"},
    {"CD", "CD <directory | TRACE | ALERT | CDUMP | INCIDENT | -I <incident_id>>"},
};

// The newline is part of the marker because echo ends its line; without it each output would start
// with a stray newline and the prefix checks at position 0 would fail.
const char kMarker[] = "--8<--\n";

class HvdciHelp : public ::testing::Test {
 protected:
  qt::TempDir dir;

  // The output of each statement of a script, in order.
  std::vector<std::string> runEach(const std::vector<std::string> &stmts) {
    // The statements run in one hvdci process, so a setting made by one is still in force for
    // those after it.
    std::ofstream f(dir / "h.hvi");
    // An echo of the marker goes ahead of each statement, so one that prints nothing still yields
    // an entry, an empty string, and the result keeps one entry per statement.
    for (const std::string &s : stmts) f << "echo \"--8<--\"\n" << s << "\n";
    // Closing flushes the script to disk before hvdci opens it; f would otherwise stay open until
    // the function returns.
    f.close();
    std::vector<std::string> e = {"PATH=/usr/bin:/bin", "TALVEK_HOME=" + (dir / "talvek"), "HOME=" + dir.path()};
    qt::add_sanitizer_env(e);
    // The directory and the program reach the shell as $0 and $1, so their paths need no quoting
    // inside the command. The cd is what lets the relative name h.hvi be found, and exec puts
    // hvdci in the shell's place, so the status is its own.
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" script=h.hvi", dir.path(),
                                     QUILL_HVDCI_PATH};
    qt::RunResult r = qt::run(argv, e, dir.path());
    // An ASSERT can't be used here, as it returns without a value; a failed run is recorded and
    // the callers check the number of entries before they index them.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> parts;
    // Anything printed ahead of the first marker is dropped.
    size_t at = r.out.find(kMarker);
    while (at != std::string::npos) {
      // sizeof counts the terminating null, hence the minus one: 8 - 1 = 7 characters to skip.
      size_t from = at + sizeof kMarker - 1;
      at = r.out.find(kMarker, from);
      parts.push_back(r.out.substr(from, at == std::string::npos ? std::string::npos : at - from));
    }
    return parts;
  }
};

TEST_F(HvdciHelp, EveryTopicWordShowsItsTopicInTheCommonLayout) {
  std::vector<std::string> stmts;
  for (const Topic &t : kTopics) stmts.push_back(std::string("help ") + t.words);
  // Case does not matter.
  stmts.push_back("HeLp sHoW aLeRt");
  std::vector<std::string> out = runEach(stmts);
  // Stops the test before out[i] could run past the end or pair a text with the wrong row.
  ASSERT_EQ(out.size(), stmts.size());
  for (size_t i = 0; i < std::size(kTopics); ++i) {
    const std::string &text = out[i];
    SCOPED_TRACE(kTopics[i].words);
    // rfind with position 0 matches at the very start or not at all, so the text must open with an
    // empty line and then the usage line.
    ASSERT_EQ(text.rfind(std::string("\n  Usage: ") + kTopics[i].usage + "\n", 0), 0u) << text;
    // Purpose, then the optional sections, then examples; two blank lines
    // end it.
    size_t purpose = text.find("\n\n  Purpose: "), examples = text.find("\n  Examples:");
    // Both headings must be found before positions are compared: npos is the largest size_t, so a
    // missing Examples heading would pass the "less than" check.
    ASSERT_NE(purpose, std::string::npos) << text;
    ASSERT_NE(examples, std::string::npos) << text;
    EXPECT_LT(purpose, examples) << text;
    // These sections may be absent, but one that is present must lie between Purpose and Examples.
    // Their order among themselves is not checked.
    for (const char *sec : {"\n  Arguments:\n", "\n  Options:\n", "\n  Notes:\n"}) {
      size_t at = text.find(sec);
      if (at == std::string::npos) continue;
      EXPECT_LT(purpose, at) << text;
      EXPECT_LT(at, examples) << text;
    }
    // The search starts at the Examples heading, so an indented line of an earlier section doesn't
    // count.
    EXPECT_NE(text.find("\n    ", examples), std::string::npos) << "an example statement\n" << text;
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 3), "\n\n\n") << text;
    // Together with the check above, this demands exactly three newlines: the end of the last line
    // and two blank lines. A fourth would fail here.
    EXPECT_NE(text.substr(text.size() - 4, 1), "\n") << text;
    // Every line fits a terminal.
    std::istringstream lines(text);
    // getline strips the newline, so a line of 80 characters passes and one of 81 fails.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  }
  // The words of one topic give the same text.
  auto textOf = [&](const char *words) {
    // Looks the words up by their exact spelling in the table; words without a row give an empty
    // string. The std::string makes this a comparison of text, not of pointers.
    for (size_t i = 0; i < std::size(kTopics); ++i)
      if (std::string(kTopics[i].words) == words) return out[i];
    return std::string();
  };
  for (auto [a, b] : std::vector<std::pair<const char *, const char *>>{
           {"SET HOMES", "SET HOMEPATH"}, {"SHOW INCIDENT", "SHOW INCIDENTS"}, {"BEGIN BACKUP", "END BACKUP"},
           {"MIGRATE", "MIGRATE RELATION"}, {"REPAIR", "REPAIR SCHEMA"}, {"SHOW HOMES", "SHOW HOMEPATH"}})
    EXPECT_EQ(textOf(a), textOf(b)) << a << " / " << b;
  // The last output is that of the mixed-case statement, which was added after the table's rows.
  EXPECT_EQ(out.back(), textOf("SHOW ALERT"));
  // SET TERMOUT as a whole.
  EXPECT_EQ(textOf("SET TERMOUT"),
            "\n  Usage: SET TERMOUT <ON | OFF> \n\n"
            "  Purpose: Turn output to the terminal on or off. This setting is\n"
            "           independent of spooling. That is, the output can be directed\n"
            "           to both terminal and a file at the same time.\n\n"
            "  Examples:  \n"
            "    set termout on \n"
            "    set termout off  \n\n\n");
}

TEST_F(HvdciHelp, TopicListsAndUnknownWords) {
  std::vector<std::string> out = runEach({"help", "help help", "help extended", "help hidden", "help nosuch",
                                          "help show nosuch", "set browser abcdefghijklmnopqrstuvwxyz0123456",
                                          "set browser abcdefghijklmnopqrstuvwxyz012345"});
  // The checks below pick outputs by position, so a statement added in the middle shifts the
  // indexes after it. The count also shows that the refused statements don't end the script.
  ASSERT_EQ(out.size(), 8u);
  const std::string head = "\n HELP [topic]\n   Available Topics:\n";
  std::string main = head;
  // The names must come in the order hvdci lists them, as they are joined into one text and
  // compared as such.
  for (const char *n : {"CREATE REPORT", "ECHO", "EXIT", "HELP", "HOST", "ZMW", "PURGE", "RUN", "SET BASE",
                        "SET BROWSER", "SET CONTROL", "SET ECHO", "SET EDITOR", "SET HOMES | HOME | HOMEPATH",
                        "SET TERMOUT", "SHOW ALERT", "SHOW BASE", "SHOW CONTROL", "SHOW HM_RUN",
                        "SHOW HOMES | HOME | HOMEPATH", "SHOW INCDIR", "SHOW INCIDENT", "SHOW PROBLEM",
                        "SHOW REPORT", "SHOW TRACEFILE", "SPOOL"})
    main += std::string("        ") + n + "\n";
  // Only the start is compared, since more text follows this list; the lists for "help extended"
  // and "help hidden" are compared whole, up to their closing blank line.
  EXPECT_EQ(out[0].rfind(main, 0), 0u) << out[0];
  EXPECT_NE(out[0].find("HELP EXTENDED"), std::string::npos) << out[0];
  EXPECT_EQ(out[1], out[0]);
  std::string ext = head;
  for (const char *n : {"BEGIN BACKUP", "CD", "CREATE STAGING XMLSCHEMA", "CREATE VIEW", "GXK", "DEFINE", "DELETE",
                        "DESCRIBE", "DROP VIEW", "END BACKUP", "INSERT", "LIST DEFINE", "MERGE ALERT", "MERGE FILE",
                        "MIGRATE", "QUERY", "REPAIR", "SELECT", "SET COLUMN", "SHOW CATALOG", "SHOW DUMP",
                        "SHOW SECTION", "SHOW TRACE", "SHOW TRACEMAP", "SWEEP", "UNDEFINE", "UPDATE", "VIEW"})
    ext += std::string("        ") + n + "\n";
  EXPECT_EQ(out[2], ext + "\n");
  EXPECT_EQ(out[3], head + "        CREATE HOME\n        CREATE INCIDENT\n        REGISTER INCIDENT FILE\n\n");
  EXPECT_EQ(out[4].rfind("DUD-48433", 0), 0u) << out[4];
  EXPECT_EQ(out[5].rfind("DUD-48433", 0), 0u) << out[5];
  // A browser name of 33 characters is refused, 32 are kept.
  EXPECT_EQ(out[6].rfind("DUD-48491", 0), 0u) << out[6];
  // An accepted name prints nothing: 26 letters and 6 digits make 32, while the statement before
  // it has one digit more.
  EXPECT_EQ(out[7], "");
}

}  // namespace
