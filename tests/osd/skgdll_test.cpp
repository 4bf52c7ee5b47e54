// Dynamic loading and vendor-library discovery.
#include "qt_paths.h"
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "osd/skgdll.h"
#include "support/testutil.h"
#include "support/testheap.h"

namespace {

struct Mem {
  int allocs = 0, frees = 0;
  std::vector<std::string> labels;
};
void *memalloc(void *m, size_t n, const char *label) {
  static_cast<Mem *>(m)->allocs++;
  static_cast<Mem *>(m)->labels.push_back(label);
  return qt::heap_alloc(n, label);
}
void memfree(void *m, void *p, const char *) {
  static_cast<Mem *>(m)->frees++;
  qt::heap_free(p, nullptr);
}

struct Host {
  std::vector<std::string> errors;
  std::string libloc;
};
void hosterror(skgcbctx *c, const char *label, int32_t, ...) {
  reinterpret_cast<Host *>(c)->errors.push_back(label);
}
int hostparam(skgcbctx *c, const char *name, int32_t *, int64_t *value, char **textp, char *, size_t) {
  Host *h = reinterpret_cast<Host *>(c);
  if (strcmp(name, "_vendor_lib_loc") != 0 || h->libloc.empty() || !textp) return 0;
  *textp = const_cast<char *>(h->libloc.c_str());
  *value = int64_t(h->libloc.size());
  return 1;
}

// Sets an environment variable for one test and puts the old value back.
struct EnvGuard {
  std::string name, old;
  bool had;
  EnvGuard(const char *n, const char *v) : name(n) {
    const char *o = getenv(n);
    had = o != nullptr;
    if (o) old = o;
    setenv(n, v, 1);
  }
  ~EnvGuard() {
    if (had) setenv(name.c_str(), old.c_str(), 1);
    else unsetenv(name.c_str());
  }
};

void copyfile(const std::string &from, const std::string &to, mode_t mode) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  out.close();
  ASSERT_EQ(chmod(to.c_str(), mode), 0);
}

class Dll : public ::testing::Test {
 protected:
  Host host;
  Mem mem;
  skgcb cb{};
  skgdllctx *ctx = nullptr;
  slos se{};
  qt::TempDir dir;
  void SetUp() override {
    cb.error_skgcb = hosterror;
    cb.getparam_skgcb = hostparam;
    ASSERT_EQ(skgdllInit(&se, &cb, reinterpret_cast<skgcbctx *>(&host), memalloc, memfree, &mem, &ctx), 0);
  }
  void TearDown() override {
    skgdllDestroy(&ctx);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(mem.allocs, mem.frees);  // every piece given back
  }
};

TEST_F(Dll, OpenFindAndClose) {
  skgdllhdl *h = nullptr;
  ASSERT_EQ(skgdllOpen(&se, ctx, QUILL_VENDOR_LIB, 1, &h), 0) << se.otherinfo_slos;
  void *sym = nullptr;
  ASSERT_EQ(skgdllSym(&se, ctx, h, "qt_vendor_answer", &sym), 0);
  EXPECT_EQ(reinterpret_cast<int (*)()>(sym)(), 42);
  EXPECT_EQ(skgdllSym(&se, ctx, h, "qt_no_such_symbol", &sym), 4);
  EXPECT_EQ(sym, nullptr);
  EXPECT_EQ(std::string(se.location_slos), std::string("skgdllsym01").substr(0, 12));
  {
    // The loader's text names the library's path, so the message is cut at
    // the field's size when the checkout path is long.
    void *raw = dlopen(QUILL_VENDOR_LIB, RTLD_NOW);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(dlsym(raw, "qt_no_such_symbol"), nullptr);
    const std::string full = std::string("error ") + dlerror() + " returned for symbol qt_no_such_symbol";
    dlclose(raw);
    EXPECT_EQ(std::string(se.otherinfo_slos), full.substr(0, sizeof se.otherinfo_slos - 1));
  }
  EXPECT_EQ(skgdllClose(&se, ctx, &h), 0);
  EXPECT_EQ(h, nullptr);
  // A handle of another context is refused through the hook.
  ASSERT_EQ(skgdllOpen(&se, ctx, QUILL_VENDOR_LIB, 1, &h), 0);
  skgdllhdl forged = *h;
  forged.ctx = nullptr;
  skgdllhdl *fp = &forged;
  EXPECT_NE(skgdllClose(&se, ctx, &fp), 0);
  EXPECT_EQ(host.errors.back(), "skgdllclose: Invalid arguments");
  EXPECT_EQ(skgdllClose(&se, ctx, &h), 0);
  // Destroy closes what is still open.
  ASSERT_EQ(skgdllOpen(&se, ctx, QUILL_VENDOR_LIB, 1, &h), 0);
}

