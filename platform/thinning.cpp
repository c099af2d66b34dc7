// Lee-Kashyap-Chu thinning over a volume padded by one background voxel on every side, so
// that the 26 neighbours of any voxel of the input are plain flat offsets.
//
// Only voxels with a background face neighbour (border voxels) can ever be removed, and a
// voxel becomes one only when a face neighbour is removed. The border voxels are therefore
// kept as a sorted list of flat indices (raster order), updated after each sub-pass, and a
// sub-pass visits only them: the same voxels, in the same order, as a scan of the volume.
#include "platform/thinning.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

namespace glia {

namespace thinning::detail {
namespace {

constexpr std::uint32_t all_bits_c = (1u << 27) - 1;

// Bits of the neighbourhood whose coordinate along `axis` (1 row, 2 column) is `value`.
constexpr std::uint32_t BitsWhere(int axis, int value) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 27; ++i) {
    const int coordinate = axis == 2 ? i % 3 : (i / 3) % 3;
    if (coordinate == value) bits |= 1u << i;
  }
  return bits;
}
constexpr std::uint32_t first_col_c = BitsWhere(2, 0);
constexpr std::uint32_t last_col_c = BitsWhere(2, 2);
constexpr std::uint32_t first_row_c = BitsWhere(1, 0);
constexpr std::uint32_t last_row_c = BitsWhere(1, 2);

// The set grown by one step in all 26 directions, separably by column, row and depth.
constexpr std::uint32_t Dilated(std::uint32_t m) {
  // Bits shifted past the last position are cut before they can shift back in.
  m = (m | ((m << 1) & ~first_col_c) | ((m >> 1) & ~last_col_c)) & all_bits_c;
  m = (m | ((m << 3) & ~first_row_c) | ((m >> 3) & ~last_row_c)) & all_bits_c;
  return (m | (m << 9) | (m >> 9)) & all_bits_c;
}

// Octants: the eight 2x2x2 blocks of the neighbourhood that hold the centre. Within an
// octant of signs (sd, sr, sc), voxel (a sd, b sr, c sc) with a, b, c in {0, 1} has local
// number 4a + 2b + c; the seven voxels other than the centre (1..7) give the 7-bit index.
//
// Removing the centre v changes the Euler characteristic of the union of closed voxel
// cubes by: -1 for v's cube, +1 per face of v whose face neighbour is background, -1 per
// edge of v whose three other voxels are background, +1 per corner whose seven other voxels
// are background. A face lies in four octants, an edge in two, a corner in one; times 8,
// each octant's share is -1 + 2 (empty faces) - 4 (lonely edges) + 8 (lonely corner).
// The centre keeps the characteristic when the eight shares sum to 0.
constexpr std::array<int, 128> euler_share_c = [] {
  std::array<int, 128> share{};
  for (int config = 0; config < 128; ++config) {
    const auto empty = [config](int local) { return (config & (1 << (local - 1))) == 0; };
    int value = -1;
    for (int face : {4, 2, 1}) value += empty(face) ? 2 : 0;
    // Each edge of v touching this octant: two faces and the voxel across the edge.
    for (auto [f1, f2, across] : {std::array{4, 2, 6}, std::array{4, 1, 5}, std::array{2, 1, 3}})
      value -= empty(f1) && empty(f2) && empty(across) ? 4 : 0;
    value += config == 0 ? 8 : 0;
    share[config] = value;
  }
  return share;
}();

// octant_bits_c[o][local - 1]: the neighbourhood bit of that octant voxel.
constexpr std::array<std::array<int, 7>, 8> octant_bits_c = [] {
  std::array<std::array<int, 7>, 8> bits{};
  for (int o = 0; o < 8; ++o) {
    const int sd = (o & 4) ? 1 : -1, sr = (o & 2) ? 1 : -1, sc = (o & 1) ? 1 : -1;
    for (int local = 1; local < 8; ++local)
      bits[o][local - 1] =
          NeighbourBit(((local >> 2) & 1) * sd, ((local >> 1) & 1) * sr, (local & 1) * sc);
  }
  return bits;
}();

}  // namespace

bool IsEulerInvariant(std::uint32_t neighbours) {
  int sum = 0;
  for (const auto& bits : octant_bits_c) {
    unsigned index = 0;
    for (int k = 0; k < 7; ++k) index |= ((neighbours >> bits[k]) & 1u) << k;
    sum += euler_share_c[index];
  }
  return sum == 0;
}

bool IsSimplePoint(std::uint32_t neighbours) {
  const std::uint32_t object = neighbours & ~(1u << centre_bit_c);
  if (object == 0) return false;
  std::uint32_t reached = object & (~object + 1);  // lowest object neighbour
  for (;;) {
    const std::uint32_t grown = Dilated(reached) & object;
    if (grown == reached) return reached == object;
    reached = grown;
  }
}

}  // namespace thinning::detail

