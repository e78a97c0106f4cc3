#include "text/text.h"

#include <gtest/gtest.h>

namespace kel::text {
namespace {

TEST(Quote, EmptyShowsTwoQuotes) { EXPECT_EQ(Quote(""), "\"\""); }

}  // namespace
}  // namespace kel::text
