#include "kernel/kgg.h"

#include "kgg_host.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// head, then elements, linked into a proper ring.
void ring(kgglk *head, std::vector<kgglk *> elems) {
  elems.insert(elems.begin(), head);
  for (size_t i = 0; i < elems.size(); ++i) {
    elems[i]->next = elems[(i + 1) % elems.size()];
    elems[(i + 1) % elems.size()]->prev = elems[i];
  }
}

// The elements after head, walking forward, checking each back pointer.
std::vector<kgglk *> walk(kgglk *head) {
  std::vector<kgglk *> out;
  kgglk *q = head;
  for (int guard = 0; guard < 100; ++guard) {
    kgglk *n = q->next;
    EXPECT_EQ(n->prev, q);
    if (n == head) return out;
    out.push_back(n);
    q = n;
  }
  ADD_FAILURE() << "ring does not close";
  return out;
}

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::string hexword(const void *p) {
  char buf[32];
  snprintf(buf, sizeof buf, "%08lx", (unsigned long)p);
  return buf;
}

class Kggchk : public ::testing::Test {
 protected:
  KggHost host;
  kgsmp *ctx = host.ctx();
  kgglk head{}, a{}, b{}, c{}, link{};
};

}  // namespace

TEST_F(Kggchk, FindsLinksOnAnIntactList) {
  ring(&head, {&a, &b});
  EXPECT_EQ(kggchk(ctx, &head, &b), 1);
  EXPECT_EQ(kggchk(ctx, &head, &link), 0);
  ring(&head, {});
  EXPECT_EQ(kggchk(ctx, &head, &a), 0);  // empty list
  EXPECT_EQ(host.trace(), "");
}

TEST_F(Kggchk, RepairsAHalfInsertedLink) {
  for (int level : {0, 1}) {
    host.clearTrace();
    host.setListCheckEvent(level);
    ring(&head, {&a, &b});
    // link went in between a and b, but b still points back at a.
    a.next = &link;
    link.prev = &a;
    link.next = &b;
    EXPECT_EQ(kggchk(ctx, &head, &link), 1);
    EXPECT_EQ(b.prev, &link);
    EXPECT_EQ(walk(&head), (std::vector<kgglk *>{&a, &link, &b}));
    char want[128];
    snprintf(want, sizeof want, "KGG: partial link %ld restored to list %ld\n", (long)&link, (long)&head);
    EXPECT_EQ(host.trace(), level ? std::string(want) : std::string()) << level;
  }
}

TEST_F(Kggchk, BadlyFormedListsAreInternalErrorsWithADump) {
  struct Case { const char *what; int error; bool metLink; } cases[] = {
      {"successor does not point back", KGG_BADLINK, false},
      {"checked link half inserted the wrong way", KGG_BADPARTIAL, true},
  };
  for (const Case &cs : cases) {
    host.clearTrace();
    kgglk *lk;
    if (cs.error == KGG_BADLINK) {
      ring(&head, {&a, &b});
      b.prev = &head;  // a -> b, but b points back at head
      lk = &link;      // not on the list
    } else {
      ring(&head, {&a, &link, &b});
      b.prev = &c;  // neither link nor link's predecessor
      lk = &link;
    }
    EXPECT_EQ(host.raises([&] { kggchk(ctx, &head, lk); }), host.internalError()) << cs.what;
    EXPECT_EQ(host.code, cs.error) << cs.what;
    const std::string &t = host.trace();
    EXPECT_NE(t.find("Badly formed linked list (header=" + hexword(&head) + ", link=" + hexword(lk) +
                     "):\n"),
              std::string::npos)
        << cs.what;
    EXPECT_NE(t.find("End of list.\n"), std::string::npos) << cs.what;
    // Each element of the ring, plus the link when the walk did not meet it.
    size_t elements = cs.error == KGG_BADLINK ? 3 : 4;
    EXPECT_EQ(count(t, "Dump of memory around link "), elements + (cs.metLink ? 0 : 1)) << cs.what;
    EXPECT_NE(t.find("Dump of memory around link " + hexword(&a) + " [" + hexword(a.next) + "," +
                     hexword(a.prev) + "] :\n"),
              std::string::npos)
        << cs.what;
  }
}

