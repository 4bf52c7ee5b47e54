#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <sys/stat.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "osd/skgp.h"
#include "osd/sskgplib.h"
#include "skgp_trace.h"
#include "support/testutil.h"
#include "support/testheap.h"
#include "support/printcap.h"

namespace {

using skgpt::g_trace;
using skgpt::trace_cb;

std::string g_alert;
constexpr auto alert_cb = qt::print_into<&g_alert, int, skgcbctx>;

std::vector<void *> g_blocks;
std::set<std::string> g_labels;
size_t g_alloc_limit = 0;  // 0: no limit on the count
void *alloc_cb(skgcbctx *, size_t size, const char *label) {
  if (g_alloc_limit && g_blocks.size() >= g_alloc_limit) return nullptr;
  g_labels.insert(label);
  void *p = qt::heap_alloc(size, label);
  g_blocks.push_back(p);
  return p;
}

// A minimal ELF64 shared object whose dynamic section names the given
// libraries (and an RPATH when one is given); pad bytes after the file
// header shift every table off its natural alignment.
void write_elf(const std::string &path, const std::vector<std::string> &needed,
               const std::string &rpath = "", size_t pad = 0) {
  std::string strtab(1, '\0');
  std::vector<Elf64_Dyn> dyn;
  for (const std::string &n : needed) {
    dyn.push_back(Elf64_Dyn{DT_NEEDED, {Elf64_Xword(strtab.size())}});
    strtab += n + '\0';
  }
  if (!rpath.empty()) {
    dyn.push_back(Elf64_Dyn{DT_RPATH, {Elf64_Xword(strtab.size())}});
    strtab += rpath + '\0';
  }
  dyn.push_back(Elf64_Dyn{DT_NULL, {0}});
  while (strtab.size() % 8) strtab += '\0';
  Elf64_Ehdr eh{};
  memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_DYN;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof eh;
  eh.e_shentsize = sizeof(Elf64_Shdr);
  eh.e_shnum = 3;
  const uint64_t stroff = sizeof eh + pad, dynoff = stroff + strtab.size();
  eh.e_shoff = dynoff + dyn.size() * sizeof(Elf64_Dyn);
  Elf64_Shdr sh[3]{};
  sh[1].sh_type = SHT_STRTAB;
  sh[1].sh_offset = stroff;
  sh[1].sh_size = strtab.size();
  sh[2].sh_type = SHT_DYNAMIC;
  sh[2].sh_offset = dynoff;
  sh[2].sh_size = dyn.size() * sizeof(Elf64_Dyn);
  sh[2].sh_link = 1;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(&eh), sizeof eh);
  f.write(std::string(pad, '\0').data(), std::streamsize(pad));
  f.write(strtab.data(), std::streamsize(strtab.size()));
  f.write(reinterpret_cast<const char *>(dyn.data()), std::streamsize(dyn.size() * sizeof(Elf64_Dyn)));
  f.write(reinterpret_cast<const char *>(sh), sizeof sh);
}

std::vector<std::string> paths(const sskgplib *l) {
  std::vector<std::string> out;
  for (; l; l = l->next_sskgplib) {
    EXPECT_EQ(strlen(l->path_sskgplib), l->len_sskgplib);
    EXPECT_EQ(static_cast<const void *>(l->path_sskgplib), static_cast<const void *>(l + 1));
    out.push_back(l->path_sskgplib);
  }
  return out;
}

class Libs : public ::testing::Test {
 protected:
  skgcb cbs{};
  skgpctx ctx;
  slos se;
  int host = 0;  // any non-null host context
  qt::TempDir dir;
  sskgplib *head = nullptr;

  void SetUp() override {
    cbs.trace_skgcb = trace_cb;
    cbs.alert_skgcb = alert_cb;
    g_trace.clear();
    g_alert.clear();
    g_labels.clear();
    g_alloc_limit = 0;
    slosClear(&se);
    ASSERT_EQ(skgpinit(&se, &ctx, &cbs, reinterpret_cast<skgcbctx *>(&host), 0), 1);
  }
  void TearDown() override {
    for (void *p : g_blocks) qt::heap_free(p, nullptr);
    g_blocks.clear();
    skgpreset(&se, &ctx, 0);
  }
  std::string file(const std::string &n) { return dir.path() + "/" + n; }
};

}  // namespace

