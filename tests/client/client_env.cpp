#include "support/testutil.h"
#include "client_env.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "client/kpedbg.h"
#include "diag/core/dbgfps.h"
#include "client/kpedbgev.h"
#include "support/testheap.h"

namespace ct {

std::atomic<long> mem_allocs{0};

void *mem_alloc(void *, size_t size) {
  ++mem_allocs;
  return qt::heap_alloc(size, "client test");
}
void mem_free(void *, void *mem) { qt::heap_free(mem, "client test"); }
void *mem_cb3(void *, size_t) { return nullptr; }

Record::~Record() {
  kpummgl_t *p = r.get();
  kpeDbgProcessShutdown(p, 0);
  // This thread's block (threaded records) goes with its context.
  if ((kpummstf(p) & KPUMM_ST_TLSKEY) && kpggGetSG() == p) {
    void *v = nullptr;
    if (sltskyg(kpummSltsCtx(), &p->key_kpummgl, &v) == 0 && v && v != &p->pblock_kpummgl) {
      sltskys(kpummSltsCtx(), &p->key_kpummgl, nullptr);
      kpummTLSDestroy(v);
    }
  }
  kpummTLSTerm(p);
  // The process block's context lives as long as the process; a test's
  // record lets it go so that the next record can make its own.
  if (p->pblock_kpummgl.dbgc_kpummtls) dbgc_destroy_diagctx(6, &p->pblock_kpummgl.dbgc_kpummtls);
  if (p->hvdbase_kpummgl) kpummefree(p->free_kpummgl, p->umctx_kpummgl, p->hvdbase_kpummgl);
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

void write_profile(const std::string &home, const std::string &text) {
  std::filesystem::create_directories(home + "/network/admin");
  std::ofstream(home + "/network/admin/profile.ora") << text;
}

DiagOff::DiagOff() : env("TALVEK_HOME", home.c_str()) { write_profile(home, "DIAG_HVD_ENABLED = false\n"); }
DiagOff::~DiagOff() { std::filesystem::remove_all(home); }

Homes::~Homes() {
  std::filesystem::remove_all(home);
  std::filesystem::remove_all(base);
}

void make_base(const std::string &dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir + "/diag/" + dbgfps_lookup_ctproddef_by_id(4)->name, ec);
}

namespace {
// Client start-ups in this program resolve their repository base here
// unless a test names its own.
struct BaseDir {
  std::string dir;
  BaseDir() {
    std::string t_s = qt::temp_root() + "/qtclbaseXXXXXX";
    char *t = t_s.data();
    if (mkdtemp(t)) {
      dir = t;
      ct::make_base(dir);
      setenv("TALVEK_BASE", t, 0);
    }
  }
  ~BaseDir() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
} base_dir;
}  // namespace

std::string tmpdir() {
  std::string t_s = qt::temp_root() + "/qtclientXXXXXX";
  char *t = t_s.data();
  const char *d = mkdtemp(t);
  return d ? d : "";
}

}  // namespace ct

