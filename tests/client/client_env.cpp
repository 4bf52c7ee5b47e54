#include "client_env.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "client/kpedbgev.h"
#include "support/testheap.h"

namespace ct {

std::atomic<int> process_inits{0};
std::atomic<int> tls_inits{0};
std::atomic<long> mem_allocs{0};

void *mem_alloc(void *, size_t size) {
  ++mem_allocs;
  return qt::heap_alloc(size, "client test");
}
void mem_free(void *, void *mem) { qt::heap_free(mem, "client test"); }
void *mem_cb3(void *, size_t) { return nullptr; }

Record::~Record() {
  kpummgl_t *p = r.get();
  kpummTLSTerm(p);
  if (p->htab_kpummgl) LhtIntDestroy(p->htab_kpummgl);
  if (p->evlist_kpummgl) kpedbgevterm(p->evlist_kpummgl);
  if (p->nlsg_kpummgl) lxlterm(p->nlsg_kpummgl);
  if (p->ltsh_kpummgl) ltster(p->ltsh_kpummgl);
  if (p->profile_kpummgl) nigtrm(p->profile_kpummgl);
  if (kpggGetSG() == p) kpggSetSG(nullptr);
}

int Record::pin(uint32_t *mode, const char *text, bool callbacks) {
  if (!callbacks) return kpummpin(mode, nullptr, nullptr, nullptr, nullptr, text, r.get(), nullptr);
  return kpummpin(mode, this, mem_alloc, mem_free, reinterpret_cast<void *>(&mem_cb3), text, r.get(), nullptr);
}

Gctx::~Gctx() {
  if (top()->parent == nullptr && ctx->kgsfpt_) kghfrh(ctx.get(), top());
}

Env::Env(const char *n, const char *v) : name(n) {
  const char *o = getenv(n);
  had = o != nullptr;
  if (o) old = o;
  if (v) setenv(n, v, 1);
  else unsetenv(n);
}
Env::~Env() {
  if (had) setenv(name.c_str(), old.c_str(), 1);
  else unsetenv(name.c_str());
}

std::string tmpdir() {
  char t[] = "/tmp/qtclientXXXXXX";
  const char *d = mkdtemp(t);
  return d ? d : "";
}

}  // namespace ct

// Stand-ins of the client diagnostics start-up, bound weakly until that
// module is linked in: the process start-up marks the record, the thread
// start-up gives the block a context of client id 6.
extern "C" __attribute__((weak)) int kpeDbgProcessInit(kpummgl_t *record, int) {
  ++ct::process_inits;
  kpummstset(record, KPUMM_ST_DBGPINIT);
  return 0;
}

extern "C" __attribute__((weak)) dbgc *kpeDbgTLSInit(kpummgl_t *, kpummtls_t *block) {
  ++ct::tls_inits;
  dbgc *c = nullptr;
  if (dbgc_new_diagctx(6, &c) != 0) return nullptr;
  block->dbgc_kpummtls = c;
  return c;
}
