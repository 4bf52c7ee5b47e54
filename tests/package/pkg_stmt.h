// Packaging tests that run parsed statements: a ZMW, HELP ZMW or DEBUG ZMW
// statement is parsed with the language front end and handed to its
// packaging entry; "" or the error stack comes back, the output lands in
// pkt::out().
#ifndef QUILL_TESTS_PACKAGE_PKG_STMT_H
#define QUILL_TESTS_PACKAGE_PKG_STMT_H

#include <string>

#include "diag/language/dbgvg.h"
#include "pkg_env.h"
#include "selftest/dbgpdd.h"

namespace pkt {

class StmtTest : public PkgTest {
 protected:
  // Runs text through entry (dbgpdCmd, dbgpdHelp or dbgpdDebug).
  std::string stmt(const std::string &text, int (*entry)(dbgc *, dbgvgstmt *)) {
    dbgvgstmt st{};
    EXPECT_EQ(dbgvgsi_stmt_init(ctx(), &st), 1);
    std::string result;
    if (dbgvgp_parse(ctx(), &st, text.c_str(), nullptr) != 1)
      result = "parse " + repo.take_errors();
    else if (dbgc_protect(ctx(), [&] { entry(ctx(), &st); }))
      result = repo.take_errors();
    EXPECT_EQ(dbgvgsc_stmt_cleanup(ctx(), &st), 1);
    return result;
  }
  std::string zmw(const std::string &text) { return stmt(text, dbgpdCmd); }
  std::string debug(const std::string &text) { return stmt(text, dbgpdDebug); }
};

}  // namespace pkt

#endif
