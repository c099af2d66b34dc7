#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "extension/frangi_3d.hpp"
#include "platform/system/parallel.hpp"
#include "tests/support/kernel_reach.hpp"

namespace glia::frangi_3d {
namespace {

// Progress to nowhere, loops inline.
const RunContext one_thread(1);

const std::vector<double> kExtensionScales{0.1, 1.0666666666666667, 2.033333333333333, 3.0};

Volume<float> Noise(Shape shape, unsigned seed, float amplitude = 1.0f) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(0.0f, amplitude);
  Volume<float> v(shape);
  for (float& x : v.values()) x = value(random);
  return v;
}

// Noise plus a bright tube along the columns and a fainter one along the depth.
Volume<float> TubesInNoise(Shape shape, unsigned seed) {
  Volume<float> v = Noise(shape, seed, 0.3f);
  for (std::int64_t c = 0; c < shape.cols; ++c) v(shape.depths / 2, shape.rows / 2, c) += 6.0f;
  for (std::int64_t d = 0; d < shape.depths; ++d) v(d, shape.rows / 4, shape.cols / 3) += 3.0f;
  return v;
}

// A zero volume crossed along the column axis by a line of 10s through the middle of the
// depth-row plane.
Volume<float> BrightLine() {
  const Shape s{11, 11, 9};
  Volume<float> v(s, 0.0f);
  for (std::int64_t c = 0; c < s.cols; ++c) v(5, 5, c) = 10.0f;
  return v;
}

// The extension stage's vesselness parameters.
const VesselnessParameters kExtension{.scales = {0.1, 3.0, 1.0}, .alpha = 0.8};

VesselnessParameters ExtensionWithBrightOnDark(bool bright_on_dark) {
  VesselnessParameters parameters = kExtension;
  parameters.bright_on_dark = bright_on_dark;
  return parameters;
}

Execution Way(bool parallel) {
  return parallel ? Execution::ProcessPerScale : Execution::Sequential;
}

// Captures file descriptor 1, so that the lines of worker processes are caught too.
std::vector<std::string> CapturedLines(const std::function<void()>& run) {
  testing::internal::CaptureStdout();
  run();
  std::istringstream text(testing::internal::GetCapturedStdout());
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// Reference first difference along one axis, written out per voxel.
Volume<float> ReferenceDifference(const Volume<float>& f, int axis) {
  const Shape s = f.shape();
  Volume<float> out(s);
  const std::int64_t n = axis == 0 ? s.depths : axis == 1 ? s.rows : s.cols;
  for (std::int64_t d = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c) {
        const std::int64_t i = axis == 0 ? d : axis == 1 ? r : c;
        auto at = [&](std::int64_t k) {
          return axis == 0 ? f(k, r, c) : axis == 1 ? f(d, k, c) : f(d, r, k);
        };
        out(d, r, c) = i == 0       ? at(1) - at(0)
                       : i == n - 1 ? at(n - 1) - at(n - 2)
                                    : (at(i + 1) - at(i - 1)) / 2.0f;
      }
  return out;
}

TEST(ScaleSequence, SpansTheRangeWithBothEnds) {
  EXPECT_EQ(detail::ScaleSequence({0.1, 3.0, 1.0}), kExtensionScales);
  EXPECT_EQ(detail::ScaleSequence({0.1, 3.0, 2.0}), (std::vector<double>{0.1, 1.55, 3.0}));
  EXPECT_EQ(detail::ScaleSequence({2.0, 2.0, 1.0}), (std::vector<double>{2.0}));
  EXPECT_EQ(detail::ScaleSequence({1.0, 2.0, 5.0}), (std::vector<double>{1.0, 2.0}));
}

TEST(ScaleSequence, RejectsUnusableRangesAndSteps) {
  const ScaleRange bad[] = {{0.1, 3.0, 0.0}, {0.1, 3.0, -1.0},     {0.1, 3.0, std::nan("")},
                            {3.0, 0.1, 1.0}, {0.1, INFINITY, 1.0}, {0.0, 1.0, 1e-300}};
  for (const ScaleRange& range : bad)
    EXPECT_THROW((void)detail::ScaleSequence(range), std::invalid_argument)
        << range.low << " " << range.high << " " << range.step;
}

TEST(FrangiEnhancement, ReportsEachScaleAsItStartsAndWritesNothingItself) {
  const Volume<float> v = TubesInNoise(Shape{6, 8, 7}, 1);
  for (const bool parallel : {false, true}) {
    std::vector<double> started;
    // The report writes a line without flushing: a worker must not write it again.
    const std::vector<std::string> lines = CapturedLines([&] {
      (void)FrangiEnhancement(one_thread, v, kExtension, Way(parallel), [&](double scale) {
        started.push_back(scale);
        std::cout << "started\n";
      });
    });
    EXPECT_EQ(started, kExtensionScales) << parallel;
    EXPECT_EQ(lines, std::vector<std::string>(kExtensionScales.size(), "started")) << parallel;
  }
}

TEST(FrangiEnhancement, ConstantVolumeGivesZeroAndTheFirstScale) {
  const Volume<float> v(Shape{5, 6, 7}, 4.5f);
  for (const bool parallel : {false, true}) {
    testing::internal::CaptureStdout();
    const auto [enhanced, scale_map] = FrangiEnhancement(one_thread, v, kExtension, Way(parallel));
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(enhanced, Volume<float>(v.shape(), 0.0f));
    EXPECT_EQ(scale_map, Volume<float>(v.shape(), 0.1f));
  }
}

TEST(FrangiEnhancement, SequentialAndParallelAreBitIdentical) {
  const Volume<float> v = TubesInNoise(Shape{10, 24, 21}, 2);
  for (const bool bright : {true, false}) {
    testing::internal::CaptureStdout();
    const auto sequential =
        FrangiEnhancement(one_thread, v, ExtensionWithBrightOnDark(bright), Way(false));
    const auto parallel =
        FrangiEnhancement(one_thread, v, ExtensionWithBrightOnDark(bright), Way(true));
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(sequential.first, parallel.first);
    EXPECT_EQ(sequential.second, parallel.second);
    // Something was found, and the map holds more than one of the 32-bit scales.
    EXPECT_GT(*std::max_element(sequential.first.values().begin(), sequential.first.values().end()),
              0.0f);
    std::vector<float> used(sequential.second.values().begin(), sequential.second.values().end());
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    EXPECT_GT(used.size(), 1u);
    for (const float s : used)
      EXPECT_NE(std::find_if(kExtensionScales.begin(), kExtensionScales.end(),
                             [s](double scale) { return static_cast<float>(scale) == s; }),
                kExtensionScales.end())
          << s;
  }
}

TEST(FrangiEnhancement, KeepsTheLargestResponseAndTheEarliestScaleOnTies) {
  const Volume<float> v = TubesInNoise(Shape{8, 16, 15}, 3);
  testing::internal::CaptureStdout();
  std::vector<Volume<float>> responses;
  for (const double s : kExtensionScales)
    responses.push_back(detail::FrangiEnhancementOneScale(v, s, kExtension));
  const auto [enhanced, scale_map] = FrangiEnhancement(one_thread, v, kExtension);
  (void)testing::internal::GetCapturedStdout();
  for (std::int64_t i = 0; i < v.size(); ++i) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < responses.size(); ++k)
      if (responses[k][i] > responses[best][i]) best = k;
    ASSERT_EQ(enhanced[i], responses[best][i]) << i;
    ASSERT_EQ(scale_map[i], static_cast<float>(kExtensionScales[best])) << i;
  }
}

