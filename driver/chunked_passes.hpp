// The passes of a run over a volume kept in chunks on disk. Each pass is a list of independent
// tasks, one per chunk or per band of chunks, followed by an optional merge; a task reads the
// stores the passes before it wrote and writes only its own chunks and its own partial result
// in the scratch folder, so that it can run in any process, in any order, and again. The
// passes, in order:
//   statistics       bands of whole planes of the input, each read once: the value
//                    statistics, the block maxima of the projection, raw.zarr and the first
//                    counts of clip_percentile's select; the merge checks the values and forms
//                    the clip, the mean (float input: one more read, of raw.zarr in raster
//                    order) and the soma thresholds, unless the select needs more reads
//   clip1..clip3     with clip_percentile, for values wider than 16 bits, bands of raw.zarr:
//                    the select's next reads (percentile_select.hpp); the last one's merge
//                    forms the clip, the mean and the thresholds; no task once it has
//   filter           chunks of raw.zarr grown by the filters' reach: soma_class.zarr,
//                    enhanced.zarr, scales.zarr; the merge forms the extension thresholds
//   extension-class  chunks of enhanced.zarr: extension_class.zarr and the counts of the
//                    response histogram
// Nothing a pass writes depends on the thread count, the task order or the chunk shape but
// the chunks themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "extension/extension_stage.hpp"
#include "measure/volume_warnings.hpp"
#include "model/run_parameters.hpp"
#include "platform/core/block.hpp"
#include "platform/core/element_type.hpp"
#include "platform/core/volume.hpp"
#include "platform/imaging/block_maxima.hpp"
#include "platform/imaging/percentile_clip.hpp"
#include "platform/imaging/value_statistics.hpp"
#include "platform/system/run_context.hpp"
#include "soma/soma_stage.hpp"

namespace glia::chunked {

struct Pass {
  std::string name;                                  // "statistics", "filter", "extension-class"
  std::function<std::int64_t()> task_count;          // known once the passes before it merged
  std::function<void(std::int64_t index)> run_task;  // writes only its own outputs
  std::function<void()> merge;                       // may be empty; once, after every task
  // Tasks that may run at once in one process under the memory limit (at most the threads).
  std::int64_t in_flight = 1;
  // Bytes the passes of this process have read so far: the input's voxels as read and the
  // chunks decoded from the stores, at their decoded size.
  std::function<std::int64_t()> bytes_read;
};

// The input of the passes: the analysed block of a volume, in its element type.
struct ChunkedInput {
  Shape input_shape;
  ElementType element_type = ElementType::uint8;
  Block block;  // the analysed block, in the input's coordinates
  // The voxels of a block in the input's coordinates; called from several threads at once.
  std::function<AnyVolume(const Block&)> read;
  std::string source;  // names the input in messages ("the volume file '...'")
};

// How the passes cut the analysed volume and share the memory limit.
struct ChunkLayout {
  Shape volume;  // the analysed block's shape
  Shape chunk;   // the chunk shape, each extent clipped to the volume's
  // Planes of a band of the statistics pass, and so the depth of the chunks of raw.zarr: the
  // chunk depth, or fewer when a full-width band of that depth does not fit the limit.
  std::int64_t band_depths = 1;
  std::int64_t memory_limit_bytes = 0;
  int threads = 1;
};

// The chunk shape of a run: chunk_shape when given, else one chosen from the memory limit
// (ChosenChunkShape).
[[nodiscard]] ChunkLayout LayoutOf(const RunParameters& parameters, const Shape& volume,
                                   ElementType element_type, std::int64_t memory_limit_bytes,
                                   int threads);

// The layout kept in the scratch folder, or, in a folder without one, LayoutOf kept there: the
// processes that run tasks of one run share one layout, whatever their threads and memory.
[[nodiscard]] ChunkLayout LayoutInFolder(const RunParameters& parameters, const Shape& volume,
                                         ElementType element_type,
                                         const std::filesystem::path& scratch, int threads);

// The chunk shape for a volume when none is given: every depth and a square of rows and
// columns, the largest power of two from 32 to 1024 for which a filter block of each thread,
// grown by the filters' reach, fits in three quarters of the limit; 32 when none does.
[[nodiscard]] Shape ChosenChunkShape(const Shape& volume, ElementType element_type,
                                     std::int64_t memory_limit_bytes, int threads);

// What the statistics pass leaves for the stages.
struct StatisticsResult {
  AnyValueStatistics statistics;  // of the input's values, as read
  std::optional<std::string> infinite_values_warning;
  std::optional<IntensityClip> clip;  // with clip_percentile
  double mean = 0.0;                  // of the middle values, after the clip
  std::optional<soma::HysteresisThresholdValues> soma_thresholds;
  BlockMaxima block_maxima{{1, 1, 1}, 1};
  std::int64_t raw_reads = 1;  // whole reads of the raw values so far
};

// What the filter pass leaves: the extension thresholds (none without a positive response)
// and the counts of the few-brightest-voxels warning (none without soma thresholds).
struct FilterResult {
  std::optional<extension::HysteresisThresholdValues> extension_thresholds;
  std::optional<volume_warnings::BrightVoxelCounts> bright_voxels;
};

// The soma thresholds at soma_high_c for both fractions, that the bright-voxel counts take.
[[nodiscard]] std::optional<soma::HysteresisThresholdValues> BrightVoxelThresholds(
    const StatisticsResult& statistics, double soma_high_c);

// What the extension class pass leaves: the counts of the response histogram (empty without
// thresholds).
struct ExtensionClassResult {
  std::vector<std::int64_t> histogram_counts;
};

[[nodiscard]] StatisticsResult LoadStatisticsResult(const std::filesystem::path& scratch);
[[nodiscard]] FilterResult LoadFilterResult(const std::filesystem::path& scratch);
[[nodiscard]] ExtensionClassResult LoadExtensionClassResult(const std::filesystem::path& scratch);

// The input that the parameters name: the analysed block of data_path.
[[nodiscard]] ChunkedInput InputOf(const RunParameters& parameters);

// The passes of the chunked run of `parameters` over the scratch folder, in order; a pass's
// task_count() makes the stores its tasks write, so call it in one process before its tasks
// run elsewhere. The
// console lines each pass prints are kept in the folder (ScratchFolder::Console) so that the
// run prints them in their place.
[[nodiscard]] std::vector<Pass> PassesOf(const RunParameters& parameters,
                                         const std::filesystem::path& scratch,
                                         const RunContext& context);
// The same over `input` and `layout`.
[[nodiscard]] std::vector<Pass> PassesOver(const RunParameters& parameters,
                                           const ChunkedInput& input, const ChunkLayout& layout,
                                           const std::filesystem::path& scratch,
                                           const RunContext& context);

// The memory limit of a run in chunks: memory_limit, else GLIALINK_MEMORY_LIMIT, else the
// memory available (memory_estimate::AvailableBytes). Throws std::runtime_error when
// GLIALINK_MEMORY_LIMIT is set but is no amount above 0.
[[nodiscard]] std::int64_t MemoryLimitOf(const RunParameters& parameters);

// Runs the tasks of `pass` on the threads of the calling run, at most pass.in_flight at once,
// then its merge. A task's failure stops the pass (no task starts after it) with the failure
// of the smallest index among those that failed, once the tasks started have ended.
void RunPass(const Pass& pass);

}  // namespace glia::chunked
