#include "measure/volume_warnings.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include "measure/cell_flags.hpp"
#include "measure/cell_tree.hpp"
#include "platform/system/number_format.hpp"
#include "platform/system/parallel.hpp"
#include "soma/soma_stage.hpp"
#include "soma/soma_thresholds.hpp"

namespace glia::volume_warnings {
namespace {

// A value of the input at voxel `i`, as the file holds it.
std::string InputValue(const AnyVolume& image, std::int64_t i) {
  return std::visit(
      [&](const auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        if constexpr (std::is_floating_point_v<T>)
          return ShortestDecimal(static_cast<double>(typed[i]));
        else if constexpr (std::is_signed_v<T>)
          return std::to_string(static_cast<std::int64_t>(typed[i]));
        else
          return std::to_string(static_cast<std::uint64_t>(typed[i]));
      },
      image);
}

std::string Position(const Shape& s, std::int64_t i, const std::array<std::int64_t, 3>& origin) {
  return "depth " + std::to_string(origin[0] + i / s.plane()) + ", row " +
         std::to_string(origin[1] + i % s.plane() / s.cols) + ", column " +
         std::to_string(origin[2] + i % s.cols);
}

// A fraction as a percentage with one decimal.
std::string Percent(double fraction) {
  return ShortestDecimal(std::round(fraction * 1000.0) / 10.0) + " %";
}

// Takes the voxel of value v at raster index i into `highest` when higher; the voxels of a
// run come in raster order, so the first of equal values stays.
void Take(HighestVoxel& highest, double v, std::int64_t i) {
  if (highest.at < 0 || v > highest.value) highest = {v, i, {}};
}

// The counts of the voxels given one by one, in raster order.
class BrightVoxelCounter {
 public:
  BrightVoxelCounter(double largest, double high) : largest_(largest), high_(high) {}

  void Add(double v, std::int64_t i) {
    if (v != v) return;
    if (v == largest_) {
      if (counts.at_maximum++ == 0) counts.first_maximum = {v, i, {}};
    } else {
      Take(counts.below_maximum, v, i);
    }
    if (v > high_)
      ++counts.above_high;
    else
      Take(counts.not_above_high, v, i);
  }

  BrightVoxelCounts counts;

 private:
  double largest_;
  double high_;
};

// The input values the warning names, from `raw`, whose voxel at raster index i of the whole
// lies at local_index(i).
template <class LocalIndex>
void NameInputValues(BrightVoxelCounts& counts, const AnyVolume& raw,
                     const LocalIndex& local_index) {
  for (HighestVoxel* named : {&counts.first_maximum, &counts.below_maximum})
    if (named->at >= 0) {
      const std::string text = InputValue(raw, local_index(named->at));
      // The shortest decimal of a double or a 64-bit integer takes at most 24 characters.
      std::copy_n(text.data(), std::min(text.size(), named->input_value.size() - 1),
                  named->input_value.data());
    }
}

// Counted over fixed pieces on the analysis threads and merged, so the counts and first
// voxels are those of one pass in raster order.
BrightVoxelCounts TopCounts(const Volume<double>& normalised, const AnyVolume& image,
                            double largest, double high) {
  constexpr std::int64_t piece_c = 1 << 16;
  const std::int64_t n = normalised.size();
  const auto values = normalised.values();
  std::vector<BrightVoxelCounts> pieces(static_cast<std::size_t>((n + piece_c - 1) / piece_c));
  parallel::For(std::int64_t(pieces.size()), 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t p = first; p < last; ++p) {
      BrightVoxelCounter counter(largest, high);
      for (std::int64_t i = p * piece_c, end = std::min(n, i + piece_c); i < end; ++i)
        counter.Add(values[i], i);
      pieces[static_cast<std::size_t>(p)] = std::move(counter.counts);
    }
  });
  BrightVoxelCounts all;
  for (const BrightVoxelCounts& piece : pieces) all.Merge(piece);
  NameInputValues(all, image, [](std::int64_t i) { return i; });
  return all;
}

double Median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace

void HighestVoxel::Merge(const HighestVoxel& other) {
  if (other.at < 0) return;
  if (at < 0 || other.value > value || (other.value == value && other.at < at)) *this = other;
}

void BrightVoxelCounts::Merge(const BrightVoxelCounts& other) {
  at_maximum += other.at_maximum;
  first_maximum.Merge(other.first_maximum);
  above_high += other.above_high;
  below_maximum.Merge(other.below_maximum);
  not_above_high.Merge(other.not_above_high);
}

BrightVoxelCounts BrightVoxelsOfBlock(const AnyVolume& raw, double mean, const Block& block,
                                      const Shape& volume,
                                      const soma::HysteresisThresholdValues& thresholds) {
  BrightVoxelCounter counter(thresholds.largest, thresholds.high);
  const Shape s = block.shape();
  std::visit(
      [&](const auto& typed) {
        for (std::int64_t d = 0; d < s.depths; ++d)
          for (std::int64_t r = 0; r < s.rows; ++r) {
            const std::int64_t local = (d * s.rows + r) * s.cols;
            const std::int64_t whole =
                ((block.start[0] + d) * volume.rows + block.start[1] + r) * volume.cols +
                block.start[2];
            for (std::int64_t c = 0; c < s.cols; ++c)
              counter.Add(soma::NormalisedValue(typed[local + c], mean), whole + c);
          }
      },
      raw);
  NameInputValues(counter.counts, raw, [&](std::int64_t i) {
    const std::int64_t d = i / volume.plane() - block.start[0];
    const std::int64_t r = i % volume.plane() / volume.cols - block.start[1];
    const std::int64_t c = i % volume.cols - block.start[2];
    return (d * s.rows + r) * s.cols + c;
  });
  return std::move(counter.counts);
}

