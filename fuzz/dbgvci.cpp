// The interpreter's input over arbitrary bytes: the first byte picks the
// reader (statements as exec text, the parameter library's file reader,
// or its word parser; from 0xF0 on, the input is a script file run with
// "@"), the rest is the input. Statements run with terminal output off and
// their errors printed into nothing, in a home that holds incidents,
// problems, an alert log and trace files, beside scripts that call each
// other (the last line of one ends without a line end).
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/trace/dbgtf.h"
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

void put(const std::string &path, const std::string &text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (!text.empty() && write(fd, text.data(), text.size()) != ssize_t(text.size())) std::abort();
  close(fd);
}

// Internal errors through the error stack: each becomes an incident with
// its problem, its alert entry and its dump and trace files.
void fill_home(dbgc *ctx) {
  for (const char *what : {"kgs_stack_pop:  stack null", "kghfrf:  bad chunk", "kgs_stack_pop:  stack null"}) {
    kge_protect(ctx->gp, [&] { kgesin(ctx->gp, dbgc_fac(ctx), what, 1, KGE_NUM(7)); }, [](int) {});
    kgeres_where(ctx->gp, "fuzz dbgvci");
  }
  static const char line[] = "a free-text line of the trace file\n";
  dbgtfPutStr(ctx, line, sizeof line - 1);
}

fz::Base &base() {
  static fz::Base b;   // removed at exit
  return b;
}

dbgc *context() {
  static dbgc *ctx = nullptr;
  static kgsf table;
  if (!ctx) {
    const fz::Base &b = base();
    // Statements from the input never reach a program: HOST, the editor
    // and the browser go through a shell that does nothing, and output
    // files stay inside the base directory, which is also where relative
    // script names are found.
    setenv("SHELL", "/bin/false", 1);
    setenv("TMPDIR", b.dir().c_str(), 1);
    if (chdir(b.dir().c_str()) != 0) std::abort();
    ctx = fz::new_ctx(b, true, DBGC_OPT_NO_CALLSTACK);
    fill_home(ctx);
    table = *ctx->gp->kgsfpt_;
    table.trace_printf = quiet;
    ctx->gp->kgsfpt_ = &table;
    put(b.dir() + "/s1.hvi", "show homes\n@s2\nshow incident\nrun s3.hvi\n");
    put(b.dir() + "/s2.hvi", "set echo on\nshow problem\n@@s4\nshow alert -term -p \"message_text like '%incident%'\"");
    put(b.dir() + "/s3.hvi", "@s3\n");
    put(b.dir() + "/s4.hvi", "show trace -term\nshow incident -mode detail");
  }
  return ctx;
}

std::string lower(const std::string &s) {
  std::string l = s;
  for (char &c : l) c = char(std::tolower(static_cast<unsigned char>(c)));
  return l;
}

// Commands that reach outside the harness are left out. Every path the
// interpreter takes (a base, a home path, a script, a package or output
// directory) is then a plain name, found inside the harness's directory,
// which is the working directory: no directory separator, no parent
// reference, no environment reference, and a backslash only as a line
// continuation (the escape in ".\." would spell a parent reference).
// Variables (~name) hold only what earlier statements of the same input
// defined, which passed the same test. SET BASE with another directory and
// then PURGE would otherwise remove the homes of whatever lives there.
bool stays_inside(const std::string &text) {
  std::string l = lower(text);
  for (const char *w : {"spool", "host", "!", "exit", "quit", ".."})
    if (l.find(w) != std::string::npos) return false;
  for (size_t i = 0; i < l.size(); ++i)
    if (l[i] == '/' || l[i] == '$' || (l[i] == '\\' && (i + 1 == l.size() || l[i + 1] != '\n'))) return false;
  return true;
}

// Statements of the exec text until its end; only a few run to the end of
// a long input.
void statements(dbgc *ctx, const std::string &input) {
  // The interpreter works in the harness's home, set before the input.
  const std::string text = "set base " + base().dir() + ";set homepath diag/kalvo/db/db1;" + input;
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
  if (data[0] >= 0xF0) {
    // The input as a script file, its last line as it comes.
    if (!stays_inside(text)) return 0;
    dbgc *ctx = context();
    put(base().dir() + "/in.hvi", text);
    statements(ctx, "@in\n");
    return 0;
  }
  switch (data[0] % 3) {
    case 0: {
      if (!stays_inside(text)) return 0;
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
