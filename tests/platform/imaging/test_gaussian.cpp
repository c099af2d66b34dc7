#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/imaging/gaussian.hpp"
#include "tests/support/gaussian_smoothed.hpp"

namespace glia {
namespace {

Volume<float> RandomVolume(Shape shape, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-3.0f, 7.0f);
  Volume<float> v(shape);
  for (float& x : v.values()) x = value(random);
  return v;
}

// The line extended by whole mirrored copies (a b c -> ... c b a | a b c | c b a | a b c ...),
// long enough for `reach` samples on both sides; index 0 of the line sits at `reach`.
std::vector<double> MirrorExtended(const std::vector<double>& line, std::int64_t reach) {
  const auto n = static_cast<std::int64_t>(line.size());
  std::vector<double> reversed(line.rbegin(), line.rend());
  const std::int64_t copies = reach / n + 1;
  std::vector<double> out;
  // Copies before the line alternate reversed, forward, ... going outwards.
  for (std::int64_t k = copies; k >= 1; --k) {
    const auto& copy = k % 2 == 1 ? reversed : line;
    out.insert(out.end(), copy.begin(), copy.end());
  }
  const std::int64_t start = copies * n - reach;
  out.insert(out.end(), line.begin(), line.end());
  for (std::int64_t k = 1; k <= copies; ++k) {
    const auto& copy = k % 2 == 1 ? reversed : line;
    out.insert(out.end(), copy.begin(), copy.end());
  }
  return {out.begin() + start, out.begin() + start + n + 2 * reach};
}

// Direct reference: weights from their formula, each axis in turn, each sample summed in
// double from the centre tap and then the pairs at distance r down to 1, rounded once.
Volume<float> ReferenceSmoothed(const Volume<float>& in, double sigma) {
  const auto r = static_cast<std::int64_t>(std::floor(4.0 * sigma + 0.5));
  std::vector<double> w(static_cast<std::size_t>(2 * r + 1));
  double sum = 0.0;
  for (std::int64_t j = -r; j <= r; ++j)
    sum += w[j + r] = std::exp(-0.5 / (sigma * sigma) * double(j * j));
  for (double& x : w) x /= sum;

  Volume<float> current = in;
  const Shape s = in.shape();
  for (int axis = 0; axis < 3; ++axis) {
    Volume<float> next(s);
    const std::int64_t n = axis == 0 ? s.depths : axis == 1 ? s.rows : s.cols;
    for (std::int64_t d = 0; d < s.depths; ++d)
      for (std::int64_t row = 0; row < s.rows; ++row)
        for (std::int64_t c = 0; c < s.cols; ++c) {
          const std::int64_t i = axis == 0 ? d : axis == 1 ? row : c;
          if (i != 0) continue;  // one line per start voxel
          std::vector<double> line(static_cast<std::size_t>(n));
          auto at = [&](std::int64_t k) -> std::int64_t {
            return axis == 0   ? s.index(k, row, c)
                   : axis == 1 ? s.index(d, k, c)
                               : s.index(d, row, k);
          };
          for (std::int64_t k = 0; k < n; ++k) line[k] = current[at(k)];
          const std::vector<double> extension_record = MirrorExtended(line, r);
          for (std::int64_t k = 0; k < n; ++k) {
            double acc = extension_record[k + r] * w[r];
            for (std::int64_t j = r; j >= 1; --j)
              acc += (extension_record[k + r - j] + extension_record[k + r + j]) * w[r + j];
            next[at(k)] = static_cast<float>(acc);
          }
        }
    current = next;
  }
  return current;
}

TEST(GaussianRadius, CutsAtFourStandardDeviations) {
  EXPECT_EQ(GaussianRadius(0.1), 0);
  EXPECT_EQ(GaussianRadius(1.0666666666666667), 4);
  EXPECT_EQ(GaussianRadius(2.033333333333333), 8);
  EXPECT_EQ(GaussianRadius(3.0), 12);
  EXPECT_EQ(GaussianRadius(0.125), 1);  // 4 * 0.125 + 0.5 = 1 exactly
  EXPECT_EQ(GaussianRadius(0.12), 0);
}

TEST(GaussianSmoothed, RejectsSigmaThatIsNotFiniteAndPositive) {
  const Volume<float> v(Shape{2, 2, 2}, 1.0f);
  for (const double sigma : {0.0, -1.0, std::nan(""), double(INFINITY), 1e300})
    EXPECT_THROW((void)GaussianSmoothed(v, sigma, EdgeRule::MirrorEdgeRepeated),
                 std::invalid_argument)
        << sigma;
}

TEST(GaussianSmoothed, RadiusZeroLeavesTheVolumeUnchanged) {
  const Volume<float> v = RandomVolume(Shape{3, 4, 5}, 1);
  EXPECT_EQ(GaussianSmoothed(v, 0.1, EdgeRule::MirrorEdgeRepeated), v);
}

TEST(GaussianSmoothed, MatchesDirectReferenceBitForBit) {
  struct Case {
    Shape shape;
    double sigma;
  };
  const Case cases[] = {
      {{3, 5, 7}, 2.0},   // r = 8: the kernel reaches past every axis, several times
      {{1, 2, 3}, 3.0},   // one-voxel depth, r = 12
      {{6, 9, 11}, 1.0},  // columns not a multiple of the vector width
      {{5, 4, 16}, 0.7}, {{3, 70, 150}, 1.6},  // rows and columns beyond one strip of the passes
  };
  unsigned seed = 10;
  for (const Case& c : cases) {
    const Volume<float> v = RandomVolume(c.shape, seed++);
    EXPECT_EQ(GaussianSmoothed(v, c.sigma, EdgeRule::MirrorEdgeRepeated),
              ReferenceSmoothed(v, c.sigma))
        << c.shape.str() << " sigma " << c.sigma;
  }
}

TEST(GaussianSmoothed, MirrorRepeatsTheEdgeSample) {
  // One line a b c along the columns, sigma with r = 1: out[0] = w0 a + w1 (a + b), which
  // the mirror that skips the edge sample (reading b before a) would not give.
  Volume<float> v(Shape{1, 1, 3});
  v[0] = 1.0f, v[1] = 2.0f, v[2] = 4.0f;
  const std::vector<double> w = GaussianHalfKernel(0.3);
  ASSERT_EQ(w.size(), 2u);
  const Volume<float> out = GaussianSmoothed(v, 0.3, EdgeRule::MirrorEdgeRepeated);
  // Depth and row passes see lines of one sample: each gives x (w0 + 2 w1) rounded.
  auto pass1 = [&](float x) { return static_cast<float>(x * w[0] + (double(x) + x) * w[1]); };
  const float a = pass1(pass1(1.0f)), b = pass1(pass1(2.0f)), c = pass1(pass1(4.0f));
  EXPECT_EQ(out[0], static_cast<float>(a * w[0] + (double(a) + b) * w[1]));
  EXPECT_EQ(out[1], static_cast<float>(b * w[0] + (double(a) + c) * w[1]));
  EXPECT_EQ(out[2], static_cast<float>(c * w[0] + (double(b) + c) * w[1]));
}

TEST(GaussianSmoothed, KeepsAConstantVolumeNearlyConstant) {
  const Volume<float> v(Shape{4, 6, 5}, 3.25f);
  const Volume<float> out = GaussianSmoothed(v, 2.5, EdgeRule::MirrorEdgeRepeated);
  for (const float x : out.values()) EXPECT_NEAR(x, 3.25f, 1e-5f);
}

}  // namespace
}  // namespace glia
