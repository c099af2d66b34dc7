// How many processors a run may use: the cgroup v2 quota of a group and the groups above it,
// on a tree of cpu.max files of this test's own, and the count it leaves of the CPUs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/system/processors.hpp"
#include "tests/support/temp_folder.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

TEST(Processors, CpuMaxTextGivesTheQuotaInProcessors) {
  const struct {
    const char* text;
    std::optional<double> quota;
  } cases[] = {
      {"200000 100000", 2.0},       {"150000 100000", 1.5},     {"50000 100000", 0.5},
      {"max 100000", std::nullopt}, {"100000 0", std::nullopt}, {"12ab 100000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(processors::QuotaOfCpuMax(c.text), c.quota) << c.text;
}

// The smallest quota on the way from the group up to the root counts, wherever it stands.
TEST(Processors, ANestedGroupTreeGivesItsSmallestQuota) {
  const struct {
    const char* root;  // cpu.max of each level, "" for none
    const char* slice;
    const char* group;
    std::optional<double> quota;
  } cases[] = {
      {"", "300000 100000", "150000 100000", 1.5},
      {"", "150000 100000", "300000 100000", 1.5},
      {"max 100000", "400000 100000", "max 100000", 4.0},
      {"50000 100000", "", "800000 100000", 0.5},
      {"", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " / " + c.slice + " / " + c.group);
    const testing_support::TempFolder root("glialink-cgroup");
    const fs::path group = "/machine.slice/run-1.scope";
    fs::create_directories(root.path() / group.relative_path());
    const auto write = [&](const fs::path& at, const char* text) {
      if (*text) std::ofstream(root.path() / at / "cpu.max") << text << "\n";
    };
    write("", c.root);
    write("machine.slice", c.slice);
    write(group.relative_path(), c.group);
    EXPECT_EQ(processors::CgroupQuota(root.path(), group), c.quota);
  }
}

// A fractional quota is rounded up (1.5 processors keep two busy), never below one, never
// above the CPUs of the affinity mask.
TEST(Processors, TheQuotaIsRoundedUpWithinTheAffinity) {
  const struct {
    int affinity;
    std::optional<double> quota;
    int usable;
  } cases[] = {
      {8, 1.5, 2},  {8, 0.5, 1},          {8, 2.0, 2}, {8, 0.01, 1},
      {3, 16.0, 3}, {4, std::nullopt, 4}, {8, 7.2, 8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(processors::UsableUnder(c.affinity, c.quota), c.usable)
        << c.affinity << " CPUs, quota " << c.quota.value_or(-1);
}

}  // namespace
}  // namespace glia
