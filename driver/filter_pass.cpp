// The filter pass: for every chunk, the grown block of raw.zarr normalised twice, the soma
// class map of its core and the enhanced volume and scale map of its core; the merge forms the
// extension thresholds from the responses' range. Then the extension class pass: the class map
// of every chunk of enhanced.zarr and the counts of the response histogram.
#include <optional>
#include <span>
#include <variant>

#include "driver/chunked_pass_kinds.hpp"
#include "extension/enhancement_blocks.hpp"
#include "extension/filter_blocks.hpp"
#include "extension/response_range.hpp"
#include "model/tracing.hpp"
#include "platform/system/number_format.hpp"
#include "results/response_histogram.hpp"
#include "soma/soma_class_blocks.hpp"
#include "soma/soma_thresholds.hpp"

namespace glia::chunked {
namespace {

constexpr char filter_name_c[] = "filter";
constexpr char class_name_c[] = "extension-class";

// The class maps are kept as uint8, 0, 1 and 2.
Volume<std::uint8_t> AsStored(const BinaryMap& classes) {
  Volume<std::uint8_t> stored(classes.shape());
  for (std::int64_t i = 0, n = classes.size(); i < n; ++i)
    stored[i] = static_cast<std::uint8_t>(classes[i]);
  return stored;
}

std::span<const float> ValuesOf(const Volume<float>& volume) {
  return {volume.data(), static_cast<std::size_t>(volume.size())};
}

template <class T>
Volume<T> CoreOf(const Volume<T>& grown_values, const Block& within) {
  return Copied(VolumeView<const T>(grown_values).Part(within));
}

void RunFilterTask(const PassSetting& setting, std::int64_t index) {
  const StatisticsResult& statistics = setting.Statistics();
  const ChunkStore raw = setting.Store("raw", setting.input.element_type);
  // The chunks of the maps; raw.zarr's may be thinner (ChunkLayout::band_depths).
  const ChunkGrid grid(setting.layout.volume, setting.layout.chunk);
  const ChunkIndex at = grid.IndexAt(index);
  const Block core = grid.BlockAt(at);
  const std::array<std::int64_t, 3> top_hat = ExtensionSettings(setting.parameters).top_hat;
  const Block grown = Grown(core, extension::EnhancementHalo(top_hat), grid.volume());
  AnyVolume values = raw.Read(grown);
  if (const auto& clip = statistics.clip; clip && clip->counted > 0) ClipTo(values, clip->value);
  const Block within = CoreWithin(grown, core);
  const AnyVolume core_values =
      std::visit([&](const auto& typed) { return AnyVolume(CoreOf(typed, within)); }, values);
  // Without thresholds (no non-zero value) no voxel is in a class.
  setting.Store("soma_class", ElementType::uint8)
      .WriteChunk(at, statistics.soma_thresholds
                          ? AsStored(soma::ClassOfBlock(core_values, statistics.mean,
                                                        *statistics.soma_thresholds))
                          : Volume<std::uint8_t>(core.shape(), 0));
  const auto [enhanced, scales] =
      extension::EnhancedOfBlock(setting.context, values, statistics.mean, grown, core, top_hat);
  values = {};
  setting.Store("enhanced", ElementType::float32).WriteChunk(at, enhanced);
  setting.Store("scales", ElementType::float32).WriteChunk(at, scales);
  RecordWriter record;
  record.Put(extension::RangeOf(ValuesOf(enhanced)));
  if (const auto bright = BrightVoxelThresholds(statistics, setting.parameters.soma_high_c))
    record.Put(volume_warnings::BrightVoxelsOfBlock(core_values, statistics.mean, core,
                                                    grid.volume(), *bright));
  record.Save(setting.folder.Partial(filter_name_c, index));
}

void MergeFilter(const PassSetting& setting) {
  const std::int64_t chunks = ChunkGrid(setting.layout.volume, setting.layout.chunk).size();
  const bool counted =
      BrightVoxelThresholds(setting.Statistics(), setting.parameters.soma_high_c).has_value();
  extension::ResponseRange whole;
  volume_warnings::BrightVoxelCounts bright;
  for (std::int64_t index = 0; index < chunks; ++index) {
    RecordReader record(setting.folder.Partial(filter_name_c, index));
    whole.Merge(record.Get<extension::ResponseRange>());
    if (counted) bright.Merge(record.Get<volume_warnings::BrightVoxelCounts>());
    record.RequireEnd();
  }
  const std::optional<extension::HysteresisThresholdValues> thresholds =
      extension::ThresholdsOfRange(whole, setting.parameters.ext_low_c,
                                   setting.parameters.ext_high_c);
  RecordWriter result;
  result.Put<bool>(thresholds.has_value());
  result.Put(thresholds.value_or(extension::HysteresisThresholdValues{}));
  result.Put<bool>(counted);
  result.Put(bright);
  result.Save(setting.folder.Merged(filter_name_c));
  std::string lines;
  for (const double scale :
       frangi_3d::detail::ScaleSequence(extension::DetectionVesselness().scales))
    lines += "    scale=" + ShortestDecimal(scale) + "\n";
  RecordWriter console;
  console.PutText(lines);
  console.Save(setting.folder.Console(filter_name_c));
}

void RunClassTask(const PassSetting& setting, std::int64_t index) {
  const FilterResult& filter = setting.Filter();
  const ChunkStore enhanced = setting.Store("enhanced", ElementType::float32);
  const ChunkIndex at = enhanced.grid().IndexAt(index);
  const ChunkCache::Chunk chunk = enhanced.ReadChunk(at);
  const auto& values = std::get<Volume<float>>(*chunk);
  Volume<std::uint8_t> classes(values.shape(), 0);
  RecordWriter record;
  if (const auto& t = filter.extension_thresholds) {
    classes = AsStored(extension::ClassOfBlock(values, *t));
    std::vector<std::int64_t> counts(response_histogram::bins_c, 0);
    response_histogram::Count(ValuesOf(values), response_histogram::Edges(*t), counts);
    record.PutVector(counts);
  } else {
    record.PutVector(std::vector<std::int64_t>{});
  }
  setting.Store("extension_class", ElementType::uint8).WriteChunk(at, classes);
  record.Save(setting.folder.Partial(class_name_c, index));
}

void MergeClass(const PassSetting& setting) {
  const std::int64_t chunks = ChunkGrid(setting.layout.volume, setting.layout.chunk).size();
  std::vector<std::int64_t> whole;
  for (std::int64_t index = 0; index < chunks; ++index) {
    RecordReader record(setting.folder.Partial(class_name_c, index));
    const std::vector<std::int64_t> counts = record.GetVector<std::int64_t>();
    record.RequireEnd();
    if (whole.empty()) whole.assign(counts.size(), 0);
    for (std::size_t k = 0; k < counts.size() && k < whole.size(); ++k) whole[k] += counts[k];
  }
  RecordWriter result;
  result.PutVector(whole);
  result.Save(setting.folder.Merged(class_name_c));
}

std::int64_t ChunkCount(const PassSetting& setting) {
  return ChunkGrid(setting.layout.volume, setting.layout.chunk).size();
}

}  // namespace

std::optional<soma::HysteresisThresholdValues> BrightVoxelThresholds(
    const StatisticsResult& statistics, double soma_high_c) {
  const auto& t = statistics.soma_thresholds;
  if (!t) return std::nullopt;
  return soma::ThresholdsOfRange(soma::NormalisedRange{t->smallest_non_zero, t->largest},
                                 soma_high_c, soma_high_c);
}

Pass FilterPass(const SharedSetting& setting) {
  Pass pass;
  pass.name = filter_name_c;
  pass.task_count = [setting] {
    (void)setting->Store("soma_class", ElementType::uint8);
    for (const char* map : {"enhanced", "scales"}) (void)setting->Store(map, ElementType::float32);
    return ChunkCount(*setting);
  };
  pass.run_task = [setting](std::int64_t index) { RunFilterTask(*setting, index); };
  pass.merge = [setting] { MergeFilter(*setting); };
  return pass;
}

Pass ExtensionClassPass(const SharedSetting& setting) {
  Pass pass;
  pass.name = class_name_c;
  pass.task_count = [setting] {
    (void)setting->Store("extension_class", ElementType::uint8);
    return ChunkCount(*setting);
  };
  pass.run_task = [setting](std::int64_t index) { RunClassTask(*setting, index); };
  pass.merge = [setting] { MergeClass(*setting); };
  return pass;
}

FilterResult LoadFilterResult(const std::filesystem::path& scratch) {
  RecordReader record(ScratchFolder(scratch).Merged(filter_name_c));
  FilterResult result;
  const bool any = record.Get<bool>();
  const auto thresholds = record.Get<extension::HysteresisThresholdValues>();
  const bool counted = record.Get<bool>();
  const auto bright = record.Get<volume_warnings::BrightVoxelCounts>();
  record.RequireEnd();
  if (any) result.extension_thresholds = thresholds;
  if (counted) result.bright_voxels = bright;
  return result;
}

ExtensionClassResult LoadExtensionClassResult(const std::filesystem::path& scratch) {
  RecordReader record(ScratchFolder(scratch).Merged(class_name_c));
  ExtensionClassResult result{record.GetVector<std::int64_t>()};
  record.RequireEnd();
  return result;
}

}  // namespace glia::chunked
