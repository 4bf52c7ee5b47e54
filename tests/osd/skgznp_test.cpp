#include "osd/skgznp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "support/testutil.h"
#include "support/testheap.h"

namespace {

// An allocator that counts, and fails from a chosen call on.
struct Alloc {
  int calls = 0;
  int live = 0;
  int fail_from = -1;  // the call number that fails first, -1 never
};

void *a_malloc(void *c, size_t n) {
  Alloc *a = static_cast<Alloc *>(c);
  int call = a->calls++;
  if (a->fail_from >= 0 && call >= a->fail_from) return nullptr;
  ++a->live;
  return qt::heap_alloc(n, "skgznp");
}

void a_free(void *c, void *p) {
  --static_cast<Alloc *>(c)->live;
  qt::heap_free(p, "skgznp");
}

int g_dumps = 0;
void dump_cb(skgcbctx *) { ++g_dumps; }

skgcb g_with_dump = [] {
  skgcb c{};
  c.stackdump_skgcb = dump_cb;
  return c;
}();
skgcb g_plain{};

struct Service {
  Alloc alloc;
  skgznp_cb *cb = nullptr;
  skgznp_ctx *ctx = nullptr;
  slos se{};
  explicit Service(skgcb *cbs = &g_with_dump) {
    EXPECT_EQ(skgznp_cbinit(cbs, nullptr, a_malloc, a_free, &alloc, &cb, &se), 0);
    EXPECT_EQ(skgznp_ini(cb, &ctx, &se), 0);
  }
  ~Service() {
    skgznp_fini(ctx, &se);
    EXPECT_EQ(alloc.live, 0) << "memory left behind";
  }
};

// A listening pipe in a temporary directory, one accepted connection and
// the client end.
struct Link {
  Service &s;
  qt::TempDir dir;
  std::string name = dir / "pipe";
  skgznp_pipe *lp = nullptr, *server = nullptr, *client = nullptr;
  explicit Link(Service &svc, int32_t nonblock_server = 0) : s(svc) {
    EXPECT_EQ(skgznp_create(s.ctx, name.c_str(), 1, &lp, &s.se), 0);
    EXPECT_EQ(skgznp_connect(s.ctx, name.c_str(), 0, 0, &client, &s.se), 0);
    EXPECT_EQ(skgznp_accept(s.ctx, lp, 2000, nonblock_server, &server, &s.se), 0);
  }
  ~Link() {
    for (skgznp_pipe *p : {client, server, lp})
      if (p) skgznp_close(s.ctx, p, &s.se);
  }
  void raw_send(const void *data, size_t n) {
    ASSERT_EQ(send(client->fd_skgznp_pipe, data, n, 0), ssize_t(n));
  }
};

std::vector<unsigned char> message(uint32_t size, uint32_t magic = SKGZNP_MAGIC, uint32_t fill = 0) {
  std::vector<unsigned char> m(size < 24 ? 24 : size, 0);
  skgznp_msg_hdr h{};
  h.size_skgznp_msg_hdr = size;
  h.magic_skgznp_msg_hdr = magic;
  h.user_skgznp_msg_hdr[0] = fill;
  h.frgoff_skgznp_msg_hdr = 24;
  memcpy(m.data(), &h, sizeof h);
  for (size_t i = 24; i < m.size(); ++i) m[i] = static_cast<unsigned char>(i);
  return m;
}

std::string tag_of(const slos &e) { return e.location_slos; }

}  // namespace