TEST(FrangiEnhancement, EqualEndsGiveOneScale) {
  const Volume<float> v = TubesInNoise(Shape{6, 12, 10}, 4);
  testing::internal::CaptureStdout();
  const auto [enhanced, scale_map] = FrangiEnhancement(one_thread, v, {.scales = {1.5, 1.5, 1.0}});
  const Volume<float> one = detail::FrangiEnhancementOneScale(v, 1.5, {});
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(enhanced, one);
  EXPECT_EQ(scale_map, Volume<float>(v.shape(), 1.5f));
}

TEST(FrangiEnhancement, DoubleInputIsRoundedTo32BitsFirst) {
  Volume<double> v(Shape{5, 9, 8});
  std::mt19937 random(5);
  std::uniform_real_distribution<double> value(0.0, 2.0);
  for (double& x : v.values()) x = value(random);
  testing::internal::CaptureStdout();
  const auto from_double = FrangiEnhancement(one_thread, v, {.scales = {0.5, 2.0, 1.0}});
  const auto from_float =
      FrangiEnhancement(one_thread, Converted<float>(v), {.scales = {0.5, 2.0, 1.0}});
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(from_double.first, from_float.first);
  EXPECT_EQ(from_double.second, from_float.second);
}

TEST(FrangiEnhancement, NeedsTwoVoxelsAlongEveryAxis) {
  for (const Shape shape : {Shape{1, 5, 5}, Shape{5, 1, 5}, Shape{5, 5, 1}}) {
    const Volume<float> v(shape, 1.0f);
    for (const bool parallel : {false, true}) {
      try {
        (void)FrangiEnhancement(one_thread, v, kExtension, Way(parallel));
        ADD_FAILURE() << "no error for " << shape.str();
      } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find(shape.str()), std::string::npos) << error.what();
      }
    }
  }
}

