// Process and host information (skgpinfo.h): names, addresses, processors,
// local-disk checks and NUMA moves, read from the system at each call.
#include "osd/skgpinfo.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <pwd.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "osd/sl.h"
#include "osd/skgpdiag.h"
#include "osd/skgpw.h"
#include "osd/skgsn.h"
#include "osd/sskgplib.h"

namespace {

const char *g_cpuinfo = "/proc/cpuinfo";
int32_t g_ncpu = 0;

// Copies text into buf: whole when it fits (with its terminator when asked),
// else its first size characters.
size_t put(char *buf, size_t size, const char *text, size_t tlen, bool terminate) {
  if (terminate && tlen < size) {
    memcpy(buf, text, tlen + 1);
    return tlen;
  }
  size_t n = tlen < size ? tlen : size;
  memcpy(buf, text, n);
  return n;
}

// The processor table: one array serving three open-addressed views.
struct cpuent {
  bool pused;
  int32_t proc, proccnt;
  bool kused;
  int32_t phys, physcnt, cpucores, corecnt, threadsum;
  bool cused;
  int32_t cphys, ccore, threads, siblings, ht;
};
enum view { BY_PROC, BY_PHYS, BY_CORE };

}  // namespace

// The table search: the entry of the key in the view, claiming a free one.
static cpuent *skgpcpufnd(cpuent *t, int32_t n, view v, int32_t a, int32_t b, bool *anomaly) {
  uint32_t start = uint32_t(a + b) % uint32_t(n);
  for (int32_t i = 0; i < n; ++i) {
    cpuent &e = t[(start + uint32_t(i)) % uint32_t(n)];
    switch (v) {
      case BY_PROC:
        if (e.pused && e.proc == a) return &e;
        if (!e.pused) {
          e.pused = true;
          e.proc = a;
          return &e;
        }
        break;
      case BY_PHYS:
        if (e.kused && e.phys == a) return &e;
        if (!e.kused) {
          e.kused = true;
          e.phys = a;
          e.cpucores = -1;
          return &e;
        }
        break;
      case BY_CORE:
        if (e.cused && e.cphys == a && e.ccore == b) return &e;
        if (!e.cused) {
          e.cused = true;
          e.cphys = a;
          e.ccore = b;
          e.siblings = -1;
          e.ht = -1;
          return &e;
        }
        break;
    }
  }
  *anomaly = true;
  return nullptr;
}

namespace {

// Stores a value once; a different later value is an anomaly.
void keep(int32_t *slot, int32_t v, bool *anomaly) {
  if (v < 0) return;
  if (*slot >= 0 && *slot != v) *anomaly = true;
  *slot = v;
}

int32_t value_of(const char *line) {
  const char *c = strchr(line, ':');
  return c ? int32_t(strtol(c + 1, nullptr, 10)) : -1;
}

}  // namespace