TEST_F(Dll, OpenErrors) {
  skgdllhdl *h = nullptr;
  struct Case { std::string name; int abs; int code; const char *loc; } cases[] = {
      {"lib/x.so", 1, 1, "skgdllopen01"},
      {"/" + std::string(600, 'a'), 1, 1, "skgdllopen02"},
      {std::string(600, 'b'), 0, 1, "skgdllopen03"},
      {dir.path() + "/missing.so", 1, 2, "skgdllopen05"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(skgdllOpen(&se, ctx, c.name.c_str(), c.abs, &h), c.code) << c.loc;
    EXPECT_EQ(std::string(se.location_slos), std::string(c.loc).substr(0, 12));
    EXPECT_STREQ(se.opname_slos, "open");
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_STREQ(std::string("Path \"lib/x.so\" is not absolute").c_str(),
               (skgdllOpen(&se, ctx, "lib/x.so", 1, &h), se.otherinfo_slos));
  // A short name is looked for in the software home with the release number.
  std::string home = dir.path() + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((home + "/lib").c_str(), 0700), 0);
  char rel[8];
  snprintf(rel, sizeof rel, "%02u", (vsnnum >> 24) & 0xff);
  copyfile(QUILL_VENDOR_LIB, home + "/lib/libqtshort" + rel + ".so", 0755);
  EnvGuard env("TALVEK_HOME", home.c_str());
  ASSERT_EQ(skgdllOpen(&se, ctx, "qtshort", 0, &h), 0) << se.otherinfo_slos;
  EXPECT_EQ(skgdllClose(&se, ctx, &h), 0);
  // Invalid context.
  skgdllctx bad = *ctx;
  bad.tag = 1;
  EXPECT_NE(skgdllOpen(&se, &bad, QUILL_VENDOR_LIB, 1, &h), 0);
  ASSERT_FALSE(host.errors.empty());
  EXPECT_EQ(host.errors.back(), "skgdllOpen: Invalid context");
}

TEST(DllInit, MissingFunctions) {
  skgcb cb{};
  Mem mem;
  slos se{};
  skgdllctx *ctx = reinterpret_cast<skgdllctx *>(&mem);
  struct Case { const skgcb *cbs; skgdllalloc a; skgdllfree f; const char *loc, *text; } cases[] = {
      {nullptr, memalloc, memfree, "skgdllInit00", "Invalid cbs pointer"},
      {&cb, nullptr, memfree, "skgdllInit01", "Invalid skgdllalloc pointer"},
      {&cb, memalloc, nullptr, "skgdllInit02", "Invalid skgdllfree pointer"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(skgdllInit(&se, c.cbs, nullptr, c.a, c.f, &mem, &ctx), 11);
    EXPECT_EQ(std::string(se.location_slos), std::string(c.loc).substr(0, 12));
    EXPECT_STREQ(se.otherinfo_slos, c.text);
    EXPECT_EQ(ctx, nullptr);
  }
}

class Discover : public Dll {
 protected:
  std::string root, vxs;
  void SetUp() override {
    Dll::SetUp();
    root = dir.path() + "/ext";
    vxs = root + "/vxs";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(vxs.c_str(), 0755), 0);
    host.libloc = root;
  }
  std::map<std::string, int32_t> run(int32_t kind = 1) {
    std::map<std::string, int32_t> got;
    EXPECT_EQ(skgdllDiscover(&se, ctx, kind), 0) << se.otherinfo_slos;
    while (skgdlllep *e = skgdllIterNext(&se, ctx)) got[e->path + root.size() + 1] = e->se.category_slos;
    EXPECT_EQ(se.category_slos, 6);
    EXPECT_STREQ(se.otherinfo_slos, "Iteration Complete");
    return got;
  }
};

TEST_F(Discover, EveryFileGetsItsOwnRecord) {
  copyfile(QUILL_VENDOR_LIB, vxs + "/good.so", 0755);
  copyfile(QUILL_VENDOR_LIB, vxs + "/ww.so", 0755);
  ASSERT_EQ(chmod((vxs + "/ww.so").c_str(), 0757), 0);
  std::ofstream(vxs + "/notes.txt") << "not a library\n";
  std::ofstream(vxs + "/fake.so") << "not a library either\n";
  ASSERT_EQ(mkdir((vxs + "/sub").c_str(), 0755), 0);
  copyfile(QUILL_VENDOR_LIB, vxs + "/sub/inner.so", 0755);
  ASSERT_EQ(symlink((vxs + "/good.so").c_str(), (vxs + "/alias.so").c_str()), 0);
  auto got = run();
  std::map<std::string, int32_t> want = {{"vxs/good.so", 0},  {"vxs/ww.so", 15},
                                         {"vxs/notes.txt", 13}, {"vxs/fake.so", 2},
                                         {"vxs/sub/inner.so", 0}};
  // The link names the same file as good.so: only one of them is kept.
  bool alias = got.erase("vxs/alias.so") > 0;
  if (alias) {
    EXPECT_EQ(got.count("vxs/good.so"), 0u);
    got["vxs/good.so"] = 0;
  }
  EXPECT_EQ(got, want);
  // The iteration can start again, and ends with its terminator.
  EXPECT_EQ(skgdllIterInit(&se, ctx), 0);
  EXPECT_NE(skgdllIterNext(&se, ctx), nullptr);
  EXPECT_EQ(skgdllIterTerm(&se, ctx), 0);
  EXPECT_EQ(skgdllIterNext(&se, ctx), nullptr);
  EXPECT_EQ(se.category_slos, 12);
  EXPECT_EQ(skgdllIterTerm(&se, ctx), 12);
}

TEST_F(Discover, DirectoryOpenToOthersIsRefused) {
  copyfile(QUILL_VENDOR_LIB, vxs + "/good.so", 0755);
  ASSERT_EQ(chmod(vxs.c_str(), 0777), 0);
  auto got = run();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got["vxs/good.so"], 15);
  EXPECT_EQ(skgdllIterTerm(&se, ctx), 0);
}

