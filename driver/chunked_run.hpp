// A run whose volume is kept in chunks on disk: the passes (chunked_passes.hpp) in the
// scratch folder, then the stages, which for now assemble in memory the maps they need from
// the stores: the raw values for the connection and the results, the class maps for the
// hysteresis of each stage, the enhanced volume and scale map for the extension stage.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "driver/chunked_passes.hpp"
#include "extension/extension.hpp"
#include "extension/junction_split.hpp"
#include "platform/core/volume.hpp"
#include "platform/imaging/labeling.hpp"
#include "soma/soma.hpp"

namespace glia {
struct RunState;
}

namespace glia::chunked {

// What the stages read of a chunked run once its passes have run. The scratch folder goes with
// it, so that a run that fails leaves none behind.
struct ChunkedMaps {
  ChunkedMaps() = default;
  ChunkedMaps(const ChunkedMaps&) = delete;
  ChunkedMaps& operator=(const ChunkedMaps&) = delete;
  ~ChunkedMaps();

  std::filesystem::path scratch;
  bool scratch_existed = false;  // then only its contents go
  bool kept = false;             // a planned scratch folder, which outlives the run
  ChunkLayout layout;
  StatisticsResult statistics;
  FilterResult filter;
  ExtensionClassResult extension_class;
};

// Whether a run of `parameters` analyses its volume in chunks: when chunk_shape is given, or
// when scratch_dir is and the run does not fit in memory (`fits`, false when unknown).
[[nodiscard]] bool RunsInChunks(const RunParameters& parameters, bool fits = false);

// The scratch folder of a run: scratch_dir, else beside output_dir ("<output_dir>.scratch"),
// else a new folder of this process in the system's temporary folder at each call.
[[nodiscard]] std::filesystem::path ScratchFolderOf(const RunParameters& parameters);

// Runs the passes over run.chunked_input in a new scratch folder (refused when the folder
// exists and is not empty), or in run.planned_scratch, skipping the tasks with a valid done
// marker there (chunked_markers.hpp), prints nothing, and fills the run: the analysed block
// assembled from raw.zarr (clipped as the statistics pass found), the clip, the warning on infinite
// values, the chunking record and the maps of the stages (run.chunked).
void RunPasses(RunState& run, const RunContext& context);

// The soma stage on the stores, block by block (soma/soma_blocks.hpp), with the maps the later
// steps still take whole assembled from its stores: the cleaned map before the size filter,
// the soma map and its labels.
struct SomaStageOfStores {
  BinaryMap cleaned;
  BinaryMap map;
  Components components;
  SomaList somas;
};
[[nodiscard]] SomaStageOfStores SomasOfStores(const ChunkedMaps& maps,
                                              const RunParameters& parameters);

// The extension stage on the stores, block by block (extension/extension_blocks.hpp), with the
// maps the later steps still take whole: the cleaned map before the size filter, the coarse
// map, the skeleton cleared inside the somas and its labels (its branches and their
// continuations with split_at_junctions).
struct ExtensionStageOfStores {
  BinaryMap cleaned;
  BinaryMap coarse_map;
  BinaryMap skeleton;
  std::vector<std::int64_t> skeleton_voxels;  // the skeleton's flat indices in increasing order
  Components components;
  ExtensionList extensions;
  std::vector<extension::Continuation> continuations;  // of a skeleton cut at its junctions
};
[[nodiscard]] ExtensionStageOfStores ExtensionsOfStores(const ChunkedMaps& maps,
                                                        const RunParameters& parameters,
                                                        const RunContext& context);

// enhanced.zarr and scales.zarr assembled.
[[nodiscard]] std::pair<Volume<float>, Volume<float>> EnhancementOfStores(const ChunkedMaps& maps);
// The console lines the pass `pass` left.
[[nodiscard]] std::string ConsoleOfPass(const ChunkedMaps& maps, const std::string& pass);

// Removes the scratch folder of a run that ended, before the maps go; a planned one stays.
void RemoveScratch(const ChunkedMaps& maps);

}  // namespace glia::chunked