TEST(SkgznpNames, PathRules) {
  const std::string rel97(97, 'r'), rel98(98, 'r');
  const std::string abs103 = "/" + std::string(102, 'a'), abs104 = "/" + std::string(103, 'a');
  struct Case {
    const char *name;
    int32_t rc;
    std::string path;
  };
  const Case cases[] = {
      {nullptr, 0, "/var/tmp/.talvek/master_quillod"},
      {"", 0, "/var/tmp/.talvek/master_quillod"},
      {"qpipe", 0, "/tmp/qpipe"},
      {rel97.c_str(), 0, "/tmp/" + rel97},
      {rel98.c_str(), 56812, ""},
      {abs103.c_str(), 0, abs103},
      {abs104.c_str(), 56812, ""},
      // A "." or ".." component would leave the directory the name gives.
      {"../etc/evil", 56807, ""},
      {"a/../../etc/evil", 56807, ""},
      {"./qpipe", 56807, ""},
      {"..", 56807, ""},
      {"/var/tmp/.talvek/../../etc/evil", 56807, ""},
      {"/var/tmp/./x", 56807, ""},
      {"a..b/.x/..y", 0, "/tmp/a..b/.x/..y"},
  };
  for (const Case &c : cases) {
    char buf[108];
    EXPECT_EQ(skgznp_sanitize_name(c.name, buf, sizeof buf), c.rc) << (c.name ? c.name : "(null)");
    if (c.rc == 0) {
      EXPECT_EQ(buf, c.path);
    }
  }
  EXPECT_EQ(std::string("/tmp/" + rel97).size(), 102u);
  EXPECT_STREQ(skgznp_get_default_pipename(), "/var/tmp/.talvek/master_quillod");

  Service s;
  skgznp_pipe *p = nullptr;
  EXPECT_EQ(skgznp_connect(s.ctx, abs104.c_str(), 0, 0, &p, &s.se), 56812);
  EXPECT_EQ(s.se.category_slos, 56812);
  EXPECT_EQ(tag_of(s.se), "skgznpcon1");
  EXPECT_EQ(skgznp_create(s.ctx, rel98.c_str(), 1, &p, &s.se), 56812);
  EXPECT_EQ(tag_of(s.se), "skgznpcre1");
  // Every entry point refuses a name that climbs out, creating nothing.
  const char *evil = "../tmp/qt_evil_pipe";
  EXPECT_EQ(skgznp_create(s.ctx, evil, 1, &p, &s.se), 56807);
  EXPECT_EQ(tag_of(s.se), "skgznpcre1");
  EXPECT_EQ(skgznp_connect(s.ctx, evil, 0, 0, &p, &s.se), 56807);
  EXPECT_EQ(skgznp_rm_pipe(s.ctx, evil, &s.se), 56807);
  struct stat st;
  EXPECT_NE(lstat("/tmp/qt_evil_pipe", &st), 0);
}

TEST(SkgznpNames, LongestAbsoluteNameWorksEndToEnd) {
  Service s;
  qt::TempDir d;
  std::string name = d.path() + "/";
  name += std::string(103 - name.size(), 'p');
  ASSERT_EQ(name.size(), 103u);
  skgznp_pipe *lp = nullptr, *c = nullptr, *sv = nullptr;
  ASSERT_EQ(skgznp_create(s.ctx, name.c_str(), 1, &lp, &s.se), 0) << s.se.location_slos;
  ASSERT_EQ(skgznp_connect(s.ctx, name.c_str(), 0, 0, &c, &s.se), 0);
  ASSERT_EQ(skgznp_accept(s.ctx, lp, 1000, 0, &sv, &s.se), 0);
  EXPECT_EQ(sv->flags_skgznp_pipe, SKGZNP_OPEN | SKGZNP_ACCEPTED | SKGZNP_BLOCKING);
  EXPECT_EQ(lp->flags_skgznp_pipe, SKGZNP_OPEN | SKGZNP_OWNPATH | SKGZNP_NONBLOCKING);
  EXPECT_EQ(c->flags_skgznp_pipe, SKGZNP_OPEN | SKGZNP_BLOCKING);
  EXPECT_EQ(skgznp_get_max_msgsz(s.ctx, c), 16384u);
  EXPECT_EQ(skgznp_get_max_msgsz(s.ctx, nullptr), 16384u);
  EXPECT_EQ(skgznp_close(s.ctx, c, &s.se), 0);
  EXPECT_EQ(skgznp_close(s.ctx, sv, &s.se), 0);
  EXPECT_TRUE(qt::exists(name));
  EXPECT_EQ(skgznp_close(s.ctx, lp, &s.se), 0);
  EXPECT_FALSE(qt::exists(name));  // closing the listening pipe removes its path
}

