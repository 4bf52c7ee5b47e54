// Threads started like programs (skgpthr.h): argument vectors copied before
// return, joinable or detached, and tagged signals to verified processes.
#include "osd/skgpthr.h"

#include <alloca.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "osd/skgpw.h"

namespace {

void chkctx(const skgpctx *ctx, const char *fn) {
  if (ctx && (ctx->spec_skgpctx.flags_skgpctx_p & SKGPCTX_INIT)) return;
  fprintf(stderr, "%s: process context not initialised\n", fn);
  abort();
}

struct tini {
  skgpthr_entry entry;
  intptr_t count;
  char *argv[1];  // count + 1 entries, then the texts
};

}  // namespace

extern "C" {

size_t skgptini_size(int32_t argc, const char *const argv[]) {
  size_t n = 3 * sizeof(void *) + size_t(argc) * sizeof(char *);
  for (int32_t i = 0; i < argc; ++i)
    if (argv[i]) n += strlen(argv[i]) + 1;
  return n;
}

void *skgptini_make(void *buf, skgpthr_entry entry, int32_t argc, const char *const argv[]) {
  tini *r = static_cast<tini *>(buf);
  r->entry = entry;
  r->count = argc;
  char *text = reinterpret_cast<char *>(&r->argv[argc + 1]);
  for (int32_t i = 0; i < argc; ++i) {
    if (!argv[i]) {
      r->argv[i] = nullptr;
      continue;
    }
    size_t len = strlen(argv[i]) + 1;
    memcpy(text, argv[i], len);
    r->argv[i] = text;
    text += len;
  }
  r->argv[argc] = nullptr;
  return r;
}

void *skgp_thread_main(void *arg) {
  tini *heap = static_cast<tini *>(arg);
  int32_t argc = int32_t(heap->count);
  size_t size = skgptini_size(argc, heap->argv);
  // The copy lives on this thread's stack for as long as the entry runs.
  void *buf = alloca(size);
  tini *r = static_cast<tini *>(skgptini_make(buf, heap->entry, argc, heap->argv));
  ssMemFree(heap);
  r->entry(argc, r->argv);
  return nullptr;
}

int skgpthrspawn(slos *se, skgpctx *ctx, skgpthr_entry entry, int32_t argc, const char *const argv[],
                 pthread_t *handle, skgpthrrec *rec, uint32_t flags) {
  chkctx(ctx, "skgpthrspawn");
  const bool joinable = flags & SKGPTHR_JOINABLE;
  if (joinable && !rec) {
    fprintf(stderr, "skgpthrspawn: a joinable thread needs a thread record\n");
    abort();
  }
  if (argc < 0) argc = 0;
  void *mem = ssMemMalloc(skgptini_size(argc, argv));
  if (!mem) {
    slosFillErr(se, SKGP_ERR_NOMEM, uint32_t(errno), "malloc", "skgpthrspawn1");
    return 0;
  }
  skgptini_make(mem, entry, argc, argv);
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    slosFillErr(se, SKGP_ERR_SYSCALL, uint32_t(rc), "pthread_attr_init", "skgpthrspawn2");
    ssMemFree(mem);
    return 0;
  }
  rc = pthread_attr_setdetachstate(&attr, joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
  if (rc != 0) {
    slosFillErr(se, SKGP_ERR_SYSCALL, uint32_t(rc), "pthread_attr_setdetachstate", "skgpthrspawn3");
    pthread_attr_destroy(&attr);
    ssMemFree(mem);
    return 0;
  }
  // The new thread inherits the mask: it starts with the kill signal blocked.
  sigset_t rt, old;
  sigemptyset(&rt);
  sigaddset(&rt, SIGRTMIN);
  pthread_sigmask(SIG_BLOCK, &rt, &old);
  pthread_t tid;
  rc = pthread_create(&tid, &attr, skgp_thread_main, mem);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    slosFillErr(se, SKGP_ERR_THRCREATE, uint32_t(rc), "pthread_create", "skgpthrspawn3");
    ssMemFree(mem);
    return 0;
  }
  if (handle) *handle = tid;
  if (rec) {
    rec->handle_skgpthrrec = tid;
    rec->flags_skgpthrrec = flags;
  }
  return 1;
}

int skgpthrjoin(slos *se, skgpctx *ctx, skgpthrrec *rec) {
  chkctx(ctx, "skgpthrjoin");
  if (!(rec->flags_skgpthrrec & SKGPTHR_JOINABLE)) {
    slosFillErr(se, SKGP_ERR_NOTJOINABLE, 0, "", "skgpthrjoin1");
    return 0;
  }
  int rc = pthread_join(rec->handle_skgpthrrec, nullptr);
  if (rc == 0) return 1;
  if (rc == ESRCH)
    slosFillErr(se, SKGP_ERR_JOINSRCH, uint32_t(rc), "pthread_join", "skgpthrjoin2");
  else if (rc == EDEADLK)
    slosFillErr(se, SKGP_ERR_JOINDEADLK, uint32_t(rc), "pthread_join", "skgpthrjoin3");
  else
    slosFillErr(se, SKGP_ERR_SYSCALL, uint32_t(rc), "pthread_join", "skgpthrjoin4");
  return 0;
}

void skgpthrexit(uint32_t word) {
  (void)word;
  pthread_exit(nullptr);
}

int skgpthrkill(slos *se, skgpctx *ctx, const skgpid *id, uint32_t value) {
  chkctx(ctx, "skgpthrkill");
  if (!id) return 1;
  // Negative pids would address process groups.
  if (id->osid_skgpid <= 0) {
    slosFillErr(se, SKGP_ERR_BADPID, 0, "invalid_process_id", "skgpthrkill2");
    return 0;
  }
  if (!skgpvtime(se, ctx, id)) return se->category_slos == 0 ? 1 : 0;
  sigval v;
  v.sival_int = int(value | SKGPTHR_KILLTAG);
  if (sigqueue(pid_t(id->osid_skgpid), SIGRTMIN, v) != 0 && errno != ESRCH && errno != EPERM) {
    slosFillErr(se, SKGP_ERR_KILL, uint32_t(errno), "kill", "skgpthrkill1");
    return 0;
  }
  return 1;
}

}  // extern "C"
