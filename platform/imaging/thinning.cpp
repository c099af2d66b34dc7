// Lee-Kashyap-Chu thinning over a volume padded by one background voxel on every side, so
// that the 26 neighbours of any voxel of the input are plain flat offsets.
//
// Only voxels with a background face neighbour (border voxels) can ever be removed, and a
// voxel becomes one only when a face neighbour is removed. The border voxels are therefore
// kept as a sorted list of flat indices (raster order), updated after each sub-pass, and a
// sub-pass visits only them: the same voxels, in the same order, as a scan of the volume.
// Neighbourhoods are packed into 27-bit masks and tested through look-up tables.
#include "platform/imaging/thinning.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/system/parallel.hpp"
#include "platform/system/progress.hpp"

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

// An octant's index in two parts, one per depth layer it spans: the centre layer holds its
// voxels with a = 0, the layer below or above those with a = 1. Each part depends only on
// that layer's 9 bits (bit 3 (dr + 1) + (dc + 1)) and on the octant's quadrant
// 2 [sr > 0] + [sc > 0]; the centre itself (a = b = c = 0) is never part of an index.
struct LayerParts {
  std::array<std::array<std::uint8_t, 512>, 4> centre;
  std::array<std::array<std::uint8_t, 512>, 4> outer;
};
constexpr LayerParts layer_parts_c = [] {
  LayerParts parts{};
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    const int sr = (quadrant & 2) ? 1 : -1, sc = (quadrant & 1) ? 1 : -1;
    for (int layer = 0; layer < 512; ++layer) {
      int centre = 0, outer = 0;
      for (int b = 0; b < 2; ++b)
        for (int c = 0; c < 2; ++c) {
          const int on = (layer >> (3 * (b * sr + 1) + (c * sc + 1))) & 1;
          const int local = 2 * b + c;  // + 4 a
          if (local != 0) centre |= on << (local - 1);
          outer |= on << (4 + local - 1);
        }
      parts.centre[quadrant][layer] = static_cast<std::uint8_t>(centre);
      parts.outer[quadrant][layer] = static_cast<std::uint8_t>(outer);
    }
  }
  return parts;
}();

}  // namespace

