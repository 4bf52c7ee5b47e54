// The interpreter environment, the input loop with its lexer callbacks,
// RUN, and substitution variables.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/language/dbgv_up.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "diag/package/dbgpapi.h"
#include "platform/nls/lms.h"
#include "diag/trace/dbgtapi.h"

extern "C" {
cienv *cienvp = nullptr;
}

namespace {

constexpr uint64_t kScripts = CIENV_CMDLINE_SCRIPT | CIENV_RUN_SCRIPT;
enum { kModePlain = 0, kModeCont = 1 };

using dbgcfr::fac;

constexpr size_t kMsgCache = 512;

// Whether the "trace" event is set for the interpreter's own component.
bool tracing(dbgc *ctx) { return dbgtPointCtl(ctx, dbgfGid(1, DBGF_KIND_COMP, 25), 5, 0, 0) != 0; }

bool scriptRunning(const cienv *env) {
  return (env->flags & kScripts) && env->script_stack && env->script_stack->count > 0;
}

// The exec text was read to its end (the mark its refill leaves).
bool execEnded(const cienv *env) {
  return !(env->flags & (CIENV_EXEC_STRING | CIENV_CMDLINE_SCRIPT)) && env->input_buf.pad;
}

dbgvcis_inbuf *current(cienv *env) {
  if (scriptRunning(env)) return env->script_stack->level[env->script_stack->count - 1].buf;
  return &env->input_buf;
}

// The buffer whose `saved` position the lexer may still go back to.
dbgvcis_inbuf *markedBuf = nullptr;

// Before a refill of `in`: moves the unread bytes, and those from the
// lexer's saved position on, to the front, so that going back to it still
// finds them after the refill. Returns how many bytes were kept.
uint32_t keepMarked(dbgvcis_inbuf *in) {
  uint32_t from = in->pos < in->valid ? in->pos : in->valid;
  if (markedBuf == in && in->saved <= from && in->valid - in->saved < DBGVCI_INBUF / 2)
    from = in->saved;
  else if (markedBuf == in)
    markedBuf = nullptr;
  uint32_t keep = in->valid - from;
  std::memmove(in->data, in->data + from, keep);
  if (markedBuf == in) in->saved -= from;
  in->pos -= from < in->pos ? from : in->pos;
  in->valid = keep;
  return keep;
}

// The statement text as read.
std::string stmtText(const dbgvgstmt *stmt) {
  const dbgvlctx &lx = stmt->pctx_dbgvgstmt.lex_dbgvpctx;
  size_t n = lx.len_dbgvlctx < size_t(DBGVL_BUFSZ) ? size_t(lx.len_dbgvlctx) : size_t(DBGVL_BUFSZ);
  return std::string(lx.buf_dbgvlctx, strnlen(lx.buf_dbgvlctx, n));
}

// A statement of blanks and line ends only (a comment line) has no echo.
bool blank(const char *text) {
  for (; *text; ++text)
    if (*text != ' ' && *text != '\t' && *text != '\n' && *text != ';') return false;
  return true;
}

bool echoWanted(const cienv *env) {
  return (env->flags & CIENV_ECHO) && (env->flags & (CIENV_SPOOL | kScripts));
}

// Lookup key of a variable name.
struct VarKey {
  const char *name;
  uint16_t len;
  uint32_t hash;
};
VarKey keyOf(const char *name) {
  size_t n = std::strlen(name);
  if (n > 0xFFFF) n = 0xFFFF;
  return {name, uint16_t(n), kgghash(name, uint32_t(n), 0)};
}

static_assert(offsetof(dbgvcis_var, namelen) - offsetof(dbgvcis_var, name) == offsetof(VarKey, len) &&
                  offsetof(dbgvcis_var, hash) - offsetof(dbgvcis_var, name) == offsetof(VarKey, hash),
              "an element's key fields are laid out as a lookup key");

// The table hands its callbacks an element's key fields or a lookup key:
// the same layout.
uint32_t varHash(kgsmp *, const void *key, uint32_t) { return static_cast<const VarKey *>(key)->hash; }
int varComp(kgsmp *, const void *elemkey, const void *key, uint32_t) {
  auto *e = static_cast<const VarKey *>(elemkey);
  auto *k = static_cast<const VarKey *>(key);
  return e->len == k->len && std::memcmp(e->name, k->name, k->len) == 0 ? 0 : 1;
}
const kgghteCallbacks kVarCalls = {varHash, varComp};

void copyEnv(char *dst, size_t size, const char *name, const char *dflt) {
  const char *v = std::getenv(name);
  if (!v) v = dflt;
  std::strncpy(dst, v, size - 1);
  dst[size - 1] = '\0';
}

}  // namespace

