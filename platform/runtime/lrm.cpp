// Runtime library: parameter-file reader (lrm.h) of boolean and string options
// from argument vectors and "name=value" files.
#include "platform/runtime/lrm.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int rowOf(const lrmctx *c, const char *name, size_t len) {
  for (unsigned i = 0; i < c->rows; ++i)
    if (std::strlen(c->tab[i].name) == len && strncasecmp(c->tab[i].name, name, len) == 0) return int(i);
  return -1;
}

void say(const lrmctx *c, const char *fmt, const char *what) {
  if (!c->msgh) return;
  char line[256];
  std::snprintf(line, sizeof line, fmt, what);
  c->msgh(c->arg, line);
}

// Sets or extends (join) the value of row r.
int put(lrmctx *c, int r, const char *text, size_t len, bool join) {
  char *v = c->val[r];
  size_t have = join ? std::strlen(v) : 0;
  size_t need = have + (join && have ? 1 : 0) + len;
  if (need > LRM_MAXVAL) {
    say(c, "LRM-00114: value of parameter %s is too long", c->tab[r].name);
    return LRM_TOOLONG;
  }
  if (join && have) v[have++] = ' ';
  std::memcpy(v + have, text, len);
  v[have + len] = '\0';
  c->set[r] = 1;
  return LRM_OK;
}

bool isTrue(const char *v) {
  return !*v || !strcasecmp(v, "true") || !strcasecmp(v, "yes") || !strcmp(v, "1") || !strcasecmp(v, "on");
}
bool isFalse(const char *v) {
  return !strcasecmp(v, "false") || !strcasecmp(v, "no") || !strcmp(v, "0") || !strcasecmp(v, "off");
}

// The row a word starts: "name", "-name", "name=..."; -1 when none.
int starts(const lrmctx *c, const char *w, const char **rest) {
  const char *p = w[0] == '-' ? w + 1 : w;
  size_t n = std::strcspn(p, "=");
  int r = rowOf(c, p, n);
  if (r < 0) return -1;
  *rest = p + n;
  return r;
}

int checkBool(lrmctx *c, int r) {
  if (c->tab[r].kind != LRM_BOOLEAN) return LRM_OK;
  if (isTrue(c->val[r]) || isFalse(c->val[r])) return LRM_OK;
  say(c, "LRM-00121: the value of %s is not a boolean", c->tab[r].name);
  return LRM_BADVALUE;
}

}  // namespace

