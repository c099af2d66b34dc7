#include "extension/extension_blocks.hpp"

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "extension/junction_split.hpp"
#include "platform/imaging/block_map_stages.hpp"
#include "platform/imaging/sparse_components.hpp"
#include "platform/imaging/thinning.hpp"
#include "platform/io/map_stores.hpp"
#include "platform/system/atomic_file.hpp"
#include "platform/system/parallel.hpp"
#include "platform/system/progress.hpp"

namespace glia::extension {
namespace {

std::int64_t ThinningBytes(const ComponentBox& box) {
  const std::int64_t box_voxels =
      (box.high[0] - box.low[0]) * (box.high[1] - box.low[1]) * (box.high[2] - box.low[2]);
  return box_voxels * kThinningBytesPerBoxVoxel + box.voxels * kThinningBytesPerComponentVoxel;
}

// The skeleton of one component: its box read from the coarse map, the component alone in it
// (filled from its first voxel, other components' voxels cleared), thinned; the skeleton's
// flat indices, in increasing order (the box's raster order is the volume's).
std::vector<std::int64_t> SkeletonOfComponent(const ChunkStore& coarse, const ComponentBox& box) {
  const Shape volume = coarse.grid().volume();
  const Block block{box.low, box.high};
  BinaryMap local = ReadBinaryMap(coarse, block);
  const Shape s = local.shape();
  const std::int64_t first = s.index(box.first / volume.plane() - box.low[0],
                                     box.first / volume.cols % volume.rows - box.low[1],
                                     box.first % volume.cols - box.low[2]);
  std::vector<std::int64_t> queue{first};
  local[first] = 2;
  while (!queue.empty()) {
    const std::int64_t i = queue.back();
    queue.pop_back();
    const std::int64_t d = i / s.plane(), r = i / s.cols % s.rows, c = i % s.cols;
    for (std::int64_t dd = std::max<std::int64_t>(d - 1, 0); dd <= std::min(d + 1, s.depths - 1);
         ++dd)
      for (std::int64_t rr = std::max<std::int64_t>(r - 1, 0); rr <= std::min(r + 1, s.rows - 1);
           ++rr)
        for (std::int64_t cc = std::max<std::int64_t>(c - 1, 0); cc <= std::min(c + 1, s.cols - 1);
             ++cc) {
          std::int8_t& voxel = local(dd, rr, cc);
          if (voxel == 1) {
            voxel = 2;
            queue.push_back(s.index(dd, rr, cc));
          }
        }
  }
  std::vector<std::int64_t>().swap(queue);
  for (std::int8_t& voxel : local.values()) voxel = voxel == 2 ? 1 : 0;
  const BinaryMap skeleton = ThinnedWithoutProgress(local);
  std::vector<std::int64_t> points;
  for (std::int64_t d = 0, i = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c, ++i)
        if (skeleton[i] != 0)
          points.push_back(volume.index(box.low[0] + d, box.low[1] + r, box.low[2] + c));
  return points;
}

// The skeleton of the coarse map, one component at a time: a component whose thinning takes
// more than a worker's share of the budget is thinned alone (with the threads of its own
// loops), the others side by side. Each lands in its own slot, so the order is free.
std::vector<std::int64_t> SkeletonOfComponents(const RunContext& context, const ChunkStore& coarse,
                                               std::vector<ComponentBox> boxes,
                                               std::int64_t memory_limit) {
  for (const ComponentBox& box : boxes)
    if (ThinningBytes(box) > memory_limit) {
      const Shape volume = coarse.grid().volume();
      throw std::length_error(
          "thinning the extension component of " + std::to_string(box.voxels) + " voxels from " +
          VoxelText({box.first / volume.plane(), box.first / volume.cols % volume.rows,
                     box.first % volume.cols}) +
          " needs " + ByteSizeText(ThinningBytes(box)) + " for its box of " +
          Block{box.low, box.high}.shape().str() + " voxels, over the memory limit of " +
          ByteSizeText(memory_limit) + "; choose a larger limit");
    }
  // Components of more voxels than a chunk holds largest first, so that the longest tasks do
  // not start last; the many small ones after them in raster order, so that neighbours share
  // the chunks the cache holds.
  const std::int64_t chunk_voxels = coarse.grid().chunk().size();
  std::stable_sort(
      boxes.begin(), boxes.end(), [chunk_voxels](const ComponentBox& a, const ComponentBox& b) {
        const bool a_large = a.voxels > chunk_voxels, b_large = b.voxels > chunk_voxels;
        if (a_large != b_large) return a_large;
        return a_large && a.voxels > b.voxels;
      });
  const auto n = static_cast<std::int64_t>(boxes.size());
  std::vector<std::vector<std::int64_t>> skeletons(boxes.size());
  progress::Step progress(context, "thinning component");
  std::atomic<std::int64_t> done{0};
  const std::int64_t workers = std::max<std::int64_t>(1, parallel::Threads());
  const std::int64_t share = memory_limit / workers;
  std::vector<std::int64_t> side_by_side;
  for (std::int64_t k = 0; k < n; ++k) {
    if (ThinningBytes(boxes[static_cast<std::size_t>(k)]) <= share) {
      side_by_side.push_back(k);
      continue;
    }
    skeletons[static_cast<std::size_t>(k)] =
        SkeletonOfComponent(coarse, boxes[static_cast<std::size_t>(k)]);
    progress.Update(++done, n);
  }
  const auto m = static_cast<std::int64_t>(side_by_side.size());
  std::atomic<std::int64_t> next{0};
  const std::thread::id caller = std::this_thread::get_id();
  parallel::For(std::min(m, workers), 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t worker = first; worker < last; ++worker)
      for (std::int64_t j = next++; j < m; j = next++) {
        const auto k = static_cast<std::size_t>(side_by_side[static_cast<std::size_t>(j)]);
        try {
          // Isolated: a thread waiting inside the thinning's own loops takes no other one.
          tbb::this_task_arena::isolate(
              [&] { skeletons[k] = SkeletonOfComponent(coarse, boxes[k]); });
        } catch (...) {
          next = m;
          throw;
        }
        const std::int64_t finished = ++done;
        if (std::this_thread::get_id() == caller) progress.Update(finished, n);
      }
  });
  // Components are disjoint: the points put together and sorted are the volume's skeleton.
  std::vector<std::int64_t> points;
  for (std::vector<std::int64_t>& skeleton : skeletons) {
    points.insert(points.end(), skeleton.begin(), skeleton.end());
    std::vector<std::int64_t>().swap(skeleton);
  }
  std::sort(points.begin(), points.end());
  return points;
}

