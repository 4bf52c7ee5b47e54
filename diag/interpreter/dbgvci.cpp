// Interpreter start-up: the diagnostic context, the init file and the
// command line, the base, the environment, the signal handlers, the
// command loop and the tear-down.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "diag/extractor/dbgeapi.h"
#include "diag/viewer/dbgvfapi.h"
#include "diag/package/dbgpapi.h"
#include "platform/runtime/lrm.h"
#include "platform/runtime/slrt.h"

namespace {

// Set by the interrupt key: the scans that stop on it raise an error of
// their own, which the command loop names as the user's interrupt.
std::atomic<int> g_user_interrupt{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");

const lrmtab params_rows[] = {
    {"help", LRM_BOOLEAN, "", "HELP - Help message"},
    {"script", LRM_STRING, nullptr, "SCRIPT - the HVDCI script file"},
    {"DIAG_DEST", LRM_STRING, nullptr, "HVDCI's HVD base location"},
    {"HVD_BASE", LRM_STRING, nullptr, "HVDCI user's HVD base"},
    {"HVD_HOME", LRM_STRING, nullptr, "HVDCI user's HVD home"},
    {"BROWSER", LRM_STRING, nullptr, "browser setting"},
    {"EDITOR", LRM_STRING, nullptr, "editor setting"},
    {"init", LRM_STRING, "", "INIT - the HVDCI initialization file"},
    {"exec", LRM_STRING, "", "EXEC - execute a list of commands"},
    {nullptr, 0, nullptr, nullptr},
};

constexpr const char kInitFile[] = "init.hvi";

using dbgcfr::fac;

[[noreturn]] void endProcess() {
  fflush(stdout);
  exit(-1);
}

// The crash being handled: the only signal context the crash action
// accepts.
skgesigSignal *volatile g_crashing = nullptr;

dbgvci_sigarg g_sigarg;

// Opens the init file only when it is a regular file of this user that
// no one else may write; -1 when it is absent or refused.
int openInitFile() {
  int fd = open(kInitFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) fprintf(stderr, "%s is a symbolic link; ignored\n", kInitFile);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022)) {
    fprintf(stderr, "%s is not a private file of this user; ignored\n", kInitFile);
    close(fd);
    return -1;
  }
  return fd;
}

void copyCut(char *dst, size_t size, const char *src) {
  size_t n = std::strlen(src);
  if (n >= size) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// "exec" as an option word: at a word start, followed by a blank, "=" or
// the end.
const char *findExec(const char *joined) {
  for (const char *p = joined; *p; ++p) {
    bool start = p == joined || p[-1] == ' ' || (p[-1] == '-' && (p - 1 == joined || p[-2] == ' '));
    if (!start || strncasecmp(p, "exec", 4) != 0) continue;
    char c = p[4];
    if (c == ' ' || c == '=' || c == '\0') return p + 4;
  }
  return nullptr;
}

}  // namespace

