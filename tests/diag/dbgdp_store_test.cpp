// Argument texts checked and converted into argument blocks, action nodes,
// and the settings a parsed statement leaves for the event layer.
#include <cstring>
#include <string>
#include <vector>

#include "dbgc_testenv.h"
#include "dbgdp_env.h"

using namespace dbgdpt;

namespace {

using Texts = std::vector<std::string>;

const char *const kModes[] = {"low", "high"};
// The 8 is the longest text accepted: "12345678" passes, "123456789" gives 49110.
const dbgdParamDef pStr = {"str", DBGD_PRM_STRING, 0, 8, nullptr, 0, nullptr};
const dbgdParamDef pNum = {"num", DBGD_PRM_UB4, 0, 0, nullptr, 0, nullptr};
const dbgdParamDef pBig = {"big", DBGD_PRM_UB8, 0, 0, nullptr, 0, nullptr};
const dbgdParamDef pMode = {"mode", DBGD_PRM_ENUM, 0, 0, kModes, 2, nullptr};
const dbgdParamDef pPtr = {"ptr", DBGD_PRM_POINTER, 0, 0, nullptr, 0, nullptr};
// Its size of 4 is not applied to the text: the eight characters of "anything" pass validation.
const dbgdParamDef pDrv = {"drv", DBGD_PRM_DERIVED, 0, 4, nullptr, 0, nullptr};
// The type is a bare 9 rather than a named constant; validation is expected to answer 0 and record
// no error.
const dbgdParamDef pOdd = {"odd", 9, 0, 0, nullptr, 0, nullptr};
const dbgdParamDef pKey = {"key", DBGD_PRM_STRING, DBGD_PRM_MANDATORY, 0, nullptr, 0, nullptr};

// Argument texts as the grammar leaves them.
struct Args {
  // Starts zeroed, so the count is 0 and the name of a positional argument stays null. The
  // pointers refer to strings in keep, so a copied Args would still point into its source.
  dbgdpArgTexts t{};
  std::vector<std::string> keep;
  Args(std::initializer_list<std::pair<const char *, const char *>> list) {
    // Room for a name and a value per argument up front. Without it keep could reallocate and move
    // its strings, and the data() pointers already stored in t would dangle, above all for short
    // texts held inside the string object.
    keep.reserve(2 * list.size());
    for (auto &a : list) {
      uint32_t i = t.count_dbgdpArgTexts++;
      if (a.first) {
        keep.emplace_back(a.first);
        t.name_dbgdpArgTexts[i] = keep.back().data();
        // One named argument is enough to mark the whole list as name=value.
        t.flags_dbgdpArgTexts |= DBGDP_ARG_NAMEVAL;
      }
      keep.emplace_back(a.second);
      t.val_dbgdpArgTexts[i] = keep.back().data();
    }
  }
};

// Picks the form by recorded length: 4 bytes are read as a 32-bit number, 8 as a 64-bit one,
// anything else as text. A text of 4 or 8 characters would come out as a number, so texts read
// through this helper need another length.
std::string val(const dbgdArgBlock *b, uint32_t i) {
  if (!b->val_dbgdArgBlock[i]) return "-";
  const void *v = b->val_dbgdArgBlock[i];
  switch (b->len_dbgdArgBlock[i]) {
    case 4:
      return std::to_string(*static_cast<const uint32_t *>(v));
    case 8:
      return std::to_string(*static_cast<const uint64_t *>(v));
    default:
      return std::string(static_cast<const char *>(v), b->len_dbgdArgBlock[i]);
  }
}

std::string evname(const dbgdEventNode *n) { return n->evname_dbgdEventNode ? n->evname_dbgdEventNode : "-"; }
std::string spec(const dbgdEventNode *n) { return n->spec_dbgdEventNode ? n->spec_dbgdEventNode : "-"; }

}  // namespace

