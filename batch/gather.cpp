#include "batch/gather.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "batch/layout.hpp"
#include "batch/sholl_padding.hpp"
#include "batch/volume_state.hpp"
#include "platform/system/atomic_file.hpp"
#include "platform/system/csv_field.hpp"
#include "platform/system/number_format.hpp"
#include "platform/system/quoted.hpp"
#include "platform/system/utf8_text.hpp"
#include "results/file_names.hpp"

namespace glia::batch_gather {
namespace {

namespace fs = std::filesystem;

std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + Quoted(path));
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) throw std::runtime_error("cannot read " + Quoted(path));
  return text;
}

std::string Fixed(double seconds) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(3) << seconds;
  return text.str();
}

// A field of batch-summary.tsv: tabs and line breaks become blanks.
std::string TsvField(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}

constexpr const char* voxel_size_columns_c =
    "voxel_size_depth_um,voxel_size_row_um,voxel_size_col_um,voxel_size_source";

// A cell of the sample sheet: a number as it is, anything else as text.
std::string SampleCell(const std::string& text) {
  double number = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  const bool is_number = !text.empty() && error == std::errc() && end == text.data() + text.size();
  return CsvField(is_number ? text : SpreadsheetText(text));
}

// The fields that lead a volume's rows after its name: its sample columns (empty when the
// sheet has no row for it) and its voxel size and source from summary.json.
std::string LeadingFields(const BatchVolume& volume, const SampleSheetTable* samples) {
  std::string fields;
  if (samples != nullptr) {
    const auto row =
        std::ranges::find_if(samples->rows, [&](const auto& r) { return r.first == volume.name; });
    for (std::size_t k = 0; k < samples->columns.size(); ++k)
      fields += (row == samples->rows.end() ? std::string() : SampleCell(row->second[k])) + ",";
  }
  const fs::path path = volume.output_dir / results::summary_c;
  try {
    const nlohmann::json summary = nlohmann::json::parse(FileText(path));
    const nlohmann::json& size = summary.at("voxel_size");
    const nlohmann::json& um = size.at("um");
    for (std::size_t axis = 0; axis < 3; ++axis)
      fields += (um.is_array() ? ShortestDecimal(um.at(axis).get<double>()) : std::string()) + ",";
    fields += CsvField(size.at("source").get<std::string>()) + ",";
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error("'" + path.string() + "' is not a run summary: " + error.what());
  }
  return fields;
}

// One merged table: the header of the first volume that has one, the rows of all.
class MergedTable {
 public:
  MergedTable(std::string name, const SampleSheetTable* samples)
      : name_(std::move(name)), samples_(samples) {}

  void Add(const BatchVolume& volume, const std::string& leading_fields) {
    AddRecords(volume, leading_fields, CsvRecords(FileText(volume.output_dir / name_)));
  }
  // The records of the volume's table, its header first.
  void AddRecords(const BatchVolume& volume, const std::string& leading_fields,
                  const std::vector<std::string>& records) {
    const fs::path path = volume.output_dir / name_;
    if (records.empty()) throw std::runtime_error(Quoted(path) + " has no header row");
    if (!header_) {
      header_ = records.front();
      header_volume_ = volume.name;
      if (samples_ != nullptr)
        for (const std::string& field : CsvFields(*header_))
          if (std::ranges::find(samples_->columns, field) != samples_->columns.end())
            throw std::runtime_error("the sample sheet has a column '" + field + "', which " +
                                     name_ + " has too; rename it in the sheet");
    } else if (*header_ != records.front()) {
      throw std::runtime_error("the tables of '" + header_volume_ + "' and '" + volume.name +
                               "' have different columns: " + name_ + " of '" + volume.name +
                               "' begins with '" + records.front() + "'");
    }
    const std::string prefix =
        CsvField(SpreadsheetText(ValidUtf8(volume.name))) + "," + leading_fields;
    for (std::size_t i = 1; i < records.size(); ++i) rows_ += prefix + records[i] + "\n";
  }

  [[nodiscard]] std::string Text() const {
    std::string header = "volume,";
    if (samples_ != nullptr)
      for (const std::string& column : samples_->columns)
        header += CsvField(SpreadsheetText(column)) + ",";
    header += voxel_size_columns_c;
    return header + (header_ ? "," + *header_ : std::string()) + "\n" + rows_;
  }

