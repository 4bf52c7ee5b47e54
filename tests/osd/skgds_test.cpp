#include "qt_paths.h"
#include "osd/skgds.h"
#include "osd/skgdsi.h"
#include "osd/slrac.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "osd/kgds.h"
#include "osd/skgo.h"
#include "support/printcap.h"
#include "support/testutil.h"

#define NOCLONE __attribute__((noinline, noclone))
#define KEEP_CALL() __asm__ volatile("" ::: "memory")

extern "C" {
// A static function: no dynamic symbol, only a symbol-table entry.
static NOCLONE int sk_static_fn(int x) {
  int r = x * 7 + 3;
  KEEP_CALL();
  return r;
}
// An exported one.
NOCLONE int skgds_test_exported_fn(int x) {
  KEEP_CALL();
  return x + 1;
}
}

namespace {

struct Warn {
  std::string text;
};
int warn_write(void *c, const char *fmt, int32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  int n = qt::typed_vappend(static_cast<Warn *>(c)->text, fmt, count, ap);
  va_end(ap);
  return n;
}

class Walk : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&out_, 0, sizeof out_);
    out_.write_ = warn_write;
    out_.write2_ = warn_write;
    out_.wctx_ = &warn_;
    out_.ectx_ = &warn_;
    skgdsinit(&ctx_, &out_, 0);
  }
  void TearDown() override { skgdsterm(&ctx_, 0); }
  std::string translate(uintptr_t addr, uintptr_t *off = nullptr, int32_t *trans = nullptr) {
    skgdsfrec r;
    memset(&r, 0, sizeof r);
    sskgds_find_rtn_hdr(&ctx_, addr, &r, 1);
    if (off) *off = r.offset_skgdsfrec;
    if (trans) *trans = r.trans_skgdsfrec;
    return r.text_skgdsfrec;
  }
  // Walks from the frame pointer fp: the number of frames until the walk
  // ends, at most limit.
  int framesFrom(uintptr_t *fp, int limit) {
    ctx_.first_skgdsctx = 0;
    ctx_.ended_skgdsctx = 0;
    ctx_.nextfp_skgdsctx = fp;
    skgdsfsave fs;
    skgdsfrec loc, tgt;
    const char *ct;
    int frames = 0;
    while (frames < limit && skgdsgframe(&ctx_, &fs, &loc, &tgt, &ct, 0)) ++frames;
    return frames;
  }
  Warn warn_;
  kgds_out_context out_;
  skgdsctx ctx_;
};

}  // namespace

TEST_F(Walk, StaticFunctionFromTheSymbolTable) {
  uintptr_t a = reinterpret_cast<uintptr_t>(&sk_static_fn) + 5;
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void *>(a), &info), 0);
  // The loader has no name for it (or a different, exported one).
  ASSERT_TRUE(info.dli_sname == nullptr || strcmp(info.dli_sname, "sk_static_fn") != 0);
  uintptr_t off = 0;
  int32_t trans = 0;
  EXPECT_EQ(translate(a, &off, &trans), "sk_static_fn()");
  EXPECT_EQ(off, 5u);
  EXPECT_EQ(trans, 1);
  EXPECT_EQ(translate(reinterpret_cast<uintptr_t>(&skgds_test_exported_fn), &off), "skgds_test_exported_fn()");
  EXPECT_EQ(off, 0u);
  // A function of a shared library, by the loader.
  void *libc_fn = dlsym(RTLD_DEFAULT, "getpid");
  ASSERT_NE(libc_fn, nullptr);
  EXPECT_NE(translate(reinterpret_cast<uintptr_t>(libc_fn) + 1).find("getpid()"), std::string::npos);
  EXPECT_EQ(warn_.text, "");
}