extern "C" {

int lrmini(lrmctx *c, const lrmtab *tab, lrmmsgh msgh, void *arg) {
  if (!c || !tab) return LRM_ARGS;
  c->tab = tab;
  c->msgh = msgh;
  c->arg = arg;
  c->rows = 0;
  while (tab[c->rows].name) {
    if (c->rows == LRM_MAXROWS) return LRM_ARGS;
    // A value is read only once given, and giving one clears it first:
    // the 2 KB rows stay untouched (a context is some 32 KB).
    c->set[c->rows] = 0;
    ++c->rows;
  }
  return LRM_OK;
}

int lrmpa(lrmctx *c, int argc, const char *const *argv) {
  if (!c || argc < 0 || (argc && !argv)) return LRM_ARGS;
  int cur = -1;            // the string parameter whose value is being read
  bool wantValue = false;  // "name" given, "=" or its value comes next
  for (int i = 0; i < argc; ++i) {
    const char *w = argv[i];
    if (!w) return LRM_ARGS;
    const char *rest = nullptr;
    int r = starts(c, w, &rest);
    if (r >= 0 && !(wantValue && cur == r)) {
      if (cur >= 0) {
        int rc = checkBool(c, cur);
        if (rc) return rc;
      }
      cur = r;
      c->set[r] = 1;
      c->val[r][0] = '\0';
      if (*rest == '=') {
        ++rest;
        wantValue = !*rest;
        if (*rest && put(c, r, rest, std::strlen(rest), false)) return LRM_TOOLONG;
      } else {
        wantValue = true;
      }
      continue;
    }
    if (cur < 0) {
      say(c, "LRM-00101: unknown parameter name '%s'", w);
      return LRM_UNKNOWN;
    }
    if (wantValue && w[0] == '=') {
      ++w;
      if (!*w) continue;
    }
    wantValue = false;
    if (put(c, cur, w, std::strlen(w), true)) return LRM_TOOLONG;
  }
  if (cur >= 0) return checkBool(c, cur);
  return LRM_OK;
}

int lrmrfd(lrmctx *c, int fd) {
  if (!c || fd < 0) return LRM_ARGS;
  char data[16384];
  size_t used = 0;
  for (;;) {
    ssize_t n = read(fd, data + used, sizeof data - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LRM_NOTFOUND;
    if (n == 0) break;
    used += size_t(n);
    if (used == sizeof data - 1) {
      say(c, "LRM-00116: %s", "the parameter file is too large");
      return LRM_TOOLONG;
    }
  }
  data[used] = '\0';
  char *save = nullptr;
  for (char *line = strtok_r(data, "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
    while (*line == ' ' || *line == '\t') ++line;
    size_t len = std::strlen(line);
    while (len && (line[len - 1] == ' ' || line[len - 1] == '\t' || line[len - 1] == '\r')) line[--len] = '\0';
    if (!*line || *line == '#') continue;
    char *eq = std::strchr(line, '=');
    char *nend = eq ? eq : line + len;
    while (nend > line && (nend[-1] == ' ' || nend[-1] == '\t')) --nend;
    int r = rowOf(c, line, size_t(nend - line));
    if (r < 0) {
      *nend = '\0';
      say(c, "LRM-00101: unknown parameter name '%s'", line);
      return LRM_UNKNOWN;
    }
    const char *v = eq ? eq + 1 : "";
    while (*v == ' ' || *v == '\t') ++v;
    size_t vl = std::strlen(v);
    if (vl >= 2 && v[0] == '"' && v[vl - 1] == '"') {
      ++v;
      vl -= 2;
    }
    if (put(c, r, v, vl, false)) return LRM_TOOLONG;
    int rc = checkBool(c, r);
    if (rc) return rc;
  }
  return LRM_OK;
}

int lrmgs(const lrmctx *c, const char *name, const char **val, size_t *len) {
  if (!c || !name) return LRM_ARGS;
  int r = rowOf(c, name, std::strlen(name));
  if (r < 0) return LRM_UNKNOWN;
  const char *v = c->set[r] ? c->val[r] : c->tab[r].dflt;
  if (!c->set[r] && (!v || c->tab[r].kind != LRM_STRING)) return LRM_NOTFOUND;
  if (val) *val = v;
  if (len) *len = std::strlen(v);
  return LRM_OK;
}

int lrmgb(const lrmctx *c, const char *name, int *val) {
  if (!c || !name || !val) return LRM_ARGS;
  int r = rowOf(c, name, std::strlen(name));
  if (r < 0) return LRM_UNKNOWN;
  *val = c->set[r] ? int(isTrue(c->val[r])) : 0;
  return LRM_OK;
}

void lrmterm(lrmctx *c) {
  if (c) c->rows = 0;
}

}  // extern "C"

extern "C" size_t lbanner(char *buf, size_t size, const char *prog, unsigned vsn, int) {
  if (!buf || !size) return 0;
  int n = std::snprintf(buf, size, "\n%s: Release %u.%u.%u.%u.%u\n\n", prog ? prog : "", (vsn >> 24) & 0xFF,
                        (vsn >> 20) & 0xF, (vsn >> 12) & 0xFF, (vsn >> 8) & 0xF, vsn & 0xFF);
  if (n < 0) return 0;
  return size_t(n) < size ? size_t(n) : size - 1;
}