extern "C" {

const dbgvlcbs pcbs_dbgvcis = {dbgvcis_gnc_cb,   dbgvcis_peek_cb,  dbgvcis_trc_cb,
                               dbgvcis_sstr_cb, dbgvcis_store_cb, dbgvcis_restore_cb};

// ---------------------------------------------------------------------------
// Environment.

void dbgvcis_init_cienv(dbgc *ctx, cienv *env) {
  kgsmp *gp = ctx->gp;
  env->flags = CIENV_FIRST_READ;
  env->stmt_lineno = 1;
  env->stmt_charpos = 0;
  env->input_buf.valid = 0;
  env->input_buf.pos = 0;
  env->input_buf.saved = 0;
  env->column_text_width = -1;
  env->rows_since_flush = 0;
  env->gxk_default_incident = 0;
  env->zmw_test_flags = 0;
  std::memset(env->zmw_test_values, 0, sizeof env->zmw_test_values);
  // Packaging reads its read-only home from here while the environment stands.
  dbgpmSetReadOnlySetting(&env->zmw_test_flags, env->zmw_test_values, sizeof env->zmw_test_values);
  env->variables = kgghteInit(gp, ctx->heap, 2, offsetof(dbgvcis_var, link), offsetof(dbgvcis_var, name),
                              sizeof(VarKey), &kVarCalls, 0);
  dbgfdin_diagctx_init_nls(ctx);
  env->nls_handle = ctx->nls.lxhnd;
  void *p = nullptr;
  dbgvuma_memory_alloc(ctx, &p, sizeof(lmshd), 1, "dbgvcis_init_cienv_0:message handle");
  env->msg_handle = p;
  int32_t merr = 0;
  lmsaicmt(static_cast<lmshd *>(p), 0, "KALVO", "DUD", 0, static_cast<lxlhd *>(ctx->nls.lxhnd),
           static_cast<lxglo *>(ctx->nls.glo), &merr);
  dbgvuma_memory_alloc(ctx, &p, kMsgCache, 1, "dbgvcis_init_cienv_1:message cache");
  env->msg_cache = p;
  if (lmsacin(p, kMsgCache, 1) == 0) lmsacbn(static_cast<lmshd *>(env->msg_handle), p, 0);
  env->flags |= CIENV_TERMOUT;
  copyEnv(env->editor, sizeof env->editor, "EDITOR", "vi");
  // Terminal input only: a script or exec text reaches the shell only
  // after an explicit SET AUTOSHELL ON.
  if (std::getenv("KVE_SITE") || std::getenv("KVE_VIEW_ROOT")) env->autoshell_env = 1;
  if (tracing(ctx)) {
    dbgvciso_output(ctx, "The editor is set to:%s\n", env->editor);
    dbgvciso_output(ctx, (env->flags & CIENV_AUTOSHELL) || env->autoshell_env ? "The autoshell mode is on\n"
                                                                             : "The autoshell mode is off\n");
  }
  dbgvuma_memory_alloc(ctx, &p, sizeof(dbgvcis_homelist), 1, "dbgvcis_init_cienv_2:home list");
  env->home_list = static_cast<dbgvcis_homelist *>(p);
  env->home_list->next = env->home_list->prev = reinterpret_cast<dbgvcis_home *>(&env->home_list->next);
}

void dbgvcis_term_cienv(dbgc *ctx, cienv *env) {
  kgsmp *gp = ctx->gp;
  dbgpmSetReadOnlySetting(nullptr, nullptr, 0);
  if (env->variables) {
    dbgvcis_remove_define(ctx);
    kgghteDestroy(gp, env->variables);
    env->variables = nullptr;
  }
  // The extractor's test password never outlives the run.
  explicit_bzero(env->gxk_test_password, sizeof env->gxk_test_password);
  env->gxk_test_flags &= ~uint64_t(2);
  dbgvcis_ostream_term(ctx);
  if (env->output_file) {
    // A display cut short leaves its file open: closed, and removed when
    // nothing was written.
    auto *of = static_cast<dbgvcis_outfile *>(env->output_file);
    if (of->fd >= 0) {
      close(of->fd);
      if (env->flags & CIENV_OUTPUT_FILE_PENDING) unlink(of->path);
    }
    dbgvumf_memory_free(ctx, of, "dbgvcis_open_output_1");
    env->output_file = nullptr;
  }
  // Locks of an unfinished backup do not outlive the interpreter.
  dbgvcis_backup_release(ctx);
  if ((env->flags & CIENV_SPOOL) && env->spool_file) {
    env->flags &= ~CIENV_SPOOL;
    dbgvcis_spool *sp = env->spool_file;
    env->spool_file = nullptr;
    int ok = dbgrfcf_close_file(ctx, &sp->fd);
    dbgvumf_memory_free(ctx, sp, "dbgvcis_term_cienv_1: free spool");
    if (!ok) kgerse(gp);
  }
  if (env->script_stack) {
    while (env->script_stack->count > 0)
      if (!dbgrft_tloc_pop(ctx, env->script_stack)) kgerse(gp);
    dbgvumf_memory_free(ctx, env->script_stack, "dbgvcis_term_cienv_2: free scripts");
    env->script_stack = nullptr;
    env->flags &= ~kScripts;
  }
  if (env->msg_handle) {
    lmsatrm(static_cast<lmshd *>(env->msg_handle));
    dbgvumf_memory_free(ctx, env->msg_handle, "dbgvcis_term_cienv_3:message handle");
    env->msg_handle = nullptr;
  }
  if (env->msg_cache) {
    dbgvumf_memory_free(ctx, env->msg_cache, "dbgvcis_term_cienv_4:message cache");
    env->msg_cache = nullptr;
  }
  if (env->home_list) {
    dbgvcis_homelist_clean(ctx);
    dbgvumf_memory_free(ctx, env->home_list, "dbgvcis_term_cienv_5: free homelist");
    env->home_list = nullptr;
  }
  dbgvumf_memory_free(ctx, env, "dbgvcis_term_cienv_6: free context");
}

int dbgvci_running(void) { return cienvp != nullptr; }

// The setting: a flag word, then the home and the base, each ended by a
// zero byte, within the environment's values.
int dbgvci_set_readonly_home(const char *home, const char *base) {
  if (!cienvp) return -1;
  size_t hl = std::strlen(home), bl = std::strlen(base);
  uint8_t *v = cienvp->zmw_test_values;
  if (hl + 1 + bl + 1 > sizeof cienvp->zmw_test_values) return 0;
  std::memset(v, 0, sizeof cienvp->zmw_test_values);
  std::memcpy(v, home, hl);
  std::memcpy(v + hl + 1, base, bl);
  cienvp->zmw_test_flags |= DBGPM_RO_HOME_SET;
  return 1;
}

// ---------------------------------------------------------------------------
// One statement.

namespace {
// A statement's text as it may go to a terminal: control bytes escaped.
std::string shown(const std::string &text) {
  std::string out(4 * text.size() + 1, '\0');
  out.resize(dbgvu_shown_text(text.data(), text.size(), out.data(), out.size()));
  return out;
}
}  // namespace

void dbgvciec_exec_cmd(dbgc *ctx, dbgvgstmt *stmt, const char *text) {
  if (!ctx) return;
  cienv *env = cienvp;
  kgsmp *gp = ctx->gp;
  bool echoed = false;
  bool internal = stmt && (stmt->flags_dbgvgstmt & DBGVCI_STMT_INTERNAL);
  // Autoshell mode: set explicitly, or asked for by the environment for
  // a statement typed at the terminal.
  bool autoshell = env && ((env->flags & CIENV_AUTOSHELL) ||
                           (env->autoshell_env && !text && !scriptRunning(env) && !(env->flags & CIENV_EXEC_STRING)));
  kge_protect(gp, [&] {
    if (!stmt) kgesec1(gp, fac(ctx), DBGVCI_ERR_ARGS, KGE_NUM(2));
    if (env) env->current_stmt = stmt;
    if (!dbgvgp_parse(ctx, stmt, text, text ? nullptr : &pcbs_dbgvcis)) {
      const dbgvpcmd &c = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
      bool noshell = c.opt1_dbgvpcmd & DBGVP_O1_VERB;
      if (autoshell && !noshell) {
        kgeres_where(gp, "dbgvciec_exec_cmd");
        dbgvcis_host(ctx, stmtText(stmt).c_str(), 1);
        return;
      }
      kgerse(gp);
    }
    const dbgvpcmd &c = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
    std::string text = stmtText(stmt);
    if (env && tracing(ctx)) {
      dbgvciso_output(ctx, "The parsed command: %s\n\n", text.c_str());
      dbgvcis_dump_ptree(ctx, stmt);
    }
    bool piped = c.opt1_dbgvpcmd & DBGVP_O1_SHELL;
    if (piped && !autoshell)
      kgesec2(gp, fac(ctx), DBGVCI_ERR_PIPE, KGE_TXT(text.data(), text.size()), KGE_NUM(text.size()));
    if (env && echoWanted(env) && !internal && !blank(text.c_str())) {
      // A statement of the exec text or ended by ";" has no line end of
      // its own.
      dbgvciso_output(ctx, "hvdci>> %s%s", shown(text).c_str(), text.back() == '\n' ? "" : "\n");
      echoed = true;
    }
    // Each statement checks the directories its stored references name
    // afresh, once.
    if (!internal) dbgrf_confined_forget(ctx);
    if (piped) {
      dbgvcis_exec_shell_cmd(ctx, stmt);
    } else {
      dbgvcis_exec_one_cmd(ctx, stmt);
    }
  }, [&](int) {
    kge_protect(gp, [&] {
      if (env && stmt && !echoed && echoWanted(env) && !internal) {
        std::string text = stmtText(stmt);
        if (!blank(text.c_str())) dbgvciso_output(ctx, "hvdci>> %.*s", int(text.size() - 1), shown(text).c_str());
      }
    }, [&](int) {});
    kgekeep(gp);
  });
  if (kgegec(gp, 1)) {
    if (env) {
      // A report that fails to print (a spool write) is dropped with it.
      kge_protect(gp, [&] { dbgvcis_print_err(ctx, env->stmt_charpos, env->stmt_lineno); },
                  [&](int) {});
    }
    kgeres_where(gp, "dbgvciec_exec_cmd_2");
  }
  dbgvci_take_user_interrupt();
  if (env) {
    env->stmt_charpos = 0;
    env->stmt_lineno = 1;
  }
  markedBuf = nullptr;
}

// ---------------------------------------------------------------------------
// Input.

const char *dbgvcis_nxt_chr(dbgc *ctx, void *, int raw, int consume) {
  cienv *env = cienvp;
  if (!env) return nullptr;
  bool comment = false;
  bool more = false;
  int mode = kModeCont;
  if (!scriptRunning(env) && !(env->flags & CIENV_EXEC_STRING)) mode = kModePlain;
  for (;;) {
    if (env->flags & (CIENV_EXIT | CIENV_INPUT_END)) {
      env->flags &= ~CIENV_INPUT_END;
      return nullptr;
    }
    dbgvcis_inbuf *in = current(env);
    if (in->pos >= in->valid) {
      dbgvcisrb_read_buff(ctx, comment ? kModeCont : mode);
      mode = kModeCont;
      continue;
    }
    if (comment) {
      char *start = in->data + in->pos;
      size_t left = in->valid - in->pos;
      auto *nl = static_cast<char *>(std::memchr(start, '\n', left));
      size_t n = nl ? size_t(nl - start) + 1 : left;
      if (scriptRunning(env) && (env->flags & CIENV_ECHO)) dbgvcisob_output_buf(ctx, start, n);
      // The newline is echoed with the comment but still ends the
      // statement, so a comment never joins two lines.
      in->pos += uint32_t(nl ? n - 1 : n);
      if (nl) comment = false;
      continue;
    }
    char *p = in->data + in->pos;
    if (!raw) {
      if (*p == '#') {
        comment = true;
        mode = kModePlain;
        continue;
      }
      // A backslash that ends a script's read block: its line end, if it
      // has one, is in the next block.
      if (*p == '\\' && in->pos + 1 == in->valid && !more && scriptRunning(env)) {
        more = true;
        dbgvcisrb_read_buff(ctx, mode);
        continue;
      }
      if (*p == '\\' && in->pos + 1 < in->valid && p[1] == '\n') {
        in->pos += 2;
        env->stmt_charpos += 2;
        env->stmt_lineno++;
        mode = kModePlain;
        continue;
      }
    }
    if (consume) {
      in->pos++;
      env->stmt_charpos++;
    }
    return p;
  }
}

const char *dbgvcis_gnc_cb(dbgc *ctx, int raw, dbgvlctx *) { return dbgvcis_nxt_chr(ctx, nullptr, raw, 1); }
const char *dbgvcis_peek_cb(dbgc *ctx, int raw, dbgvlctx *) { return dbgvcis_nxt_chr(ctx, nullptr, raw, 0); }

void dbgvcis_store_cb(dbgc *, dbgvlctx *) {
  if (!cienvp) return;
  dbgvcis_inbuf *in = current(cienvp);
  in->saved = in->pos;
  markedBuf = in;
}

void dbgvcis_restore_cb(dbgc *, dbgvlctx *) {
  if (!cienvp) return;
  dbgvcis_inbuf *in = current(cienvp);
  // A script that ended since the store took its bytes with it.
  if (markedBuf == in) in->pos = in->saved;
  in->saved = 0;
  markedBuf = nullptr;
}

void dbgvcisrb_read_buff(dbgc *ctx, int mode) {
  cienv *env = cienvp;
  if (scriptRunning(env)) return dbgvcisrbff_read_buff_from_file(ctx);
  if (env->flags & CIENV_EXEC_STRING) {
    env->flags &= ~CIENV_EXEC_STRING;
    env->flags |= CIENV_EXIT;
    // Marks the exec text used up: a RUN that ends it still runs its
    // script, and the end of that script ends the interpreter.
    env->input_buf.pad = 1;
    return;
  }
  dbgvcisrbft_read_buff_from_term(ctx, mode);
}

int dbgvcis_read_answer(char *line, size_t size) {
  cienv *env = cienvp;
  // Piped input comes in blocks: the answers typed after a statement may
  // already be in the input buffer.
  dbgvcis_inbuf *in = env && !scriptRunning(env) && !(env->flags & CIENV_EXEC_STRING) ? &env->input_buf : nullptr;
  size_t got = 0;
  bool any = false;
  for (;;) {
    char ch;
    if (in && in->pos < in->valid) {
      ch = in->data[in->pos++];
    } else {
      ssize_t r = sdbgrf_read_stdin(&ch, 1);
      if (r < 0 && errno == EINTR) return DBGVCIS_ANSWER_INTR;
      if (r <= 0) {
        if (!any) return DBGVCIS_ANSWER_END;
        break;
      }
    }
    any = true;
    if (ch == '\n') break;
    if (got + 1 < size) line[got++] = ch;
  }
  if (size) line[got] = '\0';
  return int(got);
}

void dbgvcisrbft_read_buff_from_term(dbgc *ctx, int mode) {
  cienv *env = cienvp;
  kgsmp *gp = ctx->gp;
  if (env->stmt_lineno == 1)
    dbgrf_printf(ctx, "hvdci> ");
  else
    dbgrf_printf(ctx, "%d> ", int(env->stmt_lineno));
  dbgvcis_inbuf *in = &env->input_buf;
  uint32_t keep = keepMarked(in);
  uint32_t len = DBGVCI_INBUF - keep;
  if (dbgrfsf_standard_fileio(ctx, 0, in->data + keep, &len) && len > 0) {
    if (mode == kModeCont) {
      if (env->flags & CIENV_FIRST_READ)
        env->flags &= ~CIENV_FIRST_READ;
      else
        env->flags |= CIENV_INPUT_END;
    }
    in->valid = keep + len;
    return;
  }
  // End of input (also an interrupted read): the interpreter ends quietly.
  if (kgegec(gp, 1) == DBGVCI_ERR_EOF) kgedec(gp, 1);
  in->valid = in->pos = 0;
  env->flags |= CIENV_EXIT;
}

void dbgvcisrbff_read_buff_from_file(dbgc *ctx) {
  cienv *env = cienvp;
  kgsmp *gp = ctx->gp;
  tloc *t = env->script_stack;
  if (t && t->count > 0) {
    dbgrft_buf *b = t->level[t->count - 1].buf;
    char last = b->valid ? b->data[b->valid - 1] : '\n';
    uint32_t keep = keepMarked(b);
    uint32_t len = DBGVCI_INBUF - keep;
    if (dbgrfrsf_read_stream_file(ctx, &t->level[t->count - 1].fd, b->data + keep, &len) && len > 0) {
      b->valid = keep + len;
      return;
    }
    // A last line without its line end still ends its statement: the
    // lexer drops a word that the end of the input cuts.
    if (last != '\n' && last != ';' && !b->pad) {
      kgeres_where(gp, "dbgvcisrbff_read_buff_from_file_0");
      b->data[keep] = '\n';
      b->valid = keep + 1;
      b->pad = 1;
      return;
    }
    b->valid = b->pos = 0;
    if (markedBuf == b) markedBuf = nullptr;
    kgeres_where(gp, "dbgvcisrbff_read_buff_from_file_1");
    if (!dbgrft_tloc_pop(ctx, t)) {
      dbgvciso_output(ctx, "failed to close script file\n");
      dbgvcis_print_err(ctx, env->stmt_charpos, env->stmt_lineno);
      // The pop may have gone far enough to lower the count itself.
      if (t->count > 0 && t->level[t->count - 1].buf == b) t->count--;
    }
    env->flags |= CIENV_INPUT_END;
    if (t->count > 0) return;
  }
  if (t) {
    dbgvumf_memory_free(ctx, t, "script files");
    env->script_stack = nullptr;
  }
  bool cmdline = env->flags & CIENV_CMDLINE_SCRIPT;
  env->flags &= ~kScripts;
  if (cmdline || execEnded(env)) env->flags |= CIENV_EXIT;
}

void dbgvcirs_run_script(dbgc *ctx, dbgvgstmt *stmt) {
  cienv *env = cienvp;
  kgsmp *gp = ctx->gp;
  int err = kge_protect(gp, [&] {
    const char *name = dbgvggf_get_fname(stmt, 0);
    if (!name) kgesec1(gp, fac(ctx), DBGVCI_ERR_ARGS, KGE_NUM(2));
    fileloc loc;
    std::memset(&loc, 0, sizeof loc);
    bool running = scriptRunning(env);
    if (running && env->script_stack->count >= DBGRFT_LEVELS)
      kgesec1(gp, fac(ctx), DBGVCI_ERR_RUN, KGE_STR(name));
    if (!dbgrfcsf_convert_string_fileloc(ctx, name, 9, &loc)) kgerse(gp);
    if (running && (stmt->pctx_dbgvgstmt.cmd_dbgvpctx.opt1_dbgvpcmd & DBGVP_O1_ATAT) && !std::strchr(name, '/'))
      loc.path = env->script_stack->level[env->script_stack->count - 1].loc.path;
    if (!env->script_stack) {
      void *p = nullptr;
      dbgvuma_memory_alloc(ctx, &p, sizeof(tloc), 1, "script files");
      env->script_stack = static_cast<tloc *>(p);
      dbgrft_init_tloc(ctx, env->script_stack);
    }
    tloc *t = env->script_stack;
    int32_t before = t->count;
    if (!dbgrft_tloc_push(ctx, t, &loc.path, &loc.file, 0, DBGRFT_BUFFER, DBGRF_OF_READ)) {
      // A push whose open failed leaves its level counted: take it off,
      // so the scripts running go on as they were.
      while (t->count > before)
        if (!dbgrft_tloc_pop(ctx, t) && t->count > before) t->count--;
      kgerse(gp);
    }
    env->flags |= CIENV_RUN_SCRIPT;
    // The exec text ended with this statement: its script runs first.
    if (execEnded(env)) env->flags &= ~CIENV_EXIT;
  }, [&](int) { kgekeep(gp); });
  if (!err) return;
  if (env->script_stack && env->script_stack->count == 0) {
    dbgvumf_memory_free(ctx, env->script_stack, "script files");
    env->script_stack = nullptr;
  }
  if (err == DBGVCI_ERR_RUN) kgerse(gp);
  kgesec1(gp, fac(ctx), DBGVCI_ERR_RUN, KGE_STR(dbgvggf_get_fname(stmt, 0) ? dbgvggf_get_fname(stmt, 0) : ""));
}

// ---------------------------------------------------------------------------
// Substitution variables.

void dbgvcis_get_var(dbgc *ctx, const char *name, dbgvcis_var **out) {
  if (!ctx) return;
  if (!name) kgesec1(ctx->gp, fac(ctx), DBGVCI_ERR_ARGS, KGE_NUM(2));
  if (!out) kgesec1(ctx->gp, fac(ctx), DBGVCI_ERR_ARGS, KGE_NUM(3));
  VarKey k = keyOf(name);
  *out = static_cast<dbgvcis_var *>(kgghteFind(ctx->gp, cienvp->variables, &k));
}

void dbgvcis_add_var(dbgc *ctx, const char *name, const char *value) {
  kgsmp *gp = ctx->gp;
  dbgvcis_var *found = nullptr;
  dbgvcis_get_var(ctx, name, &found);
  if (found) kgesec1(gp, fac(ctx), DBGVCI_ERR_DEFINE, KGE_STR(name));
  VarKey k = keyOf(name);
  void *p = nullptr;
  dbgvuma_memory_alloc(ctx, &p, sizeof(dbgvcis_var), 1, "Variable element");
  auto *e = static_cast<dbgvcis_var *>(p);
  dbgvuma_memory_alloc(ctx, &p, size_t(k.len) + 1, 0, "Variable name");
  e->name = static_cast<char *>(p);
  std::memcpy(e->name, name, k.len);
  e->name[k.len] = '\0';
  size_t vl = value ? std::strlen(value) : 0;
  dbgvuma_memory_alloc(ctx, &p, vl + 1, 0, "Variable value");
  e->value = static_cast<char *>(p);
  if (vl) std::memcpy(e->value, value, vl);
  e->value[vl] = '\0';
  e->namelen = k.len;
  e->hash = k.hash;
  kgghteAdd(gp, cienvp->variables, e);
}

void dbgvcis_destroy_varelm(dbgc *ctx, dbgvcis_var *e) {
  if (!e) return;
  dbgvumf_memory_free(ctx, e->name, "Variable name");
  dbgvumf_memory_free(ctx, e->value, "Variable value");
  dbgvumf_memory_free(ctx, e, "Variable element");
}

void dbgvcis_remove_var(dbgc *ctx, const char *name) {
  if (!name) kgesec1(ctx->gp, fac(ctx), DBGVCI_ERR_UNDEFINE, KGE_STR(""));
  VarKey k = keyOf(name);
  auto *e = static_cast<dbgvcis_var *>(kgghteRemove(ctx->gp, cienvp->variables, &k));
  if (!e) kgesec1(ctx->gp, fac(ctx), DBGVCI_ERR_UNDEFINE, KGE_STR(name));
  dbgvcis_destroy_varelm(ctx, e);
}

void dbgvcis_remove_define(dbgc *ctx) {
  kgsmp *gp = ctx->gp;
  kgghte *t = cienvp->variables;
  kgghteIter *it = kgghteIterInit(gp, t, nullptr);
  void *elem = nullptr;
  while (kgghteIterNext(gp, it, &elem)) {
    auto *e = static_cast<dbgvcis_var *>(elem);
    VarKey k{e->name, e->namelen, e->hash};
    kgghteIterRemove(gp, it, &k);
    dbgvcis_destroy_varelm(ctx, e);
  }
  kgghteIterDestroy(gp, t, it);
}

void dbgvcis_define(dbgc *ctx, dbgvgstmt *stmt) {
  const dbgvpdef *d = stmt->pctx_dbgvgstmt.cmd_dbgvpctx.define_dbgvpcmd;
  if (!d) kgesec1(ctx->gp, fac(ctx), DBGVCI_ERR_ARGS, KGE_NUM(2));
  dbgvcis_add_var(ctx, d->name_dbgvpdef, d->value_dbgvpdef);
}

void dbgvcis_undefine(dbgc *ctx, dbgvgstmt *stmt) {
  const dbgvpdef *d = stmt->pctx_dbgvgstmt.cmd_dbgvpctx.define_dbgvpcmd;
  dbgvcis_remove_var(ctx, d ? d->name_dbgvpdef : nullptr);
}

void dbgvcis_list_define(dbgc *ctx, dbgvgstmt *) {
  kgsmp *gp = ctx->gp;
  kgghte *t = cienvp->variables;
  kgghteIter *it = kgghteIterInit(gp, t, nullptr);
  int count = 0;
  void *elem = nullptr;
  int err = kge_protect(gp, [&] {
    while (kgghteIterNext(gp, it, &elem)) {
      auto *e = static_cast<dbgvcis_var *>(elem);
      if (!count) dbgvciso_output(ctx, "%-30s %-30s\n", "NAME", "VALUE");
      dbgvciso_output(ctx, "%-30s %-30s\n", e->name, e->value);
      ++count;
    }
    dbgvciso_output(ctx, "%d variables defined\n", count);
  }, [&](int) { kgekeep(gp); });
  kgghteIterDestroy(gp, t, it);
  if (err) kgerse(gp);
}

int dbgvcis_trc_cb(dbgc *ctx, dbgvlctx *) {
  const char *p = dbgvcis_nxt_chr(ctx, nullptr, 0, 0);
  return p && *p == '~';
}

int dbgvcis_sstr_cb(dbgc *ctx, dbgvlctx *, char *word) {
  if (!word || word[0] != '~' || !cienvp) return 0;
  dbgvcis_var *e = nullptr;
  dbgvcis_get_var(ctx, word + 1, &e);
  if (!e) {
    char name[DBGVL_BUFSZ];
    std::strncpy(name, word + 1, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    word[0] = '\0';
    kgesec1(ctx->gp, fac(ctx), DBGVCI_ERR_NOVAR, KGE_STR(name));
  }
  // The lexer's word buffer holds DBGVL_BUFSZ bytes.
  std::strncpy(word, e->value, DBGVL_BUFSZ - 1);
  word[DBGVL_BUFSZ - 1] = '\0';
  return 1;
}

}  // extern "C"
