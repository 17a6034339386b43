// The rank rule: the rank read back from the four dims of a tensor stored
// with its absent inner dims 1 (N is never examined).
#include <gtest/gtest.h>

#include "lurnn_test.h"

namespace {

TEST(RankRule, RankFromTheFourDims) {
  struct {
    unsigned short c, h, w;
    unsigned char rank;
  } cases[] = {
      {1, 1, 1, 1},  // a single dim
      {5, 1, 1, 2},  {0, 1, 1, 2},  // a dim of 0 differs from 1
      {5, 7, 1, 3},  {0, 0, 1, 3},
      {1, 7, 1, 4},  // [A, 1, B] reads as rank 4, not 3
      {5, 1, 7, 4},  {1, 1, 7, 4},  {5, 7, 9, 4},  {0, 0, 0, 4},  {1, 1, 0, 4},
      {65535, 65535, 65535, 4},
  };
  for (const auto &c : cases)
    for (unsigned short n : {0, 1, 9, 65535})
      EXPECT_EQ(cal_dim(n, c.c, c.h, c.w), c.rank) << n << "," << c.c << "," << c.h << "," << c.w;
}

}  // namespace
