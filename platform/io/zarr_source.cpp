#include <stdexcept>

#include "platform/io/format_readers.hpp"

namespace glia {

std::unique_ptr<volume_reader_t> OpenZarrSource(const std::filesystem::path& path,
                                                const VolumeSelection&) {
  throw std::runtime_error("cannot read the OME-Zarr folder '" + path.string() +
                           "': this build does not read OME-Zarr yet");
}

}  // namespace glia