TEST(EventArgs, ValidationOfOneText) {
  Cmd c;
  // The numeric cases mark the edges: hexadecimal needs its 0x and at least one digit after it,
  // and 4294967296 is one more than 32 bits hold. The 64-bit type accepts trailing letters,
  // enumeration names match in either case, and a pointer is refused even when its text is a
  // well-formed number.
  struct Case {
    const dbgdParamDef *pd;
    const char *text;
    int ok;
    const char *errors;
  } cases[] = {
      {&pStr, "12345678", 1, ""},
      {&pStr, "123456789", 0, "49110(123456789)"},
      {&pNum, "0x1F", 1, ""},
      {&pNum, "017", 1, ""},
      {&pNum, "1F", 0, "49106(1F)"},
      {&pNum, "0x", 0, "49106(0x)"},
      {&pNum, "4294967296", 0, "49106(4294967296)"},
      {&pBig, "12abc", 1, ""},
      {&pMode, "HIGH", 1, ""},
      {&pMode, "huge", 0, "49112(huge)"},
      {&pPtr, "0x1000", 0, "49106(0x1000)"},
      {&pDrv, "anything", 1, ""},
      {&pOdd, "1", 0, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.pd->name) + "=" + k.text);
    EXPECT_EQ(dbgdapValidateArg(c.ctx, k.pd, k.text), k.ok);
    EXPECT_EQ(c.errors(), k.errors);
  }
  std::string e;
  // A null definition or value is raised as an error instead of being answered with 0, so the call
  // has to run inside dt::caught.
  EXPECT_NE(dt::caught(c.gp, [&] { dbgdapValidateArg(c.ctx, nullptr, "1"); }, &e), 0);
  EXPECT_NE(e.find("dbgdapValidateArg:NULLprmDef"), std::string::npos);
  EXPECT_NE(dt::caught(c.gp, [&] { dbgdapValidateArg(c.ctx, &pNum, nullptr); }, &e), 0);
  EXPECT_NE(e.find("dbgdapValidateArg:NULLargValue"), std::string::npos);
}

TEST(EventArgs, ArgumentBlocks) {
  Cmd c;
  // The blocks and their values come from this heap of the test's own, so it is freed last, after
  // the single frees have been checked.
  void *heap = dbgdpsmHeapNew(c.ctx, nullptr, "test");
  kghds *h = static_cast<kghds *>(heap);
  const dbgdParamDef *const three[] = {&pStr, &pNum, &pBig};
  const dbgdParamDef *const four[] = {&pStr, &pNum, &pBig, &pMode};
  const dbgdParamDef *const mand[] = {&pKey, &pNum};

  // By name: a parameter not given stays empty; the count is the list's.
  Args named{{"NUM", "0x1F"}, {"big", "12abc"}};
  // Names choose the slot whatever their case or order: NUM fills slot 1 with 0x1F = 31, big fills
  // slot 2 with the leading digits 12 of "12abc". The count is 3 although two arguments were
  // given.
  dbgdArgBlock *b = dbgdapMakeArgNode(c.ctx, h, &named.t, three, 3, DBGDAP_EVENT, "ev");
  EXPECT_EQ(b->count_dbgdArgBlock, 3u);
  EXPECT_EQ(b->val_dbgdArgBlock[0], nullptr);
  EXPECT_EQ(b->len_dbgdArgBlock[0], 0u);
  EXPECT_EQ(val(b, 1), "31");
  EXPECT_EQ(val(b, 2), "12");
  EXPECT_EQ(b->len_dbgdArgBlock[2], 8u);
  // By position; a text keeps its NUL beyond its length; an enumeration
  // value is its index.
  Args pos{{nullptr, "abc"}, {nullptr, "7"}, {nullptr, "1"}, {nullptr, "HIGH"}};
  // Without names the n-th text goes to the n-th parameter, so HIGH lands in slot 3 and is stored
  // as 1, its index in kModes.
  dbgdArgBlock *p = dbgdapMakeArgNode(c.ctx, h, &pos.t, four, 4, DBGDAP_ACTION, "act");
  EXPECT_EQ(val(p, 0), "abc");
  EXPECT_EQ(static_cast<const char *>(p->val_dbgdArgBlock[0])[3], '\0');
  EXPECT_EQ(val(p, 1), "7");
  EXPECT_EQ(val(p, 3), "1");
  EXPECT_EQ(c.errors(), "");

  // Errors name the argument, what it belongs to and the setting text.
  struct Case {
    Args args;
    const dbgdParamDef *const *params;
    uint32_t n;
    int kind;
    const char *errors;
  } cases[] = {
      {Args{{nullptr, "a"}, {nullptr, "1"}, {nullptr, "2"}, {nullptr, "3"}}, three, 3, DBGDAP_EVENT,
       "49105(event,spec)"},
      {Args{{"zzz", "1"}}, three, 3, DBGDAP_FILTER, "49104(zzz,filter,spec)"},
      {Args{{"num", "1"}}, mand, 2, DBGDAP_SCOPE, "49103(key,scope,spec)"},
      {Args{{"num", "1F"}}, three, 3, DBGDAP_ACTION, "49106(1F) 49167(num,action,spec)"},
  };
  // Taken by reference because the argument pointers refer to strings inside each case. The four
  // cases are one text too many, an unknown name, a missing mandatory key and a value that does
  // not convert. The last leaves two errors: one for the value, one naming the argument and its
  // owner.
  for (Case &k : cases) {
    SCOPED_TRACE(k.errors);
    std::string e;
    EXPECT_NE(dt::caught(c.gp, [&] { dbgdapMakeArgNode(c.ctx, h, &k.args.t, k.params, k.n, k.kind, "spec"); }, &e),
              0);
    EXPECT_EQ(e, k.errors);
  }

  // A copy holds exactly the recorded bytes; frees clear the pointers.
  dbgdArgBlock copy{};
  // The copy lives on the stack and starts zeroed; its values are new allocations, which the
  // pointer comparison below confirms.
  EXPECT_EQ(dbgdapCopyArgNode(c.ctx, &copy, p, h), 4u);
  EXPECT_EQ(copy.len_dbgdArgBlock[0], 3u);
  EXPECT_EQ(std::memcmp(copy.val_dbgdArgBlock[0], "abc", 3), 0);
  EXPECT_NE(copy.val_dbgdArgBlock[0], p->val_dbgdArgBlock[0]);
  EXPECT_EQ(val(&copy, 1), "7");
  // Frees the values one by one, as the block itself is not from the heap. Slots that were not
  // filled have length 0 and are skipped.
  for (uint32_t i = 0; i < 16; i++)
    if (copy.len_dbgdArgBlock[i]) dbgdpsmFree(c.ctx, heap, copy.val_dbgdArgBlock[i], "test");
  dbgdapFreeArgNode(c.ctx, &b, h);
  dbgdapFreeArgNode(c.ctx, &p, h);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(c.errors(), "");
  dbgdpsmHeapFree(c.ctx, nullptr, &heap);
}

