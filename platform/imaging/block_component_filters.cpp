#include "platform/imaging/block_component_filters.hpp"

namespace glia {
namespace {

// Every voxel of `map` whose label passes `keep` keeps its value; the others are 0.
template <class Keep>
void WriteKept(const block_components_t& components, const binary_block_reader_t& read,
               const binary_block_writer_t& write, const Keep& keep) {
  ForEachLabelledBlock(components, read,
                       [&](const ChunkIndex& index, const BinaryMap& map, const LabelMap& labels) {
                         BinaryMap kept(map.shape(), 0);
                         for (std::int64_t i = 0; i < map.size(); ++i)
                           if (labels[i] != 0 && keep(labels[i])) kept[i] = map[i];
                         write(index, kept);
                       });
}

template <class L>
AnyVolume Narrowed(const LabelMap& labels) {
  Volume<L> out(labels.shape());
  for (std::int64_t i = 0; i < labels.size(); ++i) out[i] = static_cast<L>(labels[i]);
  return out;
}

}  // namespace

template <class T>
void HysteresisInBlocks(const ChunkGrid& grid, const block_reader_t<T>& read, T low, T high,
                        const binary_block_writer_t& write, std::int64_t memory_limit) {
  // 1 for a candidate, 2 for a candidate that is also a seed.
  const binary_block_reader_t marks = [&](const Block& block) {
    const Volume<T> image = read(block);
    BinaryMap out(image.shape(), 0);
    for (std::int64_t i = 0; i < image.size(); ++i)
      if (image[i] > low) out[i] = image[i] > high ? 2 : 1;
    return out;
  };
  const block_components_t components =
      BlockComponents(grid, marks, Connectivity::Face6, memory_limit);
  ForEachLabelledBlock(components, marks,
                       [&](const ChunkIndex& index, const BinaryMap& map, const LabelMap& labels) {
                         BinaryMap kept(map.shape(), 0);
                         for (std::int64_t i = 0; i < map.size(); ++i)
                           if (labels[i] != 0 && components.seeded[labels[i] - 1]) kept[i] = 1;
                         write(index, kept);
                       });
}

void WithoutSmallComponentsInBlocks(const ChunkGrid& grid, const binary_block_reader_t& read,
                                    std::int64_t max_area, Connectivity connectivity,
                                    const binary_block_writer_t& write, std::int64_t memory_limit) {
  const block_components_t components = BlockComponents(grid, read, connectivity, memory_limit);
  WriteKept(components, read, write,
            [&](std::int64_t label) { return components.areas[label - 1] > max_area; });
}

std::int64_t WriteComponentLabels(const ChunkGrid& grid, const binary_block_reader_t& read,
                                  Connectivity connectivity, const label_block_writer_t& write,
                                  std::int64_t memory_limit) {
  const block_components_t components = BlockComponents(grid, read, connectivity, memory_limit);
  const ElementType type = LabelElementType(components.count);
  ForEachLabelledBlock(components, read,
                       [&](const ChunkIndex& index, const BinaryMap&, const LabelMap& labels) {
                         if (type == ElementType::uint16)
                           write(index, Narrowed<std::uint16_t>(labels));
                         else if (type == ElementType::uint32)
                           write(index, Narrowed<std::uint32_t>(labels));
                         else
                           write(index, Narrowed<std::uint64_t>(labels));
                       });
  return components.count;
}

template void HysteresisInBlocks<float>(const ChunkGrid&, const block_reader_t<float>&, float,
                                        float, const binary_block_writer_t&, std::int64_t);
template void HysteresisInBlocks<double>(const ChunkGrid&, const block_reader_t<double>&, double,
                                         double, const binary_block_writer_t&, std::int64_t);

}  // namespace glia
