// A small run's figures, shown by the viewer: two ball somas and one extension, through the
// figure set. Used by the browser test of the viewer.
#include <cstdint>
#include <iostream>

#include "feedback/feedback.hpp"
#include "feedback/viewer.hpp"

int main() {
  using namespace glia;
  const Shape shape{20, 64, 64};
  som_nfo_t som_nfo;
  som_nfo.lmp = LabelMap(shape);
  for (std::int64_t d = 0; d < shape.depths; ++d)
    for (std::int64_t r = 0; r < shape.rows; ++r)
      for (std::int64_t c = 0; c < shape.cols; ++c) {
        const auto in = [&](double cd, double cr, double cc, double radius) {
          return (d - cd) * (d - cd) + (r - cr) * (r - cr) + (c - cc) * (c - cc) <= radius * radius;
        };
        if (in(10, 18, 18, 9)) som_nfo.lmp(d, r, c) = 1;
        if (in(10, 44, 42, 8)) som_nfo.lmp(d, r, c) = 2;
      }
  std::tie(som_nfo.dist_to_closest, som_nfo.influence_map) = soma_t::InfluenceMaps(som_nfo.lmp);
  somas_t somas;
  for (std::int64_t uid = 1; uid <= 2; ++uid) somas.push_back(soma_t::FromMap(som_nfo.lmp, uid));

  ext_nfo_t ext_nfo;
  ext_nfo.map = BinaryMap(shape);
  LabelMap ext_lmp(shape);
  for (std::int64_t k = 0; k < 20; ++k) {
    ext_nfo.map(10, 30 + k / 2, 20 + k) = 1;
    ext_lmp(10, 30 + k / 2, 20 + k) = 1;
  }
  extensions_t extensions;
  extensions.push_back(extension_t::FromMap(ext_lmp, Volume<float>(shape, 1.f), 1));

  figure::figures_t figures;
  feedback::soma_axes_h axes;
  feedback::PlotSomas(figures, somas, som_nfo, axes, std::cout);
  feedback::PlotExtensions(figures, extensions, ext_nfo, shape);
  viewer::ShowFigures(figures, std::cerr);
  return 0;
}