// Positions count from 0 and names match in either case. With a count of 1 "num" is not found
// although the array holds it, so the search must stop at the count given, not at the end of the
// array. A null name answers -1 as well.
TEST(EventArgs, ParameterPositionsAreBoundedByTheList) {
  const dbgdParamDef *const two[] = {&pStr, &pNum};
  EXPECT_EQ(dbgdapGetArgPos(two, 2, "NUM"), 1);
  EXPECT_EQ(dbgdapGetArgPos(two, 2, "big"), -1);
  EXPECT_EQ(dbgdapGetArgPos(two, 1, "num"), -1);
  EXPECT_EQ(dbgdapGetArgPos(two, 2, nullptr), -1);
}

TEST(EventStore, LevelsOfPayloads) {
  Cmd c;
  // The level can be written with or without the equals sign. Level 0 is raised to 1, and 1 is
  // also the level when none is written.
  struct Case {
    const char *text;
    uint32_t level;
  } cases[] = {
      {"tplain level=5", 5}, {"tplain level 7", 7}, {"tplain level=0", 1}, {"tplain", 1}, {"targs str=a", 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    ASSERT_EQ(c.parse(k.text), 1) << c.errors();
    auto a = c.added();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0]->level_dbgdEventNode, k.level);
    // Each case expects 1 again, so numbering restarts with every parse.
    EXPECT_EQ(a[0]->seq_dbgdEventNode, 1u);
    ASSERT_NE(a[0]->payload_dbgdEventNode, nullptr);
    EXPECT_EQ(spec(a[0]), k.text);
  }
}

