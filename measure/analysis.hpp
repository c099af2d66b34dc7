// The analysis of one volume as the results and figures read it: the settings, the cropped
// input, every map and record, and what each step took and found.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extension/extension.hpp"
#include "measure/detection_diagnostics.hpp"
#include "model/information_maps.hpp"
#include "model/path_costs.hpp"
#include "model/run_parameters.hpp"
#include "path/connection.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/volume_store.hpp"
#include "platform/imaging/percentile_clip.hpp"
#include "platform/io/volume_source.hpp"
#include "platform/system/run_clock.hpp"
#include "soma/soma.hpp"

namespace glia {

// First row and column of the input kept by the crop.
inline constexpr std::int64_t crop_origin_c = 512;

// What one step of the run took and found, for the results summary (never printed).
struct StageRecord {
  std::string stage;
  double seconds = 0.0;     // this step alone
  std::int64_t count = 0;   // somas, extensions, or extensions attached
  std::int64_t passes = 0;  // connection stages: passes and attempt lines
  std::int64_t attempts = 0;
};

// What the input file holds and which block of it the run analyses; read once at loading.
struct AnalysedInput {
  VolumeInfo info;
  Block block;
};

struct Analysis {
  RunParameters parameters;
  RunClock clock;       // restarted just after the start line
  AnalysedInput input;  // the file's metadata and the analysed block
  AnyVolume image;      // the analysed block of the input, element type as stored
  Shape image_shape;    // every map of the run has this shape
  // The stages' inputs, in stores of the analysed block: the soma NormalizedImage of image,
  // until the soma map, and the extension one, until the top-hat.
  InMemoryStore<double> image_for_soma;
  InMemoryStore<double> image_for_extensions;
  PathCosts costs;  // 1 / (v + 1) of image, formed for the connection phases
  // A chunked run's costs instead: windows over its raw values in the scratch folder.
  std::shared_ptr<PathCostSource> costs_from_stores;
  Volume<float> enhanced_for_extensions;  // largest vesselness response over the scales
  SomaMaps soma_maps;
  ExtensionMaps extension_maps;
  SomaList somas;            // uid 1..n in order
  ExtensionList extensions;  // uid 1..m in order
  // Every attachment, in the order the connection phases made them.
  std::vector<connection::AttachmentRecord> attachments;
  // Every connection attempt, in the order the phases printed them.
  std::vector<connection::Attempt> attempts;
  std::vector<StageRecord> stage_records;  // in the order the steps ran
  // Filled when `diagnose` is set: with output_dir (summary.json) and with --explain.
  bool diagnose = false;
  DetectionDiagnostics diagnostics;
  // Every warning of the run in the order it was given, those of the parameter file first.
  std::vector<std::string> warnings;
  // What clip_percentile lowered, when it is set.
  std::optional<IntensityClip> clip;
  // How the filters ran block by block, when chunk_shape is set.
  struct Chunking {
    std::array<std::int64_t, 3> chunk_shape{};  // as given
    std::int64_t chunk_count = 0;
    std::int64_t memory_limit_bytes = 0;
    std::int64_t raw_reads = 1;
  };
  std::optional<Chunking> chunking;
};

}  // namespace glia
