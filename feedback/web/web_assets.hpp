// The figure viewer's page, its script and plotly.js, built into the program at build time.
#pragma once

#include <string_view>

namespace glia::viewer::web {

// The page, with "{{TOKEN}}" where the access token goes.
[[nodiscard]] std::string_view IndexHtml();
[[nodiscard]] std::string_view ViewerJs();
[[nodiscard]] std::string_view PlotlyJs();

}  // namespace glia::viewer::web