 private:
  std::string name_;
  const SampleSheetTable* samples_;
  std::optional<std::string> header_;
  std::string header_volume_;
  std::string rows_;
};

// The Sholl step of a complete volume's run, from its summary.json.
double ShollStep(const BatchVolume& volume) {
  const fs::path path = volume.output_dir / results::summary_c;
  try {
    return nlohmann::json::parse(FileText(path)).at("parameters").at("sholl_step_um").get<double>();
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error(Quoted(path) + " is not a run summary: " + error.what());
  }
}

// The uids of a complete volume's somas with a Sholl profile, in the order of its somas.csv:
// a soma whose tree could not be measured has an empty sholl_max_intersections and no
// profile to pad.
std::vector<std::string> SomaUids(const BatchVolume& volume) {
  const std::vector<std::string> records =
      CsvRecords(FileText(volume.output_dir / results::somas_table_c));
  std::vector<std::string> uids;
  if (records.empty()) return uids;
  const std::vector<std::string> header = CsvFields(records.front());
  const auto column = std::ranges::find(header, "sholl_max_intersections") - header.begin();
  for (std::size_t i = 1; i < records.size(); ++i) {
    const std::vector<std::string> fields = CsvFields(records[i]);
    const auto at = static_cast<std::size_t>(column);
    if (at < fields.size() && fields[at].empty()) continue;
    uids.push_back(fields.front());
  }
  return uids;
}

std::string SummaryRow(const BatchVolume& volume, volume_state::VolumeState state) {
  std::string somas, extensions, attached, seconds, message;
  if (state == volume_state::VolumeState::complete) {
    const fs::path path = volume.output_dir / results::summary_c;
    try {
      const nlohmann::json summary = nlohmann::json::parse(FileText(path));
      const nlohmann::json& counts = summary.at("counts");
      somas = std::to_string(counts.at("somas").get<std::int64_t>());
      extensions = std::to_string(counts.at("extensions").get<std::int64_t>());
      attached = std::to_string(counts.at("attached_in_phase_1").get<std::int64_t>() +
                                counts.at("attached_in_phase_2").get<std::int64_t>());
      seconds = Fixed(summary.at("seconds_total").get<double>());
    } catch (const nlohmann::json::exception& error) {
      throw std::runtime_error(Quoted(path) + " is not a run summary: " + error.what());
    }
  } else if (state == volume_state::VolumeState::failed) {
    const std::optional<volume_state::Failure> failure = volume_state::RecordedFailure(volume);
    if (failure) {
      seconds = Fixed(failure->seconds);
      message = failure->status + ": " + failure->message;
    }
  }
  return TsvField(SpreadsheetText(ValidUtf8(volume.name))) + "\t" + volume_state::Name(state) +
         "\t" + somas + "\t" + extensions + "\t" + attached + "\t" + seconds + "\t" +
         TsvField(SpreadsheetText(ValidUtf8(message))) + "\n";
}

}  // namespace

std::string SpreadsheetText(std::string_view text) {
  // A tab or a carriage return before a formula hides it from a look at the cell, not from
  // the spreadsheet.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
    return "'" + std::string(text);
  return std::string(text);
}

std::vector<std::string> CsvRecords(std::string_view text) {
  std::vector<std::string> records;
  std::string record;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == '\n' && !quoted) {
      if (!record.empty() && record.back() == '\r') record.pop_back();
      records.push_back(std::move(record));
      record.clear();
      continue;
    }
    record += c;
  }
  if (!record.empty()) records.push_back(std::move(record));
  return records;
}

