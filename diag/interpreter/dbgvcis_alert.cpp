// SHOW ALERT: the alert log of a home through alert_ext, a time line only
// when a second has passed since the last one shown, in an output file
// unless -TERM or -TAIL; with several homes a menu picks one at a time.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/interpreter/dbgvcir.h"
#include "diag/interpreter/dbgvm.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"

namespace {

constexpr int32_t kErrTailHomes = 48449, kErrNoLog = 48478, kErrNoRel = 48210, kErrNoFile = 48121;

using dbgcfr::fac;

const dbgvpcmd &cmdOf(const dbgvgstmt *stmt) { return stmt->pctx_dbgvgstmt.cmd_dbgvpctx; }
bool tracing(dbgc *ctx) { return dbgtPointCtl(ctx, dbgfGid(1, DBGF_KIND_COMP, 25), 5, 0, 0) != 0; }
// While the log is followed at a terminal, the end of input (Ctrl-D)
// stops it as the interrupt key does. Other input is not watched: piped
// statements may wait behind the command, and a pipe or file ends before
// the last messages are shown.
class InputEndWatch {
 public:
  InputEndWatch() {
    if (!isatty(0) || pipe2(stop_, O_CLOEXEC) != 0) return;
    watcher_ = std::thread([this] { watch(); });
  }
  ~InputEndWatch() {
    if (!watcher_.joinable()) return;
    char b = 0;
    while (write(stop_[1], &b, 1) < 0 && errno == EINTR) {
    }
    watcher_.join();
    close(stop_[0]);
    close(stop_[1]);
  }
  InputEndWatch(const InputEndWatch &) = delete;
  InputEndWatch &operator=(const InputEndWatch &) = delete;