TEST(SkgznpSetup, ArgumentAndAllocationFailures) {
  Alloc a;
  skgznp_cb *cb = nullptr;
  skgznp_ctx *ctx = nullptr;
  slos se{};
  EXPECT_EQ(skgznp_cbinit(&g_plain, nullptr, nullptr, a_free, &a, &cb, &se), 56807);
  EXPECT_EQ(tag_of(se), "skgznpcbini1");
  EXPECT_EQ(skgznp_cbinit(nullptr, nullptr, a_malloc, a_free, &a, &cb, &se), 56807);
  a.fail_from = 0;
  EXPECT_EQ(skgznp_cbinit(&g_plain, nullptr, a_malloc, a_free, &a, &cb, &se), 56823);
  EXPECT_STREQ(se.opname_slos, "mallocfn");
  EXPECT_EQ(tag_of(se), "skgznpcbini2");
  a = Alloc{};
  a.fail_from = 1;
  ASSERT_EQ(skgznp_cbinit(&g_plain, nullptr, a_malloc, a_free, &a, &cb, &se), 0);
  EXPECT_EQ(skgznp_ini(cb, &ctx, &se), 56823);
  EXPECT_STREQ(se.opname_slos, "malloc_cb");
  EXPECT_EQ(tag_of(se), "skgznpini2");
  EXPECT_EQ(skgznp_ini(nullptr, &ctx, &se), 56807);
  EXPECT_EQ(tag_of(se), "skgznpini1");
  EXPECT_EQ(skgznp_fini(nullptr, &se), 56807);
  EXPECT_EQ(tag_of(se), "skgznpcln1");
  a_free(&a, cb);
  EXPECT_EQ(a.live, 0);
}

TEST(SkgznpCreate, InUsePaths) {
  Service s;
  qt::TempDir d;
  std::string name = d / "pipe";
  skgznp_pipe *first = nullptr, *second = nullptr;
  ASSERT_EQ(skgznp_create(s.ctx, name.c_str(), 1, &first, &s.se), 0);
  EXPECT_EQ(skgznp_create(s.ctx, name.c_str(), 1, &second, &s.se), 56810);
  EXPECT_EQ(s.se.category_slos, 56810);
  EXPECT_STREQ(s.se.opname_slos, "bind");
  EXPECT_EQ(tag_of(s.se), "skgznpcre3");
  // The first pipe still owns its path and takes connections.
  skgznp_pipe *c = nullptr, *sv = nullptr;
  ASSERT_EQ(skgznp_connect(s.ctx, name.c_str(), 0, 0, &c, &s.se), 0);
  ASSERT_EQ(skgznp_accept(s.ctx, first, 1000, 0, &sv, &s.se), 0);
  skgznp_close(s.ctx, c, &s.se);
  skgznp_close(s.ctx, sv, &s.se);

  // Not exclusive: a socket left behind is taken over.
  std::string stale = d / "stale";
  skgznp_pipe *old = nullptr, *fresh = nullptr;
  ASSERT_EQ(skgznp_create(s.ctx, stale.c_str(), 1, &old, &s.se), 0);
  close(old->fd_skgznp_pipe);  // as if its owner had died
  old->flags_skgznp_pipe &= ~SKGZNP_OWNPATH;
  ASSERT_EQ(skgznp_create(s.ctx, stale.c_str(), 0, &fresh, &s.se), 0) << s.se.location_slos;
  ASSERT_EQ(skgznp_connect(s.ctx, stale.c_str(), 0, 0, &c, &s.se), 0);
  ASSERT_EQ(skgznp_accept(s.ctx, fresh, 1000, 0, &sv, &s.se), 0);
  skgznp_close(s.ctx, c, &s.se);
  skgznp_close(s.ctx, sv, &s.se);
  old->fd_skgznp_pipe = dup(0);  // something valid for close to close
  skgznp_close(s.ctx, old, &s.se);
  skgznp_close(s.ctx, fresh, &s.se);

  // A path that is no socket is never removed.
  std::string file = d / "file";
  { std::ofstream(file) << "keep"; }
  EXPECT_EQ(skgznp_create(s.ctx, file.c_str(), 0, &second, &s.se), 56813);
  EXPECT_EQ(s.se.category_slos, 56824);
  EXPECT_EQ(tag_of(s.se), "skgznpcre4");
  EXPECT_EQ(qt::read_file(file), "keep");
  skgznp_close(s.ctx, first, &s.se);
}

