// Planning a batch: one parameter file per volume from a template, and the manifest.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "batch/manifest.hpp"

namespace glia::batch_plan {

struct request_t {
  std::filesystem::path
      template_file;                // a parameter file; its data_path and output_dir are replaced
  std::filesystem::path batch_dir;  // DIR
  std::vector<std::filesystem::path> volumes;
};

struct planned_t {
  manifest_t manifest;
  // What glialink will warn about (the template's settings, a volume's calibration that its
  // voxel_size contradicts), then the volumes whose memory could not be estimated, and why.
  std::vector<std::string> warnings;
  bool unchanged = false;  // DIR already held exactly this batch
};

// The name of a volume in the batch: its file name without the extension (and without
// ".ome" before ".tif"/".tiff").
[[nodiscard]] std::string VolumeName(const std::filesystem::path& volume);

// Writes DIR/params/<name>.txt for every volume (the template's settings, data_path = the
// volume's absolute path, output_dir = DIR/<name>/), then DIR/manifest.tsv, each file
// atomically, the manifest last. The memory estimate of a volume comes from its TIFF headers
// (no pixel is read). Throws, writing nothing, when a volume does not exist, two volumes have
// the same name, a name is one the batch uses itself, a path cannot be written into a
// parameter file or the manifest, the template does not make valid parameter files, sets
// with_plot (each run would wait for its figures to be closed) or sets strict and gives a
// warning that would stop the runs, or DIR
// holds something else than this very batch (another batch, or files of its own).
[[nodiscard]] planned_t Plan(const request_t& request);

}  // namespace glia::batch_plan
