// libFuzzer target: the metadata of OME-Zarr (.zarray, .zattrs), OME-XML and ImageJ
// descriptions.
#include "tests/fuzz/fuzz_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  glia::fuzz::VolumeMetadata(data, size);
  return 0;
}