std::vector<std::string> CsvFields(std::string_view record) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < record.size(); ++i) {
    const char c = record[i];
    if (c == '"') {
      if (quoted && i + 1 < record.size() && record[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

SampleSheetTable SampleSheet(std::string_view text, const std::string& file_name) {
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  const std::vector<std::string> records = CsvRecords(text);
  const auto where = [&](std::size_t record) {
    return "the sample sheet '" + file_name + "', line " + std::to_string(record + 1) + ": ";
  };
  if (records.empty()) throw std::runtime_error("the sample sheet '" + file_name + "' is empty");
  const std::vector<std::string> header = CsvFields(records.front());
  const auto volume_column = std::ranges::find(header, "volume");
  if (volume_column == header.end())
    throw std::runtime_error(where(0) + "the header has no 'volume' column (the volume names)");
  const auto at = static_cast<std::size_t>(volume_column - header.begin());
  SampleSheetTable sheet;
  for (std::size_t k = 0; k < header.size(); ++k) {
    if (k == at) continue;
    const std::string& column = header[k];
    if (column == "volume" || column.starts_with("voxel_size_") ||
        std::ranges::find(sheet.columns, column) != sheet.columns.end())
      throw std::runtime_error(where(0) + "the column '" + column +
                               "' is named twice or like a column that gathering adds");
    sheet.columns.push_back(column);
  }
  for (std::size_t r = 1; r < records.size(); ++r) {
    if (records[r].find_first_not_of(" \t\r") == std::string::npos) continue;  // blank line
    std::vector<std::string> fields = CsvFields(records[r]);
    if (fields.size() != header.size())
      throw std::runtime_error(where(r) + std::to_string(fields.size()) + " fields, the header " +
                               std::to_string(header.size()));
    std::string volume = std::move(fields[at]);
    fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(at));
    if (std::ranges::find_if(sheet.rows, [&](const auto& row) { return row.first == volume; }) !=
        sheet.rows.end())
      throw std::runtime_error(where(r) + "the volume '" + volume + "' has a row already");
    sheet.rows.emplace_back(std::move(volume), std::move(fields));
  }
  return sheet;
}

Gathered Gather(const BatchManifest& manifest, const fs::path& batch_dir,
                const SampleSheetTable* samples) {
  Gathered gathered;
  if (samples != nullptr) {
    for (const BatchVolume& volume : manifest.volumes)
      if (std::ranges::find_if(samples->rows, [&](const auto& row) {
            return row.first == volume.name;
          }) == samples->rows.end())
        gathered.warnings.push_back("the sample sheet has no row for the volume '" + volume.name +
                                    "': its sample columns are empty");
    for (const auto& row : samples->rows)
      if (std::ranges::find_if(manifest.volumes, [&](const BatchVolume& volume) {
            return volume.name == row.first;
          }) == manifest.volumes.end())
        gathered.warnings.push_back("the sample sheet names the volume '" + row.first +
                                    "', which the batch does not have");
  }
  MergedTable somas(results::somas_table_c, samples);
  MergedTable extensions(results::extensions_table_c, samples);
  MergedTable sholl(results::sholl_table_c, samples);
  std::string summary =
      "volume\tstatus\tsomas\textensions\tattached_extensions\tseconds\tmessage\n";
  // Every profile of the batch is padded to its largest radius.
  std::vector<volume_state::VolumeState> states;
  double largest_radius = 0.0;
  for (const BatchVolume& volume : manifest.volumes) {
    states.push_back(volume_state::State(volume));
    const fs::path sholl_path = volume.output_dir / results::sholl_table_c;
    if (states.back() == volume_state::VolumeState::complete)
      largest_radius = std::max(
          largest_radius, sholl_padding::LargestRadius(FileText(sholl_path), Quoted(sholl_path)));
  }
  for (std::size_t v = 0; v < manifest.volumes.size(); ++v) {
    const BatchVolume& volume = manifest.volumes[v];
    const volume_state::VolumeState state = states[v];
    switch (state) {
      case volume_state::VolumeState::complete:
        ++gathered.complete;
        {
          const std::string leading = LeadingFields(volume, samples);
          somas.Add(volume, leading);
          extensions.Add(volume, leading);
          const fs::path sholl_path = volume.output_dir / results::sholl_table_c;
          sholl.AddRecords(
              volume, leading,
              sholl_padding::Padded(FileText(sholl_path), SomaUids(volume), ShollStep(volume),
                                    largest_radius, Quoted(sholl_path)));
        }
        break;
      case volume_state::VolumeState::failed:
        ++gathered.failed;
        break;
      case volume_state::VolumeState::running:
        ++gathered.running;
        break;
      case volume_state::VolumeState::not_run:
        ++gathered.not_run;
        break;
    }
    summary += SummaryRow(volume, state);
  }
  StagedFiles staged;
  staged.StageText(batch_dir / batch_layout::somas_c, somas.Text());
  staged.StageText(batch_dir / batch_layout::extensions_c, extensions.Text());
  staged.StageText(batch_dir / batch_layout::sholl_c, sholl.Text());
  staged.StageText(batch_dir / batch_layout::summary_c, summary);
  staged.CommitAll();
  return gathered;
}

}  // namespace glia::batch_gather
