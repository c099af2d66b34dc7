#include "driver/console.hpp"

#include <string>

namespace glia::console {

void Line(std::ostream& out, std::string_view text) { out << text << std::endl; }

void Header(std::ostream& out, std::string_view stage) {
  Line(out, "");
  Line(out, "--- " + std::string(stage));
}

void Count(std::ostream& out, std::int64_t n) { Line(out, "    n = " + std::to_string(n)); }

void Elapsed(std::ostream& out, const RunClock& clock) {
  Line(out, "");
  Line(out, "Elapsed Time=" + clock.Elapsed());
}

}  // namespace glia::console
