// The viewer of a build without it (GLIALINK_VIEWER off): there is none to show figures in.
#include <stdexcept>

#include "feedback/viewer.hpp"

namespace glia::viewer {

bool Available() { return false; }

std::string_view PlotlyScript() { return {}; }

void ShowFigures(const figure::figures_t&, std::ostream&) {
  throw std::logic_error("this glialink was built without the figure viewer");
}

void SaveFiguresPage(const figure::figures_t&, const std::filesystem::path&) {
  throw std::logic_error("this glialink was built without the figure viewer");
}

std::string FiguresPage(const figure::figures_t&) {
  throw std::logic_error("this glialink was built without the figure viewer");
}

}  // namespace glia::viewer
