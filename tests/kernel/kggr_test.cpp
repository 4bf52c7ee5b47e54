// Recoverable lists: every cut point of an insertion or removal is finished
// by kggr_recover; verification names what is wrong.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/kggr.h"
#include "kgs_host.h"

namespace {

// Thrown from inside an insertion or removal to abandon it halfway, so the list stays as the steps
// before that point left it.
struct Cut {};
uint32_t g_cut_at = 0;
// Points other than the chosen one pass without effect, so the operation runs on until it reaches
// g_cut_at.
void cut_seam(uint32_t point) {
  if (point == g_cut_at) throw Cut{};
}

// Head and links point at each other by address, so a List must stay where it was built: a copy's
// links would still lead into the old one.
struct List {
  kggrhd head;
  std::vector<kggrlk> links;
  explicit List(size_t n) : links(n + 1) {
    kggr_init_head(&head);
    for (auto &l : links) kggr_init_link(&l);
  }
  // The spare link is the last one.
  kggrlk *spare() { return &links.back(); }
  std::vector<kggrlk *> order() {
    std::vector<kggrlk *> v;
    // The limit of 100 ends the walk on a chain that circles without meeting the anchor again.
    for (kggrlk *p = head.anchor_kggrhd.next_kggrlk; p != &head.anchor_kggrhd && v.size() < 100; p = p->next_kggrlk)
      v.push_back(p);
    return v;
  }
};

class KggrTest : public ::testing::Test {
 protected:
  KgsHost host;
  // The seam is global; clearing it here keeps it out of later tests even when an unexpected
  // exception leaves a test early.
  void TearDown() override { kgs_cut_seam_ = nullptr; }
};

struct CutCase {
  size_t before;      // elements already on the list
  uint32_t cut;       // cut point
  int removed;        // index of the element removed, -1 for an insertion
};

TEST_F(KggrTest, EveryCutPointIsFinishedByRecovery) {
  const CutCase cases[] = {
      {0, KGGR_CUT_INSERT + 1, -1}, {0, KGGR_CUT_INSERT + 2, -1}, {0, KGGR_CUT_INSERT + 3, -1},
      {3, KGGR_CUT_INSERT + 1, -1}, {3, KGGR_CUT_INSERT + 2, -1}, {3, KGGR_CUT_INSERT + 3, -1},
      {1, KGGR_CUT_REMOVE + 1, 0},  {1, KGGR_CUT_REMOVE + 2, 0},  {1, KGGR_CUT_REMOVE + 3, 0},
      {3, KGGR_CUT_REMOVE + 1, 1},  {3, KGGR_CUT_REMOVE + 2, 1},  {3, KGGR_CUT_REMOVE + 3, 1},
      {3, KGGR_CUT_REMOVE + 2, 0},  {3, KGGR_CUT_REMOVE + 2, 2},
  };
  for (const CutCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "before " << c.before << " cut 0x" << std::hex << c.cut);
    List l(c.before);
    // Insertion is at the front, so going backwards makes links[i] the element at position i: for
    // three, 2, 1, 0 go in and the order is 0, 1, 2.
    for (size_t i = c.before; i-- > 0;) kggr_insert(&l.head, &l.links[i]);
    std::vector<kggrlk *> want = l.order();
    kggrlk *e = c.removed < 0 ? l.spare() : &l.links[size_t(c.removed)];
    // Cut before the insertion flag is raised, the list never changed.
    bool logged = c.cut != KGGR_CUT_INSERT + 1;
    // Once the flag is up, recovery completes the operation and does not undo it. Removing index 1
    // of three must therefore leave 0, 2 at whichever point it was cut.
    if (c.removed < 0 && logged) want.insert(want.begin(), e);
    else if (c.removed >= 0) want.erase(want.begin() + c.removed);
    // The answer expected from kggr_recover: 1 if the element is on the list afterwards, which
    // holds only for an insertion that got as far as its flag.
    int on = c.removed < 0 && logged ? 1 : 0;

    g_cut_at = c.cut;
    kgs_cut_seam_ = cut_seam;
    bool cut = false;
    try {
      if (c.removed < 0) kggr_insert(&l.head, e);
      else kggr_remove(&l.head, e);
    } catch (Cut &) {
      cut = true;
    }
    kgs_cut_seam_ = nullptr;
    // Fails if the operation ran to its end, that is, if the cut point was never reached.
    ASSERT_TRUE(cut);
    EXPECT_EQ((l.head.count_kggrhd & (KGGR_INSERTING | KGGR_REMOVING)) != 0, logged);
    EXPECT_EQ(kggr_recover(host.ctx(), &l.head, e), on);
    EXPECT_EQ(l.order(), want);
    // Comparing the whole word also proves that recovery took the flag bits down, as they share it
    // with the count.
    EXPECT_EQ(l.head.count_kggrhd, uint32_t(want.size()));
    EXPECT_EQ(kggr_verify(host.ctx(), &l.head, 1, nullptr, nullptr), 1) << host.trace();
    if (c.removed >= 0) {
      // An element taken off must point at itself both ways, even when the cut came before that
      // step.
      EXPECT_EQ(e->next_kggrlk, e);
      EXPECT_EQ(e->prev_kggrlk, e);
    }
    // A second recovery finds a sound list and only answers membership.
    EXPECT_EQ(kggr_recover(host.ctx(), &l.head, e), on);
    EXPECT_EQ(l.head.count_kggrhd, uint32_t(want.size()));
  }
}

