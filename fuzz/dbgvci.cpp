// The interpreter's input over arbitrary bytes: the first byte picks the
// reader (statements as exec text, the parameter library's file reader,
// or its word parser), the rest is the input. Statements run with
// terminal output off and their errors printed into nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/interpreter/dbgvci.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"
#include "kernel/kgsm.h"
#include "platform/runtime/lrm.h"

namespace {

int quiet(kgsmp *, const char *, ...) { return 0; }

const lrmtab kRows[] = {
    {"help", LRM_BOOLEAN, "", "help"}, {"script", LRM_STRING, nullptr, "script"},
    {"exec", LRM_STRING, "", "exec"},  {nullptr, 0, nullptr, nullptr},
};

dbgc *context() {
  static dbgc *ctx = nullptr;
  static kgsf table;
  if (!ctx) {
    static fz::Base base;   // removed at exit
    // Statements from the input never reach a program: HOST, the editor
    // and the browser go through a shell that does nothing, and output
    // files stay inside the base directory.
    setenv("SHELL", "/bin/false", 1);
    setenv("TMPDIR", base.dir().c_str(), 1);
    if (dbgc_new_diagctx(5, &ctx) || dbgc_iset_hvd_par(5, ctx, base.dir().c_str(), 1, "prod", "inst") ||
        dbgc_init_all(5, ctx))
      std::abort();
    table = *ctx->gp->kgsfpt_;
    table.trace_printf = quiet;
    ctx->gp->kgsfpt_ = &table;
  }
  return ctx;
}

// Statements of the exec text until its end; only a few run to the end of
// a long input (RUN and SPOOL are parsed but their names are never files
// of the harness: the base directory holds none).
void statements(dbgc *ctx, const std::string &text) {
  void *p = nullptr;
  dbgvuma_memory_alloc(ctx, &p, sizeof(cienv), 1, "client context");
  cienvp = static_cast<cienv *>(p);
  dbgvcis_init_cienv(ctx, cienvp);
  cienvp->flags &= ~CIENV_TERMOUT;
  size_t n = text.size() < size_t(DBGVCI_INBUF) ? text.size() : size_t(DBGVCI_INBUF);
  std::memcpy(cienvp->input_buf.data, text.data(), n);
  cienvp->input_buf.valid = uint32_t(n);
  cienvp->flags |= CIENV_EXEC_STRING;
  static dbgvgstmt stmt;
  dbgvgsi_stmt_init(ctx, &stmt);
  for (int i = 0; i < 64 && !(cienvp->flags & CIENV_EXIT); ++i) dbgvciec_exec_cmd(ctx, &stmt, nullptr);
  dbgvgsc_stmt_cleanup(ctx, &stmt);
  kge_protect(ctx->gp, [&] { dbgvcis_term_cienv(ctx, cienvp); }, [](int) {});
  cienvp = nullptr;
  kgeres_where(ctx->gp, "fuzz dbgvci");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  static lrmctx params;
  switch (data[0] % 3) {
    case 0: {
      // Commands that reach outside the harness are left out.
      for (const char *w : {"spool", "run", "@", "host", "!", "exit", "quit"})
        if (text.find(w) != std::string::npos) return 0;
      statements(context(), text);
      break;
    }
    case 1: {
      int fds[2];
      if (pipe(fds) != 0) return 0;
      ssize_t w = write(fds[1], text.data(), text.size() < 60000 ? text.size() : 60000);
      close(fds[1]);
      if (w >= 0 && lrmini(&params, kRows, nullptr, nullptr) == LRM_OK) lrmrfd(&params, fds[0]);
      close(fds[0]);
      break;
    }
    default: {
      std::vector<std::string> words;
      size_t start = 0;
      for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '\0' || text[i] == ' ') {
          words.push_back(text.substr(start, i - start));
          start = i + 1;
        }
      std::vector<const char *> argv;
      for (auto &w : words) argv.push_back(w.c_str());
      if (lrmini(&params, kRows, nullptr, nullptr) == LRM_OK) lrmpa(&params, int(argv.size()), argv.data());
      const char *v = nullptr;
      size_t len = 0;
      if (lrmgs(&params, "exec", &v, &len) == LRM_OK && std::strlen(v) != len) __builtin_trap();
      break;
    }
  }
  return 0;
}
