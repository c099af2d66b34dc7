// The costs the connection paths are searched on, formed where a search reads them instead
// of held as a volume of doubles: entering a free voxel costs 1 / (v + 1) of its analysed
// intensity v (the input as stored, or a volume of costs given as they are), a blocked voxel
// (somas, skeletons, attached paths and extensions) cannot be entered, and an opened voxel
// (the ends of the search under way) costs nothing. One state byte per voxel besides the
// input, which is read in place.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/volume.hpp"
#include "platform/core/voxel.hpp"

namespace glia {

class PathCosts;

// Where the connection searches read costs and voxel states, and where an attachment blocks
// the voxels it takes: PathCosts holds them in memory, path/store_costs.hpp reads them from
// the stores of a chunked run. Positions are those of the whole volume in both.
class PathCostSource {
 public:
  virtual ~PathCostSource() = default;

  [[nodiscard]] virtual const Shape& shape() const = 0;
  [[nodiscard]] virtual bool IsBlocked(const Voxel& v) const = 0;
  virtual void Block(const Voxel& v) = 0;
  // The costs of the box of `extents` from `first` (inside the volume) as a search reads
  // them, in raster order: 1 / (v + 1) of a free voxel, +inf for a blocked one.
  virtual void ReadWindow(const Voxel& first, const Shape& extents,
                          std::vector<double>& costs) const = 0;
  // The costs held whole in memory, which a search reads in place; null for windows alone.
  [[nodiscard]] virtual PathCosts* whole() { return nullptr; }
};

class PathCosts final : public PathCostSource {
 public:
  enum VoxelState : std::uint8_t { free_c = 0, blocked_c = 1, open_c = 2 };

  // Reads one voxel's cost, by flat index, from the values of one element type.
  template <class T>
  struct CostReader {
    const T* values;
    const std::uint8_t* state;
    bool given;  // the values are costs themselves, not intensities

    [[nodiscard]] double operator()(std::int64_t i) const {
      switch (state[i]) {
        case free_c:
          if constexpr (std::is_same_v<T, double>)
            if (given) return values[i];
          return 1.0 / (static_cast<double>(values[i]) + 1.0);
        case open_c:
          return 0.0;
        default:
          return std::numeric_limits<double>::infinity();
      }
    }
  };

  PathCosts() = default;
  // Every voxel free, its cost that of its intensity in `intensities`, which is read in
  // place: its voxels must stay where they are while this is used (moving the volume keeps
  // them).
  explicit PathCosts(const AnyVolume& intensities)
      : values_(std::visit([](const auto& v) -> Values { return v.data(); }, intensities)),
        state_(ShapeOf(intensities), free_c) {}
  // Every voxel free at the cost `costs` gives it (a finite value; any other blocks it).
  explicit PathCosts(Volume<double> costs)
      : given_(std::move(costs)), values_(given_.data()), state_(given_.shape(), free_c) {}

  // A copy reads its own copy of given costs, or the same intensities.
  PathCosts(const PathCosts& other)
      : PathCostSource(),
        given_(other.given_),
        values_(given_.empty() ? other.values_ : Values(given_.data())),
        state_(other.state_) {}
  PathCosts& operator=(const PathCosts& other) {
    PathCosts copy(other);
    return *this = std::move(copy);
  }
  // Moved storage keeps its place, so the values stay where they are.
  PathCosts(PathCosts&&) noexcept = default;
  PathCosts& operator=(PathCosts&&) noexcept = default;

  [[nodiscard]] const Shape& shape() const override { return state_.shape(); }
  [[nodiscard]] bool empty() const { return state_.empty(); }

  void Block(std::int64_t i) { state_[i] = blocked_c; }
  void Block(const Voxel& v) override { state_(v) = blocked_c; }
  void Open(const Voxel& v) { state_(v) = open_c; }
  // Gives `v` back the state it had before an Open.
  void Restore(const Voxel& v, VoxelState state) { state_(v) = state; }
  [[nodiscard]] VoxelState State(const Voxel& v) const {
    return static_cast<VoxelState>(state_(v));
  }
  [[nodiscard]] bool IsBlocked(const Voxel& v) const override { return state_(v) == blocked_c; }
  void ReadWindow(const Voxel& first, const Shape& extents,
                  std::vector<double>& costs) const override {
    costs.resize(static_cast<std::size_t>(extents.size()));
    std::size_t k = 0;
    for (std::int64_t d = 0; d < extents.depths; ++d)
      for (std::int64_t r = 0; r < extents.rows; ++r) {
        const std::int64_t row = shape().index(first.d + d, first.r + r, first.c);
        for (std::int64_t c = 0; c < extents.cols; ++c) costs[k++] = At(row + c);
      }
  }
  [[nodiscard]] PathCosts* whole() override { return this; }

  // The cost a search reads at flat index `i` or at `v`.
  [[nodiscard]] double At(std::int64_t i) const {
    return std::visit([&](const auto* values) { return Reader(values)(i); }, values_);
  }
  [[nodiscard]] double operator()(const Voxel& v) const { return At(shape().index(v)); }

  // Calls `body` with the CostReader of the element type and returns what it returns.
  template <class Body>
  decltype(auto) WithReader(Body&& body) const {
    return std::visit([&](const auto* values) -> decltype(auto) { return body(Reader(values)); },
                      values_);
  }

  // The same costs and states.
  friend bool operator==(const PathCosts& a, const PathCosts& b) {
    if (a.shape() != b.shape()) return false;
    for (std::int64_t i = 0, n = a.state_.size(); i < n; ++i)
      if (a.state_[i] != b.state_[i] || !SameCost(a.At(i), b.At(i))) return false;
    return true;
  }

 private:
  using Values =
      std::variant<const std::uint8_t*, const std::int8_t*, const std::uint16_t*,
                   const std::int16_t*, const std::uint32_t*, const std::int32_t*,
                   const std::uint64_t*, const std::int64_t*, const float*, const double*>;

  template <class T>
  [[nodiscard]] CostReader<T> Reader(const T* values) const {
    return {values, state_.data(), !given_.empty()};
  }
  static bool SameCost(double a, double b) { return a == b || (a != a && b != b); }

  Volume<double> given_;  // costs given as they are; empty for intensities
  Values values_ = static_cast<const double*>(nullptr);  // given_ or the intensities
  Volume<std::uint8_t> state_;
};

}  // namespace glia
