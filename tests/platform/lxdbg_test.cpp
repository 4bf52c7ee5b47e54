// Character-set handles, conversion with a partial-character state, byte-order
// marks and the remaining cursor and counting calls of the language layer.
#include "platform/nls/lxdbg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The global area is zeroed and set up before the handles are made from it. The checks are EXPECT
// because gtest's ASSERT macros return from the function and cannot be used in a constructor.
struct Sets {
  lxglo glo;
  lxlhd ascii, utf8;
  Sets() {
    memset(&glo, 0, sizeof glo);
    lxinitc(&glo, nullptr, 0, 0);
    EXPECT_NE(lxhci2h(LX_US7ASCII, &ascii, &glo), nullptr);
    EXPECT_NE(lxhci2h(LX_UTF8, &utf8, &glo), nullptr);
  }
};

TEST(LxHandles, IdsWidthsAndPrivateAreas) {
  Sets s;
  EXPECT_EQ(lxhcsn(&s.ascii, &s.glo), LX_US7ASCII);
  EXPECT_EQ(lxhh2ci(&s.utf8, &s.glo), LX_UTF8);
  EXPECT_EQ(lxhcsn(nullptr, &s.glo), LX_US7ASCII);
  EXPECT_EQ(lxhnsize(&s.ascii, &s.glo), 1u);
  // 0 stands for no fixed width: a UTF-8 character takes 1 to 4 bytes, and the maximum of 4 is in
  // lxlhdmaxw.
  EXPECT_EQ(lxhnsize(&s.utf8, &s.glo), 0u);
  lxlhd h;
  EXPECT_EQ(lxhci2h(12345, &h, &s.glo), nullptr);

  alignas(lxglo) unsigned char priv[LXGLO_SIZE];
  lxlhd m;
  // Sets up the private area as well as the handle, so priv needs no lxinitc call beforehand.
  ASSERT_NE(lxhnmod(&m, LX_UTF8, reinterpret_cast<lxglo *>(priv), &s.glo), nullptr);
  EXPECT_EQ(m.lxlhdmaxw, 4);
  EXPECT_NE(reinterpret_cast<lxglo *>(priv)->lxglosts, 0u);
  EXPECT_EQ(lxhnmod(&m, 99, reinterpret_cast<lxglo *>(priv), &s.glo), nullptr);
}

TEST(LxConvert, WholeCharactersWithPartialInputAndFullOutput) {
  Sets s;
  lxgcvp st;
  lxgcvp_init(&st);
  // "aé€" in UTF-8, cut inside the euro sign.
  const unsigned char in[] = {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC};
  unsigned char out[16];
  size_t used = 0;
  int32_t status = -1;
  // Five bytes hold 'a', the two-byte e acute and two of the euro sign's three bytes. The cut
  // character is neither written nor counted in used, so the caller passes the input again from in
  // + used, as the next call does.
  size_t n = lxgcvpc(out, sizeof out, &s.utf8, in, 5, &s.utf8, &used, &status, &st, &s.glo);
  EXPECT_EQ(status, LXGCV_MORE);
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(n, 3u);
  // The rest with the carried bytes completes it.
  n = lxgcvpc(out, sizeof out, &s.utf8, in + 3, 3, &s.utf8, &used, &status, &st, &s.glo);
  EXPECT_EQ(status, LXGCV_OK);
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), "\xE2\x82\xAC");

  // To ASCII: characters the set lacks become '?'.
  n = lxgcvpc(out, sizeof out, &s.ascii, in, sizeof in, &s.utf8, &used, &status, &st, &s.glo);
  EXPECT_EQ(status, LXGCV_OK);
  // One '?' for each character, not for each byte: six bytes of input give three characters.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), "a??");
  // No room for the next character: stop before it.
  n = lxgcvpc(out, 2, &s.utf8, in, sizeof in, &s.utf8, &used, &status, &st, &s.glo);
  EXPECT_EQ(status, LXGCV_MORE);
  // After 'a' one byte of room is left and e acute needs two. LXGCV_MORE therefore reports full
  // output as well as incomplete input.
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(used, 1u);
  // From ASCII to UTF-8 a high byte is not a character.
  const unsigned char hi[] = {'x', 0xE9};
  n = lxgcvpc(out, sizeof out, &s.utf8, hi, 2, &s.ascii, &used, &status, &st, &s.glo);
  // The high byte comes out as U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), "x\xEF\xBF\xBD");
  // Counts the five conversions made with st, including those that stopped early.
  EXPECT_EQ(st.calls, 5u);
  // Zeroed but not passed through lxgcvp_init, so the conversion refuses it.
  lxgcvp bad{};
  lxgcvpc(out, sizeof out, &s.utf8, hi, 2, &s.ascii, &used, &status, &bad, &s.glo);
  EXPECT_EQ(status, LXGCV_BADARG);
}

TEST(LxConvert, ByteOrderMarks) {
  // want is the number of bytes the mark takes up, 0 for none; two of the three UTF-8 mark bytes
  // do not count as a mark.
  struct Case {
    const char *bytes;
    size_t len, want;
  } cases[] = {{"\xEF\xBB\xBFx", 4, 3}, {"\xEF\xBB", 2, 0}, {"\xFE\xFFx", 3, 2},
               {"\xFF\xFE", 2, 2},      {"abc", 3, 0},      {"", 0, 0}};
  for (const Case &c : cases) EXPECT_EQ(lxBomDetect(c.bytes, c.len, nullptr), c.want);
}

TEST(LxCursor, WalkWideOutputAndCounting) {
  Sets s;
  const char *text = "a\xC3\xA9-\xF0\x9F\x98\x80";
  lxmctx c, o;
  lxmopen(&c, text, strlen(text), &s.utf8, &s.glo, LXM_READ);
  unsigned char wide[16];
  lxmopen(&o, wide, sizeof wide, &s.utf8, &s.glo, LXM_WRITE);
  size_t lens[4], k = 0;
  while (!lxmtos(&c, &s.glo)) {
    // Writes the current character without moving the input; the lxmfwtx call after it does the
    // step and returns the character's length in bytes.
    EXPECT_GT(lxoCnvCh2Wide(&o, &c, &s.glo), 0u);
    lens[k++] = lxmfwtx(&c, &s.glo);
  }
  EXPECT_EQ(k, 4u);
  EXPECT_EQ(lens[1], 2u);
  EXPECT_EQ(lens[3], 4u);
  EXPECT_EQ(lxmfwtx(&c, &s.glo), 0u);
  // Big-endian UTF-16. U+1F600 lies above FFFF and becomes the pair D83D DE00, so four characters
  // take 3 * 2 + 4 = 10 bytes.
  const unsigned char want[] = {0, 'a', 0, 0xE9, 0, '-', 0xD8, 0x3D, 0xDE, 0x00};
  ASSERT_EQ(size_t(o.lxmcur - o.lxmbas), sizeof want);
  EXPECT_EQ(memcmp(wide, want, sizeof want), 0);

  // Counts characters other than the given one: four less the '-' leaves 3, and five less two
  // blanks also leaves 3.
  EXPECT_EQ(lxsCntExc(text, strlen(text), '-', &s.utf8, &s.glo), 3u);
  EXPECT_EQ(lxsCntExc("a b c", 5, ' ', &s.ascii, &s.glo), 3u);
}

}  // namespace
