#include <stdexcept>
#include <string>

#include "platform/io/tiff_layouts.hpp"
#include "platform/io/zarr_metadata.hpp"
#include "tests/fuzz/fuzz_entries.hpp"

namespace glia::fuzz {

void VolumeMetadata(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto handled = [](auto parse) {
    try {
      (void)parse();
    } catch (const std::runtime_error&) {
    }
  };
  handled([&] { return ParsedZarrArray(text); });
  handled([&] { return ParsedNgffImage(text); });
  handled([&] { return OmeLayout(text, 12); });
  handled([&] { return ImageJLayout(text, 12); });
}

}  // namespace glia::fuzz
