// The viewer of a build without it (GLIALINK_VIEWER off): there is none to show figures in.
#include <stdexcept>

#include "feedback/viewer.hpp"

namespace glia::viewer {

bool Available() { return false; }

std::string_view PlotlyScript() { return {}; }

void ShowFigures(const figure::FigureSet&, std::ostream&) {
  throw std::logic_error("this glialink was built without the figure viewer");
}

void SaveFiguresPage(const figure::FigureSet&, const std::filesystem::path&) {
  throw std::logic_error("this glialink was built without the figure viewer");
}

std::string FiguresPage(const figure::FigureSet&) {
  throw std::logic_error("this glialink was built without the figure viewer");
}

}  // namespace glia::viewer
