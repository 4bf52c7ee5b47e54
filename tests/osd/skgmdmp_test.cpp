// Realm dumps through the trace writer, and segment dumps: the files and the
// metadata of a two-segment realm, mapping them back in a fresh process
// (privately and as new segments), refusals of taken ranges, damaged
// metadata and over-long paths.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "osd/skgmdmp.h"
#include "osd/sskgm.h"
#include "osd/skgm_host.h"
#include "support/testutil.h"

namespace {

using skgmtest::Host;
using skgmtest::ShmGuard;
using skgmtest::TmpDir;

using skgmtest::area;

// Fixture shared by the dump tests. The context, its callback table and the error record are set
// up anew for each test, and text written by the code under test collects in h.trace, which is why
// tests clear it before matching a second dump.
class Dumps : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may rely on an initialised
  // cx. The null time text returns directory names to the real clock.
  void SetUp() override {
    ASSERT_EQ(skgmtest::init_context(h, table, cx, e), 1);
    skgsd_test_time(nullptr);
  }
  void TearDown() override {
    skgsd_test_time(nullptr);
    // The list head is read again on every pass, so each pass has to unlink the handle it took or
    // the loop would not end. skgmhfree runs just when skgmdetach reports 0. Realms go before
    // skgmreset because they belong to the context.
    while (cx.realms) {
      slerc r;
      skgm_handle *hd = cx.realms;
      skgmdestroy(&r, &cx, hd);
      if (!skgmdetach(&r, &cx, hd)) skgmhfree(&r, &cx, hd);
    }
    slerc r;
    skgmreset(&r, &cx);
    guard.cleanup();
  }
  // A realm of two segments at stable addresses, each filled with its own
  // pattern.
  skgm_handle *two_segments() {
    // One segment may hold at most 4 MB and each area takes 3 MB. Both together need 6 MB, so the
    // areas cannot share a segment.
    cx.largestsize = 4 << 20;
    static int n = 0;
    // The process id keeps names apart between test processes running side by side, and the static
    // counter keeps them apart between calls in one process.
    std::string name = "qtdmp" + std::to_string(getpid()) + "_" + std::to_string(++n);
    skgm_realm_desc rd;
    memset(&rd, 0, sizeof rd);
    memcpy(rd.name, name.data(), name.size());
    rd.namelen = uint32_t(name.size());
    std::vector<skgm_area_desc> areas = {area("one", 3 << 20, SKGM_AF_STABLE), area("two", 3 << 20, SKGM_AF_STABLE)};
    skgm_handle *hd = nullptr;
    // EXPECT is used because ASSERT macros need a function returning void. Callers must therefore
    // check the result for null.
    EXPECT_EQ(skgmcreate(&e, &cx, &rd, 2, areas.data(), &hd), 1) << e.slercoer;
    if (!hd) return nullptr;
    // Subareas of one segment stand next to each other, so a changed segid marks the first subarea
    // of a segment. Its first 4096 bytes get 0x40 plus the subarea index: 0x40 in the first
    // segment, something larger in the second.
    for (uint32_t i = 0; i < hd->hdr.nsubs; ++i)
      if (i == 0 || hd->subs[i].segid != hd->subs[i - 1].segid)
        memset(reinterpret_cast<void *>(uintptr_t(hd->subs[i].addr)), 0x40 + int(i), 4096);
    return hd;
  }
  Host h;
  skgcb table;
  skgm_cx cx;
  slerc e{};
  ShmGuard guard;
};

