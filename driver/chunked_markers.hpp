// Done markers of a chunked run's tasks. A task's marker is written, atomically, once its
// outputs are in the scratch folder; it holds the SHA-256 of what the task's outputs depend
// on: the parameters' values, the input's identity, the pass and the task. So a marker left
// by a run of other parameters or over another input (or a changed input file) is not
// valid, nor is a marker cut short, and a resumed run reruns exactly the tasks without a
// valid one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/run_parameters.hpp"

namespace glia::chunked {

// The parameters' values as canonical text: every parameter of the table but the thread
// count (which never changes a result), "name=value" in the order of the table, values as
// JSON. The same for the same values however the parameter file writes them.
[[nodiscard]] std::string ParametersText(const RunParameters& parameters);

// The identity of the analysed input: the absolute path of data_path, its size and
// modification time (of the folder itself for an OME-Zarr folder), and the shape and element
// type of the selected volume. Throws std::runtime_error naming the file when it cannot be
// read.
[[nodiscard]] std::string InputIdentity(const RunParameters& parameters);

// The SHA-256 of `text`, as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string Sha256Hex(std::string_view text);

// The markers of one run in `scratch`/done. `run_identity` is what every task's outputs
// depend on (RunIdentity); a task is named by its pass and its index, or by none for the
// pass's merge.
class DoneMarkers {
 public:
  DoneMarkers(std::filesystem::path scratch, std::string run_identity);

  [[nodiscard]] bool IsDone(std::string_view pass, std::optional<std::int64_t> task) const;
  // Writes the marker (atomically); throws OutputError naming it when it cannot.
  void MarkDone(std::string_view pass, std::optional<std::int64_t> task) const;

  [[nodiscard]] std::filesystem::path PathOf(std::string_view pass,
                                             std::optional<std::int64_t> task) const;
  // Whether the folder holds any marker at all, valid or not.
  [[nodiscard]] bool Any() const;

  // Records that `pass` has `count` tasks in this run, or, when it was recorded before for
  // this run, throws std::runtime_error if the count differs: the processes of one run must
  // cut the volume alike, or their tasks would not fit together.
  void RequireTaskCount(std::string_view pass, std::int64_t count) const;

 private:
  [[nodiscard]] std::string Content(std::string_view pass, std::optional<std::int64_t> task) const;

  std::filesystem::path folder_;
  std::string run_identity_;
};

// ParametersText and InputIdentity of `parameters`, the run identity of its markers.
[[nodiscard]] std::string RunIdentity(const RunParameters& parameters);

}  // namespace glia::chunked