namespace {

// The face neighbour of each sub-pass, in the order of the sub-passes.
constexpr std::array<std::array<int, 3>, 6> sub_pass_directions_c = {{
    {0, -1, 0},  // lower row
    {0, 1, 0},   // higher row
    {0, 0, 1},   // higher column
    {0, 0, -1},  // lower column
    {1, 0, 0},   // higher depth
    {-1, 0, 0},  // lower depth
}};

class Thinning {
 public:
  explicit Thinning(const BinaryMap& map) : shape_(map.shape()) {
    const Shape padded{shape_.depths + 2, shape_.rows + 2, shape_.cols + 2};
    row_stride_ = padded.cols;
    plane_stride_ = padded.rows * padded.cols;
    object_.assign(static_cast<std::size_t>(padded.size()), 0);
    in_border_.assign(object_.size(), 0);
    for (int i = 0; i < 27; ++i) offsets_[i] = Offset(i / 9 - 1, (i / 3) % 3 - 1, i % 3 - 1);
    for (int k = 0; k < 6; ++k)
      face_offsets_[k] = Offset(sub_pass_directions_c[k][0], sub_pass_directions_c[k][1],
                                sub_pass_directions_c[k][2]);

    for (std::int64_t d = 0, i = 0; d < shape_.depths; ++d)
      for (std::int64_t r = 0; r < shape_.rows; ++r)
        for (std::int64_t c = 0; c < shape_.cols; ++c, ++i)
          if (map[i] != 0) object_[Padded(d, r, c)] = 1;
    for (std::int64_t d = 0; d < shape_.depths; ++d)
      for (std::int64_t r = 0; r < shape_.rows; ++r)
        for (std::int64_t c = 0; c < shape_.cols; ++c) {
          const std::int64_t p = Padded(d, r, c);
          if (object_[p] != 0 && HasBackgroundFace(p)) {
            in_border_[p] = 1;
            border_.push_back(p);
          }
        }
  }

  void Run() {
    for (;;) {
      bool removed_in_pass = false;
      for (int k = 0; k < 6; ++k) removed_in_pass |= SubPass(k);
      if (!removed_in_pass) return;
    }
  }

  [[nodiscard]] BinaryMap Result() const {
    BinaryMap out(shape_);
    for (std::int64_t d = 0, i = 0; d < shape_.depths; ++d)
      for (std::int64_t r = 0; r < shape_.rows; ++r)
        for (std::int64_t c = 0; c < shape_.cols; ++c, ++i)
          out[i] = static_cast<std::int8_t>(object_[Padded(d, r, c)]);
    return out;
  }

 private:
  [[nodiscard]] std::int64_t Offset(int dd, int dr, int dc) const {
    return dd * plane_stride_ + dr * row_stride_ + dc;
  }
  [[nodiscard]] std::int64_t Padded(std::int64_t d, std::int64_t r, std::int64_t c) const {
    return (d + 1) * plane_stride_ + (r + 1) * row_stride_ + (c + 1);
  }
  [[nodiscard]] bool HasBackgroundFace(std::int64_t p) const {
    return std::any_of(face_offsets_.begin(), face_offsets_.end(),
                       [&](std::int64_t q) { return object_[p + q] == 0; });
  }
  [[nodiscard]] std::uint32_t Neighbours(std::int64_t p) const {
    std::uint32_t mask = 0;
    for (int i = 0; i < 27; ++i) mask |= std::uint32_t{object_[p + offsets_[i]]} << i;
    return mask & ~(1u << thinning::detail::centre_bit_c);
  }

  // One sub-pass towards direction k; true when it removed a voxel.
  bool SubPass(int k) {
    const std::int64_t face = face_offsets_[k];
    candidates_.clear();
    for (const std::int64_t p : border_) {
      if (object_[p + face] != 0) continue;
      const std::uint32_t neighbours = Neighbours(p);
      if (std::popcount(neighbours) == 1) continue;  // end point
      if (!thinning::detail::IsEulerInvariant(neighbours)) continue;
      if (!thinning::detail::IsSimplePoint(neighbours)) continue;
      candidates_.push_back(p);
    }

    new_border_.clear();
    bool removed = false;
    for (const std::int64_t p : candidates_) {
      if (!thinning::detail::IsSimplePoint(Neighbours(p))) continue;
      object_[p] = 0;
      in_border_[p] = 0;
      removed = true;
      for (const std::int64_t q : face_offsets_)
        if (object_[p + q] != 0 && in_border_[p + q] == 0) {
          in_border_[p + q] = 1;
          new_border_.push_back(p + q);
        }
    }
    if (removed) UpdateBorder();
    return removed;
  }

  // Drops the removed voxels from the border list and merges in the new ones.
  void UpdateBorder() {
    std::erase_if(border_, [&](std::int64_t p) { return object_[p] == 0; });
    // New border voxels were no candidates of this sub-pass, so all are still object.
    std::sort(new_border_.begin(), new_border_.end());
    const auto middle = static_cast<std::ptrdiff_t>(border_.size());
    border_.insert(border_.end(), new_border_.begin(), new_border_.end());
    std::inplace_merge(border_.begin(), border_.begin() + middle, border_.end());
  }

  Shape shape_;
  std::int64_t row_stride_ = 0;
  std::int64_t plane_stride_ = 0;
  std::array<std::int64_t, 27> offsets_{};
  std::array<std::int64_t, 6> face_offsets_{};
  std::vector<std::uint8_t> object_;     // padded volume, 1 on object voxels
  std::vector<std::uint8_t> in_border_;  // 1 on voxels listed in border_
  std::vector<std::int64_t> border_;     // sorted padded indices of border voxels
  std::vector<std::int64_t> candidates_;
  std::vector<std::int64_t> new_border_;
};

}  // namespace

BinaryMap Thinned(const BinaryMap& map) {
  if (map.size() == 0) return BinaryMap(map.shape());
  Thinning thinning(map);
  thinning.Run();
  return thinning.Result();
}

}  // namespace glia
