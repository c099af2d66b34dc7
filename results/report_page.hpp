// The page of report.html around its data: layout, styles and the script that draws it.
#pragma once

#include <string>
#include <string_view>

namespace glia::report::page {

// The page with `plotly_js` and `data_json` (the report's data, with no "</" in it) inline.
// The script reads the data, fills the summary and the soma table (sorted by a click on a
// column's header, again for the other direction), draws the plots with plotly.js and then
// sets data-rendered="yes" on the body.
[[nodiscard]] std::string Assembled(std::string_view plotly_js, std::string_view data_json);

}  // namespace glia::report::page
