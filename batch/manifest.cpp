#include "batch/manifest.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "batch/layout.hpp"
#include "platform/system/quoted.hpp"

namespace glia::manifest {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view header_c =
    "index\tvolume\tparameter_file\toutput_dir\testimated_peak_memory_bytes";

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

std::optional<std::int64_t> Integer(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

// The last component of a folder path written with a trailing separator.
std::string FolderName(const fs::path& folder) {
  fs::path trimmed = folder;
  if (!trimmed.has_filename()) trimmed = trimmed.parent_path();
  return trimmed.filename().string();
}

}  // namespace

std::string Text(const BatchManifest& manifest) {
  std::string text(header_c);
  text += '\n';
  for (const BatchVolume& volume : manifest.volumes) {
    text += std::to_string(volume.index) + '\t' + volume.volume.string() + '\t' +
            volume.parameter_file.string() + '\t' + volume.output_dir.string() + '\t' +
            (volume.estimated_peak_bytes ? std::to_string(*volume.estimated_peak_bytes) : "") +
            '\n';
  }
  return text;
}

BatchManifest Parsed(std::string_view text, const std::string& file_name) {
  BatchManifest manifest;
  std::set<std::string> names;
  std::int64_t line_number = 0;
  const auto fail = [&](const std::string& reason) {
    return std::runtime_error(file_name + ":" + std::to_string(line_number) + ": " + reason);
  };
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line_number == 1) {
      if (line != header_c)
        throw fail("not a batch manifest: the header row should be '" + std::string(header_c) +
                   "'");
      continue;
    }
    const std::vector<std::string_view> fields = Fields(line);
    if (fields.size() != 5)
      throw fail("expected 5 tab-separated fields, found " + std::to_string(fields.size()));
    BatchVolume volume;
    const std::optional<std::int64_t> index = Integer(fields[0]);
    if (!index || *index != line_number - 1)
      throw fail("the index should be " + std::to_string(line_number - 1) + ", found '" +
                 std::string(fields[0]) + "'");
    volume.index = *index;
    volume.volume = fields[1];
    volume.parameter_file = fields[2];
    volume.output_dir = fields[3];
    for (const fs::path* path : {&volume.volume, &volume.parameter_file, &volume.output_dir})
      if (!path->is_absolute()) throw fail("the path '" + path->string() + "' is not absolute");
    volume.name = FolderName(volume.output_dir);
    if (volume.name.empty()) throw fail("the output folder has no name");
    if (!names.insert(volume.name).second)
      throw fail("a second volume named '" + volume.name + "'");
    if (!fields[4].empty()) {
      volume.estimated_peak_bytes = Integer(fields[4]);
      if (!volume.estimated_peak_bytes || *volume.estimated_peak_bytes < 0)
        throw fail("the memory estimate '" + std::string(fields[4]) + "' is not a byte count");
    }
    manifest.volumes.push_back(std::move(volume));
  }
  if (line_number == 0) throw fail("the manifest is empty");
  return manifest;
}

BatchManifest Read(const fs::path& batch_dir) {
  const fs::path path = batch_dir / batch_layout::manifest_c;
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw std::runtime_error(Quoted(batch_dir) + " holds no batch: cannot read " + Quoted(path) +
                             " (make one with glialink-batch plan)");
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) throw std::runtime_error("cannot read " + Quoted(path));
  return Parsed(text, path.string());
}

const BatchVolume& Volume(const BatchManifest& manifest, std::int64_t index) {
  if (index < 1 || index > static_cast<std::int64_t>(manifest.volumes.size()))
    throw std::runtime_error("the batch has no volume " + std::to_string(index) + " (it has " +
                             std::to_string(manifest.volumes.size()) + ", numbered from 1)");
  return manifest.volumes[static_cast<std::size_t>(index - 1)];
}

void RequireTsvSafe(const fs::path& path, std::string_view what) {
  if (path.string().find_first_of("\t\r\n") != std::string::npos)
    throw std::invalid_argument(std::string(what) + " '" + path.string() +
                                "' holds a tab or a line break, which a batch cannot record");
}

}  // namespace glia::manifest
