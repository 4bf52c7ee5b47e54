// The page checksum read in wide words gives the value of the plain loop
// over byte pairs, for whole pages and for every length and start.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmblcs.h"

namespace {

uint16_t bytePairs(const uint8_t *p, size_t n) {
  uint16_t x = 0;
  for (size_t i = 0; i + 1 < n; i += 2) x ^= uint16_t(p[i] | p[i + 1] << 8);
  if (n & 1) x ^= p[n - 1];
  return x;
}

TEST(PageChecksum, RandomPagesMatchTheBytePairLoop) {
  std::mt19937 rng(66);
  std::vector<uint8_t> page(DBGRM_PAGE_SIZE);
  for (int round = 0; round < 2000; ++round) {
    for (auto &b : page) b = uint8_t(rng());
    uint32_t sum = dbgrmblcs_check_sum(page.data() + DBGRM_HDR_SIZE, DBGRM_BODY_SIZE);
    ASSERT_EQ(sum, bytePairs(page.data() + DBGRM_HDR_SIZE, DBGRM_BODY_SIZE)) << round;
    ASSERT_LE(sum, 0xffffu);
    // One flipped bit of the body always shows.
    size_t at = DBGRM_HDR_SIZE + rng() % DBGRM_BODY_SIZE;
    page[at] ^= uint8_t(1u << (rng() % 8));
    ASSERT_NE(dbgrmblcs_check_sum(page.data() + DBGRM_HDR_SIZE, 0), sum) << "a flipped bit at " << at;
  }
  // The header's bytes never count, the last body byte does.
  std::fill(page.begin(), page.end(), 0);
  for (size_t i = 0; i < DBGRM_HDR_SIZE; ++i) page[i] = 0xff;
  EXPECT_EQ(dbgrmblcs_check_sum(page.data() + DBGRM_HDR_SIZE, DBGRM_BODY_SIZE), 0u);
  page[DBGRM_PAGE_SIZE - 1] = 0x5a;
  EXPECT_EQ(dbgrmblcs_check_sum(page.data() + DBGRM_HDR_SIZE, DBGRM_BODY_SIZE), 0x5a00u);
}

TEST(PageChecksum, EveryLengthAndStart) {
  std::mt19937 rng(65);
  std::vector<uint8_t> buf(4200);
  for (auto &b : buf) b = uint8_t(rng());
  for (size_t start = 0; start < 8; ++start)
    for (size_t n = 0; n + start <= buf.size(); ++n)
      ASSERT_EQ(dbgrmblcs::xor16(buf.data() + start, n), bytePairs(buf.data() + start, n))
          << "start " << start << " length " << n;
}

}  // namespace