TEST(FrangiEnhancement, AxisOfTwoVoxelsTakesOneSidedDifferences) {
  // Both differences along a two-voxel depth are f[1] - f[0]: the two planes get the same
  // entries (0,0), (0,1) and (0,2), and differencing twice along depth gives 0.
  const Volume<float> v = Noise(Shape{2, 6, 5}, 6);
  detail::HessianArray h(v.shape());
  detail::HessianMatrices(v, 0.1, EdgeRule::OneSidedAtEnds, h);
  const std::int64_t plane = 9 * v.shape().plane();
  for (std::int64_t e = 0; e < plane; ++e)
    if (e % 9 < 3) {
      ASSERT_EQ(h.data()[e], h.data()[plane + e]) << e;
    }
  for (std::int64_t i = 0; i < v.size(); ++i) ASSERT_EQ(h.data()[9 * i], 0.0f) << i;
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW((void)FrangiEnhancement(one_thread, v, kExtension));
  (void)testing::internal::GetCapturedStdout();
}

// Worker faults for the failure test (run inside the forked workers).
void KillSecondWorker(std::size_t worker) {
  if (worker == 1) std::raise(SIGKILL);
}
void FailThirdWorker(std::size_t worker) {
  if (worker == 2) throw std::runtime_error("injected failure");
}

TEST(FrangiEnhancementParallel, FailedWorkerStopsTheRun) {
  struct Case {
    detail::WorkerFault fault;
    const char* worker;
    const char* how;
  };
  const Case cases[] = {
      {KillSecondWorker, "worker 2 of 4 (scale=1.0666666666666667)", "signal 9"},
      {FailThirdWorker, "worker 3 of 4 (scale=2.033333333333333)", "exited with status 1"},
  };
  const Volume<float> v = TubesInNoise(Shape{6, 10, 9}, 7);
  for (const Case& c : cases) {
    detail::worker_fault_for_tests = c.fault;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
      (void)FrangiEnhancement(one_thread, v, kExtension, Way(true));
      ADD_FAILURE() << "no error for a failed " << c.worker;
    } catch (const std::runtime_error& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(c.worker), std::string::npos) << message;
      EXPECT_NE(message.find(c.how), std::string::npos) << message;
    }
    detail::worker_fault_for_tests = nullptr;
    (void)testing::internal::GetCapturedStdout();
    (void)testing::internal::GetCapturedStderr();
  }
}

TEST(FrangiEnhancementOneScale, WritesTheSameResponseIntoASharedBuffer) {
  const Volume<float> v = TubesInNoise(Shape{6, 10, 9}, 8);
  testing::internal::CaptureStdout();
  const Volume<float> returned =
      detail::FrangiEnhancementOneScale(v, 1.0666666666666667, kExtension);
  std::vector<float> shared(static_cast<std::size_t>(v.size()), -1.0f);
  detail::FrangiEnhancementOneScale(v, 1.0666666666666667, kExtension, shared);
  std::vector<float> too_short(3);
  EXPECT_THROW(detail::FrangiEnhancementOneScale(v, 1.0, {}, too_short), std::invalid_argument);
  (void)testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::equal(shared.begin(), shared.end(), returned.values().begin()));
}

