// Seeds of fuzz/dbgvd.cpp: statements taken from the DEBUG layers' own
// listings. Each layer is asked with no words; the opcode numbers and the
// syntax lines it prints become statements (placeholders filled with 1).
// Layers that list nothing here (viewer, hds, hms, zmw, and gxk, which
// prints its syntax elsewhere) get words their drivers know.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvd.h"
#include "diag/language/dbgvg.h"
#include "fuzz/driver/fuzzctx.h"
#include "fuzz/seeds/seeds.h"
#include "kernel/kge.h"

namespace {

std::string g_out;

int capture(kgsmp *, const char *fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n > 0) g_out.append(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
  return n;
}

const char *const kLayers[] = {"viewer", "hds", "hms", "hmh", "gxk", "zj", "zmw", "hmimt"};

fzs::Reg reg("dbgvd", [](fzs::Out &out) {
  fz::Base base;
  dbgc *ctx = fz::new_ctx(base, true, DBGC_OPT_NO_CALLSTACK);
  ctx->printf_out = capture;
  int made = 0;
  for (int l = 0; l < 8; ++l) {
    g_out.clear();
    std::string text = std::string("debug ") + kLayers[l];
    dbgvgstmt st{};
    dbgvgsi_stmt_init(ctx, &st);
    // Some layers print on standard output: it goes to a file for the run.
    std::string so = base.dir() + "/stdout";
    fflush(stdout);
    int keep = dup(1), fd = open(so.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 1);
    close(fd);
    if (dbgvgp_parse(ctx, &st, text.c_str(), nullptr) == 1) dbgc_protect(ctx, [&] { dbgvdd_debug(ctx, &st); });
    fflush(stdout);
    dup2(keep, 1);
    close(keep);
    g_out += fzs::read_file(so);
    kgeres_where(ctx->gp, "seeds");
    dbgvgsc_stmt_cleanup(ctx, &st);
    std::set<std::string> stmts;
    static const std::regex opcode("-+ *([0-9]+)\\]? *$"), syntax("^Syntax: DEBUG [A-Z]+ (.*)$");
    size_t at = 0;
    while (at < g_out.size() && stmts.size() < 8) {
      size_t end = g_out.find('\n', at);
      if (end == std::string::npos) end = g_out.size();
      std::string line = g_out.substr(at, end - at);
      at = end + 1;
      std::smatch m;
      if (std::regex_search(line, m, opcode)) stmts.insert(m[1].str());
      else if (std::regex_match(line, m, syntax) && m[1].str().find('<') != 0)
        stmts.insert(std::regex_replace(m[1].str(), std::regex("\\[?<[^>]*>\\]?|\\[|\\]|\\.\\.\\."), "1"));
    }
    static const char *const kWords[][5] = {
        {"22", "1", "3", nullptr}, {"block", "stream", "getpath", "listdir diag", nullptr},
        {"mig ddl create key", "mig metadump", "mig blockdump", nullptr}, {},
        {"CREATE_SCHEMA", "POPULATE", "ADD_ACTION 1 a 1", "SET_LAST_INCIDENT", nullptr}, {},
        {"1", "2 1", "5 1", nullptr}, {}};
    for (const char *const *w = kWords[l]; *w; ++w) stmts.insert(*w);
    int n = 0;
    for (const std::string &s : stmts) {
      out.put(std::string(kLayers[l]) + "_" + std::to_string(n++), std::string(1, char(l)) + s);
      ++made;
    }
  }
  dbgc_destroy_diagctx(5, &ctx);
  return made > 0;
});

}  // namespace
