#include "feedback/feedback.hpp"

#include <cstdint>
#include <sstream>
#include <vector>

namespace glia::feedback {

void PrintConnectedExtensions(const extensions_t& extensions, std::ostream& out) {
  std::vector<std::int64_t> attached;
  for (const auto& extension : extensions)
    if (!extension->is_unconnected()) attached.push_back(extension->uid);

  std::ostringstream text;
  text << "    Connected Ext = " << attached.size() << "/" << extensions.size() << "\n    (";
  for (std::size_t k = 0; k < attached.size(); ++k) text << (k > 0 ? ", " : "") << attached[k];
  text << (attached.size() == 1 ? ",)" : ")") << "\n";
  out << text.str();
}

}  // namespace glia::feedback
