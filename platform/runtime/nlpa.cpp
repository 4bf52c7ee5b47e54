// Runtime library: the client's network profile (nlpa.h), "NAME = value" lines
// read from the profile file.
#include "platform/runtime/nlpa.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

#include "platform/runtime/slrt.h"

namespace {

std::string trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace((unsigned char)s[b])) ++b;
  while (e > b && isspace((unsigned char)s[e - 1])) --e;
  return s.substr(b, e - b);
}

char *dup(const std::string &s) {
  char *p = static_cast<char *>(ssMemMalloc(s.size() + 1));
  if (p) memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

int add(nlpatab *t, const std::string &name, const std::string &value) {
  void *n = ssMemRealloc(t->ents_nlpatab, (t->count_nlpatab + 1) * sizeof(nlpaent));
  if (!n) return NLPA_NOMEM;
  t->ents_nlpatab = static_cast<nlpaent *>(n);
  nlpaent &e = t->ents_nlpatab[t->count_nlpatab];
  e.name_nlpaent = dup(name);
  e.value_nlpaent = dup(value);
  if (!e.name_nlpaent || !e.value_nlpaent) {
    ssMemFree(e.name_nlpaent);
    ssMemFree(e.value_nlpaent);
    return NLPA_NOMEM;
  }
  t->count_nlpatab++;
  return 0;
}

// Reads the file's lines; a later line of the same name wins (found first).
int load(nlpatab *t, const char *path) {
  // A FIFO or device would block or never end: opened without waiting,
  // anything but a regular file of bounded size is refused.
  int fd = ssOswOpen(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? 0 : NLPA_READ;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > NLPA_MAX_SIZE) {
    ssOswClose(fd);
    return NLPA_READ;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    if (text.size() > NLPA_MAX_SIZE) {
      ssOswClose(fd);
      return NLPA_READ;
    }
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ssOswClose(fd);
      return NLPA_READ;
    }
    if (n == 0) break;
    text.append(buf, size_t(n));
  }
  ssOswClose(fd);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = trim(line.substr(0, eq));
    if (name.empty()) continue;
    if (int rc = add(t, name, trim(line.substr(eq + 1)))) return rc;
  }
  return 0;
}

const nlpaent *find(nlpatab *t, const char *name, size_t len) {
  t->lookups_nlpatab++;
  for (size_t i = t->count_nlpatab; i-- > 0;) {
    const char *n = t->ents_nlpatab[i].name_nlpaent;
    if (strlen(n) == len && strncasecmp(n, name, len) == 0) return &t->ents_nlpatab[i];
  }
  return nullptr;
}

int fail(nlpe *area, int rc) {
  if (area) area->last_nlpe = rc;
  return rc;
}

}  // namespace

extern "C" {

int nigini2(nlpaprof **out, int, const uintptr_t *params, nigini2cb cb, void *cbctx) {
  if (!out) return NLPA_BADARG;
  if (*out) return 0;
  std::string path;
  if (params && params[NLPA_PARM_PATH]) {
    path = reinterpret_cast<const char *>(params[NLPA_PARM_PATH]);
  } else {
    const char *home = getenv("TALVEK_HOME");
    if (home && *home) path = std::string(home) + "/network/admin/profile.ora";
  }
  auto *p = static_cast<nlpaprof *>(ssMemCalloc(1, sizeof(nlpaprof)));
  if (!p) return NLPA_NOMEM;
  if (!path.empty()) {
    if (int rc = load(&p->tab_nlpaprof, path.c_str())) {
      nigtrm(p);
      return rc;
    }
  }
  *out = p;
  return cb ? cb(p, cbctx, 0) : 0;
}

int nigtrm(nlpaprof *p) {
  if (!p) return NLPA_BADARG;
  for (size_t i = 0; i < p->tab_nlpaprof.count_nlpatab; ++i) {
    ssMemFree(p->tab_nlpaprof.ents_nlpatab[i].name_nlpaent);
    ssMemFree(p->tab_nlpaprof.ents_nlpatab[i].value_nlpaent);
  }
  ssMemFree(p->tab_nlpaprof.ents_nlpatab);
  ssMemFree(p);
  return 0;
}

nlpe *nlepeget(nlpaprof *p) { return p ? &p->err_nlpaprof : nullptr; }
nlpatab *nlpatbl(nlpaprof *p) { return p ? &p->tab_nlpaprof : nullptr; }

int nlpagsp(nlpe *area, nlpatab *tab, const char *name, size_t len, int, const char **value, size_t *vlen) {
  if (!tab || !name || !value) return fail(area, NLPA_BADARG);
  const nlpaent *e = find(tab, name, len);
  if (!e) return NLPA_ABSENT;
  *value = e->value_nlpaent;
  if (vlen) *vlen = strlen(e->value_nlpaent);
  return 0;
}

int nlpagbp(nlpe *area, nlpatab *tab, const char *name, size_t len, int, int *value) {
  if (!tab || !name || !value) return fail(area, NLPA_BADARG);
  const nlpaent *e = find(tab, name, len);
  if (!e) return NLPA_ABSENT;
  const char *v = e->value_nlpaent;
  for (const char *t : {"TRUE", "ON", "YES", "1"})
    if (strcasecmp(v, t) == 0) return *value = 1, 0;
  for (const char *f : {"FALSE", "OFF", "NO", "0"})
    if (strcasecmp(v, f) == 0) return *value = 0, 0;
  return fail(area, NLPA_BADVALUE);
}

int nlpagup(nlpe *area, nlpatab *tab, const char *name, size_t len, int, uint32_t *value) {
  if (!tab || !name || !value) return fail(area, NLPA_BADARG);
  const nlpaent *e = find(tab, name, len);
  if (!e) return NLPA_ABSENT;
  const char *v = e->value_nlpaent;
  char *end = nullptr;
  errno = 0;
  unsigned long long n = strtoull(v, &end, 10);
  if (!isdigit((unsigned char)*v) || *end || errno || n > UINT32_MAX) return fail(area, NLPA_BADVALUE);
  *value = uint32_t(n);
  return 0;
}

int nldsfprintf(nlpaprof *, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(stderr, fmt, ap);
  va_end(ap);
  return n;
}

int nldsflush(nlpaprof *) { return fflush(stderr); }

}  // extern "C"
