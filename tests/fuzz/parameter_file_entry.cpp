#include <string_view>

#include "driver/params.hpp"
#include "tests/fuzz/fuzz_entries.hpp"

namespace glia::fuzz {

void ParameterFile(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const RunParameters parameters = parameter_file::Parsed(text, "fuzz.txt");
    // What a run relies on when the parser accepts a file.
    if (parameters.soma_selem_c.empty()) __builtin_trap();
  } catch (const ParameterError&) {
  }
}

}  // namespace glia::fuzz
