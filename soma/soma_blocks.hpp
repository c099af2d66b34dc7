// The soma stage on the scratch stores of a chunked run, block by block, equal to the
// in-memory stage: FilteredMap(Map(...)) as soma_map.zarr, its LabelComponents as
// soma_labels.zarr, and the records Soma::AllFromMap builds from that label map.
//
// `memory_limit` bounds what grows with the content rather than with a block (the parts of
// the components, the somas' sites); past it a std::length_error says what and how much.
#pragma once

#include <cstdint>
#include <filesystem>

#include "model/type.hpp"
#include "soma/soma.hpp"

namespace glia::soma {

// Reads soma_class.zarr (0 background, 1 above the low threshold, 2 above the high one) in the
// folder `scratch`; writes soma_hysteresis.zarr and soma_cleaned.zarr on the way, then
// soma_map.zarr (uint8 0/1) and soma_labels.zarr (LabelElementType of the count). Returns the
// soma count. Throws std::invalid_argument for a structuring element FootprintOf refuses.
std::int64_t SomaMapsInBlocks(const std::filesystem::path& scratch,
                              const StructuringElement& structuring_element, std::int64_t min_area,
                              std::int64_t memory_limit);

// The bytes per soma site while the records are built from the label store: the site and its
// contour mark as they are gathered, the site (and at most a contour point) of the record.
inline constexpr std::int64_t kBytesPerSomaSite = 16 + 24 + 24;

// The records of soma_labels.zarr as SomaMapsInBlocks writes it (labels 1..count), the same as
// Soma::AllFromMap on the whole label map; each block is read grown by one voxel for the
// contours. Any process may build them again from the store.
[[nodiscard]] SomaList SomasFromLabelStore(const std::filesystem::path& scratch,
                                           std::int64_t memory_limit);

}  // namespace glia::soma