TEST(SkgznpIo, MessagesRoundTripWhole) {
  Service s;
  Link l(s);
  // A header-only message, then a full-size one, then one in between.
  auto m0 = message(24, SKGZNP_MAGIC, 7);
  auto m1 = message(16384);
  auto m2 = message(100);
  for (auto *m : {&m0, &m1, &m2}) {
    ASSERT_EQ(skgznp_write_msg(s.ctx, l.client, reinterpret_cast<skgznp_msg_hdr *>(m->data()), 0,
                               &s.se), 0);
  }
  for (auto *m : {&m0, &m1, &m2}) {
    skgznp_msg_hdr *got = nullptr;
    ASSERT_EQ(skgznp_read_msg(s.ctx, l.server, 2000, &got, &s.se), 0) << s.se.location_slos;
    ASSERT_EQ(got->size_skgznp_msg_hdr, m->size());
    EXPECT_EQ(memcmp(got, m->data(), m->size()), 0);
    skgznp_release_msg(s.ctx, got);
  }
  skgznp_release_msg(s.ctx, nullptr);
}

TEST(SkgznpIo, NothingReady) {
  Service s;
  Link l(s);
  skgznp_msg_hdr *got = nullptr;
  EXPECT_EQ(skgznp_read_msg(s.ctx, l.server, 0, &got, &s.se), 56811);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(skgznp_read_msg(s.ctx, l.server, 500, &got, &s.se), 56811);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 450);
  EXPECT_LT(ms, 15000);
  EXPECT_EQ(got, nullptr);
  skgznp_pipe *none = nullptr;
  EXPECT_EQ(skgznp_accept(s.ctx, l.lp, 50, 0, &none, &s.se), 56811);

  // The non-blocking read on a non-blocking connection finds nothing too.
  Link nb(s, 1);
  EXPECT_EQ(nb.server->flags_skgznp_pipe & SKGZNP_NONBLOCKING, SKGZNP_NONBLOCKING);
  EXPECT_EQ(skgznp_read_msg_no_block(s.ctx, nb.server, &got, &s.se), 56811);
  auto m = message(40);
  nb.raw_send(m.data(), m.size());
  ASSERT_TRUE(qt::wait_until([&] {
    return skgznp_read_msg_no_block(s.ctx, nb.server, &got, &s.se) == 0;
  }, 30000)) << "the message sent never became readable";
  EXPECT_EQ(got->size_skgznp_msg_hdr, 40u);
  skgznp_release_msg(s.ctx, got);
}

TEST(SkgznpIo, BadHeadersAreRefusedBeforeAllocating) {
  struct Case {
    uint32_t size, magic;
    int32_t rc, code;
    uint32_t errword;
    const char *tag, *nbtag;
  };
  const Case cases[] = {
      {64, 0xDEADBEEF, 56819, 56819, 0xDEADBEEF, "skgznprm3", "skgznprmnb2"},
      {0, SKGZNP_MAGIC, 56816, 56816, 0, "skgznprm7", "skgznprmnb6"},
      {23, SKGZNP_MAGIC, 56816, 56816, 23, "skgznprm7", "skgznprmnb6"},
      {16385, SKGZNP_MAGIC, 56816, 56816, 16385, "skgznprm7", "skgznprmnb6"},
      {0xFFFFFFFF, SKGZNP_MAGIC, 56816, 56816, 0xFFFFFFFF, "skgznprm7", "skgznprmnb6"},
  };
  for (const Case &c : cases) {
    for (bool nb : {false, true}) {
      Service s;
      Link l(s);
      auto m = message(24, c.magic);
      memcpy(m.data(), &c.size, 4);
      l.raw_send(m.data(), 24);
      int before = s.alloc.calls;
      skgznp_msg_hdr *got = nullptr;
      if (nb) usleep(20000);  // let the bytes arrive before the non-blocking read
      int32_t rc = nb ? skgznp_read_msg_no_block(s.ctx, l.server, &got, &s.se)
                      : skgznp_read_msg(s.ctx, l.server, 2000, &got, &s.se);
      EXPECT_EQ(rc, c.rc) << c.size << " " << nb;
      EXPECT_EQ(s.se.category_slos, c.code);
      EXPECT_EQ(s.se.depinfo_slos, c.errword);
      EXPECT_EQ(tag_of(s.se), nb ? c.nbtag : c.tag);
      EXPECT_EQ(s.alloc.calls, before) << "nothing may be allocated for a refused header";
      EXPECT_EQ(got, nullptr);
    }
  }
}