extern "C" {

void skgpcpuinfo_set_source(const char *path, int32_t ncpu) {
  g_cpuinfo = path ? path : "/proc/cpuinfo";
  g_ncpu = path ? ncpu : 0;
}

int skgpgetinfo(slos *se, skgpctx *ctx, char *buf, size_t size, size_t *len, uint32_t flag) {
  auto unknown = [&]() {
    *len = put(buf, size, "UNKNOWN", 7, false);
    return 0;
  };
  if (flag & SKGPINFO_SYSNAME) {
    utsname u;
    if (uname(&u) != 0) {
      slosFillErr(se, SKGP_ERR_INFO, uint32_t(errno), "uname", "skgpgetinfo1");
      return unknown();
    }
    *len = put(buf, size, u.sysname, strlen(u.sysname), false);
    return 1;
  }
  if (flag & SKGPINFO_EXEC) {
    char exe[4096];
    if (!sskgpgetexecname(se, ctx, exe, sizeof exe, 0)) return unknown();
    *len = put(buf, size, exe, strlen(exe), true);
    return 1;
  }
  if (flag & SKGPINFO_TTY) {
    char tty[256];
    int rc = ttyname_r(0, tty, sizeof tty);
    if (rc != 0) {
      slosFillErr(se, SKGP_ERR_INFO, uint32_t(rc), "ttyname", "skgpgetinfo3");
      return unknown();
    }
    const char *t = strncmp(tty, "/dev/", 5) == 0 ? tty + 5 : tty;
    *len = put(buf, size, t, strlen(t), false);
    return 1;
  }
  if (flag & SKGPINFO_USER) {
    passwd pw, *res = nullptr;
    char pwbuf[2048];
    int rc = getpwuid_r(getuid(), &pw, pwbuf, sizeof pwbuf, &res);
    if (rc != 0 || !res) {
      slosFillErr(se, SKGP_ERR_INFO, uint32_t(rc ? rc : ENOENT), "getpwuid", "skgpgetinfo4");
      return unknown();
    }
    *len = put(buf, size, res->pw_name, strlen(res->pw_name), false);
    return 1;
  }
  if (flag & SKGPINFO_HOST) {
    char host[256];
    slerc e;
    size_t n = slghst(&e, host, sizeof host - 1);
    if (e.slercoer != 0) {
      slosFillErr(se, SKGP_ERR_INFO, uint32_t(e.slercoer), "hostname", "skgpgetinfo5");
      return unknown();
    }
    host[n] = '\0';
    *len = put(buf, size, host, n, true);
    return 1;
  }
  if (flag & SKGPINFO_HOSTADDR) {
    char host[65];
    if (gethostname(host, sizeof host - 1) != 0) {
      slosFillErr(se, SKGP_ERR_INFO, uint32_t(errno), "gethostname", "skgpgetinfo6");
      return unknown();
    }
    host[64] = '\0';
    addrinfo *res = nullptr;
    int rc = getaddrinfo(host, nullptr, nullptr, &res);
    if (rc != 0) {
      slosFillErr(se, SKGP_ERR_INFO, uint32_t(rc == EAI_SYSTEM ? errno : rc), "getaddrinfo", "skgpgetinfo7");
      slosOtherInfo(se, gai_strerror(rc));
      return unknown();
    }
    char addr[NI_MAXHOST];
    rc = EAI_NONAME;
    for (addrinfo *a = res; a; a = a->ai_next) {
      rc = getnameinfo(a->ai_addr, a->ai_addrlen, addr, sizeof addr, nullptr, 0, NI_NUMERICHOST);
      if (rc == 0) break;
    }
    freeaddrinfo(res);
    if (rc != 0) {
      slosFillErr(se, SKGP_ERR_INFO, uint32_t(rc), "getnameinfo", "skgpgetinfo8");
      slosOtherInfo(se, gai_strerror(rc));
      return unknown();
    }
    *len = put(buf, size, addr, strlen(addr), true);
    return 1;
  }
  return unknown();
}

int skgp_host_nwaddr(slos *se, uint32_t word, const char *host, uint32_t word2, skgpnwalloc_fn alloc,
                     void *allocctx, char ***list, uint32_t *count) {
  (void)word;
  (void)word2;
  slosClear(se);
  if (!host || !alloc || !list || !count) {
    slosFillInt(se, "skgp_host_nwaddr: Invalid arguments");
    slosOtherInfo(se, "skgp_host_nwaddr: Invalid arguments");
    return 0;
  }
  addrinfo *res = nullptr;
  int rc = getaddrinfo(host, nullptr, nullptr, &res);
  if (rc != 0) {
    slosFillErr(se, SKGP_ERR_NWADDR, uint32_t(errno), "getaddrinfo", "skgp_host_nwaddr1");
    slosOtherInfo(se, gai_strerror(rc));
    return 0;
  }
  // An address seen before (once per socket type) is counted once.
  auto seen_before = [&](const addrinfo *a) {
    for (const addrinfo *p = res; p != a; p = p->ai_next)
      if (p->ai_addrlen == a->ai_addrlen && memcmp(p->ai_addr, a->ai_addr, a->ai_addrlen) == 0) return true;
    return false;
  };
  uint32_t n = 0;
  size_t sum = 0;
  char text[46];
  for (const addrinfo *a = res; a; a = a->ai_next) {
    if (seen_before(a)) continue;
    rc = getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    if (rc != 0) {
      slosFillErr(se, SKGP_ERR_NWADDR, uint32_t(rc), "getnameinfo", "skgp_host_nwaddr2");
      freeaddrinfo(res);
      return 0;
    }
    ++n;
    sum += strlen(text) + 1;
  }
  char *tmp = static_cast<char *>(ssMemMalloc(sum ? sum : 1));
  if (!tmp) {
    slosFillInt(se, "skgp_host_nwaddr: Failed to allocate memory");
    freeaddrinfo(res);
    return 0;
  }
  size_t used = 0;
  int ok = 1;
  for (const addrinfo *a = res; a && ok; a = a->ai_next) {
    if (seen_before(a)) continue;
    rc = getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    if (rc != 0) {
      slosFillErr(se, SKGP_ERR_NWADDR, uint32_t(rc), "getnameinfo", "skgp_host_nwaddr3");
      ok = 0;
      break;
    }
    size_t l = strlen(text) + 1;
    if (used + l > sum) {
      slosFillInt(se, "skgp_host_nwaddr: trans buf len");
      ok = 0;
      break;
    }
    memcpy(tmp + used, text, l);
    used += l;
  }
  freeaddrinfo(res);
  if (ok) {
    void *block = alloc(allocctx, sum + n * sizeof(char *), "Network address buffer");
    if (!block) {
      slosFillErr(se, SKGP_ERR_NWADDR, 0, "alloc_cb", "skgp_host_nwaddr4");
      ok = 0;
    } else {
      char **ptrs = static_cast<char **>(block);
      char *texts = reinterpret_cast<char *>(ptrs + n);
      memcpy(texts, tmp, sum);
      for (uint32_t i = 0; i < n; ++i) {
        ptrs[i] = texts;
        texts += strlen(texts) + 1;
      }
      *list = ptrs;
      *count = n;
    }
  }
  ssMemFree(tmp);
  return ok;
}

int32_t skgpnumcpu(slos *se, uint32_t word) {
  (void)word;
  if (g_ncpu > 0) return g_ncpu;
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 0) {
    slosFillErr(se, SKGP_ERR_SYSCALL, uint32_t(errno), "sysconf", "skgpnumcpu1");
    return -2;
  }
  return int32_t(n);
}

