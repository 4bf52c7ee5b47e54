#include "osd/skgp.h"

#include <gtest/gtest.h>

#include <cstring>

// The identity travels between processes as 8 bytes: pid, then start time,
// both in host byte order.
TEST(SkgpTypes, IdentityMessageByteImage) {
  const skgpid id{0x01020304, 0xA0B0C0D0u};
  unsigned char img[sizeof id];
  memcpy(img, &id, sizeof id);
  uint32_t words[2];
  memcpy(words, img, sizeof words);
  EXPECT_EQ(words[0], 0x01020304u);
  EXPECT_EQ(words[1], 0xA0B0C0D0u);

  skgpid back{};
  const unsigned char wire[8] = {0x39, 0x30, 0, 0, 0x10, 0x27, 0, 0};  // 12345, 10000 little-endian
  memcpy(&back, wire, sizeof back);
  EXPECT_EQ(back.osid_skgpid, 12345);
  EXPECT_EQ(back.start_time_skgpid, 10000u);
}