TEST_F(Discover, MissingDirectoryAndKinds) {
  host.libloc = dir.path() + "/nowhere";
  auto got = std::map<std::string, int32_t>();
  ASSERT_EQ(skgdllDiscover(&se, ctx, 2), 0);
  skgdlllep *e = skgdllIterNext(&se, ctx);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->path), dir.path() + "/nowhere/murv");
  EXPECT_EQ(e->se.category_slos, 9);
  EXPECT_EQ(std::string(e->se.location_slos), std::string("skgdllOpenDir03").substr(0, 12));
  EXPECT_EQ(skgdllIterNext(&se, ctx), nullptr);
  EXPECT_EQ(skgdllIterTerm(&se, ctx), 0);
  for (int32_t kind : {0, 8, 99}) {
    EXPECT_EQ(skgdllDiscover(&se, ctx, kind), 10) << kind;
    EXPECT_EQ(std::string(se.location_slos), std::string("skgdllApiDir00").substr(0, 12));
  }
  EXPECT_EQ(skgdllIterInit(&se, ctx), 12);
}

TEST_F(Discover, TooManyLibrariesStopsTheScan) {
  for (int i = 0; i < 51; i++) copyfile(QUILL_VENDOR_LIB, vxs + "/l" + std::to_string(i) + ".so", 0755);
  EXPECT_EQ(skgdllDiscover(&se, ctx, 1), 14);
  EXPECT_EQ(std::string(se.location_slos), std::string("skgdllreadent09").substr(0, 12));
  EXPECT_EQ(skgdllIterInit(&se, ctx), 12);  // the discovery is gone
}

}  // namespace