int skgpcpuinfo(slos *se, uint32_t word, int32_t *packages, int32_t *cores) {
  FILE *f = ssOswFopen(g_cpuinfo, "r");
  if (!f) {
    slosFillErr(se, SKGP_ERR_SYSCALL, uint32_t(errno), "fopen", "skgpcpuinfo1");
    if (packages) *packages = -2;
    if (cores) *cores = -2;
    return 0;
  }
  int32_t n = skgpnumcpu(se, word);
  cpuent *t = n > 0 ? static_cast<cpuent *>(ssMemCalloc(size_t(n), sizeof(cpuent))) : nullptr;
  if (!t) {
    if (n > 0) slosFillErr(se, -2, SKGP_ERR_NOMEM, "skgmmalloc", "skgpcpuinfo2");
    ssOswFclose(f);
    if (packages) *packages = -2;
    if (cores) *cores = -2;
    return 0;
  }
  bool anomaly = false;
  int32_t phys = -1, core = -1, ncores = -1, sib = -1, ht = -1;
  char line[202];
  auto pair = [&]() { return skgpcpufnd(t, n, BY_CORE, phys, core, &anomaly); };
  while (fgets(line, sizeof line, f)) {
    char w1[201] = "", w2[201] = "";
    if (sscanf(line, "%200s %200s", w1, w2) < 1) continue;
    if (strncmp(w1, "processor", 4) == 0) {
      cpuent *e = skgpcpufnd(t, n, BY_PROC, value_of(line), 0, &anomaly);
      if (e) ++e->proccnt;
      phys = core = ncores = sib = ht = -1;
    } else if (strncmp(w1, "physical", 4) == 0 && strncmp(w2, "id", 4) == 0) {
      phys = value_of(line);
      cpuent *e = skgpcpufnd(t, n, BY_PHYS, phys, 0, &anomaly);
      if (e) {
        ++e->physcnt;
        keep(&e->cpucores, ncores, &anomaly);
      }
      if (core >= 0) {
        cpuent *p = pair();
        if (p) {
          ++p->threads;
          keep(&p->siblings, sib, &anomaly);
          keep(&p->ht, ht, &anomaly);
        }
      }
    } else if (strncmp(w1, "core", 4) == 0 && strncmp(w2, "id", 4) == 0) {
      core = value_of(line);
      if (phys >= 0) {
        cpuent *p = pair();
        if (p) {
          ++p->threads;
          keep(&p->siblings, sib, &anomaly);
          keep(&p->ht, ht, &anomaly);
        }
      }
    } else if (strncmp(w1, "cpu", 4) == 0 && strncmp(w2, "cores", 4) == 0) {
      ncores = value_of(line);
      if (phys >= 0) {
        cpuent *e = skgpcpufnd(t, n, BY_PHYS, phys, 0, &anomaly);
        if (e) keep(&e->cpucores, ncores, &anomaly);
      }
    } else if (strncmp(w1, "siblings", 4) == 0) {
      sib = value_of(line);
      if (phys >= 0 && core >= 0) {
        cpuent *p = pair();
        if (p) keep(&p->siblings, sib, &anomaly);
      }
    } else if (strncmp(w1, "flags", 4) == 0) {
      ht = strstr(line, " ht") ? 1 : 0;
      if (phys >= 0 && core >= 0) {
        cpuent *p = pair();
        if (p) keep(&p->ht, ht, &anomaly);
      }
    }
  }
  ssOswFclose(f);
  int32_t npkg = 0, ncore = 0, total = 0, sumcores = 0;
  for (int32_t i = 0; i < n; ++i)
    if (t[i].proccnt != 1) anomaly = true;
  for (int32_t i = 0; i < n; ++i) {
    cpuent &c = t[i];
    if (!c.cused || c.threads == 0) continue;
    if (c.threads > 1 && c.siblings >= 0 && c.siblings != c.threads) anomaly = true;
    if (c.threads > 1 && c.ht != 1) anomaly = true;
    cpuent *pk = skgpcpufnd(t, n, BY_PHYS, c.cphys, 0, &anomaly);
    if (pk) {
      pk->threadsum += c.threads;
      ++pk->corecnt;
    }
    total += c.threads;
    ++ncore;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (!t[i].kused) continue;
    if (t[i].cpucores > 0) sumcores += t[i].cpucores;
    ++npkg;
  }
  for (int32_t i = 0; i < n; ++i) {
    const cpuent &k = t[i];
    if (!k.kused) continue;
    if (k.cpucores > 0 && k.corecnt > 0 && k.cpucores != k.corecnt) anomaly = true;
    if (k.threadsum > 0 && k.physcnt != k.threadsum) anomaly = true;
  }
  if (ncore && sumcores && ncore != sumcores) anomaly = true;
  if (total && total != n) anomaly = true;
  ssMemFree(t);
  bool err = se->category_slos != 0;
  if (packages) *packages = err ? -2 : (npkg ? npkg : -1);
  if (cores) *cores = err ? -2 : (ncore ? ncore : -1);
  if (anomaly) slosFillErr(se, -2, SKGP_ERR_CPUINFO, "cpuinfo", "skgpcpuinfo3");
  return err ? 0 : 1;
}

