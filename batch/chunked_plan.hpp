// Planning a chunked run of one volume (driver/chunked_folder.hpp): the parameter file
// copied into DIR with its paths made absolute, and the passes, as glialink lists them, in
// DIR/passes.tsv.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "batch/chunked_steps.hpp"

namespace glia::chunked_plan {

struct Request {
  std::filesystem::path parameter_file;
  std::filesystem::path dir;
  std::filesystem::path glialink;
};

struct Planned {
  std::filesystem::path dir;  // absolute
  std::vector<chunked_steps::PlannedPass> passes;
  std::vector<std::string> warnings;  // what glialink will warn about
};

// Writes DIR/params.txt (the file's lines, with data_path absolute and output_dir absolute,
// DIR/results/ when the file sets none), the scratch folder and DIR/passes.tsv, each file
// atomically. Throws, leaving DIR as it was, when the file is not a valid parameter file,
// sets no chunk_shape, sets with_plot (the run would wait for its figures to be closed) or strict
// with a warning that would stop it, DIR holds anything, or glialink cannot list the passes.
[[nodiscard]] Planned Plan(const Request& request);

}  // namespace glia::chunked_plan
