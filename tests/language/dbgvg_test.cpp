// Statement records: life cycle, what the interpreter reads from a parsed
// statement (file names, keys, key values), the home-path calls and the
// memory callbacks.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgvg.h"
#include "diag/home/dbgr.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgh.h"
#include "lang_env.h"

namespace {

struct Stmt {
  dbgvgstmt s{};
  Stmt() { EXPECT_EQ(dbgvgsi_stmt_init(lt::ctx(), &s), 1); }
  ~Stmt() { EXPECT_EQ(dbgvgsc_stmt_cleanup(lt::ctx(), &s), 1); }
  int parse(const std::string &text) {
    lt::clearErrors();
    return dbgvgp_parse(lt::ctx(), &s, text.c_str(), nullptr);
  }
};

TEST(StmtRecord, LifeCycleAndNullRecords) {
  dbgc *c = lt::ctx();
  lt::clearErrors();
  EXPECT_EQ(dbgvgsi_stmt_init(c, nullptr), 0);
  EXPECT_EQ(lt::top(), "48419(2)");
  lt::clearErrors();
  EXPECT_EQ(dbgvgp_parse(c, nullptr, "exit", nullptr), 0);
  EXPECT_EQ(dbgvgsc_stmt_cleanup(c, nullptr), 0);
  EXPECT_EQ(dbgvgsh_set_homepath(c, nullptr), 0);
  EXPECT_EQ(lt::top(), "48419(2)");
  lt::clearErrors();
  dbgvgstmt s{};
  EXPECT_EQ(dbgvgsi_stmt_init(nullptr, &s), 0);

  Stmt st;
  EXPECT_EQ(st.s.query_dbgvgstmt, nullptr);
  EXPECT_EQ(st.s.flags_dbgvgstmt, 0u);
  ASSERT_EQ(st.parse("set termout off"), 1);
  EXPECT_EQ(st.s.pctx_dbgvgstmt.cmd_dbgvpctx.cmdid_dbgvpcmd, DBGVP_CMD_TERMOUT_OFF);
  // A syntax error stays on the stack; the record parses again afterwards.
  EXPECT_EQ(st.parse("set termout ("), 0);
  EXPECT_EQ(lt::top(), "48470(SET)");
  ASSERT_EQ(st.parse("exit"), 1);
  EXPECT_EQ(st.s.pctx_dbgvgstmt.cmd_dbgvpctx.cmdid_dbgvpcmd, DBGVP_CMD_EXIT);
  // Neither a text nor callbacks: the interpreter's input. No interpreter
  // runs in this program, so its input is at its end: an empty statement,
  // never characters read from nowhere.
  lt::clearErrors();
  EXPECT_EQ(dbgvgp_parse(c, &st.s, nullptr, nullptr), 1);
  EXPECT_EQ(st.s.pctx_dbgvgstmt.cmd_dbgvpctx.cmdid_dbgvpcmd, 0);
  EXPECT_EQ(st.s.pctx_dbgvgstmt.lex_dbgvpctx.len_dbgvlctx, 0u);
  EXPECT_EQ(lt::top(), "");
  lt::clearErrors();
  EXPECT_EQ(dbgc_protect(c, [&] { dbgvpp_parse(c, &st.s.pctx_dbgvgstmt, nullptr, nullptr, DBGVP_MODE_STMT, 0); }),
            40419);
  EXPECT_EQ(lt::top(), "40419(5)");
  lt::clearErrors();
}

TEST(StmtRecord, FileNamesAndKeys) {
  Stmt st;
  ASSERT_EQ(st.parse("show trace a.trc dir/b.trc"), 1) << lt::errors();
  EXPECT_STREQ(dbgvggf_get_fname(&st.s, 0), "a.trc");
  EXPECT_STREQ(dbgvggf_get_fname(&st.s, 1), "dir/b.trc");
  EXPECT_EQ(dbgvggf_get_fname(&st.s, 2), nullptr);
  EXPECT_EQ(dbgvg_key_exist(lt::ctx(), &st.s, "base"), 0);
  ASSERT_EQ(st.parse("show trace"), 1);
  EXPECT_EQ(dbgvggf_get_fname(&st.s, 0), nullptr);

  ASSERT_EQ(st.parse("register incident file filename=x.trc incident_id=77 pathname=/p"), 1) << lt::errors();
  EXPECT_EQ(dbgvg_key_exist(lt::ctx(), &st.s, "inc"), 1);
  EXPECT_EQ(dbgvg_key_exist(lt::ctx(), &st.s, "FILENAME"), 1);
  EXPECT_EQ(dbgvg_key_exist(lt::ctx(), &st.s, "incident_id_x"), 0);
  dbgvpincfile f{};
  EXPECT_EQ(dbgvg_get_value_from_keylist(lt::ctx(), &st.s, &f), 1);
  EXPECT_STREQ(f.file_dbgvpincfile, "x.trc");
  EXPECT_EQ(f.incid_dbgvpincfile, 77u);
  EXPECT_STREQ(f.path_dbgvpincfile, "/p");

  // Copied texts come with their lengths and no NUL; the message is held by
  // reference and its length slot is left alone.
  ASSERT_EQ(st.parse("create incident problem_key=pk error_facility=ORA error_number=600 "
                     "error_message=boom error_arg2=two"),
            1)
      << lt::errors();
  dbgvpinchdr h;
  std::memset(&h, 0x5A, sizeof h);
  EXPECT_EQ(dbgvg_get_value_from_keylist(lt::ctx(), &st.s, &h), 1);
  EXPECT_EQ(h.probkeylen_dbgvpinchdr, 2);
  EXPECT_EQ(std::string(h.probkey_dbgvpinchdr, 2), "pk");
  EXPECT_EQ(h.probkey_dbgvpinchdr[2], 0x5A);
  EXPECT_EQ(h.errnum_dbgvpinchdr, 600u);
  EXPECT_STREQ(h.errmsg_dbgvpinchdr, "boom");
  EXPECT_EQ(h.arglen_dbgvpinchdr[1], 3);
  EXPECT_EQ(std::string(h.arg_dbgvpinchdr[1], 3), "two");
  EXPECT_EQ(h.arglen_dbgvpinchdr[0], 0x5A5A);   // not given, not touched
}

TEST(StmtRecord, HomePath) {
  Stmt st;
  lt::clearErrors();
  std::string home = lt::base().path() + "/o/diag/krx/cp/ci";
  ASSERT_EQ(st.parse("set homepath " + home), 1) << lt::errors();
  ASSERT_EQ(dbgvgsh_set_homepath(lt::ctx(), &st.s), 1) << lt::errors();
  ASSERT_EQ(dbgvgsh_set_homepath(lt::ctx(), &st.s), 1) << lt::errors();
  EXPECT_EQ(st.s.flags_dbgvgstmt & DBGVG_F_OWNHOME, uint32_t(DBGVG_F_OWNHOME));
  EXPECT_EQ(std::string(st.s.home_dbgvgstmt), home);
  dbgrhvdctx *hvd = dbgr_hvd(lt::ctx());
  ASSERT_NE(hvd, nullptr);
  EXPECT_EQ(hvd->cursel, 1);
  // Without homes: an internal error, and the record owns nothing.
  ASSERT_EQ(st.parse("exit"), 1);
  EXPECT_EQ(dbgvgsh_set_homepath(lt::ctx(), &st.s), 0);
  EXPECT_NE(lt::top().find("dbgvgsh_set_homepath_1"), std::string::npos) << lt::top();
  EXPECT_EQ(st.s.flags_dbgvgstmt & DBGVG_F_OWNHOME, 0u);
  EXPECT_EQ(st.s.home_dbgvgstmt, nullptr);
  lt::clearErrors();
  // Back to the default home for the other tests.
  EXPECT_EQ(dbgrsarh_set_hvdread_homeloc(lt::ctx(), 0), 1);
  EXPECT_EQ(dbgrsawh_set_hvdwrite_homeloc(lt::ctx(), 0), 1);
  EXPECT_EQ(dbgruca_unset_client_hvdhome(lt::ctx()), 1);
  EXPECT_EQ(dbgvgsh2_set_homepath_2(nullptr, "x"), 0);
}

TEST(StmtRecord, MemoryCallbacks) {
  dbgc *c = lt::ctx();
  void *p = nullptr;
  ASSERT_EQ(dbgvuma_memory_alloc(c, &p, 64, 1, "stmt test"), 1);
  ASSERT_NE(p, nullptr);
  const unsigned char *b = static_cast<const unsigned char *>(p);
  for (int i = 0; i < 64; i++) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(dbgvumf_memory_free(c, p, "stmt test"), 1);
}

}  // namespace