TEST_F(Dumps, RealmContextHandleSegmentsAndMaps) {
  skgm_handle *hd = two_segments();
  ASSERT_NE(hd, nullptr);
  ASSERT_EQ(skgmdumprealm(&e, &cx, hd, 0), 1);
  char head[200];
  snprintf(head, sizeof head, "Dump of unix-generic skgm context\nareaflags            %08lx\nrealmflags           %08lx\n",
           (unsigned long)cx.areaflags, (unsigned long)cx.realmflags);
  // rfind with position 0 matches at the very start or not at all, so this is a prefix test:
  // nothing may be traced before the context dump.
  EXPECT_EQ(h.trace.rfind(head, 0), 0u) << h.trace.substr(0, 200);
  std::string name(hd->hdr.desc.name, hd->hdr.desc.namelen);
  EXPECT_NE(h.trace.find("' containing Subareas"), std::string::npos);
  EXPECT_NE(h.trace.find("`" + name + "'\n"), std::string::npos);
  EXPECT_NE(h.trace.find("Dump of unix-generic realm handle `" + name + "', flags = 00000000\n"), std::string::npos);
  // The overhead area is the last one listed.
  size_t ov = h.trace.find("`skgm overhead'");
  ASSERT_NE(ov, std::string::npos);
  EXPECT_EQ(h.trace.find(" Area #", ov), std::string::npos);
  char sub[200];
  // The segment id goes through int32_t so that it prints signed, as shmget ids are. The two
  // addresses are the one recorded in the subarea and the one the handle holds as its attachment.
  snprintf(sub, sizeof sub, "   %4ld %8ld %8ld %016lx %016lx\n", 0L, 0L, long(int32_t(hd->subs[0].segid)),
           (unsigned long)hd->subs[0].addr, (unsigned long)hd->addrs[0]);
  EXPECT_NE(h.trace.find(sub), std::string::npos) << h.trace;
  EXPECT_NE(h.trace.find("Dump of Linux-specific skgm context\nsharedmmu 00000000\nshareddec        0\n"),
            std::string::npos);
  // Segment ids and keys.
  h.trace.clear();
  // A last argument of 1 gives the short listing of ids and keys in place of the full dump.
  ASSERT_EQ(skgmdumprealm(&e, &cx, hd, 1), 1);
  struct shmid_ds ds;
  // The expected key comes from the kernel, not from the realm's own tables, so a wrong key in the
  // listing cannot agree with itself.
  ASSERT_EQ(shmctl(int(hd->subs[0].segid), IPC_STAT, &ds), 0);
  char line[64];
  snprintf(line, sizeof line, "%-8d\t0x%08x\n", int(hd->subs[0].segid), unsigned(ds.shm_perm.__key));
  EXPECT_EQ(h.trace.rfind("Shared Memory:\nID\t\tKEY\n", 0), 0u);
  EXPECT_NE(h.trace.find(line), std::string::npos) << h.trace;
  h.trace.clear();
  ASSERT_EQ(sskgmdumprealm(&e, &cx, nullptr, 1), 1);
  EXPECT_EQ(h.trace, "Shared Memory:\nID\t\tKEY\nNo shared memory segments used\n");
  h.trace.clear();
  skgmdmp(&cx);
  EXPECT_EQ(h.trace.rfind("\n******************* Dumping process map ****************\n", 0), 0u);
  EXPECT_NE(h.trace.find("[stack]"), std::string::npos);
  // The closing banner has 58 characters including both newlines, so this compares the very end of
  // the trace and shows that nothing follows it.
  EXPECT_EQ(h.trace.substr(h.trace.size() - 58), "\n******************* End of process map dump ************\n");
}

TEST_F(Dumps, UsedRegionsOfTheSlotMap) {
  // The variable is set around this single call and removed at once, so later calls in the process
  // do not see it.
  setenv("DISABLE_BLOCK_OTHER", "1", 1);
  ASSERT_EQ(sskgm_block_address_space(&cx, 0x400000), 1);
  unsetenv("DISABLE_BLOCK_OTHER");
  uint32_t n = sskgm_slot_count(&cx);
  uint64_t top = SKGM_SLOT_BASE + uint64_t(n) * 0x400000;
  // Every slot from the base to the top is released first. The dump then lists no used region,
  // which gives the block calls below a known empty start.
  sskgmunblock(&cx, SKGM_SLOT_BASE, top - SKGM_SLOT_BASE);
  h.trace.clear();
  ASSERT_EQ(sskgmdumprealm(&e, &cx, nullptr, 0), 1);
  EXPECT_EQ(h.trace.find("used region"), std::string::npos);
  // Two neighbouring 4 MB slots are taken in one call and must come out as one region of 0x800000
  // bytes, not as two.
  sskgmblock(&cx, SKGM_SLOT_BASE + 0x400000, 0x800000, 0);
  // The last slot of the map is taken as well: a run that reaches the end of the map has no free
  // slot after it and must still be listed.
  sskgmblock(&cx, uintptr_t(top - 0x400000), 0x400000, 0);
  h.trace.clear();
  ASSERT_EQ(sskgmdumprealm(&e, &cx, nullptr, 0), 1);
  char want[256];
  snprintf(want, sizeof want,
           "used region        0: start 0000000012400000 length 0000000000800000\n"
           "used region        1: start 00000000%08lx length 0000000000400000\n",
           (unsigned long)(top - 0x400000));
  EXPECT_NE(h.trace.find(want), std::string::npos) << h.trace;
}

