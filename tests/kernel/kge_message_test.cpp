// Message facilities and the formatting of entries and free-standing
// messages, over a catalogue of the test's own.
#include "support/testutil.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/kge_host.h"
#include "platform/nls/lx.h"

namespace {

// Formats messages from a small catalogue written to a temporary directory, which TALVEK_HOME
// points to while the suite runs. Text is made in three ways: the kgemem and kgemim calls format
// arguments straight into a buffer, the kgerec and kgerem calls store entries that kgebse and
// kgebem format later, and kgespf substitutes into a text passed to it. The tests check returned
// lengths as well as texts, since cutting and counting follow different rules. The catalogue is
// shared by the suite, while each test makes its own host and opens its facility through tst.
class KgeMessage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl_s = qt::temp_root() + "/kgemsgXXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
    char *tmpl = tmpl_s.data();
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/mesg");
    std::ofstream(dir_ + "/mesg/tst.msg") << "facility TST\n"
                                             "product KALVO\n"
                                             "01000 number %s text %s word %s\n"
                                             "01001 second %1!s first %0!s\n"
                                             "01002 escapes\\ttab\\\\slash 100%% done %q end\\\n"
                                             "01003 %s and %s and %s\n"
                                             "01100 internal error [%s] [%s]\n"
                                             "01101 fatal error\n";
    const char *old = getenv("TALVEK_HOME");
    // Remembered apart from the value, so that the teardown can tell a variable that was unset
    // from one that was empty.
    had_home_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (old) old_home_ = old;
    setenv("TALVEK_HOME", dir_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (had_home_) setenv("TALVEK_HOME", old_home_.c_str(), 1);
    else unsetenv("TALVEK_HOME");
    std::filesystem::remove_all(dir_);
  }

  // Opens the facility with 1100 as its internal-error number and 1101 as its fatal one. Opening
  // it again in the same host gives the same facility.
  kgefa *tst(KgeHost &h) {
    return kgefaa(h.ctx(), "KALVO", "TST", 0, nullptr, "AMERICAN_AMERICA.US7ASCII", 0, 1024, 1100, 1101);
  }

  static std::string dir_, old_home_;
  static bool had_home_;
};
std::string KgeMessage::dir_, KgeMessage::old_home_;
bool KgeMessage::had_home_;

TEST_F(KgeMessage, TypedArgumentsReadBackExactly) {
  KgeHost h;
  kgefa *f = tst(h);
  char buf[512];
  // The number is the largest 64-bit value, and KGE_TXT passes a length of 3, so "def" must not
  // appear.
  size_t n = kgemem3(h.ctx(), buf, sizeof buf, f, 1000, KGE_NUM(18446744073709551615ull), KGE_TXT("abcdef", 3),
                     KGE_HEX(0xBEEF));
  EXPECT_STREQ(buf, "TST-01000: number 18446744073709551615 text abc word 0xBEEF");
  EXPECT_EQ(n, strlen(buf));
  // The same arguments recorded on the stack format the same way.
  kgerec3(h.ctx(), f, 1000, KGE_NUM(18446744073709551615ull), KGE_TXT("abcdef", 3), KGE_HEX(0xBEEF));
  n = kgebse(h.ctx(), 0, buf, sizeof buf);
  // kgebse ends the entry with a line feed, which kgemem3 does not add, and the returned length
  // includes it.
  EXPECT_STREQ(buf, "TST-01000: number 18446744073709551615 text abc word 0xBEEF\n");
  EXPECT_EQ(n, strlen(buf));
}