TEST(SkgznpIo, ShortHeaderNeverUsesMissingBytes) {
  Service s;
  Link l(s);
  auto m = message(64);
  l.raw_send(m.data(), 10);
  usleep(20000);
  g_dumps = 0;
  int before = s.alloc.calls;
  skgznp_msg_hdr *got = nullptr;
  EXPECT_EQ(skgznp_read_msg(s.ctx, l.server, 1000, &got, &s.se), 56816);
  EXPECT_EQ(g_dumps, 1);
  EXPECT_EQ(s.se.depinfo_slos, 10u);
  EXPECT_EQ(tag_of(s.se), "skgznprm6");
  EXPECT_EQ(s.alloc.calls, before);
}

TEST(SkgznpIo, PeerGoneAndLocalShutdown) {
  {
    Service s;
    Link l(s);
    skgznp_close(s.ctx, l.client, &s.se);
    l.client = nullptr;
    skgznp_msg_hdr *got = nullptr;
    EXPECT_EQ(skgznp_read_msg(s.ctx, l.server, 1000, &got, &s.se), 56822);
    auto m = message(24);
    int32_t rc = 0;
    // The first send may still land in the buffer of a closing socket.
    for (int i = 0; i < 3 && rc == 0; ++i)
      rc = skgznp_write_msg(s.ctx, l.server, reinterpret_cast<skgznp_msg_hdr *>(m.data()), 0, &s.se);
    EXPECT_EQ(rc, 56822);
    EXPECT_EQ(tag_of(s.se), "skgznpwm2");
  }
  {
    Service s;
    Link l(s);
    EXPECT_EQ(skgznp_shutdown(s.ctx, l.server), 0);
    EXPECT_TRUE(l.server->flags_skgznp_pipe & SKGZNP_SHUT);
    skgznp_msg_hdr *got = nullptr;
    EXPECT_EQ(skgznp_read_msg(s.ctx, l.server, 1000, &got, &s.se), 56826);
  }
  {
    // A peer that goes away in the middle of a message.
    Service s;
    Link l(s);
    auto m = message(200);
    l.raw_send(m.data(), 100);
    skgznp_close(s.ctx, l.client, &s.se);
    l.client = nullptr;
    skgznp_msg_hdr *got = nullptr;
    EXPECT_EQ(skgznp_read_msg(s.ctx, l.server, 1000, &got, &s.se), 56822);
    EXPECT_EQ(got, nullptr);
  }
}

// A read with no time limit ends when the peer closes, before a message
// and in the middle of one.
TEST(SkgznpIo, UnlimitedWaitEndsWhenThePeerCloses) {
  for (size_t part : {size_t(0), size_t(100)}) {
    SCOPED_TRACE(part);
    Service s;
    Link l(s);
    auto m = message(200);
    if (part) l.raw_send(m.data(), part);
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      shutdown(l.client->fd_skgznp_pipe, SHUT_RDWR);
    });
    skgznp_msg_hdr *got = nullptr;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(skgznp_read_msg(s.ctx, l.server, -1, &got, &s.se), 56822);
    closer.join();
    EXPECT_EQ(got, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  }
}

TEST(SkgznpIo, ConnectToNothing) {
  Service s;
  qt::TempDir d;
  skgznp_pipe *c = nullptr;
  EXPECT_EQ(skgznp_connect(s.ctx, (d / "nobody").c_str(), 1000, 0, &c, &s.se), 56815);
  EXPECT_EQ(s.se.category_slos, 56815);
  EXPECT_EQ(s.se.depinfo_slos, uint32_t(ENOENT));
  EXPECT_STREQ(s.se.opname_slos, "connect");
  EXPECT_EQ(tag_of(s.se), "skgznpcon6");
}

