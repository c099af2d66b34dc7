// The three passes of a chunked run and what they share, for chunked_passes.cpp.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "driver/chunked_passes.hpp"
#include "driver/scratch_folder.hpp"
#include "platform/io/chunk_store.hpp"

namespace glia::chunked {

// What every pass of one run reads: the settings, the input, the layout, the folder, and the
// stores opened so far (kept open, with their caches, for the tasks of this process).
class PassSetting {
 public:
  PassSetting(RunParameters parameters, ChunkedInput input, ChunkLayout layout,
              const std::filesystem::path& scratch, const RunContext& context)
      : parameters(std::move(parameters)),
        input(std::move(input)),
        layout(layout),
        folder(scratch),
        context(context) {}

  // The store of the map `map`, made (empty, of `type`) when the folder has none yet; a
  // store kept by this process from an earlier call is handed out again.
  [[nodiscard]] ChunkStore Store(const std::string& map, ElementType type) const;
  // The merged results of the passes before, read from the folder once per process.
  [[nodiscard]] const StatisticsResult& Statistics() const;
  [[nodiscard]] const FilterResult& Filter() const;
  // The bytes read so far (Pass::bytes_read), and the input's voxels read by a task.
  [[nodiscard]] std::int64_t BytesRead() const;
  void CountInputBytes(std::int64_t bytes) const { input_bytes_ += bytes; }
  // The bytes the decoded chunks of the raw store may take: a quarter of the memory limit.
  [[nodiscard]] std::int64_t CacheBytes() const { return layout.memory_limit_bytes / 4; }
  // How many tasks may run at once when each holds `task_bytes`: the memory limit less the
  // cache, shared out, at least one and at most the run's threads.
  [[nodiscard]] std::int64_t InFlight(std::int64_t task_bytes) const;

  const RunParameters parameters;
  const ChunkedInput input;
  const ChunkLayout layout;
  const ScratchFolder folder;
  const RunContext& context;

 private:
  mutable std::mutex lock_;
  mutable std::map<std::string, ChunkStore> stores_;
  mutable std::optional<StatisticsResult> statistics_;
  mutable std::optional<FilterResult> filter_;
  mutable std::atomic<std::int64_t> input_bytes_{0};
};

using SharedSetting = std::shared_ptr<const PassSetting>;

// Bytes a task holds per voxel it works on, besides the voxels of its block as read, with a
// margin: bench/run_passes measured about 23 for a filter block of 128 x 286 x 286 (37 with
// the cache's growth during the pass).
inline constexpr std::int64_t statistics_bytes_per_voxel_c = 2;
inline constexpr std::int64_t filter_bytes_per_voxel_c = 32;

[[nodiscard]] Pass StatisticsPass(const SharedSetting& setting);
// With clip_percentile, the reads of the select after the first (none for 8- and 16-bit
// values): passes of no task once the select has found the value.
[[nodiscard]] std::vector<Pass> ClipSelectPasses(const SharedSetting& setting);
[[nodiscard]] Pass FilterPass(const SharedSetting& setting);
[[nodiscard]] Pass ExtensionClassPass(const SharedSetting& setting);

// Lowers every value of `values` above `limit` (a value of their type) to it.
void ClipTo(AnyVolume& values, double limit);

// The blocks of tasks: full-width bands of chunk depth (statistics), chunks (the others).
[[nodiscard]] std::vector<Block> BandsOfLayout(const ChunkLayout& layout);

}  // namespace glia::chunked
