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

// One pass along an axis of n samples spaced `stride` floats apart, which is not the
// contiguous one: its lines are handled a whole row (`row_length` contiguous samples) at a
// time. The rows of line starts form `groups` groups of `rows_per_group` rows; group g
// starts at g * group_stride.
void StridedPass(const float* in, float* out, std::int64_t groups, std::int64_t group_stride,
                 std::int64_t rows_per_group, std::int64_t row_length, std::int64_t n,
                 std::int64_t stride, const std::vector<double>& w) {
  const auto r = static_cast<std::int64_t>(w.size()) - 1;
  std::vector<const float*> minus(static_cast<std::size_t>(r + 1));
  std::vector<const float*> plus(static_cast<std::size_t>(r + 1));
  for (std::int64_t g = 0; g < groups; ++g)
    for (std::int64_t row = 0; row < rows_per_group; ++row) {
      const std::int64_t base = g * group_stride + row * row_length;
      for (std::int64_t i = 0; i < n; ++i) {
        for (std::int64_t j = 1; j <= r; ++j) {
          minus[j] = in + base + Mirrored(i - j, n) * stride;
          plus[j] = in + base + Mirrored(i + j, n) * stride;
        }
        AccumulateRows(minus, plus, in + base + i * stride, w, row_length,
                       out + base + i * stride);
      }
    }
}

// The pass along the contiguous axis: each line is copied, widened and mirror-padded by
// r samples on both sides into a line buffer, then correlated.
void ContiguousPass(const float* in, float* out, std::int64_t lines, std::int64_t n,
                    const std::vector<double>& w) {
  const auto r = static_cast<std::int64_t>(w.size()) - 1;
  std::vector<double> padded(static_cast<std::size_t>(n + 2 * r + kLanes));
  for (std::int64_t line = 0; line < lines; ++line) {
    const float* src = in + line * n;
    float* dst = out + line * n;
    for (std::int64_t k = 0; k < n + 2 * r; ++k) padded[k] = src[Mirrored(k - r, n)];
    const double* centre = padded.data() + r;
    std::int64_t c = 0;
    for (; c + kLanes <= n; c += kLanes) {
      double2 low = Load(centre + c) * w[0];
      double2 high = Load(centre + c + 2) * w[0];
      for (std::int64_t j = r; j >= 1; --j) {
        low += (Load(centre + c - j) + Load(centre + c + j)) * w[j];
        high += (Load(centre + c + 2 - j) + Load(centre + c + 2 + j)) * w[j];
      }
      StoreNarrowed(dst + c, low);
      StoreNarrowed(dst + c + 2, high);
    }
    for (; c < n; ++c) {
      double acc = centre[c] * w[0];
      for (std::int64_t j = r; j >= 1; --j) acc += (centre[c - j] + centre[c + j]) * w[j];
      dst[c] = static_cast<float>(acc);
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

Volume<float> GaussianSmoothed(const Volume<float>& volume, double sigma) {
  const std::vector<double> w = GaussianHalfKernel(sigma);
  const Shape s = volume.shape();
  if (w.size() == 1 || volume.empty()) return volume;
  Volume<float> along_depth(s);
  StridedPass(volume.data(), along_depth.data(), 1, 0, s.rows, s.cols, s.depths, s.plane(), w);
  Volume<float> along_rows(s);
  StridedPass(along_depth.data(), along_rows.data(), s.depths, s.plane(), 1, s.cols, s.rows,
              s.cols, w);
  along_depth = Volume<float>();  // release before the last pass
  Volume<float> along_cols(s);
  ContiguousPass(along_rows.data(), along_cols.data(), s.depths * s.rows, s.cols, w);
  return along_cols;
}

}  // namespace glia
