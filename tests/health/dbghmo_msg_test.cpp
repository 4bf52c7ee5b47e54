// Message groups: the object, reads of a group from HM_MESSAGE, template
// expansion and formatting through the TVK message file.
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <vector>
#include <thread>

#include "diag/repository/catalog/dbgripit.h"
#include "health/hm_env.h"
#include "platform/nls/lx.h"

namespace {

// The buffer starts full of '#', so a zero at out[n] can only come from the call under test. The
// returned count leaves out the terminator and must stay below size.
std::string expand(const char *tmpl, size_t size = 256, const char *a1 = "a", const char *a2 = "b",
                   const char *a3 = "c", const char *a4 = "d", const char *a5 = "e") {
  std::string out(size, '#');
  uint32_t n = dbghmo_sprintf(out.data(), size, tmpl, nullptr, nullptr, a1, a2, a3, a4, a5);
  EXPECT_LT(n, size);
  EXPECT_EQ(out[n], '\0');
  return out.substr(0, n);
}

TEST(HmSprintf, TemplateExpansion) {
  // Numbered arguments count from zero, so "%2!s %0!s" gives "c a". They leave the running
  // position of plain %s alone: "%1!s %s %s" gives "b a b". An argument beyond the fifth expands
  // to nothing, while an unknown conversion such as "%9!x" is copied as it stands.
  struct Case {
    const char *tmpl, *want;
  } cases[] = {
      {"%s and %s", "a and b"},
      {"%2!s %0!s", "c a"},
      {"%1!s %s %s", "b a b"},
      {"100%%", "100%"},
      {"% x", "% x"},
      {"ends in %", "ends in %"},
      {"x\\ny", "x\ny"},
      {"x\\Ny\\tz\\Tw", "x\ny\tz\tw"},
      {"\\q\\\\", "q\\"},
      {"ends in \\", "ends in \\"},
      {"%s%s%s%s%s%s", "abcde"},
      {"[%7!s][%4!S][%S]", "[][e][a]"},
      {"%9!x", "%9!x"},
      {"%", "%"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(expand(c.tmpl), c.want) << c.tmpl;
  // A zero byte from "\0" is written and counted.
  EXPECT_EQ(expand("a\\0b"), std::string("a\0b", 3));
  // Output is cut to the buffer, arguments included, and stays terminated.
  EXPECT_EQ(expand("%s-%s", 4, "long", "x"), "lon");
  // One byte has room for the terminator alone.
  EXPECT_EQ(expand("abcdef", 1), "");
  // With size 0 not even the terminator may be written, so the byte must keep its 'x'.
  char one = 'x';
  EXPECT_EQ(dbghmo_sprintf(&one, 0, "abc", nullptr, nullptr, "", "", "", "", ""), 0u);
  EXPECT_EQ(one, 'x');
}

class MsgTest : public hmt::HmTest {
 protected:
  // The NLS handles are read only after the NLS init has run on the context that the base SetUp
  // provides.
  void SetUp() override {
    hmt::HmTest::SetUp();
    dbgfdin_diagctx_init_nls(ctx());
    lang = static_cast<lxlhd *>(ctx()->nls.lxhnd);
    glo = static_cast<lxglo *>(ctx()->nls.glo);
  }
  // The loop variable is a reference to the slot in objs, because the free call takes the address
  // of the pointer. Null slots come from a make() that failed.
  void TearDown() override {
    for (auto *&m : objs) {
      if (m) {
        EXPECT_EQ(rc(dbghmo_message_free_object(ctx(), dbghmo_free, &m)), "");
      }
    }
  }
  // The object goes into objs and TearDown frees it, so a test must not free it as well.
  dbghmo_msgobj *make(uint16_t n) {
    dbghmo_msgobj *m = nullptr;
    EXPECT_EQ(rc(dbghmo_message_allocate_object(ctx(), n, dbghmo_alloc, &m)), "");
    objs.push_back(m);
    return m;
  }
  // Takes at most five arguments, the size of p and l; slots not given stay null with length 0.
  // The pointers refer to args, which is gone after the return, yet tests read the texts later, so
  // the object has to hold its own copy. Returns the error text, empty on success.
  std::string addmsg(dbghmo_msgobj *m, uint32_t no, std::vector<std::string> args) {
    const char *p[5] = {};
    uint16_t l[5] = {};
    for (size_t i = 0; i < args.size(); ++i) p[i] = args[i].data(), l[i] = uint16_t(args[i].size());
    return rc(dbghmo_message_add_msg(ctx(), no, p, l, m));
  }
  // A failure comes back as "!" plus the newest error, which keeps it apart from a group that
  // formats to an empty string. The text belongs to the caller, so it is copied and then freed
  // here.
  std::string format(dbghmo_msgobj *m) {
    char *t = nullptr;
    uint32_t n = 0;
    if (!dbghmo_format_msgobj(ctx(), m, lang, glo, dbghmo_alloc, &t, &n)) return "!" + rt::newest_error(ctx());
    std::string s(t, n);
    EXPECT_EQ(t[n], '\0');
    dbghmo_free(ctx(), t, "test");
    return s;
  }
  // Call it after dbghmo_message_initialize_object, which fills in the ids and sequence numbers
  // the rows are stored under. A failed ASSERT leaves this helper only; the test goes on.
  void store(dbghmo_msgobj *m) {
    for (uint32_t i = 0; i < m->num_used; ++i)
      ASSERT_EQ(run_call([&] { dbghmm_create_message_record(ctx(), &m->recs[i]); }), "");
  }
  lxlhd *lang = nullptr;
  lxglo *glo = nullptr;
  // Owns every object put in it until TearDown.
  std::vector<dbghmo_msgobj *> objs;
};

TEST_F(MsgTest, ObjectFillsNumbersAndRefusesWhatDoesNotFit) {
  dbghmo_msgobj *m = make(3);
  EXPECT_EQ(addmsg(m, 1001, {"X", "Y"}), "");
  EXPECT_EQ(addmsg(m, 1003, {}), "");
  // One character over the limit of 512. The error names the argument counting from one, so index
  // 2 is 'arg3', and the refused message uses up no slot.
  std::string a513(513, 'q');
  EXPECT_EQ(addmsg(m, 1002, {"a", "b", a513}), "48617('arg3','" + a513 + "',512)");
  EXPECT_EQ(m->num_used, 2u);
  // Exactly 512 characters are accepted, and this message takes the last of the three slots. The
  // next add is refused with 48611 because the object is full.
  EXPECT_EQ(addmsg(m, 1002, {"a", "b", std::string(512, 'r')}), "");
  EXPECT_EQ(addmsg(m, 1001, {}), "48611()");
  EXPECT_EQ(m->num_used, 3u);
  // One call stamps all records: the same object id and group id, and a sequence number equal to
  // the position in the array.
  ASSERT_EQ(dbghmo_message_initialize_object(ctx(), 70, 71, 0, m), 1);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m->recs[i].seqno, i);
    EXPECT_EQ(uint64_t(m->recs[i].objid), 70u);
    EXPECT_EQ(uint64_t(m->recs[i].msgid), 71u);
  }
  EXPECT_EQ(hmt::text(m->recs[0].args[1]), "Y");
  EXPECT_EQ(m->recs[0].args[2].len, 0u);
  EXPECT_EQ(m->recs[2].args[2].len, 512u);

  // Every refused allocation must leave z null, and the later free through a null pointer must
  // succeed without doing anything.
  dbghmo_msgobj *z = nullptr;
  EXPECT_EQ(rc(dbghmo_message_allocate_object(ctx(), 0, dbghmo_alloc, &z)), "48606('num_msgs')");
  EXPECT_EQ(rc(dbghmo_message_allocate_object(ctx(), 1, nullptr, &z)), "48604()");
  EXPECT_EQ(rc(dbghmo_message_allocate_object(ctx(), 1, dbghmo_alloc, nullptr)), "48605('msg_objpp')");
  EXPECT_EQ(rc(dbghmo_message_add_msg(ctx(), 1, nullptr, nullptr, nullptr)), "48605('msg_objp')");
  EXPECT_EQ(rc(dbghmo_message_free_object(ctx(), nullptr, &z)), "48605('free_funcp')");
  EXPECT_EQ(rc(dbghmo_message_free_object(ctx(), dbghmo_free, nullptr)), "48605('msg_objpp')");
  EXPECT_EQ(rc(dbghmo_message_free_object(ctx(), dbghmo_free, &z)), "");
  char *t;
  uint32_t n;
  EXPECT_EQ(rc(dbghmo_format_msgobj(ctx(), nullptr, lang, glo, dbghmo_alloc, &t, &n)), "48605('msg_objp')");
  EXPECT_EQ(rc(dbghmo_format_msgobj(ctx(), m, lang, glo, nullptr, &t, &n)), "48604()");
  EXPECT_EQ(rc(dbghmo_format_msgrec(ctx(), nullptr, nullptr, lang, glo, dbghmo_alloc, &t, &n)), "48605('msg_recp')");
  EXPECT_EQ(rc(dbghmo_format_msgrec(ctx(), m->recs, nullptr, lang, glo, dbghmo_alloc, nullptr, &n)),
            "48605('text_msgpp')");
}

TEST_F(MsgTest, FormattingThroughTheMessageFile) {
  dbghmo_msgobj *m = make(4);
  ASSERT_EQ(addmsg(m, 1001, {"Block", "corruption"}), "");
  ASSERT_EQ(addmsg(m, 1002, {"a", "b", "c"}), "");
  ASSERT_EQ(addmsg(m, 1234, {"x"}), "");
  ASSERT_EQ(addmsg(m, 1003, {}), "");
  // Two spaces separate the messages. A number the message file doesn't hold yields a "not found"
  // text, padded to five digits, and doesn't fail the group.
  EXPECT_EQ(format(m),
            "health check Block found corruption  c a  TVK-01234: Message not found  plain text of 1003");
  char *t = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(rc(dbghmo_format_msgrec(ctx(), &m->recs[2], nullptr, lang, glo, dbghmo_alloc, &t, &n)), "");
  EXPECT_EQ(std::string(t, n), "TVK-01234: Message not found");
  dbghmo_free(ctx(), t, "test");
}

TEST_F(MsgTest, GroupTextKeepsTheMessagesThatFit) {
  // Each message is 1 + 400 characters ("health check " ... ).
  dbghmo_msgobj *m = make(4);
  std::string big(380, 'z');
  for (int i = 0; i < 4; ++i) ASSERT_EQ(addmsg(m, 1001, {big, std::to_string(i)}), "");
  std::string one = "health check " + big + " found ";
  std::string s = format(m);
  // One message takes 13 + 380 + 7 + 1 = 401 characters. Two with their separators make 806, and a
  // third would pass 1023, so it is dropped whole. The separator after the second stays in the
  // text.
  EXPECT_EQ(s, one + "0  " + one + "1  ");
  EXPECT_LE(s.size(), 1023u);
  // Exactly 1023 characters fit; one more does not.
  dbghmo_msgobj *e = make(1);
  // 13 + 512 + 7 + 491 = 1023, using the fixed parts "health check " and " found ".
  ASSERT_EQ(addmsg(e, 1001, {std::string(512, 'a'), std::string(1023 - 13 - 7 - 512, 'b')}), "");
  EXPECT_EQ(format(e).size(), 1023u);
  dbghmo_msgobj *f = make(1);
  ASSERT_EQ(addmsg(f, 1001, {std::string(512, 'a'), std::string(1024 - 13 - 7 - 512, 'b')}), "");
  // The only message is too long and is left out, which gives an empty text and not an error.
  EXPECT_EQ(format(f), "");
}

TEST_F(MsgTest, GroupsRoundTripThroughHmMessage) {
  dbghmo_msgobj *m = make(3);
  ASSERT_EQ(addmsg(m, 1001, {"A", "B"}), "");
  ASSERT_EQ(addmsg(m, 1002, {"x", "y", "z"}), "");
  ASSERT_EQ(addmsg(m, 1003, {}), "");
  dbghmo_message_initialize_object(ctx(), 40, 41, 0, m);
  store(m);
  dbghmo_msgobj *r = nullptr;
  // The count is an upper limit: room for five, three rows found. The read with limit 2 below
  // stops at two without an error.
  ASSERT_EQ(rc(dbghmo_read_msgobj_bygrpid(ctx(), 41, 5, dbghmo_alloc, &r)), "");
  objs.push_back(r);
  EXPECT_EQ(r->num_used, 3u);
  EXPECT_EQ(r->grpid, 41u);
  EXPECT_EQ(uint64_t(r->objid), 40u);
  EXPECT_EQ(format(r), format(m));
  dbghmo_msgobj *two = nullptr;
  ASSERT_EQ(rc(dbghmo_read_msgobj_bygrpid(ctx(), 41, 2, dbghmo_alloc, &two)), "");
  objs.push_back(two);
  EXPECT_EQ(two->num_used, 2u);
  dbghmo_msgobj *none = nullptr;
  // A group without rows gives an empty object whose object id stays 0.
  ASSERT_EQ(rc(dbghmo_read_msgobj_bygrpid(ctx(), 99, 2, dbghmo_alloc, &none)), "");
  objs.push_back(none);
  EXPECT_EQ(none->num_used, 0u);
  EXPECT_EQ(uint64_t(none->objid), 0u);

  // The caller's iterator: enough rows, then (after a rescan) too few.
  dbgrippred pred;
  uint64_t grp = 41;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "msgid = :1");
  dbgrippred_add_bind(ctx(), &pred, &grp, 8, DBGRM_T_SEQ, 1);
  dbgripitcx it;
  // The iterator is an uninitialised local, so it has to be cleared before the first read uses it.
  dbgripclr_clear_itcx(&it);
  dbghmo_msgobj *mt = nullptr;
  ASSERT_EQ(rc(dbghmo_read_msgobj_mt_bygrpid(ctx(), 41, 3, dbghmo_alloc, &mt, &it, &pred)), "");
  objs.push_back(mt);
  EXPECT_EQ(mt->num_used, 3u);
  EXPECT_EQ(format(mt), format(m));
  // The restart flag left by the first read makes the next read on this iterator scan from the
  // beginning, so it finds all three rows again.
  EXPECT_TRUE(it.flags & DBGRIPIT_RESTART);
  dbghmo_msgobj *shortr = nullptr;
  ASSERT_EQ(rc(dbghmo_read_msgobj_mt_bygrpid(ctx(), 41, 5, dbghmo_alloc, &shortr, &it, &pred)), "");
  objs.push_back(shortr);
  EXPECT_EQ(shortr->num_used, 3u);  // reported, not failed
  EXPECT_EQ(uint64_t(shortr->objid), 40u);
  dbgripsit_stop_iterator_p(ctx(), &it);
  EXPECT_EQ(rc(dbghmo_read_msgobj_mt_bygrpid(ctx(), 41, 5, dbghmo_alloc, &shortr, nullptr, &pred)),
            "48605('msg_itcxp')");

