// The names of the files a run writes into output_dir, for the programs that read them too.
#pragma once

namespace glia::results {

inline constexpr const char* soma_labels_c = "soma_labels.tif";
inline constexpr const char* extension_labels_c = "extension_labels.tif";
inline constexpr const char* tree_labels_c = "somas_with_extensions_labels.tif";
inline constexpr const char* somas_table_c = "somas.csv";
inline constexpr const char* extensions_table_c = "extensions.csv";
inline constexpr const char* sholl_table_c = "sholl.csv";
inline constexpr const char* report_c = "report.html";
inline constexpr const char* summary_c = "summary.json";

}  // namespace glia::results
