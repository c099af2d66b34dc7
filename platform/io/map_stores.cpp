#include "platform/io/map_stores.hpp"

#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace glia {
namespace {

template <class To>
Volume<To> ReadAs(const ChunkStore& store, const Block& block) {
  return std::visit(
      [&](const auto& values) -> Volume<To> {
        using From = typename std::decay_t<decltype(values)>::value_type;
        if constexpr (std::is_floating_point_v<From>)
          throw std::invalid_argument("the map store " + store.folder().string() + " holds " +
                                      NameOf(store.element_type()) + " values, not integers");
        else
          return Converted<To>(values);
      },
      store.Read(block));
}

}  // namespace

ChunkStore CreateMapStore(const std::filesystem::path& folder, const ChunkStore& model,
                          ElementType element_type, std::int64_t cache_bytes) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error)
    throw std::runtime_error("cannot remove the earlier store " + folder.string() + ": " +
                             error.message());
  const ChunkGrid& grid = model.grid();
  return ChunkStore::Create(folder,
                            {.shape = grid.volume(),
                             .chunk = grid.chunk(),
                             .element_type = element_type,
                             .compressor = ZarrCompressor::blosc,
                             .fill_value = 0.0,
                             .separator = '.',
                             .image = false},
                            cache_bytes);
}

BinaryMap ReadBinaryMap(const ChunkStore& store, const Block& block) {
  return ReadAs<std::int8_t>(store, block);
}

LabelMap ReadLabelMap(const ChunkStore& store, const Block& block) {
  return ReadAs<std::int64_t>(store, block);
}

void WriteBinaryChunk(const ChunkStore& store, const ChunkIndex& index, const BinaryMap& map) {
  if (store.element_type() == ElementType::int8)
    store.WriteChunk(index, map);
  else if (store.element_type() == ElementType::uint8)
    store.WriteChunk(index, Converted<std::uint8_t>(map));
  else
    throw std::invalid_argument("the map store " + store.folder().string() + " holds " +
                                NameOf(store.element_type()) + " values, not a binary map's");
}

std::function<BinaryMap(const Block&)> BinaryMapReader(ChunkStore store) {
  return [store = std::move(store)](const Block& block) { return ReadBinaryMap(store, block); };
}

std::function<void(const ChunkIndex&, const BinaryMap&)> BinaryMapWriter(ChunkStore store) {
  return [store = std::move(store)](const ChunkIndex& index, const BinaryMap& map) {
    WriteBinaryChunk(store, index, map);
  };
}

}  // namespace glia