TEST(EventStore, TargetsScopesAndFilters) {
  Cmd c;
  // Two targets: the later target's setting first; texts differ only in
  // the bracketed target.
  ASSERT_EQ(c.parse("tevent[1|2] level=3"), 1) << c.errors();
  // One statement with two targets gives two settings, and the list holds the later one first.
  // Each has its own text, rewritten to name its single target.
  auto a = c.added();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0]->target_dbgdEventNode, 2u);
  EXPECT_EQ(a[1]->target_dbgdEventNode, 1u);
  EXPECT_EQ(spec(a[0]), "tevent [2] level=3");
  EXPECT_EQ(spec(a[1]), "tevent [1] level=3");
  EXPECT_EQ(evname(a[0]), "TEVENT");
  // Off without a target: one untargeted pattern.
  ASSERT_EQ(c.parse("tevent off"), 1) << c.errors();
  // Switching off leaves nothing to add; the pattern to remove goes to the delete list instead,
  // with target 0 as none was written.
  EXPECT_EQ(c.added().size(), 0u);
  auto d = c.deleted();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0]->target_dbgdEventNode, 0u);
  EXPECT_EQ(d[0]->gid_dbgdEventNode, dbgdt::kEvent);
  // A scope with two targets: a member and a scope setting per target.
  ASSERT_EQ(c.parse("tevent[1] [tscopea: 5|6] level=2"), 1) << c.errors();
  a = c.added();
  ASSERT_EQ(a.size(), 4u);
  // Four nodes make two pairs, each a member followed by its scope setting: 0 and 1 for scope
  // target 6, 2 and 3 for 5.
  for (int i : {0, 2}) {
    SCOPED_TRACE(i);
    dbgdEventNode *m = a[size_t(i)], *s = a[size_t(i) + 1];
    EXPECT_EQ(m->scope_dbgdEventNode, s);
    EXPECT_TRUE(m->flags_dbgdEventNode & DBGD_NODE_SCOPED);
    // The scope setting carries the sequence number and the member has 0. The written level 2
    // belongs to the member, while the scope has the default 1.
    EXPECT_EQ(m->seq_dbgdEventNode, 0u);
    EXPECT_EQ(m->level_dbgdEventNode, 2u);
    EXPECT_EQ(s->gid_dbgdEventNode, dbgdt::kScopeA);
    EXPECT_EQ(s->level_dbgdEventNode, 1u);
    EXPECT_EQ(s->seq_dbgdEventNode, 1u);
    ASSERT_NE(s->payload_dbgdEventNode, nullptr);
    EXPECT_EQ(s->payload_dbgdEventNode->vsize_dbgdArgBlock, 48u);
  }
  EXPECT_EQ(a[1]->target_dbgdEventNode, 6u);
  EXPECT_EQ(a[3]->target_dbgdEventNode, 5u);
  // Filters: alternatives of one filter share a node.
  ASSERT_EQ(c.parse("tplain {occurence: start_after=2 | end_after=3} {tag: t1}"), 1) << c.errors();
  a = c.added();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_TRUE(a[0]->flags_dbgdEventNode & DBGD_NODE_FILTERS);
  // Two filters, not three: the alternatives joined by a bar are two blocks of the first node, and
  // the tag filter has a node of its own.
  ASSERT_EQ(a[0]->nfilt_dbgdEventNode, 2u);
  dbgdFilterNode *f = a[0]->filt_dbgdEventNode[0];
  EXPECT_EQ(f->gid_dbgdFilterNode, uint32_t(DBGD_EV_OCCURENCE));
  EXPECT_EQ(f->kflags_dbgdFilterNode, 0x500u);
  ASSERT_EQ(f->count_dbgdFilterNode, 2u);
  // Each alternative has a full block with the filter's own slots, so start_after=2 is slot 0 of
  // the first block and end_after=3 is slot 1 of the second.
  EXPECT_EQ(val(f->blks_dbgdFilterNode[0], 0), "2");
  EXPECT_EQ(val(f->blks_dbgdFilterNode[1], 1), "3");
  EXPECT_EQ(a[0]->filt_dbgdEventNode[1]->gid_dbgdFilterNode, uint32_t(DBGD_EV_TAG));
  // Eight filters are the most a statement takes.
  std::string eight = "tplain";
  for (int i = 0; i < 8; i++) eight += " {tag: t" + std::to_string(i) + "}";
  EXPECT_EQ(c.parse(eight), 1) << c.errors();
  // The ninth filter makes the whole statement fail with 49159.
  EXPECT_EQ(c.parse(eight + " {tag: t9}"), 0);
  EXPECT_EQ(c.errors(), "49159");
}