// Calls body(index, positions) for each chunk holding points, on several threads: `positions`
// are the positions in `points` of those in the chunk, in increasing order.
void ForEachChunkOfPoints(
    const ChunkGrid& grid, const std::vector<std::int64_t>& points,
    const std::function<void(const ChunkIndex&, const std::vector<std::int64_t>&)>& body) {
  const Shape volume = grid.volume();
  const Shape chunk = grid.chunk();
  std::vector<std::pair<std::int64_t, std::int64_t>> by_chunk(points.size());
  for (std::size_t k = 0; k < points.size(); ++k) {
    const std::int64_t i = points[k];
    const ChunkIndex index{i / volume.plane() / chunk.depths,
                           i / volume.cols % volume.rows / chunk.rows,
                           i % volume.cols / chunk.cols};
    by_chunk[k] = {grid.FlatIndex(index), static_cast<std::int64_t>(k)};
  }
  std::sort(by_chunk.begin(), by_chunk.end());
  std::vector<std::size_t> starts;
  for (std::size_t k = 0; k < by_chunk.size(); ++k)
    if (k == 0 || by_chunk[k].first != by_chunk[k - 1].first) starts.push_back(k);
  starts.push_back(by_chunk.size());
  parallel::For(static_cast<std::int64_t>(starts.size()) - 1, 1,
                [&](std::int64_t first, std::int64_t last) {
                  for (std::int64_t g = first; g < last; ++g) {
                    std::vector<std::int64_t> positions;
                    for (std::size_t k = starts[g]; k < starts[g + 1]; ++k)
                      positions.push_back(by_chunk[k].second);
                    body(grid.IndexAt(by_chunk[starts[g]].first), positions);
                  }
                });
}

// The position of flat index i within the block `block` of a volume of shape `volume`.
std::int64_t WithinBlock(const Shape& volume, const Block& block, std::int64_t i) {
  return block.shape().index(i / volume.plane() - block.start[0],
                             i / volume.cols % volume.rows - block.start[1],
                             i % volume.cols - block.start[2]);
}

// The points outside every soma of `soma_map`.
std::vector<std::int64_t> OutsideSomas(const ChunkStore& soma_map,
                                       const std::vector<std::int64_t>& points) {
  const ChunkGrid& grid = soma_map.grid();
  std::vector<std::uint8_t> inside(points.size(), 0);
  ForEachChunkOfPoints(grid, points,
                       [&](const ChunkIndex& index, const std::vector<std::int64_t>& at) {
                         const Block block = grid.BlockAt(index);
                         const BinaryMap somas = ReadBinaryMap(soma_map, block);
                         for (const std::int64_t k : at)
                           if (somas[WithinBlock(grid.volume(), block, points[k])] != 0)
                             inside[k] = 1;
                       });
  std::vector<std::int64_t> kept;
  for (std::size_t k = 0; k < points.size(); ++k)
    if (!inside[k]) kept.push_back(points[k]);
  return kept;
}

