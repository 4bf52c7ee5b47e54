// Stand-in cluster diagnostics library (clsd.h): set-up, component
// registration, and alerts appended to QUILL_CLSD_ALERT_LOG or standard error.
#include "platform/clsd/clsd.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

struct clsdcomp {
  char desc[128];
  char name[64];
  uint32_t id;
};

namespace {

struct State {
  bool up = false;
  char procname[64] = "";
  clsdcomp comp{};
  bool registered = false;
  bool log_off_all = false;
} state;

// Test seam of the stand-in only: QUILL_CLSD_FAIL=init or =reg makes set-up
// or registration fail, so callers' failure paths can be run end to end.
bool fail_wanted(const char *what) {
  const char *v = getenv("QUILL_CLSD_FAIL");
  return v && strcmp(v, what) == 0;
}

void copy_cut(char *dst, size_t room, const char *src) {
  if (!src) src = "";
  size_t n = strnlen(src, room - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Arguments of each message we know: the count of texts it takes.
int text_args(int32_t msgid) {
  switch (msgid) {
    case 215: return 1;   // a resource failed: its name
    default: return 0;
  }
}

void emit(const std::string &line) {
  const char *path = getenv("QUILL_CLSD_ALERT_LOG");
  if (!path || !*path) {
    fputs(line.c_str(), stderr);
    return;
  }
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per line keeps lines whole when several processes append.
  ssize_t n = write(fd, line.data(), line.size());
  (void)n;
  close(fd);
}

}  // namespace

extern "C" {

int32_t krxwconfig(krxwctx *cfg) { return cfg ? 0 : -1; }

int32_t clsdinitx(krxwconfig_f cfgfn, krxwctx *cfg, int32_t a, int32_t b, int32_t c, int32_t *ecode,
                  const char *procname) {
  (void)a;
  (void)b;
  (void)c;
  if (ecode) *ecode = 0;
  if (fail_wanted("init") || !cfgfn || cfgfn(cfg) != 0) {
    if (ecode) *ecode = 29;
    return 3;
  }
  const char *pn = procname ? procname : (cfg ? cfg->procname_krxwctx : nullptr);
  copy_cut(state.procname, sizeof state.procname, pn);
  state.up = true;
  return 0;
}

clsdcomp *clsdcompreg(const char *desc, const char *name, uint32_t compid, int32_t a, int32_t b,
                      int32_t c, int32_t d) {
  (void)a;
  (void)b;
  (void)c;
  (void)d;
  if (!state.up || !name || fail_wanted("reg")) return nullptr;
  copy_cut(state.comp.desc, sizeof state.comp.desc, desc);
  copy_cut(state.comp.name, sizeof state.comp.name, name);
  state.comp.id = compid;
  state.registered = true;
  return &state.comp;
}

int32_t clsd_alertprintft(int32_t msgid, ...) {
  std::string line = state.procname[0] ? state.procname : "clsd";
  line += ": alert " + std::to_string(msgid);
  va_list ap;
  va_start(ap, msgid);
  for (int i = 0, n = text_args(msgid); i < n; ++i) {
    const char *t = va_arg(ap, const char *);
    line += i == 0 ? ": " : " ";
    line += t ? t : "(null)";
  }
  va_end(ap);
  line += "\n";
  emit(line);
  return 0;
}

// All components are selected by the one all-ones selector.
uint32_t clsdallcomp(void) { return 0xFFFFFFFFu; }

void clsdset_log(uint32_t selector, int32_t on) {
  if (selector == clsdallcomp()) state.log_off_all = on == 0;
}

int32_t clsdlog_on(uint32_t compid) {
  (void)compid;
  return state.log_off_all ? 0 : 1;
}

}  // extern "C"
