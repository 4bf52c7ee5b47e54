// Running one user-action invocation: its directory and arguments file,
// a script run by perl without a shell, or a procedural block through the
// host's client call table; the row records start, end and outcome.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgeum.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/incident/dbgrimapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"

namespace {

using dbgcfr::gp;

[[noreturn]] void arg_err(dbgc *ctx, uint32_t pos) { kgesec1(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_ARG, KGE_NUM(pos)); }
[[noreturn]] void too_long(dbgc *ctx, uint32_t pos, size_t len, size_t max) {
  kgesec3(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_TOOLONG, KGE_NUM(pos), KGE_NUM(len), KGE_NUM(max));
}

// Wipes a secret on every way out of a scope.
struct Wipe {
  void *p;
  size_t n;
  ~Wipe() { explicit_bzero(p, n); }
};

// A quoted value of the block with every quote doubled.
void quoted(std::string &out, const char *v) {
  out += '\'';
  for (; *v; ++v) {
    if (*v == '\'') out += '\'';
    out += *v;
  }
  out += '\'';
}

// Only a dotted identifier is called, so the definition cannot smuggle
// statements into the block.
bool dotted_ident(const char *s) {
  bool start = true;
  if (!*s) return false;
  for (; *s; ++s) {
    char c = *s;
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    bool digit = c >= '0' && c <= '9';
    if (start) {
      if (!alpha) return false;
      start = false;
    } else if (c == '.') {
      start = true;
    } else if (!alpha && !digit && c != '_' && c != '$' && c != '#') {
      return false;
    }
  }
  return !start;
}

void build_block(dbgc *ctx, dbgeumExecCtx *ec) {
  if (!dotted_ident(ec->command)) dbgc_ierr_texts(ctx, "dbgeumExecuteActionTci_1", ec->command, nullptr, nullptr, nullptr);
  std::string b = " declare  temp_result boolean;  temp_num    number; begin  temp_result := ";
  b += ec->command;
  b += " (" + std::to_string(static_cast<unsigned long long>(ec->incident_id)) + ", ";
  quoted(b, ec->actdir);
  b += ' ';
  for (uint32_t i = 0; i < ec->nprm; ++i) {
    b += ", ";
    quoted(b, ec->values[i]);
    b += ' ';
  }
  b += " );  if (temp_result) then   temp_num := 1;  else   temp_num := 0;  end if;  :1 := temp_num; end;";
  if (b.size() > DBGEU_BLOCK_MAX) too_long(ctx, 3, b.size(), DBGEU_BLOCK_MAX);
  memcpy(ec->block, b.c_str(), b.size() + 1);
}

// The script path, refused when the driver is not a plain file name or the
// path does not fit its 128-byte buffer.
std::string script_path(dbgc *ctx, const dbgeumExecCtx *ec) {
  const char *d = ec->driver;
  if (!*d || strchr(d, '/') || !strcmp(d, ".") || !strcmp(d, ".."))
    dbgc_ierr_texts(ctx, "dbgeumExecuteActionPerl_1", d, nullptr, nullptr, nullptr);
  std::string p = std::string(ec->base) + "/../kalvo/bin/" + d;
  if (p.size() > DBGEU_SCRIPT_MAX) too_long(ctx, 3, p.size(), DBGEU_SCRIPT_MAX);
  return p;
}

// A level of the script's path that someone else could change would let
// them run their code as this process. Each level is looked at without
// following links, from the base's parent down to the script, and must be
// owned by this user or root and writable by no group or other user.
// The user's own set-up, not this program's fault: a plain error, no incident.
[[noreturn]] void refuse_script(dbgc *ctx, const std::string &what, const char *why) {
  kgesec2(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_SCRIPT, KGE_STR(what.c_str()), KGE_STR(why));
}

void check_level(dbgc *ctx, const std::string &what, const struct stat &st, bool dir) {
  if (S_ISLNK(st.st_mode)) refuse_script(ctx, what, "is a symbolic link");
  if (dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    refuse_script(ctx, what, dir ? "is not a directory" : "is not a regular file");
  if (st.st_uid != geteuid() && st.st_uid != 0) refuse_script(ctx, what, "is not owned by the running user or root");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) refuse_script(ctx, what, "is writable by group or others");
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

void check_script(dbgc *ctx, const dbgeumExecCtx *ec) {
  std::string what = std::string(ec->base) + "/..";
  Fd cur;
  cur.fd = open(what.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (cur.fd < 0 || fstat(cur.fd, &st) != 0) refuse_script(ctx, what, strerror(errno));
  check_level(ctx, what, st, true);
  const char *levels[] = {"kalvo", "bin", ec->driver};
  for (size_t i = 0; i < 3; ++i) {
    bool dir = i < 2;
    what += std::string("/") + levels[i];
    if (fstatat(cur.fd, levels[i], &st, AT_SYMLINK_NOFOLLOW) != 0) refuse_script(ctx, what, strerror(errno));
    check_level(ctx, what, st, dir);
    // What was checked is what is opened: no link, and the same file.
    Fd next;
    next.fd = openat(cur.fd, levels[i], O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (dir ? O_DIRECTORY : O_NOCTTY));
    struct stat again;
    if (next.fd < 0 || fstat(next.fd, &again) != 0) refuse_script(ctx, what, strerror(errno));
    if (again.st_dev != st.st_dev || again.st_ino != st.st_ino) refuse_script(ctx, what, "changed while checked");
    check_level(ctx, what, again, dir);
    std::swap(cur.fd, next.fd);
  }
}

template <class T>
T tci(dbgc *ctx, int slot) {
  return reinterpret_cast<T>(ctx->tci[slot]);
}

}  // namespace

extern "C" {

int dbgeumNameDirectory(dbgc *ctx, pathinfo *pi, uint64_t iid, const char *name, uint16_t len, uint32_t invid) {
  if (!pi) arg_err(ctx, 2);
  if (!iid) arg_err(ctx, 3);
  if (!name) arg_err(ctx, 4);
  if (!len) arg_err(ctx, 5);
  if (!invid) arg_err(ctx, 6);
  // The name is one directory level: no separator, no terminator inside,
  // and the whole level within 30 characters so that no two invocations
  // share a cut name.
  if (memchr(name, '/', len) || memchr(name, '\0', len)) arg_err(ctx, 4);
  char level[64];
  int n = snprintf(level, sizeof level, "%.*s_%u", int(len), name, invid);
  if (n < 0 || n > int(DBGEU_LEVEL_MAX)) arg_err(ctx, 4);
  // The incident's own directory, as the incident store names it.
  char incdir[32];
  dbgrimgidn_gen_incdir_name(incdir, iid);
  if (!dbgrfspsda_set_pathinfo_svctypediralt(ctx, pi, DBGR_SVC_INCIDENT, 2, incdir, level, nullptr, nullptr, nullptr,
                                             nullptr))
    kgerse(gp(ctx));
  return 1;
}

int dbgeumCreateDirectory(dbgc *ctx, pathinfo *pi, uint64_t iid, const char *name, uint16_t len, uint32_t invid) {
  dbgeumNameDirectory(ctx, pi, iid, name, len, invid);
  return dbgrimcdd_create_diagdir(ctx, pi);
}

int dbgeumWriteActionArgs(dbgc *ctx, dbgeumExecCtx *ec) {
  fileloc fl{};
  if (!dbgrfspfa_set_pathinfo_fullpathalt(ctx, &fl.path, ec->actdir, nullptr)) kgerse(gp(ctx));
  if (!dbgrfsff_set_fileinfo_fullname(ctx, &fl.file, "arguments.txt")) kgerse(gp(ctx));
  filedesc fd;
  if (!dbgrfosf_open_stream_file(ctx, &fl, DBGRF_OF_CREATE | DBGRF_OF_TRUNC, &fd)) kgerse(gp(ctx));
  auto line = [&](const char *key, const char *value) {
    std::string s = std::string(key) + value + "\n";
    uint32_t n = uint32_t(s.size());
    if (!dbgrfasf_append_stream_file(ctx, &fd, s.data(), &n)) {
      dbgrfaf_abort_file(ctx, &fd);
      kgerse(gp(ctx));
    }
  };
  line("HVDBASE::", ec->base);
  line("HVDHOME::", ec->home);
  line("DRIVER::", ec->driver);
  line("COMMAND::", ec->command);
  for (uint32_t i = 0; i < ec->nprm; ++i) line("ARG::", ec->values[i]);
  if (!dbgrfcf_close_file(ctx, &fd)) kgerse(gp(ctx));
  return 1;
}

int dbgeueExec(dbgc *ctx, const char *const *words) {
  size_t total = 0;
  for (const char *const *w = words; *w; ++w) total += strlen(*w) + (w != words);
  char head[11] = {};
  snprintf(head, sizeof head, "%s", words[0] ? words[0] : "");
  if (total > 4000) kgesin(gp(ctx), dbgc_fac(ctx), "dbgeueExec: buffer too small", 3, KGE_NUM(total), KGE_NUM(4000),
                           KGE_STR(head));
  return dbgeueExecInternal(ctx, words);
}

// Runs the words as an argument vector, never through a shell, so that no
// word is read as shell syntax.
int dbgeueExecInternal(dbgc *ctx, const char *const *words) {
  char head[11] = {};
  snprintf(head, sizeof head, "%s", words[0] ? words[0] : "");
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) kgesin(gp(ctx), dbgc_fac(ctx), "dbgeueExecInternal: cannot start", 2, KGE_NUM(errno), KGE_STR(head));
  if (pid == 0) {
    execvp(words[0], const_cast<char *const *>(words));
    _exit(127);
  }
  int st = 0;
  pid_t r;
  do r = waitpid(pid, &st, 0);
  while (r < 0 && errno == EINTR);
  if (r < 0) kgesin(gp(ctx), dbgc_fac(ctx), "dbgeueExecInternal: lost child", 2, KGE_NUM(errno), KGE_STR(head));
  // How the user's script ended is the user's affair: a plain error.
  const char *script = words[0] && words[1] ? words[1] : head;
  if (WIFSIGNALED(st))
    kgesec3(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_SCRIPTRUN, KGE_STR(script), KGE_STR("killed by signal"),
            KGE_NUM(WTERMSIG(st)));
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
    kgesec3(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_SCRIPTRUN, KGE_STR(script), KGE_STR("exit status"),
            KGE_NUM(WEXITSTATUS(st)));
  return 1;
}

int dbgeumExecuteActionPerl(dbgc *ctx, dbgeumExecCtx *ec) {
  std::string path = script_path(ctx, ec);
  check_script(ctx, ec);
  dbgeumWriteActionArgs(ctx, ec);
  const char *words[] = {"perl", path.c_str(), ec->actdir, ec->actdir2, nullptr};
  return dbgeueExec(ctx, words);
}

int dbgeumCheckTciErr(dbgc *ctx, void *errhp, int32_t status) {
  switch (status) {
    case 0: return 1;
    case 1: case 99: case 100: case -3123: case -24200:
      dbgc_ierr(ctx, "dbgeumCheckTciErr_1", 1, uint64_t(int64_t(status)));
    case -1: case -2: {
      char msg[512] = {};
      int32_t code = 0;
      tci<dbgeutci_errget *>(ctx, 10)(errhp, 1, nullptr, &code, msg, sizeof msg, DBGEU_HT_ERROR);
      msg[sizeof msg - 1] = 0;
      dbgc_ierr_texts(ctx, "dbgeumCheckTciErr_2", msg, nullptr, nullptr, nullptr);
    }
    default: return 1;
  }
}

int dbgeumExecuteTciQvsql(dbgc *ctx, const char *block, const char *user, const char *password, uint32_t mode) {
  if (!dbgcoVerifyTci(ctx)) dbgc_ierr(ctx, "dbgeumExecuteTciQvsql:vfy", 0);
  char pw[31] = {};
  Wipe wipe{pw, sizeof pw};
  snprintf(pw, sizeof pw, "%s", password ? password : "");
  void *env = nullptr, *err = nullptr, *srv = nullptr, *svc = nullptr, *sess = nullptr, *stmt = nullptr,
       *bind = nullptr;
  int16_t result = -1;
  int failed = dbgc_protect(ctx, [&] {
    auto chk = [&](int32_t s) { dbgeumCheckTciErr(ctx, err, s); };
    tci<dbgeutci_init *>(ctx, 0)(0, nullptr, nullptr, nullptr, nullptr);
    tci<dbgeutci_envcreate *>(ctx, 3)(&env, 0, 0, nullptr);
    auto *alloc = tci<dbgeutci_halloc *>(ctx, 1);
    alloc(env, &err, DBGEU_HT_ERROR, 0, nullptr);
    alloc(env, &srv, DBGEU_HT_SERVER, 0, nullptr);
    alloc(env, &svc, DBGEU_HT_SVCCTX, 0, nullptr);
    alloc(env, &sess, DBGEU_HT_SESSION, 0, nullptr);
    alloc(env, &stmt, DBGEU_HT_STMT, 0, nullptr);
    chk(tci<dbgeutci_attach *>(ctx, 4)(srv, err, nullptr, 0, 0));
    auto *attr = tci<dbgeutci_attrset *>(ctx, 11);
    attr(svc, DBGEU_HT_SVCCTX, srv, 0, 6, err);
    attr(sess, DBGEU_HT_SESSION, const_cast<char *>(user), uint32_t(strlen(user)), 22, err);
    attr(sess, DBGEU_HT_SESSION, pw, uint32_t(strlen(pw)), 23, err);
    int32_t s = tci<dbgeutci_sessbegin *>(ctx, 6)(svc, err, sess, 1, mode);
    // The login is done: the secret goes before anything else can fail.
    explicit_bzero(pw, sizeof pw);
    chk(s);
    attr(svc, DBGEU_HT_SVCCTX, sess, 0, 7, err);
    chk(tci<dbgeutci_prepare *>(ctx, 8)(stmt, err, block, uint32_t(strlen(block)), 1, 0));
    chk(tci<dbgeutci_bindpos *>(ctx, 12)(stmt, &bind, err, 1, &result, 2, 3, nullptr, nullptr, nullptr, 0, nullptr, 0));
    chk(tci<dbgeutci_execute *>(ctx, 9)(svc, stmt, err, 1, 0, nullptr, nullptr, 0));
    chk(tci<dbgeutci_sessend *>(ctx, 7)(svc, err, sess, 0));
    chk(tci<dbgeutci_detach *>(ctx, 5)(srv, err, 0));
  });
  if (failed) result = 0;
  auto *hfree = tci<dbgeutci_hfree *>(ctx, 2);
  hfree(stmt, DBGEU_HT_STMT);
  hfree(sess, DBGEU_HT_SESSION);
  hfree(svc, DBGEU_HT_SVCCTX);
  hfree(srv, DBGEU_HT_SERVER);
  hfree(err, DBGEU_HT_ERROR);
  if (result != 1) {
    char head[31] = {};
    snprintf(head, sizeof head, "%s", block);
    kgesec3(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_BLOCK, KGE_STR(head), KGE_STR(user), KGE_NUM(uint64_t(int64_t(result))));
  }
  return 1;
}

int dbgeumExecuteActionTci(dbgc *ctx, dbgeumExecCtx *ec) {
  build_block(ctx, ec);
  return dbgeumExecuteTciQvsql(ctx, ec->block, ec->user, ec->password, ec->mode);
}

int dbgeumExecuteAction(dbgc *ctx, uint64_t iid, const char *name, uint32_t invid, const char *user,
                        const char *password, uint32_t mode) {
  if (!iid) arg_err(ctx, 2);
  if (!name) arg_err(ctx, 3);
  if (!invid) arg_err(ctx, 4);
  size_t ul = user ? strlen(user) : 0, pl = password ? strlen(password) : 0;
  if (ul > DBGEU_LOGIN_MAX)
    kgesec3(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_LOGIN, KGE_NUM(5), KGE_NUM(ul), KGE_NUM(DBGEU_LOGIN_MAX));
  if (pl > DBGEU_LOGIN_MAX)
    kgesec3(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_LOGIN, KGE_NUM(6), KGE_NUM(pl), KGE_NUM(DBGEU_LOGIN_MAX));
  size_t nl = strlen(name);
  uint16_t len = uint16_t(nl > 0xFFFF ? 0xFFFF : nl);

  dbgeumact act;
  if (!dbgeumReadAction(ctx, iid, name, len, invid, &act))
    kgesec3(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_NOACT, KGE_NUM(iid), KGE_STR(name), KGE_NUM(invid));
  if (act.status == DBGEU_ST_INCOMPLETE) kgesec0(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_INCOMPLETE);
  dbgc_heap_scoped<dbgeumactdef> def(ctx, "dbgeumExecuteAction definition");
  if (!dbgeumReadActionDef(ctx, act.action_name, act.action_name_len, def.p))
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_NODEF, KGE_STR(name));

  dbgc_heap_scoped<dbgeumExecCtx> ecm(ctx, "dbgeumExecuteAction context");
  dbgeumExecCtx *ec = ecm.p;
  Wipe wipe{ec->password, sizeof ec->password};
  ec->incident_id = iid;
  hvdhome *home = dbgr_cur_home(ctx);
  if (!home) dbgc_ierr(ctx, "dbgeumExecuteAction_5", 0);
  size_t bl = strlen(home->basedir), hl = strlen(home->homedir);
  if (bl >= sizeof ec->base) too_long(ctx, 1, bl, sizeof ec->base - 1);
  if (hl >= sizeof ec->home) too_long(ctx, 1, hl, sizeof ec->home - 1);
  memcpy(ec->base, home->basedir, bl);
  memcpy(ec->home, home->homedir, hl);
  memcpy(ec->driver, def.p->driver, def.p->driver_len);
  memcpy(ec->command, def.p->command, def.p->command_len);
  ec->nprm = def.p->num_parameters;
  if (ec->nprm > DBGEU_MAX_PRM) too_long(ctx, 3, ec->nprm, DBGEU_MAX_PRM);
  for (uint32_t pos = 1; pos <= ec->nprm; ++pos) {
    dbgeumprm v;
    if (!dbgeumReadActionPrm(ctx, iid, name, len, invid, pos, &v))
      kgesec4(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_NOACT, KGE_NUM(iid), KGE_STR(name), KGE_NUM(invid), KGE_NUM(pos));
    if (v.parameter_value_len > DBGEU_VALUE_MAX) too_long(ctx, 3, v.parameter_value_len, DBGEU_VALUE_MAX);
    memcpy(ec->values[pos - 1], v.parameter_value, v.parameter_value_len);
  }
  uint32_t type = def.p->action_type;
  if (type == 1) {
    if (!user || !password)
      dbgc_ierr(ctx, "dbgeumExecuteAction_1", 2, uint64_t(uintptr_t(user)), uint64_t(uintptr_t(password)));
    memcpy(ec->user, user, ul);
    memcpy(ec->password, password, pl);
    ec->mode = (mode == 0 || mode == 2 || mode == 4) ? mode : 0;
  }

  pathinfo pi{};
  dbgeumCreateDirectory(ctx, &pi, iid, name, len, invid);
  if (!dbgrfgpp_get_pathinfo_pathname(ctx, &pi, ec->actdir, sizeof ec->actdir, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
  memcpy(ec->actdir2, ec->actdir, sizeof ec->actdir2);
  if (type > 1) dbgc_ierr(ctx, "dbgeumExecuteAction_4", 1, uint64_t(type));
  // Everything that can be refused is refused before the row changes.
  if (type == 0) script_path(ctx, ec);
  else build_block(ctx, ec);

  act.status = DBGEU_ST_STARTED;
  act.invocation_time_len = DBGRIPST_SYSTIME;
  act.finish_time_len = act.finish_time_len ? 20 : 0;
  dbgeumUpdateAct(ctx, &act);
  dbgeumReadAction(ctx, iid, name, len, invid, &act);

  int failed = dbgc_protect(ctx, [&] {
    if (type == 0) dbgeumExecuteActionPerl(ctx, ec);
    else dbgeumExecuteActionTci(ctx, ec);
  });
  explicit_bzero(ec->password, sizeof ec->password);
  act.status = failed ? DBGEU_ST_FAILURE : DBGEU_ST_SUCCESS;
  act.invocation_time_len = 20;
  act.finish_time_len = DBGRIPST_SYSTIME;
  dbgeumUpdateAct(ctx, &act);
  if (failed) kgerse(gp(ctx));
  dbgrim_set_inc_flag(ctx, iid, 2);
  return 1;
}

int dbgeuExecuteAction(dbgc *ctx, uint64_t iid, const char *name, uint32_t invid, const char *user,
                       const char *password, uint32_t mode) {
  if (!ctx) return 0;
  return dbgc_protect(ctx, [&] { dbgeumExecuteAction(ctx, iid, name, invid, user, password, mode); }) == 0;
}

}  // extern "C"
