// The filter pass: for every chunk, the grown block of raw.zarr normalised twice, the soma
// class map of its core and the enhanced volume and scale map of its core; the merge forms the
// extension thresholds from the responses' range. Then the extension class pass: the class map
// of every chunk of enhanced.zarr and the counts of the response histogram.
#include <cmath>
#include <limits>
#include <ostream>
#include <streambuf>
#include <type_traits>
#include <variant>

#include "driver/chunked_pass_kinds.hpp"
#include "extension/enhancement_blocks.hpp"
#include "model/tracing.hpp"
#include "platform/imaging/intensity.hpp"
#include "platform/system/number_format.hpp"
#include "results/response_histogram.hpp"
#include "soma/soma_thresholds.hpp"

namespace glia::chunked {
namespace {

constexpr char filter_name_c[] = "filter";
constexpr char class_name_c[] = "extension-class";

// Discards the scale lines of a block's run: the merge writes them once.
class DiscardingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// The class of a value against thresholds low <= high: 2 above high, 1 above low only, else 0,
// the comparisons of the hysteresis on the whole volume (not-a-number is in no class).
template <class T>
std::uint8_t ClassOf(T v, T low, T high) {
  return v > high ? 2 : v > low ? 1 : 0;
}

// The soma class map of a raw block normalised as soma::NormalizedImage does with `mean`.
Volume<std::uint8_t> SomaClassOfBlock(const AnyVolume& raw, double mean,
                                      const std::optional<soma::HysteresisThresholdValues>& t) {
  Volume<std::uint8_t> classes(ShapeOf(raw), 0);
  if (!t) return classes;
  std::visit(
      [&](const auto& typed) {
        for (std::int64_t i = 0, n = typed.size(); i < n; ++i)
          classes[i] = ClassOf(soma::NormalisedValue(typed[i], mean), t->low, t->high);
      },
      raw);
  return classes;
}

// The core of the enhanced volume and scale map of a grown raw block.
frangi_3d::Enhancement EnhancedOfBlock(const RunContext& context, const AnyVolume& raw_grown,
                                       double mean, const Block& grown, const Block& core,
                                       const std::array<std::int64_t, 3>& top_hat) {
  DiscardingBuffer discarded;
  std::ostream silent(&discarded);
  const auto [enhanced, scales] =
      extension::EnhancedForDetection(context, DividedBy(raw_grown, mean), false, silent, top_hat);
  const Block within = CoreWithin(grown, core);
  return {Copied(VolumeView<const float>(enhanced).Part(within)),
          Copied(VolumeView<const float>(scales).Part(within))};
}

// The smallest positive and the largest response of a block or of the whole, merged exactly.
struct ResponseRange {
  bool any = false;
  float largest = -std::numeric_limits<float>::infinity();
  bool any_positive = false;
  float smallest_positive = std::numeric_limits<float>::infinity();

  void Add(const Volume<float>& values) {
    for (const float v : values.values()) {
      if (v > largest) largest = v;
      any = any || v == v;
      if (v > 0.0f) {
        any_positive = true;
        if (v < smallest_positive) smallest_positive = v;
      }
    }
  }
  void Merge(const ResponseRange& other) {
    any = any || other.any;
    if (other.largest > largest) largest = other.largest;
    any_positive = any_positive || other.any_positive;
    if (other.smallest_positive < smallest_positive) smallest_positive = other.smallest_positive;
  }
};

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
  setting.Store("soma_class", ElementType::uint8)
      .WriteChunk(at, SomaClassOfBlock(core_values, statistics.mean, statistics.soma_thresholds));
  const auto [enhanced, scales] =
      EnhancedOfBlock(setting.context, values, statistics.mean, grown, core, top_hat);
  values = {};
  setting.Store("enhanced", ElementType::float32).WriteChunk(at, enhanced);
  setting.Store("scales", ElementType::float32).WriteChunk(at, scales);
  ResponseRange range;
  range.Add(enhanced);
  RecordWriter record;
  record.Put(range);
  record.Save(setting.folder.Partial(filter_name_c, index));
}

void MergeFilter(const PassSetting& setting) {
  const std::int64_t chunks = ChunkGrid(setting.layout.volume, setting.layout.chunk).size();
  ResponseRange whole;
  for (std::int64_t index = 0; index < chunks; ++index) {
    RecordReader record(setting.folder.Partial(filter_name_c, index));
    whole.Merge(record.Get<ResponseRange>());
    record.RequireEnd();
  }
  RecordWriter result;
  result.Put<bool>(whole.any_positive);
  const double low = setting.parameters.ext_low_c, high = setting.parameters.ext_high_c;
  // As extension::HysteresisThresholds forms them on the whole volume.
  result.Put(extension::HysteresisThresholdValues{
      whole.smallest_positive, whole.largest,
      static_cast<float>(low * static_cast<double>(whole.smallest_positive)),
      static_cast<float>(high * static_cast<double>(whole.largest))});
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
    const float low = std::min(t->low, t->high);
    for (std::int64_t i = 0, n = values.size(); i < n; ++i)
      classes[i] = ClassOf(values[i], low, t->high);
    std::vector<std::int64_t> counts(response_histogram::bins_c, 0);
    response_histogram::Count(
        std::span<const float>(values.data(), static_cast<std::size_t>(values.size())),
        response_histogram::Edges(*t), counts);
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
  record.RequireEnd();
  if (any) result.extension_thresholds = thresholds;
  return result;
}

ExtensionClassResult LoadExtensionClassResult(const std::filesystem::path& scratch) {
  RecordReader record(ScratchFolder(scratch).Merged(class_name_c));
  ExtensionClassResult result{record.GetVector<std::int64_t>()};
  record.RequireEnd();
  return result;
}

}  // namespace glia::chunked