extern "C" {

void dbgvci_report_err(int32_t errnum) {
  switch (errnum) {
    case 48001: printf("DUD-48001: Internal error code (arguments can't be printed - see trace file)"); break;
    case 48140: printf("DUD-48140: the HVD Base does not exist\n"); break;
    case 48141: printf("DUD-48141: create directory fails\n"); break;
    case 48426: printf("DUD-48426: The initialization filename is too long\n"); break;
    case 48430: printf("DUD-48430: Cannot read the parameter\n"); break;
    default: printf("DUD-%d: Diagnosability initialization failed\n", int(errnum)); break;
  }
  fflush(stdout);
}

void dbgvcimh_mesghdl(void *, const char *text) { fprintf(stderr, "%s\n", text); }

void dbgvci_int(int) {
  g_user_interrupt = 1;
  dbgc_set_interrupt(1);
}

int dbgvci_take_user_interrupt(void) { return g_user_interrupt.exchange(0); }
int dbgvci_user_interrupt_pending(void) { return g_user_interrupt.load(); }

int dbgvci_init_diagctx(dbgc *ctx, const char *base, const char *prodid, const char *instid,
                        uint32_t baseflags) {
  int rc = dbgc_iset_options(DBGVCI_LIB, ctx, 64);
  if (!rc) rc = dbgc_iset_hvd_par1(DBGVCI_LIB, ctx, base, DBGVCI_PRODTYPE, prodid, instid, baseflags);
  if (!rc) rc = dbgc_iset_hvd_enable(DBGVCI_LIB, ctx, 1, nullptr);
  if (!rc) rc = dbgc_init_all(DBGVCI_LIB, ctx);
  return rc;
}

void dbgvci_setup_cln_homes(dbgc *ctx) {
  cienv *env = cienvp;
  kgsmp *gp = ctx->gp;
  char cwd[DBGVCI_PATH + 1] = "";
  slerc e;
  slercClear(&e);
  if (sdbgrfugc_get_cwdir(&e, cwd, sizeof cwd) == 0) {
    // The homes query finds nothing where there is no diag directory: most
    // starts are elsewhere, and the query is most of their start-up.
    char diag[DBGVCI_PATH + 8];
    std::snprintf(diag, sizeof diag, "%s/diag", cwd);
    slerc de;
    if (sdbgrfude_dir_exists(&de, diag, 0) && dbgvcis_set_homes_with_base(ctx, cwd) == 1) return;
    kgeres_where(gp, "dbgvci_setup_cln_homes_1");
    char home[DBGVCI_PATH + 1];
    if (dbgvcis_parse_homedir_from_str(ctx, cwd, home, sizeof home) && dbgvcis_set_home_bypath(ctx, home))
      return;
    kgeres_where(gp, "dbgvci_setup_cln_homes_2");
  }
  fileloc loc;
  std::memset(&loc, 0, sizeof loc);
  if (!dbgrfamf_hvdci_magic_fileloc(ctx, &loc)) {
    kgeres_where(gp, "dbgvci_setup_cln_homes_3");
    env->flags |= CIENV_NO_BASE;
    return;
  }
  // Most users keep no such file, or have no software home to keep it in:
  // a look at the name spares the open that would fail its error unwinding
  // at every start.
  char magic[DBGRF_PFNAME_LEN + 1];
  struct stat st;
  int32_t mark = kgetop(gp);
  // Without a software home the name cannot be made: the failed expansion
  // would cost its error unwinding.
  slerc he;
  if (slzgetevar(&he, "TALVEK_HOME", 11, magic, sizeof magic, 0) <= 0 ||
      !dbgrfgfpf_get_fileloc_pathfilename(ctx, &loc, magic, sizeof magic, DBGRF_FORM_PHYS, 0, 0) ||
      (lstat(magic, &st) != 0 && errno == ENOENT)) {
    kgeres_where(gp, "dbgvci_setup_cln_homes_4");
    env->flags |= CIENV_NO_BASE;
    return;
  }
  kge::drop_to(gp, mark);
  filedesc fd;
  dbgrfifd_init_filedesc(ctx, &fd);
  if (!dbgrfosf_open_stream_file(ctx, &loc, 0x2001, &fd)) {
    kgeres_where(gp, "dbgvci_setup_cln_homes_4");
    env->flags |= CIENV_NO_BASE;
    return;
  }
  char base[DBGVCI_PATH + 1];
  uint32_t len = DBGVCI_PATH;
  if (dbgrfrsf_read_stream_file(ctx, &fd, base, &len) && len > 0) {
    base[len] = '\0';
    while (len && (base[len - 1] == '\n' || base[len - 1] == ' ')) base[--len] = '\0';
    if (dbgvcis_set_homes_with_base(ctx, base) != 1) {
      kgeres_where(gp, "dbgvci_setup_cln_homes_5");
      env->flags |= CIENV_NO_BASE;
    }
  } else {
    kgeres_where(gp, "dbgvci_setup_cln_homes_6");
    env->flags |= CIENV_NO_BASE;
  }
  if (!dbgrfcf_close_file(ctx, &fd)) kgeres_where(gp, "dbgvci_setup_cln_homes_7");
}

int dbgvci_process_init(dbgc *ctx) {
  char prodid[31] = "", instid[31] = "";
  if (dbgrgpi_get_prodinst_id(nullptr, prodid, sizeof prodid, instid, sizeof instid) != 0) {
    prodid[0] = '\0';
    instid[0] = '\0';
  }
  static lrmctx params;  // large; one interpreter per process
  if (lrmini(&params, params_rows, nullptr, nullptr) != LRM_OK) {
    dbgvci_report_err(DBGVCI_ERR_PARAM);
    return 0;
  }
  bool initRead = false;
  bool ready = false;
  auto fail = [&](int rc) {
    dbgvci_report_err(rc);
    lrmterm(&params);
    dbgc_rls_diagctx(DBGVCI_LIB, &ctx);
    return 0;
  };
  int fd = openInitFile();
  if (fd >= 0) {
    initRead = lrmrfd(&params, fd) == LRM_OK;
    close(fd);
    const char *dest = nullptr;
    if (initRead && lrmgs(&params, "DIAG_DEST", &dest, nullptr) == LRM_OK) {
      char base[DBGVCI_PATH + 1];
      copyCut(base, sizeof base, dest);
      if (int rc = dbgvci_init_diagctx(ctx, base, prodid, instid, 0)) return fail(rc);
      // The context starts without a repository when the base is missing;
      // the base the user's own file names must be there.
      struct stat st;
      if (stat(base, &st) != 0 || !S_ISDIR(st.st_mode)) return fail(DBGVCI_ERR_NOBASE_DIR);
      ready = true;
    }
  }
  if (!ready) {
    char base[DBGVCI_PATH + 2] = "";
    uint32_t baseflags = 0;
    bool found = false;
    if ((std::getenv("KVE_SITE") || std::getenv("KVE_VIEW_ROOT")) &&
        dbgrgbd_get_basedir_default(base, DBGVCI_PATH) == 0)
      found = true;
    if (!found && dbgrgad_get_hvdbase_directory(DBGVCI_PRODTYPE, nullptr, base, DBGVCI_PATH + 1, &baseflags,
                                                nullptr, 0) != 0) {
      base[0] = '\0';
      baseflags = 0;
    }
    if (int rc = dbgvci_init_diagctx(ctx, base, prodid, instid, baseflags)) return fail(rc);
  }
  kgsmp *gp = ctx->gp;
  int err = kge_protect(gp, [&] {
    void *p = nullptr;
    dbgvuma_memory_alloc(ctx, &p, sizeof(cienv), 1, "client context");
    cienvp = static_cast<cienv *>(p);
    dbgvcis_init_cienv(ctx, cienvp);
    const char *home = nullptr;
    if (initRead && lrmgs(&params, "HVD_HOME", &home, nullptr) == LRM_OK) {
      char path[DBGVCI_PATH + 1];
      copyCut(path, sizeof path, home);
      // A home the init file names that cannot be used: the other ways.
      if (!dbgvcis_set_home_bypath(ctx, path)) {
        kgeres_where(ctx->gp, "dbgvci_init_home");
        dbgvci_setup_cln_homes(ctx);
      }
    } else {
      dbgvci_setup_cln_homes(ctx);
    }
    ctx->printf_out = dbgvcis_debug_outcbf;
    ctx->typed_out = dbgvcis_debug_outcbfN;
    const char *v = nullptr;
    if (initRead && lrmgs(&params, "BROWSER", &v, nullptr) == LRM_OK) {
      copyCut(cienvp->browser, sizeof cienvp->browser, v);
      cienvp->flags |= CIENV_BROWSER_SET;
    }
    if (initRead && lrmgs(&params, "EDITOR", &v, nullptr) == LRM_OK) {
      copyCut(cienvp->editor, sizeof cienvp->editor, v);
      cienvp->flags |= CIENV_EDITOR_SET;
    }
  }, [&](int) { kgekeep(gp); });
  lrmterm(&params);
  if (err) {
    if (!cienvp) return 0;
    kgeres_where(gp, "dbgvci_process_init");
  }
  // The loop polls for the interrupt key between statements.
  dbgc_set_interrupt_state(ctx, 1);
  return 1;
}

void dbgvci_print_help(dbgc *ctx) {
  static const char *const lines[] = {
      "Syntax:\n",
      "   hvdci [-help] [script=script_filename] \n",
      "         [exec = \"one_command [;one_command;...]\"]\n",
      "\n",
      "Options      Description                     (Default)\n",
      "-----------------------------------------------------------------\n",
      "script       script file name                (None)           \n",
      "help         help on the command options     (None)           \n",
      "exec         exec a set of commands          (None)           \n",
      "-----------------------------------------------------------------\n",
  };
  for (const char *l : lines) dbgvciso_output(ctx, "%s", l);
}

void dbgvci_process_exec_opt(dbgc *ctx, dbgvcis_inbuf *in, int argc, char **argv) {
  char joined[2048];
  size_t used = 0;
  for (int i = 1; i < argc; ++i) {
    size_t n = std::strlen(argv[i]);
    if (used + n + 1 > 2047) kgesec0(ctx->gp, fac(ctx), DBGVCI_ERR_EXECLEN);
    std::memcpy(joined + used, argv[i], n);
    used += n;
    joined[used++] = ' ';
  }
  joined[used] = '\0';
  const char *p = findExec(joined);
  if (!p) return;
  while (*p == ' ') ++p;
  if (*p == '=') ++p;
  while (*p == ' ') ++p;
  uint32_t n = 0;
  while (*p && *p != '"' && n < DBGVCI_INBUF - 1) {
    if (*p == '\\') {
      if (!p[1]) break;
      ++p;
    }
    in->data[n++] = *p++;
  }
  in->data[n] = '\0';
  in->valid = n;
  in->pos = 0;
  in->saved = 0;
  in->pad = 0;
  cienvp->flags |= CIENV_EXEC_STRING;
}

void dbgvci_process_cmd_params(dbgc *ctx, int argc, char **argv, int *help, int banner) {
  kgsmp *gp = ctx->gp;
  static lrmctx params;
  if (lrmini(&params, params_rows, dbgvcimh_mesghdl, nullptr) != LRM_OK ||
      lrmpa(&params, argc - 1, argv + 1) != LRM_OK) {
    lrmterm(&params);
    kgesec0(gp, fac(ctx), DBGVCI_ERR_PARAM);
  }
  int err = kge_protect(gp, [&] {
    bool exec = params.set[8];
    if (exec) dbgvci_process_exec_opt(ctx, &cienvp->input_buf, argc, argv);
    *help = 0;
    lrmgb(&params, "help", help);
    if (*help) return;
    const char *script = nullptr;
    if (params.set[1] && lrmgs(&params, "script", &script, nullptr) == LRM_OK) {
      cienv *env = cienvp;
      void *p = nullptr;
      dbgvuma_memory_alloc(ctx, &p, sizeof(tloc), 1, "script files");
      env->script_stack = static_cast<tloc *>(p);
      dbgrft_init_tloc(ctx, env->script_stack);
      fileloc loc;
      std::memset(&loc, 0, sizeof loc);
      if (!dbgrfcsf_convert_string_fileloc(ctx, script, 9, &loc)) kgerse(gp);
      if (!dbgrft_tloc_push(ctx, env->script_stack, &loc.path, &loc.file, 0, DBGRFT_BUFFER, DBGRF_OF_READ))
        kgerse(gp);
      env->flags |= CIENV_CMDLINE_SCRIPT;
    }
    if (!exec) {
      char text[257];
      lbanner(text, sizeof text, "HVDCI", vsnnum, banner);
      dbgrf_printf(ctx, "%s", text);
      if (cienvp->flags & CIENV_NO_BASE)
        dbgrf_printf(ctx, "No HVD base is set\n");
      else
        dbgrf_printf(ctx, "HVD base = \"%s\"\n", cienvp->home_list ? cienvp->home_list->base : "");
    }
  }, [&](int) { kgekeep(gp); });
  lrmterm(&params);
  if (err) kgerse(gp);
}

void dbgvci_setup_tci(dbgc *ctx, void **tci) {
  dbgc_cbf *slots = nullptr;
  if (!dbgcoSetupTci(ctx, &slots)) kgerse(ctx->gp);
  if (!tci) return;
  for (int i = 0; i < DBGC_TCI_COUNT; ++i) slots[i] = reinterpret_cast<dbgc_cbf>(tci[i]);
}

void dbgvci_sig_cbk(skgesigSignal *sig, void *arg) {
  auto *a = static_cast<dbgvci_sigarg *>(arg);
  dbgc *ctx = a ? a->ctx : nullptr;
  if (ctx && (ctx->hvd_flags & DBGC_HVD_ENABLED)) {
    skgesigSignalSetActionFlg(sig, 1);
    g_crashing = sig;
    int32_t len = skgesigSignalMessageLen(sig);
    dbgePostErrorDirect(ctx, "DUD", DBGVCI_ERR_CRASH, 1, 3, KGE_NUM(skgesigSignalOSCode(sig)),
                        KGE_TXT(skgesigSignalMessage(sig), len < 0 ? 0 : len), KGE_HEX(sig));
  }
  _exit(255);
}

uint32_t dbgvci_action_signal_crash(dbgc *ctx, dbgdArgBlock *args) {
  if (!ctx || !args || args->count_dbgdArgBlock < 1 || !args->val_dbgdArgBlock[0]) return 0;
  uint32_t len = args->len_dbgdArgBlock[0];
  if (len > 256) return 0;
  char text[257];
  std::memcpy(text, args->val_dbgdArgBlock[0], len);
  text[len] = '\0';
  char *end = nullptr;
  errno = 0;
  uintptr_t addr = uintptr_t(std::strtoull(text, &end, 0));
  if (errno || end == text || *end) return 0;
  // Only the signal context being handled is taken; any other text would
  // be an arbitrary address.
  skgesigSignal *sig = g_crashing;
  if (!sig || addr != reinterpret_cast<uintptr_t>(sig)) return 0;
  char dir[513];
  dbgr_switch_save save{};
  if (dbgrstd_switch_to_default(ctx, &save) && dbgrfgcdp_get_cdump_path(ctx, dir, sizeof dir)) {
    skgesigSignalSetDumpDirectory(sig, dir);
  } else {
    kgeres_where(ctx->gp, "dbgvci_action_signal_crash");
    slerc e;
    slercClear(&e);
    if (sdbgrfugc_get_cwdir(&e, dir, sizeof dir) != 0) return 0;
    skgesigSignalSetDumpDirectory(sig, dir);
  }
  skgesigCrash(sig);
}

int dbgvci_main_int(void *pgmctx, void *, int starterr, int argc, char **argv, void **tci, int banner) {
  if (starterr) endProcess();
  dbgc *ctx = nullptr;
  if (dbgc_new_diagctx(DBGVCI_LIB, &ctx) != 0 || !ctx) endProcess();
  if (!dbgvci_process_init(ctx)) endProcess();
  g_sigarg = {ctx, pgmctx};
  slos serr;
  slosClear(&serr);
  skgesigRegisterHandler(&serr, dbgvci_sig_cbk, &g_sigarg, 0);
  sdbgrf_interrupt_handler(dbgvci_int);
  kgsmp *gp = ctx->gp;
  int err = kge_protect(gp, [&] {
    dbgvci_setup_tci(ctx, tci);
    static dbgvgstmt stmt;
    if (!dbgvgsi_stmt_init(ctx, &stmt)) kgerse(gp);
    int help = 0;
    dbgvci_process_cmd_params(ctx, argc, argv, &help, banner);
    if (help) {
      dbgvci_print_help(ctx);
    } else {
      while (!(cienvp->flags & CIENV_EXIT)) {
        if (dbgc_is_chk_interrupt_okay(ctx) && gp->kgsfpt_ && gp->kgsfpt_->interrupt_check &&
            gp->kgsfpt_->interrupt_check(gp))
          kgesec0(gp, fac(ctx), DBGVCI_ERR_INTERRUPT);
        dbgvciec_exec_cmd(ctx, &stmt, nullptr);
      }
    }
    if (!dbgvgsc_stmt_cleanup(ctx, &stmt)) kgerse(gp);
    dbgvcis_term_cienv(ctx, cienvp);
    cienvp = nullptr;
  }, [&](int) { kgekeep(gp); });
  int32_t code = 0;
  if (err) {
    code = kgegec(gp, 1);
    // The parameter library has told its own failure; any other error
    // that ends the run is named on standard error, so the failed status
    // never comes without a reason.
    if (code != DBGVCI_ERR_PARAM && code != DBGVCI_ERR_INTERRUPT) {
      char text[4 * DBGVCI_ERRBUF + 1];
      size_t n = dbgvcis_error_text(ctx, text, sizeof text);
      fprintf(stderr, "%s", text);
      if (n && text[std::strlen(text) - 1] != '\n') fputc('\n', stderr);
    }
    if (cienvp) {
      // Spooling and terminal output off: the report only clears.
      explicit_bzero(cienvp, sizeof *cienvp);
      dbgpmSetReadOnlySetting(nullptr, nullptr, 0);
      dbgvcis_print_err(ctx, 0, 0);
      cienvp = nullptr;
    }
    kgeres_where(gp, "dbgvci_main_int");
  }
  slosClear(&serr);
  skgesigDeregisterHandler(&serr, dbgvci_sig_cbk, 0);
  dbgc_rls_diagctx(DBGVCI_LIB, &ctx);
  if (err && code != DBGVCI_ERR_INTERRUPT) endProcess();
  return 0;
}

}  // extern "C"
