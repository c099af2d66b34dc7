// SVG documents written as text for the figures of the results: coordinates rounded to a
// thousandth of a unit and no date or random id, so that the same figure gives the same bytes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glia::svg {

// `value` with at most three decimals and no trailing zeros ("12.5", "3", "-0.125").
[[nodiscard]] std::string Number(double value);

// `text` with &, <, > and " written as entities.
[[nodiscard]] std::string Escaped(std::string_view text);

// The font of every text: DejaVu Sans where it is installed, else the viewer's sans-serif.
inline constexpr const char* font_c = "DejaVu Sans, Bitstream Vera Sans, sans-serif";

class Document {
 public:
  // A drawing of `width` x `height` user units, shown `display_width` pixels wide.
  Document(double width, double height, double display_width);

  // An element, written as given.
  void Add(std::string element) { elements_.push_back(std::move(element)); }
  // An 8-bit image (PNG bytes) filling the box, its pixels unsmoothed.
  void Image(double x, double y, double width, double height, const std::string& png);
  // A polyline through `points`; `attributes` such as stroke="#f00" stroke-width="2".
  void Polyline(const std::vector<std::pair<double, double>>& points, std::string_view attributes);
  // Text at (x, y); `attributes` such as font-size="12" text-anchor="middle".
  void Text(double x, double y, std::string_view text, std::string_view attributes);

  // The whole document, with its XML declaration.
  [[nodiscard]] std::string Finished() const;

 private:
  double width_, height_, display_width_;
  std::vector<std::string> elements_;
};

}  // namespace glia::svg
