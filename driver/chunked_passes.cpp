#include "driver/chunked_passes.hpp"

#include <algorithm>
#include <cstdlib>

#include "driver/chunked_pass_kinds.hpp"
#include "driver/chunked_tasks.hpp"
#include "driver/memory_estimate.hpp"
#include "driver/run_setup.hpp"
#include "extension/enhancement_blocks.hpp"
#include "model/tracing.hpp"
#include "platform/io/volume_source.hpp"
#include "platform/system/memory_amount.hpp"

namespace glia::chunked {

namespace fs = std::filesystem;

namespace {

// The voxels of a filter block of `chunk` grown by the filters' reach, in a volume of `volume`.
std::int64_t GrownVoxels(const Shape& chunk, const Shape& volume, const Reach& halo) {
  return std::min(volume.depths, chunk.depths + 2 * halo.depths) *
         std::min(volume.rows, chunk.rows + 2 * halo.rows) *
         std::min(volume.cols, chunk.cols + 2 * halo.cols);
}

std::int64_t FilterTaskBytes(const Shape& chunk, const Shape& volume, ElementType type,
                             const Reach& halo) {
  return GrownVoxels(chunk, volume, halo) * (BytesOf(type) + filter_bytes_per_voxel_c);
}

std::int64_t BandBytes(std::int64_t depths, const Shape& volume, ElementType type) {
  return depths * volume.rows * volume.cols * (BytesOf(type) + statistics_bytes_per_voxel_c);
}

}  // namespace

ChunkStore PassSetting::Store(const std::string& map, ElementType type) const {
  const std::lock_guard<std::mutex> hold(lock_);
  if (const auto kept = stores_.find(map); kept != stores_.end()) return kept->second;
  const fs::path path = folder.Store(map);
  // Only raw.zarr is read through its cache by blocks that overlap; the others are read a
  // chunk at a time.
  const std::int64_t cache = map == "raw" ? CacheBytes() : 0;
  const bool exists = fs::exists(path / ".zattrs") || fs::exists(path / ".zarray");
  ChunkStore store = [&] {
    if (exists) return ChunkStore::Open(path, cache);
    Shape chunk = layout.chunk;
    if (map == "raw") chunk.depths = layout.band_depths;
    return ChunkStore::Create(path, {.shape = layout.volume, .chunk = chunk, .element_type = type},
                              cache);
  }();
  return stores_.emplace(map, std::move(store)).first->second;
}

std::int64_t PassSetting::BytesRead() const {
  const std::lock_guard<std::mutex> hold(lock_);
  std::int64_t bytes = input_bytes_.load();
  for (const auto& [map, store] : stores_) {
    const Shape chunk = store.grid().chunk();
    bytes += store.decoded_chunks() * chunk.size() * BytesOf(store.element_type());
  }
  return bytes;
}

const StatisticsResult& PassSetting::Statistics() const {
  const std::lock_guard<std::mutex> hold(lock_);
  if (!statistics_) statistics_ = LoadStatisticsResult(folder.root());
  return *statistics_;
}

const FilterResult& PassSetting::Filter() const {
  const std::lock_guard<std::mutex> hold(lock_);
  if (!filter_) filter_ = LoadFilterResult(folder.root());
  return *filter_;
}

std::int64_t PassSetting::InFlight(std::int64_t task_bytes) const {
  const std::int64_t room = layout.memory_limit_bytes - CacheBytes();
  return std::clamp<std::int64_t>(room / std::max<std::int64_t>(1, task_bytes), 1, layout.threads);
}

void ClipTo(AnyVolume& values, double limit) {
  std::visit(
      [&](auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        const T top = static_cast<T>(limit);
        for (T& v : typed.values())
          if (v > top) v = top;
      },
      values);
}

std::vector<Block> BandsOfLayout(const ChunkLayout& layout) {
  const Block whole{{0, 0, 0}, {layout.volume.depths, layout.volume.rows, layout.volume.cols}};
  return BandsOf(whole, layout.band_depths);
}

Shape ChosenChunkShape(const Shape& volume, ElementType element_type,
                       std::int64_t memory_limit_bytes, int threads) {
  const Reach halo = extension::EnhancementHalo(ExtensionSettings(RunParameters{}).top_hat);
  for (std::int64_t side = 1024; side > 32; side /= 2) {
    const Shape chunk{std::min(volume.depths, side), side, side};
    if (threads * FilterTaskBytes(chunk, volume, element_type, halo) <= memory_limit_bytes / 4 * 3)
      return chunk;
  }
  return {std::min<std::int64_t>(volume.depths, 32), 32, 32};
}

ChunkLayout LayoutOf(const RunParameters& parameters, const Shape& volume, ElementType element_type,
                     std::int64_t memory_limit_bytes, int threads) {
  ChunkLayout layout;
  layout.volume = volume;
  layout.memory_limit_bytes = memory_limit_bytes;
  layout.threads = std::max(1, threads);
  const Shape asked =
      parameters.chunk_shape
          ? Shape{(*parameters.chunk_shape)[0], (*parameters.chunk_shape)[1],
                  (*parameters.chunk_shape)[2]}
          : ChosenChunkShape(volume, element_type, memory_limit_bytes, layout.threads);
  layout.chunk = ChunkGrid(volume, asked).chunk();
  layout.band_depths = layout.chunk.depths;
  while (layout.band_depths > 1 &&
         BandBytes(layout.band_depths, volume, element_type) > memory_limit_bytes / 4 * 3)
    layout.band_depths = (layout.band_depths + 1) / 2;
  return layout;
}

ChunkLayout LayoutInFolder(const RunParameters& parameters, const Shape& volume,
                           ElementType element_type, const fs::path& scratch, int threads) {
  const fs::path path = ScratchFolder(scratch).Merged("layout");
  if (fs::exists(path)) {
    RecordReader record(path);
    const auto layout = record.Get<ChunkLayout>();
    record.RequireEnd();
    if (layout.volume != volume)
      throw std::runtime_error("the scratch folder '" + scratch.string() + "' holds a run over " +
                               layout.volume.str() + " voxels, not " + volume.str());
    return layout;
  }
  const ChunkLayout layout =
      LayoutOf(parameters, volume, element_type, MemoryLimitOf(parameters), threads);
  RecordWriter record;
  record.Put(layout);
  record.Save(path);
  return layout;
}

std::int64_t MemoryLimitOf(const RunParameters& parameters) {
  // The parameter file's reader has checked the setting.
  if (parameters.memory_limit) return MemoryAmount(*parameters.memory_limit).value_or(1);
  if (const char* setting = std::getenv("GLIALINK_MEMORY_LIMIT");
      setting != nullptr && *setting != '\0') {
    if (const std::optional<std::int64_t> bytes = MemoryAmount(setting); bytes && *bytes > 0)
      return *bytes;
    throw std::runtime_error(std::string("GLIALINK_MEMORY_LIMIT='") + setting +
                             "' is not a memory amount above 0 (bytes, or a number followed by "
                             "K, M, G or T)");
  }
  return memory_estimate::AvailableBytes();
}

ChunkedInput InputOf(const RunParameters& parameters) {
  const VolumeSelection selection = run::SelectionOf(parameters);
  const VolumeSource file(parameters.data_path, selection);
  ChunkedInput input;
  input.input_shape = file.info().shape;
  input.element_type = file.info().element_type;
  input.block = run::AnalysedBlock(input.input_shape, parameters.region);
  // A reader of its own for every read: the format readers are not shared between threads.
  input.read = [path = parameters.data_path, selection](const Block& block) {
    return VolumeSource(path, selection).Read(block);
  };
  input.source = "the volume file '" + parameters.data_path + "'";
  return input;
}

std::vector<Pass> PassesOver(const RunParameters& parameters, const ChunkedInput& input,
                             const ChunkLayout& layout, const fs::path& scratch,
                             const RunContext& context) {
  const auto setting =
      std::make_shared<const PassSetting>(parameters, input, layout, scratch, context);
  const Reach halo = extension::EnhancementHalo(ExtensionSettings(parameters).top_hat);
  const std::int64_t band_in_flight =
      setting->InFlight(BandBytes(layout.band_depths, layout.volume, input.element_type));
  std::vector<Pass> passes{StatisticsPass(setting)};
  for (Pass& select : ClipSelectPasses(setting)) passes.push_back(std::move(select));
  for (Pass& pass : passes) pass.in_flight = band_in_flight;
  passes.push_back(FilterPass(setting));
  passes.back().in_flight =
      setting->InFlight(FilterTaskBytes(layout.chunk, layout.volume, input.element_type, halo));
  passes.push_back(ExtensionClassPass(setting));
  passes.back().in_flight = setting->InFlight(layout.chunk.size() * 6);
  for (Pass& pass : passes) pass.bytes_read = [setting] { return setting->BytesRead(); };
  return passes;
}

std::vector<Pass> PassesOf(const RunParameters& parameters, const fs::path& scratch,
                           const RunContext& context) {
  const ChunkedInput input = InputOf(parameters);
  const ChunkLayout layout = LayoutInFolder(parameters, input.block.shape(), input.element_type,
                                            scratch, context.threads().count());
  return PassesOver(parameters, input, layout, scratch, context);
}

void RunPass(const Pass& pass) { (void)RunPassWithMarkers(pass, nullptr); }

}  // namespace glia::chunked