TEST_F(Kggchk, ARingThatNeverReturnsIsDumpedUntilItRepeats) {
  ring(&head, {&a, &b, &c});
  c.next = &a;  // a, b, c go round without head; a still points back at head
  EXPECT_EQ(host.raises([&] { kggchk(ctx, &head, &a); }), host.internalError());
  EXPECT_EQ(host.code, KGG_BADLINK);
  const std::string &t = host.trace();
  EXPECT_NE(t.find("Dump aborted due to repeating links.\n"), std::string::npos);
  EXPECT_EQ(t.find("End of list."), std::string::npos);
  // Up to step 1024, then round the three-element ring once more.
  EXPECT_EQ(count(t, "Dump of memory around link "), size_t(KGG_DUMP_REPEAT) + 2);
}

TEST_F(Kggchk, AnUnreadableLinkStopsTheDump) {
  long page = sysconf(_SC_PAGESIZE);
  void *bad = mmap(nullptr, size_t(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(bad, MAP_FAILED);
  ring(&head, {&a});
  a.prev = &b;                             // the check fails at head
  a.next = static_cast<kgglk *>(bad);      // and the dump walks into the unreadable page
  EXPECT_EQ(host.raises([&] { kggchk(ctx, &head, &a); }), host.internalError());
  EXPECT_EQ(host.code, KGG_BADLINK);
  const std::string &t = host.trace();
  EXPECT_NE(t.find("Dump of memory around link " + hexword(bad) + " : <unaccessible memory!>\n"),
            std::string::npos);
  EXPECT_NE(t.find("Dump aborted by bad link.\n"), std::string::npos);
  munmap(bad, size_t(page));
}

TEST_F(Kggchk, LoggedInsertionAndItsCompletionAtEveryStep) {
  // A complete logged insertion puts the ring in front of elem and clears the step.
  ring(&head, {&a});
  kgglk e1{}, e2{};
  ring(&e1, {&e2});  // e1 <-> e2 closed into a ring
  kgglk *saved = nullptr;
  uint32_t step = 9;
  kggibr(&head, &e1, &saved, &step);
  EXPECT_EQ(step, 0u);
  EXPECT_EQ(saved, &e2);
  EXPECT_EQ(walk(&head), (std::vector<kgglk *>{&a, &e1, &e2}));

  // Interrupted after each logged step: the completion finishes the job.
  for (uint32_t k = 1; k <= 4; ++k) {
    ring(&head, {&a, &b});
    c.next = c.prev = &c;
    kgglk *p = c.prev;  // the ring's last element
    kgglk *sv = p;
    if (k >= 2) p->next = &head;
    if (k >= 3) c.prev = head.prev;
    if (k >= 4) c.prev->next = &c;
    kggsrc(ctx, &head, &c, sv, k);
    EXPECT_EQ(walk(&head), (std::vector<kgglk *>{&a, &b, &c})) << k;
  }

  // Step 0: insert when missing, leave alone when present.
  ring(&head, {&a});
  c.next = c.prev = &c;
  kggsrc(ctx, &head, &c, nullptr, 0);
  EXPECT_EQ(walk(&head), (std::vector<kgglk *>{&a, &c}));
  kggsrc(ctx, &head, &c, nullptr, 0);
  EXPECT_EQ(walk(&head), (std::vector<kgglk *>{&a, &c}));

  std::string name;
  EXPECT_NE(host.raises([&] { kggsrc(ctx, &head, &c, nullptr, 5); }, &name), 0);
  EXPECT_EQ(name, "kggsrc1");
}

TEST_F(Kggchk, LinkDumps) {
  a.next = &b;
  a.prev = &c;
  kggdml(ctx, &a, 1);
  char want[96];
  snprintf(want, sizeof want, "[%08lx,%08lx]", (unsigned long)&b, (unsigned long)&c);
  EXPECT_EQ(host.trace(), want);
  host.clearTrace();
  kggdml(ctx, &a, 0);
  snprintf(want, sizeof want, "[%lx,%lx]", (unsigned long)&b, (unsigned long)&c);
  EXPECT_EQ(host.trace(), want);
  host.clearTrace();
  EXPECT_EQ(kggdmlf(ctx, &a), 0);
  // Header line, then a hex dump starting 64 bytes before the link.
  const std::string &t = host.trace();
  EXPECT_EQ(t.rfind("Dump of memory around link " + hexword(&a) + " [", 0), 0u);
  EXPECT_NE(t.find(" :\n"), std::string::npos);
  // The heap manager's hex dump: the first line is the one holding the first byte.
  char first[32];
  snprintf(first, sizeof first, " :\n%lX ", (unsigned long)((reinterpret_cast<uintptr_t>(&a) - 64) & ~uintptr_t(15)));
  EXPECT_NE(t.find(first), std::string::npos) << t;
  EXPECT_NE(t.find("  ["), std::string::npos) << t;
}