TEST_F(Dumps, TwoSegmentsMapBackInAFreshProcess) {
  skgm_handle *hd = two_segments();
  ASSERT_NE(hd, nullptr);
  TmpDir d;
  skgsd_test_time("Dec  3 18:42:27 2026\n");
  skgsd_hdl *dh = nullptr;
  ASSERT_EQ(skgmwtfpm(&e, &cx, hd, d.path().c_str(), &dh), 1) << e.slercerrno << " " << e.slercose[0];
  ASSERT_NE(dh, nullptr);
  ASSERT_EQ(dh->m.count, 2u);
  // Blanks in the time text become underscores and the trailing newline is dropped. The two blanks
  // before a one-digit day therefore give "Dec__3", while the colons stay.
  std::string dir = d.path() + "/Dec__3_18:42:27_2026";
  EXPECT_STREQ(dh->m.path, dir.c_str());
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  for (uint32_t i = 0; i < 2; ++i) {
    const skgsd_ent &en = dh->table[i];
    char name[64];
    snprintf(name, sizeof name, "/%x", en.addr);
    std::string f = dir + name;
    ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(uint64_t(st.st_size), uint64_t(en.size));
    // The file is compared with live memory, so the realm must still be attached and unchanged
    // since the dump. The 0x77 bytes are written further down for that reason.
    EXPECT_EQ(qt::read_file(f), std::string(reinterpret_cast<const char *>(uintptr_t(en.addr)), size_t(en.size)));
  }
  // Offsets are from the primary segment's address.
  uint32_t prim = 0;
  for (uint32_t i = 0; i < 2; ++i)
    if (dh->table[i].segid == hd->hdr.segid) prim = dh->table[i].addr;
  ASSERT_NE(prim, 0u);
  for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(dh->table[i].rel, dh->table[i].addr - prim);
  std::string meta = qt::read_file(dir + "/diagmdata");
  // The fixed part of the metadata takes 1552 bytes and each entry 36, so two entries add 72.
  ASSERT_EQ(meta.size(), 1552u + 72u);
  skgsd_meta m;
  memcpy(&m, meta.data(), sizeof m);
  EXPECT_STREQ(m.path, dir.c_str());
  EXPECT_EQ(m.count, 2u);
  // The table field is stored as 0 on disk; the entries are found by their place, directly after
  // the fixed part.
  EXPECT_EQ(m.table, 0u);
  // The key is the hash of home and instance id joined without a separator. An unset variable
  // counts as empty text, since building a std::string from null is undefined.
  std::string hk = std::string(getenv("TALVEK_HOME") ? getenv("TALVEK_HOME") : "") +
                   (getenv("TALVEK_SID") ? getenv("TALVEK_SID") : "");
  EXPECT_EQ(m.key, skgmhash(hk.data(), uint32_t(hk.size())));
  skgsd_ent ents[2];
  memcpy(ents, meta.data() + 1552, 72);
  EXPECT_EQ(ents[1].segid, dh->table[1].segid);
  EXPECT_EQ(uint64_t(ents[1].size), uint64_t(dh->table[1].size));
  EXPECT_EQ(uint64_t(ents[1].written), uint64_t(dh->table[1].size));

  // While the realm is attached its range is taken: no mapping replaces it.
  skgsd_hdl *back = nullptr;
  EXPECT_EQ(skgsdcowmpd(&e, dir.c_str(), &back), 0);
  EXPECT_EQ(e.slercerrno, EEXIST);
  skgsdfree(back);
  // Live memory is changed after the dump. The children must still read 0x40, which proves their
  // bytes come from the files, and the parent must still see 0x77 at the end, which proves their
  // mappings did not reach its realm.
  memset(reinterpret_cast<void *>(uintptr_t(dh->table[0].addr)), 0x77, 8);
  uint32_t a0 = dh->table[0].addr;
  // The attachments, read before the tables in the primary segment go.
  std::vector<void *> attached;
  for (uint32_t i = 0; i < hd->hdr.nsubs; ++i)
    if (i == 0 || hd->subs[i].segid != hd->subs[i - 1].segid) attached.push_back(reinterpret_cast<void *>(hd->addrs[i]));
  // Runs one way of mapping the dump in a child and returns its exit code, 0 for success. A death
  // by signal gives 1000 plus the signal number, which no exit code can equal.
  auto fresh = [&](bool shared) {
    pid_t pid = fork();
    if (pid == 0) {
      // The child drops the realm's attachments, as a fresh process has none.
      for (void *a : attached) shmdt(a);
      slerc ce{};
      skgsd_hdl *b = nullptr;
      int ok = shared ? skgsdsegmap(&ce, dir.c_str(), &b) : skgsdcowmpd(&ce, dir.c_str(), &b);
      // Failure codes start at 10 to stay apart from the fixed codes 3 to 6, and the remainder
      // keeps them below 110. EEXIST, 17 on Linux, comes out as 27.
      if (!ok) _exit(10 + ce.slercerrno % 100);
      fprintf(stderr, "child mapped %u entries a0=%x t0=%x t1=%x\n", b->m.count, a0, b->table[0].addr, b->table[1].addr);
      { std::ifstream mp("/proc/self/maps"); std::string l; while (std::getline(mp, l)) if (l.rfind("1", 0) == 0 || l.rfind("2",0)==0) fprintf(stderr, "%s\n", l.c_str()); }
      const unsigned char *p = reinterpret_cast<const unsigned char *>(uintptr_t(a0));
      if (p[0] != 0x40 || p[4095] != 0x40) _exit(3);
      const unsigned char *q = reinterpret_cast<const unsigned char *>(uintptr_t(b->table[1].addr));
      // The second segment was filled with 0x40 plus an index above 0, so a value of 0x40 or less
      // means the wrong bytes were mapped there.
      if (q[0] == 0x40 || q[0] < 0x40) _exit(4);
      if (shared) {
        struct shmid_ds s2;
        // The remainder keeps the nine permission bits and drops the state flags the kernel stores
        // above them in the same field.
        if (shmctl(int(b->table[0].segid), IPC_STAT, &s2) != 0 || s2.shm_perm.mode % 01000 != 0660) _exit(5);
        if (!skgsdsegunmap(&ce, b)) _exit(6);
      }
      skgsdfree(b);
      // The child must leave through _exit. Returning would run the fixture's TearDown in the
      // child and destroy the realm the parent still uses.
      _exit(0);
    }
    guard.child(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  };
  EXPECT_EQ(fresh(false), 0);
  EXPECT_EQ(fresh(true), 0);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(uintptr_t(a0))[0], 0x77);
  skgsdfree(dh);
}

