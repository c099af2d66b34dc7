// A box window is the product of three 1-D windows, and a window of k samples is k - 1
// passes of the 2-sample one, so erosion and dilation are passes along each axis; the
// outside value 0 enters at the volume's faces.
#include "platform/imaging/grey_morphology.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/system/parallel.hpp"

namespace glia {
namespace {

// Lines of one axis are independent of one another: the passes below split them over the
// analysis threads, as (block, run of lines) pieces of about kPiece samples.
constexpr std::int64_t kPiece = 4096;

// Calls pass(base, j0, j1) for every block of `block` samples and run [j0, j1) of the
// `stride` lines in it.
template <class Pass>
void ForEachRunOfLines(std::int64_t n, std::int64_t block, std::int64_t stride, const Pass& pass) {
  const std::int64_t blocks = n / block;
  const std::int64_t runs = (stride + kPiece - 1) / kPiece;
  parallel::For(blocks * runs, 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t p = first; p < last; ++p) {
      const std::int64_t j0 = p % runs * kPiece;
      pass((p / runs) * block, j0, std::min(stride, j0 + kPiece));
    }
  });
}

// Along one axis of stride `stride` and extent `extent`: v[i] = min(v[i - 1], v[i]), with
// v[-1] = 0. Lines are visited from the end so that each reads its predecessor unchanged.
void ErodeAlong(Volume<double>& v, std::int64_t stride, std::int64_t extent) {
  double* x = v.data();
  ForEachRunOfLines(v.size(), stride * extent, stride,
                    [&](std::int64_t base, std::int64_t j0, std::int64_t j1) {
                      for (std::int64_t i = extent - 1; i >= 0; --i) {
                        double* line = x + base + i * stride;
                        if (i == 0) {
                          for (std::int64_t j = j0; j < j1; ++j) line[j] = std::min(0.0, line[j]);
                        } else {
                          const double* before = line - stride;
                          for (std::int64_t j = j0; j < j1; ++j)
                            line[j] = std::min(before[j], line[j]);
                        }
                      }
                    });
}

// v[i] = max(v[i], v[i + 1]), with v[extent] = 0; lines visited from the start.
void DilateAlong(Volume<double>& v, std::int64_t stride, std::int64_t extent) {
  double* x = v.data();
  ForEachRunOfLines(v.size(), stride * extent, stride,
                    [&](std::int64_t base, std::int64_t j0, std::int64_t j1) {
                      for (std::int64_t i = 0; i < extent; ++i) {
                        double* line = x + base + i * stride;
                        if (i == extent - 1) {
                          for (std::int64_t j = j0; j < j1; ++j) line[j] = std::max(line[j], 0.0);
                        } else {
                          const double* after = line + stride;
                          for (std::int64_t j = j0; j < j1; ++j)
                            line[j] = std::max(line[j], after[j]);
                        }
                      }
                    });
}

// The same two passes along the columns, where each line is a single sample.
void ErodeAlongColumns(Volume<double>& v) {
  const std::int64_t cols = v.shape().cols;
  double* x = v.data();
  parallel::For(v.size() / cols, 64, [&](std::int64_t first, std::int64_t last) {
    for (double *row = x + first * cols, *end = x + last * cols; row != end; row += cols) {
      double before = 0.0;
      for (std::int64_t c = 0; c < cols; ++c) {
        const double here = row[c];
        row[c] = std::min(before, here);
        before = here;
      }
    }
  });
}

void DilateAlongColumns(Volume<double>& v) {
  const std::int64_t cols = v.shape().cols;
  double* x = v.data();
  parallel::For(v.size() / cols, 64, [&](std::int64_t first, std::int64_t last) {
    for (double *row = x + first * cols, *end = x + last * cols; row != end; row += cols) {
      for (std::int64_t c = 0; c + 1 < cols; ++c) row[c] = std::max(row[c], row[c + 1]);
      row[cols - 1] = std::max(row[cols - 1], 0.0);
    }
  });
}

}  // namespace

Volume<double> WhiteTopHat2x2x2(VolumeView<const double> image, EdgeRule edge) {
  RequireEdgeRule(edge, EdgeRule::OutsideIsZero, "WhiteTopHat2x2x2");
  return WhiteTopHat(image, {2, 2, 2}, edge);
}

Volume<double> WhiteTopHat(VolumeView<const double> image, const std::array<std::int64_t, 3>& size,
                           EdgeRule edge) {
  RequireEdgeRule(edge, EdgeRule::OutsideIsZero, "WhiteTopHat");
  if (size[0] < 1 || size[1] < 1 || size[2] < 1)
    throw std::invalid_argument("WhiteTopHat: window sides must be at least 1, found " +
                                std::to_string(size[0]) + " x " + std::to_string(size[1]) + " x " +
                                std::to_string(size[2]));
  const Shape s = image.shape();
  if (image.size() == 0) return Volume<double>(s);
  Volume<double> opening = Copied(image);
  for (std::int64_t k = 1; k < size[2]; ++k) ErodeAlongColumns(opening);
  for (std::int64_t k = 1; k < size[1]; ++k) ErodeAlong(opening, s.cols, s.rows);
  for (std::int64_t k = 1; k < size[0]; ++k) ErodeAlong(opening, s.plane(), s.depths);
  for (std::int64_t k = 1; k < size[2]; ++k) DilateAlongColumns(opening);
  for (std::int64_t k = 1; k < size[1]; ++k) DilateAlong(opening, s.cols, s.rows);
  for (std::int64_t k = 1; k < size[0]; ++k) DilateAlong(opening, s.plane(), s.depths);

  // The difference is written into the opening: each voxel reads its own value only.
  double* difference = opening.data();
  if (image.contiguous()) {
    const double* original = image.data();
    parallel::For(image.size(), 1 << 16, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t i = first; i < last; ++i) difference[i] = original[i] - difference[i];
    });
  } else {
    parallel::For(s.depths * s.rows, 64, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t row = first; row < last; ++row) {
        double* out = difference + row * s.cols;
        for (std::int64_t c = 0; c < s.cols; ++c)
          out[c] = image(row / s.rows, row % s.rows, c) - out[c];
      }
    });
  }
  return opening;
}

}  // namespace glia
