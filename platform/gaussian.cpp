#include "platform/gaussian.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace glia {

namespace {

// Two samples per vector, two vectors per step; GCC/Clang vector extensions keep the
// per-sample arithmetic exactly that of scalar code (no contraction: the build uses
// -ffp-contract=off).
using double2 = double __attribute__((vector_size(16)));
using float2 = float __attribute__((vector_size(8)));
constexpr std::int64_t kLanes = 4;

double2 LoadWidened(const float* p) {
  float2 v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, double2);
}

double2 Load(const double* p) {
  double2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void StoreNarrowed(float* p, double2 v) {
  const float2 narrowed = __builtin_convertvector(v, float2);
  std::memcpy(p, &narrowed, sizeof narrowed);
}

// Position in [0, n) that the mirror edge rule reads for position i (period 2n).
std::int64_t Mirrored(std::int64_t i, std::int64_t n) {
  const std::int64_t period = 2 * n;
  std::int64_t k = i % period;
  if (k < 0) k += period;
  return k < n ? k : period - 1 - k;
}

// out[c] = centre[c] * w[0] + sum over j = r..1 of (minus[j][c] + plus[j][c]) * w[j], for
// c in [0, n): the samples of one output row, taken from whole rows of the input.
void AccumulateRows(const std::vector<const float*>& minus, const std::vector<const float*>& plus,
                    const float* centre, const std::vector<double>& w, std::int64_t n,
                    float* out) {
  const auto r = static_cast<std::int64_t>(w.size()) - 1;
  std::int64_t c = 0;
  for (; c + kLanes <= n; c += kLanes) {
    double2 low = LoadWidened(centre + c) * w[0];
    double2 high = LoadWidened(centre + c + 2) * w[0];
    for (std::int64_t j = r; j >= 1; --j) {
      low += (LoadWidened(minus[j] + c) + LoadWidened(plus[j] + c)) * w[j];
      high += (LoadWidened(minus[j] + c + 2) + LoadWidened(plus[j] + c + 2)) * w[j];
    }
    StoreNarrowed(out + c, low);
    StoreNarrowed(out + c + 2, high);
  }
  for (; c < n; ++c) {
    double acc = static_cast<double>(centre[c]) * w[0];
    for (std::int64_t j = r; j >= 1; --j)
      acc += (static_cast<double>(minus[j][c]) + static_cast<double>(plus[j][c])) * w[j];
    out[c] = static_cast<float>(acc);
  }
}

// One pass, in place, along an axis of n samples spaced `stride` floats apart that is not
// the contiguous one. Its lines are handled a whole row (`row_length` contiguous samples)
// at a time: the n rows of group g (starting at g * group_stride) are copied to a scratch
// block, and each output row is accumulated from the rows of that block.
void StridedPassInPlace(float* data, std::int64_t groups, std::int64_t group_stride,
                        std::int64_t n, std::int64_t stride, std::int64_t row_length,
                        const std::vector<double>& w) {
  const auto r = static_cast<std::int64_t>(w.size()) - 1;
  std::vector<float> block(static_cast<std::size_t>(n * row_length));
  std::vector<const float*> minus(static_cast<std::size_t>(r + 1));
  std::vector<const float*> plus(static_cast<std::size_t>(r + 1));
  for (std::int64_t g = 0; g < groups; ++g) {
    float* base = data + g * group_stride;
    for (std::int64_t i = 0; i < n; ++i)
      std::memcpy(block.data() + i * row_length, base + i * stride,
                  static_cast<std::size_t>(row_length) * sizeof(float));
    for (std::int64_t i = 0; i < n; ++i) {
      for (std::int64_t j = 1; j <= r; ++j) {
        minus[j] = block.data() + Mirrored(i - j, n) * row_length;
        plus[j] = block.data() + Mirrored(i + j, n) * row_length;
      }
      AccumulateRows(minus, plus, block.data() + i * row_length, w, row_length,
                     base + i * stride);
    }
  }
}

// The pass along the contiguous axis, in place: each line is copied, widened and
// mirror-padded by r samples on both sides into a line buffer, then correlated.
void ContiguousPassInPlace(float* data, std::int64_t lines, std::int64_t n,
                           const std::vector<double>& w) {
  const auto r = static_cast<std::int64_t>(w.size()) - 1;
  std::vector<double> padded(static_cast<std::size_t>(n + 2 * r));
  for (std::int64_t line = 0; line < lines; ++line) {
    float* samples = data + line * n;
    for (std::int64_t k = 0; k < r; ++k) {
      padded[k] = samples[Mirrored(k - r, n)];
      padded[n + r + k] = samples[Mirrored(n + k, n)];
    }
    for (std::int64_t k = 0; k < n; ++k) padded[r + k] = samples[k];
    const double* centre = padded.data() + r;
    std::int64_t c = 0;
    for (; c + kLanes <= n; c += kLanes) {
      double2 low = Load(centre + c) * w[0];
      double2 high = Load(centre + c + 2) * w[0];
      for (std::int64_t j = r; j >= 1; --j) {
        low += (Load(centre + c - j) + Load(centre + c + j)) * w[j];
        high += (Load(centre + c + 2 - j) + Load(centre + c + 2 + j)) * w[j];
      }
      StoreNarrowed(samples + c, low);
      StoreNarrowed(samples + c + 2, high);
    }
    for (; c < n; ++c) {
      double acc = centre[c] * w[0];
      for (std::int64_t j = r; j >= 1; --j) acc += (centre[c - j] + centre[c + j]) * w[j];
      samples[c] = static_cast<float>(acc);
    }
  }
}

}  // namespace

std::int64_t GaussianRadius(double sigma) {
  if (!(std::isfinite(sigma) && sigma > 0.0))
    throw std::invalid_argument("Gaussian smoothing needs a finite positive sigma, got " +
                                std::to_string(sigma));
  return static_cast<std::int64_t>(std::floor(4.0 * sigma + 0.5));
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

void SmoothGaussianInPlace(Volume<float>& volume, double sigma) {
  const std::vector<double> w = GaussianHalfKernel(sigma);
  const Shape s = volume.shape();
  if (w.size() == 1 || volume.empty()) return;
  StridedPassInPlace(volume.data(), s.rows, s.cols, s.depths, s.plane(), s.cols, w);
  StridedPassInPlace(volume.data(), s.depths, s.plane(), s.rows, s.cols, s.cols, w);
  ContiguousPassInPlace(volume.data(), s.depths * s.rows, s.cols, w);
}

Volume<float> GaussianSmoothed(const Volume<float>& volume, double sigma) {
  Volume<float> out = volume;
  SmoothGaussianInPlace(out, sigma);
  return out;
}

}  // namespace glia
