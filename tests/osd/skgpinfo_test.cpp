/*
 * Compares the host queries with what the C library reports for the same machine, and feeds the
 * parsers for processor descriptions and df output with invented text whose answers are known.
 * Buffers are filled with 'X' beforehand so that a stray terminator or a write past the given size
 * shows up. The processor test goes through a temporary description file named by
 * skgpcpuinfo_set_source; that setting lasts between calls, so the test puts it back before it
 * compares skgpnumcpu with the real count.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "osd/skgp.h"
#include "osd/skgpinfo.h"
#include "osd/skgpw.h"
#include "skgp_trace.h"
#include "support/testutil.h"
#include "support/testheap.h"

namespace {

using skgpt::Ctx;

std::vector<void *> g_blocks;
std::vector<std::string> g_labels;
// Keeps the label and the block of a request, so that a test can count allocations through
// g_labels and free the memory through g_blocks without knowing how the callee uses it.
void *nw_alloc(void *, size_t size, const char *label) {
  g_labels.push_back(label);
  g_blocks.push_back(qt::heap_alloc(size, label));
  return g_blocks.back();
}

// One CPU line group of /proc/cpuinfo.
std::string cpu(int proc, int phys, int core, int cores, int sib, bool ht) {
  // A negative argument leaves its line out, as if the kernel did not report that field. The empty
  // line at the end closes the group, so the results of several calls can be joined.
  std::string s = "processor\t: " + std::to_string(proc) + "\nvendor_id\t: Test\ncpu family\t: 6\n";
  if (phys >= 0) s += "physical id\t: " + std::to_string(phys) + "\n";
  if (sib >= 0) s += "siblings\t: " + std::to_string(sib) + "\n";
  if (core >= 0) s += "core id\t\t: " + std::to_string(core) + "\n";
  if (cores >= 0) s += "cpu cores\t: " + std::to_string(cores) + "\n";
  s += std::string("flags\t\t: fpu vme") + (ht ? " ht" : "") + " sse\n\n";
  return s;
}

}  // namespace

TEST(HostInfo, NamesAreCopiedCountedOrTerminated) {
  Ctx c;
  char buf[512];
  size_t len = 0;
  memset(buf, 'X', sizeof buf);
  // Combined with another flag, SKGPINFO_HOST gives way to it: with SYSNAME the answer is the
  // system name, with USER the login name, and by itself the host name.
  ASSERT_EQ(skgpgetinfo(&c.se, &c.ctx, buf, sizeof buf, &len, SKGPINFO_SYSNAME | SKGPINFO_HOST), 1);
  EXPECT_EQ(std::string(buf, len), "Linux");
  EXPECT_EQ(buf[len], 'X');  // counted, no terminator

  passwd *pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  memset(buf, 'X', sizeof buf);
  ASSERT_EQ(skgpgetinfo(&c.se, &c.ctx, buf, sizeof buf, &len, SKGPINFO_USER | SKGPINFO_HOST), 1);
  EXPECT_EQ(std::string(buf, len), pw->pw_name);

  char host[256] = "";
  gethostname(host, sizeof host);
  // Unlike the two queries above, this one must write a terminator, which len does not count; buf
  // still holds 'X' behind the user name, so EXPECT_STREQ would notice its absence.
  ASSERT_EQ(skgpgetinfo(&c.se, &c.ctx, buf, sizeof buf, &len, SKGPINFO_HOST), 1);
  EXPECT_STREQ(buf, host);
  EXPECT_EQ(len, strlen(host));
  // Too small: the first size characters, no terminator.
  memset(buf, 'X', sizeof buf);
  ASSERT_EQ(skgpgetinfo(&c.se, &c.ctx, buf, 2, &len, SKGPINFO_HOST), 1);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(std::string(buf, 3), std::string(host, 2) + "X");

  ASSERT_EQ(skgpgetinfo(&c.se, &c.ctx, buf, sizeof buf, &len, SKGPINFO_HOSTADDR), 1);
  EXPECT_GT(len, 0u);
  EXPECT_TRUE(strchr(buf, '.') || strchr(buf, ':')) << buf;

  slosClear(&c.se);
  // Without a flag the call answers 0 and UNKNOWN but leaves the error record clear, whereas a
  // failed terminal lookup records SKGP_ERR_INFO.
  EXPECT_EQ(skgpgetinfo(&c.se, &c.ctx, buf, sizeof buf, &len, 0), 0);
  EXPECT_EQ(std::string(buf, len), "UNKNOWN");
  EXPECT_EQ(c.se.category_slos, 0);
}

TEST(HostInfo, NoTerminalGivesUnknown) {
  Ctx c;
  int saved = dup(0);
  int devnull = open("/dev/null", O_RDONLY);
  // /dev/null is not a terminal, so the lookup on descriptor 0 has to fail. Results go into locals
  // and are compared after descriptor 0 is restored.
  dup2(devnull, 0);
  char buf[16];
  size_t len = 0;
  int r1 = skgpgetinfo(&c.se, &c.ctx, buf, sizeof buf, &len, SKGPINFO_TTY);
  std::string whole(buf, len);
  int32_t code = c.se.category_slos;
  slosClear(&c.se);
  memset(buf, 'X', sizeof buf);
  // UNKNOWN is cut like a real value: size 3 gives "UNK" with len 3, and the 'X' behind it stays.
  int r2 = skgpgetinfo(&c.se, &c.ctx, buf, 3, &len, SKGPINFO_TTY);
  dup2(saved, 0);
  close(saved);
  close(devnull);
  EXPECT_EQ(r1, 0);
  EXPECT_EQ(whole, "UNKNOWN");
  EXPECT_EQ(code, SKGP_ERR_INFO);
  EXPECT_EQ(r2, 0);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(std::string(buf, 4), "UNKX");
  EXPECT_STREQ(c.se.opname_slos, "ttyname");
}

TEST(HostInfo, NetworkAddressesOnceEachInOneBlock) {
  slos se;
  char **list = nullptr;
  uint32_t n = 0;
  g_labels.clear();
  ASSERT_EQ(skgp_host_nwaddr(&se, 0, "localhost", 0, nw_alloc, nullptr, &list, &n), 1) << se.opname_slos;
  ASSERT_GE(n, 1u);
  std::set<std::string> seen;
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_TRUE(seen.insert(list[i]).second) << list[i];  // getaddrinfo lists each per socket type
    // The strings must lie beyond the last pointer of the array: pointers and text share one
    // block, so one free releases both.
    EXPECT_GT(static_cast<void *>(list[i]), static_cast<void *>(list + n - 1));
  }
  EXPECT_TRUE(seen.count("127.0.0.1") || seen.count("::1"));
  EXPECT_EQ(g_labels, std::vector<std::string>{"Network address buffer"});
  EXPECT_EQ(skgp_host_nwaddr(&se, 0, nullptr, 0, nw_alloc, nullptr, &list, &n), 0);
  EXPECT_EQ(se.category_slos, -1);
  EXPECT_STREQ(se.otherinfo_slos, "skgp_host_nwaddr: Invalid arguments");
  for (void *p : g_blocks) qt::heap_free(p, nullptr);
  g_blocks.clear();
}

TEST(HostInfo, ProcessorCountsFromTheDescription) {
  qt::TempDir d;
  std::string file = d / "cpuinfo";
  struct Case {
    const char *what;
    int32_t ncpu;
    std::string text;
    int32_t pkgs, cores;
    bool anomaly;
  };
  // Core ids 0 to 3 occur in both packages, so cores must be told apart by package and core id
  // together: 2 x 4 = 8, where core ids alone would give 4.
  std::string two_by_four;
  for (int p = 0, i = 0; p < 2; ++p)
    for (int core = 0; core < 4; ++core)
      for (int t = 0; t < 2; ++t) two_by_four += cpu(i++, p, core, 4, 8, true);
  std::vector<Case> cases = {
      // siblings (8) is the package's thread count, not the core's (2)
      {"2 packages, 4 cores, 2 threads", 16, two_by_four, 2, 8, true},
      {"consistent", 2, cpu(0, 0, 0, 2, 2, false) + cpu(1, 0, 1, 2, 2, false), 1, 2, false},
      {"no physical ids", 2, cpu(0, -1, -1, -1, -1, false) + cpu(1, -1, -1, -1, -1, false), -1, -1, false},
      {"a processor listed twice", 2, cpu(0, 0, 0, 2, 2, false) + cpu(0, 0, 1, 2, 2, false), 1, 2, true},
  };
  for (const Case &c : cases) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before skgpcpuinfo reads it.
    std::ofstream(file) << c.text;
    skgpcpuinfo_set_source(file.c_str(), c.ncpu);
    slos se;
    slosClear(&se);
    // Zero is not an expected answer in these cases, so an output left unset fails the comparison.
    int32_t pk = 0, co = 0;
    skgpcpuinfo(&se, 0, &pk, &co);
    EXPECT_EQ(pk, c.pkgs) << c.what;
    EXPECT_EQ(co, c.cores) << c.what;
    if (c.anomaly) {
      // An inconsistent description still yields its counts; category -2 in the record carries the
      // doubt.
      EXPECT_EQ(se.category_slos, -2) << c.what;
      EXPECT_EQ(se.depinfo_slos, uint32_t(SKGP_ERR_CPUINFO)) << c.what;
      EXPECT_STREQ(se.location_slos, "skgpcpuinfo3");
    } else {
      EXPECT_EQ(se.category_slos, 0) << c.what;
    }
    slosClear(&se);
    EXPECT_EQ(skgpphyscpu(&se, 0), c.pkgs) << c.what;
    slosClear(&se);
    EXPECT_EQ(skgpcorecpu(&se, 0), c.cores) << c.what;
  }
  // Null drops the test's description, which disappears with the temporary directory, so that the
  // next count comes from the running machine.
  skgpcpuinfo_set_source(nullptr, 0);
  slos se;
  slosClear(&se);
  EXPECT_EQ(skgpnumcpu(&se, 0), int32_t(sysconf(_SC_NPROCESSORS_ONLN)));
  skgpid id{5, 5};
  EXPECT_EQ(skgpgpmap(0, &id), -2);
  EXPECT_EQ(id.osid_skgpid, 0);
  Ctx c;
  EXPECT_EQ(skgpmoveme(&c.se, &c.ctx, 0), 1);  // nothing to move without NUMA
}

TEST(HostInfo, DfOutputParsing) {
  struct Case {
    const char *out;
    int ok;
    int32_t local;
    const char *host;
  } cases[] = {
      {"Filesystem 1K-blocks\n/dev/vda 10 5 5 50% /\n", 1, 1, ""},
      {"Filesystem 1K-blocks\n-\n", 1, 1, ""},
      {"Filesystem 1K-blocks\nlabel=root 10 5 5 50% /\n", 1, 1, ""},
      {"Filesystem 1K-blocks\nfiler7:/vol/home 10 5 5 50% /home\n", 1, 0, "filer7"},
      {"Filesystem 1K-blocks\ntmpfs 10 5 5 50% /dev/shm\n", 1, 1, ""},  // memory file systems are local
      {"no line end", 0, -1, ""},
      {"Filesystem 1K-blocks\n", 0, -1, ""},
  };
  for (const Case &c : cases) {
    // The failing cases expect exactly these starting values afterwards, so a refused text must
    // not leave half an answer behind.
    int32_t local = -1;
    char host[64] = "";
    EXPECT_EQ(skgp_parse_df_output(c.out, &local, host, sizeof host), c.ok) << c.out;
    EXPECT_EQ(local, c.local) << c.out;
    EXPECT_STREQ(host, c.host) << c.out;
  }
  char small[4];
  int32_t local = -1;
  // The host is what precedes the colon; "server" cut to four bytes fills the buffer and leaves no
  // room for a terminator, hence the comparison by length.
  EXPECT_EQ(skgp_parse_df_output("h\nserver:/x 1\n", &local, small, sizeof small), 1);
  EXPECT_EQ(std::string(small, 4), "serv");
}

TEST(HostInfo, LocalFilesAndUnsafeNames) {
  Ctx c;
  qt::TempDir d;
  int32_t local = -1;
  char host[64] = "";
  ASSERT_EQ(skgpisimagelocal(&c.se, &c.ctx, d.path().c_str(), &local, host, sizeof host), 1) << c.se.otherinfo_slos;
  EXPECT_EQ(local, 1);
  // The path goes to df as one argument: quotes, semicolons and a leading
  // dash are only characters of a name.
  std::string odd = d / "it's;touch pwned;'";
  ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
  local = -1;
  ASSERT_EQ(skgpisimagelocal(&c.se, &c.ctx, odd.c_str(), &local, host, sizeof host), 1) << c.se.otherinfo_slos;
  EXPECT_EQ(local, 1);
  // A shell would have run the touch inside the name and left this file in the working directory
  // or beside the odd one.
  EXPECT_FALSE(qt::exists("pwned"));
  EXPECT_FALSE(qt::exists(d / "pwned"));

  // "/bin/df -k " and the path: 127 characters are run, 128 refused.
  std::string p127 = d.path() + "/" + std::string(116 - d.path().size() - 1, 'a');
  // "/bin/df -k " takes 11 characters, so a path of 116 makes a command of exactly 127.
  ASSERT_EQ(p127.size(), 116u);
  slosClear(&c.se);
  EXPECT_EQ(skgpisimagelocal(&c.se, &c.ctx, p127.c_str(), &local, host, sizeof host), 0);  // no such file
  // This tag shows that df was run and its output held no usable line, as opposed to the refusal
  // below, which comes from the length.
  EXPECT_STREQ(c.se.location_slos, "parse failed");
  std::string p128 = p127 + "a";
  slosClear(&c.se);
  EXPECT_EQ(skgpisimagelocal(&c.se, &c.ctx, p128.c_str(), &local, host, sizeof host), 0);
  EXPECT_EQ(c.se.category_slos, SKGP_ERR_SYSCALL);
  EXPECT_STREQ(c.se.location_slos, "buffer too s");  // the tag, cut to the record's width
}
