/*
 * Checks the conversion of process, thread and semaphore ids to text and back. The formatters run
 * against buffers of exactly the text's length and one byte more, which pins down the room needed
 * for the terminator and what a refusal leaves untouched. The scanners take an array of tokens
 * with their lengths, fill in an id and look up the start time of that process, so the tests use
 * the running process for success and an impossible pid for the lookup failure. The fixture's
 * context supplies the start time to compare with.
 */
#include "osd/skgpstr.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

class IdStrings : public ::testing::Test {
 protected:
  void SetUp() override {
    slos se;
    slosClear(&se);
    ASSERT_EQ(skgpinit(&se, &ctx_, nullptr, nullptr, 0), 1);
  }
  skgpctx ctx_;
};

TEST_F(IdStrings, PlainAndLabelledForms) {
  char buf[128];
  // The function returns the buffer it was given, so the call can be used directly as a string.
  EXPECT_EQ(std::string(skgposidstr(buf, sizeof buf, 0)),
            std::to_string(getpid()) + "_" + std::to_string(uint64_t(pthread_self())));

  // The start time 77 appears in none of the expected texts: the formatters print the pid alone.
  const skgpid id = {4242, 77};
  slos se;
  // The image counts only in labelled form, where imagelen decides how much is taken: 5 of
  // "quillod_image" gives "quill". A null image prints as nothing, whatever length comes with it.
  struct Case { bool full; uint32_t flags; const char *image; size_t imagelen; std::string text; };
  const Case cases[] = {
      {false, 0, "ignored", 7, "4242"},
      {false, SKGPSTR_LABELLED, "quillod_image", 5, "Unix process pid: 4242, image: quill"},
      {false, SKGPSTR_LABELLED, nullptr, 9, "Unix process pid: 4242, image: "},
      {true, 0, "x", 1, "4242_3086"},
      {true, SKGPSTR_LABELLED, "quillod", 7, "Unix process pid: 4242, thread id: 3086, image: quillod"},
      // Only the given length of the image, even of a longer text.
      {true, SKGPSTR_LABELLED, "quillod-and-more", 7, "Unix process pid: 4242, thread id: 3086, image: quillod"},
      {true, SKGPSTR_LABELLED, nullptr, 3, "Unix process pid: 4242, thread id: 3086, image: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Exactly the text's length fails; one byte more (the terminator) fits.
    for (size_t size : {c.text.size(), c.text.size() + 1}) {
      slosClear(&se);
      // 55 is a marker: a refused call must leave it in place and also quotes it in the error
      // record.
      size_t len = 55;
      memset(buf, '#', sizeof buf);
      // Both formatters are held to the same expectations, down to the location in the record. For
      // "4242", size 4 is refused and size 5 succeeds.
      int rc = c.full ? skgpfullidstr(&se, 0, &id, 3086, buf, size, &len, c.image, c.imagelen, c.flags)
                      : skgpospidstr(&se, 0, &id, buf, size, &len, c.image, c.imagelen, c.flags);
      if (size == c.text.size()) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(se.category_slos, SKGP_ERR_FIT);
        EXPECT_STREQ(se.opname_slos, "memcpy");
        EXPECT_STREQ(se.location_slos, "skgpospidstr");  // the tag cut to the field
        EXPECT_STREQ(se.otherinfo_slos, "55");  // the length word as it stood
        EXPECT_EQ(len, 55u);
        EXPECT_EQ(buf[0], '#');
      } else {
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(se.category_slos, 0);
        EXPECT_EQ(std::string(buf), c.text);
        EXPECT_EQ(len, c.text.size());
      }
    }
  }

  size_t len = 0;
  slosClear(&se);
  EXPECT_EQ(skgptidstr(&se, 0, 3086, buf, 5, &len), 1);
  EXPECT_STREQ(buf, "3086");
  EXPECT_EQ(len, 4u);
  // Four digits and a terminator need 5 bytes, so 4 is refused. Here the operation name stays
  // empty, where the formatters above report "memcpy".
  EXPECT_EQ(skgptidstr(&se, 0, 3086, buf, 4, &len), 0);
  EXPECT_EQ(se.category_slos, SKGP_ERR_FIT);
  EXPECT_STREQ(se.opname_slos, "");
  EXPECT_STREQ(se.location_slos, "skgptidstr");

  const skgpwid wid = {0, 98307, 12};
  char w[16];
  memset(w, '#', sizeof w);
  EXPECT_EQ(skgposwidstr(0, 0, &wid, w, sizeof w, &len), w);
  EXPECT_EQ(len, 8u);
  EXPECT_EQ(std::string(w, 9), "98307 12#");  // no terminator
  // A short buffer cuts this text instead of failing: size 3 leaves 3 characters.
  skgposwidstr(0, 0, &wid, w, 3, &len);
  EXPECT_EQ(len, 3u);
}

