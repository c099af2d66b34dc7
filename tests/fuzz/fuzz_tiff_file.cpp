// libFuzzer target: the TIFF reader (headers, pixels, calibration).
#include "tests/fuzz/fuzz_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  glia::fuzz::TiffFile(data, size);
  return 0;
}