bool IsEulerInvariant(std::uint32_t neighbours) {
  const unsigned lower = neighbours & 511u;
  const unsigned centre = (neighbours >> 9) & 511u;
  const unsigned upper = (neighbours >> 18) & 511u;
  int sum = 0;
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    const unsigned own = layer_parts_c.centre[quadrant][centre];
    sum += euler_share_c[own | layer_parts_c.outer[quadrant][lower]];
    sum += euler_share_c[own | layer_parts_c.outer[quadrant][upper]];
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

constexpr std::uint8_t object_c = 1;
// Exposed voxels from which a sub-pass tests its candidates on several threads.
constexpr std::size_t kParallelCandidates = 1024;
constexpr std::uint8_t border_c = 3;  // bit 0 alone tells object from background

class Thinning {
 public:
  explicit Thinning(const BinaryMap& map) : shape_(map.shape()) {
    const Shape padded{shape_.depths + 2, shape_.rows + 2, shape_.cols + 2};
    row_stride_ = padded.cols;
    plane_stride_ = padded.rows * padded.cols;
    // Three bytes of slack: Neighbours reads four bytes from the start of each row triple.
    object_.assign(static_cast<std::size_t>(padded.size() + 3), 0);
    for (int row = 0; row < 9; ++row) row_offsets_[row] = Offset(row / 3 - 1, row % 3 - 1, -1);
    for (int k = 0; k < 6; ++k)
      face_offsets_[k] = Offset(sub_pass_directions_c[k][0], sub_pass_directions_c[k][1],
                                sub_pass_directions_c[k][2]);

    // Copy row by row, noting the rows that hold object voxels: only they are visited again.
    for (std::int64_t d = 0; d < shape_.depths; ++d)
      for (std::int64_t r = 0; r < shape_.rows; ++r) {
        const std::int8_t* source = &map(d, r, 0);
        std::uint8_t* row = &object_[Padded(d, r, 0)];
        std::uint8_t any = 0;
        for (std::int64_t c = 0; c < shape_.cols; ++c) {
          const std::uint8_t v = source[c] != 0 ? 1 : 0;
          row[c] = v;
          any |= v;
        }
        if (any != 0) object_rows_.push_back({d, r});
      }
    for (const auto& [d, r] : object_rows_)
      for (std::int64_t c = 0, p = Padded(d, r, 0); c < shape_.cols; ++c, ++p)
        if (object_[p] != 0 && HasBackgroundFace(p)) {
          object_[p] = border_c;
          border_.push_back(p);
        }
  }

  // Passes until one removes nothing; each counted on `progress` when there is one.
  void Run(progress::Step* progress) {
    for (std::int64_t pass = 1;; ++pass) {
      if (progress) progress->Update(pass);
      bool removed_in_pass = false;
      for (int k = 0; k < 6; ++k) removed_in_pass |= SubPass(k);
      if (!removed_in_pass) return;
    }
  }

  [[nodiscard]] BinaryMap Result() const {
    BinaryMap out(shape_);
    for (const auto& [d, r] : object_rows_) {
      const std::uint8_t* row = &object_[Padded(d, r, 0)];
      std::int8_t* target = &out(d, r, 0);
      for (std::int64_t c = 0; c < shape_.cols; ++c)
        target[c] = static_cast<std::int8_t>(row[c] & 1);
    }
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
  // The 26-neighbourhood of p as bits, one (depth, row) triple of columns at a time: the
  // object bits of the three bytes of a triple, read as one little-endian word, gather
  // into 3 bits.
  [[nodiscard]] std::uint32_t Neighbours(std::int64_t p) const {
    static_assert(std::endian::native == std::endian::little);
    std::uint32_t mask = 0;
    for (int row = 0; row < 9; ++row) {
      std::uint32_t word = 0;
      std::memcpy(&word, &object_[static_cast<std::size_t>(p + row_offsets_[row])], 4);
      word &= 0x010101u;
      mask |= ((word | (word >> 7) | (word >> 14)) & 7u) << (3 * row);
    }
    return mask & ~(1u << thinning::detail::centre_bit_c);
  }

  // One sub-pass towards direction k; true when it removed a voxel.
  bool SubPass(int k) {
    // The border voxels facing background in this direction, without a branch per voxel.
    const std::int64_t face = face_offsets_[k];
    exposed_.resize(border_.size());
    std::size_t n_exposed = 0;
    for (const std::int64_t p : border_) {
      exposed_[n_exposed] = p;
      n_exposed += object_[p + face] == 0 ? 1 : 0;
    }
    exposed_.resize(n_exposed);

    // Collection and removal in one sweep: a candidate is removed (after its re-test) once
    // the collection has moved beyond the reach of its 26-neighbourhood, so the collection
    // still sees the volume as it was at the start of the sub-pass, and the removals happen
    // in candidate order on the volume as it stands, while its voxels are still in cache.
    const std::int64_t reach = plane_stride_ + row_stride_ + 1;
    candidates_.clear();
    new_border_.clear();
    std::size_t next_removal = 0;
    bool removed = false;
    if (parallel::Threads() > 1 && exposed_.size() >= kParallelCandidates) {
      // On several threads: all candidates first, pieces of the exposed voxels tested at
      // once on the unchanged volume and joined in order, then the same removals in order.
      CollectCandidatesInParallel();
      for (const std::int64_t p : candidates_) removed |= RemoveIfSimple(p);
      if (removed) UpdateBorder();
      return removed;
    }
    for (const std::int64_t p : exposed_) {
      while (next_removal < candidates_.size() && candidates_[next_removal] + reach < p)
        removed |= RemoveIfSimple(candidates_[next_removal++]);
      const std::uint32_t neighbours = Neighbours(p);
      if ((neighbours & (neighbours - 1)) == 0) continue;  // end point (or isolated)
      if (!thinning::detail::IsEulerInvariant(neighbours)) continue;
      if (!thinning::detail::IsSimplePoint(neighbours)) continue;
      candidates_.push_back(p);
    }
    while (next_removal < candidates_.size())
      removed |= RemoveIfSimple(candidates_[next_removal++]);
    if (removed) UpdateBorder();
    return removed;
  }

  [[nodiscard]] bool IsCandidate(std::int64_t p) const {
    const std::uint32_t neighbours = Neighbours(p);
    if ((neighbours & (neighbours - 1)) == 0) return false;  // end point (or isolated)
    return thinning::detail::IsEulerInvariant(neighbours) &&
           thinning::detail::IsSimplePoint(neighbours);
  }

  void CollectCandidatesInParallel() {
    const auto n = static_cast<std::int64_t>(exposed_.size());
    const std::int64_t pieces = std::min<std::int64_t>(n, 8 * parallel::Threads());
    std::vector<std::vector<std::int64_t>> found(static_cast<std::size_t>(pieces));
    parallel::For(pieces, 1, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t k = first; k < last; ++k)
        for (std::int64_t i = n * k / pieces, end = n * (k + 1) / pieces; i < end; ++i)
          if (IsCandidate(exposed_[i])) found[k].push_back(exposed_[i]);
    });
    for (const auto& piece : found)
      candidates_.insert(candidates_.end(), piece.begin(), piece.end());
  }

  // The sequential re-test and removal of one collected voxel; true when removed. Its
  // object face neighbours become border voxels.
  bool RemoveIfSimple(std::int64_t p) {
    if (!thinning::detail::IsSimplePoint(Neighbours(p))) return false;
    object_[p] = 0;
    for (const std::int64_t q : face_offsets_)
      if (object_[p + q] == object_c) {
        object_[p + q] = border_c;
        new_border_.push_back(p + q);
      }
    return true;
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
  std::array<std::int64_t, 9> row_offsets_{};  // column -1 of each (depth, row) triple
  std::array<std::int64_t, 6> face_offsets_{};
  // Padded volume: 0 background, object_c object voxel, border_c object voxel in border_.
  std::vector<std::uint8_t> object_;
  std::vector<std::array<std::int64_t, 2>> object_rows_;  // (depth, row) of the input's object rows
  std::vector<std::int64_t> border_;                      // sorted padded indices of border voxels
  std::vector<std::int64_t> exposed_;
  std::vector<std::int64_t> candidates_;
  std::vector<std::int64_t> new_border_;
};

}  // namespace

BinaryMap Thinned(const RunContext& context, const BinaryMap& map, EdgeRule edge) {
  RequireEdgeRule(edge, EdgeRule::OutsideIsBackground, "Thinned");
  if (map.size() == 0) return BinaryMap(map.shape());
  Thinning thinning(map);
  progress::Step progress(context, "thinning pass");
  thinning.Run(&progress);
  return thinning.Result();
}

BinaryMap ThinnedWithoutProgress(const BinaryMap& map) {
  if (map.size() == 0) return BinaryMap(map.shape());
  Thinning thinning(map);
  thinning.Run(nullptr);
  return thinning.Result();
}

}  // namespace glia