TEST(Hessian, AtScaleOneTenthIsAHundredthOfTheSecondDifferences) {
  // r = 0 at scale 0.1: no smoothing, only the factor (float)0.01. Shapes with an axis of
  // two voxels take one-sided differences only along it.
  unsigned seed = 9;
  for (const Shape shape : {Shape{4, 5, 6}, Shape{2, 5, 6}, Shape{4, 2, 6}, Shape{4, 5, 2}}) {
    const Volume<float> v = Noise(shape, seed++, 10.0f);
    Volume<float> scaled = v;
    for (float& x : scaled.values()) x = x * static_cast<float>(0.1 * 0.1);
    const Volume<float> dd = ReferenceDifference(scaled, 0);
    const Volume<float> dr = ReferenceDifference(scaled, 1);
    const Volume<float> dc = ReferenceDifference(scaled, 2);
    const Volume<float> want[3][3] = {
        {ReferenceDifference(dd, 0), ReferenceDifference(dd, 1), ReferenceDifference(dd, 2)},
        {ReferenceDifference(dd, 1), ReferenceDifference(dr, 1), ReferenceDifference(dr, 2)},
        {ReferenceDifference(dd, 2), ReferenceDifference(dr, 2), ReferenceDifference(dc, 2)}};
    detail::HessianArray h(shape);
    detail::HessianMatrices(v, 0.1, EdgeRule::OneSidedAtEnds, h);
    for (std::int64_t i = 0; i < v.size(); ++i)
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
          ASSERT_EQ(h.data()[9 * i + 3 * a + b], want[a][b][i]) << shape.str() << " " << i;
  }
  // Inside, a diagonal entry is (f[i+2] - 2 f[i] + f[i-2]) / 4.
  const Volume<float> v = Noise(Shape{4, 5, 6}, 9, 10.0f);
  detail::HessianArray h(v.shape());
  detail::HessianMatrices(v, 0.1, EdgeRule::OneSidedAtEnds, h);
  auto f = [&](std::int64_t c) { return v(2, 2, c) * static_cast<float>(0.1 * 0.1); };
  EXPECT_NEAR(h.data()[9 * v.shape().index(2, 2, 3) + 8], (f(5) - 2.0f * f(3) + f(1)) / 4.0f,
              1e-6f);
  // The one-sided ends are the only edge rule the differences implement.
  EXPECT_THROW(detail::HessianMatrices(v, 0.1, EdgeRule::MirrorEdgeRepeated, h),
               std::invalid_argument);
}

TEST(ScaleNormalized, MultipliesBy32BitScaleSquaredIn32BitArithmetic) {
  const double scale = 0.1;  // no smoothing, so the product is all that happens
  const auto factor = static_cast<float>(scale * scale);
  // A value for which the double product rounded afterwards is another float.
  float x = 1.0f;
  while (static_cast<float>(static_cast<double>(x) * (scale * scale)) == x * factor)
    x = std::nextafter(x, 2.0f);
  ASSERT_LT(x, 2.0f);
  Volume<float> v(Shape{2, 2, 2}, x);
  EXPECT_EQ(detail::ScaleNormalized(v, scale)[0], x * factor);
  EXPECT_NE(detail::ScaleNormalized(v, scale)[0],
            static_cast<float>(static_cast<double>(x) * (scale * scale)));
}

TEST(ScaleNormalized, NonPositiveScaleSkipsTheSmoothing) {
  const Volume<float> v = Noise(Shape{3, 4, 5}, 10, 5.0f);
  EXPECT_EQ(detail::ScaleNormalized(v, 0.0), Volume<float>(v.shape(), 0.0f));
  const Volume<float> negative = detail::ScaleNormalized(v, -0.5);
  for (std::int64_t i = 0; i < v.size(); ++i) EXPECT_EQ(negative[i], v[i] * 0.25f);
  testing::internal::CaptureStdout();
  const Volume<float> response =
      detail::FrangiEnhancementOneScale(TubesInNoise(Shape{6, 9, 8}, 11), 0.0, {});
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(response, Volume<float>(response.shape(), 0.0f));
}