TEST(SkgznpPaths, ChmodAndRemove) {
  Service s;
  qt::TempDir d;
  std::string name = d / "pipe";
  skgznp_pipe *lp = nullptr;
  ASSERT_EQ(skgznp_create(s.ctx, name.c_str(), 1, &lp, &s.se), 0);
  const struct { int32_t mode; mode_t bits; } modes[] = {{1, 0700}, {2, 0770}, {3, 0777}};
  for (auto &m : modes) {
    ASSERT_EQ(skgznp_chmod_pipe(s.ctx, name.c_str(), m.mode, &s.se), 0);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, m.bits) << m.mode;
  }
  slosClear(&s.se);
  EXPECT_EQ(skgznp_chmod_pipe(s.ctx, name.c_str(), 4, &s.se), 56807);
  EXPECT_EQ(s.se.category_slos, -1);
  EXPECT_STREQ(s.se.otherinfo_slos, "invalid skgznp_mode");
  EXPECT_EQ(skgznp_chmod_pipe(s.ctx, (d / "nobody").c_str(), 1, &s.se), 56824);
  EXPECT_EQ(tag_of(s.se), "skgznpchmod3");

  EXPECT_EQ(skgznp_rm_pipe(s.ctx, name.c_str(), &s.se), 0);
  EXPECT_FALSE(qt::exists(name));
  EXPECT_EQ(skgznp_rm_pipe(s.ctx, name.c_str(), &s.se), 0);  // already gone
  lp->flags_skgznp_pipe &= ~SKGZNP_OWNPATH;
  skgznp_close(s.ctx, lp, &s.se);
}

TEST(SkgznpFrags, LayoutBuildAndParse) {
  Service s;
  std::vector<uint32_t> buf(64, 0);
  auto *m = reinterpret_cast<skgznp_msg_hdr *>(buf.data());
  m->magic_skgznp_msg_hdr = SKGZNP_MAGIC;
  m->frgoff_skgznp_msg_hdr = 24;
  buf[6] = 2;  // two fragments in the table at offset 24
  auto *f1 = static_cast<unsigned char *>(skgznp_add_frag(s.ctx, m, 1, 3, 2));
  auto *f2 = static_cast<unsigned char *>(skgznp_add_frag(s.ctx, m, 2, 3, 2));
  auto *base = reinterpret_cast<unsigned char *>(m);
  EXPECT_EQ(f1 - base, 36);
  EXPECT_EQ(f2 - base, 52);  // 8 + 3 * 2 = 14, padded to 16
  EXPECT_EQ(buf[7], 36u);
  EXPECT_EQ(buf[8], 52u);
  for (int i = 0; i < 6; ++i) f2[8 + i] = static_cast<unsigned char>(0x10 + i);
  m->size_skgznp_msg_hdr = 52 + 16;

  void *frags[4];
  EXPECT_EQ(skgznp_get_msg_frags(s.ctx, m, 4, frags), 2u);
  EXPECT_EQ(frags[0], f1);
  EXPECT_EQ(frags[1], f2);
  EXPECT_EQ(skgznp_get_msg_frags(s.ctx, m, 1, frags), 1u);
  void *elems[3];
  ASSERT_EQ(skgznp_decode_frag(s.ctx, f2, elems), 3u);
  EXPECT_EQ(*static_cast<unsigned char *>(elems[2]), 0x14);

  // An empty table: the first fragment follows the count and one spare word.
  std::vector<uint32_t> b2(16, 0);
  auto *m2 = reinterpret_cast<skgznp_msg_hdr *>(b2.data());
  m2->frgoff_skgznp_msg_hdr = 24;
  EXPECT_EQ(static_cast<unsigned char *>(skgznp_add_frag(s.ctx, m2, 1, 1, 4)) -
                reinterpret_cast<unsigned char *>(m2), 32);

  // A received message whose table points outside it yields only what lies inside.
  m->size_skgznp_msg_hdr = 60;  // cuts the second fragment
  EXPECT_EQ(skgznp_get_msg_frags(s.ctx, m, 4, frags), 1u);
  buf[7] = 0xFFFFFFF0u;
  EXPECT_EQ(skgznp_get_msg_frags(s.ctx, m, 4, frags), 0u);
  buf[6] = 1000000;
  buf[7] = 36;
  EXPECT_EQ(skgznp_get_msg_frags(s.ctx, m, 4, frags), 1u);
}

