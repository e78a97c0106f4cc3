#include "world.h"

namespace kel::testing {
namespace {

class Cli : public World {};

TEST_F(Cli, VersionPrintsVersion) {
  Outcome r = Kel({"--version"});
  EXPECT_EQ(r.out, "kel 0.1.0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace kel::testing