  ASSERT_EQ(run_call([&] { dbghmm_delete_msg_records(ctx(), 40, 41, nullptr, nullptr); }), "");
  ASSERT_EQ(rc(dbghmo_read_msgobj_bygrpid(ctx(), 41, 2, dbghmo_alloc, &none)), "");
  objs.push_back(none);
  EXPECT_EQ(none->num_used, 0u);
}

// A child inserting a finding's messages is killed at many points: the
// rows it stored are whole, and every row it reported stored is there.
TEST_F(MsgTest, KilledWriterLeavesWholeRowsOnly) {
  std::string base = repo.base();
  // Text that depends only on seq and k, so the reader can recompute what the writer stored. For
  // seq 3 and k 2 the length is 1 + 313 = 314 and the letter is 'f'. Lengths stay within 1 to 512.
  auto arg = [](uint32_t seq, int k) { return std::string(1 + (seq * 37 + k * 101) % 512, char('a' + (seq + k) % 26)); };
  uint32_t total = 0;
  for (int round = 0; round < 6; ++round) {
    std::string log = repo.tmp() + "/done" + std::to_string(round);
    // Rows of earlier rounds remain in the repository, so each round writes under a group id of
    // its own.
    uint64_t grp = 1000 + round;
    pid_t pid = hmt::fork_base_child(base, [&](dbgc *cx, const std::function<void()> &ready) {
      FILE *f = fopen(log.c_str(), "w");
      ready();
      for (uint32_t seq = 0;; ++seq) {
        dbghmm_msgrec r;
        memset(&r, 0, sizeof r);
        r.objid = grp;
        r.msgid = grp;
        r.seqno = seq;
        r.msgno = 1001;
        for (int k = 0; k < 5; ++k) hmt::set_text(r.args[k], arg(seq, k));
        // A failed store ends the child by a normal exit, which the WIFSIGNALED check in the
        // parent then reports.
        if (dbgc_protect(cx, [&] { dbghmm_create_message_record(cx, &r); })) _exit(4);
        // The number is logged only after the store has returned, and flushed at once because
        // SIGKILL discards whatever stdio still buffers.
        fprintf(f, "%u\n", seq);
        fflush(f);
      }
    });
    ASSERT_GT(pid, 0);
    // The delay grows from 20 ms in round 0 to 205 ms in round 5.
    usleep(20000 + round * 37000);
    kill(pid, SIGKILL);
    int st;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    uint32_t reported = 0, seq;
    FILE *f = fopen(log.c_str(), "r");
    ASSERT_NE(f, nullptr);
    while (fscanf(f, "%u", &seq) == 1) reported = seq + 1;
    fclose(f);
    total += reported;
    // A fresh context reads what is there.
    rt::RepoOpts o;
    o.base = base.c_str();
    std::thread reader([&] {
      rt::Repo fresh(o);
      ASSERT_EQ(fresh.rc(), 0);
      dbgripitcx it;
      dbgripclr_clear_itcx(&it);
      dbgrippred pred;
      dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "msgid = :1");
      dbgrippred_add_bind(fresh.ctx(), &pred, &grp, 8, DBGRM_T_SEQ, 1);
      dbghmm_msgrec r;
      std::set<uint32_t> seen;
      for (;;) {
        ASSERT_EQ(dbgrip_relation_iterator(fresh.ctx(), &it, DBGHMM_RID_MSG, nullptr, DBGRIP_MODE_READ, &r, &pred), 1)
            << rt::newest_error(fresh.ctx());
        // The call also returns 1 at the end of the data, so the flag must be tested before r is
        // used.
        if (it.flags & DBGRIPIT_EOD) break;
        EXPECT_EQ(uint64_t(r.objid), grp);
        EXPECT_EQ(r.msgno, 1001u);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(hmt::text(r.args[k]), arg(r.seqno, k)) << r.seqno << " arg " << k;
        EXPECT_TRUE(seen.insert(r.seqno).second) << "row " << r.seqno << " twice";
      }
      for (uint32_t s = 0; s < reported; ++s) EXPECT_TRUE(seen.count(s)) << "reported row " << s << " lost";
      // The writer stores, then logs, so a kill between the two steps leaves at most one row that
      // was not reported.
      EXPECT_LE(seen.size(), size_t(reported) + 1);
    });
    // The lambda refers to locals of this round, so the thread must end before they go out of
    // scope.
    reader.join();
  }
  // Without any reported row the checks above would pass while proving nothing.
  EXPECT_GT(total, 0u) << "the writer was killed before it stored anything";
}

}  // namespace
