// Gathering a batch into one set of tables:
// - DIR/somas.csv, DIR/extensions.csv and DIR/sholl.csv: the rows of every complete volume's
//   table in manifest order, each after leading fields for its volume: "volume" (its name),
//   the columns of the sample sheet when one is given, then voxel_size_depth_um,
//   voxel_size_row_um, voxel_size_col_um and voxel_size_source from its summary.json (empty
//   sizes and "none" without a calibration); under one header row naming them and the
//   volumes' header; RFC 4180 quoting, line feeds;
// - DIR/batch-summary.tsv: one row per volume, tab-separated:
//     volume  status  somas  extensions  attached_extensions  seconds  message
//   status is complete, failed, running or not run; the counts and seconds of a complete
//   volume come from its summary.json, the seconds and message of a failed one from the
//   record of its failure; empty fields where there is nothing to say.
// The Sholl profiles of sholl.csv are padded to the largest radius of the batch
// (batch/sholl_padding.hpp): every soma of every volume has a row for each radius of its
// volume's step up to it.
// Volume names and messages are text cells (SpreadsheetText), made UTF-8 (ValidUtf8); the
// numbers stay as they are, the cells of the sample sheet as the sheet has them.
// Each file is written atomically. Volumes that are not complete add no rows to the tables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/manifest.hpp"

namespace glia::batch_gather {

struct Gathered {
  std::int64_t complete = 0;
  std::int64_t failed = 0;
  std::int64_t running = 0;
  std::int64_t not_run = 0;
  std::vector<std::string> warnings;  // volumes the sample sheet lacks, rows it has for none
};

// A sample sheet: a CSV table with a header row holding a "volume" column, the names of the
// batch's volumes, and any other columns (condition, animal, region, ...).
struct SampleSheetTable {
  std::vector<std::string> columns;  // the header without "volume", in sheet order
  std::vector<std::pair<std::string, std::vector<std::string>>> rows;  // volume, its fields
};

// Reads a sample sheet from its text; `file_name` is used in messages. Throws
// std::runtime_error for a sheet without a header or "volume" column, a row with another
// number of fields than the header, a volume named twice, or a column named like one that
// gathering adds (volume, voxel_size_*).
[[nodiscard]] SampleSheetTable SampleSheet(std::string_view text, const std::string& file_name);

// Writes the four files into `batch_dir`, with the columns of `samples` when given. Throws
// std::runtime_error when a complete volume's table or summary cannot be read, its header
// differs from the others', or holds a column of the sample sheet.
[[nodiscard]] Gathered Gather(const BatchManifest& manifest, const std::filesystem::path& batch_dir,
                              const SampleSheetTable* samples = nullptr);

// The fields of one CSV record, unquoted.
[[nodiscard]] std::vector<std::string> CsvFields(std::string_view record);

// A text cell as a spreadsheet shows it as text: one that starts with '=', '+', '-', '@', a tab
// or a carriage return would be taken as a formula, so it gains a leading apostrophe. For names and
// messages, never for numbers.
[[nodiscard]] std::string SpreadsheetText(std::string_view text);

// The records of a CSV text: each without its line end, a line break inside quotes kept.
[[nodiscard]] std::vector<std::string> CsvRecords(std::string_view text);

}  // namespace glia::batch_gather
