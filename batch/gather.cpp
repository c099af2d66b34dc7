#include "batch/gather.hpp"

#include <fstream>
#include <iomanip>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "batch/layout.hpp"
#include "batch/volume_state.hpp"
#include "platform/system/atomic_file.hpp"
#include "results/results.hpp"
#include "results/results_tables.hpp"

namespace glia::batch_gather {
namespace {

namespace fs = std::filesystem;

std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read '" + path.string() + "'");
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) throw std::runtime_error("cannot read '" + path.string() + "'");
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

// One merged table: the header of the first volume that has one, the rows of all.
class merged_table_t {
 public:
  explicit merged_table_t(std::string name) : name_(std::move(name)) {}

  void Add(const batch_volume_t& volume) {
    const fs::path path = volume.output_dir / name_;
    const std::vector<std::string> records = CsvRecords(FileText(path));
    if (records.empty()) throw std::runtime_error("'" + path.string() + "' has no header row");
    if (!header_) {
      header_ = records.front();
      header_volume_ = volume.name;
    } else if (*header_ != records.front()) {
      throw std::runtime_error("the tables of '" + header_volume_ + "' and '" + volume.name +
                               "' have different columns: " + name_ + " of '" + volume.name +
                               "' begins with '" + records.front() + "'");
    }
    const std::string prefix = results_tables::CsvField(SpreadsheetText(volume.name)) + ",";
    for (std::size_t i = 1; i < records.size(); ++i) rows_ += prefix + records[i] + "\n";
  }

  [[nodiscard]] std::string Text() const {
    return "volume" + (header_ ? "," + *header_ : std::string()) + "\n" + rows_;
  }

 private:
  std::string name_;
  std::optional<std::string> header_;
  std::string header_volume_;
  std::string rows_;
};

std::string SummaryRow(const batch_volume_t& volume, volume_state::state_t state) {
  std::string somas, extensions, attached, seconds, message;
  if (state == volume_state::state_t::complete) {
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
      throw std::runtime_error("'" + path.string() + "' is not a run summary: " + error.what());
    }
  } else if (state == volume_state::state_t::failed) {
    const std::optional<volume_state::failure_t> failure = volume_state::RecordedFailure(volume);
    if (failure) {
      seconds = Fixed(failure->seconds);
      message = failure->status + ": " + failure->message;
    }
  }
  return TsvField(SpreadsheetText(volume.name)) + "\t" + volume_state::Name(state) + "\t" + somas +
         "\t" + extensions + "\t" + attached + "\t" + seconds + "\t" +
         TsvField(SpreadsheetText(message)) + "\n";
}

}  // namespace

std::string SpreadsheetText(std::string_view text) {
  if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos)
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

gathered_t Gather(const manifest_t& manifest, const fs::path& batch_dir) {
  gathered_t gathered;
  merged_table_t somas(results::somas_table_c);
  merged_table_t extensions(results::extensions_table_c);
  merged_table_t sholl(results::sholl_table_c);
  std::string summary =
      "volume\tstatus\tsomas\textensions\tattached_extensions\tseconds\tmessage\n";
  for (const batch_volume_t& volume : manifest.volumes) {
    const volume_state::state_t state = volume_state::State(volume);
    switch (state) {
      case volume_state::state_t::complete:
        ++gathered.complete;
        somas.Add(volume);
        extensions.Add(volume);
        sholl.Add(volume);
        break;
      case volume_state::state_t::failed:
        ++gathered.failed;
        break;
      case volume_state::state_t::running:
        ++gathered.running;
        break;
      case volume_state::state_t::not_run:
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
