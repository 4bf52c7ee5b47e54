// Shared pieces of the client tests: a fresh process-global record that is
// made current and torn down afterwards, memory callbacks on the test heap,
// generic contexts built by kpummini (client_env.cpp).
#ifndef QUILL_TESTS_CLIENT_CLIENT_ENV_H
#define QUILL_TESTS_CLIENT_CLIENT_ENV_H

#include <atomic>
#include <memory>
#include <string>

#include "client/kpumm.h"

namespace ct {

void *mem_alloc(void *mctx, size_t size);
void mem_free(void *mctx, void *mem);
void *mem_cb3(void *, size_t);
extern std::atomic<long> mem_allocs;

// A record of the caller's own, current while it lives.
struct Record {
  std::unique_ptr<kpummgl_t> r{new kpummgl_t()};
  Record() { kpggSetSG(r.get()); }
  ~Record();
  kpummgl_t *get() { return r.get(); }
  int pin(uint32_t *mode, const char *text = "test", bool callbacks = true);
};

// A generic context with its top heap, made by kpummini.
struct Gctx {
  std::unique_ptr<kgsmp> ctx{new kgsmp()};
  std::unique_ptr<uint64_t[]> heap{new uint64_t[(KGH_DS_SIZE(8) + 7) / 8]()};
  int32_t flag = 1;
  kghds *top() { return reinterpret_cast<kghds *>(heap.get()); }
  int init() { return kpummini(ctx.get(), top(), &flag, nullptr, "client top"); }
  ~Gctx();
};

// Sets or unsets (null) an environment variable for one scope.
struct Env {
  std::string name;
  std::string old;
  bool had;
  Env(const char *n, const char *v);
  ~Env();
};

std::string tmpdir();
// Writes a network profile into home (its network/admin/profile.ora).
void write_profile(const std::string &home, const std::string &text);

// A TALVEK_HOME whose profile switches the client's diagnostics off, so
// that client output goes to the platform's user output.
struct DiagOff {
  std::string home = tmpdir();
  Env env;
  DiagOff();
  ~DiagOff();
};
// Makes dir usable as the client's TALVEK_BASE (its product directory).
void make_base(const std::string &dir);

// A private TALVEK_HOME and a usable TALVEK_BASE in the environment, no
// user-callback package; both directories are removed at the end.
struct Homes {
  std::string home = tmpdir();
  std::string base = tmpdir();
  Env h{"TALVEK_HOME", home.c_str()};
  Env b{"TALVEK_BASE", base.c_str()};
  Env u{"TVK_TCI_UCBPKG", nullptr};
  Homes() { make_base(base); }
  ~Homes();
};

}  // namespace ct

#endif
