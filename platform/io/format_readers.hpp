// The readers behind VolumeSource, one per format; each reads the metadata when opened and
// resolves the selection (volume_source_detail::ResolveSelection).
#pragma once

#include <filesystem>
#include <memory>

#include "platform/io/volume_source.hpp"

namespace glia {

[[nodiscard]] std::unique_ptr<VolumeReader> OpenTiffSource(const std::filesystem::path& path,
                                                           const VolumeSelection& selection);
[[nodiscard]] std::unique_ptr<VolumeReader> OpenZarrSource(const std::filesystem::path& path,
                                                           const VolumeSelection& selection);
[[nodiscard]] std::unique_ptr<VolumeReader> OpenImarisSource(const std::filesystem::path& path,
                                                             const VolumeSelection& selection);

}  // namespace glia
