// Gathered Sholl profiles on the batch's radii: each soma's rows as they are, then zeros up
// to the largest radius in the volume's own step, a soma without rows included.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "batch/sholl_padding.hpp"

namespace glia {
namespace {

const std::string profiles_c =
    "soma_uid,radius_um,intersections\n"
    "1,0.5,2\n1,1.0,1\n"
    "3,0.5,1\n1000,0.5,4\n";

TEST(ShollPadding, PadsEverySomaToTheLargestRadiusInItsStep) {
  EXPECT_EQ(sholl_padding::LargestRadius(profiles_c, "sholl.csv"), 1.0);
  EXPECT_EQ(sholl_padding::LargestRadius("soma_uid,radius_um,intersections\n", "sholl.csv"), 0.0);
  // Soma 2 has no row; 1000 is in no list of somas and keeps its rows, after the others.
  EXPECT_EQ(
      sholl_padding::Padded(profiles_c, {"1", "2", "3"}, 0.5, 2.0, "sholl.csv"),
      (std::vector<std::string>{"soma_uid,radius_um,intersections", "1,0.5,2", "1,1.0,1", "1,1.5,0",
                                "1,2.0,0", "2,0.5,0", "2,1.0,0", "2,1.5,0", "2,2.0,0", "3,0.5,1",
                                "3,1.0,0", "3,1.5,0", "3,2.0,0", "1000,0.5,4"}));
  // A radius between two steps is not reached: soma 1 keeps its two rows (3 and 1000 follow).
  EXPECT_EQ(sholl_padding::Padded(profiles_c, {"1"}, 0.5, 1.4, "sholl.csv"),
            (std::vector<std::string>{"soma_uid,radius_um,intersections", "1,0.5,2", "1,1.0,1",
                                      "3,0.5,1", "1000,0.5,4"}));
}

TEST(ShollPadding, RefusesARowThatIsNoProfileRow) {
  for (const std::string row : {"1,x,2", "1,0.5", "1,,2"}) {
    SCOPED_TRACE(row);
    const std::string text = "soma_uid,radius_um,intersections\n" + row + "\n";
    try {
      static_cast<void>(sholl_padding::Padded(text, {"1"}, 1.0, 1.0, "'v/sholl.csv'"));
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("'v/sholl.csv': the row '" + row + "'"),
                std::string::npos)
          << error.what();
    }
  }
}

}  // namespace
}  // namespace glia