TEST_F(IdStrings, Scanners) {
  const std::string self = std::to_string(getpid());
  // The code selects the expectations: 0 for a live process, -2 for a token that scans but names
  // no running process, and SKGP_ERR_SCAN for a malformed one. The info text is compared in the
  // last case only.
  struct Case { bool full; std::string tok; int32_t code; int32_t pid; uint64_t tid; const char *info; };
  const Case cases[] = {
      {true, self + "_3086", 0, getpid(), 3086, ""},
      {false, self, 0, getpid(), 0, ""},
      {false, "0x7ffffff0", -2, 0x7ffffff0, 0, ""},  // scanned; no such process to time
      // beyond any pid_max, so never a live process whatever runs beside
      {true, "2147483632_0x10", -2, 0x7ffffff0, 16, ""},
      {true, "4242", SKGP_ERR_SCAN, 0, 0, "pid = 4242"},
      {true, "4242_", SKGP_ERR_SCAN, 0, 0, "pid = 4242"},
      {true, "4242_-3", SKGP_ERR_SCAN, 0, 0, "pid = 4242"},
      {false, "12a", SKGP_ERR_SCAN, 0, 0, "pid = 12"},
      {false, "1234567890123", SKGP_ERR_SCAN, 0, 0, "pid = 2147483647"},  // cut to 12, beyond 32 bits
      {false, "", SKGP_ERR_SCAN, 0, 0, "pid = 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tok);
    slos se;
    slosClear(&se);
    // 99 is none of the expected ids, so an output that a successful scan fails to set is noticed.
    skgpid id = {99, 99};
    uint64_t tid = 99;
    const char *tok = c.tok.c_str();
    size_t len = c.tok.size();
    if (c.full) skgpscanfullid(&se, &ctx_, 1, &tok, &len, &id, &tid);
    else skgpscanpid(&se, &ctx_, 1, &tok, &len, &id);
    if (c.code == SKGP_ERR_SCAN) {
      EXPECT_EQ(se.category_slos, SKGP_ERR_SCAN);
      EXPECT_STREQ(se.opname_slos, "strtol");
      EXPECT_STREQ(se.location_slos, c.full ? "skgpscanfull" : "skgpscanpid");  // cut to the field
      EXPECT_STREQ(se.otherinfo_slos, c.info);
      continue;
    }
    EXPECT_EQ(id.osid_skgpid, c.pid);
    if (c.full) {
      EXPECT_EQ(tid, c.tid);
    }
    if (c.code == 0) {
      EXPECT_EQ(se.category_slos, 0);
      EXPECT_NE(id.start_time_skgpid, 0u);
      // The token names this very process, so the start time must match the one the context holds
      // for it.
      EXPECT_EQ(id.start_time_skgpid, ctx_.spec_skgpctx.gpid_skgpctx_p.start_time_skgpid);
    } else {
      EXPECT_NE(se.category_slos, 0);  // the start time could not be read
    }
  }
  // A pid token of 13 characters is cut to 12 and fails.
  slos se;
  slosClear(&se);
  skgpid id;
  const char *tok = "0000000000042";
  size_t len = 13;
  skgpscanpid(&se, &ctx_, 1, &tok, &len, &id);
  // The cut is an error in itself, although the 12 characters that remain form a valid number.
  EXPECT_EQ(se.category_slos, SKGP_ERR_SCAN);
  EXPECT_STREQ(se.otherinfo_slos, "pid = 4");  // "000000000004", octal

  slosClear(&se);
  // A token count of 0 is refused even though tok and len still point to usable values.
  skgpscanpid(&se, &ctx_, 0, &tok, &len, &id);
  EXPECT_EQ(se.category_slos, -1);
  EXPECT_STREQ(se.location_slos, "skgpscanpid1");
  EXPECT_STREQ(se.otherinfo_slos, "no tokens");
  slosClear(&se);
  uint64_t tid;
  skgpscanfullid(&se, &ctx_, 0, &tok, &len, &id, &tid);
  EXPECT_STREQ(se.location_slos, "skgpscanfull");
}

}  // namespace
