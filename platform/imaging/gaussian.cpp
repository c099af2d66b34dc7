#include "platform/imaging/gaussian.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/system/number_format.hpp"
#include "platform/system/parallel.hpp"

namespace glia {

namespace {

// Two samples per vector, four independent vectors per step (enough to hide the latency
// of the additions); GCC/Clang vector extensions keep the per-sample arithmetic exactly
// that of scalar code (no contraction: the build uses -ffp-contract=off).
using Double2 = double __attribute__((vector_size(16)));
using Float2 = float __attribute__((vector_size(8)));
constexpr std::int64_t kLanes = 8;

Double2 Load(const double* p) {
  Double2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void StoreNarrowed(float* p, Double2 v) {
  const Float2 narrowed = __builtin_convertvector(v, Float2);
  std::memcpy(p, &narrowed, sizeof narrowed);
}

// Position in [0, n) that the mirror edge rule reads for position i (period 2n).
std::int64_t Mirrored(std::int64_t i, std::int64_t n) {
  const std::int64_t period = 2 * n;
  std::int64_t k = i % period;
  if (k < 0) k += period;
  return k < n ? k : period - 1 - k;
}

// out[c] = centre[c] * w[0] + sum over j = r..1 of (minus(j)[c] + plus(j)[c]) * w[j] for c
// in [0, n), accumulated in double and rounded to 32 bits once. minus(j) and plus(j) give
// the input samples at distance j before and after, for the same n outputs.
template <class Minus, class Plus>
void Correlate(const double* centre, Minus minus, Plus plus, const std::vector<double>& w,
               std::int64_t n, float* out) {
  const auto r = static_cast<std::int64_t>(w.size()) - 1;
  std::int64_t c = 0;
  for (; c + kLanes <= n; c += kLanes) {
    Double2 acc0 = Load(centre + c) * w[0];
    Double2 acc1 = Load(centre + c + 2) * w[0];
    Double2 acc2 = Load(centre + c + 4) * w[0];
    Double2 acc3 = Load(centre + c + 6) * w[0];
    for (std::int64_t j = r; j >= 1; --j) {
      const double* before = minus(j) + c;
      const double* after = plus(j) + c;
      acc0 += (Load(before) + Load(after)) * w[j];
      acc1 += (Load(before + 2) + Load(after + 2)) * w[j];
      acc2 += (Load(before + 4) + Load(after + 4)) * w[j];
      acc3 += (Load(before + 6) + Load(after + 6)) * w[j];
    }
    StoreNarrowed(out + c, acc0);
    StoreNarrowed(out + c + 2, acc1);
    StoreNarrowed(out + c + 4, acc2);
    StoreNarrowed(out + c + 6, acc3);
  }
  for (; c < n; ++c) {
    double acc = centre[c] * w[0];
    for (std::int64_t j = r; j >= 1; --j) acc += (minus(j)[c] + plus(j)[c]) * w[j];
    out[c] = static_cast<float>(acc);
  }
}

// Columns handled together by the strided passes: a strip of all n rows of this width
// stays in the second-level cache.
constexpr std::int64_t kStripWidth = 64;

// One pass, in place, along an axis of n samples spaced `stride` floats apart that is not
// the contiguous one. Its lines are handled a strip of up to kStripWidth contiguous
// samples at a time: for each group g of lines (starting at g * group_stride) and strip,
// the n rows of the strip are widened into a scratch block, and each output row of the
// strip is accumulated from the rows of that block.
void StridedPassInPlace(float* data, std::int64_t groups, std::int64_t group_stride, std::int64_t n,
                        std::int64_t stride, std::int64_t row_length,
                        const std::vector<double>& w) {
  const auto r = static_cast<std::int64_t>(w.size()) - 1;
  const std::int64_t strip = std::min(kStripWidth, row_length);
  const std::int64_t strips = (row_length + strip - 1) / strip;
  // Every (group, strip) block is independent of the others.
  parallel::For(groups * strips, 1, [&](std::int64_t first, std::int64_t last) {
    std::vector<double> block(static_cast<std::size_t>(n * strip));
    std::vector<const double*> minus(static_cast<std::size_t>(r + 1));
    std::vector<const double*> plus(static_cast<std::size_t>(r + 1));
    for (std::int64_t b = first; b < last; ++b) {
      const std::int64_t g = b / strips, c0 = b % strips * strip;
      float* base = data + g * group_stride + c0;
      const std::int64_t width = std::min(strip, row_length - c0);
      for (std::int64_t i = 0; i < n; ++i) {
        const float* row = base + i * stride;
        double* widened = block.data() + i * width;
        for (std::int64_t c = 0; c < width; ++c) widened[c] = row[c];
      }
      for (std::int64_t i = 0; i < n; ++i) {
        for (std::int64_t j = 1; j <= r; ++j) {
          minus[j] = block.data() + Mirrored(i - j, n) * width;
          plus[j] = block.data() + Mirrored(i + j, n) * width;
        }
        Correlate(
            block.data() + i * width, [&](std::int64_t j) { return minus[j]; },
            [&](std::int64_t j) { return plus[j]; }, w, width, base + i * stride);
      }
    }
  });
}

// The pass along the contiguous axis, in place: each line is widened and mirror-padded by
// r samples on both sides into a line buffer, then correlated.
void ContiguousPassInPlace(float* data, std::int64_t lines, std::int64_t n,
                           const std::vector<double>& w) {
  const auto r = static_cast<std::int64_t>(w.size()) - 1;
  parallel::For(lines, 16, [&](std::int64_t first, std::int64_t last) {
    std::vector<double> padded(static_cast<std::size_t>(n + 2 * r));
    for (std::int64_t line = first; line < last; ++line) {
      float* samples = data + line * n;
      for (std::int64_t k = 0; k < r; ++k) {
        padded[k] = samples[Mirrored(k - r, n)];
        padded[n + r + k] = samples[Mirrored(n + k, n)];
      }
      for (std::int64_t k = 0; k < n; ++k) padded[r + k] = samples[k];
      const double* centre = padded.data() + r;
      Correlate(
          centre, [centre](std::int64_t j) { return centre - j; },
          [centre](std::int64_t j) { return centre + j; }, w, n, samples);
    }
  });
}

}  // namespace

std::int64_t GaussianRadius(double sigma) {
  // Far beyond any volume; keeps the radius an integer and the kernel allocatable.
  constexpr double kMaxRadius = 1 << 24;
  if (!(std::isfinite(sigma) && sigma > 0.0))
    throw std::invalid_argument("Gaussian smoothing needs a finite positive sigma, got " +
                                ShortestDecimal(sigma));
  const double radius = std::floor(4.0 * sigma + 0.5);
  if (radius > kMaxRadius)
    throw std::invalid_argument("Gaussian smoothing sigma " + ShortestDecimal(sigma) +
                                " is too large");
  return static_cast<std::int64_t>(radius);
}

std::vector<double> GaussianHalfKernel(double sigma) {
  const std::int64_t r = GaussianRadius(sigma);
  const double factor = -0.5 / (sigma * sigma);
  std::vector<double> full(static_cast<std::size_t>(2 * r + 1));
  double sum = 0.0;
  for (std::int64_t j = -r; j <= r; ++j) {
    full[j + r] = std::exp(factor * static_cast<double>(j * j));
    sum += full[j + r];
  }
  std::vector<double> half(static_cast<std::size_t>(r + 1));
  for (std::int64_t j = 0; j <= r; ++j) half[j] = full[j + r] / sum;
  return half;
}

void SmoothGaussianInPlace(Volume<float>& volume, double sigma, EdgeRule edge) {
  RequireEdgeRule(edge, EdgeRule::MirrorEdgeRepeated, "SmoothGaussianInPlace");
  const std::vector<double> w = GaussianHalfKernel(sigma);
  const Shape s = volume.shape();
  if (w.size() == 1 || volume.empty()) return;
  StridedPassInPlace(volume.data(), s.rows, s.cols, s.depths, s.plane(), s.cols, w);
  StridedPassInPlace(volume.data(), s.depths, s.plane(), s.rows, s.cols, s.cols, w);
  ContiguousPassInPlace(volume.data(), s.depths * s.rows, s.cols, w);
}

}  // namespace glia
