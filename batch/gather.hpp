// Gathering a batch into one set of tables:
// - DIR/somas.csv, DIR/extensions.csv and DIR/sholl.csv: the rows of every complete volume's
//   table in manifest order, each after a leading "volume" field (the volume's name), under
//   one header row "volume,<the volumes' header>"; RFC 4180 quoting, line feeds;
// - DIR/batch-summary.tsv: one row per volume, tab-separated:
//     volume  status  somas  extensions  attached_extensions  seconds  message
//   status is complete, failed, running or not run; the counts and seconds of a complete
//   volume come from its summary.json, the seconds and message of a failed one from the
//   record of its failure; empty fields where there is nothing to say.
// Volume names and messages are text cells (SpreadsheetText); the numbers stay as they are.
// Each file is written atomically. Volumes that are not complete add no rows to the tables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "batch/manifest.hpp"

namespace glia::batch_gather {

struct gathered_t {
  std::int64_t complete = 0;
  std::int64_t failed = 0;
  std::int64_t running = 0;
  std::int64_t not_run = 0;
};

// Writes the three files into `batch_dir`. Throws std::runtime_error when a complete
// volume's table cannot be read or its header differs from the others'.
[[nodiscard]] gathered_t Gather(const manifest_t& manifest, const std::filesystem::path& batch_dir);

// A text cell as a spreadsheet shows it as text: one that starts with '=', '+', '-' or '@'
// would be taken as a formula, so it gains a leading apostrophe. For names and messages, never
// for numbers.
[[nodiscard]] std::string SpreadsheetText(std::string_view text);

// The records of a CSV text: each without its line end, a line break inside quotes kept.
[[nodiscard]] std::vector<std::string> CsvRecords(std::string_view text);

}  // namespace glia::batch_gather
