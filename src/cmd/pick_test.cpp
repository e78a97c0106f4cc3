#include "cmd/pick.h"

#include <gtest/gtest.h>

namespace kel::cmd {
namespace {

using Picks = std::vector<std::size_t>;

TEST(ParsePicks, NumbersRangesAndExclusions) {
  struct Case {
    std::string answer;
    Picks picks;  // from 0
  };
  const Case cases[] = {
      {"1", {0}},
      {"3 1", {0, 2}},  // in the order shown
      {"1,3", {0, 2}},  // commas separate as well
      {" 2-4 ", {1, 2, 3}},
      {"1-6 ^4", {0, 1, 2, 4, 5}},
      {"^4", {0, 1, 2, 4, 5}},  // exclusions alone start from every hit
      {"^2-5", {0, 5}},
      {"2 2 2-3", {1, 2}},  // once each
      {"6-6", {5}},
      {"^1-6", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParsePicks(c.answer, 6), c.picks) << c.answer;
  }
}

TEST(ParsePicks, AnythingElseIsMalformed) {
  for (const std::string answer :
       {"0", "7", "a", "1a", "-1", "3-1", "1-", "^", "1--2", "+1", "1.5", "1-99", "99999999999999999999999", "^ 2"}) {
    EXPECT_EQ(ParsePicks(answer, 6), std::nullopt) << answer;
  }
}

}  // namespace
}  // namespace kel::cmd
