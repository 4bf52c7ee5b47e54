// Merge-file adders over a real home: listed names found in the trace
// directory and in incident directories (those as whole files), and the
// time adder with its window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/language/dbgvp.h"
#include "diag/home/dbgr.h"
#include "diag/trace/dbgtf.h"
#include "diag/viewer/dbgvfm.h"
#include "platform/nls/ldi.h"
#include "viewer/viewer_env.h"

namespace {

class Adders : public ::testing::Test {
 protected:
  tt::Env e{true, -1, true};
  dbgtfFile w{};
  dbgtm_ctx m{};
  std::string dir;

  void TearDown() override { EXPECT_EQ(dbgtmCtxTerm(e.ctx, &m), 1) << err(); }
  std::string err() {
    std::string t = kge_stack_text(e.ctx->gp);
    kgeres_where(e.ctx->gp, "test");
    return t;
  }
  void write(const char *name) {
    dbgtfdFileInit(e.ctx, &w, nullptr, name, 0);
    EXPECT_EQ(dbgtfFilePush(e.ctx, &w), 1);
    dbgtTrc_int(e.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK | DBGT_CTL_FRESHTS, 0, "fn", nullptr, DBGT_TEXT("%s"), 1,
                DBGA_STR, "one record\n");
    char buf[600];
    dbgtfdFileGetName(e.ctx, &w, buf, sizeof buf, 0);
    dir = std::string(buf).substr(0, std::string(buf).rfind('/'));
    dbgtfFile *out = nullptr;
    dbgtfFilePop(e.ctx, &out);
    w.cbk_dbgtfFile(e.ctx, &w, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
  }
  std::vector<std::string> names() {
    std::vector<std::string> v;
    EXPECT_EQ(dbgtmDumpSrcNames(
                  e.ctx, &m,
                  [](dbgc *, const char *d, const char *, void *u) {
                    std::string s = d;
                    static_cast<std::vector<std::string> *>(u)->push_back(s.substr(s.find("/diag/") + 6));
                  },
                  &v),
              1);
    return v;
  }
};

// Listed names: each file of that name in the trace directory and in the
// incident directories is added, incident files as whole files that set
// the reference time; the predicate does not outlive the call.
TEST_F(Adders, ByListFindsTraceAndIncidentFiles) {
  write("a.trc");
  write("b.trc");
  write("x_i.trc");
  std::string home = dbgr_cur_home(e.ctx)->homedir;
  std::filesystem::create_directories(home + "/incident/incdir_7");
  for (const char *ext : {".trc", ".trm"})
    std::filesystem::rename(dir + "/x_i" + ext, home + "/incident/incdir_7/x_i" + ext);
  ASSERT_EQ(dbgtmCtxInit(e.ctx, &m, e.ctx->heap), 1);
  dbgvpfiles files{};
  char a[] = "a.trc", x[] = "x_i.trc";
  files.count_dbgvpfiles = 2;
  files.name_dbgvpfiles[0] = a;
  files.name_dbgvpfiles[1] = x;
  ASSERT_EQ(dbgvf_add_merge_file_bylist(e.ctx, &m, &files, "/*", 0x13), 1) << err();
  auto got = names();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, std::vector<std::string>({"kalvo/prod/inst/incident/incdir_7/x_i.trc", "kalvo/prod/inst/trace/a.trc"}));
  EXPECT_NE(m.reftime, 0u);
  EXPECT_EQ(m.options, 0x3u);
  EXPECT_EQ(m.pred, nullptr);
  EXPECT_FALSE(m.flags & DBGTM_F_PRED);
  for (dbgtm_src *s = m.first; s; s = s->next)
    EXPECT_EQ(s->kind, std::string(s->display).find("incdir_") != std::string::npos ? DBGTM_SRC_WHOLE : DBGTM_SRC_TRACE);
  // Null arguments share one tag.
  EXPECT_EQ(dbgvf_add_merge_file_bylist(e.ctx, &m, nullptr, nullptr, 0), 0);
  EXPECT_NE(err().find("dbgvf_add_merge_file_byinc_1"), std::string::npos);
}

// The time adder scales seconds to microseconds, keeps files that touch
// the window, and records an inverted window without stopping.
TEST_F(Adders, ByTimeWindow) {
  write("t.trc");
  ASSERT_EQ(dbgtmCtxInit(e.ctx, &m, e.ctx->heap), 1);
  ldidate now{};
  ASSERT_EQ(sLdiGetDate(&now, 5, 0, 0), 0);
  ASSERT_EQ(dbgvf_add_merge_file_bytime(e.ctx, &m, &now, 3600, 60, nullptr, 0x10), 1) << err();
  EXPECT_EQ(m.tend - m.tbeg, 3660u * 1000000u);
  EXPECT_TRUE(m.flags & DBGTM_F_WINDOW);
  EXPECT_EQ(m.options, 0u);
  EXPECT_EQ(names(), std::vector<std::string>({"kalvo/prod/inst/trace/t.trc"}));
  EXPECT_EQ(err(), "");
  ASSERT_EQ(dbgtmCtxTerm(e.ctx, &m), 1);
  ASSERT_EQ(dbgtmCtxInit(e.ctx, &m, e.ctx->heap), 1);
  // Before the epoch's start: the begin wraps past the end.
  ASSERT_EQ(dbgvf_add_merge_file_bytime(e.ctx, &m, &now, uint64_t(1) << 40, 0, nullptr, 0), 1);
  EXPECT_NE(err().find("48921"), std::string::npos);
  EXPECT_TRUE(names().empty());
}

}  // namespace