TEST_F(Libs, TestProgramDependsOnLibcOnce) {
  char exe[514];
  ASSERT_EQ(sskgpgetexecname(&se, &ctx, exe, sizeof exe, SSKGPEXE_PROCSELF), 1);
  EXPECT_STREQ(exe, "/proc/self/exe");
  sskgpgetdeplibs(&ctx, exe, &head, alloc_cb);
  std::vector<std::string> p = paths(head);
  std::set<std::string> uniq(p.begin(), p.end());
  EXPECT_EQ(uniq.size(), p.size());
  bool libc = false;
  for (const std::string &s : p) libc = libc || (s.size() > 10 && s.substr(s.size() - 10) == "/libc.so.6");
  EXPECT_TRUE(libc) << testing::PrintToString(p);
  EXPECT_EQ(g_labels, std::set<std::string>{"sskgplib"});
  EXPECT_EQ(g_alert, "");
  sskgpchkdeplibs(&ctx, head);  // nothing changed
  EXPECT_EQ(g_trace, "");
}

TEST_F(Libs, SlashNamesAreTakenAsTheyAreAndCyclesEndOnce) {
  write_elf(file("a.so"), {file("b.so")});
  write_elf(file("b.so"), {file("a.so"), file("c.so")});
  write_elf(file("c.so"), {file("b.so")});
  write_elf(file("top"), {file("a.so")});
  sskgpgetdeplibs(&ctx, file("top").c_str(), &head, alloc_cb);
  // Newest at the head: a, then b (from a), then c (from b).
  EXPECT_EQ(paths(head), (std::vector<std::string>{file("c.so"), file("b.so"), file("a.so")}));
  EXPECT_EQ(g_alert, "");

  // A library replaced under the list is reported on both outputs.
  write_elf(file("b.so"), {file("a.so"), file("c.so"), "libextra.so"});
  sskgpchkdeplibs(&ctx, head);
  std::string warn = "WARNING: dynamic library " + file("b.so") + " has been modified!!!\n";
  EXPECT_EQ(g_trace, warn);
  EXPECT_EQ(g_alert, warn);
  // A library that vanished is reported with the system's reason.
  unlink(file("c.so").c_str());
  g_trace.clear();
  g_alert.clear();
  sskgpchkdeplibs(&ctx, head);
  EXPECT_NE(g_trace.find("Unable to stat dynamic library: name=" + file("c.so") +
                         " error=No such file or directory\n"),
            std::string::npos)
      << g_trace;
}

// Tables at any offset are read: a file is outside input and need not keep
// their alignment.
TEST_F(Libs, MisalignedTablesAreRead) {
  write_elf(file("a.so"), {});
  write_elf(file("b.so"), {});
  for (size_t pad : {1, 3, 4, 7}) {
    write_elf(file("top"), {file("a.so"), file("b.so")}, "", pad);
    head = nullptr;
    sskgpgetdeplibs(&ctx, file("top").c_str(), &head, alloc_cb);
    EXPECT_EQ(paths(head), (std::vector<std::string>{file("b.so"), file("a.so")})) << pad;
  }
  EXPECT_EQ(g_alert, "");
}

TEST_F(Libs, PlainNamesAreSearchedAndProblemsBecomeAlerts) {
  mkdir(file("lib").c_str(), 0700);
  write_elf(file("lib/libfound.so"), {});
  std::ofstream(file("lib/libtext.so")) << "not an elf\n";
  write_elf(file("top"), {"libfound.so", "libmissing.so", "libtext.so", "libmissing2.so"}, file("lib"));
  const char *old = getenv("LD_LIBRARY_PATH");
  std::string saved = old ? old : "";
  unsetenv("LD_LIBRARY_PATH");
  sskgpgetdeplibs(&ctx, file("top").c_str(), &head, alloc_cb);
  if (old) setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
  EXPECT_EQ(paths(head), (std::vector<std::string>{file("lib/libtext.so"), file("lib/libfound.so")}));
  std::string want = "Cannot determine all dependent dynamic libraries for " + file("top") + "\n" +
                     "Unable to find dynamic library libmissing.so in search paths\n" +
                     "RPATH = " + file("lib") + "\n" +
                     "LD_LIBRARY_PATH is not set!\n"
                     "The default library directories are /lib and /usr/lib\n" +
                     file("lib/libtext.so") + " is not an ELF file\n" +
                     "Unable to find dynamic library libmissing2.so in search paths\n";
  EXPECT_EQ(g_alert, want);
}