TEST_F(KgeMessage, SubstitutionRules) {
  KgeHost h;
  kgefa *f = tst(h);
  char buf[512];
  kgemem2(h.ctx(), buf, sizeof buf, f, 1001, KGE_STR("zero"), KGE_STR("one"));
  // %N!s picks argument N counted from 0, so %1!s gives "one" although it comes first in the text.
  EXPECT_STREQ(buf, "TST-01001: second one first zero");
  kgemem0(h.ctx(), buf, sizeof buf, f, 1002);
  // An unknown directive such as %q and a backslash at the very end are copied as they stand.
  EXPECT_STREQ(buf, "TST-01002: escapes\ttab\\slash 100% done %q end\\");
  // Arguments beyond the count write nothing.
  kgemem1(h.ctx(), buf, sizeof buf, f, 1003, KGE_STR("a"));
  EXPECT_STREQ(buf, "TST-01003: a and  and ");
  // Size 0 counts; a short buffer is cut and terminated.
  EXPECT_EQ(kgemem1(h.ctx(), nullptr, 0, f, 1003, KGE_STR("abc")), strlen("TST-01003: abc and  and "));
  char small[8];
  // With a buffer the result is the length written, 7 characters before the terminator. With size
  // 0 it is the full length, here 24.
  EXPECT_EQ(kgemem1(h.ctx(), small, sizeof small, f, 1003, KGE_STR("abc")), 7u);
  EXPECT_STREQ(small, "TST-010");
  // kgespf alone: an argument longer than the room is cut.
  const char *argv[] = {"abcdefgh"};
  size_t argl[] = {8};
  char out[6];
  // kgespf fills the whole room and writes no terminator, so the result has to be read by its
  // length.
  EXPECT_EQ(kgespf(h.ctx(), nullptr, out, 5, "<%s>", 1, argv, argl), 5u);
  EXPECT_EQ(std::string(out, 5), "<abcd");
  EXPECT_EQ(kgespf(h.ctx(), nullptr, nullptr, 0, "<%s>", 1, argv, argl), 10u);
  // In a multi-byte character set an argument is cut at a character boundary.
  kgeinitlxg(h.ctx());
  lxlhd utf8;
  ASSERT_NE(lxhLaToId("AMERICAN_AMERICA.UTF8", 0, &utf8, 0, h.ctx()->kgelxg_), nullptr);
  // The literal is split because the hex escape would otherwise take the c and d that follow as
  // further digits.
  const char *wide[] = {"ab\xC3\xA9" "cd"};
  size_t widel[] = {6};
  // After "<ab" one byte of room is left, but the next character needs two, so it is dropped
  // whole.
  EXPECT_EQ(kgespf(h.ctx(), &utf8, out, 4, "<%s>", 1, wide, widel), 3u);
  EXPECT_EQ(std::string(out, 3), "<ab");
  // Without a language handle the cut is made by bytes, and the fourth byte is the first half of
  // that character.
  EXPECT_EQ(kgespf(h.ctx(), nullptr, out, 4, "<%s>", 1, wide, widel), 4u);
  EXPECT_EQ(kgespf(h.ctx(), &utf8, out, 5, "\xC3\xA9%s", 1, wide, widel), 4u);
  EXPECT_EQ(std::string(out, 4), "\xC3\xA9" "ab");
  // The text itself is cut at a character boundary too, and counted whole.
  EXPECT_EQ(kgespf(h.ctx(), &utf8, out, 2, "a\xC3\xA9" "b", 0, nullptr, nullptr), 1u);
  EXPECT_EQ(std::string(out, 1), "a");
  EXPECT_EQ(kgespf(h.ctx(), &utf8, out, 3, "a\xC3\xA9" "b", 0, nullptr, nullptr), 3u);
  EXPECT_EQ(std::string(out, 3), "a\xC3\xA9");
  // Counts the output, not the input: a, two bytes for the accented letter, b, one percent sign, c
  // and one line feed make 7.
  EXPECT_EQ(kgespf(h.ctx(), &utf8, nullptr, 0, "a\xC3\xA9" "b%%c\\n", 0, nullptr, nullptr), 7u);
}

TEST_F(KgeMessage, InternalErrorsAndDefaultNumbers) {
  KgeHost h;
  kgefa *f = tst(h);
  char buf[512];
  // The message number is the facility's internal-error number; 77 becomes the first argument,
  // ahead of the caller's own.
  kgemim1(h.ctx(), buf, sizeof buf, f, 77, KGE_STR("arg"));
  EXPECT_STREQ(buf, "TST-01100: internal error [77] [arg]");
  kgemem1(h.ctx(), buf, sizeof buf, f, 0, KGE_STR("x"));  // 0: the internal-error number
  EXPECT_STREQ(buf, "TST-01100: internal error [x] []");
  kgemem0(h.ctx(), buf, sizeof buf, nullptr, 27302);      // no facility: the table's names
  EXPECT_STREQ(buf, "DUD-27302: failure occurred at: ");
}

TEST_F(KgeMessage, UnknownNumbersShowTheirArgumentsOrTheAlternateText) {
  KgeHost h;
  kgefa *f = tst(h);
  char buf[512];
  kgemem2(h.ctx(), buf, sizeof buf, f, 1999, KGE_STR("x"), KGE_NUM(5));
  // The arguments are listed in place of the missing text, so their values are not lost; without
  // arguments the list is left out.
  EXPECT_STREQ(buf, "TST-01999: message 1999 not found; arguments: [x] [5]");
  kgemem0(h.ctx(), buf, sizeof buf, f, 1998);
  EXPECT_STREQ(buf, "TST-01998: message 1998 not found");
  // The hook maps 1999 to the text of 1001, and 0 means that there is no alternative. The message
  // is still headed by the number asked for.
  h.table().alternate_message = [](kgsmp *, int32_t err) { return err == 1999 ? 1001 : 0; };
  kgemem2(h.ctx(), buf, sizeof buf, f, 1999, KGE_STR("x"), KGE_NUM(5));
  EXPECT_STREQ(buf, "TST-01999: second 5 first x");
}

