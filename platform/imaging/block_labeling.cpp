// A part is a component of one block; parts are numbered consecutively block after block.
// Two parts in different blocks join when two of their voxels are 26-neighbours; of such a
// pair, the voxel in the block further along the axis where the blocks differ lies on that
// block's first plane of the axis, so visiting the voxels on the first planes of every block
// and their neighbours in other blocks meets every joining pair.
#include "platform/imaging/block_labeling.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "platform/core/block.hpp"
#include "platform/system/parallel.hpp"

namespace glia {

namespace {

struct block_parts_t {
  Block block;
  LabelMap labels;                  // local labels 1..count, 0 background
  std::vector<std::int64_t> first;  // flat index in the volume of each part's first voxel
  std::vector<std::int64_t> areas;
  std::int64_t offset = 0;  // the parts of earlier blocks: local label k is part offset + k - 1
};

block_parts_t PartsOf(const BinaryMap& map, const Block& block) {
  Components local =
      LabelComponents(BlockOf(map, block), Connectivity::Full26, EdgeRule::OutsideIsBackground);
  block_parts_t parts{block, std::move(local.labels), {}, std::move(local.areas), 0};
  parts.first.reserve(static_cast<std::size_t>(local.count));
  // Raster order within a block is raster order in the volume, and labels follow first voxels.
  const Shape s = parts.labels.shape();
  for (std::int64_t i = 0, n = parts.labels.size(); i < n; ++i)
    if (parts.labels[i] == static_cast<std::int64_t>(parts.first.size()) + 1)
      parts.first.push_back(map.shape().index(block.start[0] + i / s.plane(),
                                              block.start[1] + i / s.cols % s.rows,
                                              block.start[2] + i % s.cols));
  return parts;
}

class union_find_t {
 public:
  explicit union_find_t(std::int64_t n) : parent_(static_cast<std::size_t>(n)) {
    std::iota(parent_.begin(), parent_.end(), std::int64_t{0});
  }
  std::int64_t Find(std::int64_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];  // path halving
      x = parent_[x];
    }
    return x;
  }
  void Join(std::int64_t a, std::int64_t b) {
    a = Find(a);
    b = Find(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<std::int64_t> parent_;
};

}  // namespace

Components LabelComponentsByBlocks(const BinaryMap& map, const ChunkGrid& grid) {
  const Shape shape = map.shape();
  if (grid.volume() != shape)
    throw std::invalid_argument("a chunk grid over " + grid.volume().str() +
                                " cannot label a volume of " + shape.str());
  std::vector<block_parts_t> blocks(static_cast<std::size_t>(grid.size()));
  parallel::For(grid.size(), 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t k = first; k < last; ++k)
      blocks[static_cast<std::size_t>(k)] = PartsOf(map, grid.BlockAt(grid.IndexAt(k)));
  });
  std::int64_t parts = 0;
  for (block_parts_t& block : blocks) {
    block.offset = parts;
    parts += static_cast<std::int64_t>(block.first.size());
  }

  const Shape chunk = grid.chunk();
  const auto part_at = [&](std::int64_t d, std::int64_t r, std::int64_t c) -> std::int64_t {
    const block_parts_t& block = blocks[static_cast<std::size_t>(
        grid.FlatIndex({d / chunk.depths, r / chunk.rows, c / chunk.cols}))];
    const std::int64_t local =
        block.labels(d - block.block.start[0], r - block.block.start[1], c - block.block.start[2]);
    return local == 0 ? -1 : block.offset + local - 1;
  };
  union_find_t joined(parts);
  const auto join_across = [&](const Block& block, std::int64_t d, std::int64_t r, std::int64_t c) {
    const std::int64_t here = part_at(d, r, c);
    if (here < 0) return;
    for (std::int64_t nd = std::max<std::int64_t>(d - 1, 0);
         nd <= std::min(d + 1, shape.depths - 1); ++nd)
      for (std::int64_t nr = std::max<std::int64_t>(r - 1, 0);
           nr <= std::min(r + 1, shape.rows - 1); ++nr)
        for (std::int64_t nc = std::max<std::int64_t>(c - 1, 0);
             nc <= std::min(c + 1, shape.cols - 1); ++nc) {
          const std::array<std::int64_t, 3> at{nd, nr, nc};
          bool inside = true;
          for (std::size_t axis = 0; axis < 3; ++axis)
            inside &= at[axis] >= block.start[axis] && at[axis] < block.stop[axis];
          if (inside) continue;  // the same block: already one part
          if (const std::int64_t there = part_at(nd, nr, nc); there >= 0) joined.Join(here, there);
        }
  };
  for (const block_parts_t& parts_of_block : blocks) {
    const auto& [start, stop] = parts_of_block.block;
    for (std::int64_t d = start[0]; d < stop[0]; ++d)
      for (std::int64_t r = start[1]; r < stop[1]; ++r) {
        // Whole rows on a first depth or row plane, else the row's first column alone.
        const bool whole_row = (d == start[0] && d > 0) || (r == start[1] && r > 0);
        if (whole_row)
          for (std::int64_t c = start[2]; c < stop[2]; ++c)
            join_across(parts_of_block.block, d, r, c);
        else if (start[2] > 0)
          join_across(parts_of_block.block, d, r, start[2]);
      }
  }

  // Each component's first voxel and area from its parts, then labels in order of first voxels.
  std::vector<std::int64_t> root_of(static_cast<std::size_t>(parts));
  std::vector<std::int64_t> first_of_root(static_cast<std::size_t>(parts), -1);
  std::vector<std::int64_t> area_of_root(static_cast<std::size_t>(parts), 0);
  for (const block_parts_t& block : blocks)
    for (std::size_t k = 0; k < block.first.size(); ++k) {
      const std::int64_t part = block.offset + static_cast<std::int64_t>(k);
      const std::int64_t root = joined.Find(part);
      root_of[part] = root;
      std::int64_t& first = first_of_root[root];
      first = first < 0 ? block.first[k] : std::min(first, block.first[k]);
      area_of_root[root] += block.areas[k];
    }
  std::vector<std::int64_t> roots;
  for (std::int64_t part = 0; part < parts; ++part)
    if (root_of[part] == part) roots.push_back(part);
  std::sort(roots.begin(), roots.end(),
            [&](std::int64_t a, std::int64_t b) { return first_of_root[a] < first_of_root[b]; });
  Components result{LabelMap(shape), static_cast<std::int64_t>(roots.size()), {}};
  std::vector<std::int64_t> label_of_root(static_cast<std::size_t>(parts), 0);
  for (std::size_t k = 0; k < roots.size(); ++k) {
    label_of_root[roots[k]] = static_cast<std::int64_t>(k) + 1;
    result.areas.push_back(area_of_root[roots[k]]);
  }

  parallel::For(grid.size(), 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t k = first; k < last; ++k) {
      block_parts_t& block = blocks[static_cast<std::size_t>(k)];
      const Shape s = block.labels.shape();
      for (std::int64_t d = 0; d < s.depths; ++d)
        for (std::int64_t r = 0; r < s.rows; ++r) {
          const std::int64_t* from = &block.labels(d, r, 0);
          std::int64_t* to = &result.labels(block.block.start[0] + d, block.block.start[1] + r,
                                            block.block.start[2]);
          for (std::int64_t c = 0; c < s.cols; ++c)
            to[c] = from[c] == 0 ? 0 : label_of_root[root_of[block.offset + from[c] - 1]];
        }
      block.labels = {};  // the local labels are done with
    }
  });
  return result;
}

}  // namespace glia