TEST(EventStore, ActionsAndOldStyleDefinitions) {
  Cmd c;
  ASSERT_EQ(c.parse("tplain tpos(a, b) tvar(c)"), 1) << c.errors();
  auto a = c.added();
  ASSERT_EQ(a.size(), 1u);
  dbgdActList *l = a[0]->acts_dbgdEventNode;
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->count_dbgdActList, 2u);
  // Held newest first.
  auto node = [](dbgdLink *k) {
    // The link is a member of the action node, so the node's address is the link's less the
    // member's offset.
    return reinterpret_cast<dbgdActNode *>(reinterpret_cast<char *>(k) - offsetof(dbgdActNode, link_dbgdActNode));
  };
  dbgdActNode *first = node(l->head_dbgdActList.next_dbgdLink);
  dbgdActNode *second = node(first->link_dbgdActNode.next_dbgdLink);
  EXPECT_EQ(first->gid_dbgdActNode, kActVar);
  EXPECT_EQ(second->gid_dbgdActNode, kActPos);
  EXPECT_STREQ(first->args_dbgdActNode->name_dbgdArgBlock, "TVAR");
  // The verify callback built its block from the one argument given.
  ASSERT_NE(first->args_dbgdActNode->vblk_dbgdArgBlock, nullptr);
  // The stored number is the size of the parameter list, a and b, not the number of texts written:
  // tvar(c) still gives 2, with slot 1 empty.
  EXPECT_EQ(*static_cast<uint32_t *>(first->args_dbgdActNode->vblk_dbgdArgBlock), 2u);
  EXPECT_NE(first->args_dbgdActNode->vcbk_dbgdArgBlock, nullptr);
  EXPECT_EQ(second->args_dbgdActNode->vblk_dbgdArgBlock, nullptr);
  // Applied to a group they run in the order written.
  ASSERT_EQ(c.run("tplain tpos(a, b) tvar(c)"), 1) << c.errors();
  // Empties the log so that it holds just what the check below triggers.
  host().calls.clear();
  EXPECT_EQ(c.check(dbgdt::kPlain, 0), 1u);
  // Unquoted texts arrive in upper case, and the argument left out of tvar shows as "-".
  EXPECT_EQ(host().calls, (Texts{"pos:A,B", "var:C,-"}));
  // Named arguments, a library-qualified action.
  EXPECT_EQ(c.parse("tplain QUARN2.tpos(b=2, a=1)"), 1) << c.errors();
  // Old-style definitions: forever is added unless written.
  ASSERT_EQ(c.parse("10046 trace name context level 3"), 1) << c.errors();
  a = c.added();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0]->gid_dbgdEventNode, kKgEvent);
  EXPECT_EQ(a[0]->target_dbgdEventNode, 10046u);
  EXPECT_EQ(a[0]->level_dbgdEventNode, 3u);
  EXPECT_EQ(val(a[0]->payload_dbgdEventNode, 4), "2");   // forever = 2
  ASSERT_EQ(c.parse("10046 trace name context forever, level 3"), 1) << c.errors();
  // A written forever is stored as 1 and an added one as 2, so the two stay distinguishable in
  // slot 4.
  EXPECT_EQ(val(c.added()[0]->payload_dbgdEventNode, 4), "1");
  ASSERT_EQ(c.parse("10046 trace name context lifetime 4, type incr"), 1) << c.errors();
  // Points into the current parse's setting, so it is read before any further parse.
  dbgdArgBlock *p = c.added()[0]->payload_dbgdEventNode;
  EXPECT_EQ(val(p, 1), "4");   // lifetime
  EXPECT_EQ(val(p, 3), "1");   // traceinc
  // The verify callback of kg_event built its block.
  ASSERT_NE(p->vblk_dbgdArgBlock, nullptr);
  EXPECT_EQ(p->vsize_dbgdArgBlock, 28u);
  EXPECT_EQ(c.errors(), "");
}

TEST(EventStore, HelpRequestNamesTheEvent) {
  Cmd c;
  EXPECT_EQ(c.parse("tevent help"), 1) << c.errors();
  // A help request parses successfully but creates no setting; the event's id is left in the
  // handle instead.
  EXPECT_EQ(c.h->help_dbgdPrsCtx, dbgdt::kEvent);
  EXPECT_EQ(c.added().size(), 0u);
}