// The lookup a signal handler may use answers as the loader's dladdr does,
// over addresses spread through the program's and the libraries' code.
TEST(SkgdsLookup, AgreesWithTheLoader) {
  std::vector<uintptr_t> addrs;
  for (const char *fn : {"getpid", "malloc", "strlen", "memcpy", "qsort", "pthread_create", "_ZdlPv"}) {
    void *p = dlsym(RTLD_DEFAULT, fn);
    ASSERT_NE(p, nullptr) << fn;
    Dl_info info;
    ASSERT_NE(dladdr(p, &info), 0) << fn;
    // A stretch of each object's code, from its header on.
    uintptr_t base = uintptr_t(info.dli_fbase);
    for (uintptr_t a = base; a < base + 0x180000; a += 8191) addrs.push_back(a);
    addrs.push_back(uintptr_t(p) + 1);
  }
  addrs.push_back(reinterpret_cast<uintptr_t>(&skgds_test_exported_fn));
  addrs.push_back(reinterpret_cast<uintptr_t>(&sk_static_fn) + 3);
  addrs.push_back(reinterpret_cast<uintptr_t>(&skgdsinit) + 2);
  int named = 0, objects = 0;
  for (uintptr_t a : addrs) {
    if (slrac(reinterpret_cast<void *>(a), 1) != 0) continue;
    Dl_info info;
    ElfW(Sym) *want = nullptr;
    bool inObj = dladdr1(reinterpret_cast<void *>(a), &info, reinterpret_cast<void **>(&want), RTLD_DL_SYMENT) != 0;
    sskgds_obj o;
    bool got = sskgds_object_of(a, &o);
    // The loader also counts the gaps between an object's segments.
    if (!got) {
      EXPECT_TRUE(!inObj || slrac(reinterpret_cast<void *>(a), 1) == 0) << std::hex << a;
      continue;
    }
    ASSERT_TRUE(inObj) << std::hex << a;
    ++objects;
    EXPECT_EQ(o.fbase_sskgds_obj, uintptr_t(info.dli_fbase)) << std::hex << a;
    if (!o.exec_sskgds_obj) {
      EXPECT_STREQ(o.fname_sskgds_obj, info.dli_fname) << std::hex << a;
    }
    char name[256];
    ElfW(Sym) sym;
    bool has = sskgds_dynsym_of(&o, a, name, sizeof name, &sym);
    EXPECT_EQ(has, info.dli_sname != nullptr) << std::hex << a;
    if (has && info.dli_sname) {
      ++named;
      EXPECT_STREQ(name, info.dli_sname) << std::hex << a;
      EXPECT_EQ(o.bias_sskgds_obj + sym.st_value, uintptr_t(info.dli_saddr)) << std::hex << a;
      ASSERT_NE(want, nullptr);
      EXPECT_EQ(sym.st_size, want->st_size) << std::hex << a;
    }
  }
  EXPECT_GT(objects, 500);
  EXPECT_GT(named, 100);
}

