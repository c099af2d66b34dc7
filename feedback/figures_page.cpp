// The self-contained figures page: the viewer's page with its scripts and the figure data
// inline, for opening from a file.
#include <stdexcept>
#include <string>

#include "feedback/viewer.hpp"
#include "feedback/web/web_assets.hpp"
#include "platform/system/atomic_file.hpp"

namespace glia::viewer {
namespace {

// Text placed inside a script element: "</" would end the element early, "<\/" means the same
// in JavaScript strings and in JSON.
std::string ScriptText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    out += text[k];
    if (text[k] == '<' && k + 1 < text.size() && text[k + 1] == '/') out += '\\';
  }
  return out;
}

void Replace(std::string& page, std::string_view what, const std::string& with) {
  const std::size_t at = page.find(what);
  if (at == std::string::npos)
    throw std::logic_error("the viewer page has no '" + std::string(what) + "'");
  page.replace(at, what.size(), with);
}

}  // namespace

std::string FiguresPage(const figure::FigureSet& figures) {
  const std::vector<bool> all(figures.figures().size(), true);
  std::string data = "{\"index\":" + figure::IndexJson(figures, all) + ",\"figures\":[";
  for (std::size_t k = 0; k < figures.figures().size(); ++k)
    data += (k == 0 ? "" : ",") + figure::FigureJson(figures.figures()[k], figures.voxel_size_um());
  data += "]}";
  std::string page(web::IndexHtml());
  Replace(page, "<script src=\"/plotly.js?token={{TOKEN}}\"></script>",
          "<script>" + ScriptText(web::PlotlyJs()) + "</script>");
  Replace(page, "<script src=\"/viewer.js?token={{TOKEN}}\"></script>",
          "<script type=\"application/json\" id=\"glialink-figures\">" + ScriptText(data) +
              "</script>\n<script>" + ScriptText(web::ViewerJs()) + "</script>");
  return page;
}

void SaveFiguresPage(const figure::FigureSet& figures, const std::filesystem::path& path) {
  WriteFileAtomically(path, FiguresPage(figures));
}

}  // namespace glia::viewer
