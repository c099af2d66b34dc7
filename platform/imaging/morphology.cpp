// Per-plane binary dilation and erosion. Each plane is copied once into a buffer padded by
// the footprint's reach on every side, filled by the mirror rule; an output row is then the
// OR (dilation) or AND (erosion) of the padded rows shifted by each footprint element.
#include "platform/imaging/morphology.hpp"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "platform/system/parallel.hpp"

namespace glia {
namespace {

enum class Operation { Dilation, Erosion };

// Index of the pixel read at position x of an axis of length n, mirrored about both ends
// with the edge pixel repeated (... 1 0 | 0 1 ... n-1 | n-1 n-2 ...), as often as needed.
std::int64_t Mirrored(std::int64_t x, std::int64_t n) {
  const std::int64_t period = 2 * n;
  x %= period;
  if (x < 0) x += period;
  return x < n ? x : period - 1 - x;
}

void CheckFootprint(const Footprint& footprint) {
  if (footprint.rows <= 0 || footprint.cols <= 0 ||
      static_cast<std::int64_t>(footprint.on.size()) != footprint.rows * footprint.cols)
    throw std::invalid_argument("structuring element of " + std::to_string(footprint.rows) + " x " +
                                std::to_string(footprint.cols) + " holding " +
                                std::to_string(footprint.on.size()) + " entries is malformed");
  if (std::none_of(footprint.on.begin(), footprint.on.end(), [](std::int8_t v) { return v != 0; }))
    throw std::invalid_argument("structuring element has no non-zero entry");
}

// Dilation or erosion of one plane at a time; the footprint is checked by the caller.
class PlaneFilter {
 public:
  PlaneFilter(const Shape& shape, const Footprint& footprint)
      : rows_(shape.rows),
        cols_(shape.cols),
        top_(footprint.rows / 2),
        left_(footprint.cols / 2),
        padded_cols_(shape.cols + footprint.cols - 1),
        padded_(static_cast<std::size_t>((shape.rows + footprint.rows - 1) * padded_cols_)) {
    for (std::int64_t i = 0; i < footprint.rows; ++i)
      for (std::int64_t j = 0; j < footprint.cols; ++j)
        if (footprint.on[static_cast<std::size_t>(i * footprint.cols + j)] != 0)
          offsets_.push_back(i * padded_cols_ + j);
    for (std::int64_t x = 0; x < padded_cols_; ++x)
      col_source_.push_back(Mirrored(x - left_, cols_));
  }

  // Replaces the plane of rows_ x cols_ pixels (0 or 1) at `plane` by the result.
  void Apply(std::int8_t* plane, Operation operation) {
    Pad(plane);
    for (std::int64_t r = 0; r < rows_; ++r) {
      std::int8_t* out = plane + r * cols_;
      const std::int8_t* base = padded_.data() + r * padded_cols_;
      std::copy(base + offsets_[0], base + offsets_[0] + cols_, out);
      for (std::size_t k = 1; k < offsets_.size(); ++k) {
        const std::int8_t* src = base + offsets_[k];
        if (operation == Operation::Dilation)
          for (std::int64_t c = 0; c < cols_; ++c) out[c] |= src[c];
        else
          for (std::int64_t c = 0; c < cols_; ++c) out[c] &= src[c];
      }
    }
  }

 private:
  void Pad(const std::int8_t* plane) {
    const std::int64_t padded_rows = static_cast<std::int64_t>(padded_.size()) / padded_cols_;
    for (std::int64_t y = 0; y < padded_rows; ++y) {
      const std::int8_t* src = plane + Mirrored(y - top_, rows_) * cols_;
      std::int8_t* dst = padded_.data() + y * padded_cols_;
      for (std::int64_t x = 0; x < padded_cols_; ++x) dst[x] = src[col_source_[x]];
    }
  }

  std::int64_t rows_, cols_, top_, left_, padded_cols_;
  std::vector<std::int8_t> padded_;
  std::vector<std::int64_t> offsets_;     // footprint elements as flat offsets in padded_
  std::vector<std::int64_t> col_source_;  // padded column -> plane column
};

BinaryMap PerPlane(VolumeView<const std::int8_t> map, const Footprint& footprint,
                   std::initializer_list<Operation> operations) {
  CheckFootprint(footprint);
  const Shape s = map.shape();
  BinaryMap result(s);
  if (s.size() == 0) return result;
  // Planes are filtered on their own: one filter (with its padded plane) per range of planes.
  parallel::For(s.depths, 1, [&](std::int64_t first, std::int64_t last) {
    const auto binary = [](std::int8_t v) -> std::int8_t { return v != 0; };
    if (map.contiguous()) {
      const std::int64_t begin = first * s.plane(), end = last * s.plane();
      std::transform(map.data() + begin, map.data() + end, result.data() + begin, binary);
    } else {
      for (std::int64_t d = first; d < last; ++d)
        for (std::int64_t r = 0; r < s.rows; ++r)
          for (std::int64_t c = 0; c < s.cols; ++c) result(d, r, c) = binary(map(d, r, c));
    }
    PlaneFilter filter(s, footprint);
    for (std::int64_t d = first; d < last; ++d)
      for (const Operation operation : operations)
        filter.Apply(result.data() + d * s.plane(), operation);
  });
  return result;
}

}  // namespace

Footprint Footprint::Cross3x3() { return Footprint{3, 3, {0, 1, 0, 1, 1, 1, 0, 1, 0}}; }

BinaryMap SliceClosingThenOpening(VolumeView<const std::int8_t> map, const Footprint& footprint,
                                  EdgeRule edge) {
  RequireEdgeRule(edge, EdgeRule::MirrorEdgeRepeated, "SliceClosingThenOpening");
  return PerPlane(
      map, footprint,
      {Operation::Dilation, Operation::Erosion, Operation::Erosion, Operation::Dilation});
}

BinaryMap SliceDilation(VolumeView<const std::int8_t> map, const Footprint& footprint,
                        EdgeRule edge) {
  RequireEdgeRule(edge, EdgeRule::MirrorEdgeRepeated, "SliceDilation");
  return PerPlane(map, footprint, {Operation::Dilation});
}

BinaryMap SliceErosion(VolumeView<const std::int8_t> map, const Footprint& footprint,
                       EdgeRule edge) {
  RequireEdgeRule(edge, EdgeRule::MirrorEdgeRepeated, "SliceErosion");
  return PerPlane(map, footprint, {Operation::Erosion});
}

}  // namespace glia