int32_t skgpphyscpu(slos *se, uint32_t word) {
  int32_t p = -1;
  skgpcpuinfo(se, word, &p, nullptr);
  return p;
}

int32_t skgpcorecpu(slos *se, uint32_t word) {
  int32_t c = -1;
  skgpcpuinfo(se, word, nullptr, &c);
  return c;
}

int skgpmoveme(slos *se, skgpctx *ctx, int32_t node) {
  (void)ctx;
  if (!skgsn_numa_is_supported() || skgsnsimnuma()) return 1;
  if (skgsn_numa_run_on_node(node) != 0) {
    slosFillErr(se, -2, uint32_t(errno), "run on node", "skgpmoveme:1");
    return 0;
  }
  return 1;
}

int skgp_parse_df_output(const char *out, int32_t *local, char *host, size_t hostsize) {
  char text[1024];
  snprintf(text, sizeof text, "%s", out);
  const char *nl = strchr(text, '\n');
  if (!nl || nl[1] == '\0') return 0;
  const char *line = nl + 1;
  if (*line == '/' || *line == '-' || strncasecmp(line, "LABEL=", 6) == 0) {
    *local = 1;
    return 1;
  }
  const char *colon = strchr(line, ':');
  if (colon) {
    *local = 0;
    size_t n = size_t(colon - line);
    if (hostsize > 0) {
      size_t k = n < hostsize ? n : hostsize;
      memcpy(host, line, k);
      if (k < hostsize) host[k] = '\0';
    }
    return 1;
  }
  // Memory, overlay and other pseudo file systems name no device path and
  // no serving host: they are local too.
  if (*line != '\n' && !isspace(static_cast<unsigned char>(*line))) {
    *local = 1;
    return 1;
  }
  return 0;
}

int skgpisimagelocal(slos *se, skgpctx *ctx, const char *path, int32_t *local, char *host,
                     size_t hostsize) {
  char cmd[128];
  int n = snprintf(cmd, sizeof cmd, "/bin/df -k %s", path);
  if (n < 0 || size_t(n) > sizeof cmd - 1) {
    slosFillErr(se, SKGP_ERR_SYSCALL, 0, "sprintf", "buffer too small");
    return 0;
  }
  // The path is one argument of df, never text for a shell; "--" keeps a
  // path that starts with "-" from being read as an option.
  const char *argv[] = {"/bin/df", "-k", "--", path, nullptr};
  char out[1024];
  uint32_t left = 0;
  skgpgcmdoutv(ctx, argv, cmd, out, sizeof out, 60000, &left);
  out[1023] = '\0';
  if (!skgp_parse_df_output(out, local, host, hostsize)) {
    slosFillErr(se, SKGP_ERR_SYSCALL, 0, "parse_df", "parse failed");
    slosOtherInfo(se, out);
    return 0;
  }
  return 1;
}

int32_t skgpgpmap(uint32_t word, skgpid *id) {
  (void)word;
  if (id) *id = skgpid{};
  return -2;
}

}  // extern "C"
