// The repository's command interpreter, its own header: the environment
// record of one run, the input loop, the dispatcher, the output routines
// with spooling, and substitution variables. The entry point and what the
// layers above use are in the front door, dbgvciapi.h.
#ifndef QUILL_DIAG_INTERPRETER_DBGVCI_H
#define QUILL_DIAG_INTERPRETER_DBGVCI_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "diag/interpreter/dbgvciapi.h"
#include "platform/nls/ldi.h"

extern "C" {

struct dbgc;
struct kgsmp;
struct skgesigSignal;

// Error numbers (facility DUD).
enum : int32_t {
  DBGVCI_ERR_INTERNAL = 48001,
  DBGVCI_ERR_EOF = 48102,
  DBGVCI_ERR_LISTDIR = 48118,
  DBGVCI_ERR_NOBASE_DIR = 48140,
  DBGVCI_ERR_BASELEN = 48158,
  DBGVCI_ERR_JOIN = 48163,
  DBGVCI_ERR_MKDIR = 48141,
  DBGVCI_ERR_EXECLEN = 48414,
  DBGVCI_ERR_PIPE = 48415,
  DBGVCI_ERR_NOVAR = 48418,
  DBGVCI_ERR_ARGS = 48419,
  DBGVCI_ERR_INITNAME = 48426,
  DBGVCI_ERR_UNSUPPORTED = 48427,
  DBGVCI_ERR_UNDEFINE = 48429,
  DBGVCI_ERR_PARAM = 48430,
  DBGVCI_ERR_DEFINE = 48440,
  DBGVCI_ERR_NOHOMES = 48447,
  DBGVCI_ERR_MULTIHOME = 48448,
  DBGVCI_ERR_NOTHOME = 48460,
  DBGVCI_ERR_CRASH = 48457,
  DBGVCI_ERR_PRODUCT = 48472,
  DBGVCI_ERR_FINDBASE = 48473,
  DBGVCI_ERR_HOMEQUERY = 48477,
  DBGVCI_ERR_SPOOL = 48483,
  DBGVCI_ERR_RUN = 48484,
  DBGVCI_ERR_PREDLEN = 48488,
  DBGVCI_ERR_PRODTYPE = 48497,
  DBGVCI_ERR_NOLAYER = 48498,
  DBGVCI_ERR_BACKUP = 48805,
  DBGVCI_ERR_NOHOME = 48494,
  DBGVCI_ERR_INTERRUPT = 48495,
};

enum : uint32_t { DBGVCI_LIB = 5, DBGVCI_PRODTYPE = 8 };

// Statement-record flag of a statement the interpreter made itself (the
// query of a SELECT run through a temporary view): never echoed; its
// caller word holds the view's definition.
enum : uint32_t { DBGVCI_STMT_INTERNAL = 0x20 };

// Flag bits of cienv.flags.
enum : uint64_t {
  CIENV_SPOOL = 0x1,
  CIENV_TERMOUT = 0x2,
  CIENV_EXIT = 0x4,
  CIENV_CMDLINE_SCRIPT = 0x8,
  CIENV_RUN_SCRIPT = 0x10,
  CIENV_INPUT_END = 0x20,
  CIENV_ECHO = 0x40,
  CIENV_FIRST_READ = 0x80,
  CIENV_NEW_HEADER = 0x100,
  CIENV_BROWSER_SET = 0x400,
  CIENV_ARRAYSIZE_SET = 0x800,
  CIENV_OUTPUT_FILE = 0x1000,
  CIENV_EDITOR_SET = 0x2000,
  CIENV_DESCRIBE = 0x4000,
  CIENV_NO_BASE = 0x8000,
  CIENV_FIRST_HOME_PENDING = 0x10000,
  CIENV_EXEC_STRING = 0x20000,
  CIENV_HOME_FOUND = 0x40000,
  CIENV_OSTREAM_OPEN = 0x100000,
  CIENV_TRACE_OUTDIR_SET = 0x400000,
  CIENV_ALERT_OUTDIR_SET = 0x800000,
  CIENV_BASE_SET = 0x8000000,
  CIENV_OUTPUT_FILE_PENDING = 0x10000000,
  CIENV_SHOW_HOMES_MODE = 0x20000000,
  CIENV_RESULT_CTX_OPEN = 0x40000000,
  CIENV_AUTOSHELL = 0x80000000,
  CIENV_HOMEPATH_SET = 0x100000000ull,
  CIENV_BASE_FIXED = 0x200000000ull,
};

enum {
  DBGVCI_INBUF = 4096,        // one terminal or script read
  DBGVCI_OUTBUF = 8096,       // one formatted output text
  DBGVCI_ERRBUF = 4096,       // the error stack's text
  DBGVCI_PATH = 512,
  DBGVCI_HOMEPATH = 443,           // a home's full path
  DBGVCI_BASE_MAX = 362,           // a base that "%s%sdiag" fits in 368 bytes
  DBGVCI_OSTREAM_BUF = 16384,
  DBGVCI_OSTREAM_TYPE = 21,
};

// Input buffer: the layout of a script level's buffer (dbgrft_buf), so one
// reader serves the terminal, the exec text and scripts.
typedef dbgrft_buf dbgvcis_inbuf;

// Variable element of the substitution table.
// The name, its length and its hash form the key the table compares; a
// lookup passes the same three fields.
struct dbgvcis_var {
  kgghteLink link;
  char *name;
  uint16_t namelen;
  uint32_t hash;
  char *value;
};

// One selected home and the list of them.
struct dbgvcis_home {
  dbgvcis_home *next;
  dbgvcis_home *prev;
  char path[444];
};
struct dbgvcis_homelist {
  uint32_t count;                // homes in use: the first count entries
  uint32_t capacity;             // entries linked at the last reset
  char base[365];
  char homepath_text[443];
  dbgvcis_home *next;            // circular; the head is this pair
  dbgvcis_home *prev;
};

// The spool file: its location and its open stream.
struct dbgvcis_spool {
  fileloc loc;
  filedesc fd;
};

// The output file of a trace, alert or merge display: created at once
// (exclusively, mode 0600) so that its name is this process's own; removed
// again at the close when nothing was written.
struct dbgvcis_outfile {
  int fd;
  char path[257];
};
// The interpreter output stream: a stream header, the buffer size, a
// spare word and the buffer.
struct dbgvcis_ostream {
  kghsrs_stream hdr;
  uint64_t size;
  uint64_t zero;
  char buf[DBGVCI_OSTREAM_BUF];
};

struct cienv {
  void *nls_handle;
  void *msg_handle;
  void *msg_cache;
  uint64_t flags;
  dbgvcis_spool *spool_file;
  tloc *script_stack;
  uint32_t stmt_charpos;
  uint16_t stmt_lineno;
  dbgvcis_inbuf input_buf;
  kgghte *variables;
  uint32_t rows_since_flush;
  uint64_t gxk_default_incident;
  uint64_t gxk_test_flags;
  char gxk_test_login[31];
  char gxk_test_password[31];
  uint32_t zmw_test_flags;
  uint8_t zmw_test_values[810];
  char browser[33];
  int32_t column_text_width;
  uint32_t arraysize;
  ldidate last_alert_time;
  char editor[32];
  void *output_file;
  dbgvcis_homelist *home_list;
  dbgvcis_ostream *ostream;
  kghsscStreamCache *ostream_cache;
  char trace_output_dir[257];
  char alert_output_dir[257];
  dbgvgstmt *current_stmt;
  uint32_t output_file_seq;
  uint32_t incident_fetch_limit;
  void *result_ctx;
  void *backup_handle;
  void *home_filter;
  // The development environment asked for autoshell mode: it holds for
  // statements typed at the terminal only, until SET AUTOSHELL OFF.
  uint32_t autoshell_env;
};

extern cienv *cienvp;

// The shell runner: the command text through "$SHELL -fc" (cmd nonzero)
// or an interactive shell; 1, or 0 with code 7218, the wait status and
// errno in the record.
struct slerc;
int dbgvcis_slkhst(slerc *se, int cmd, const char *text);
// The user's shell; a program run by argument vector, waited for, or
// detached in a session of its own (its status then is not known).
const char *dbgvcis_shell(void);
int dbgvcis_run_program(const char *const argv[], int detach, slerc *se);
// The interpreter's program into buf; its length, 0 when there is none
// or it does not fit.
size_t dbgvcis_self_exe(char *buf, size_t size);
// Report components of CREATE REPORT and SHOW REPORT (the last row ends
// the table).
struct dbgvcis_reportcomp {
  uint16_t id;
  char name[30];
  int (*getname)(dbgc *ctx, const char *id, char *buf, uint32_t *len);
  int (*create)(dbgc *ctx, const char *id);
};
extern const dbgvcis_reportcomp report_table_dbgvcis[];
uint16_t dbgvcis_get_report_comp(const dbgvgstmt *stmt);
int dbgvcis_report_getname_dummy(dbgc *ctx, const char *id, char *buf, uint32_t *len);
int dbgvcis_report_create_dummy(dbgc *ctx, const char *id);
// Output files of the display commands: kind 0 trace (and merge), 1 alert.
void dbgvcis_open_output_file(dbgc *ctx, dbgvgstmt *stmt, uint32_t kind);
void dbgvcis_close_output_file(dbgc *ctx);
void dbgvcis_display_output_file(dbgc *ctx);
struct dbgvf_fhdl;
struct dbgte_rec;
void dbgvcis_show_trace_cbk(dbgc *ctx, dbgvf_fhdl *h, void *env, dbgte_rec *rec);
// Start-up (the entry is in the front door, dbgvciapi.h).
int dbgvci_process_init(dbgc *ctx);
int dbgvci_init_diagctx(dbgc *ctx, const char *base, const char *prodid, const char *instid,
                        uint32_t baseflags);
void dbgvci_process_cmd_params(dbgc *ctx, int argc, char **argv, int *help, int banner);
void dbgvci_process_exec_opt(dbgc *ctx, dbgvcis_inbuf *in, int argc, char **argv);
void dbgvci_setup_cln_homes(dbgc *ctx);
void dbgvci_setup_tci(dbgc *ctx, void **tci);
void dbgvci_print_help(dbgc *ctx);
void dbgvci_report_err(int32_t errnum);
void dbgvcimh_mesghdl(void *libctx, const char *text);
void dbgvci_int(int sig);
// 1 when the interrupt key was pressed since the last call, which clears it.
int dbgvci_take_user_interrupt(void);
int dbgvci_user_interrupt_pending(void);
// The fatal-signal handler's argument: the context the crash is posted on.
struct dbgvci_sigarg {
  dbgc *ctx;
  void *pgmctx;
};
// The fatal-signal handler; arg is a dbgvci_sigarg.
void dbgvci_sig_cbk(skgesigSignal *sig, void *arg);

// Environment.
void dbgvcis_init_cienv(dbgc *ctx, cienv *env);
void dbgvcis_term_cienv(dbgc *ctx, cienv *env);

// Input loop.
void dbgvciec_exec_cmd(dbgc *ctx, dbgvgstmt *stmt, const char *text);
const char *dbgvcis_nxt_chr(dbgc *ctx, void *ignored, int raw, int consume);
const char *dbgvcis_gnc_cb(dbgc *ctx, int raw, dbgvlctx *lx);
const char *dbgvcis_peek_cb(dbgc *ctx, int raw, dbgvlctx *lx);
int dbgvcis_trc_cb(dbgc *ctx, dbgvlctx *lx);
int dbgvcis_sstr_cb(dbgc *ctx, dbgvlctx *lx, char *word);
void dbgvcis_store_cb(dbgc *ctx, dbgvlctx *lx);
void dbgvcis_restore_cb(dbgc *ctx, dbgvlctx *lx);
void dbgvcisrb_read_buff(dbgc *ctx, int mode);
void dbgvcisrbft_read_buff_from_term(dbgc *ctx, int mode);
// One line answered to a prompt ("Please select option: "), without its
// line end, at most size - 1 bytes kept (the rest of a longer line is
// dropped): its length, DBGVCIS_ANSWER_END at the end of input with nothing
// read, DBGVCIS_ANSWER_INTR when the interrupt key stopped the read. Lines
// of standard input that the interpreter has read ahead come first.
enum { DBGVCIS_ANSWER_END = -1, DBGVCIS_ANSWER_INTR = -2 };
int dbgvcis_read_answer(char *line, size_t size);
void dbgvcisrbff_read_buff_from_file(dbgc *ctx);
void dbgvcirs_run_script(dbgc *ctx, dbgvgstmt *stmt);

// Dispatch. A multi-home command function sets *cont nonzero to go on to
// the next home.
typedef void (*dbgvcis_mhfn)(dbgc *ctx, dbgvgstmt *stmt, int *cont);
int dbgvcis_exec_one_cmd(dbgc *ctx, dbgvgstmt *stmt);
int dbgvcis_need_home(dbgc *ctx, dbgvgstmt *stmt);
int dbgvcis_support_multihome(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_exec_cmd_wmulti_homes(dbgc *ctx, dbgvgstmt *stmt, int headers, dbgvcis_mhfn fn);
void dbgvcise_exit(void);

// Homes in use.
void dbgvcis_homelist_update(dbgc *ctx, const char *path, int reset);
void dbgvcis_homelist_clean(dbgc *ctx);
int dbgvcis_set_home_bypath(dbgc *ctx, const char *path);
// Makes the home directory (a path found on disk, taken as written: an "@"
// or "?" in a product or instance id is not expanded) the client home, read
// and written; 1, or 0 with the error kept.
int dbgvcis_use_home(dbgc *ctx, const char *homedir);
// Sets CIENV_NO_BASE: commands that need a home fail with 48494 until a
// home is chosen again.
void dbgvcis_set_no_base(void);
// The environment's selected homes (a null environment is the process's
// own) and the full path of the i-th, for the viewer.
void *dbgvcis_selected_homes(void *env);
const char *dbgvcis_home_path(const void *homes, uint32_t i);
int dbgvcis_parse_homedir_from_str(dbgc *ctx, const char *text, char *buf, uint32_t size);
// The "diag" component of a home path (.../diag/<type>/...), never the
// path's first; null when there is none.
const char *dbgvcis_diag_component(const char *path);
// 1 when the len bytes at type name a known product type.
int dbgvcis_known_type(dbgc *ctx, const char *type, size_t len);

// The base of a product: (context, buffer, in/out length, 0) → 0 found,
// 1 or 2 none, else a failure.
typedef int (*dbgvcis_findbase_fn)(dbgc *ctx, char *buf, uint32_t *len, int zero);
struct dbgvcis_findbase {
  uint16_t id;
  char name[32];
  dbgvcis_findbase_fn fn;
};
extern const dbgvcis_findbase find_base_cbktab_dbgvcis[];
int dbgvcis_find_base(dbgc *ctx, char *buf, uint32_t *len, int zero);
int dbgvcis_find_base_dummy(dbgc *ctx, char *buf, uint32_t *len, int zero);
uint16_t dbgvcis_get_client_id(dbgvgstmt *stmt);
void dbgvcis_show_base(dbgc *ctx, dbgvgstmt *stmt);
// Selection (or, in list mode, listing) of the homes under a base: 1, or 0
// with the error kept for the caller.
int dbgvcis_set_homes_with_base(dbgc *ctx, const char *base);
struct dbgvmhdl;
int dbgvcis_homepath_cbk(dbgc *ctx, void *cbctx, dbgvmhdl *h);
void dbgvcis_set_base(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_set_homepath(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_show_homes(dbgc *ctx, dbgvgstmt *stmt);

// Listing and upkeep commands.
void dbgvcis_skip_on_err_cbk(dbgc *ctx, void *env);
int dbgvcis_show_incdir_cbf(dbgc *ctx, void *inc, dbgvmhdl *h);
void dbgvcis_show_incdir(dbgc *ctx, dbgvgstmt *stmt, int *cont);
int dbgvcis_show_catalog_cbk(dbgc *ctx, void *cbctx, dbgvmhdl *h);
int dbgvcis_show_catalog_cbk2(dbgc *ctx, void *cbctx, dbgvmhdl *h);
void dbgvcis_show_catalog(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_backup(dbgc *ctx, dbgvgstmt *stmt);
// Releases the locks of an unfinished BEGIN BACKUP (environment end).
void dbgvcis_backup_release(dbgc *ctx);
void dbgvcis_purge(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_create_home(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_sweep_inc_cbk(dbgc *ctx, uint32_t iid_lo, uint32_t iid_hi, uint32_t kind);
void dbgvcis_sweep(dbgc *ctx, dbgvgstmt *stmt, int *cont);
void dbgvcis_do_optional_sweep(dbgc *ctx, uint32_t *remaining);
void dbgvcis_add_incident_file(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_create_incident(dbgc *ctx, dbgvgstmt *stmt);

// CD.
void dbgvcis_cd(dbgc *ctx, dbgvgstmt *stmt);
int dbgvcis_cd_by_incid(dbgc *ctx, uint32_t incid);
int dbgvcis_cd_by_incid_cbk(dbgc *ctx, void *cbctx, dbgvmhdl *h);
void dbgvcis_cd_wmulti_homes(dbgc *ctx, const char *text, int32_t svc);
int dbgvcis_set_home_from_dir(dbgc *ctx, const char *dir);

// Output.
void dbgvcisob_output_buf(dbgc *ctx, const char *buf, size_t len);
void dbgvcis_print_err(dbgc *ctx, uint32_t charpos, uint32_t lineno);
// The messages of the error stack, with control bytes shown escaped.
size_t dbgvcis_error_text(dbgc *ctx, char *out, size_t size);
int dbgvcis_debug_outcbf(kgsmp *gp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int dbgvcis_debug_outcbfN(kgsmp *gp, const char *fmt, int32_t count, ...);
void dbgvcis_ostream_init(dbgc *ctx);
int dbgvcis_ostream_term(dbgc *ctx);
extern const kghsrs_cbk dbgvcis_ostream_cbk;
void dbgvciss_spool(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcisso_spool_off(dbgc *ctx, dbgvgstmt *stmt);
void dbgvciss_spool_status(dbgc *ctx, dbgvgstmt *stmt);
const char *dbgvcisgsf_get_spool_fname(dbgvgstmt *stmt);
void dbgvcisso_setterm_on(void);
void dbgvcisso_setterm_off(void);
void dbgvcise_echo(dbgc *ctx, dbgvgstmt *stmt);

// Substitution variables.
void dbgvcis_define(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_undefine(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_list_define(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_add_var(dbgc *ctx, const char *name, const char *value);
void dbgvcis_remove_var(dbgc *ctx, const char *name);
void dbgvcis_remove_define(dbgc *ctx);
void dbgvcis_destroy_varelm(dbgc *ctx, dbgvcis_var *elm);
void dbgvcis_get_var(dbgc *ctx, const char *name, dbgvcis_var **out);

// Commands run once by a handler of their own: (context, statement).
void dbgvcis_show_trace(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_show_tracemap(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_show_alert_wmulti_homes(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_help(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_show_report(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_create_report(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_set_browser(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_set_arraysize(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_show_homepath(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_set_editor(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_merge_alert(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_merge_file(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_set_event(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_view_file_int(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_view_file(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_repair(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_import_export(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_set_control(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_create_xsd(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_cathvdvw(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_migrate(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_exec_shell_cmd(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_dump_ptree(dbgc *ctx, dbgvgstmt *stmt);
// HOST: runs the text through the shell runner; 1 when it ran, else 0, or
// raises when raise is nonzero.
int dbgvcis_host(dbgc *ctx, const char *text, int raise);
int dbgvcis_select_analysis(dbgc *ctx, dbgvgstmt *stmt);

}  // extern "C"

#endif