std::vector<float> ScalesAt(const ChunkStore& scales, const std::vector<std::int64_t>& points) {
  const ChunkGrid& grid = scales.grid();
  std::vector<float> out(points.size(), 0.0f);
  ForEachChunkOfPoints(
      grid, points, [&](const ChunkIndex& index, const std::vector<std::int64_t>& at) {
        const ChunkCache::Chunk chunk = scales.ReadChunk(index);
        const auto* values = std::get_if<Volume<float>>(chunk.get());
        if (!values)
          throw std::invalid_argument("the scale store " + scales.folder().string() + " holds " +
                                      NameOf(scales.element_type()) + " values, not float32");
        const Block block = grid.BlockAt(index);
        for (const std::int64_t k : at)
          out[k] = (*values)[WithinBlock(grid.volume(), block, points[k])];
      });
  return out;
}

template <class L>
void WriteLabelChunks(const ChunkStore& store, const std::vector<std::int64_t>& points,
                      const std::vector<std::int64_t>& labels) {
  const ChunkGrid& grid = store.grid();
  ForEachChunkOfPoints(
      grid, points, [&](const ChunkIndex& index, const std::vector<std::int64_t>& at) {
        const Block block = grid.BlockAt(index);
        Volume<L> values(block.shape(), 0);
        for (const std::int64_t k : at)
          values[WithinBlock(grid.volume(), block, points[k])] = static_cast<L>(labels[k]);
        store.WriteChunk(index, values);
      });
}

void WriteSkeletonFile(const std::filesystem::path& path, const std::vector<std::int64_t>& points) {
  AtomicFile file(path);
  {
    std::ofstream out(file.temporary_path(), std::ios::binary);
    for (const std::int64_t i : points) {
      char bytes[8];
      for (int k = 0; k < 8; ++k)
        bytes[k] = static_cast<char>(static_cast<std::uint64_t>(i) >> (8 * k));
      out.write(bytes, sizeof bytes);
    }
    if (!out.flush())
      throw std::runtime_error("cannot write the skeleton points to " + path.string());
  }
  file.Commit();
}

void RequireSkeletonFits(std::size_t points, std::int64_t memory_limit) {
  if (static_cast<std::int64_t>(points) * kBytesPerSkeletonPoint > memory_limit)
    throw std::length_error("the skeleton of the extensions holds " + std::to_string(points) +
                            " points (" + std::to_string(kBytesPerSkeletonPoint) +
                            " bytes each), over the memory limit of " + ByteSizeText(memory_limit) +
                            "; choose a larger limit");
}

// The points of a skeleton file, checked to be in increasing order inside the volume.
std::vector<std::int64_t> SkeletonFile(const std::filesystem::path& path, const Shape& volume,
                                       std::int64_t memory_limit) {
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(path, error);
  if (error)
    throw std::runtime_error("cannot read the skeleton points of " + path.string() + ": " +
                             error.message());
  if (bytes % 8 != 0)
    throw std::runtime_error("the skeleton points of " + path.string() + " take " +
                             std::to_string(bytes) + " bytes, not a multiple of 8");
  RequireSkeletonFits(static_cast<std::size_t>(bytes / 8), memory_limit);
  std::ifstream in(path, std::ios::binary);
  std::vector<std::int64_t> points(static_cast<std::size_t>(bytes / 8));
  for (std::int64_t& point : points) {
    unsigned char at[8];
    if (!in.read(reinterpret_cast<char*>(at), sizeof at))
      throw std::runtime_error("cannot read the skeleton points of " + path.string());
    std::uint64_t value = 0;
    for (int k = 7; k >= 0; --k) value = value << 8 | at[k];
    point = static_cast<std::int64_t>(value);
    if (point < 0 || point >= volume.size() || (&point != points.data() && point <= *(&point - 1)))
      throw std::runtime_error("the skeleton points of " + path.string() +
                               " are not increasing flat indices of a " + volume.str() + " volume");
  }
  return points;
}

// The labels of the skeleton: its 26-components, or its branches cut at the junctions.
SparseSplitSkeleton LabelsOfSkeleton(const Shape& volume, const std::vector<std::int64_t>& points,
                                     bool split_at_junctions) {
  if (split_at_junctions) return SplitAtJunctions(volume, points);
  SparseComponents components = SparseComponentLabels(volume, points);
  return {std::move(components.labels), components.count, {}};
}

