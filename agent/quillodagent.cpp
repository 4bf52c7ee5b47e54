// quillodagent: starts (-r), stops (-s) and checks (-c) the disk-monitor
// daemon quillod for the cluster's resource manager.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "osd/skgapi.h"
#include "platform/clsd/clsd.h"
#include "platform/runtime/slrt.h"

extern "C" {
uint32_t agent_main(int argc, char **argv);
int32_t agent_check(const char *kgzf_pipename, int32_t timeout);
int32_t agent_getopt(int argc, char **argv, const char *opts);
void *agent_malloc(void *ctx, size_t size);
void agent_mfree(void *ctx, void *ptr);
int agent_wrf(skgcbctx *ctx, const char *fmt, ...);
}

namespace {

// Trace and alert output of the OS layer; nothing else is wired.
skgcb skgcb_agent = {
    agent_wrf, agent_wrf, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,   nullptr,   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,   nullptr,   nullptr, nullptr, nullptr, nullptr, nullptr,
};

const char cmdline_opts[] = "rsch";
const char usage_agent[] =
    "Usage:\n    quillodagent -r | -s | -c\n\t-r          start quillod\n\t-s          stop quillod\n"
    "\t-c          check quillod\n\t-h          usage\n";

uint32_t optind_agent = 1;
const char *optarg_agent = nullptr;

constexpr uint16_t kSpawnV1 = 0x81;
constexpr uint16_t kSpawnV2 = 2;
constexpr int kAlertResource = 215;
constexpr uint32_t kEnvRoom = 511;

void raise_alert() { clsd_alertprintft(kAlertResource, "quillod"); }

char *dup_heap(const char *s) {
  size_t n = strlen(s);
  char *p = static_cast<char *>(agent_malloc(nullptr, n + 1));
  if (p) memcpy(p, s, n + 1);
  return p;
}

// Reads one variable into buf; true when it is set.
bool read_env(slerc *se, const char *name, char *buf) {
  memset(buf, 0, kEnvRoom);
  return slzgetevar(se, name, strlen(name), buf, kEnvRoom, 0) > 0;
}

void print_success(uint32_t argc, const char *const *v, int32_t pid) {
  switch (argc) {
    case 5:
      slzprintf("agent_main: skgpspawn succeeded for \"%s %s %s %s\", pid %d\n", v[0], v[1], v[2],
                v[3], pid);
      break;
    case 6:
      slzprintf("agent_main: skgpspawn succeeded for \"%s %s %s %s %s\", pid %d\n", v[0], v[1],
                v[2], v[3], v[4], pid);
      break;
    case 7:
      slzprintf("agent_main: skgpspawn succeeded for \"%s %s %s %s %s %s\", pid %d\n", v[0], v[1],
                v[2], v[3], v[4], v[5], pid);
      break;
    case 8:
      slzprintf("agent_main: skgpspawn succeeded for \"%s %s %s %s %s %s %s\", pid %d\n", v[0],
                v[1], v[2], v[3], v[4], v[5], v[6], pid);
      break;
    case 9:
      slzprintf("agent_main: skgpspawn succeeded for \"%s %s %s %s %s %s %s %s\", pid %d\n", v[0],
                v[1], v[2], v[3], v[4], v[5], v[6], v[7], pid);
      break;
    case 10:
      slzprintf("agent_main: skgpspawn succeeded for \"%s %s %s %s %s %s %s %s %s\", pid %d\n",
                v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], pid);
      break;
    default:
      break;
  }
}

// The strings agent_main owns; freed on every way out.
struct Strings {
  char *talvek_home = nullptr;
  char *quillod_exe = nullptr;
  char *kgzf_pipename = nullptr;
  char *t_work = nullptr;
  ~Strings() {
    agent_mfree(nullptr, quillod_exe);
    agent_mfree(nullptr, talvek_home);
    agent_mfree(nullptr, kgzf_pipename);
    agent_mfree(nullptr, t_work);
  }
};

}  // namespace

