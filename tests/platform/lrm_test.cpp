// The parameter-file library: option words of a command line and
// name=value lines of a file against one table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/runtime/lrm.h"
#include "support/testutil.h"

namespace {

const lrmtab kRows[] = {
    {"help", LRM_BOOLEAN, "", "help"},
    {"script", LRM_STRING, nullptr, "script"},
    {"exec", LRM_STRING, "", "exec"},
    {"EDITOR", LRM_STRING, nullptr, "editor"},
    {nullptr, 0, nullptr, nullptr},
};

std::vector<std::string> g_msgs;
void collect(void *, const char *text) { g_msgs.push_back(text); }

std::string get(const lrmctx &c, const char *name) {
  const char *v = nullptr;
  size_t len = 0;
  if (lrmgs(&c, name, &v, &len) != LRM_OK) return "<none>";
  return std::string(v, len);
}

TEST(Lrm, CommandLineWords) {
  // Words after a value that start no new parameter are joined to it with one blank: "exec=show",
  // "homes;show", "incident" gives "show homes;show incident". The "=" may also stand as a word of
  // its own.
  struct Case {
    std::vector<const char *> words;
    int rc;
    int help;
    const char *script, *exec;
  } cases[] = {
      {{"-help"}, LRM_OK, 1, "<none>", ""},
      {{"HELP=no"}, LRM_OK, 0, "<none>", ""},
      {{"script=a.hvi"}, LRM_OK, 0, "a.hvi", ""},
      {{"exec=show", "homes;show", "incident"}, LRM_OK, 0, "<none>", "show homes;show incident"},
      {{"EXEC", "=", "a b", "script", "=", "s"}, LRM_OK, 0, "s", "a b"},
      {{"script=x", "exec=y", "-help"}, LRM_OK, 1, "x", "y"},
      {{"nosuch=1"}, LRM_UNKNOWN, 0, "<none>", ""},
      {{"help=maybe"}, LRM_BADVALUE, 0, "<none>", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words[0]);
    lrmctx ctx;
    g_msgs.clear();
    ASSERT_EQ(lrmini(&ctx, kRows, collect, nullptr), LRM_OK);
    EXPECT_EQ(lrmpa(&ctx, int(c.words.size()), c.words.data()), c.rc);
    if (c.rc != LRM_OK) {
      // A refused word gives exactly one message. The values are not compared after an error, so
      // the other columns of such a row are only fillers.
      EXPECT_EQ(g_msgs.size(), 1u);
      continue;
    }
    int help = -1;
    EXPECT_EQ(lrmgb(&ctx, "help", &help), LRM_OK);
    EXPECT_EQ(help, c.help);
    EXPECT_EQ(get(ctx, "script"), c.script);
    EXPECT_EQ(get(ctx, "exec"), c.exec);
    EXPECT_TRUE(g_msgs.empty());
  }
  // A value longer than the library holds is refused, not cut silently.
  lrmctx ctx;
  lrmini(&ctx, kRows, collect, nullptr);
  std::string big = "exec=" + std::string(LRM_MAXVAL + 1, 'x');
  const char *w[] = {big.c_str()};
  EXPECT_EQ(lrmpa(&ctx, 1, w), LRM_TOOLONG);
}

TEST(Lrm, ParameterFile) {
  qt::TempDir d;
  std::string path = d / "init.hvi";
  // Blanks around the name and the value are dropped, and so are the quotes, while the blank
  // inside them stays.
  std::ofstream(path) << "# comment\n\n  EDITOR = \"my ed\"  \nscript=s1\n";
  lrmctx ctx;
  ASSERT_EQ(lrmini(&ctx, kRows, nullptr, nullptr), LRM_OK);
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(lrmrfd(&ctx, fd), LRM_OK);
  close(fd);
  EXPECT_EQ(get(ctx, "EDITOR"), "my ed");
  EXPECT_EQ(get(ctx, "script"), "s1");
  std::ofstream(path) << "other=1\n";
  // Opened again so that reading starts at the beginning of the rewritten file. With no message
  // function set, the return code alone reports the unknown name.
  fd = open(path.c_str(), O_RDONLY);
  EXPECT_EQ(lrmrfd(&ctx, fd), LRM_UNKNOWN);
  close(fd);
}

TEST(Lrm, Banner) {
  char buf[64];
  // The version is read by hex digits: 0C is 12 and the next digit is 1, giving 12.1.0.0.0. The 28
  // counts the newlines but not the terminator.
  EXPECT_EQ(lbanner(buf, sizeof buf, "HVDCI", 0x0C100000, 0), 28u);
  EXPECT_STREQ(buf, "\nHVDCI: Release 12.1.0.0.0\n\n");
  // Unlike snprintf, the result is the length that was stored: 7 characters and the terminator
  // fill the 8 bytes.
  EXPECT_EQ(lbanner(buf, 8, "HVDCI", 0x0C100000, 0), 7u);
}

}  // namespace