 private:
  void watch() {
    for (;;) {
      pollfd p[2] = {{0, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      short ev = p[0].revents;
      if (ev & POLLNVAL) return;
      int pending = 0;
      if (!(ev & POLLIN)) return;
      if (ioctl(0, FIONREAD, &pending) == 0 && pending == 0) {
        // The end of input with no byte waiting is taken, so that the
        // prompt reads on.
        char b;
        (void)!read(0, &b, 1);
        dbgvci_int(SIGINT);
        return;
      }
      // A line typed while following is left for the prompt.
      pollfd s{stop_[0], POLLIN, 0};
      if (poll(&s, 1, 200) > 0) return;
    }
  }
  int stop_[2] = {-1, -1};
  std::thread watcher_;
};

// Makes a home the client home, read and written.
void useHome(dbgc *ctx, const char *path) {
  if (!dbgvcis_use_home(ctx, path)) kgerse(ctx->gp);
}

uint32_t homeCount(const cienv *env) { return env->home_list ? env->home_list->count : 0; }

void put(dbgc *ctx, const char *s, size_t n) {
  cienv *env = cienvp;
  if (!(env->flags & CIENV_OSTREAM_OPEN) || !n) return;
  uint32_t len = uint32_t(n);
  kghssc_write(ctx->gp, &env->ostream_cache->hdr, &len, s);
}

// Times of one day in range, as the date library keeps them.
bool sane(const ldidate &d) {
  return (d.kind == LDI_DATE || d.kind == LDI_TIMESTAMP || d.kind == LDI_TSTZ) && d.month >= 1 && d.month <= 12 &&
         d.day >= 1 && d.day <= 31 && d.hour < 24 && d.minute < 60 && d.second < 60 && d.nsec < 1000000000u;
}
int64_t daySeconds(const ldidate &d) { return int64_t(d.hour) * 3600 + d.minute * 60 + d.second; }

// Whether at least a second lies between the last time shown and t; a
// failure of the date steps shows the time.
bool secondPassed(dbgc *ctx, const ldidate *t) {
  cienv *env = cienvp;
  // The same second of the same zone as the last one shown: less than a
  // second apart, whichever is later.
  const ldidate &l = env->last_alert_time;
  if (ctx->nls.lxhnd && t->year == l.year && t->month == l.month && t->day == l.day && t->hour == l.hour &&
      t->minute == l.minute && t->second == l.second && t->kind == l.kind && t->tzhour == l.tzhour &&
      t->tzminute == l.tzminute && t->tzflags == l.tzflags)
    return false;
  // The same day and zone: the wall clocks' difference is the instants'.
  if (ctx->nls.lxhnd && t->year == l.year && t->month == l.month && t->day == l.day && t->kind == l.kind &&
      t->tzhour == l.tzhour && t->tzminute == l.tzminute && t->tzflags == l.tzflags && t->reserved1 == l.reserved1 &&
      sane(*t) && sane(l)) {
    int64_t ns = (daySeconds(*t) - daySeconds(l)) * 1000000000ll + (int64_t(t->nsec) - int64_t(l.nsec));
    return ns >= 1000000000ll;
  }
  ldiinter d{};
  if (!ctx->nls.lxhnd || LdiDateDateSubtract(static_cast<lxglo *>(ctx->nls.glo), static_cast<lxlhd *>(ctx->nls.lxhnd),
                                              t, &env->last_alert_time, &d, 9) != 0)
    return true;
  return d.sec >= 1;
}

}  // namespace

extern "C" {

int dbgvcis_show_alert_cbf(dbgc *ctx, void *, dbgvmhdl *row) {
  cienv *env = cienvp;
  bool later = row->flags & DBGVM_DESCRIBED;
  for (const dbgvmcol *c = row->first; c; c = c->next) {
    if (c->type == DBGVCIR_T_JTIM) {
      if (dbgr_flag(ctx, DBGR_F_VIEWER) || c->vlen == 0 || !c->value) continue;
      ldidate t;
      memcpy(&t, c->value, sizeof t);
      if (later && !secondPassed(ctx, &t)) continue;
      if (dbgr_flag(ctx, DBGR_F_TOOLCMD)) continue;
      // Written only when shown: most rows of a busy log show none.
      char text[64];
      size_t n = dbgvcir_ldi_text(ctx, &t, text, sizeof text);
      put(ctx, text, n);
      put(ctx, "\n", 1);
      env->last_alert_time = t;
    } else if (c->type == DBGVCIR_T_TEXT) {
      if (c->vlen && c->value) {
        put(ctx, static_cast<const char *>(c->value), c->vlen - 1u);
        put(ctx, "\n", 1);
      }
    } else {
      kgesin(ctx->gp, fac(ctx), "dbgvcis_show_alert_cbf", 0);
    }
  }
  env->rows_since_flush++;
  if ((env->flags & CIENV_ARRAYSIZE_SET) && env->rows_since_flush >= env->arraysize) {
    if (env->flags & CIENV_OSTREAM_OPEN) kghssc_flush(ctx->gp, &env->ostream_cache->hdr, 0);
    env->rows_since_flush = 0;
  }
  return 0;
}

void dbgvcis_show_alert(dbgc *ctx, dbgvgstmt *stmt, int *cont) {
  cienv *env = cienvp;
  kgsmp *gp = ctx->gp;
  const dbgvpcmd &c = cmdOf(stmt);
  const bool tail = c.opt2_dbgvpcmd & DBGVP_O2_TAIL;
  const bool term = c.opt2_dbgvpcmd & DBGVP_O2_TERM;
  const bool follow = c.opt2_dbgvpcmd & DBGVP_O2_FOLLOW;
  *cont = 1;
  if (tail) {
    if (homeCount(env) > 1) {
      *cont = 0;
      kgesec0(gp, fac(ctx), kErrTailHomes);
    }
    env->arraysize = 1;
    env->flags |= CIENV_ARRAYSIZE_SET;
  }
  // The date handles are made before the first row needs them.
  if (!ctx->nls.lxhnd) dbgfdin_diagctx_init_nls(ctx);
  const bool file = !term && !tail && !dbgr_flag(ctx, DBGR_F_TOOLCMD);
  int32_t mark = kgetop(gp);
  int err = kge_protect(gp, [&] {
    env->rows_since_flush = 0;
    env->flags &= ~CIENV_OUTPUT_FILE;
    dbgvcis_ostream_init(ctx);
    if (file) dbgvcis_open_output_file(ctx, stmt, 1);
    {
      std::optional<InputEndWatch> watch;
      if (follow) watch.emplace();
      if (!dbgvm_query_wcmd(ctx, stmt, dbgvcis_show_alert_cbf, env, follow ? 1 : 0)) kgerse(gp);
    }
    dbgvcis_ostream_term(ctx);
    if (file) {
      dbgvcis_close_output_file(ctx);
      dbgvcis_display_output_file(ctx);
    }
    env->flags &= ~(CIENV_NEW_HEADER | CIENV_OUTPUT_FILE | CIENV_OUTPUT_FILE_PENDING);
    env->rows_since_flush = 0;
  }, [&](int) { kgekeep(gp); });
  if (!err) return;
  if (file) dbgvcis_close_output_file(ctx);
  env->flags &= ~(CIENV_NEW_HEADER | CIENV_OUTPUT_FILE | CIENV_OUTPUT_FILE_PENDING);
  env->rows_since_flush = 0;
  int32_t top = kgetop(gp) > mark ? kgeerr(gp, kgetop(gp) - 1) : 0;
  if (top == kErrNoRel || top == kErrNoFile) kgesec0(gp, fac(ctx), kErrNoLog);
  kgerse(gp);
}

void dbgvcis_show_alert_wmulti_homes(dbgc *ctx, dbgvgstmt *stmt) {
  cienv *env = cienvp;
  kgsmp *gp = ctx->gp;
  const dbgvpcmd &c = cmdOf(stmt);
  uint32_t n = homeCount(env);
  int cont = 1;
  if (c.opt2_dbgvpcmd & DBGVP_O2_ALERTFILE) return dbgvcis_show_alert(ctx, stmt, &cont);
  if (c.opt2_dbgvpcmd & DBGVP_O2_TAIL) {
    if (n >= 2) kgesec0(gp, fac(ctx), kErrTailHomes);
    // The one selected home is the one read.
    if (n == 1) useHome(ctx, env->home_list->next->path);
    return dbgvcis_show_alert(ctx, stmt, &cont);
  }
  if ((c.opt2_dbgvpcmd & DBGVP_O2_TERM) || n < 2) return dbgvcis_exec_cmd_wmulti_homes(ctx, stmt, 1, dbgvcis_show_alert);
  // The menu: homes by number, relative to the base.
  dbgvciso_output(ctx, "\nChoose the alert log from the following homes to view:\n\n");
  const dbgvcis_homelist *hl = env->home_list;
  size_t bl = strlen(hl->base);
  uint32_t i = 0;
  for (const dbgvcis_home *h = hl->next; h && i < n; h = h->next, ++i) {
    const char *p = h->path;
    if (bl && strncmp(p, hl->base, bl) == 0) p += bl + (p[bl] == '/' ? 1 : 0);
    dbgvciso_output(ctx, "%u: %s\n", i + 1, p);
  }
  dbgvciso_output(ctx, "Q: to quit\n");
  for (;;) {
    if (dbgc_is_chk_interrupt_okay(ctx) && gp->kgsfpt_ && gp->kgsfpt_->interrupt_check &&
        gp->kgsfpt_->interrupt_check(gp))
      kgesec0(gp, fac(ctx), DBGVCI_ERR_INTERRUPT);
    dbgvciso_output(ctx, "\nPlease select option: ");
    char line[33];
    int len = dbgvcis_read_answer(line, sizeof line);
    // The interrupt key: the poll above raises it.
    if (len == DBGVCIS_ANSWER_INTR) continue;
    // The end of the input ends the command.
    if (len == DBGVCIS_ANSWER_END) return;
    if (line[0] == 'Q' || line[0] == 'q') return;
    char *end = nullptr;
    unsigned long k = strtoul(line, &end, 10);
    if (!len || end == line || *end) continue;
    if (tracing(ctx)) dbgvciso_output(ctx, "the home number is %u\n", unsigned(k));
    if (k == 0 || k > n) {
      dbgvciso_output(ctx, "The option is invalid.\n");
      continue;
    }
    const dbgvcis_home *h = hl->next;
    for (unsigned long j = 1; j < k; ++j) h = h->next;
    int err = kge_protect(gp, [&] {
      useHome(ctx, h->path);
      dbgvcis_show_alert(ctx, stmt, &cont);
    }, [&](int) { kgekeep(gp); });
    if (err) {
      dbgvcis_print_err(ctx, 0, 0);
      env->flags &= ~CIENV_OUTPUT_FILE_PENDING;
    }
  }
}

}  // extern "C"
