// Realms: key hash, creation, attach by name in another process, refusals,
// foreign and damaged tables, protection of realm ranges, private realms,
// conceal and reveal, the address-slot map, and a creator killed by SIGKILL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "osd/skgmrlm.h"
#include "osd/sskgm.h"
#include "support/faultprobe.h"
#include "support/syscallkill.h"
#include "osd/skgm_host.h"

namespace {

using skgmtest::Host;

using skgmtest::ShmGuard;

using skgmtest::area;

skgm_realm_desc realm(const std::string &name, uint32_t flags = 0) {
  skgm_realm_desc r;
  memset(&r, 0, sizeof r);
  memcpy(r.name, name.data(), name.size());
  r.namelen = uint32_t(name.size());
  r.flags = flags;
  return r;
}

std::string unique_name(const char *tag) {
  static int n = 0;
  return "qt" + std::to_string(getpid()) + "_" + std::to_string(++n) + tag;
}

// Runs f in a child and returns its exit status (255 when it did not exit).
int in_child(ShmGuard &g, const std::function<int()> &f) {
  pid_t pid = fork();
  if (pid == 0) _exit(f());
  g.child(pid);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

class Realm : public ::testing::Test {
 protected:
  void SetUp() override {
    skgmtest::current() = &h;
    table = skgmtest::make_table();
    init(cx);
  }
  void init(skgm_cx &c) {
    memset(&c, 0, sizeof c);
    c.mode = 0600;
    ASSERT_EQ(skgminit(&e, &c, &table, nullptr), 1) << e.slercoer;
  }
  void TearDown() override {
    drop(cx);
    guard.cleanup();
    EXPECT_EQ(guard.fresh(), 0);
  }
  // Destroys and detaches every realm left in a context.
  void drop(skgm_cx &c) {
    while (c.realms) {
      slerc r;
      skgm_handle *hd = c.realms;
      if (!(hd->hdr.desc.flags & SKGM_RF_RDONLY)) skgmdestroy(&r, &c, hd);
      if (!skgmdetach(&r, &c, hd)) skgmhfree(&r, &c, hd);
    }
    slerc r;
    skgmreset(&r, &c);
  }
  skgm_handle *create(const std::string &name, std::vector<skgm_area_desc> areas, uint32_t rflags = 0) {
    skgm_realm_desc rd = realm(name, rflags);
    skgm_handle *hd = nullptr;
    EXPECT_EQ(skgmcreate(&e, &cx, &rd, uint32_t(areas.size()), areas.data(), &hd), 1)
        << e.slercoer << " " << e.slercerrno << " " << h.label << " " << h.trace;
    return hd;
  }
  Host h;
  skgcb table;
  skgm_cx cx;
  slerc e;
  ShmGuard guard;
};

TEST(RealmLayout, KeyHashAndTablePlaces) {
  struct Case {
    const char *name;
    uint32_t key;
  } cases[] = {{"A", 520}, {"B", 264}, {"AB", 68104}};
  for (const Case &c : cases) EXPECT_EQ(skgmhash(c.name, uint32_t(strlen(c.name))), c.key) << c.name;
  // Every key leaves its two low bits free for the four tries.
  EXPECT_EQ(skgmhash("realm-x", 7) % 4, 0u);
  // The tables end at the segment's end: header, areas below it, sub-areas
  // below those.
  alignas(8) static char seg[8192];
  skgm_realm_hdr *hdr = skgmrfind(seg, sizeof seg);
  EXPECT_EQ(reinterpret_cast<char *>(hdr), seg + sizeof seg - 328);
  hdr->nareas = 2;
  hdr->nsubs = 3;
  EXPECT_EQ(reinterpret_cast<char *>(skgmafind(hdr)), seg + sizeof seg - 328 - 2 * 336);
  EXPECT_EQ(reinterpret_cast<char *>(skgmsafind(hdr)), seg + sizeof seg - 328 - 2 * 336 - 3 * 28);
}

TEST_F(Realm, TablesInThePrimaryTailAreByteExact) {
  std::string name = unique_name("img");
  std::vector<skgm_area_desc> areas = {area("one", 100000, 0)};
  skgm_handle *hd = create(name, areas, SKGM_RF_PRIVATE);
  ASSERT_NE(hd, nullptr);
  uint32_t p = hd->hdr.primsub;
  const unsigned char *base = reinterpret_cast<const unsigned char *>(hd->addrs[p]);
  uint64_t size = hd->subs[p].segsize;
  const unsigned char *tail = base + size - 328;
  auto word = [&](size_t off) {
    uint32_t v;
    memcpy(&v, tail + off, 4);
    return v;
  };
  EXPECT_EQ(memcmp(tail, name.data(), name.size()), 0);
  EXPECT_EQ(word(256), name.size());
  EXPECT_EQ(word(260), SKGM_RF_PRIVATE);
  EXPECT_EQ(word(264), skgmhash(name.data(), uint32_t(name.size())));
  EXPECT_EQ(word(268), word(264));  // the first key was free
  EXPECT_EQ(word(272), 2u);          // one area and the overhead
  EXPECT_EQ(word(276), 2u);          // the area's and the overhead's
  EXPECT_EQ(word(288), 3u);
  // The magic is the last word, little-endian bytes 11 BA CE BA.
  EXPECT_EQ(tail[324], 0x11);
  EXPECT_EQ(tail[325], 0xBA);
  EXPECT_EQ(tail[326], 0xCE);
  EXPECT_EQ(tail[327], 0xBA);
  // The overhead area is the last entry of the area table.
  const unsigned char *ov = tail - 336;
  EXPECT_STREQ(reinterpret_cast<const char *>(ov), "skgm overhead");
  uint32_t ovflags;
  memcpy(&ovflags, ov + 324, 4);
  EXPECT_EQ(ovflags & SKGM_AF_CONTIG, uint32_t(SKGM_AF_CONTIG));
  uint64_t ovsize;
  memcpy(&ovsize, ov + 48, 8);
  EXPECT_EQ(ovsize, skgmround(1 * 336 + 1 * 28 + 692, cx.protectsize));
}

TEST_F(Realm, StableFixedAndSplitAreasAttachByNameInAChild) {
  cx.largestsize = 4 << 20;  // forces the big area over several segments
  std::string name = unique_name("three");
  const uint32_t fixed = 0x40000000;
  std::vector<skgm_area_desc> areas = {area("stable", 3 << 20, SKGM_AF_STABLE),
                                       area("fixed", 2 << 20, SKGM_AF_CONTIG | SKGM_AF_STABLE | SKGM_AF_FIXED, fixed),
                                       area("big", 10 << 20, 0)};
  skgm_handle *hd = create(name, areas);
  ASSERT_NE(hd, nullptr);
  // The big area is split over more than one segment.
  uint32_t n = 0;
  skgm_area_desc got[3];
  uint32_t nsubs[3];
  ASSERT_EQ(skgminspect(&e, &cx, hd, nullptr, &n, 3, got, nsubs), 1);
  ASSERT_EQ(n, 3u);
  EXPECT_GT(nsubs[2], 1u);
  EXPECT_EQ(nsubs[0], 1u);
  // Fill every sub-area with a pattern of its own.
  struct Sub {
    uintptr_t addr;
    uint64_t size;
  };
  std::vector<std::vector<Sub>> subs(3);
  for (uint32_t a = 0; a < 3; ++a)
    for (uint32_t s = 0; s < nsubs[a]; ++s) {
      void *p;
      uint64_t sz;
      ASSERT_EQ(skgmaddress(&e, &cx, hd, a, s, &p, &sz), 1);
      memset(p, int(0x10 + a * 8 + s), sz);
      subs[a].push_back({reinterpret_cast<uintptr_t>(p), sz});
    }
  EXPECT_EQ(subs[1][0].addr, fixed);
  EXPECT_GE(subs[0][0].addr, uintptr_t(SKGM_SLOT_BASE));
  EXPECT_LT(subs[0][0].addr, uintptr_t(SKGM_SLOT_TOP));
  ASSERT_EQ(skgmsetcookie(&e, &cx, hd, 0, 0x1234), 1);

  int rc = in_child(guard, [&] {
    // Leave the mappings inherited from the parent, then attach afresh.
    slerc r;
    if (!skgmdetach(&r, &cx, hd)) return 1;
    skgm_cx c2;
    memset(&c2, 0, sizeof c2);
    if (!skgminit(&r, &c2, &table, nullptr)) return 2;
    skgm_realm_desc rd = realm(name);
    skgm_handle *h2 = nullptr;
    if (!skgmattach(&r, &c2, &rd, &h2)) return 3;
    for (uint32_t a = 0; a < 3; ++a) {
      uint32_t k = 0;
      skgm_area_desc d[3];
      uint32_t ns[3];
      if (!skgminspect(&r, &c2, h2, nullptr, &k, 3, d, ns) || k != 3 || ns[a] != subs[a].size()) return 4;
      for (uint32_t s = 0; s < ns[a]; ++s) {
        void *p;
        uint64_t sz;
        if (!skgmaddress(&r, &c2, h2, a, s, &p, &sz)) return 5;
        if (sz != subs[a][s].size) return 6;
        if (a < 2 && reinterpret_cast<uintptr_t>(p) != subs[a][s].addr) return 7;
        const unsigned char *b = static_cast<unsigned char *>(p);
        if (b[0] != 0x10 + a * 8 + s || b[sz - 1] != 0x10 + a * 8 + s) return 8;
      }
    }
    uint32_t v = 0;
    if (!skgmgetcookie(&r, &c2, h2, 0, &v) || v != 0x1234) return 9;
    if (skgmgetcookie(&r, &c2, h2, 2, &v) || r.slercoer != SKGM_ENOTFOUND) return 10;
    if (!skgmsetcookie(&r, &c2, h2, 1, 77)) return 11;
    uint32_t attached = 0;
    if (!skgmattach_count(&r, &c2, h2, &attached) || attached != 1) return 12;
    if (!skgmdetach(&r, &c2, h2) || !skgmreset(&r, &c2)) return 13;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  uint32_t v = 0;
  EXPECT_EQ(skgmgetcookie(&e, &cx, hd, 1, &v), 1);
  EXPECT_EQ(v, 77u);
  // Destroying and detaching leaves no segment behind.
  std::vector<int32_t> ids;
  for (uint32_t i = 0; i < hd->hdr.nsubs; ++i) ids.push_back(int32_t(hd->subs[i].segid));
  EXPECT_EQ(skgmdestroy(&e, &cx, hd), 1);
  EXPECT_EQ(skgmdetach(&e, &cx, hd), 1);
  struct shmid_ds ds;
  for (int32_t id : ids) EXPECT_NE(shmctl(id, IPC_STAT, &ds), 0) << id;
  EXPECT_EQ(guard.fresh(), 0);
}

TEST_F(Realm, RefusalsCarryTheirCodeLabelAndLocation) {
  std::string name = unique_name("ref");
  skgm_handle *hd = create(name, {area("a", 1 << 20, SKGM_AF_STABLE), area("b", 1 << 20, 0)});
  ASSERT_NE(hd, nullptr);
  const int made = guard.fresh();
  skgm_cx c2;
  init(c2);
  skgm_realm_desc rd = realm(name);
  skgm_realm_desc missing = realm(unique_name("none"));
  skgm_handle *out = nullptr;

  // A name nobody created.
  EXPECT_EQ(skgmattach(&e, &c2, &missing, &out), 0);
  EXPECT_EQ(e.slercoer, SKGM_ENOTFOUND);
  // Attaching a realm the context already holds.
  h.label.clear();
  EXPECT_EQ(skgmattach(&e, &cx, &rd, &out), 0);
  EXPECT_EQ(e.slercoer, SKGM_EINVAL);
  EXPECT_EQ(h.label, "SKGMBUSY");
  EXPECT_EQ(h.args.at(0), 1u);
  // Creating a name that exists.
  std::vector<skgm_area_desc> again = {area("a", 1 << 20, 0)};
  skgm_realm_desc rd2 = realm(name);
  EXPECT_EQ(skgmcreate(&e, &c2, &rd2, 1, again.data(), &out), 0);
  EXPECT_EQ(e.slercoer, SKGM_EEXIST);
  // A read-only attach (anywhere: this process holds the stable addresses)
  // refuses writes of cookies and destruction.
  skgm_realm_desc ro = realm(name, SKGM_RF_RDONLY | SKGM_RF_ANYADDR);
  skgm_handle *rh = nullptr;
  ASSERT_EQ(skgmattach(&e, &c2, &ro, &rh), 1) << e.slercoer;
  EXPECT_EQ(skgmsetcookie(&e, &c2, rh, 0, 5), 0);
  EXPECT_EQ(h.label, "SKGMBADROHANDLE");
  EXPECT_EQ(skgmdestroy(&e, &c2, rh), 0);
  EXPECT_EQ(h.label, "SKGMBADROHANDLE");
  uint32_t v;
  EXPECT_EQ(skgmgetcookie(&e, &c2, rh, 3, &v), 0);
  EXPECT_EQ(e.slercoer, SKGM_ENOTFOUND);
  // Queries out of range.
  void *p;
  uint64_t sz;
  EXPECT_EQ(skgmaddress(&e, &c2, rh, 2, 0, &p, &sz), 0);  // the overhead is never exposed
  EXPECT_EQ(h.args.at(0), 7u);
  ASSERT_EQ(skgmaddress(&e, &cx, hd, 0, 0, &p, &sz), 1);
  EXPECT_EQ(skgmfindarea(&e, &cx, hd, static_cast<char *>(p) + 10, 20), 0);
  EXPECT_EQ(skgmfindarea(&e, &cx, hd, static_cast<char *>(p) + sz - 10, 20), -1);
  EXPECT_EQ(h.args.at(0), 26u);
  int dummy;
  EXPECT_EQ(skgmfindarea(&e, &cx, hd, &dummy, 4), -1);
  EXPECT_EQ(h.args.at(0), 8u);
  EXPECT_EQ(skgminrealm(hd, static_cast<char *>(p) + 1), 1);
  EXPECT_EQ(skgminrealm(hd, &dummy), 0);
  // A handle of another context is not this context's.
  EXPECT_EQ(skgmdetach(&e, &c2, hd), 0);
  EXPECT_EQ(h.label, "SKGMBADHANDLE");
  EXPECT_EQ(skgmdetach(&e, &c2, rh), 1);
  skgmreset(&e, &c2);

  auto numa = [](uint32_t flags, std::vector<uint16_t> nodes, uint32_t count) {
    skgm_area_desc a = area("n", 1 << 20, flags);
    for (size_t i = 0; i < nodes.size(); ++i) a.nodes[i] = nodes[i];
    a.nnodes = count;
    return a;
  };
  // Area and realm descriptions refused at creation.
  struct Bad {
    std::vector<skgm_area_desc> areas;
    uint32_t rflags;
    const char *label;
    uint64_t loc;
    int32_t code;
  } bad[] = {
      {{area("x", 1 << 20, SKGM_AF_CONTIG | SKGM_AF_STABLE | SKGM_AF_FIXED, 0x30000000),
        area("y", 1 << 20, SKGM_AF_CONTIG | SKGM_AF_STABLE | SKGM_AF_FIXED, 0x30080000)},
       0, "SKGMBADAREA", 11, SKGM_EINVAL},
      {{area("x", 1 << 20, SKGM_AF_VLM | SKGM_AF_STABLE | SKGM_AF_CONTIG)}, 0, "SKGMBADAREA", 2, SKGM_EINVAL},
      {{area("x", 1 << 20, SKGM_AF_CONTIG | SKGM_AF_STABLE | SKGM_AF_FIXED, 0x1000000)}, 0, "SKGMBADAREA", 3,
       SKGM_EINVAL},
      {{area("x", 1 << 20, SKGM_AF_CONTIG | SKGM_AF_FIXED, 0x30000000)}, 0, "SKGMBADAREA", 3, SKGM_EINVAL},
      {{area("x", 1 << 20, 0, 0x30000000)}, 0, "SKGMBADAREA", 4, SKGM_EINVAL},
      {{area("x", 0, 0)}, 0, "SKGMBADAREA", 5, SKGM_EINVAL},
      {{area("x", 1 << 20, 0x100)}, 0, "SKGMBADAREA", 1, SKGM_EINVAL},
      {{area("x", 1 << 20, SKGM_AF_8)}, 0, "SKGMBADAREA", 1, SKGM_EINVAL},
      {{area("x", 1 << 20, SKGM_AF_NUMA)}, 0, "SKGMBADAREA", 7, SKGM_EINVAL},
      {{area("x", 0x10000, 0, 0, 0x20000)}, 0, "SKGMBADAREA", 12, SKGM_EINVAL},
      {{area("x", 1 << 20, 0)}, SKGM_RF_RDONLY, "SKGMINVALID", 4, SKGM_EINVAL},
      {{area("x", 0xF8000000ull, 0)}, 0, "", 0, SKGM_ENOROOM},
      {{numa(0, {0}, 1)}, 0, "SKGMBADAREA", 6, SKGM_EINVAL},
      {{numa(SKGM_AF_NUMA, {999}, 1)}, 0, "SKGMBADAREA", 8, SKGM_EINVAL},
      {{numa(SKGM_AF_NUMA, {0, 0}, 2)}, 0, "SKGMBADAREA", 9, SKGM_EINVAL},
      {{numa(SKGM_AF_NUMA, {0, 0, 0, 0, 0, 3}, 1)}, 0, "SKGMBADAREA", 10, SKGM_EINVAL},
  };
  for (Bad &b : bad) {
    h.label.clear();
    h.args.clear();
    skgm_realm_desc r = realm(unique_name("bad"), b.rflags);
    out = nullptr;
    EXPECT_EQ(skgmcreate(&e, &cx, &r, uint32_t(b.areas.size()), b.areas.data(), &out), 0) << b.loc;
    EXPECT_EQ(e.slercoer, b.code) << b.loc;
    EXPECT_EQ(h.label, b.label) << b.loc;
    if (b.loc) {
      EXPECT_EQ(h.args.at(0), b.loc) << b.label;
    }
  }
  EXPECT_EQ(guard.fresh(), made);  // only the first realm's segments exist
  // Node 0 always exists: a placed area is made and bound.
  {
    std::vector<skgm_area_desc> placed = {numa(SKGM_AF_NUMA, {0}, 1)};
    skgm_realm_desc r = realm(unique_name("numa"));
    skgm_handle *nh = nullptr;
    ASSERT_EQ(skgmcreate(&e, &cx, &r, 1, placed.data(), &nh), 1) << e.slercoer;
    void *np;
    uint64_t nsz;
    ASSERT_EQ(skgmaddress(&e, &cx, nh, 0, 0, &np, &nsz), 1);
    memset(np, 1, nsz);
    EXPECT_EQ(skgmdestroy(&e, &cx, nh), 1);
    EXPECT_EQ(skgmdetach(&e, &cx, nh), 1);
  }

  EXPECT_EQ(guard.fresh(), made);
}

TEST_F(Realm, ForeignAndDamagedSegmentsUnderTheKeyAreSkipped) {
  size_t page = cx.protectsize;
  // Each case writes a tail under the realm's first key; the tables claim the
  // realm's name and keys but something in them does not hold.
  struct Case {
    const char *what;
    std::function<void(skgm_realm_hdr *, skgm_area_ent *, skgm_subarea_ent *)> spoil;
  } cases[] = {
      {"no magic", [](skgm_realm_hdr *hd, skgm_area_ent *, skgm_subarea_ent *) { hd->magic = 0; }},
      {"other version", [](skgm_realm_hdr *hd, skgm_area_ent *, skgm_subarea_ent *) { hd->version = 2; }},
      {"other name", [](skgm_realm_hdr *hd, skgm_area_ent *, skgm_subarea_ent *) { hd->desc.name[0] ^= 1; }},
      {"no areas", [](skgm_realm_hdr *hd, skgm_area_ent *, skgm_subarea_ent *) { hd->nareas = 0; }},
      {"tables larger than the segment",
       [](skgm_realm_hdr *hd, skgm_area_ent *, skgm_subarea_ent *) { hd->nsubs = 0x7fffffff; }},
      {"area count wraps", [](skgm_realm_hdr *hd, skgm_area_ent *, skgm_subarea_ent *) { hd->nareas = 0xffffffff; }},
      {"sub-area names a missing area",
       [](skgm_realm_hdr *, skgm_area_ent *, skgm_subarea_ent *s) { s[0].area = 7; }},
      {"segment size 0", [](skgm_realm_hdr *, skgm_area_ent *, skgm_subarea_ent *s) { s[0].segsize = 0; }},
      {"primary sub-area out of range", [](skgm_realm_hdr *hd, skgm_area_ent *, skgm_subarea_ent *) { hd->primsub = 9; }},
      {"area entry beyond the sub-areas",
       [](skgm_realm_hdr *, skgm_area_ent *a, skgm_subarea_ent *) { a[0].firstsub = 5; }},
      {"sub-areas overrun their segment",
       [](skgm_realm_hdr *, skgm_area_ent *, skgm_subarea_ent *s) { s[0].size = 1ull << 40; }},
  };
  for (const Case &c : cases) {
    std::string name = unique_name("for");
    skgm_realm_desc rd = realm(name);
    uint32_t key = skgmhash(name.data(), uint32_t(name.size()));
    int id = shmget(key_t(key), 2 * page, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0) << strerror(errno);
    char *seg = static_cast<char *>(shmat(id, nullptr, 0));
    ASSERT_NE(seg, reinterpret_cast<char *>(-1));
    memset(seg, 0, 2 * page);
    skgm_realm_hdr *hd = skgmrfind(seg, 2 * page);
    hd->desc = rd;
    hd->basekey = key;
    hd->key = key;
    hd->nareas = 2;
    hd->nsubs = 1;
    hd->segid = uint32_t(id);
    hd->version = 3;
    hd->magic = SKGM_RLM_MAGIC;
    skgm_area_ent *a = skgmafind(hd);
    skgm_subarea_ent *s = skgmsafind(hd);
    a[0].nsubs = 0;
    a[1].nsubs = 1;
    s[0] = skgm_subarea_ent{0, 2 * page, 2 * page, uint32_t(id), 1};
    // Untouched, the image is a realm of one empty area.
    skgm_handle *out = nullptr;
    ASSERT_EQ(skgmattach(&e, &cx, &rd, &out), 1) << c.what << " " << e.slercoer;
    ASSERT_EQ(skgmdetach(&e, &cx, out), 1);
    c.spoil(hd, a, s);
    EXPECT_EQ(skgmattach(&e, &cx, &rd, &out), 0) << c.what;
    EXPECT_EQ(e.slercoer, SKGM_ENOTFOUND) << c.what;
    EXPECT_EQ(cx.realms, nullptr);
    // A realm of that name now goes under the next key.
    std::vector<skgm_area_desc> areas = {area("real", 1 << 20, 0)};
    skgm_handle *made = nullptr;
    ASSERT_EQ(skgmcreate(&e, &cx, &rd, 1, areas.data(), &made), 1) << c.what << " " << e.slercoer;
    EXPECT_EQ(made->hdr.key, key + 1) << c.what;
    skgm_cx c2;
    init(c2);
    ASSERT_EQ(skgmattach(&e, &c2, &rd, &out), 1) << c.what;
    EXPECT_EQ(out->hdr.key, key + 1);
    EXPECT_EQ(skgmdetach(&e, &c2, out), 1);
    skgmreset(&e, &c2);
    EXPECT_EQ(skgmdestroy(&e, &cx, made), 1);
    EXPECT_EQ(skgmdetach(&e, &cx, made), 1);
    shmdt(seg);
    shmctl(id, IPC_RMID, nullptr);
  }
  // Four foreign keys leave no room for a new realm.
  std::string name = unique_name("full");
  skgm_realm_desc rd = realm(name);
  uint32_t key = skgmhash(name.data(), uint32_t(name.size()));
  std::vector<int> taken;
  for (uint32_t k = key; k < key + 4; ++k) taken.push_back(shmget(key_t(k), page, IPC_CREAT | IPC_EXCL | 0600));
  std::vector<skgm_area_desc> areas = {area("real", 1 << 20, 0)};
  skgm_handle *made = nullptr;
  h.label.clear();
  EXPECT_EQ(skgmcreate(&e, &cx, &rd, 1, areas.data(), &made), 0);
  EXPECT_EQ(h.label, "SKGMHASH");
  EXPECT_EQ(h.args.at(1), key);
  for (int id : taken) shmctl(id, IPC_RMID, nullptr);
}

TEST_F(Realm, ProtectionOfRealmRanges) {
  std::string name = unique_name("prot");
  skgm_handle *hd = create(name, {area("plain", 1 << 20, 0), area("stable", 1 << 20, SKGM_AF_STABLE)});
  ASSERT_NE(hd, nullptr);
  size_t page = cx.protectsize;
  void *p0, *p1;
  uint64_t s0, s1;
  uint32_t n = 0;
  skgm_area_desc d[2];
  uint32_t ns[2];
  ASSERT_EQ(skgminspect(&e, &cx, hd, nullptr, &n, 2, d, ns), 1);
  const uint32_t plain = 0, stable = 1;
  ASSERT_EQ(d[stable].flags, uint32_t(SKGM_AF_STABLE));
  ASSERT_EQ(skgmaddress(&e, &cx, hd, plain, 0, &p0, &s0), 1);
  ASSERT_EQ(skgmaddress(&e, &cx, hd, stable, 0, &p1, &s1), 1);
  char *a = static_cast<char *>(p0), *b = static_cast<char *>(p1);
  int32_t out = -1;
  // 100 bytes hold no whole page: nothing changes.
  EXPECT_EQ(skgmsprotect(&e, &cx, hd, plain, a + 10, 100, SKGM_PROT_NONE, &out), 1);
  EXPECT_EQ(out, SKGM_PROT_RW);
  EXPECT_EQ(qt::write_faults(a + 10), 0);
  // Two pages and a byte from one byte past a page protect one page.
  EXPECT_EQ(skgmsprotect(&e, &cx, hd, plain, a + 1, 2 * page + 1, SKGM_PROT_READ, &out), 1);
  EXPECT_EQ(out, SKGM_PROT_READ);
  EXPECT_EQ(qt::write_faults(a + page - 1), 0);
  EXPECT_EQ(qt::write_faults(a + page), 1);
  EXPECT_EQ(qt::write_faults(a + 2 * page - 1), 1);
  EXPECT_EQ(qt::write_faults(a + 2 * page), 0);
  EXPECT_EQ(skgmsprotect(&e, &cx, hd, plain, a + page, page, SKGM_PROT_RW, &out), 1);
  EXPECT_EQ(qt::write_faults(a + page), 0);
  // An area with flags changes nothing unless the host asks for it.
  EXPECT_EQ(skgmsprotect(&e, &cx, hd, stable, b, page, SKGM_PROT_READ, &out), 1);
  EXPECT_EQ(qt::write_faults(b), 0);
  h.params["_shmprotect"] = 1;
  EXPECT_EQ(skgmsprotect(&e, &cx, hd, stable, b, page, SKGM_PROT_READ, &out), 1);
  EXPECT_EQ(qt::write_faults(b), 1);
  EXPECT_EQ(skgmsprotect(&e, &cx, hd, stable, b, page, SKGM_PROT_RW, &out), 1);
  // Refusals.
  EXPECT_EQ(skgmsprotect(&e, &cx, hd, plain, a, page, 6, &out), 0);
  EXPECT_EQ(h.args.at(0), 22u);
  EXPECT_EQ(skgmpprotect(&e, &cx, a, page, 6, &out), 0);
  EXPECT_EQ(h.args.at(0), 11u);
  EXPECT_EQ(skgmsprotect(&e, &cx, hd, 2, a, page, 1, &out), 0);
  EXPECT_EQ(h.args.at(0), 7u);
  int32_t method = 0;
  EXPECT_EQ(skgmsgprotectmethod(&e, &cx, hd, plain, page, 0, &method), 1);
  EXPECT_EQ(method, 1);
  // Validation flags and lock requests.
  EXPECT_EQ(skgmsvalidate(&e, &cx, hd, plain, reinterpret_cast<uintptr_t>(a), page, 0x3, nullptr, nullptr), 0);
  EXPECT_EQ(h.args.at(0), 20u);
  EXPECT_EQ(skgmsvalidate(&e, &cx, hd, plain, 0, page, 0x1, nullptr, nullptr), 0);
  EXPECT_EQ(h.args.at(0), 21u);
  int32_t res = -1;
  EXPECT_EQ(skgmsvalidate(&e, &cx, hd, plain, reinterpret_cast<uintptr_t>(a), page, 0x11, &res, nullptr), 1);
  EXPECT_EQ(res, 1);
  EXPECT_EQ(skgmslock(&e, &cx, hd, plain, a + s0 - 10, 20, 16, &res, nullptr), 0);
  EXPECT_EQ(h.args.at(0), 18u);
  int dummy;
  EXPECT_EQ(skgmslock(&e, &cx, hd, plain, &dummy, 4, 16, &res, nullptr), 0);
  EXPECT_EQ(h.args.at(0), 19u);
  res = -1;
  EXPECT_EQ(skgmslock(&e, &cx, hd, plain, nullptr, 0, 64, &res, nullptr), 1);
  EXPECT_EQ(res, -1);  // dynamic locking is off: nothing to report
  // Window calls on an area that has no windows.
  void *w = reinterpret_cast<void *>(1);
  EXPECT_EQ(skgmmap(&e, &cx, hd, plain, 0, 1, &w), nullptr);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(e.slercoer, SKGM_EINVAL);
  EXPECT_EQ(e.slercose[0], uint32_t(SKGM_EMAPINFO));
}

TEST(RealmTokens, ProtectionTokenKeepsItsValues) {
  slerc e;
  skgm_prot_token t;
  ASSERT_EQ(skgmsgprotecttrans2gen(&e, nullptr, 0, 11, 22, 33, &t), 1);
  const uint32_t *w = reinterpret_cast<const uint32_t *>(&t);
  EXPECT_EQ(w[0], 11u);
  EXPECT_EQ(w[1], 0xffffffffu);
  EXPECT_EQ(w[2], 0u);
  EXPECT_EQ(w[3], 33u);
  EXPECT_EQ(w[4], 22u);
  EXPECT_EQ(w[5], 0xAAFF0123u);
  uint32_t a, b, c;
  ASSERT_EQ(skgmsgprotecttrans2ptr(&e, nullptr, 0, &t, &a, &b, &c), 1);
  EXPECT_EQ(a, 11u);
  EXPECT_EQ(b, 22u);
  EXPECT_EQ(c, 33u);
  t.tag = 1;
  EXPECT_EQ(skgmsgprotecttrans2ptr(&e, nullptr, 0, &t, &a, &b, &c), 0);
  EXPECT_EQ(e.slercoer, SKGM_EINVAL);
  EXPECT_EQ(skgmsgprotecttrans2gen(&e, nullptr, 0, 1, 2, 3, nullptr), 0);
}

TEST_F(Realm, PrivateRealmsCountTheirAttaches) {
  std::string name = unique_name("prv");
  skgm_handle *hd = create(name, {area("a", 1 << 20, SKGM_AF_STABLE), area("b", 3 << 20, SKGM_AF_LOCK)},
                           SKGM_RF_PRIVATE);
  ASSERT_NE(hd, nullptr);
  EXPECT_EQ(guard.fresh(), 0);  // heap memory, no System V segment
  void *p;
  uint64_t sz;
  ASSERT_EQ(skgmaddress(&e, &cx, hd, 0, 0, &p, &sz), 1);
  memset(p, 0x5a, sz);
  EXPECT_EQ(hd->subs[hd->areas[0].firstsub].addr, 0u);  // private: no placement
  skgm_cx c2, c3;
  init(c2);
  init(c3);
  skgm_realm_desc rd = realm(name, SKGM_RF_PRIVATE);
  skgm_handle *h2 = nullptr, *h3 = nullptr;
  ASSERT_EQ(skgmattach(&e, &c2, &rd, &h2), 1) << e.slercoer;
  ASSERT_EQ(skgmattach(&e, &c3, &rd, &h3), 1);
  void *p2;
  ASSERT_EQ(skgmaddress(&e, &c2, h2, 0, 0, &p2, &sz), 1);
  EXPECT_EQ(p2, p);  // the same heap memory
  uint32_t count = 0;
  ASSERT_EQ(skgmattach_count(&e, &c2, h2, &count), 1);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(skgmdetach(&e, &c3, h3), 1);
  ASSERT_EQ(skgmattach_count(&e, &c2, h2, &count), 1);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(skgmdetach(&e, &c2, h2), 1);
  skgmreset(&e, &c2);
  skgmreset(&e, &c3);
  ASSERT_EQ(skgmattach_count(&e, &cx, hd, &count), 1);
  EXPECT_EQ(count, 1u);
  // After destruction the name is free again.
  ASSERT_EQ(skgmdestroy(&e, &cx, hd), 1);
  ASSERT_EQ(skgmdetach(&e, &cx, hd), 1);
  skgm_handle *h4 = nullptr;
  skgm_cx c4;
  init(c4);
  EXPECT_EQ(skgmattach(&e, &c4, &rd, &h4), 0);
  EXPECT_EQ(e.slercoer, SKGM_ENOTFOUND);
  skgmreset(&e, &c4);
}

TEST_F(Realm, ConcealAndRevealKeepStableContents) {
  std::string name = unique_name("cov");
  skgm_handle *hd = create(name, {area("s", 2 << 20, SKGM_AF_STABLE | SKGM_AF_CONTIG)});
  ASSERT_NE(hd, nullptr);
  void *p;
  uint64_t sz;
  ASSERT_EQ(skgmaddress(&e, &cx, hd, 0, 0, &p, &sz), 1);
  memset(p, 0x3c, sz);
  ASSERT_EQ(skgmconceal(&e, &cx, hd), 1);
  EXPECT_EQ(qt::read_faults(static_cast<char *>(p)), 1);
  EXPECT_EQ(cx.realms, hd);  // the handle stays
  // Its tables are not mapped: everything but reveal and detach is refused.
  uint32_t v;
  EXPECT_EQ(skgmgetcookie(&e, &cx, hd, 0, &v), 0);
  EXPECT_EQ(h.label, "SKGMBADHANDLE");
  EXPECT_EQ(skgmaddress(&e, &cx, hd, 0, 0, &p, &sz), 0);
  EXPECT_EQ(skgmdestroy(&e, &cx, hd), 0);
  EXPECT_EQ(h.args, (std::vector<uint64_t>{3, 1, 0, 0}));
  ASSERT_EQ(skgmreveal(&e, &cx, hd), 1) << e.slercoer;
  EXPECT_EQ(static_cast<unsigned char *>(p)[sz - 1], 0x3c);
  void *again;
  ASSERT_EQ(skgmaddress(&e, &cx, hd, 0, 0, &again, &sz), 1);
  EXPECT_EQ(again, p);
  // Revealing what is attached is refused; a concealed handle detaches.
  EXPECT_EQ(skgmreveal(&e, &cx, hd), 0);
  ASSERT_EQ(skgmconceal(&e, &cx, hd), 1);
  uint32_t id = hd->hdr.segid;
  skgm_realm_desc rd = realm(name);
  skgm_cx c2;
  init(c2);
  skgm_handle *h2 = nullptr;
  ASSERT_EQ(skgmattach(&e, &c2, &rd, &h2), 1);
  ASSERT_EQ(skgmdestroy(&e, &c2, h2), 1);
  ASSERT_EQ(skgmdetach(&e, &c2, h2), 1);
  skgmreset(&e, &c2);
  EXPECT_EQ(skgmdetach(&e, &cx, hd), 1);
  EXPECT_EQ(cx.realms, nullptr);
  struct shmid_ds ds;
  EXPECT_NE(shmctl(int(id), IPC_STAT, &ds), 0);
}

TEST_F(Realm, ApplyWalksTheSubAreasOfTheRange) {
  cx.largestsize = 4 << 20;
  skgm_handle *hd = create(unique_name("apl"), {area("a", 9 << 20, 0), area("b", 1 << 20, SKGM_AF_STABLE)});
  ASSERT_NE(hd, nullptr);
  struct Seen {
    std::vector<uint64_t> sizes;
  } seen;
  auto fn = [](slerc *, skgm_cx *, skgm_handle *, skgm_area_ent *, void *addr, uint32_t lo, uint32_t hi,
               uintptr_t *word, void *arg) -> int {
    if (reinterpret_cast<uintptr_t>(addr) != *word) return 0;
    static_cast<Seen *>(arg)->sizes.push_back((uint64_t(hi) << 32) | lo);
    return 1;
  };
  ASSERT_EQ(skgmapply(&e, &cx, hd, 0, 2, fn, &seen), 1);
  uint64_t total = 0;
  for (uint64_t s : seen.sizes) total += s;
  uint32_t n;
  skgm_area_desc d[2];
  uint32_t ns[2];
  ASSERT_EQ(skgminspect(&e, &cx, hd, nullptr, &n, 2, d, ns), 1);
  EXPECT_EQ(seen.sizes.size(), ns[0] + ns[1]);
  EXPECT_GE(total, (9u << 20) + (1u << 20));
  EXPECT_EQ(skgmapply(&e, &cx, hd, 1, 2, fn, &seen), 0);
  EXPECT_EQ(h.args.at(0), 14u);
}

TEST_F(Realm, StableAddressSearchOverTheSlotMap) {
  slerc r;
  uint64_t S = sskgmqsubareasz();
  // Two pages mapped in the window, at slots 3 and 7.
  char *m3 = static_cast<char *>(mmap(reinterpret_cast<void *>(SKGM_SLOT_BASE + 3 * S), 4096, PROT_READ,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
  char *m7 = static_cast<char *>(mmap(reinterpret_cast<void *>(SKGM_SLOT_BASE + 7 * S), 4096, PROT_READ,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
  if (m3 != reinterpret_cast<char *>(SKGM_SLOT_BASE + 3 * S) || m7 != reinterpret_cast<char *>(SKGM_SLOT_BASE + 7 * S))
    GTEST_SKIP() << "the window is in use in this process";
  // The search starts at the lowest used slot: a size of exactly 3 slots
  // needs 4 free ones and passes over 4..7; a byte less fits in 4..6.
  uintptr_t addr = 0;
  ASSERT_EQ(sskgmqstable(&r, &cx, 3 * S, 0, &addr, 0), 1);
  EXPECT_EQ(addr, SKGM_SLOT_BASE + 8 * S);
  addr = 0;
  ASSERT_EQ(sskgmqstable(&r, &cx, 3 * S - 1, 0, &addr, 0), 1);
  EXPECT_EQ(addr, SKGM_SLOT_BASE + 4 * S);
  EXPECT_EQ(sskgm_slot_used(&cx, 3), 1);
  EXPECT_EQ(sskgm_slot_used(&cx, 2), 0);
  // A requested address whose slots are partly in use fails with 27123.
  addr = SKGM_SLOT_BASE + 5 * S;
  EXPECT_EQ(sskgmqstable(&r, &cx, 2 * S, SKGM_AF_FIXED, &addr, 0), 0);
  EXPECT_EQ(r.slercoer, SKGM_EATTACH);
  addr = SKGM_SLOT_BASE + 4 * S;
  EXPECT_EQ(sskgmqstable(&r, &cx, 2 * S, SKGM_AF_FIXED, &addr, 0), 1);
  EXPECT_EQ(addr, SKGM_SLOT_BASE + 4 * S);
  // Without the system's list only the realm's own segments count.
  setenv("DISABLE_BLOCK_OTHER", "1", 1);
  addr = 0;
  ASSERT_EQ(sskgmqstable(&r, &cx, 3 * S, 0, &addr, 0), 1);
  EXPECT_EQ(addr, uintptr_t(SKGM_SLOT_BASE));
  unsetenv("DISABLE_BLOCK_OTHER");
  munmap(m3, 4096);
  munmap(m7, 4096);
  // A private realm gets no placement.
  addr = 5;
  ASSERT_EQ(sskgmqstable(&r, &cx, S, 0, &addr, 1), 1);
  EXPECT_EQ(addr, 0u);
  // A realm's segment is marked while it is attached.
  skgm_handle *hd = create(unique_name("slot"), {area("f", 2 << 20, SKGM_AF_CONTIG | SKGM_AF_STABLE | SKGM_AF_FIXED,
                                                      uint32_t(SKGM_SLOT_BASE + 2 * S))});
  ASSERT_NE(hd, nullptr);
  addr = SKGM_SLOT_BASE + 2 * S;
  EXPECT_EQ(sskgmqstable(&r, &cx, S, SKGM_AF_FIXED, &addr, 0), 0);
  EXPECT_EQ(sskgm_slot_used(&cx, 2), 1);
}

TEST_F(Realm, SegmentBackEndsReportTheirFailures) {
  size_t page = cx.protectsize;
  int32_t err = 0;
  // System V: an existing key is retried, then refused with EEXIST.
  std::string name = unique_name("be");
  uint32_t key = skgmhash(name.data(), uint32_t(name.size()));
  int32_t id = sskgmget(&e, &cx, key, 1, page, nullptr, &err, 0);
  ASSERT_GE(id, 0) << err;
  EXPECT_EQ(cx.storagekind, 3u);
  uint64_t t0 = slrt_clock_ns(SLRT_CLOCK_MONOTONIC);
  EXPECT_EQ(sskgmget(&e, &cx, key, 1, page, nullptr, &err, 0), -1);
  EXPECT_GE(slrt_clock_ns(SLRT_CLOCK_MONOTONIC) - t0, 20000u);  // ten naps of 2 us at least
  EXPECT_EQ(err, EEXIST);
  EXPECT_EQ(e.slercoer, SKGM_ECREATE);
  EXPECT_EQ(sskgmget(&e, &cx, key, 0, 0, nullptr, &err, 0), id);
  uint64_t v = 0;
  ASSERT_EQ(sskgmstat(&e, &cx, id, &v, 1, 0), 1);
  EXPECT_GE(v, page);
  ASSERT_EQ(sskgmstat(&e, &cx, id, &v, 2, 0), 1);
  EXPECT_EQ(v, 0u);
  ASSERT_EQ(sskgmrm(&e, &cx, id, nullptr, 0), 1);
  h.trace.clear();
  EXPECT_EQ(sskgmrm(&e, &cx, id, nullptr, 0), 0);
  EXPECT_EQ(e.slercoer, SKGM_EREMOVE);
  EXPECT_EQ(h.trace.rfind("skgm error 27120: errno = ", 0), 0u);
  EXPECT_EQ(sskgmstat(&e, &cx, id, &v, 1, 0), 0);
  EXPECT_EQ(e.slercoer, SKGM_EQUERY);

  // Private segments: keys, sizes and ids of this process.
  int32_t p1 = sskgmget(&e, &cx, 77, 1, 3 * page, nullptr, &err, 1);
  ASSERT_GT(p1, 0);
  EXPECT_EQ(p1, sskgmmemid);
  struct Case {
    uint32_t key;
    int create;
    uint64_t size;
    int32_t code;
    int32_t err;
  } cases[] = {{77, 1, page, SKGM_ECREATE, EEXIST},
               {77, 0, 4 * page, SKGM_ECREATE, EINVAL},
               {78, 0, 0, SKGM_ECREATE, ENOENT}};
  for (const Case &c : cases) {
    EXPECT_EQ(sskgmget(&e, &cx, c.key, c.create, c.size, nullptr, &err, 1), -1) << c.key;
    EXPECT_EQ(e.slercoer, c.code);
    EXPECT_EQ(err, c.err);
  }
  EXPECT_EQ(sskgmget(&e, &cx, 77, 0, 2 * page, nullptr, &err, 1), p1);
  void *a = nullptr, *b = nullptr;
  ASSERT_EQ(sskgmat(&e, &cx, p1, 0, nullptr, nullptr, &a, 1), 1);
  ASSERT_EQ(sskgmat(&e, &cx, p1, 0, nullptr, nullptr, &b, 1), 1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % page, 0u);
  EXPECT_EQ(static_cast<char *>(a)[3 * page - 1], 0);
  EXPECT_EQ(sskgmdt(&e, &cx, p1, 0, nullptr, reinterpret_cast<uintptr_t>(a), 1), 1);
  ASSERT_EQ(sskgmstat(&e, &cx, p1, &v, 2, 1), 1);
  EXPECT_EQ(v, 1u);
  ASSERT_EQ(sskgmstat(&e, &cx, p1, &v, 1, 1), 1);
  EXPECT_EQ(v, 3 * page);
  // Removed while attached: gone for lookups, memory kept until the detach.
  ASSERT_EQ(sskgmrm(&e, &cx, p1, nullptr, 1), 1);
  EXPECT_EQ(sskgmget(&e, &cx, 77, 0, 0, nullptr, &err, 1), -1);
  static_cast<char *>(b)[0] = 1;
  EXPECT_EQ(sskgmdt(&e, &cx, p1, 0, nullptr, reinterpret_cast<uintptr_t>(b), 1), 1);
  EXPECT_EQ(sskgmat(&e, &cx, p1, 0, nullptr, nullptr, &a, 1), 0);
  EXPECT_EQ(e.slercoer, SKGM_EATTACH);
  EXPECT_EQ(sskgmrm(&e, &cx, p1, nullptr, 1), 0);
  EXPECT_EQ(e.slercoer, SKGM_EREMOVE);
  EXPECT_EQ(sskgmstat(&e, &cx, p1, &v, 1, 1), 0);
  EXPECT_EQ(e.slercoer, SKGM_EQUERY);
}

TEST_F(Realm, HugePagesAndLockingInMemory) {
  // Huge pages the system refuses are given up for later segments until a
  // segment is removed; one taken sets the used bit.
  std::string name = unique_name("huge");
  bool wanted = (cx.hugetlb & 5) == 5;
  skgm_handle *hd = create(name, {area("a", 1 << 20, 0)});
  ASSERT_NE(hd, nullptr);
  if (wanted) {
    EXPECT_TRUE((cx.hugetlb & 2) || !(cx.hugetlb & 4)) << cx.hugetlb;
  }
  ASSERT_EQ(skgmdestroy(&e, &cx, hd), 1);
  ASSERT_EQ(skgmdetach(&e, &cx, hd), 1);
  EXPECT_EQ(cx.hugetlb & 6, 4u);  // usable again, none in use
  // Locking in memory either holds or fails with 27126 and no segment left.
  h.trace.clear();
  skgm_realm_desc rd = realm(unique_name("lock"));
  std::vector<skgm_area_desc> areas = {area("l", 1 << 20, SKGM_AF_LOCK)};
  skgm_handle *lk = nullptr;
  const int before = guard.fresh();
  if (skgmcreate(&e, &cx, &rd, 1, areas.data(), &lk)) {
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(int(lk->hdr.segid), IPC_STAT, &ds), 0);
    EXPECT_TRUE(ds.shm_perm.mode & SHM_LOCKED);
    EXPECT_EQ(skgmdestroy(&e, &cx, lk), 1);
    EXPECT_EQ(skgmdetach(&e, &cx, lk), 1);
  } else {
    // The planner turns the errno into its own code.
    EXPECT_TRUE(e.slercoer == SKGM_ECREATE || e.slercoer == SKGM_ENOROOM) << e.slercoer;
    EXPECT_NE(h.trace.find("skgm error 27126: errno = "), std::string::npos) << h.trace;
    EXPECT_EQ(guard.fresh(), before);
  }
}

TEST_F(Realm, RealmMadeByAKilledCreatorStaysWholeOrAbsent) {
  // A creator killed at any system call of the creation leaves either no
  // findable realm or a whole one; once created and filled, the realm and
  // its contents outlive it. The child says 'b' before the creation, 'c'
  // after it and 'd' once the realm is filled.
  auto creator = [this](const std::string &name) {
    return [this, name](qt::StepPipe &steps) {
      skgm_cx c;
      memset(&c, 0, sizeof c);
      c.mode = 0600;
      slerc r;
      if (!skgminit(&r, &c, &table, nullptr)) return 1;
      c.largestsize = 4 << 20;
      skgm_realm_desc rd = realm(name);
      std::vector<skgm_area_desc> areas = {area("data", 6 << 20, 0), area("st", 1 << 20, SKGM_AF_STABLE)};
      skgm_handle *hd = nullptr;
      steps.say('b');
      if (!skgmcreate(&r, &c, &rd, 2, areas.data(), &hd)) return 2;
      steps.say('c');
      void *p;
      uint64_t sz;
      skgmaddress(&r, &c, hd, 0, 0, &p, &sz);
      memset(p, 0x77, sz);
      skgmsetcookie(&r, &c, hd, 0, 99);
      steps.say('d');
      return 0;
    };
  };
  // The calls between 'b' and 'c' of a creation run to its end.
  int first = 0, last = 0;
  auto measure = [&] {
    pid_t pid = -1;
    std::string name = unique_name("calib");
    ASSERT_TRUE(qt::step_span(creator(name), 'b', 'c', &first, &last, &pid));
    guard.child(pid);
    skgm_realm_desc rd = realm(name);
    skgm_handle *hd = nullptr;
    ASSERT_EQ(skgmattach(&e, &cx, &rd, &hd), 1);
    EXPECT_EQ(skgmdestroy(&e, &cx, hd), 1);
    EXPECT_EQ(skgmdetach(&e, &cx, hd), 1);
    guard.cleanup();
  };
  // A child killed at call `at`, or once filled when at is 0; what it
  // left is then whole or absent. *landed when the kill came between the
  // child's 'b' and 'c'.
  auto killAt = [&](int at, bool *landed) {
    SCOPED_TRACE(at);
    qt::StepPipe steps;
    std::string name = unique_name("kill");
    pid_t pid = -1;
    auto body = creator(name);
    qt::killed_at_syscall([&] { return body(steps); },
                          [&](int n) { return at ? n == at : steps.has('d'); }, &pid);
    guard.child(pid);
    const bool began = steps.has('b'), made = steps.has('c'), filled = steps.has('d');
    *landed = began && !made;
    if (!at) {
      ASSERT_TRUE(filled) << steps.seen();
    }
    skgm_realm_desc rd = realm(name);
    skgm_handle *hd = nullptr;
    if (skgmattach(&e, &cx, &rd, &hd)) {
      void *p;
      uint64_t sz;
      ASSERT_EQ(skgmaddress(&e, &cx, hd, 0, 0, &p, &sz), 1);
      uint32_t n;
      skgm_area_desc d[2];
      uint32_t ns[2];
      ASSERT_EQ(skgminspect(&e, &cx, hd, nullptr, &n, 2, d, ns), 1);
      EXPECT_EQ(n, 2u);
      if (filled) {
        uint32_t v = 0;
        ASSERT_EQ(skgmgetcookie(&e, &cx, hd, 0, &v), 1);
        EXPECT_EQ(v, 99u);
        EXPECT_EQ(static_cast<unsigned char *>(p)[sz - 1], 0x77);
      }
      EXPECT_EQ(skgmdestroy(&e, &cx, hd), 1);
      EXPECT_EQ(skgmdetach(&e, &cx, hd), 1);
    } else {
      EXPECT_EQ(e.slercoer, SKGM_ENOTFOUND);
      EXPECT_FALSE(made) << "a realm whose creation returned is findable";
    }
    guard.cleanup();
  };
  ASSERT_NO_FATAL_FAILURE(measure());
  // Kills spread over the creation's calls. On a loaded machine a creation
  // makes a few calls more or fewer than the measured one, so a kill may
  // land before or after it: the span is then measured again and the same
  // point tried again, until every point landed (up to a bound).
  const int span = last - first + 1, wanted = std::min(span, 10), most = 3 * wanted;
  int landed = 0, kills = 0;
  for (; landed < wanted && kills < most; ++kills) {
    const int at = first + (last - first) * landed / std::max(wanted - 1, 1);
    bool in = false;
    ASSERT_NO_FATAL_FAILURE(killAt(at, &in));
    if (in)
      ++landed;
    else
      ASSERT_NO_FATAL_FAILURE(measure());
  }
  EXPECT_EQ(landed, wanted) << "kills inside the creation, of " << kills;
  // Then two after the filling.
  for (int i = 0; i < 2; ++i) {
    bool in = false;
    ASSERT_NO_FATAL_FAILURE(killAt(0, &in));
  }
}

}  // namespace
