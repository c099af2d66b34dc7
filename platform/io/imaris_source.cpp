#include <stdexcept>

#include "platform/io/format_readers.hpp"

namespace glia {

std::unique_ptr<volume_reader_t> OpenImarisSource(const std::filesystem::path& path,
                                                  const VolumeSelection&) {
  throw std::runtime_error("cannot read the Imaris file '" + path.string() +
                           "': this build does not read Imaris files yet");
}

}  // namespace glia
