// The parts of each block come from LabelComponents on the block alone, so they are numbered
// in the block's raster order, which is the map's raster order restricted to the block. A
// part's first voxel is then its smallest flat index in the map, and every set of the
// union-find is rooted at the part with the smallest first voxel: the roots sorted by first
// voxel give the labels of the whole-map labelling, whatever the order of the unions and the
// thread count. Every pair of foreground voxels in distinct blocks that are neighbours lies on
// the faces of both blocks, so the face labels are all the unions need.
#include "platform/imaging/block_components.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "platform/system/parallel.hpp"

namespace glia {
namespace {

// The labels of a block's six faces: first and last depth (rows x cols), first and last row
// (depths x cols), first and last column (depths x rows).
struct BlockFaces {
  Shape shape;
  std::array<std::vector<std::uint32_t>, 6> planes;

  // The label of a voxel on a face, in the block's own coordinates.
  [[nodiscard]] std::uint32_t At(std::int64_t d, std::int64_t r, std::int64_t c) const {
    if (d == 0) return planes[0][static_cast<std::size_t>(r * shape.cols + c)];
    if (d == shape.depths - 1) return planes[1][static_cast<std::size_t>(r * shape.cols + c)];
    if (r == 0) return planes[2][static_cast<std::size_t>(d * shape.cols + c)];
    if (r == shape.rows - 1) return planes[3][static_cast<std::size_t>(d * shape.cols + c)];
    if (c == 0) return planes[4][static_cast<std::size_t>(d * shape.rows + r)];
    return planes[5][static_cast<std::size_t>(d * shape.rows + r)];
  }
};

BlockFaces FacesOf(const LabelMap& labels) {
  const Shape s = labels.shape();
  BlockFaces faces{s, {}};
  const auto label = [&](std::int64_t d, std::int64_t r, std::int64_t c) {
    return static_cast<std::uint32_t>(labels(d, r, c));
  };
  for (const std::int64_t d : {std::int64_t{0}, s.depths - 1})
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c)
        faces.planes[d == 0 ? 0 : 1].push_back(label(d, r, c));
  for (const std::int64_t r : {std::int64_t{0}, s.rows - 1})
    for (std::int64_t d = 0; d < s.depths; ++d)
      for (std::int64_t c = 0; c < s.cols; ++c)
        faces.planes[r == 0 ? 2 : 3].push_back(label(d, r, c));
  for (const std::int64_t c : {std::int64_t{0}, s.cols - 1})
    for (std::int64_t d = 0; d < s.depths; ++d)
      for (std::int64_t r = 0; r < s.rows; ++r)
        faces.planes[c == 0 ? 4 : 5].push_back(label(d, r, c));
  return faces;
}

std::int64_t FaceVoxels(const Shape& s) {
  return 2 * (s.plane() + s.depths * s.cols + s.depths * s.rows);
}

// Bytes below a mebibyte, else mebibytes rounded up.
std::string SizeText(std::int64_t bytes) {
  if (bytes < (std::int64_t{1} << 20)) return std::to_string(bytes) + " bytes";
  return std::to_string((bytes + (std::int64_t{1} << 20) - 1) >> 20) + " MiB";
}

class PartForest {
 public:
  explicit PartForest(std::vector<std::int64_t> first_voxel)
      : first_voxel_(std::move(first_voxel)), parent_(first_voxel_.size()) {
    std::iota(parent_.begin(), parent_.end(), std::int64_t{0});
  }

  std::int64_t Find(std::int64_t part) {
    while (parent_[part] != part) {
      parent_[part] = parent_[parent_[part]];
      part = parent_[part];
    }
    return part;
  }

  // Roots the joined set at the part whose first voxel comes first.
  void Unite(std::int64_t a, std::int64_t b) {
    a = Find(a);
    b = Find(b);
    if (a == b) return;
    if (first_voxel_[b] < first_voxel_[a]) std::swap(a, b);
    parent_[b] = a;
  }

  [[nodiscard]] std::int64_t first_voxel(std::int64_t part) const { return first_voxel_[part]; }

