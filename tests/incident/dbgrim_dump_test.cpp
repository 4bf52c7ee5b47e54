// The older form of incident dump files, on a trace-location stack: names,
// the use counter, the main-dump flag and the registered file.
#include <gtest/gtest.h>

#include <filesystem>

#include "diag/home/dbgrft.h"
#include "incident/incenv.h"

namespace fs = std::filesystem;

namespace {

using inc::Home;

TEST_F(Home, OldStyleDumpFilesNamesCounterAndFlags) {
  auto h = handle("PK-olddump");
  ASSERT_EQ(dbgrim_create_incident(ctx(), &h->hdr, 0), 1) << inc::take(ctx()).text;
  uint64_t iid = h->hdr.iid;
  std::string dir = incarea() + "/incdir_" + std::to_string(iid);
  filehdl incdir = h->hdr.ifr.bfile;
  tloc t;
  ASSERT_EQ(dbgrft_init_tloc(ctx(), &t), 1);
  std::string i = "i" + std::to_string(iid);
  const struct {
    const char *name;
    int count;
    int32_t fileno;
    std::string file;
    uint32_t flags;
  } cases[] = {
      // Never counted: the counter is 0 and is appended.
      {nullptr, 0, 7, "tvk_7_" + i + "_0.trc", 0x1},
      {nullptr, 1, 7, "tvk_7_" + i + ".trc", 0x1},
      {"", 1, 7, "tvk_7_" + i + "_2.trc", 0x0},
      {"lw", 0, 7, "tvk_7_" + i + "_lw_2.trc", 0x0},
      // A name taken as written keeps it.
      {"a", 1, -1, "plain.trc", 0x0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    h->hdr.ifr.bfile = incdir;
    ASSERT_EQ(dbgrim_start_incdump_old(ctx(), &t, h.get(), c.fileno, c.fileno == -1 ? "plain.trc" : "tvk",
                                       c.name, c.count),
              1)
        << inc::take(ctx()).text;
    EXPECT_EQ(t.count, 1);
    EXPECT_TRUE(fs::exists(dir + "/" + c.file));
    bool row = false;
    for (auto &f : inc::files(ctx()))
      if (f.iid == iid && f.name == c.file) {
        row = true;
        EXPECT_EQ(f.flags, c.flags);
      }
    EXPECT_TRUE(row);
    ASSERT_EQ(dbgrim_stop_incdump_old(ctx(), &t), 1) << inc::take(ctx()).text;
    EXPECT_EQ(t.count, 0);
  }
  // Stop on an empty stack is refused with the file layer's error.
  EXPECT_EQ(dbgrim_stop_incdump_old(ctx(), &t), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrft_tloc_pop_1"), std::string::npos);
}

}  // namespace
