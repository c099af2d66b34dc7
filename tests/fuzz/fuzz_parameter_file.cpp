// libFuzzer target: the parameter-file parser.
#include "tests/fuzz/fuzz_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  glia::fuzz::ParameterFile(data, size);
  return 0;
}