TEST_F(Libs, RunEndsWhenTheHostHasNoMemory) {
  write_elf(file("a.so"), {});
  write_elf(file("b.so"), {});
  write_elf(file("top"), {file("a.so"), file("b.so")});
  g_alloc_limit = 1;
  sskgpgetdeplibs(&ctx, file("top").c_str(), &head, alloc_cb);
  EXPECT_EQ(paths(head), std::vector<std::string>{file("a.so")});
  size_t need = sizeof(sskgplib) + file("b.so").size() + 1;
  EXPECT_NE(g_alert.find("Cannot process library " + file("b.so") + ": unable to allocate " +
                         std::to_string(need) + " bytes of memory\n"),
            std::string::npos)
      << g_alert;
}

TEST_F(Libs, DamagedElfHeadersAreNotFollowed) {
  // Section headers pointing past the end, and a truncated file.
  write_elf(file("bad"), {"libc.so.6"});
  {
    std::fstream f(file("bad"), std::ios::binary | std::ios::in | std::ios::out);
    Elf64_Ehdr eh;
    f.read(reinterpret_cast<char *>(&eh), sizeof eh);
    eh.e_shoff = 1u << 30;
    f.seekp(0);
    f.write(reinterpret_cast<const char *>(&eh), sizeof eh);
  }
  sskgpgetdeplibs(&ctx, file("bad").c_str(), &head, alloc_cb);
  EXPECT_EQ(head, nullptr);
  std::ofstream(file("short"), std::ios::binary) << "\x7f" "ELF";
  sskgpgetdeplibs(&ctx, file("short").c_str(), &head, alloc_cb);
  EXPECT_EQ(head, nullptr);
  EXPECT_NE(g_alert.find(file("short") + " is not an ELF file\n"), std::string::npos);
}

TEST_F(Libs, ExecutableNameFromThePathOrTheSoftwareHome) {
  const char *p = getenv("PATH");
  std::string saved = p ? p : "";
  char exe[514];
  char link[4096];
  ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
  ASSERT_GT(n, 0);
  std::string self(link, size_t(n));
  std::string bindir = self.substr(0, self.rfind('/'));
  std::string prog = self.substr(self.rfind('/') + 1);
  setenv("PATH", ("/nonexistent:" + bindir).c_str(), 1);
  EXPECT_EQ(sskgpgetexecname(&se, &ctx, exe, sizeof exe, 0), 1);
  EXPECT_EQ(std::string(exe), bindir + "/" + prog.substr(0, 15));

  // Without PATH the software home's bin directory is tried; it lacks the program.
  unsetenv("PATH");
  const char *h = getenv("TALVEK_HOME");
  std::string savedh = h ? h : "";
  setenv("TALVEK_HOME", dir.path().c_str(), 1);
  for (int i = 0; i < 2; ++i) {
    slosClear(&se);
    EXPECT_EQ(sskgpgetexecname(&se, &ctx, exe, sizeof exe, SSKGPEXE_ALERT), 0);
    EXPECT_STREQ(exe, "");
    EXPECT_EQ(se.category_slos, -1);
    EXPECT_STREQ(se.otherinfo_slos, "can not find executable");
  }
  EXPECT_EQ(g_alert, "sskgpgetexecname failed to get name\n");  // once per context
  setenv("PATH", saved.c_str(), 1);
  if (h) {
    setenv("TALVEK_HOME", savedh.c_str(), 1);
  } else {
    unsetenv("TALVEK_HOME");
  }
}