TEST(SkgznpFrags, PeerChosenOffsetsNeedNotBeAligned) {
  Service s;
  // A table at offset 25 naming a fragment at offset 33: every field lies
  // off a 4-byte boundary (the sanitizer build stops on an unaligned load).
  std::vector<unsigned char> raw(80, 0);
  unsigned char *b = raw.data();
  auto put = [&](size_t off, uint32_t v) { std::memcpy(b + off, &v, 4); };
  put(0, 41 + 6);
  put(4, SKGZNP_MAGIC);
  put(20, 25);
  put(25, 1);
  put(29, 33);
  put(33, 3);   // three elements of two bytes
  put(37, 2);
  for (int i = 0; i < 6; ++i) b[41 + i] = static_cast<unsigned char>(0x20 + i);
  auto *m = reinterpret_cast<skgznp_msg_hdr *>(b);
  void *frags[2];
  ASSERT_EQ(skgznp_get_msg_frags(s.ctx, m, 2, frags), 1u);
  EXPECT_EQ(frags[0], b + 33);
  void *elems[3];
  ASSERT_EQ(skgznp_decode_frag(s.ctx, frags[0], elems), 3u);
  EXPECT_EQ(elems[2], b + 45);
  EXPECT_EQ(*static_cast<unsigned char *>(elems[2]), 0x24);

  // Elements of size 0 take no room, but their count is still bounded by
  // the message: a caller sizing its element array by the message is safe.
  put(33, 1000);
  put(37, 0);
  EXPECT_EQ(skgznp_get_msg_frags(s.ctx, m, 2, frags), 0u);
  put(33, 5);
  EXPECT_EQ(skgznp_get_msg_frags(s.ctx, m, 2, frags), 1u);
}

TEST(SkgznpCreate, LiveServersPathIsNeitherTakenNorRemoved) {
  Service s;
  qt::TempDir d;
  std::string name = d / "live";
  struct sigaction before{}, after{};
  sigaction(SIGPIPE, nullptr, &before);
  skgznp_pipe *owner = nullptr, *second = nullptr;
  ASSERT_EQ(skgznp_create(s.ctx, name.c_str(), 1, &owner, &s.se), 0);
  // Not exclusive: the second socket listens without the name.
  ASSERT_EQ(skgznp_create(s.ctx, name.c_str(), 0, &second, &s.se), 0);
  EXPECT_EQ(second->flags_skgznp_pipe & SKGZNP_OWNPATH, 0u);
  EXPECT_NE(owner->flags_skgznp_pipe & SKGZNP_OWNPATH, 0u);
  ASSERT_EQ(skgznp_close(s.ctx, second, &s.se), 0);
  // The path still leads to the first server.
  skgznp_pipe *c = nullptr, *sv = nullptr;
  ASSERT_EQ(skgznp_connect(s.ctx, name.c_str(), 0, 0, &c, &s.se), 0);
  ASSERT_EQ(skgznp_accept(s.ctx, owner, 1000, 0, &sv, &s.se), 0);
  skgznp_close(s.ctx, c, &s.se);
  skgznp_close(s.ctx, sv, &s.se);
  skgznp_close(s.ctx, owner, &s.se);
  struct stat st;
  EXPECT_NE(lstat(name.c_str(), &st), 0);   // its owner removed it
  // Creating pipes leaves the process's SIGPIPE disposition alone.
  sigaction(SIGPIPE, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(SkgznpMisuse, ClosedPipeIsAProgrammingError) {
  Service s;
  g_dumps = 0;
  skgznp_msg_hdr *got = nullptr;
  auto m = message(24);
  skgznp_pipe closed{-1, 16384, 0, nullptr};
  EXPECT_EQ(skgznp_read_msg(s.ctx, &closed, 10, &got, &s.se), 56807);
  EXPECT_EQ(skgznp_read_msg(s.ctx, nullptr, 0, &got, &s.se), 56807);
  EXPECT_EQ(skgznp_write_msg(s.ctx, &closed, reinterpret_cast<skgznp_msg_hdr *>(m.data()), 0, &s.se), 56807);
  EXPECT_EQ(skgznp_close(s.ctx, nullptr, &s.se), 56807);
  EXPECT_EQ(skgznp_shutdown(s.ctx, &closed), 56807);
  skgznp_pipe *out = nullptr;
  EXPECT_EQ(skgznp_accept(s.ctx, nullptr, 0, 0, &out, &s.se), 56807);
  EXPECT_EQ(g_dumps, 6);
}

TEST(SkgznpMisuseDeathTest, WithoutStackDumpTheProcessStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Service s(&g_plain);
  skgznp_pipe closed{-1, 16384, 0, nullptr};
  skgznp_msg_hdr *got = nullptr;
  EXPECT_DEATH(skgznp_read_msg(s.ctx, &closed, 10, &got, &s.se), "closed pipe");
}