TEST_F(Dumps, DamagedMetadataIsRefused) {
  TmpDir d;
  skgsd_test_time("Dec 13 18:42:27 2026");
  skgsd_hdl *dh = nullptr;
  // Without a realm handle the dump has no entries, so the metadata file is just the fixed 1552
  // bytes. That makes a small valid image to damage.
  ASSERT_EQ(skgsdinit(&e, &dh, d.path().c_str(), &cx, nullptr, 1), 1);
  EXPECT_EQ(dh->m.count, 0u);
  ASSERT_EQ(skgsdwrseg(&e, dh), 1);
  std::string dir = d.path() + "/Dec_13_18:42:27_2026";
  EXPECT_EQ(qt::read_file(dir + "/diagmdata").size(), 1552u);
  skgsdfree(dh);
  // The count must match the length; texts must end inside their fields.
  std::string meta = qt::read_file(dir + "/diagmdata");
  struct Case {
    const char *what;
    std::string image;
  } cases[] = {
      {"count without entries", [&] {
         std::string s = meta;
         uint32_t one = 1;
         // The count at offset 1544 now claims one entry, which would need 1552 + 36 = 1588 bytes,
         // while the image still has 1552.
         memcpy(&s[1544], &one, 4);
         return s;
       }()},
      {"trailing bytes", meta + std::string(10, '\0')},
      {"short", meta.substr(0, 1000)},
      {"unterminated home", [&] {
         std::string s = meta;
         // Bytes 513 to 1025 are all filled, which leaves the home text no terminating zero inside
         // its field.
         memset(&s[513], 'h', 513);
         return s;
       }()},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(skgsd_meta_ok(c.image.data(), c.image.size()), 0) << c.what;
    // Truncation matters because the images differ in length: without it the 1000-byte case would
    // keep the tail of the longer one before it. The temporary stream closes at the end of the
    // statement, so the bytes are in the file before it is mapped.
    std::ofstream(dir + "/diagmdata", std::ios::binary | std::ios::trunc) << c.image;
    skgsd_hdl *b = nullptr;
    EXPECT_EQ(skgsdcowmpd(&e, dir.c_str(), &b), 0) << c.what;
    EXPECT_EQ(b, nullptr);
  }
  // An entry at an address where something is mapped.
  std::string s = meta;
  uint32_t one = 1;
  memcpy(&s[1544], &one, 4);
  skgsd_ent en;
  memset(&en, 0, sizeof en);
  en.size = 4096;
  // MAP_FIXED_NOREPLACE makes the call fail instead of replacing a mapping that is already there.
  // The entry takes its address from the result, not from the constant.
  void *mine = mmap(reinterpret_cast<void *>(0x13000000), 4096, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_NE(mine, MAP_FAILED);
  memset(mine, 0x5a, 4096);
  en.addr = uint32_t(reinterpret_cast<uintptr_t>(mine));
  s.append(reinterpret_cast<const char *>(&en), sizeof en);
  std::ofstream(dir + "/diagmdata", std::ios::binary | std::ios::trunc) << s;
  char fname[64];
  snprintf(fname, sizeof fname, "/%x", en.addr);
  // The segment file exists with the right length, so the taken address is what remains to refuse.
  // A replaced mapping would show 'z' instead of 0x5a.
  std::ofstream(dir + fname, std::ios::binary) << std::string(4096, 'z');
  skgsd_hdl *b = nullptr;
  EXPECT_EQ(skgsdcowmpd(&e, dir.c_str(), &b), 0);
  EXPECT_EQ(e.slercerrno, EEXIST);
  EXPECT_EQ(static_cast<char *>(mine)[0], 0x5a);
  skgsdfree(b);
  munmap(mine, 4096);
}

TEST_F(Dumps, PathLimits) {
  TmpDir d;
  skgsd_test_time("Dec 13 18:42:27 2026");
  // A directory so long that "<dir>/<time>" has 500 characters: created,
  // but no segment file fits.
  std::string dir = d.path();
  // The 21 characters are the slash and the 20 of "Dec_13_18:42:27_2026", so the directory itself
  // must have 479.
  size_t want = 500 - 21;
  while (dir.size() < want) {
    size_t room = want - dir.size() - 1;
    std::string comp(room > 200 ? 200 : room, 'p');
    // A full component uses 201 characters with its slash. If fewer than 2 would then remain, the
    // next one could not hold a slash and a letter. With 202 missing, 200 letters would leave 1,
    // so 150 are used and 51 remain.
    if (room > 200 && want - dir.size() - 201 < 2) comp.resize(150);
    dir += "/" + comp;
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir.size();
  }
  ASSERT_EQ(dir.size(), want);
  skgsd_hdl *dh = nullptr;
  ASSERT_EQ(skgsdinit(&e, &dh, dir.c_str(), &cx, nullptr, 1), 1);
  EXPECT_EQ(strlen(dh->m.path), 500u);
  skgsd_ent en;
  memset(&en, 0, sizeof en);
  en.fd = -1;
  en.size = 4096;
  // The segment file would be the 500-character path plus "/12000000", 509 characters in all.
  en.addr = 0x12000000;
  // The handle takes over this table: the test frees nothing but the handle, so the memory comes
  // from the library's own allocator.
  dh->table = static_cast<skgsd_ent *>(ssMemCalloc(1, sizeof en));
  *dh->table = en;
  dh->m.count = 1;
  EXPECT_EQ(skgsdwrseg(&e, dh), 0);
  EXPECT_EQ(e.slercose[0], 1u);
  EXPECT_EQ(e.slercerrno, ENAMETOOLONG);
  // The path is copied out first because it lies inside the handle that is freed next.
  std::string made = dh->m.path;
  skgsdfree(dh);
  EXPECT_EQ(qt::read_file(made + "/diagmdata"), "");
  // A directory too long for the field is refused before anything is made.
  std::string toolong = dir + "/" + std::string(40, 'q');
  // The old value points to freed memory. Resetting it also lets the check below show that a
  // refused skgsdinit leaves the pointer alone.
  dh = nullptr;
  EXPECT_EQ(skgsdinit(&e, &dh, toolong.c_str(), &cx, nullptr, 1), 0);
  EXPECT_EQ(e.slercoer, 0);
  EXPECT_EQ(e.slercerrno, ENAMETOOLONG);
  EXPECT_EQ(dh, nullptr);
  // Home and instance id must fit their fields too.
  const char *oldsid = getenv("TALVEK_SID");
  // The text is copied because setenv may invalidate the pointer getenv returned.
  std::string keep = oldsid ? oldsid : "";
  // Both sides of the limit are tried: 514 characters are refused, 513 are accepted and kept
  // whole.
  setenv("TALVEK_SID", std::string(514, 's').c_str(), 1);
  EXPECT_EQ(skgsdinit(&e, &dh, d.path().c_str(), &cx, nullptr, 1), 0);
  EXPECT_EQ(e.slercerrno, ENAMETOOLONG);
  setenv("TALVEK_SID", std::string(513, 's').c_str(), 1);
  ASSERT_EQ(skgsdinit(&e, &dh, (d.path() + "/").c_str(), &cx, nullptr, 1), 1);
  EXPECT_EQ(strlen(dh->m.sid), 513u);
  skgsdfree(dh);
  dh = nullptr;
  if (oldsid) setenv("TALVEK_SID", keep.c_str(), 1);
  else unsetenv("TALVEK_SID");
  // The real clock's text.
  skgsd_test_time(nullptr);
  ASSERT_EQ(skgsdinit(&e, &dh, d.path().c_str(), &cx, nullptr, 1), 1);
  std::string base = std::string(dh->m.path).substr(d.path().size() + 1);
  // The first place of the day may be an underscore, because days 1 to 9 are padded with a blank
  // in the clock's text.
  EXPECT_TRUE(std::regex_match(base, std::regex("[A-Z][a-z][a-z]_[_0-9][0-9]_[0-9][0-9]:[0-9][0-9]:[0-9][0-9]_[0-9]{4}")))
      << base;
  skgsdfree(dh);
}

TEST_F(Dumps, AWriterKilledAnywhereNeverLeavesAcceptedMetadataOverMissingBytes) {
  TmpDir d;
  // The two ranges lie 1 MB apart and are 64 KB long, so they cannot overlap. Fixed addresses also
  // fix the file names, 14000000 and 14100000.
  const uint32_t A = 0x14000000, B = 0x14100000;
  const size_t S = 64 * 1024;
  void *pa = mmap(reinterpret_cast<void *>(uintptr_t(A)), S, PROT_READ | PROT_WRITE,
                  MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  void *pb = mmap(reinterpret_cast<void *>(uintptr_t(B)), S, PROT_READ | PROT_WRITE,
                  MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(pa, reinterpret_cast<void *>(uintptr_t(A)));
  ASSERT_EQ(pb, reinterpret_cast<void *>(uintptr_t(B)));
  for (size_t i = 0; i < S; ++i) {
    // The patterns start 0, 7, 14 and 1, 14, 27, so swapped files, shifted bytes or a stretch of
    // zeros would all show in the comparison.
    static_cast<unsigned char *>(pa)[i] = static_cast<unsigned char>(i * 7);
    static_cast<unsigned char *>(pb)[i] = static_cast<unsigned char>(i * 13 + 1);
  }
  // A child writes dumps one after another until it is killed, so only its
  // newest dump can be cut short: those two are checked, the whole ones
  // before them removed (a round leaves hundreds).
  int accepted = 0, refused = 0;
  // A refused dump is a fair result of a kill and is just counted. Accepted metadata is a promise:
  // both segment files must then be complete and equal to memory.
  auto check = [&](const std::string &dump) {
    std::string meta = qt::read_file(dump + "/diagmdata");
    if (!skgsd_meta_ok(meta.data(), meta.size())) {
      ++refused;
      return;
    }
    ++accepted;
    for (uint32_t a : {A, B}) {
      char name[32];
      snprintf(name, sizeof name, "/%x", a);
      std::string bytes = qt::read_file(dump + name);
      ASSERT_EQ(bytes.size(), S) << dump;
      EXPECT_EQ(memcmp(bytes.data(), reinterpret_cast<const void *>(uintptr_t(a)), S), 0) << dump;
    }
  };
  unsigned seed = 12345;
  for (int round = 0; round < 40; ++round) {
    pid_t pid = fork();
    if (pid == 0) {
      static char when[64];
      for (int i = 0; i < 400; ++i) {
        // Round 3, dump 17 gives the text "r3 17" and so the directory "r3_17", which the parent
        // takes apart again below.
        snprintf(when, sizeof when, "r%d %d", round, i);
        skgsd_test_time(when);
        slerc ce{};
        skgsd_hdl *h = nullptr;
        if (!skgsdinit(&ce, &h, d.path().c_str(), nullptr, nullptr, 1)) _exit(2);
        h->table = static_cast<skgsd_ent *>(ssMemCalloc(2, sizeof(skgsd_ent)));
        h->m.count = 2;
        h->table[0] = skgsd_ent{-1, 0, 0, 1, S, A, 0};
        h->table[1] = skgsd_ent{-1, 0, 0, 2, S, B, B - A};
        if (!skgsdwrseg(&ce, h)) _exit(3);
        skgsdfree(h);
      }
      _exit(0);
    }
    // The wait is 0 to 59999 microseconds, so the kill may come before the first dump, inside one,
    // or after the child is done. A finished child keeps its pid until waitpid, so the signal
    // cannot hit another process.
    usleep(useconds_t(rand_r(&seed) % 60000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit codes 2 and 3 mean that the child could not write a dump at all, which must not pass as
    // a kill.
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0) << status;
    // The dumps of this round by their number ("r<round>_<i>").
    std::map<int, std::string> made;
    const std::string prefix = "r" + std::to_string(round) + "_";
    for (const auto &ent : std::filesystem::directory_iterator(d.path())) {
      std::string name = ent.path().filename().string();
      ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << name << " outlived its round";
      made[atoi(name.c_str() + prefix.size())] = ent.path().string();
    }
    int kept = 0;
    // Walking from the highest number down reaches the newest dumps first. All of them are
    // removed, checked or not, so the next round finds an empty directory.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      if (kept++ < 2) check(it->second);
      std::filesystem::remove_all(it->second);
    }
  }
#if !defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer a writer is too slow to finish before any kill.
  EXPECT_GT(accepted, 0) << refused << " refused";
#endif
  munmap(pa, S);
  munmap(pb, S);
}

}  // namespace
