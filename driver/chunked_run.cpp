#include "driver/chunked_run.hpp"

#include <unistd.h>

#include <atomic>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "driver/chunked_markers.hpp"
#include "driver/chunked_pass_kinds.hpp"
#include "driver/chunked_tasks.hpp"
#include "driver/run.hpp"
#include "driver/scratch_folder.hpp"
#include "extension/extension_blocks.hpp"
#include "model/tracing.hpp"
#include "platform/io/chunk_store.hpp"
#include "platform/io/map_stores.hpp"
#include "platform/system/terminal_text.hpp"
#include "soma/soma_blocks.hpp"
#include "soma/soma_detail.hpp"

namespace glia::chunked {

namespace fs = std::filesystem;

namespace {

// Every voxel of the store in `folder`.
AnyVolume Assembled(const fs::path& folder) {
  const ChunkStore store = ChunkStore::Open(folder, 0);
  const Shape& shape = store.grid().volume();
  return store.Read({{0, 0, 0}, {shape.depths, shape.rows, shape.cols}});
}

// Every voxel of a binary map store.
BinaryMap AssembledMap(const fs::path& folder) {
  const ChunkStore store = ChunkStore::Open(folder, 0);
  return ReadBinaryMap(store, Block::Whole(store.grid().volume()));
}

// Every voxel of a label store, with the count of its labels 1..count.
Components AssembledLabels(const fs::path& folder, std::int64_t count) {
  const ChunkStore store = ChunkStore::Open(folder, 0);
  return {ReadLabelMap(store, Block::Whole(store.grid().volume())), count, {}};
}

void RequireEmptyFolder(const fs::path& folder) {
  std::error_code error;
  if (fs::exists(folder, error) && !(fs::is_directory(folder) && fs::is_empty(folder)))
    throw std::runtime_error("the scratch folder '" + folder.string() +
                             "' exists and is not empty: remove it, or choose another");
}

}  // namespace

ChunkedMaps::~ChunkedMaps() { RemoveScratch(*this); }

bool RunsInChunks(const RunParameters& parameters, bool fits) {
  return parameters.chunk_shape || (parameters.scratch_dir && !fits);
}

fs::path ScratchFolderOf(const RunParameters& parameters) {
  if (parameters.scratch_dir) return *parameters.scratch_dir;
  if (parameters.output_dir) {
    fs::path out = fs::path(*parameters.output_dir).lexically_normal();
    if (out.filename().empty()) out = out.parent_path();
    return out.parent_path() / (out.filename().string() + ".scratch");
  }
  // Two runs of one process (two Python threads) each take a folder of their own.
  static std::atomic<std::int64_t> runs{0};
  return fs::temp_directory_path() /
         ("glialink-scratch-" + std::to_string(getpid()) + "-" + std::to_string(runs++));
}

void RunPasses(RunState& run, const RunContext& context) {
  const ChunkedInput& input = *run.chunked_input;
  const fs::path scratch = run.planned_scratch.value_or(ScratchFolderOf(run.parameters));
  if (!run.planned_scratch) RequireEmptyFolder(scratch);
  auto maps = std::make_shared<ChunkedMaps>();
  maps->scratch_existed = fs::is_directory(scratch);
  maps->scratch = scratch;
  maps->kept = run.planned_scratch.has_value();
  // A planned scratch folder has the markers of the tasks run elsewhere, which count only for
  // this input; a new one, removed at the end, needs none.
  std::optional<DoneMarkers> markers;
  if (run.planned_scratch) markers.emplace(scratch, RunIdentity(run.parameters));
  maps->layout = LayoutInFolder(run.parameters, input.block.shape(), input.element_type, scratch,
                                context.threads().count());
  for (const Pass& pass : PassesOver(run.parameters, input, maps->layout, maps->scratch, context)) {
    (void)RunPassWithMarkers(pass, markers ? &*markers : nullptr);
    context.ThrowIfCancelled();
  }
  maps->statistics = LoadStatisticsResult(maps->scratch);
  maps->filter = LoadFilterResult(maps->scratch);
  maps->extension_class = LoadExtensionClassResult(maps->scratch);
  run.image = Assembled(ScratchFolder(maps->scratch).Store("raw"));
  if (const auto& clip = maps->statistics.clip; clip && clip->counted > 0)
    ClipTo(run.image, clip->value);
  run.clip = maps->statistics.clip;
  if (const auto& warning = maps->statistics.infinite_values_warning) {
    std::cerr << "glialink: warning: " << Printable(*warning) << std::endl;
    run.warnings.push_back(*warning);
  }
  const Shape& chunk = maps->layout.chunk;
  run.chunking = {.chunk_shape = run.parameters.chunk_shape.value_or(
                      std::array<std::int64_t, 3>{chunk.depths, chunk.rows, chunk.cols}),
                  .chunk_count = ChunkGrid(maps->layout.volume, chunk).size(),
                  .memory_limit_bytes = maps->layout.memory_limit_bytes,
                  .raw_reads = maps->statistics.raw_reads + 1};
  run.chunked = std::move(maps);
}

SomaStageOfStores SomasOfStores(const ChunkedMaps& maps, const RunParameters& parameters) {
  const ScratchFolder folder(maps.scratch);
  const std::int64_t limit = maps.layout.memory_limit_bytes;
  const std::int64_t count =
      soma::SomaMapsInBlocks(maps.scratch, parameters.soma_selem_c, parameters.min_area_c, limit);
  return {AssembledMap(folder.Store("soma_cleaned")), AssembledMap(folder.Store("soma_map")),
          AssembledLabels(folder.Store("soma_labels"), count),
          soma::SomasFromLabelStore(maps.scratch, limit)};
}

ExtensionStageOfStores ExtensionsOfStores(const ChunkedMaps& maps, const RunParameters& parameters,
                                          const RunContext& context) {
  const ScratchFolder folder(maps.scratch);
  const std::int64_t limit = maps.layout.memory_limit_bytes;
  const ExtensionStageSettings settings = ExtensionSettings(parameters);
  const std::optional<Footprint> cleaning =
      settings.cleaning ? std::optional(soma::detail::FootprintOf(*settings.cleaning))
                        : std::nullopt;
  const std::int64_t count =
      extension::ExtensionMapsInBlocks(context, maps.scratch, cleaning ? &*cleaning : nullptr,
                                       settings.min_size, settings.split_at_junctions, limit);
  extension::ChunkedExtensions found =
      extension::ExtensionsFromStores(maps.scratch, settings.split_at_junctions, limit);
  ExtensionStageOfStores stage{
      AssembledMap(folder.Store(cleaning ? "extension_cleaned" : "extension_hysteresis")),
      AssembledMap(folder.Store("coarse_map")),
      BinaryMap(maps.layout.volume, 0),
      {},
      AssembledLabels(folder.Store("extension_labels"), count),
      std::move(found.records),
      std::move(found.continuations)};
  for (const std::int64_t i : found.skeleton) stage.skeleton[i] = 1;
  stage.skeleton_voxels = std::move(found.skeleton);
  return stage;
}

std::pair<Volume<float>, Volume<float>> EnhancementOfStores(const ChunkedMaps& maps) {
  const ScratchFolder folder(maps.scratch);
  return {std::get<Volume<float>>(Assembled(folder.Store("enhanced"))),
          std::get<Volume<float>>(Assembled(folder.Store("scales")))};
}

std::string ConsoleOfPass(const ChunkedMaps& maps, const std::string& pass) {
  RecordReader record(ScratchFolder(maps.scratch).Console(pass));
  std::string text = record.GetText();
  record.RequireEnd();
  return text;
}

void RemoveScratch(const ChunkedMaps& maps) {
  std::error_code ignored;
  if (maps.scratch.empty() || maps.kept) return;
  if (!maps.scratch_existed) {
    fs::remove_all(maps.scratch, ignored);
    return;
  }
  for (const auto& entry : fs::directory_iterator(maps.scratch, ignored))
    fs::remove_all(entry.path(), ignored);
}

}  // namespace glia::chunked