extern "C" {

void *agent_malloc(void *ctx, size_t size) {
  (void)ctx;
  void *p = malloc(size);
  if (p) memset(p, 0, size);
  return p;
}

void agent_mfree(void *ctx, void *ptr) {
  (void)ctx;
  if (ptr) free(ptr);
}

int agent_wrf(skgcbctx *ctx, const char *fmt, ...) {
  (void)ctx;
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  fflush(stdout);
  return 0;
}

int32_t agent_getopt(int argc, char **argv, const char *opts) {
  if (optind_agent >= uint32_t(argc)) return -1;
  const char *arg = argv[optind_agent++];
  if (!arg || arg[0] == '\0' || arg[1] == '\0') return 'h';
  char c = arg[1];
  const char *hit = c == ':' ? nullptr : strchr(opts, c);
  if (!hit) return 'h';
  if (hit[1] == ':') {
    if (optind_agent >= uint32_t(argc)) return 'h';
    optarg_agent = argv[optind_agent++];
  }
  return static_cast<unsigned char>(c);
}

int32_t agent_check(const char *kgzf_pipename, int32_t timeout) {
  slos ose;
  memset(&ose, 0, sizeof ose);
  skgznp_cb *cbs = nullptr;
  skgznp_ctx *sctxp = nullptr;
  skgznp_pipe *conn = nullptr;

  slosClear(&ose);
  if (skgznp_cbinit(&skgcb_agent, nullptr, agent_malloc, agent_mfree, nullptr, &cbs, &ose) != 0) {
    slzprintf("agent_check: skgznp_cbinit failed: error category: %d, detail: %u\n",
              ose.category_slos, ose.depinfo_slos);
    return 1;  // a check that could not look must not report the daemon as up
  }
  slosClear(&ose);
  if (skgznp_ini(cbs, &sctxp, &ose) != 0) {
    slzprintf("agent_check: skgznp_ini failed: error category: %d, detail: %u\n",
              ose.category_slos, ose.depinfo_slos);
    agent_mfree(nullptr, cbs);
    return 1;
  }
  slosClear(&ose);
  int32_t result = 0;
  if (skgznp_connect(sctxp, kgzf_pipename, timeout, 0, &conn, &ose) != 0) {
    slzprintf("agent_check: skgznp_connect failed: error category: %d, detail: %u\n",
              ose.category_slos, ose.depinfo_slos);
    result = 1;
    conn = nullptr;
  }
  if (conn) {
    slosClear(&ose);
    skgznp_close(sctxp, conn, &ose);
  }
  slosClear(&ose);
  skgznp_fini(sctxp, &ose);
  return result;
}

uint32_t agent_main(int argc, char **argv) {
  slos ose;
  memset(&ose, 0, sizeof ose);
  slerc se;
  skgpctx skgp_ctx;
  skgpid procid{};
  char envbuf[kEnvRoom];
  int32_t ecode = 0;
  Strings s;
  const char *quillod_argv[16] = {};
  uint32_t quillod_argc = 0;
  uint32_t skgp_flags = 0;

  krxwctx cfg;
  memset(&cfg, 0, sizeof cfg);
  cfg.logname_krxwctx = "quillod";
  cfg.trcname_krxwctx = "quillod";
  cfg.alertname_krxwctx = "quillod";
  cfg.procname_krxwctx = "QuillodAgent";
  cfg.logfilesz_krxwctx = 1048576;
  cfg.trcfilesz_krxwctx = 0;
  cfg.logrollover_krxwctx = 10;
  cfg.trcrollover_krxwctx = 0;
  cfg.flags_krxwctx_krxwctx = 3;
  int32_t ret = clsdinitx(krxwconfig, &cfg, 0, 8, 0, &ecode, "QuillodAgent");
  if (ret != 0 && ret != 1) {
    slzprintf("quillodagent: clsdinitx failed with ret %d error code %d\n", ret, ecode);
  } else {
    clsdcomp *compid = clsdcompreg("Agent for Quillod res", "QuillodAgent", 3200, 1, 1, 0, 0);
    if (!compid)
      slzprintf("quillodagent: sldcompreg failed: error category: %d, detail: %u\n",
                ose.category_slos, ose.depinfo_slos);
  }

  slosClear(&ose);
  if (!skgpinit(&ose, &skgp_ctx, &skgcb_agent, nullptr, 0)) {
    slzprintf("quillodagent: skgpinit failed: error category: %d, detail: %u\n",
              ose.category_slos, ose.depinfo_slos);
    raise_alert();
    return 1;
  }

  if (!read_env(&se, "TALVEK_HOME", envbuf)) {
    slzprintf("quillodagent: TALVEK_HOME is not set\n");
    raise_alert();
    return 1;
  }
  s.talvek_home = dup_heap(envbuf);
  slzprintf("quillodagent: TALVEK_HOME = %s\n", s.talvek_home);
  {
    size_t n = strlen(s.talvek_home);
    s.quillod_exe = static_cast<char *>(agent_malloc(nullptr, n + sizeof "/bin/quillod"));
    memcpy(s.quillod_exe, s.talvek_home, n);
    memcpy(s.quillod_exe + n, "/bin/quillod", sizeof "/bin/quillod");
  }

  if (read_env(&se, "KVE_VIEW_ROOT", envbuf)) {
    slzprintf("quillodagent: KVE_VIEW_ROOT = %s\n", envbuf);
    if (read_env(&se, "KGZF_QLOD_PIPENAME", envbuf)) {
      s.kgzf_pipename = dup_heap(envbuf);
      slzprintf("quillodagent: KGZF_QLOD_PIPENAME = %s\n", s.kgzf_pipename);
    } else {
      slzprintf("quillodagent: KGZF_QLOD_PIPENAME was not set\n");
    }
    if (read_env(&se, "T_WORK", envbuf)) {
      s.t_work = dup_heap(envbuf);
      slzprintf("quillodagent: T_WORK = %s\n", s.t_work);
    } else {
      slzprintf("quillodagent: T_WORK was not set\n");
    }
  }

  int32_t opt = agent_getopt(argc, argv, cmdline_opts);
  switch (opt) {
    case 'r':
      quillod_argv[quillod_argc++] = s.quillod_exe;
      quillod_argv[quillod_argc++] = "-d";
      quillod_argv[quillod_argc++] = "-f";
      if (s.kgzf_pipename) {
        quillod_argv[quillod_argc++] = "-p";
        quillod_argv[quillod_argc++] = s.kgzf_pipename;
        if (s.t_work) {
          quillod_argv[quillod_argc++] = "-w";
          quillod_argv[quillod_argc++] = s.t_work;
        }
        quillod_argv[quillod_argc++] = "-e";
      }
      quillod_argv[quillod_argc++] = nullptr;
      skgp_flags = 0;
      break;
    case 's':
      quillod_argv[quillod_argc++] = s.quillod_exe;
      quillod_argv[quillod_argc++] = "-d";
      quillod_argv[quillod_argc++] = "-s";
      if (s.kgzf_pipename) {
        quillod_argv[quillod_argc++] = "-p";
        quillod_argv[quillod_argc++] = s.kgzf_pipename;
      }
      quillod_argv[quillod_argc++] = nullptr;
      skgp_flags = SKGPSPAWN_CHILD;
      break;
    case 'c':
      return uint32_t(agent_check(s.kgzf_pipename, 0));
    default:
      slzprintf("%s", usage_agent);
      return 1;
  }

  slosClear(&ose);
  if (!skgpspawn(&ose, &skgp_ctx, quillod_argv[0], quillod_argc, quillod_argv, &procid, kSpawnV1,
                 kSpawnV2, skgp_flags)) {
    slzprintf("agent_main: skgpspawn failed");
    if (ose.category_slos != 0) {
      slzprintf(" error category: %d, detail: %u\n", ose.category_slos, ose.depinfo_slos);
      raise_alert();
    } else {
      slzprintf("\n");
    }
    return 1;
  }

  // Poll while the daemon comes up or goes down; the outcome is not reported.
  for (int patience = 5; patience > 0; --patience) {
    int32_t up_or_down = agent_check(s.kgzf_pipename, 1000);
    if (opt == 'r' && up_or_down == 0) break;
    if (opt == 's' && up_or_down != 0) break;
    slosClear(&ose);
    skgpnap(&ose, &skgp_ctx, 1000000, 0);
  }

  print_success(quillod_argc, quillod_argv, procid.osid_skgpid);

  if (skgp_flags == SKGPSPAWN_CHILD) {
    slosClear(&ose);
    if (!skgpjoin(&ose, &skgp_ctx, &procid, 0)) {
      slzprintf("agent_main: skgpjoin failed: error category: %d, detail: %u\n",
                ose.category_slos, ose.depinfo_slos);
      raise_alert();
      return 1;
    }
  }
  return 0;
}

}  // extern "C"

int main(int argc, char **argv) { return agent_main(argc, argv) != 0 ? 1 : 0; }