ExtensionList RecordsOf(const Shape& volume, const std::vector<std::int64_t>& points,
                        const std::vector<std::int64_t>& labels, std::int64_t count,
                        const std::vector<float>& scales) {
  const std::vector<std::uint8_t> neighbours = SameLabelNeighbourCounts(volume, points, labels);
  ExtensionList records;
  records.reserve(static_cast<std::size_t>(count));
  for (std::int64_t uid = 1; uid <= count; ++uid) {
    auto record = std::make_unique<Extension>();
    record->uid = uid;
    record->image_shape = volume;
    records.push_back(std::move(record));
  }
  // The points in raster order: each record's sites, scales and end points in raster order.
  for (std::size_t k = 0; k < points.size(); ++k) {
    Extension& record = *records[static_cast<std::size_t>(labels[k] - 1)];
    const std::int64_t i = points[k];
    const Voxel site{i / volume.plane(), i / volume.cols % volume.rows, i % volume.cols};
    record.sites.push_back(site);
    record.scales.push_back(scales[k]);
    if (neighbours[k] == 1) record.end_points.push_back(site);
  }
  return records;
}

}  // namespace

std::int64_t ExtensionMapsInBlocks(const RunContext& context, const std::filesystem::path& scratch,
                                   const Footprint* cleaning, std::int64_t min_size,
                                   bool split_at_junctions, std::int64_t memory_limit) {
  const std::int64_t cache = MapStoreCacheBytes(memory_limit);
  const ChunkStore classes = ChunkStore::Open(scratch / "extension_class.zarr", 0);
  const ChunkGrid& grid = classes.grid();
  const ChunkStore seeded =
      CreateMapStore(scratch / "extension_hysteresis.zarr", classes, ElementType::uint8, 0);
  SeededInBlocks(grid, BinaryMapReader(ChunkStore::Open(classes.folder(), cache)),
                 BinaryMapWriter(seeded), memory_limit);
  std::optional<ChunkStore> cleaned;
  if (cleaning) {
    cleaned = CreateMapStore(scratch / "extension_cleaned.zarr", classes, ElementType::uint8, 0);
    SliceClosingThenOpeningInBlocks(grid, BinaryMapReader(ChunkStore::Open(seeded.folder(), cache)),
                                    *cleaning, BinaryMapWriter(*cleaned));
  }
  const ChunkStore coarse =
      CreateMapStore(scratch / "coarse_map.zarr", classes, ElementType::uint8, 0);
  KeptComponents kept = KeptComponentsInBlocks(
      grid, BinaryMapReader(ChunkStore::Open((cleaned ? *cleaned : seeded).folder(), cache)),
      min_size, BinaryMapWriter(coarse), nullptr, true, memory_limit);

  std::vector<std::int64_t> skeleton = SkeletonOfComponents(
      context, ChunkStore::Open(coarse.folder(), cache), std::move(kept.boxes), memory_limit);
  RequireSkeletonFits(skeleton.size(), memory_limit);
  skeleton = OutsideSomas(ChunkStore::Open(scratch / "soma_map.zarr", cache), skeleton);
  WriteSkeletonFile(scratch / "skeleton.bin", skeleton);

  const SparseSplitSkeleton components =
      LabelsOfSkeleton(grid.volume(), skeleton, split_at_junctions);
  const ChunkStore labels = CreateMapStore(scratch / "extension_labels.zarr", classes,
                                           LabelElementType(components.count), 0);
  switch (labels.element_type()) {
    case ElementType::uint16:
      WriteLabelChunks<std::uint16_t>(labels, skeleton, components.labels);
      break;
    case ElementType::uint32:
      WriteLabelChunks<std::uint32_t>(labels, skeleton, components.labels);
      break;
    default:
      WriteLabelChunks<std::uint64_t>(labels, skeleton, components.labels);
  }
  return components.count;
}

ChunkedExtensions ExtensionsFromStores(const std::filesystem::path& scratch,
                                       bool split_at_junctions, std::int64_t memory_limit) {
  const ChunkStore scales =
      ChunkStore::Open(scratch / "scales.zarr", MapStoreCacheBytes(memory_limit));
  const Shape volume = scales.grid().volume();
  ChunkedExtensions out;
  out.skeleton = SkeletonFile(scratch / "skeleton.bin", volume, memory_limit);
  SparseSplitSkeleton components = LabelsOfSkeleton(volume, out.skeleton, split_at_junctions);
  out.records = RecordsOf(volume, out.skeleton, components.labels, components.count,
                          ScalesAt(scales, out.skeleton));
  out.count = components.count;
  out.labels = std::move(components.labels);
  out.continuations = std::move(components.continuations);
  return out;
}

}  // namespace glia::extension