std::optional<std::string> FewBrightestVoxels(
    const BrightVoxelCounts& counts,
    const std::optional<soma::HysteresisThresholdValues>& thresholds, double soma_high_c,
    const Shape& volume, const std::array<std::int64_t, 3>& origin) {
  const std::optional<soma::HysteresisThresholdValues>& t = thresholds;
  if (!t || !(t->largest > t->smallest_non_zero)) return std::nullopt;
  const double range = t->largest - t->smallest_non_zero;
  const auto& [at_maximum, first_maximum, above_high, below_maximum, not_above_high] = counts;
  if (below_maximum.at < 0) return std::nullopt;
  const double next_fraction = (below_maximum.value - t->smallest_non_zero) / range;
  const bool speck_at_maximum = at_maximum < few_at_maximum_c && next_fraction <= 0.5;
  const bool speck_above_high =
      above_high >= 1 && above_high < few_above_high_c && not_above_high.at >= 0 &&
      (not_above_high.value - t->smallest_non_zero) / range < soma_high_c / 2.0;
  if (!speck_at_maximum && !speck_above_high) return std::nullopt;
  return "a few voxels set the soma range: the largest value " +
         std::string(first_maximum.input_value.data()) + " (first at " +
         Position(volume, first_maximum.at, origin) + ") is held by " + std::to_string(at_maximum) +
         " voxel(s) and the next-highest value " + std::string(below_maximum.input_value.data()) +
         " lies " + Percent(next_fraction) + " up the range from the smallest non-zero value; " +
         std::to_string(above_high) + " voxel(s) lie above the high soma threshold (soma_high_c " +
         ShortestDecimal(soma_high_c) +
         " of the range). A hot pixel or a saturated speck sets the thresholds and few or no "
         "somas are found; clip_percentile (such as 99.99) lowers such values before the "
         "analysis";
}

std::optional<std::string> FewBrightestVoxels(const Volume<double>& normalised,
                                              const AnyVolume& image, double soma_high_c,
                                              const std::array<std::int64_t, 3>& origin) {
  const std::optional<soma::HysteresisThresholdValues> t =
      soma::HysteresisThresholds(normalised, soma_high_c, soma_high_c);
  if (!t || !(t->largest > t->smallest_non_zero)) return std::nullopt;
  return FewBrightestVoxels(TopCounts(normalised, image, t->largest, t->high), t, soma_high_c,
                            normalised.shape(), origin);
}

std::vector<std::string> DominantTrees(const SomaList& somas, const ExtensionList& extensions,
                                       const std::optional<VoxelSize>& voxel_size_um) {
  std::vector<std::string> warnings;
  const cell_flags::SkeletonVoxelCounts counts = cell_flags::SkeletonCounts(somas, extensions);
  const double total = double(counts.total);
  if (extensions.size() >= 2)
    for (const auto& extension : extensions)
      if (2 * extension->n_sites() > counts.total) {
        const std::string owner = extension->soma_uid
                                      ? "attached to soma " + std::to_string(*extension->soma_uid)
                                      : "attached to no soma";
        warnings.push_back(
            "extension " + std::to_string(extension->uid) + " (" + owner + ") holds " +
            std::to_string(extension->n_sites()) + " of the run's " + std::to_string(counts.total) +
            " skeleton voxels (" + Percent(double(extension->n_sites()) / total) +
            "): one component may join many processes, or background, into one; look at "
            "ext_low_c and ext_high_c, and at skeleton_share in somas.csv");
      }

  const VoxelSize spacing = voxel_size_um.value_or(VoxelSize{1.0, 1.0, 1.0});
  const std::string unit = voxel_size_um ? " um" : " voxels";
  std::vector<double> extents(somas.size(), 0.0);
  std::vector<double> of_trees;
  for (std::size_t k = 0; k < somas.size(); ++k) {
    if (!somas[k]->has_extensions()) continue;
    const std::array<double, 3> centre = cell_tree::Centroid(*somas[k]);
    double farthest = 0.0;
    for (const GlialComponent* record : somas[k]->Extensions())
      for (const auto [d, r, c] : record->sites) {
        const double dd = (double(d) - centre[0]) * spacing.depth;
        const double dr = (double(r) - centre[1]) * spacing.row;
        const double dc = (double(c) - centre[2]) * spacing.col;
        farthest = std::max(farthest, std::sqrt(dd * dd + dr * dr + dc * dc));
      }
    extents[k] = farthest;
    of_trees.push_back(farthest);
  }
  if (of_trees.empty()) return warnings;
  const double median = Median(of_trees);
  for (std::size_t k = 0; k < somas.size(); ++k)
    if (extents[k] > giant_extent_factor_c * median)
      warnings.push_back(
          "the tree of soma " + std::to_string(somas[k]->uid) + " reaches " +
          ShortestDecimal(std::round(extents[k] * 10.0) / 10.0) + unit +
          " from its centroid, more than " + ShortestDecimal(giant_extent_factor_c) +
          " times the median " + ShortestDecimal(std::round(median * 10.0) / 10.0) + unit +
          " of the " + std::to_string(of_trees.size()) + " trees, and holds " +
          Percent(double(counts.by_soma[k]) / total) +
          " of the run's skeleton voxels: connections may chain other cells' processes into "
          "it; look at max_weighted_length_c and max_straight_sq_dist_c");
  return warnings;
}

}  // namespace glia::volume_warnings