TEST(SortedEigenvalues, StableOrderByMagnitudeKeepsMinusBeforePlus) {
  struct Case {
    std::array<float, 9> hessian;
    std::array<float, 3> sorted;
  };
  const Case cases[] = {
      {{-5, 0, 0, 0, -1, 0, 0, 0, 1}, {-1, 1, -5}},
      {{1, 0, 0, 0, -5, 0, 0, 0, -1}, {-1, 1, -5}},
      {{3, 0, 0, 0, -3, 0, 0, 0, 0.5f}, {0.5f, -3, 3}},
      {{2, 1, 0, 1, 2, 0, 0, 0, -3}, {1, -3, 3}},  // the 2x2 block has eigenvalues 1 and 3
  };
  for (const Case& c : cases) EXPECT_EQ(detail::SortedEigenvalues(c.hessian.data()), c.sorted);
  // -5, -1, +1: lambda2 = +1 > 0, so no bright structure.
  const auto k = detail::MakeResponseConstants(kExtension);
  EXPECT_EQ(detail::ResponseOfEigenvalues({-1, 1, -5}, k), 0.0f);
  EXPECT_EQ(detail::ResponseOfHessian(cases[0].hessian.data(), k), 0.0f);
}

TEST(FrangiEnhancement, ResponsesAreThoseOfTheWholeVolumeMatricesOnAnyThreadCount) {
  // The responses are formed row by row on the analysis threads; they must equal the
  // response of every voxel's matrix in a whole-volume Hessian array.
  const Volume<float> v = TubesInNoise(Shape{9, 13, 11}, 12);
  const auto k = detail::MakeResponseConstants(kExtension);
  detail::HessianArray whole(v.shape());
  detail::HessianMatrices(v, 1.5, EdgeRule::OneSidedAtEnds, whole);
  for (const int threads : {1, 2, 3, 8}) {
    const parallel::ThreadCountGuard on(threads);
    testing::internal::CaptureStdout();
    const Volume<float> response =
        on.Use([&] { return detail::FrangiEnhancementOneScale(v, 1.5, kExtension); });
    (void)testing::internal::GetCapturedStdout();
    detail::HessianArray again(v.shape());
    on.Use([&] { detail::HessianMatrices(v, 1.5, EdgeRule::OneSidedAtEnds, again); });
    EXPECT_TRUE(std::equal(whole.values().begin(), whole.values().end(), again.values().begin()))
        << threads << " threads";
    for (std::int64_t i = 0; i < v.size(); ++i)
      ASSERT_EQ(response[i], detail::ResponseOfHessian(whole.data() + 9 * i, k))
          << "voxel " << i << ", " << threads << " threads";
  }
}

TEST(HessianReach, GrownByTheReachIsExactAndOneLessIsNot) {
  std::mt19937 random(5);
  const Volume<float> volume = reach_check::RandomVolume<float>(random, 0);
  for (const double scale : {0.1, 1.0, 1.6})
    reach_check::ExpectReachIsExact("vesselness response, scale " + std::to_string(scale), volume,
                                    detail::HessianReach(scale), [&](const Volume<float>& v) {
                                      return detail::FrangiEnhancementOneScale(v, scale,
                                                                               kExtension);
                                    });
}

TEST(CarefulDivision, ZeroDivisorCountsAsOneTenBillionth) {
  EXPECT_EQ(detail::CarefulDivision(0.0f, 0.0f), 0.0f);
  EXPECT_EQ(detail::CarefulDivision(1.0f, 0.0f), 1.0f / static_cast<float>(1e-10));
  EXPECT_EQ(detail::CarefulDivision(3.0f, 2.0f), 1.5f);
}

