// The manifest of a batch, DIR/manifest.tsv: a header row, then one row per volume,
// tab-separated, lines ending in a line feed:
//
//   index  volume  parameter_file  output_dir  estimated_peak_memory_bytes
//
// index counts from 1 in row order; the paths are absolute; output_dir is DIR/<name>/ and
// its last component is the volume's name; the memory estimate is empty when the volume's
// headers could not be read at planning time. Paths hold no tab, carriage return or line
// feed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glia {

struct BatchVolume {
  std::int64_t index = 0;  // from 1
  std::string name;        // unique in the batch
  std::filesystem::path volume;
  std::filesystem::path parameter_file;
  std::filesystem::path output_dir;  // with a trailing separator
  std::optional<std::int64_t> estimated_peak_bytes;
};

struct BatchManifest {
  std::vector<BatchVolume> volumes;  // in index order
};

namespace manifest {

// The text of DIR/manifest.tsv.
[[nodiscard]] std::string Text(const BatchManifest& manifest);

// Parses the text of a manifest; `file_name` is used in error messages. Throws
// std::runtime_error naming the file and the line when it is not one.
[[nodiscard]] BatchManifest Parsed(std::string_view text, const std::string& file_name);

// Reads DIR/manifest.tsv; throws std::runtime_error when `batch_dir` holds none or it does
// not parse.
[[nodiscard]] BatchManifest Read(const std::filesystem::path& batch_dir);

// The volume of `index` (from 1); throws std::runtime_error when there is none.
[[nodiscard]] const BatchVolume& Volume(const BatchManifest& manifest, std::int64_t index);

// Throws std::invalid_argument when `path` holds a tab, a carriage return or a line feed,
// which a manifest cannot hold; `what` names the path in the message.
void RequireTsvSafe(const std::filesystem::path& path, std::string_view what);

}  // namespace manifest
}  // namespace glia