TEST_F(KggrTest, VerifyReportsWhatIsWrong) {
  // Each case damages one thing in a sound list, then gives the trace text and the elements
  // verification must name.
  struct Case {
    const char *name;
    void (*damage)(List &);
    const char *says;
    int bad;      // index of the element *bad must name, -1 none
    int before;   // index of *before, -1 none, -2 the anchor
  };
  const Case cases[] = {
      {"empty with count 1", [](List &l) { l.head.count_kggrhd = 1; }, "null head %p count 1", -1, -1},
      {"flag set", [](List &l) { l.head.count_kggrhd |= KGGR_REMOVING; }, "requires recovery (0x80000003)", -1, -1},
      {"too long", [](List &l) { l.head.count_kggrhd = 2; }, "too long!", 2, -1},
      {"count too large", [](List &l) { l.head.count_kggrhd = 5; }, "count too large (2)", 2, -1},
      {"bad prev", [](List &l) { l.links[1].prev_kggrlk = &l.links[2]; }, "link", 1, 0},
      {"bad tail", [](List &l) { l.head.anchor_kggrhd.prev_kggrlk = &l.links[0]; }, "tail", 2, -1},
      {"null anchor", [](List &l) { l.head.anchor_kggrhd.prev_kggrlk = nullptr; }, "prev (nil)", -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The name matters here: a case starting with "empty" gets no elements, the others get three.
    List l(c.bad == -1 && std::string(c.name).find("empty") == 0 ? 0 : 3);
    for (size_t i = l.links.size() - 1; i-- > 0;) kggr_insert(&l.head, &l.links[i]);
    ASSERT_EQ(kggr_verify(host.ctx(), &l.head, 1, nullptr, nullptr), 1);
    c.damage(l);
    host.clearTrace();
    // Both start at the spare link, so a null result shows that verification wrote null and did
    // not just leave them alone.
    kggrlk *bad = l.spare(), *before = l.spare();
    EXPECT_EQ(kggr_verify(host.ctx(), &l.head, 1, &bad, &before), 0);
    std::string says = c.says;
    // The head's address is known only at run time, so it replaces the %p of the table.
    if (says.find("%p") != std::string::npos) {
      char buf[64];
      snprintf(buf, sizeof buf, "%p", static_cast<void *>(&l.head));
      says.replace(says.find("%p"), 2, buf);
    }
    EXPECT_NE(host.trace().find(says), std::string::npos) << host.trace();
    EXPECT_EQ(bad, c.bad < 0 ? nullptr : &l.links[size_t(c.bad)]);
    EXPECT_EQ(before, c.before < 0 ? nullptr : &l.links[size_t(c.before)]);
    // Quiet mode says nothing.
    host.clearTrace();
    EXPECT_EQ(kggr_verify(host.ctx(), &l.head, 0, nullptr, nullptr), 0);
    EXPECT_EQ(host.trace(), "");
  }
  EXPECT_EQ(kggr_verify(host.ctx(), nullptr, 0, nullptr, nullptr), 0);
}

TEST_F(KggrTest, MembershipWalkIsBoundedByTheCount) {
  List l(3);
  for (size_t i = 3; i-- > 0;) kggr_insert(&l.head, &l.links[i]);
  // Three elements are linked but the count says 2. The third is still found, while a search for
  // the spare finds no match within the bound and raises an error; with the count at 3 the same
  // search answers 0.
  l.head.count_kggrhd = 2;
  EXPECT_EQ(kggr_on_list(host.ctx(), &l.head, &l.links[2]), 1);
  std::string name;
  EXPECT_EQ(host.raises([&] { kggr_on_list(host.ctx(), &l.head, l.spare()); }), host.internalError());
  EXPECT_EQ(host.code, 1100);
  l.head.count_kggrhd = 3;
  EXPECT_EQ(kggr_on_list(host.ctx(), &l.head, l.spare()), 0);
}

TEST_F(KggrTest, CorruptLogAndBrokenListsRaise1100) {
  List l(2);
  for (size_t i = 2; i-- > 0;) kggr_insert(&l.head, &l.links[i]);
  // With both flags up, the log does not tell which operation to finish. Together with the count
  // of 2 they give the 0xc0000002 in the message.
  l.head.count_kggrhd |= KGGR_INSERTING | KGGR_REMOVING;
  EXPECT_EQ(host.raises([&] { kggr_recover(host.ctx(), &l.head, &l.links[0]); }), host.internalError());
  EXPECT_EQ(host.code, 1100);
  EXPECT_NE(host.trace().find("kggr_recover:  corrupt log 0xc0000002"), std::string::npos) << host.trace();

  // A list that stays broken after the repair.
  List m(2);
  for (size_t i = 2; i-- > 0;) kggr_insert(&m.head, &m.links[i]);
  // No flag is up, so there is no logged operation whose completion would mend this back link.
  m.links[1].prev_kggrlk = &m.links[1];
  EXPECT_EQ(host.raises([&] { kggr_recover(host.ctx(), &m.head, &m.links[0]); }), host.internalError());
  EXPECT_EQ(host.code, 1100);
}

TEST_F(KggrTest, DumpAndCheckLink) {
  List l(2);
  for (size_t i = 2; i-- > 0;) kggr_insert(&l.head, &l.links[i]);
  host.clearTrace();
  kggr_dump(host.ctx(), &l.links[0]);
  char want[80];
  // The next pointer is printed first, then the previous one, which for the first element is the
  // anchor.
  snprintf(want, sizeof want, "[%p, %p]", static_cast<void *>(&l.links[1]), static_cast<void *>(&l.head.anchor_kggrhd));
  EXPECT_EQ(host.trace(), want);
  EXPECT_EQ(kggr_check_link(&l.links[0]), 0);
  // links[0] itself is unchanged: the check also looks at whether its neighbour points back. Here
  // 1 means broken, whereas kggr_verify gives 1 for a sound list.
  l.links[1].prev_kggrlk = nullptr;
  EXPECT_EQ(kggr_check_link(&l.links[0]), 1);
}

}  // namespace
