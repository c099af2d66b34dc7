// The 2x2x2 window is the product of three 2-sample windows, so erosion and dilation are
// three 1-D passes each; the outside value 0 enters once per axis at the volume's faces.
#include "platform/imaging/grey_morphology.hpp"

#include <algorithm>
#include <cstdint>

namespace glia {
namespace {

// Along one axis of stride `stride` and extent `extent`: v[i] = min(v[i - 1], v[i]), with
// v[-1] = 0. Lines are visited from the end so that each reads its predecessor unchanged.
void ErodeAlong(Volume<double>& v, std::int64_t stride, std::int64_t extent) {
  double* x = v.data();
  const std::int64_t n = v.size();
  const std::int64_t block = stride * extent;
  for (std::int64_t base = 0; base < n; base += block)
    for (std::int64_t i = extent - 1; i >= 0; --i) {
      double* line = x + base + i * stride;
      if (i == 0) {
        for (std::int64_t j = 0; j < stride; ++j) line[j] = std::min(0.0, line[j]);
      } else {
        const double* before = line - stride;
        for (std::int64_t j = 0; j < stride; ++j) line[j] = std::min(before[j], line[j]);
      }
    }
}

// v[i] = max(v[i], v[i + 1]), with v[extent] = 0; lines visited from the start.
void DilateAlong(Volume<double>& v, std::int64_t stride, std::int64_t extent) {
  double* x = v.data();
  const std::int64_t n = v.size();
  const std::int64_t block = stride * extent;
  for (std::int64_t base = 0; base < n; base += block)
    for (std::int64_t i = 0; i < extent; ++i) {
      double* line = x + base + i * stride;
      if (i == extent - 1) {
        for (std::int64_t j = 0; j < stride; ++j) line[j] = std::max(line[j], 0.0);
      } else {
        const double* after = line + stride;
        for (std::int64_t j = 0; j < stride; ++j) line[j] = std::max(line[j], after[j]);
      }
    }
}

// The same two passes along the columns, where each line is a single sample.
void ErodeAlongColumns(Volume<double>& v) {
  const std::int64_t cols = v.shape().cols;
  for (double *row = v.data(), *end = v.data() + v.size(); row != end; row += cols) {
    double before = 0.0;
    for (std::int64_t c = 0; c < cols; ++c) {
      const double here = row[c];
      row[c] = std::min(before, here);
      before = here;
    }
  }
}

void DilateAlongColumns(Volume<double>& v) {
  const std::int64_t cols = v.shape().cols;
  for (double *row = v.data(), *end = v.data() + v.size(); row != end; row += cols) {
    for (std::int64_t c = 0; c + 1 < cols; ++c) row[c] = std::max(row[c], row[c + 1]);
    row[cols - 1] = std::max(row[cols - 1], 0.0);
  }
}

}  // namespace

Volume<double> WhiteTopHat2x2x2(const Volume<double>& image, EdgeRule edge) {
  RequireEdgeRule(edge, EdgeRule::OutsideIsZero, "WhiteTopHat2x2x2");
  const Shape s = image.shape();
  if (image.size() == 0) return Volume<double>(s);
  Volume<double> opening = image;
  ErodeAlongColumns(opening);
  ErodeAlong(opening, s.cols, s.rows);
  ErodeAlong(opening, s.plane(), s.depths);
  DilateAlongColumns(opening);
  DilateAlong(opening, s.cols, s.rows);
  DilateAlong(opening, s.plane(), s.depths);

  Volume<double> top_hat(s);
  for (std::int64_t i = 0, n = image.size(); i < n; ++i) top_hat[i] = image[i] - opening[i];
  return top_hat;
}

}  // namespace glia