 private:
  std::vector<std::int64_t> first_voxel_;
  std::vector<std::int64_t> parent_;
};

// The neighbour offsets that come later in raster order: each pair of neighbours is met once.
std::vector<std::array<std::int64_t, 3>> LaterNeighbours(Connectivity connectivity) {
  std::vector<std::array<std::int64_t, 3>> out;
  for (std::int64_t dd = -1; dd <= 1; ++dd)
    for (std::int64_t dr = -1; dr <= 1; ++dr)
      for (std::int64_t dc = -1; dc <= 1; ++dc) {
        const bool later = dd > 0 || (dd == 0 && (dr > 0 || (dr == 0 && dc > 0)));
        const int steps = (dd != 0) + (dr != 0) + (dc != 0);
        if (later && (connectivity == Connectivity::Full26 || steps == 1))
          out.push_back({dd, dr, dc});
      }
  return out;
}

// A block labelled on its own: its faces, and the first voxel, area and seed mark of each part.
struct BlockParts {
  BlockFaces faces;
  std::vector<std::int64_t> first_voxel, area;
  std::vector<std::uint8_t> seeded;
};

// The pairs of parts (numbered over all blocks) that meet across the faces of block b and its
// neighbours later in raster order, sorted, without repeats.
std::vector<std::array<std::int64_t, 2>> MeetingParts(
    const ChunkGrid& grid, const std::vector<const BlockFaces*>& faces,
    const std::vector<std::int64_t>& first_part,
    const std::vector<std::array<std::int64_t, 3>>& later, std::int64_t b) {
  std::vector<std::array<std::int64_t, 2>> pairs;
  const Shape volume = grid.volume();
  const Shape chunk = grid.chunk();
  const Block block = grid.BlockAt(grid.IndexAt(b));
  const BlockFaces& here = *faces[b];
  const Shape s = here.shape;
  for (std::int64_t d = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r) {
      const bool whole_row = d == 0 || d == s.depths - 1 || r == 0 || r == s.rows - 1;
      const std::int64_t step = whole_row ? 1 : std::max<std::int64_t>(1, s.cols - 1);
      for (std::int64_t c = 0; c < s.cols; c += step) {
        const std::uint32_t label = here.At(d, r, c);
        if (label == 0) continue;
        for (const auto& offset : later) {
          const std::int64_t gd = block.start[0] + d + offset[0];
          const std::int64_t gr = block.start[1] + r + offset[1];
          const std::int64_t gc = block.start[2] + c + offset[2];
          if (!volume.contains(gd, gr, gc)) continue;
          const ChunkIndex other{gd / chunk.depths, gr / chunk.rows, gc / chunk.cols};
          const std::int64_t ob = grid.FlatIndex(other);
          if (ob == b) continue;
          const Block next = grid.BlockAt(other);
          const std::uint32_t other_label =
              faces[ob]->At(gd - next.start[0], gr - next.start[1], gc - next.start[2]);
          const std::array<std::int64_t, 2> pair{first_part[b] + label - 1,
                                                 first_part[ob] + other_label - 1};
          // Neighbouring face voxels mostly repeat the last pair.
          if (other_label != 0 && (pairs.empty() || pairs.back() != pair)) pairs.push_back(pair);
        }
      }
    }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

BinaryMap ReadBlock(const BinaryBlockReader& read, const Block& block) {
  BinaryMap map = read(block);
  if (map.shape() != block.shape())
    throw std::invalid_argument("the block " + block.str() + " was read as " + map.shape().str() +
                                " voxels, not " + block.shape().str());
  return map;
}

}  // namespace

BlockComponentLabels BlockComponents(const ChunkGrid& grid, const BinaryBlockReader& read,
                                     Connectivity connectivity, std::int64_t memory_limit) {
  const std::int64_t blocks = grid.size();
  const std::string what = "labelling the components of a " + grid.volume().str() +
                           " map in blocks of " + grid.chunk().str();
  if (grid.chunk().size() >= std::int64_t{std::numeric_limits<std::uint32_t>::max()})
    throw std::length_error(what + ": a block holds 2^32 voxels or more; choose smaller chunks");
  std::int64_t face_bytes = 0;
  for (std::int64_t b = 0; b < blocks; ++b)
    face_bytes += FaceVoxels(grid.BlockAt(grid.IndexAt(b)).shape()) * kBytesPerFaceVoxel;
  if (face_bytes > memory_limit)
    throw std::length_error(what + " needs " + SizeText(face_bytes) +
                            " for the labels of the blocks' faces, over the memory limit of " +
                            SizeText(memory_limit) + "; choose larger chunks or a larger limit");
  const std::int64_t part_limit = (memory_limit - face_bytes) / kBytesPerPart;

  // Each block labelled on its own.
  std::vector<BlockParts> parts(static_cast<std::size_t>(blocks));
  std::atomic<std::int64_t> part_count{0};
  const Shape volume = grid.volume();
  parallel::For(blocks, 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t b = first; b < last; ++b) {
      const Block block = grid.BlockAt(grid.IndexAt(b));
      const BinaryMap map = ReadBlock(read, block);
      const Components local = LabelComponents(map, connectivity, EdgeRule::OutsideIsBackground);
      if (part_count.fetch_add(local.count) + local.count > part_limit)
        throw std::length_error(
            what + " needs more than " + std::to_string(part_limit) + " parts of components (" +
            std::to_string(kBytesPerPart) + " bytes each, after " + SizeText(face_bytes) +
            " of face labels), over the memory limit of " + SizeText(memory_limit) +
            "; choose larger chunks or a larger limit");
      BlockParts& here = parts[b];
      here.faces = FacesOf(local.labels);
      here.area = local.areas;
      here.first_voxel.resize(static_cast<std::size_t>(local.count));
      here.seeded.assign(static_cast<std::size_t>(local.count), 0);
      const Shape s = map.shape();
      std::int64_t next = 1, i = 0;
      for (std::int64_t d = 0; d < s.depths; ++d)
        for (std::int64_t r = 0; r < s.rows; ++r)
          for (std::int64_t c = 0; c < s.cols; ++c, ++i) {
            const std::int64_t label = local.labels[i];
            if (label == 0) continue;
            if (label == next) {
              here.first_voxel[next - 1] =
                  volume.index(block.start[0] + d, block.start[1] + r, block.start[2] + c);
              ++next;
            }
            if (map[i] == 2) here.seeded[label - 1] = 1;
          }
    }
  });

  BlockComponentLabels out;
  out.grid = grid;
  out.connectivity = connectivity;
  out.first_part.assign(static_cast<std::size_t>(blocks) + 1, 0);
  for (std::int64_t b = 0; b < blocks; ++b)
    out.first_part[b + 1] = out.first_part[b] + static_cast<std::int64_t>(parts[b].area.size());
  const std::int64_t total = out.first_part.back();
  std::vector<std::int64_t> first_voxel;
  first_voxel.reserve(static_cast<std::size_t>(total));
  for (BlockParts& block : parts) {
    first_voxel.insert(first_voxel.end(), block.first_voxel.begin(), block.first_voxel.end());
    std::vector<std::int64_t>().swap(block.first_voxel);
  }
  PartForest forest(std::move(first_voxel));

  // Unions across the blocks, a batch of blocks at a time: the pairs found in parallel, then
  // united in block order (the sets, and so the roots, do not depend on that order).
  const std::vector<std::array<std::int64_t, 3>> later = LaterNeighbours(connectivity);
  const std::vector<const BlockFaces*> faces = [&] {
    std::vector<const BlockFaces*> out_faces;
    for (const BlockParts& block : parts) out_faces.push_back(&block.faces);
    return out_faces;
  }();
  const std::int64_t batch = 4 * std::int64_t{parallel::Threads()};
  std::vector<std::vector<std::array<std::int64_t, 2>>> pairs(static_cast<std::size_t>(batch));
  for (std::int64_t begin = 0; begin < blocks; begin += batch) {
    const std::int64_t n = std::min(batch, blocks - begin);
    parallel::For(n, 1, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t k = first; k < last; ++k)
        pairs[k] = MeetingParts(grid, faces, out.first_part, later, begin + k);
    });
    for (std::int64_t k = 0; k < n; ++k)
      for (const auto& [a, b] : pairs[k]) forest.Unite(a, b);
  }

  // Labels: the roots in order of their first voxel.
  std::vector<std::int64_t> roots;
  for (std::int64_t part = 0; part < total; ++part)
    if (forest.Find(part) == part) roots.push_back(part);
  std::sort(roots.begin(), roots.end(), [&](std::int64_t a, std::int64_t b) {
    return forest.first_voxel(a) < forest.first_voxel(b);
  });
  out.count = static_cast<std::int64_t>(roots.size());
  out.label_of_part.assign(static_cast<std::size_t>(total), 0);
  for (std::int64_t k = 0; k < out.count; ++k) out.label_of_part[roots[k]] = k + 1;
  out.areas.assign(static_cast<std::size_t>(out.count), 0);
  out.seeded.assign(static_cast<std::size_t>(out.count), 0);
  for (std::int64_t b = 0; b < blocks; ++b)
    for (std::size_t k = 0; k < parts[b].area.size(); ++k) {
      const std::int64_t part = out.first_part[b] + static_cast<std::int64_t>(k);
      const std::int64_t label = out.label_of_part[forest.Find(part)];
      out.label_of_part[part] = label;
      out.areas[label - 1] += parts[b].area[k];
      out.seeded[label - 1] |= parts[b].seeded[k];
    }
  return out;
}

