// Planning a batch: one parameter file per volume from a template, and the manifest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/manifest.hpp"

namespace glia::batch_plan {

struct PlanRequest {
  std::filesystem::path
      template_file;                // a parameter file; its data_path and output_dir are replaced
  std::filesystem::path batch_dir;  // DIR
  std::vector<std::filesystem::path> volumes;
  bool replan = false;  // rewrite the parameter files of a batch planned with other settings
};

// What a replanned volume's summary.json is renamed to, so that the volume runs again.
inline constexpr const char* replanned_summary_c = "summary.replanned.json";

struct PlannedBatch {
  BatchManifest manifest;
  // What glialink will warn about (the template's settings, a volume's calibration that its
  // voxel_size contradicts), then the volumes whose memory could not be estimated, and why.
  std::vector<std::string> warnings;
  bool unchanged = false;         // DIR already held these volumes with these settings
  std::int64_t added = 0;         // volumes new to the manifest
  std::int64_t replanned = 0;     // planned volumes whose parameter file was rewritten
  std::int64_t to_run_again = 0;  // of those, complete ones set to run again
};

// The name of a volume in the batch: its file (or OME-Zarr folder) name without the
// extension, and without ".ome" before ".tif", ".tiff", ".zarr", ".ims" or ".h5".
[[nodiscard]] std::string VolumeName(const std::filesystem::path& volume);

// The names of `volumes` (absolute paths) in the batch: VolumeName, and for volumes whose
// names repeat, the shortest run of the folders above them that tells them apart, joined
// with '_' ("mouse1/stack.tif" and "mouse2/stack.tif" become "mouse1_stack" and
// "mouse2_stack"). Names that the whole path cannot tell apart stay equal.
[[nodiscard]] std::vector<std::string> VolumeNames(
    const std::vector<std::filesystem::path>& volumes);

// Writes DIR/params/<name>.txt for every volume (the template's settings, data_path = the
// volume's absolute path, output_dir = DIR/<name>/), then DIR/manifest.tsv, each file
// atomically, the manifest last. A volume is a file or an OME-Zarr folder, named as
// VolumeNames says; its memory estimate comes from its metadata, in every format VolumeSource
// reads (no pixel is read). On a folder that holds a batch, the volumes it has are left as they are
// and the new ones are added after them; a volume given again is skipped, so the same plan again
// changes nothing. A template that makes other parameter files for the planned volumes is
// refused unless `replan`, which rewrites them and renames the summary.json of their complete
// results to replanned_summary_c, so that they run again. Throws, writing nothing, when a
// volume does not exist, two volumes keep the same name (or a new one the name of a planned
// one), a name is one the batch uses itself, a path cannot be written into a parameter file
// or the manifest, the template does not make valid parameter files, sets with_plot (each run
// would wait for its figures to be closed) or sets strict and gives a warning that would stop
// the runs, or DIR holds something else than a batch.
[[nodiscard]] PlannedBatch Plan(const PlanRequest& request);

}  // namespace glia::batch_plan
