// The memory check: the estimate against a measured run, the limits that AvailableBytes
// honours, and the figures of the refusal.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "driver/memory_estimate.hpp"
#include "platform/io/tiff_io.hpp"
#include "platform/system/memory_amount.hpp"
#include "platform/system/processors.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/example_volume.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define GLIALINK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLIALINK_UNDER_ASAN 1
#endif
#endif

namespace glia {
namespace {

namespace fs = std::filesystem;
namespace me = memory_estimate;

constexpr std::int64_t mib_c = std::int64_t{1} << 20;

TEST(MemoryEstimate, GrowsWithTheVoxelsAndSaturatesOnAbsurdShapes) {
  const Shape small{8, 512, 512};
  const Shape twice{16, 512, 512};
  for (const bool parallel : {false, true}) {
    EXPECT_GT(me::PeakBytes(twice, parallel, 1), me::PeakBytes(small, parallel, 1));
    // Linear in the depths: the constant and the threads' planes drop out of the difference.
    EXPECT_EQ(me::PeakBytes(twice, parallel, 4) - me::PeakBytes(small, parallel, 4),
              me::PeakBytes(small, parallel, 1) - me::PeakBytes(Shape{0, 512, 512}, parallel, 1));
    // Each thread adds buffers of a plane, the same for any depth.
    EXPECT_GT(me::PeakBytes(small, parallel, 8), me::PeakBytes(small, parallel, 1));
    EXPECT_EQ(me::PeakBytes(twice, parallel, 8) - me::PeakBytes(twice, parallel, 1),
              me::PeakBytes(small, parallel, 8) - me::PeakBytes(small, parallel, 1));
  }
  EXPECT_GT(me::PeakBytes(small, true, 1), me::PeakBytes(small, false, 1));
  const Shape absurd{std::int64_t{1} << 40, std::int64_t{1} << 40, std::int64_t{1} << 40};
  EXPECT_EQ(me::PeakBytes(absurd, true, 1024), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(me::LoadingPeakBytes(absurd, 8, absurd), std::numeric_limits<std::int64_t>::max());
}

// The estimate is an upper bound of a real sequential run (its peak resident set) on one
// thread and on every processor; under AddressSanitizer every allocation costs more, so the
// comparison is left to other builds.
TEST(MemoryEstimate, BoundsTheMeasuredPeakOfASequentialRun) {
#ifdef GLIALINK_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer changes the memory of a run";
#endif
  const testing_support::TempFolder temp("glialink-memory");
  const fs::path& folder = temp.path();
  example_volume::Options options;
  options.shape = Shape{8, 1024, 1024};
  const example_volume::ExampleVolume example = example_volume::Generated(options);
  WriteTiffVolume(folder / "volume.tif", example.volume);
  std::ofstream(folder / "params.txt") << example_volume::ParameterFile("volume.tif", options);

  for (const int threads : {1, processors::Usable()}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(folder.c_str()) != 0 || !freopen("/dev/null", "w", stdout)) _exit(127);
      setenv("GLIALINK_THREADS", std::to_string(threads).c_str(), 1);
      const std::string glialink = testing_support::GlialinkExecutable().string();
      execl(glialink.c_str(), glialink.c_str(), "params.txt", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::int64_t peak = std::int64_t{usage.ru_maxrss} * 1024;
    const std::int64_t estimate = me::PeakBytes(Shape{8, 512, 512}, false, threads);
    EXPECT_LE(peak, estimate) << threads << " thread(s): measured " << peak / mib_c << " MiB";
    // Honest, not wildly above: at most twice the measured peak.
    EXPECT_LE(estimate, 2 * peak) << threads << " thread(s): measured " << peak / mib_c << " MiB";
  }
}

TEST(MemoryEstimate, ParsesTheAmountsOfTheSetting) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"1048576", 1048576},        {"512M", 512 * mib_c},
      {"512MiB", 512 * mib_c},     {"2g", 2048 * mib_c},
      {"1.5G", 1536 * mib_c},      {"64k", 64 * 1024},
      {"1T", 1024 * 1024 * mib_c}, {"0", 0},
      {"", std::nullopt},          {"lots", std::nullopt},
      {"-1G", std::nullopt},       {" 1G", std::nullopt},
      {"1 G", std::nullopt},       {"1GG", std::nullopt},
      {"nan", std::nullopt},       {"1e30G", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(MemoryAmount(text), expected) << text;
}

// RLIMIT_AS and GLIALINK_MEMORY_LIMIT lower the figure; each runs in a child of its own, so
// that this process keeps its limits.
TEST(MemoryEstimate, AvailableBytesHonoursTheLimitsOfTheProcess) {
  EXPECT_GT(me::AvailableBytes(), 0);
  const auto in_child = [](auto body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_TRUE(in_child([] {
    setenv("GLIALINK_MEMORY_LIMIT", "300M", 1);
    return me::AvailableBytes() <= 300 * mib_c;
  }));
  EXPECT_TRUE(in_child([] {
    setenv("GLIALINK_MEMORY_LIMIT", "300 apples", 1);
    try {
      (void)me::AvailableBytes();
    } catch (const std::runtime_error& error) {
      return std::string(error.what()).find("GLIALINK_MEMORY_LIMIT") != std::string::npos;
    }
    return false;
  }));
  EXPECT_TRUE(in_child([] {
    std::ifstream status("/proc/self/status");
    std::string key;
    std::int64_t size_kib = -1;
    while (status >> key)
      if (key == "VmSize:") status >> size_kib;
    if (size_kib < 0) return false;
    const std::int64_t room = 200 * mib_c;
    const rlimit limit{static_cast<rlim_t>(size_kib * 1024 + room),
                       static_cast<rlim_t>(size_kib * 1024 + room)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
    return me::AvailableBytes() <= room;
  }));
}

TEST(MemoryEstimate, ReadableFigures) {
  EXPECT_EQ(me::Readable(0), "0 bytes");
  EXPECT_EQ(me::Readable(1023), "1023 bytes");
  EXPECT_EQ(me::Readable(1536), "1.5 KiB");
  EXPECT_EQ(me::Readable(210 * mib_c), "210 MiB");
  EXPECT_EQ(me::Readable(3 * 1024 * mib_c + 400 * mib_c), "3.4 GiB");
}

// A tall input of which the crop keeps little: reading it is what needs the memory.
TEST(MemoryEstimate, ReadingTheWholeInputCounts) {
  const Shape input{2, 520, 100000};
  const Shape cropped{2, 8, 99488};
  const std::int64_t loading = me::LoadingPeakBytes(input, 8, cropped);
  EXPECT_GT(loading, me::PeakBytes(cropped, false, 1));
  EXPECT_NO_THROW(me::RequireFits(input, 8, cropped, false, 1, loading));
  try {
    me::RequireFits(input, 8, cropped, false, 1, loading - 1);
    ADD_FAILURE() << "no refusal";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "not enough memory to analyse 2 x 520 x 100000 voxels (depths x rows x columns; 2 x "
              "8 x 99488 after the crop): the run needs about " +
                  me::Readable(loading) + ", but only " + me::Readable(loading - 1) +
                  " is available");
  }
}

// The soma structuring element counts: its entries and the slice padded by its reach.
TEST(MemoryEstimate, TheStructuringElementCounts) {
  const Shape cropped{4, 512, 512};
  const StructuringElement cross = {{0, 1, 0}, {1, 1, 1}, {0, 1, 0}};
  const StructuringElement wide(255, std::vector<double>(255, 1.0));
  EXPECT_GT(me::SomaElementBytes(cross, cropped), 512 * 512);
  EXPECT_GT(me::SomaElementBytes(wide, cropped),
            me::SomaElementBytes(cross, cropped) + 255 * 255 * 8);
  const std::int64_t peak = me::PeakBytes(cropped, false, 2);
  const std::int64_t element = me::SomaElementBytes(wide, cropped);
  EXPECT_NO_THROW(me::RequireFits(cropped, 1, cropped, false, 2, peak + element, element));
  EXPECT_THROW(me::RequireFits(cropped, 1, cropped, false, 2, peak + element - 1, element),
               std::runtime_error);
}

}  // namespace
}  // namespace glia
