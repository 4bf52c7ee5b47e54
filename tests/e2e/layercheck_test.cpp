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
      {"a pragma in a header makes every includer's reference weak",
       {{"diag/language/low_up.h", "#pragma weak dbgx_up\nextern \"C\" int dbgx_up(void);\n"},
        {upper, "extern \"C\" int dbgx_up(void) { return 0; }\n"}},
       "diag/language/low_up.h:1: weak reference in a header"},
      {"a weak attribute in a header",
       {{"diag/language/low_up.h", "extern \"C\" {\nint dbgx_up(void) __attribute__((weak));\n}\n"},
        {upper, "extern \"C\" int dbgx_up(void) { return 0; }\n"}},
       "diag/language/low_up.h:2: weak reference in a header"},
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
      {"an upward header the layers file does not name", {layers, front, own, up, {"kernel/kgx_up.h", "\n"}},
       "kernel/kgx_up.h: an upward header that scripts/layers does not name"},
      {"a source named like an upward header", {layers, front, own, up, {"kernel/kg_up.cpp", "\n"}},
       "kernel/kg_up.cpp: a source named like an upward header"},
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

// A door offers what it, its upward headers and the headers it includes
// itself declare; what only the headers those include declare is the
// folder's own, whatever way a file above reaches it.
TEST(Layercheck, NamesUsedAboveADoorAreTheDoorsOwn) {
  const Src layers = {"scripts/layers", "osd\nkernel: kgapi.h kg_up.h\ndiag/core\n"};
  const Src door = {"kernel/kgapi.h", "#include \"kernel/kgh.h\"\nstruct kgint_open;\nint kgapi_fn(void);\n"};
  const Src pub = {"kernel/kgh.h", "#include \"kernel/kgint.h\"\nstruct kghds;\nint kgh_alloc(kghds *h);\n"};
  const Src own = {"kernel/kgint.h",
                   "#define KGINT_MAX 8\n"
                   "enum { KGINT_A = 1, KGINT_B, KGINT_C = KGINT_MAX2(KGINT_A, kgint_arg) };\n"
                   "enum class kgint_kind { kgint_scoped };\n"
                   "struct kgint_rec { int kgint_member; };\n"
                   "struct kgint_open { int n; };\n"
                   "typedef int kgint_t;\n"
                   "using kgint_u = long;\n"
                   "extern \"C\" {\nint kgint_fn(int kgint_param);\nextern int kgint_data[4];\n}\n"
                   "int (*kgint_hook)(void);\n"
                   "namespace kgins { inline int kgint_helper() { int kgint_local = 0; return kgint_local; } }\n"
                   "inline int kgint_inline(int x) { return x; }\n"};
  const std::string head = "#include \"kernel/kgapi.h\"\n";
  auto above = [&](const std::string &body) { return Src{"diag/core/a.cpp", head + body}; };
  // Each kind of name an own header declares, used on line 2 above.
  struct Use {
    const char *body, *name;
  } uses[] = {
      {"int a[KGINT_MAX];\n", "KGINT_MAX"},
      {"int b = KGINT_B;\n", "KGINT_B"},
      {"kgint_kind k;\n", "kgint_kind"},
      {"kgint_rec r;\n", "kgint_rec"},
      {"kgint_t t;\n", "kgint_t"},
      {"kgint_u u;\n", "kgint_u"},
      {"int f() { return kgint_fn(1); }\n", "kgint_fn"},
      {"int *d = kgint_data;\n", "kgint_data"},
      {"void *h = (void *)kgint_hook;\n", "kgint_hook"},
      {"int g() { return kgins::kgint_helper(); }\n", "kgins"},
      {"int i = kgint_inline(2);\n", "kgint_inline"},
  };
  for (const Use &u : uses) {
    std::string fault = std::string("diag/core/a.cpp:2: uses ") + u.name + ", which is kernel's own (kernel/kgint.h)";
    expect_verdict({u.name, {layers, door, pub, own, above(u.body)}, fault.c_str()});
  }
  Case cases[] = {
      {"what the door and the headers it includes declare",
       {layers, door, pub, own, above("int f(kghds *h) { return kgh_alloc(h) + kgapi_fn(); }\n")}, nullptr},
      {"a type the door declares, laid out in an own header",
       {layers, door, pub, own, above("int n(kgint_open *o) { return o->n; }\n")}, nullptr},
      {"members, parameters, locals, a namespace's members alone and what an enumerator's value names",
       {layers, door, pub, own,
        above("struct s { int kgint_member; };\nint f(int kgint_param) { int kgint_local = kgint_param; "
              "return kgint_local; }\nint kgint_helper();\nint kgint_scoped;\nint kgint_arg;\n")},
       nullptr},
      {"comments and literals",
       {layers, door, pub, own,
        above("// kgint_fn\n/* KGINT_MAX */\nconst char *s = \"kgint_fn\", *r = R\"x(kgint_fn \" KGINT_B)x\";\n"
              "char c = '\"'; int kgint_x = 0; // \" kgint_fn\n")},
       nullptr},
      {"a name another folder's header declares too",
       {layers, door, pub, own, {"diag/core/b.h", "extern \"C\" int kgint_fn(int);\n"},
        above("int f() { return kgint_fn(1); }\n")},
       nullptr},
      {"the folder itself and the tests", {layers, door, pub, own, {"kernel/x.cpp", "#include \"kernel/kgint.h\"\nint f() { return kgint_fn(KGINT_MAX); }\n"},
        {"tests/t.cpp", head + "int f() { return kgint_fn(KGINT_MAX); }\n"}},
       nullptr},
      {"a folder below the door", {layers, door, pub, own, {"osd/o.cpp", "int kgint_fn(int) { return 0; }\n"}}, nullptr},
  };
  for (const Case &c : cases) expect_verdict(c);
}

}  // namespace