TEST_F(Walk, UnknownAddressShowsInHex) {
  long ps = sysconf(_SC_PAGESIZE);
  void *m = mmap(nullptr, size_t(ps), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  uintptr_t a = reinterpret_cast<uintptr_t>(m) + 0x10;
  int32_t trans = 1;
  char want[32];
  snprintf(want, sizeof want, "%08lX", (unsigned long)a);
  EXPECT_EQ(translate(a, nullptr, &trans), want);
  EXPECT_EQ(trans, 0);
  munmap(m, size_t(ps));
}

namespace {
int symtrans_calls = 0;
int symtrans(void *ctx, uintptr_t addr, char *name, size_t room, size_t *len, uintptr_t *start) {
  ++symtrans_calls;
  const char *n = static_cast<const char *>(ctx);
  *len = strlen(n) < room ? strlen(n) : room - 1;
  memcpy(name, n, *len);
  *start = addr - 4;
  return 1;
}
}  // namespace

TEST_F(Walk, HostTranslatorsAskedLast) {
  long ps = sysconf(_SC_PAGESIZE);
  void *m = mmap(nullptr, size_t(ps), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  kgds_symtrans t[2] = {{symtrans, const_cast<char *>("busy_one"), 1}, {symtrans, const_cast<char *>("jit_code"), 0}};
  out_.ntrans_ = 2;
  out_.trans_ = t;
  symtrans_calls = 0;
  uintptr_t off = 0;
  EXPECT_EQ(translate(reinterpret_cast<uintptr_t>(m) + 8, &off), "jit_code()");
  EXPECT_EQ(off, 4u);
  EXPECT_EQ(symtrans_calls, 1);  // the busy one is skipped
  EXPECT_EQ(t[1].busy_kgds_symtrans, 0);
  // Known addresses never reach them.
  translate(reinterpret_cast<uintptr_t>(&sk_static_fn));
  EXPECT_EQ(symtrans_calls, 1);
  munmap(m, size_t(ps));
}

TEST_F(Walk, LinkageStubTranslatesToItsTarget) {
  // jmp *slot(%rip); push $0; jmp ...  with the slot holding the target.
  long ps = sysconf(_SC_PAGESIZE);
  auto *m = static_cast<uint8_t *>(mmap(nullptr, size_t(ps), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                                        -1, 0));
  ASSERT_NE(m, MAP_FAILED);
  uint8_t *stub = m + 64;
  auto *slot = reinterpret_cast<uintptr_t *>(m + 512);
  *slot = reinterpret_cast<uintptr_t>(&sk_static_fn);
  int32_t disp = int32_t(reinterpret_cast<uint8_t *>(slot) - (stub + 6));
  stub[0] = 0xFF;
  stub[1] = 0x25;
  memcpy(stub + 2, &disp, 4);
  stub[6] = 0x68;
  stub[11] = 0xE9;
  uintptr_t off = 1;
  EXPECT_EQ(translate(reinterpret_cast<uintptr_t>(stub), &off), "sk_static_fn()");
  EXPECT_EQ(off, 0u);
  stub[11] = 0x90;  // not a stub any more
  EXPECT_NE(translate(reinterpret_cast<uintptr_t>(stub)), "sk_static_fn()");
  munmap(m, size_t(ps));
}

TEST(SkgdsNormsym, Table) {
  struct Case {
    const char *in;
    int32_t changed;
    const char *out;
  } cases[] = {
      {"__PGOSF12_kgghteHash", 1, "kgghteHash"},
      {"__PGOSF226_ab", 1, "ab"},
      {"__PGOSF226_a", 0, ""},       // fewer than 2 characters left
      {"__PGOSF226x", 0, ""},        // no "_" after the digits
      {"__PGOSFx_name", 0, ""},      // no digit
      {".hidden_name", 1, "hidden_name"},
      {"name.()", 1, "name()"},
      {".()", 1, "()"},              // the dot rule wins
      {"plain()", 0, ""},
  };
  for (const Case &c : cases) {
    char out[64] = "untouched";
    EXPECT_EQ(skgdsnormsym(strlen(c.in), c.in, strlen(c.in), sizeof out, out), c.changed) << c.in;
    if (c.changed) {
      EXPECT_STREQ(out, c.out) << c.in;
    }
  }
  char small[5];
  EXPECT_EQ(skgdsnormsym(12, ".abcdefghijk", 12, sizeof small, small), 1);
  EXPECT_STREQ(small, "abcd");
}

// Frames laid out by hand: a chain of (saved frame pointer, return address)
// pairs inside this thread's stack, with return addresses into code bytes.
namespace {
struct FakeStack {
  alignas(16) uintptr_t words[64];
};
alignas(16) uint8_t code_pop16[32] = {0x90, 0x90, 0x90, 0x90, 0x90, 0x48, 0x83, 0xC4, 0x10, 0x90};
alignas(16) uint8_t code_pop8_32[32] = {0x90, 0x90, 0x90, 0x90, 0x90, 0x83, 0xC4, 0x08, 0x90};
alignas(16) uint8_t code_other[32] = {0x90, 0x90, 0x90, 0x90, 0x90, 0x31, 0xC0, 0x90};
}  // namespace

TEST_F(Walk, ArgumentCountFromTheCallersStackCleanup) {
  FakeStack st;
  memset(&st, 0, sizeof st);
  struct Case {
    uint8_t *code;
    int32_t args;
  } cases[] = {{code_pop16, 2}, {code_pop8_32, 2}, {code_other, 6}};
  for (const Case &c : cases) {
    st.words[0] = 0;
    st.words[1] = reinterpret_cast<uintptr_t>(c.code + 5);
    skgdsfrec loc, tgt;
    const char *ct = nullptr;
    int32_t nargs = -1, nregs = -1;
    uintptr_t *next = nullptr;
    ASSERT_EQ(sskgds_getcall(&st.words[0], 0, &loc, &tgt, &ct, &nargs, &nregs, &next, &ctx_, &out_), 1);
    EXPECT_EQ(nargs, c.args);
    EXPECT_EQ(nregs, 0);
    EXPECT_STREQ(ct, "call");
    EXPECT_EQ(loc.addr_skgdsfrec, st.words[1]);
    EXPECT_EQ(tgt.addr_skgdsfrec, 0u);  // no relative call before it
    EXPECT_EQ(next, nullptr);
  }
  EXPECT_EQ(sskgds_getcall(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ctx_, &out_), 0);
}

TEST_F(Walk, LoopOfFramePointersIsReported) {
  FakeStack st;
  uintptr_t ra = reinterpret_cast<uintptr_t>(code_other + 5);
  // Two frames pointing at each other.
  st.words[0] = reinterpret_cast<uintptr_t>(&st.words[8]);
  st.words[1] = ra;
  st.words[8] = reinterpret_cast<uintptr_t>(&st.words[0]);
  st.words[9] = ra;
  int frames = framesFrom(&st.words[0], 1000);
  EXPECT_GE(frames, 100);
  EXPECT_LE(frames, 102);
  EXPECT_EQ(warn_.text, "Corrupt stack.  Infinite loop of frame pointers found.\n");
}

TEST_F(Walk, ChainLeavingTheStackEndsTheWalk) {
  FakeStack st;
  uintptr_t ra = reinterpret_cast<uintptr_t>(code_other + 5);
  long ps = sysconf(_SC_PAGESIZE);
  auto *heap = static_cast<uintptr_t *>(mmap(nullptr, size_t(ps), PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(heap, MAP_FAILED);
  heap[0] = 0;
  heap[1] = ra;
  struct Case {
    uintptr_t next;
  } cases[] = {{reinterpret_cast<uintptr_t>(heap)},            // readable, but not on a stack
               {0x10},                                          // unmapped
               {reinterpret_cast<uintptr_t>(&st.words[4]) + 3}};  // misaligned
  for (const Case &c : cases) {
    st.words[0] = c.next;
    st.words[1] = ra;
    // The first frame, and then the walk ends.
    EXPECT_EQ(framesFrom(&st.words[0], 5), 1) << std::hex << c.next;
  }
  munmap(heap, size_t(ps));
}

// A walk started in a signal handler passes the signal frame and shows the
// interrupted function, then its callers.
extern "C" {
static int sk_pipe_fd = -1;
static int sk_write(void *, const char *fmt, int32_t count, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, count);
  int n = skgovprint(buf, sizeof buf, fmt, count, ap);
  va_end(ap);
  if (n > 0 && write(sk_pipe_fd, buf, size_t(n)) < 0) _exit(3);
  return n;
}
static void sk_handler(int, siginfo_t *, void *) {
  kgds_out_context o;
  memset(&o, 0, sizeof o);
  o.write_ = sk_write;
  o.write2_ = sk_write;
  kgdsdst(&o, KGDS_BINARY);
  _exit(0);
}
static NOCLONE int sk_faulting_fn(volatile int *p) {
  int v = *p;  // faults
  KEEP_CALL();
  return v + 1;
}
static NOCLONE int sk_fault_caller(volatile int *p) {
  int v = sk_faulting_fn(p);
  KEEP_CALL();
  return v + 1;
}
}

// On the thread's stack, and on an alternate signal stack (the chain then
// passes from one stack to the other).
class WalkSignal : public ::testing::TestWithParam<bool> {};

TEST_P(WalkSignal, ShowsTheInterruptedFunction) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer runs handlers from its own frame, which hides the signal frame";
#endif
  qt::PipedChild child = qt::fork_piped();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    sk_pipe_fd = child.fd;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = sk_handler;
    sa.sa_flags = SA_SIGINFO;
    if (GetParam()) {
      stack_t ss;
      ss.ss_size = 4 << 20;
      ss.ss_sp = mmap(nullptr, ss.ss_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      ss.ss_flags = 0;
      if (ss.ss_sp == MAP_FAILED || sigaltstack(&ss, nullptr) != 0) _exit(4);
      sa.sa_flags |= SA_ONSTACK;
    }
    sigaction(SIGSEGV, &sa, nullptr);
    sk_fault_caller(reinterpret_cast<volatile int *>(0x10));
    _exit(2);
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(child.fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  close(child.fd);
  int st = 0;
  ASSERT_EQ(waitpid(child.pid, &st, 0), child.pid);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << "\n" << text;
  auto ls = qt::lines(text);
  size_t h = 0, s = 0, c = 0;
  for (size_t i = 0; i < ls.size(); ++i) {
    if (!h && ls[i].rfind("sk_handler()+", 0) == 0) h = i;
    if (!s && ls[i].rfind("sk_faulting_fn()", 0) == 0) s = i;
    if (!c && ls[i].rfind("sk_fault_caller()+", 0) == 0) c = i;
  }
  ASSERT_GT(h, 0u) << text;
  ASSERT_GT(s, h) << text;
  ASSERT_GT(c, s) << text;
  EXPECT_EQ(ls[s].substr(21, 8), "signal  ") << ls[s];
  EXPECT_EQ(ls[c].substr(21, 8), "call    ") << ls[c];
  // The caller's frame follows the interrupted one, also when the
  // interrupted function had not made a frame of its own.
  for (size_t i = s + 1; i < c; ++i) EXPECT_EQ(ls[i].substr(21, 8), std::string(8, ' ')) << text;
  EXPECT_EQ(ls[c].substr(30, 17), "sk_faulting_fn() ") << ls[c];
  // The binary dump shows the interrupted registers of the signal frame.
  EXPECT_NE(text.find("CALL TYPE: signal"), std::string::npos);
  EXPECT_NE(text.find("%rip "), std::string::npos);
  EXPECT_NE(text.find("%rbp "), std::string::npos);
}

TEST_F(Walk, DebugLinesAndExecutableName) {
  setenv("SKGDS_DEBUG", "1", 1);
  skgdsctx dbg;
  skgdsinit(&dbg, &out_, 0);
  unsetenv("SKGDS_DEBUG");
  skgdsfrec r;
  uintptr_t a = reinterpret_cast<uintptr_t>(&sk_static_fn) + 2;
  sskgds_find_rtn_hdr(&dbg, a, &r, 1);
  char want[128];
  snprintf(want, sizeof want, "addr %08lX sym \"sk_static_fn()\" trans 1\n", (unsigned long)a);
  EXPECT_EQ(warn_.text, want);
  skgdsterm(&dbg, 0);
  // The executable is read through the process's own link to it.
  EXPECT_STREQ(sskgds_getexecname(&ctx_), "/proc/self/exe");
  EXPECT_NE(sskgds_gotexecname, 0);
  // Untranslated lookups leave the address in hex.
  sskgds_find_rtn_hdr(&ctx_, a, &r, 0);
  EXPECT_EQ(r.trans_skgdsfrec, 0);
  snprintf(want, sizeof want, "%08lX", (unsigned long)a);
  EXPECT_STREQ(r.text_skgdsfrec, want);
}

INSTANTIATE_TEST_SUITE_P(Stacks, WalkSignal, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "AltStack" : "ThreadStack"; });

namespace {

// Translates each address in one walk; the table is left unused when
// slow is set, so the objects' files are read as each walk did before.
std::vector<skgdsfrec> translate_all(const std::vector<uintptr_t> &addrs, bool slow, int32_t *used, Warn *w) {
  kgds_out_context out;
  memset(&out, 0, sizeof out);
  out.write2_ = warn_write;
  out.ectx_ = w;
  skgdsctx ctx;
  skgdsinit(&ctx, &out, 0);
  if (slow) ctx.symtab_skgdsctx = -1;
  std::vector<skgdsfrec> recs(addrs.size());
  for (size_t i = 0; i < addrs.size(); ++i) {
    memset(&recs[i], 0, sizeof recs[i]);
    sskgds_find_rtn_hdr(&ctx, addrs[i], &recs[i], 1);
  }
  *used = ctx.symtab_skgdsctx;
  skgdsterm(&ctx, 0);
  return recs;
}

}  // namespace

// The process's symbol table gives each address the name, offset and
// translated word that reading the objects' files at every walk gives;
// a walk after a library was loaded does not use the table until it is
// refreshed, and the refreshed table names the library's functions.
TEST(SkgdsSymtab, AnswersAsTheFilesAndFollowsLoadedObjects) {
  std::vector<uintptr_t> addrs;
  for (const char *fn : {"getpid", "malloc", "strlen", "qsort", "pthread_create", "_ZdlPv", "skgdsinit",
                         "kgdsdst", "slrac"}) {
    void *p = dlsym(RTLD_DEFAULT, fn);
    ASSERT_NE(p, nullptr) << fn;
    Dl_info info;
    ASSERT_NE(dladdr(p, &info), 0) << fn;
    uintptr_t base = uintptr_t(info.dli_fbase);
    for (uintptr_t a = base; a < base + 0x180000; a += 4099)
      if (slrac(reinterpret_cast<void *>(a), 1) == 0) addrs.push_back(a);
    addrs.push_back(uintptr_t(p) + 1);
  }
  addrs.push_back(reinterpret_cast<uintptr_t>(&sk_static_fn) + 3);
  addrs.push_back(reinterpret_cast<uintptr_t>(&skgds_test_exported_fn));
  sskgds_symtab_refresh();
  Warn ws, wf;
  int32_t used_slow = 0, used_fast = 0;
  std::vector<skgdsfrec> slow = translate_all(addrs, true, &used_slow, &ws);
  std::vector<skgdsfrec> fast = translate_all(addrs, false, &used_fast, &wf);
  EXPECT_EQ(used_fast, 1);
  int named = 0;
  for (size_t i = 0; i < addrs.size(); ++i) {
    SCOPED_TRACE(testing::Message() << std::hex << addrs[i] << " " << slow[i].text_skgdsfrec);
    EXPECT_STREQ(fast[i].text_skgdsfrec, slow[i].text_skgdsfrec);
    EXPECT_EQ(fast[i].trans_skgdsfrec, slow[i].trans_skgdsfrec);
    if (slow[i].trans_skgdsfrec) {
      ++named;
      EXPECT_EQ(fast[i].offset_skgdsfrec, slow[i].offset_skgdsfrec);
    }
  }
  EXPECT_GT(named, 500);
  EXPECT_EQ(wf.text, ws.text);

  // A library loaded now: a fresh copy, so it is new to the loader.
  qt::TempDir dir;
  std::string lib = dir.path() + "/libskgdsnew.so";
  std::filesystem::copy_file(QUILL_UCB_LIB, lib);
  void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto fn = reinterpret_cast<uintptr_t>(dlsym(h, "pkgcInit"));
  ASSERT_NE(fn, 0u);
  int32_t used = 0;
  Warn w;
  std::vector<skgdsfrec> before = translate_all({fn + 2}, false, &used, &w);
  EXPECT_EQ(used, -1);  // the table no longer matches what is loaded
  EXPECT_STREQ(before[0].text_skgdsfrec, "pkgcInit()");
  sskgds_symtab_refresh();
  std::vector<skgdsfrec> after = translate_all({fn + 2}, false, &used, &w);
  EXPECT_EQ(used, 1);
  EXPECT_STREQ(after[0].text_skgdsfrec, "pkgcInit()");
  EXPECT_EQ(after[0].offset_skgdsfrec, 2u);
  dlclose(h);
  after = translate_all({reinterpret_cast<uintptr_t>(&sk_static_fn) + 3}, false, &used, &w);
  EXPECT_EQ(used, -1);
  sskgds_symtab_refresh();
  after = translate_all({reinterpret_cast<uintptr_t>(&sk_static_fn) + 3}, false, &used, &w);
  EXPECT_EQ(used, 1);
  EXPECT_STREQ(after[0].text_skgdsfrec, "sk_static_fn()");
}