TEST(Response, BrightLineAlongColumns) {
  const Volume<float> v = BrightLine();
  const std::int64_t on_line = v.shape().index(5, 5, 4);
  const double scale = kExtensionScales[1];
  const auto eigenvalues = detail::EigenValuesOfHessianMatrix(v, scale);
  EXPECT_EQ(eigenvalues[on_line][0], 0.0f);
  EXPECT_LT(eigenvalues[on_line][1], 0.0f);
  EXPECT_LT(eigenvalues[on_line][2], 0.0f);
  testing::internal::CaptureStdout();
  const Volume<float> bright = detail::FrangiEnhancementOneScale(v, scale, kExtension);
  const Volume<float> dark =
      detail::FrangiEnhancementOneScale(v, scale, ExtensionWithBrightOnDark(false));
  const Volume<float> fine = detail::FrangiEnhancementOneScale(v, 0.1, kExtension);
  (void)testing::internal::GetCapturedStdout();
  EXPECT_GT(bright[on_line], 0.0f);
  EXPECT_LT(bright[on_line], 1.0f);
  EXPECT_EQ(dark[on_line], 0.0f);
  EXPECT_EQ(fine[on_line], 0.0f);
  // The same voxels everywhere along the line.
  for (std::int64_t c = 0; c < v.shape().cols; ++c) EXPECT_EQ(bright(5, 5, c), bright[on_line]);
}

TEST(Response, ExponentialsAreCorrectlyRounded) {
  // The plate term of a voxel of a real volume: 1 - exp(-0.662548065f), where the C library's
  // float exponential is one unit off; each exponential is the double one rounded to float.
  const auto k = detail::MakeResponseConstants(kExtension);
  const auto exp32 = [](float x) { return static_cast<float>(std::exp(static_cast<double>(x))); };
  // volatile: keeps the compiler from folding the arithmetic below.
  volatile float v1 = 0.000160328666f, v2 = 0.143135697f, v3 = 0.155429795f;
  const float a1 = v1, a2 = v2, a3 = v3;
  const float ra = a2 / a3;
  const float plate = 1.0f - exp32(ra * ra / static_cast<float>(-2.0 * 0.8 * 0.8));
  const float rb = a1 / std::sqrt(a2 * a3);
  const float blob = exp32(rb * rb / static_cast<float>(-2.0 * 0.5 * 0.5));
  const float s2 = a1 * a1 + a2 * a2 + a3 * a3;
  const float background = 1.0f - exp32(s2 / static_cast<float>(-2.0 * 500 * 500));
  EXPECT_EQ(detail::ResponseOfEigenvalues({0.000160328666f, -0.143135697f, -0.155429795f}, k),
            plate * blob * background);
}

TEST(Response, ShortcutsAgreeWithTheFullComputation) {
  // Matrices around the background cut and around a trace of 0, where the per-voxel
  // shortcuts of ResponseOfHessian decide.
  std::mt19937_64 random(13);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (const bool bright : {true, false}) {
    const auto k = detail::MakeResponseConstants(ExtensionWithBrightOnDark(bright));
    const float cut_scale = std::sqrt(static_cast<float>(k.background_cut));
    for (int i = 0; i < 200000; ++i) {
      const float size = cut_scale * std::ldexp(1.0f, i % 6 - 1);
      float e[6];
      for (float& x : e) x = unit(random) * size;
      if (i % 3 == 0) e[5] = -(e[0] + e[3]);  // trace about 0
      const float h[9] = {e[0], e[1], e[2], e[1], e[3], e[4], e[2], e[4], e[5]};
      ASSERT_EQ(detail::ResponseOfHessian(h, k),
                detail::ResponseOfEigenvalues(detail::SortedEigenvalues(h), k))
          << i;
    }
  }
}

TEST(Response, NonFiniteInputGivesZeroWhereItReaches) {
  Volume<float> v = TubesInNoise(Shape{6, 12, 11}, 14);
  v(3, 6, 5) = NAN;
  v(1, 1, 1) = INFINITY;
  testing::internal::CaptureStdout();
  const auto [enhanced, scale_map] = FrangiEnhancement(one_thread, v, kExtension);
  (void)testing::internal::GetCapturedStdout();
  for (const float x : enhanced.values()) {
    EXPECT_TRUE(std::isfinite(x));
    EXPECT_GE(x, 0.0f);
    EXPECT_LT(x, 1.0f);
  }
  EXPECT_EQ(enhanced(3, 6, 5), 0.0f);
}

}  // namespace
}  // namespace glia::frangi_3d