void ForEachLabelledBlock(
    const BlockComponentLabels& components, const BinaryBlockReader& read,
    const std::function<void(const ChunkIndex&, const BinaryMap&, const LabelMap&)>& body) {
  const ChunkGrid& grid = components.grid;
  parallel::For(grid.size(), 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t b = first; b < last; ++b) {
      const ChunkIndex index = grid.IndexAt(b);
      const BinaryMap map = ReadBlock(read, grid.BlockAt(index));
      LabelMap labels =
          LabelComponents(map, components.connectivity, EdgeRule::OutsideIsBackground).labels;
      const std::int64_t offset = components.first_part[b] - 1;
      for (std::int64_t& label : labels.values())
        if (label != 0) {
          // A reader that changed its answer would index past the block's parts.
          if (label > components.first_part[b + 1] - components.first_part[b])
            throw std::invalid_argument("the block " + grid.BlockAt(index).str() +
                                        " holds other components the second time it is read");
          label = components.label_of_part[offset + label];
        }
      body(index, map, labels);
    }
  });
}

ElementType LabelElementType(std::int64_t count) {
  if (count <= std::numeric_limits<std::uint16_t>::max()) return ElementType::uint16;
  if (count <= std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return ElementType::uint32;
  return ElementType::uint64;
}

}  // namespace glia
