#include <gtest/gtest.h>

#include <stdexcept>

#include "feedback/viewer.hpp"

namespace glia::viewer::detail {
namespace {

TEST(Viewer, TokensAre128RandomBitsInHex) {
  const std::string a = NewToken(), b = NewToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(TokenMatches(a, a));
  EXPECT_FALSE(TokenMatches(b, a));
  EXPECT_FALSE(TokenMatches(a.substr(0, 31), a));
  EXPECT_FALSE(TokenMatches("", a));
}

TEST(Viewer, PortSetting) {
  EXPECT_EQ(PinnedPort(nullptr), std::nullopt);
  EXPECT_EQ(PinnedPort(""), std::nullopt);
  EXPECT_EQ(PinnedPort("8123"), 8123);
  EXPECT_EQ(PinnedPort("65535"), 65535);
  for (const char* bad : {"0", "65536", "-1", "80x", " 80", "port", "99999999999"})
    EXPECT_THROW((void)PinnedPort(bad), std::invalid_argument) << bad;
}

TEST(Viewer, HostMustNameTheLoopbackServer) {
  EXPECT_TRUE(HostAllowed("127.0.0.1:8123", 8123));
  EXPECT_TRUE(HostAllowed("localhost:8123", 8123));
  for (const char* bad : {"127.0.0.1", "127.0.0.1:8124", "localhost", "evil.example:8123",
                          "127.0.0.1.evil.example:8123", "[::1]:8123", ""})
    EXPECT_FALSE(HostAllowed(bad, 8123)) << bad;
}

}  // namespace
}  // namespace glia::viewer::detail
