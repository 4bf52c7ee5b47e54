// scripts/layercheck on small trees of its own: which weak references,
// includes and order lists it lets through.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace {

struct Src {
  std::string path;
  std::string text;
};

struct Case {
  const char *what;
  std::vector<Src> files;
  const char *fault;  // what the check prints, or null when it passes
};

qt::RunResult check(const qt::TempDir &dir, const std::vector<Src> &files) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path()};
  std::string root = dir / "tree";
  EXPECT_EQ(qt::run({"/bin/mkdir", "-p", root + "/scripts"}, env, dir.path()).status, 0);
  for (const char *script : {"/scripts/layercheck", "/scripts/layers"})
    EXPECT_EQ(qt::run({"/bin/cp", std::string(QUILL_SOURCE_DIR) + script, root + "/scripts/"}, env, dir.path()).status,
              0);
  EXPECT_EQ(qt::run({"/usr/bin/git", "init", "-q", root}, env, dir.path()).status, 0);
  for (const Src &s : files) {
    std::string p = root + "/" + s.path;
    EXPECT_EQ(qt::run({"/bin/mkdir", "-p", p.substr(0, p.rfind('/'))}, env, dir.path()).status, 0);
    std::ofstream(p) << s.text;
  }
  return qt::run({root + "/scripts/layercheck"}, env, dir.path());
}

void expect_verdict(const Case &c) {
  SCOPED_TRACE(c.what);
  qt::TempDir dir;
  qt::RunResult r = check(dir, c.files);
  if (c.fault) {
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.fault), std::string::npos) << r.out << r.err;
  } else {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(Layercheck, AWeakReferenceNeedsADefinitionAboveTheCaller) {
  const char *lower = "diag/language/low.cpp", *upper = "diag/interpreter/up.cpp";
  Case cases[] = {
      {"a command nothing defines",
       {{lower, "#pragma weak dbgx_unbuilt\nextern \"C\" void dbgx_unbuilt(int);\n"
                "void f() { if (dbgx_unbuilt) dbgx_unbuilt(1); }\n"}},
       "low.cpp:1: weak reference to dbgx_unbuilt, which no source defines"},
      {"a declaration with the weak attribute nothing defines",
       {{lower, "extern \"C\" __attribute__((weak)) int dbgx_gone(void);\n"}},
       "low.cpp:1: weak reference to dbgx_gone, which no source defines"},
      {"a function of a later layer",
       {{lower, "#pragma weak dbgx_up\nextern \"C\" void dbgx_up(int);\n"},
        {upper, "extern \"C\" void dbgx_up(int) {}\n"}},
       nullptr},
      {"data of a later layer",
       {{lower, "struct env;\n#pragma weak envp\nextern env *envp;\n"}, {upper, "struct env;\nenv *envp = nullptr;\n"}},
       nullptr},
      {"data of an earlier layer is a direct reference",
       {{upper, "#pragma weak lowtab\nextern const int lowtab[];\n"}, {lower, "extern const int lowtab[] = {1, 2};\n"}},
       "up.cpp:1: weak reference to lowtab, defined in diag/language/low.cpp: a call downward is direct"},
      {"a weak default definition stands alone",
       {{lower, "extern \"C\" __attribute__((weak)) int dbgx_default(void) { return 0; }\n"}}, nullptr},
      {"what the linker gives",
       {{"osd/start.cpp", "#include <link.h>\nextern \"C\" __attribute__((weak)) char _etext[];\n"
                          "extern \"C\" __attribute__((weak, visibility(\"hidden\"))) const ElfW(Ehdr) __ehdr_start;\n"
                          "#pragma weak __lsan_do_leak_check\n"}},
       nullptr},
  };
  for (const Case &c : cases) expect_verdict(c);
}

// A folder that names its front door in scripts/layers keeps its other
// headers; the guides' order lists follow the file.
TEST(Layercheck, FrontDoorsAndOrderListsFollowTheLayersFile) {
  const Src layers = {"scripts/layers", "osd\nkernel: kgapi.h kg_up.h\ndiag/core\n"};
  const Src front = {"kernel/kgapi.h", "#include \"kernel/kgint.h\"\n"}, own = {"kernel/kgint.h", "\n"},
            up = {"kernel/kg_up.h", "\n"};
  const char *readme_head = "# x\n\nIncludes run only down this order:\n\n";
  Case cases[] = {
      {"the front door and the upward header from above",
       {layers, front, own, up, {"diag/core/a.cpp", "#include \"kernel/kgapi.h\"\n#include \"kernel/kg_up.h\"\n"}},
       nullptr},
      {"a header the folder keeps, from above",
       {layers, front, own, {"diag/core/a.cpp", "#include \"kernel/kgapi.h\"\n#include \"kernel/kgint.h\"\n"}},
       "diag/core/a.cpp:2: includes kernel/kgint.h, which is kernel's own (its front door: kernel/kg_up.h kernel/kgapi.h)"},
      {"a second door", {{"scripts/layers", "kernel: kgapi.h kge.h\n"}},
       "scripts/layers: kernel: one front door, <prefix>api.h, and upward headers, <prefix>_up.h: it names kgapi.h kge.h"},
      {"a door named otherwise", {{"scripts/layers", "kernel: kg.h kg_up.h\n"}}, "kernel: one front door"},
      {"the folder's own header, from inside", {layers, front, own}, nullptr},
      {"tests include any header", {layers, front, own, {"tests/a.cpp", "#include \"kernel/kgint.h\"\n"}}, nullptr},
      {"two folders of one rank have no front door", {{"scripts/layers", "osd kernel: kgapi.h\n"}},
       "one folder has a front door"},
      {"the README's chain in the file's order",
       {layers, {"README.md", std::string(readme_head) + "    osd < kernel\n      < diag/core\n\nmore\n"}}, nullptr},
      {"the README's chain out of order",
       {layers, {"README.md", std::string(readme_head) + "    kernel < osd < diag/core\n\n"}},
       "README.md: the layer order is not scripts/layers': it reads\n    osd < kernel < diag/core\n"},
      {"diag's table out of order",
       {{"scripts/layers", "diag/core\ndiag/home\n"}, {"diag/README.md", "| 1 | `home/` | a |\n| 2 | `core/` | b |\n"}},
       "diag/README.md: the table's order is not scripts/layers': one row a rank, core; home"},
  };
  for (const Case &c : cases) expect_verdict(c);
}

}  // namespace
