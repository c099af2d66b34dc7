#include "platform/imaging/block_component_filters.hpp"

#include "platform/imaging/block_map_stages.hpp"

namespace glia {
namespace {

// Every voxel of `map` whose label passes `keep` keeps its value; the others are 0.
template <class Keep>
void WriteKept(const BlockComponentLabels& components, const BinaryBlockReader& read,
               const BinaryBlockWriter& write, const Keep& keep) {
  ForEachLabelledBlock(components, read,
                       [&](const ChunkIndex& index, const BinaryMap& map, const LabelMap& labels) {
                         BinaryMap kept(map.shape(), 0);
                         for (std::int64_t i = 0; i < map.size(); ++i)
                           if (labels[i] != 0 && keep(labels[i])) kept[i] = map[i];
                         write(index, kept);
                       });
}

}  // namespace

template <class T>
void HysteresisInBlocks(const ChunkGrid& grid, const BlockReader<T>& read, T low, T high,
                        const BinaryBlockWriter& write, std::int64_t memory_limit) {
  // 1 for a candidate, 2 for a candidate that is also a seed.
  const BinaryBlockReader marks = [&](const Block& block) {
    const Volume<T> image = read(block);
    BinaryMap out(image.shape(), 0);
    for (std::int64_t i = 0; i < image.size(); ++i)
      if (image[i] > low) out[i] = image[i] > high ? 2 : 1;
    return out;
  };
  SeededInBlocks(grid, marks, write, memory_limit);
}

void WithoutSmallComponentsInBlocks(const ChunkGrid& grid, const BinaryBlockReader& read,
                                    std::int64_t max_area, Connectivity connectivity,
                                    const BinaryBlockWriter& write, std::int64_t memory_limit) {
  const BlockComponentLabels components = BlockComponents(grid, read, connectivity, memory_limit);
  WriteKept(components, read, write,
            [&](std::int64_t label) { return components.areas[label - 1] > max_area; });
}

std::int64_t WriteComponentLabels(const ChunkGrid& grid, const BinaryBlockReader& read,
                                  Connectivity connectivity, const LabelBlockWriter& write,
                                  std::int64_t memory_limit) {
  const BlockComponentLabels components = BlockComponents(grid, read, connectivity, memory_limit);
  const ElementType type = LabelElementType(components.count);
  ForEachLabelledBlock(components, read,
                       [&](const ChunkIndex& index, const BinaryMap&, const LabelMap& labels) {
                         write(index, NarrowedLabels(labels, type));
                       });
  return components.count;
}

template void HysteresisInBlocks<float>(const ChunkGrid&, const BlockReader<float>&, float, float,
                                        const BinaryBlockWriter&, std::int64_t);
template void HysteresisInBlocks<double>(const ChunkGrid&, const BlockReader<double>&, double,
                                         double, const BinaryBlockWriter&, std::int64_t);

}  // namespace glia