TEST_F(KgeMessage, FacilitiesAreFoundByNameWithoutCaseAndByLanguage) {
  KgeHost h;
  kgefa *a = tst(h);
  // Matches the first facility in name and language apart from case, so that one is returned and
  // the numbers 1 and 2 given here have no effect.
  kgefa *b = kgefaa(h.ctx(), "KALVO", "tst", 0, nullptr, "american_america.us7ascii", 0, 0, 1, 2);
  kgefa *c = kgefaa(h.ctx(), "KALVO", "tst", 0, nullptr, "AMERICAN_AMERICA.UTF8", 0, 0, 1, 2);
  kgefa *d = kgefaa2(h.ctx(), "KALVO", "AAA", 0, nullptr, "AMERICAN_AMERICA.US7ASCII", 0, 0, 5, 6, 7);
  EXPECT_EQ(a, b);
  // Another character set makes a separate facility, although the product and the name are the
  // same.
  EXPECT_NE(a, c);
  EXPECT_STREQ(kgefa_name(c), "TST");
  EXPECT_EQ(kgefa_internal(a), 1100);
  EXPECT_EQ(kgefa_fatal(a), 1101);
  // kgefaa takes no soft number, so the internal one serves; kgefaa2 passes its own, 7.
  EXPECT_EQ(kgefa_soft(a), 1100);
  EXPECT_EQ(kgefa_soft(d), 7);
  EXPECT_EQ(kgefaa(h.ctx(), "KALVO", "aaa", 0, nullptr, "AMERICAN_AMERICA.US7ASCII", 0, 0, 0, 0), d);
}

TEST_F(KgeMessage, EntriesOfEveryKind) {
  KgeHost h;
  kgefa *f = tst(h);
  kgsmp *c = h.ctx();
  slerc os{};
  os.slercoer = 7206;
  os.slercerrno = 13;
  kgersc(c, &os);
  kgerem(c, nullptr, 1201, "an own message", 14);
  kgerec1(c, f, 1003, KGE_STR("one"));
  std::string longtext(KGE_POOL_SIZE, 'q');
  kgerem(c, f, 1200, longtext.data(), int32_t(longtext.size()));  // cut to the pool's room
  // A stored text takes 5 bytes besides its characters. The 14-character message, "one" and this
  // entry's own 5 bytes leave KGE_POOL_SIZE - 32 characters.
  const size_t kept = KGE_POOL_SIZE - (5 + 14) - (5 + 3) - 5;
  char buf[4096];
  std::string os_text = strerror(13);
  // An operating-system entry is the plain system message with no facility or number before it;
  // the 1 is the line feed.
  EXPECT_EQ(kgebse(c, 0, buf, sizeof buf), os_text.size() + 1);
  EXPECT_EQ(std::string(buf), os_text + "\n");
  kgebse(c, 1, buf, sizeof buf);
  EXPECT_STREQ(buf, "an own message\n");
  std::string truncated = "TST-01200: (error message truncated) " + std::string(kept, 'q') + "\n";
  kgebse(c, 3, buf, sizeof buf);
  EXPECT_EQ(std::string(buf), truncated);
  // Four entries have the indexes 0 to 3; an index past the newest gives length 0.
  EXPECT_EQ(kgebse(c, 4, buf, sizeof buf), 0u);
  // A line that fills the buffer ends in a line feed all the same.
  char small[10];
  // Of the 10 bytes one goes to the terminator and one to the line feed, which leaves 8 characters
  // of the message.
  EXPECT_EQ(kgebse(c, 2, small, sizeof small), 9u);
  EXPECT_STREQ(small, "TST-0100\n");
  // Newest first; without `all` only the newest.
  size_t n = kgebem(c, 1, buf, sizeof buf);
  EXPECT_EQ(n, strlen(buf));
  EXPECT_EQ(std::string(buf), truncated + "TST-01003: one and  and \nan own message\n" + os_text + "\n");
  kgebem(c, 0, buf, sizeof buf);
  EXPECT_EQ(std::string(buf), truncated);
  h.table().message_formatter = [](kgsmp *, char *b, size_t, int32_t err, int32_t argc, const char *const *argv,
                                   const size_t *argl) -> size_t {
    // The argument is printed by its length, because a text in the pool is followed directly by
    // the next one and not by a terminator.
    return size_t(sprintf(b, "host %d %d %.*s", err, argc, int(argl[0]), argv[0]));
  };
  kgebse(c, 2, buf, sizeof buf);
  EXPECT_STREQ(buf, "host 1003 1 one\n");
  h.table().message_formatter = nullptr;
  // Closed facilities: entries lose them and use the table's names.
  kgefaf(c);
  EXPECT_EQ(kgegef(c, 1), nullptr);
  kgebse(c, 2, buf, sizeof buf);
  EXPECT_STREQ(buf, "DUD-01003: message 1003 not found; arguments: [one]\n");
  c->kgefac_ = nullptr;
}

TEST_F(KgeMessage, UnknownArgumentTypesAreInternalErrors) {
  KgeHost h;
  kgefa *f = tst(h);
  char buf[64];
  // 7 stands where the KGE_ macros would put an argument type, and 1 is its value.
  int e = kge_protect(h.ctx(), [&] { kgemem1(h.ctx(), buf, sizeof buf, f, 1000, 7, 1); }, [&](int) {});
  EXPECT_EQ(e, 1100);
  // The facility's internal-error number is raised, with the name of the check and the unknown
  // type as arguments.
  EXPECT_EQ(kge_stack_text(h.ctx()), "1100(kgefem4,7)");
}

}  // namespace
