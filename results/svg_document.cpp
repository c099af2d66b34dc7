#include "results/svg_document.hpp"

#include <cmath>
#include <cstdio>

#include "results/projection.hpp"

namespace glia::svg {

std::string Number(double value) {
  const double rounded = std::round(value * 1000.0) / 1000.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", rounded == 0.0 ? 0.0 : rounded);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Document::Document(double width, double height, double display_width)
    : width_(width), height_(height), display_width_(display_width) {}

void Document::Image(double x, double y, double width, double height, const std::string& png) {
  Add("<image x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(width) +
      "\" height=\"" + Number(height) +
      "\" preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\" "
      "href=\"data:image/png;base64," +
      projection::Base64(png) + "\"/>");
}

void Document::Polyline(const std::vector<std::pair<double, double>>& points,
                        std::string_view attributes) {
  std::string element = "<polyline fill=\"none\" points=\"";
  for (std::size_t k = 0; k < points.size(); ++k)
    element += (k == 0 ? "" : " ") + Number(points[k].first) + "," + Number(points[k].second);
  element += "\" " + std::string(attributes) + "/>";
  Add(std::move(element));
}

void Document::Text(double x, double y, std::string_view text, std::string_view attributes) {
  Add("<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" " + std::string(attributes) + ">" +
      Escaped(text) + "</text>");
}

std::string Document::Finished() const {
  const double display_height = display_width_ * height_ / width_;
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
         Number(display_width_) + "\" height=\"" + Number(display_height) + "\" viewBox=\"0 0 " +
         Number(width_) + " " + Number(height_) + "\" font-family=\"" + font_c + "\">\n";
  for (const std::string& element : elements_) out += element + "\n";
  out += "</svg>\n";
  return out;
}

}  // namespace glia::svg
