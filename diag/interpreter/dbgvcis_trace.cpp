// The trace display commands (SHOW TRACE, SHOW TRACEMAP, VIEW) and the
// interpreter's output files: named after the process in the temporary
// directory, created exclusively, shown in the user's editor by a second
// interpreter (VIEW_INTERNAL) that deletes them afterwards.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/interpreter/dbgvcir.h"
#include "diag/language/dbgvapi.h"
#include "diag/viewer/dbgvfapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/runtime/slrt.h"

namespace {

constexpr int32_t kErrOutFile = 48476, kErrCleanup = 48462;
constexpr uint32_t kNewFile = 0x1000, kNameMax = 256;
constexpr size_t kPathBuf = 513;  // a physical or logical path and its end
const char *const kFixedDirs[] = {"SYS:/temp", "C:\\system\\temp", "C:/temp", "/tmp", "/"};
const char *const kPrefix[] = {"zrvout_", "alert_"};

using dbgcfr::fac;

const dbgvpcmd &cmdOf(const dbgvgstmt *stmt) { return stmt->pctx_dbgvgstmt.cmd_dbgvpctx; }
bool tracing(dbgc *ctx) { return dbgtPointCtl(ctx, dbgfGid(1, DBGF_KIND_COMP, 25), 5, 0, 0) != 0; }
bool checking(dbgc *ctx) { return dbgr_flag(ctx, DBGR_F_TOOLCMD); }
void setCheck(dbgc *ctx, bool on) { dbgr_set_flag(ctx, DBGR_F_TOOLCMD, on); }

bool usableDir(const char *d) {
  struct stat st;
  return stat(d, &st) == 0 && S_ISDIR(st.st_mode) && access(d, R_OK | W_OK | X_OK) == 0;
}

// The directory of output files with its "/", "" when none qualifies.
// room is what the name behind it needs.
std::string outputDir(size_t room) {
  for (const char *var : {"TMPDIR", "TEMP", "TMP"}) {
    const char *v = getenv(var);
    if (!v) continue;
    std::string d = std::string(v) + "/";
    // A directory that leaves no room for the name is passed over.
    if (d.size() + room <= kNameMax) return d;
  }
  for (const char *d : kFixedDirs)
    if (usableDir(d)) return strcmp(d, "/") == 0 ? std::string("/") : std::string(d) + "/";
  return "";
}

std::string identity() {
  char buf[64];
  skgposidstr(buf, sizeof buf, 0);
  return buf;
}

void unlinkIf(dbgvcis_outfile *of) {
  if (of && of->path[0]) unlink(of->path);
}

bool sameDir(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  return stat(a.empty() ? "." : a.c_str(), &sa) == 0 && stat(b.empty() ? "." : b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Whether path names an output file of this program that the user owns:
// one of its prefixes, ".hvo", in the directory its output files use
// (the same directory, however its name is written).
bool ownOutputFile(const char *path) {
  const char *slash = strrchr(path, '/');
  std::string dir = slash ? std::string(path, size_t(slash - path + 1)) : "";
  const char *name = slash ? slash + 1 : path;
  size_t n = strlen(name);
  bool prefixed = strncmp(name, kPrefix[0], 7) == 0 || strncmp(name, kPrefix[1], 6) == 0;
  if (!prefixed || n < 5 || strcmp(name + n - 4, ".hvo") != 0 || strchr(name, '/')) return false;
  if (!sameDir(dir, outputDir(n))) return false;
  struct stat st;
  return lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// The output file shown goes when this process is ended by a hang-up or a
// termination (its parent interpreter was killed): the handler only
// unlinks a name made ready beforehand and ends as the signal would.
struct RemoveOnSignal {
  static inline char path[4096];
  static inline struct sigaction oterm{}, ohup{};
  static void handler(int sig) {
    unlink(path);
    signal(sig, SIG_DFL);
    raise(sig);
  }
  static void arm(const char *file) {
    snprintf(path, sizeof path, "%s", file);
    struct sigaction sa{};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, &oterm);
    sigaction(SIGHUP, &sa, &ohup);
  }
  static void disarm() {
    sigaction(SIGTERM, &oterm, nullptr);
    sigaction(SIGHUP, &ohup, nullptr);
  }
};

void clearFlags(cienv *env) { env->flags &= ~(CIENV_NEW_HEADER | CIENV_OUTPUT_FILE | CIENV_OUTPUT_FILE_PENDING); }

void showRecords(dbgc *ctx, dbgvgstmt *stmt, bool map) {
  cienv *env = cienvp;
  kgsmp *gp = ctx->gp;
  const dbgvpcmd &c = cmdOf(stmt);
  auto driver = map ? dbgvf_show_tracemap_wcmd : dbgvf_show_trace_wcmd;
  const bool term = c.opt2_dbgvpcmd & DBGVP_O2_TERM;
  const bool check = !map && (c.opt2_dbgvpcmd & DBGVP_O2_CHECK);
  dbgvcir_ctx rc{};
  dbgvcir_proj proj{};
  const char *names[DBGVP_MAXFIELDS];
  bool fileOpened = false;
  auto cleanup = [&] {
    if (check) setCheck(ctx, false);
    if (env->result_ctx == &rc) {
      dbgvcir_term_ctx(ctx, &rc);
      env->result_ctx = nullptr;
    }
    dbgvcis_ostream_term(ctx);
    if (fileOpened && !term && !checking(ctx)) {
      dbgvcis_close_output_file(ctx);
      dbgvcis_display_output_file(ctx);
    } else if (fileOpened) {
      dbgvcis_close_output_file(ctx);
    }
    clearFlags(env);
  };
  int32_t mark = kgetop(gp);
  int err = kge_protect(gp, [&] {
    dbgvcis_ostream_init(ctx);
    env->flags |= CIENV_NEW_HEADER;
    env->flags &= ~CIENV_OUTPUT_FILE;
    if (!term && !checking(ctx)) {
      dbgvcis_open_output_file(ctx, stmt, 0);
      fileOpened = true;
    }
    dbgvcir_init_display(ctx, &rc, stmt, DBGVCIR_KIND_TRC, &env->ostream_cache->hdr, &proj, names);
    env->result_ctx = &rc;
    if (check) setCheck(ctx, true);
    if (!driver(ctx, stmt, dbgvcis_show_trace_cbk, env)) kgerse(gp);
    if (check) setCheck(ctx, false);
    env->result_ctx = nullptr;
    dbgvcir_term_ctx(ctx, &rc);
    dbgvcis_ostream_term(ctx);
    if (fileOpened) {
      dbgvcis_close_output_file(ctx);
      if (!term && !checking(ctx)) dbgvcis_display_output_file(ctx);
    }
    fileOpened = false;
    clearFlags(env);
  }, [&](int) { kgekeep(gp); });
  if (!err) return;
  int again = kge_protect(gp, cleanup, [&](int) { kgekeep(gp); });
  if (again) {
    dbgvcise_exit();
    const char *name = map ? "dbgvcis_show_tracemap" : "dbgvcis_show_trace";
    kgesec1(gp, fac(ctx), kErrCleanup, KGE_STR(name));
  }
  (void)mark;
  kgerse(gp);
}

}  // namespace

extern "C" {

void dbgvcis_open_output_file(dbgc *ctx, dbgvgstmt *, uint32_t kind) {
  cienv *env = cienvp;
  kgsmp *gp = ctx->gp;
  int err = kge_protect(gp, [&] {
    if (kind > 1) kgesin(gp, fac(ctx), "dbgvcis_open_output_file", 1, KGE_NUM(kind));
    char *base = kind ? env->alert_output_dir : env->trace_output_dir;
    uint64_t flag = kind ? CIENV_ALERT_OUTDIR_SET : CIENV_TRACE_OUTDIR_SET;
    std::string inst;
    if (kind) {
      hvdhome *h = dbgr_cur_home(ctx);
      inst = h ? h->instid : "";
    }
    // What follows the directory: prefix, identity and the longest suffix.
    std::string id = identity();
    size_t room = strlen(kPrefix[kind]) + id.size() + (kind ? inst.size() + 2 : 1) + 10 + 4;
    if (!(env->flags & flag)) {
      std::string b = outputDir(room) + kPrefix[kind] + id;
      if (b.size() >= kNameMax) kgesin(gp, fac(ctx), "dbgvcis_open_output_file", 0);
      snprintf(base, kNameMax + 1, "%s", b.c_str());
      env->flags |= flag;
    }
    void *p = nullptr;
    if (!env->output_file) {
      dbgvuma_memory_alloc(ctx, &p, sizeof(dbgvcis_outfile), 1, "dbgvcis_open_output_1");
      env->output_file = p;
    }
    auto *of = static_cast<dbgvcis_outfile *>(env->output_file);
    of->fd = -1;
    of->path[0] = '\0';
    // A name that exists already is someone else's: the next number.
    for (int tries = 0; tries < 1000; ++tries) {
      char name[kNameMax + 16];
      uint32_t n = ++env->output_file_seq;
      int len = kind ? snprintf(name, sizeof name, "%s_%s_%u.hvo", base, inst.c_str(), n)
                     : snprintf(name, sizeof name, "%s_%u.hvo", base, n);
      if (len < 0 || size_t(len) > kNameMax) kgesin(gp, fac(ctx), "dbgvcis_open_output_file", 0);
      int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        of->fd = fd;
        memcpy(of->path, name, size_t(len) + 1);
        env->flags |= CIENV_OUTPUT_FILE | CIENV_OUTPUT_FILE_PENDING;
        return;
      }
      if (errno != EEXIST) break;
    }
    kgesin(gp, fac(ctx), "dbgvcis_open_output_file", 0);
  }, [&](int) { kgekeep(gp); });
  if (err) kgesec0(gp, fac(ctx), kErrOutFile);
}

void dbgvcis_close_output_file(dbgc *ctx) {
  cienv *env = cienvp;
  auto *of = static_cast<dbgvcis_outfile *>(env->output_file);
  if (!(env->flags & CIENV_OUTPUT_FILE) || !of || of->fd < 0) return;
  int rc = close(of->fd);
  of->fd = -1;
  // A display that wrote nothing leaves no file.
  if (env->flags & CIENV_OUTPUT_FILE_PENDING) unlinkIf(of);
  if (rc != 0 && errno != EINTR) kgesin(ctx->gp, fac(ctx), "dbgvcis_close_output_file", 0);
}

void dbgvcis_display_output_file(dbgc *ctx) {
  cienv *env = cienvp;
  auto *of = static_cast<dbgvcis_outfile *>(env->output_file);
  if (env->flags & (CIENV_CMDLINE_SCRIPT | CIENV_RUN_SCRIPT)) return;
  if (!(env->flags & CIENV_OUTPUT_FILE) || (env->flags & CIENV_OUTPUT_FILE_PENDING) || !of || !of->path[0]) return;
  // The second interpreter's exec text: its statements take the rest of a
  // line up to ";" as a value, and the exec text ends at a bare quote.
  // The second interpreter gets the file's home-logical form.
  char logical[kPathBuf];
  uint16_t llen = sizeof logical - 1;
  size_t plen = strlen(of->path);
  if (!dbgrfcpl_convert_path_logical(ctx, of->path, uint16_t(plen), logical, &llen, 0)) kgerse(ctx->gp);
  if (llen >= sizeof logical) llen = sizeof logical - 1;
  logical[llen] = '\0';
  std::string exec;
  if (env->editor[0]) exec += std::string("set editor ") + env->editor + ";";
  exec += std::string(" view_internal ") + logical;
  bool plain = !strpbrk(env->editor, ";\n\r\t\"\\") && !strpbrk(logical, " ;\n\r\t\"\\'");
  bool wait = strcmp(env->editor, "vi") == 0 || strcmp(env->editor, "vim") == 0;
  if (tracing(ctx)) dbgvciso_output(ctx, "The host command is:hvdci exec=\"%s\"%s\n", exec.c_str(), wait ? "" : "&");
  dbgvciso_output(ctx, "Output the results to file: %s\n", of->path);
  char self[4096];
  if (!plain || !dbgvcis_self_exe(self, sizeof self)) return;
  std::string arg = "exec=" + exec;
  const char *argv[] = {self, arg.c_str(), nullptr};
  slerc se;
  // The viewer runs in the background unless the editor needs this
  // terminal; a failure to start it is not reported.
  dbgvcis_run_program(argv, wait ? 0 : 1, &se);
}

void dbgvcis_view_file_int(dbgc *ctx, dbgvgstmt *stmt) {
  cienv *env = cienvp;
  const char *text = cmdOf(stmt).text_dbgvpcmd;
  if (!text) text = "";
  // The file string in its physical form.
  char file[kPathBuf];
  uint32_t room = sizeof file;
  sdbgrfucpp_convert_path_physical(ctx, text, uint32_t(strlen(text) + 1), file, &room, 0);
  if (room == 0 && *text) kgesin(ctx->gp, fac(ctx), "dbgvcis_view_file_int", 0);
  std::string editor;
  if (env->flags & CIENV_EDITOR_SET)
    editor = env->editor;
  else if (const char *e = getenv("EDITOR"))
    editor = std::string(e).substr(0, 512);
  if (editor.empty()) editor = "vi";
  if (tracing(ctx)) dbgvciso_output(ctx, "The host command is %s %s\n", editor.c_str(), file);
  // The editor's own words stay words; the path is one argument. The shell
  // becomes the editor, so that the editor is the child told to end when
  // this interpreter is killed.
  std::string script = "exec " + editor + " \"$1\"";
  const char *sh = dbgvcis_shell();
  const char *argv[] = {sh, "-fc", script.c_str(), sh, file, nullptr};
  slerc se;
  // Only this program's own output files are removed, also when it is
  // ended by a signal while the editor runs; any other file was only shown.
  bool own = ownOutputFile(file);
  if (own) RemoveOnSignal::arm(file);
  bool ok = dbgvcis_run_program(argv, 0, &se);
  if (own) RemoveOnSignal::disarm();
  if (own) unlink(file);
  if (!ok) {
    kgersc(ctx->gp, &se);
    kgerse(ctx->gp);
  }
}

void dbgvcis_show_trace_cbk(dbgc *ctx, dbgvf_fhdl *h, void *envp, dbgte_rec *rec) {
  auto *env = static_cast<cienv *>(envp);
  auto *rc = static_cast<dbgvcir_ctx *>(env ? env->result_ctx : nullptr);
  if (!rc) kgesin(ctx->gp, fac(ctx), "dbgvcir_set_new_header", 0);
  uint32_t *hf = dbgvfHdlFlags(h);
  if ((*hf & kNewFile) || (env->flags & CIENV_NEW_HEADER)) {
    char name[2048];
    size_t n = dbgteRecFileName(ctx, rec, name, sizeof name);
    name[n] = '\0';
    if (rc->row_count == 0 && !(rc->flags & DBGVCIR_FIRST_REC)) dbgvcir_output_zerorow_header(ctx, rc, 0);
    snprintf(rc->home_name, sizeof rc->home_name, "%.511s", name);
    rc->flags |= DBGVCIR_NEW_HOME;
    env->flags &= ~CIENV_NEW_HEADER;
    *hf &= ~kNewFile;
  }
  dbgvcir_write_record(ctx, rc, rec);
}

void dbgvcis_show_trace(dbgc *ctx, dbgvgstmt *stmt) { showRecords(ctx, stmt, false); }
void dbgvcis_show_tracemap(dbgc *ctx, dbgvgstmt *stmt) { showRecords(ctx, stmt, true); }
void dbgvcis_view_file(dbgc *ctx, dbgvgstmt *stmt) { showRecords(ctx, stmt, false); }

}  // extern "C"
