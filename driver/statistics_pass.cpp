// The statistics pass: the input read once in full-width bands, each band's statistics, block
// maxima and raw chunks written by its task; the merge checks the values and forms the mean
// and the soma thresholds.
#include <cmath>
#include <type_traits>
#include <variant>

#include "driver/chunked_pass_kinds.hpp"
#include "driver/input_values.hpp"
#include "results/projection.hpp"
#include "soma/soma_thresholds.hpp"

namespace glia::chunked {
namespace {

constexpr char pass_name_c[] = "statistics";

template <class T>
void PutStatistics(RecordWriter& record, const ValueStatistics<T>& s) {
  record.Put<bool>(s.max.has_value());
  record.Put<T>(s.max.value_or(T{}));
  record.Put(s.max_count);
  record.Put(static_cast<std::uint64_t>(s.positive_sum));
  record.Put(static_cast<std::uint64_t>(s.positive_sum >> 64));
  record.Put(s.positive_count);
  record.Put<bool>(s.min_non_zero.has_value());
  record.Put<T>(s.min_non_zero.value_or(T{}));
  record.Put(s.low_count);
  record.Put<T>(s.lowest);
  record.Put(s.lowest_at);
  record.Put(s.infinite_count);
  record.Put(s.first_infinite_at);
}

template <class T>
ValueStatistics<T> GetStatistics(RecordReader& record) {
  ValueStatistics<T> s;
  if (record.Get<bool>())
    s.max = record.Get<T>();
  else
    (void)record.Get<T>();
  s.max_count = record.Get<std::int64_t>();
  const auto low = record.Get<std::uint64_t>();
  s.positive_sum = (static_cast<UInt128>(record.Get<std::uint64_t>()) << 64) | low;
  s.positive_count = record.Get<std::uint64_t>();
  if (record.Get<bool>())
    s.min_non_zero = record.Get<T>();
  else
    (void)record.Get<T>();
  s.low_count = record.Get<std::int64_t>();
  s.lowest = record.Get<T>();
  s.lowest_at = record.Get<std::int64_t>();
  s.infinite_count = record.Get<std::int64_t>();
  s.first_infinite_at = record.Get<std::int64_t>();
  return s;
}

void PutAnyStatistics(RecordWriter& record, const AnyValueStatistics& statistics) {
  record.Put<std::int64_t>(static_cast<std::int64_t>(statistics.index()));
  std::visit([&](const auto& typed) { PutStatistics(record, typed); }, statistics);
}

// The alternative of AnyValueStatistics at `index`, read from `record`.
template <std::size_t index = 0>
AnyValueStatistics GetAnyStatistics(RecordReader& record, std::size_t wanted) {
  if constexpr (index < std::variant_size_v<AnyValueStatistics>) {
    if (wanted == index) {
      using Typed = std::variant_alternative_t<index, AnyValueStatistics>;
      return GetStatistics<typename Typed::value_type>(record);
    }
    return GetAnyStatistics<index + 1>(record, wanted);
  } else {
    throw std::runtime_error("a scratch record holds an unknown element type");
  }
}

AnyValueStatistics GetAnyStatistics(RecordReader& record) {
  return GetAnyStatistics<0>(record, static_cast<std::size_t>(record.Get<std::int64_t>()));
}

void PutMaxima(RecordWriter& record, const BlockMaxima& maxima) {
  record.Put(maxima.shape());
  record.Put(maxima.factor());
  record.PutVector(maxima.values());
  record.PutVector(maxima.first_zeros());
}

BlockMaxima GetMaxima(RecordReader& record) {
  const auto shape = record.Get<Shape>();
  const auto factor = record.Get<std::int64_t>();
  std::vector<double> values = record.GetVector<double>();
  std::vector<std::int64_t> first = record.GetVector<std::int64_t>();
  return BlockMaxima(shape, factor, std::move(values), std::move(first));
}

// The statistics of `piece`, whose first voxel is at raster index `first_index`.
AnyValueStatistics StatisticsOfPiece(const AnyVolume& piece, std::int64_t first_index) {
  return std::visit(
      [&](const auto& typed) -> AnyValueStatistics {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        ValueStatistics<T> statistics;
        statistics.Add(std::span<const T>(typed.data(), static_cast<std::size_t>(typed.size())),
                       first_index);
        return statistics;
      },
      piece);
}

// Writes the chunks of raw.zarr that `band` (whole chunks along depth) holds.
void WriteRawChunks(const ChunkStore& raw, const Block& band, const AnyVolume& values) {
  const ChunkGrid& grid = raw.grid();
  for (const ChunkIndex& index : grid.Meeting(band)) {
    const Block chunk = grid.BlockAt(index);
    Block within = chunk;
    within.start[0] -= band.start[0];
    within.stop[0] -= band.start[0];
    std::visit(
        [&](const auto& typed) {
          using T = typename std::decay_t<decltype(typed)>::value_type;
          raw.WriteChunk(index, AnyVolume(Copied(VolumeView<const T>(typed).Part(within))));
        },
        values);
  }
}

void RunStatisticsTask(const PassSetting& setting, std::int64_t index) {
  const ChunkLayout& layout = setting.layout;
  const Block band = BandsOfLayout(layout).at(static_cast<std::size_t>(index));
  Block in_input = band;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    in_input.start[axis] += setting.input.block.start[axis];
    in_input.stop[axis] += setting.input.block.start[axis];
  }
  const AnyVolume values = setting.input.read(in_input);
  const ChunkStore raw = setting.Store("raw", setting.input.element_type);
  WriteRawChunks(raw, band, values);
  BlockMaxima maxima(layout.volume, projection::Factor(layout.volume));
  maxima.Add(values, band.start);
  RecordWriter record;
  PutAnyStatistics(
      record, StatisticsOfPiece(values, band.start[0] * layout.volume.rows * layout.volume.cols));
  PutMaxima(record, maxima);
  record.Save(setting.folder.Partial(pass_name_c, index));
}

// Reads the bands of raw.zarr, counting each whole read in `reads`.
std::function<AnyVolume(const Block&)> CountedReader(const ChunkStore& raw, const Block& whole,
                                                     std::int64_t& reads) {
  return [&raw, whole, &reads](const Block& band) {
    if (band.start == whole.start) ++reads;
    return raw.Read(band);
  };
}

void SaveStatisticsResult(const ScratchFolder& folder, const StatisticsResult& result) {
  RecordWriter record;
  PutAnyStatistics(record, result.statistics);
  record.Put<bool>(result.infinite_values_warning.has_value());
  record.PutText(result.infinite_values_warning.value_or(""));
  record.Put<bool>(result.clip.has_value());
  record.Put(result.clip.value_or(IntensityClip{}));
  record.Put(result.mean);
  record.Put<bool>(result.soma_thresholds.has_value());
  record.Put(result.soma_thresholds.value_or(soma::HysteresisThresholdValues{}));
  PutMaxima(record, result.block_maxima);
  record.Put(result.raw_reads);
  record.Save(folder.Merged(pass_name_c));
}

void MergeStatistics(const PassSetting& setting) {
  const ChunkLayout& layout = setting.layout;
  const std::int64_t bands = static_cast<std::int64_t>(BandsOfLayout(layout).size());
  StatisticsResult result;
  result.block_maxima = BlockMaxima(layout.volume, projection::Factor(layout.volume));
  for (std::int64_t index = 0; index < bands; ++index) {
    RecordReader record(setting.folder.Partial(pass_name_c, index));
    const AnyValueStatistics piece = GetAnyStatistics(record);
    if (index == 0)
      result.statistics = piece;
    else
      std::visit([&](auto& whole) { whole.Merge(std::get<std::decay_t<decltype(whole)>>(piece)); },
                 result.statistics);
    result.block_maxima.Merge(GetMaxima(record));
    record.RequireEnd();
  }
  // The analysed block's positions, as the in-memory checks name them.
  const Block& block = setting.input.block;
  run::RequirePositiveCosts(result.statistics, block, setting.input.source);
  result.infinite_values_warning =
      run::InfiniteValuesWarning(result.statistics, block, setting.input.source);
  const ChunkStore raw = setting.Store("raw", setting.input.element_type);
  const Block whole{{0, 0, 0}, {layout.volume.depths, layout.volume.rows, layout.volume.cols}};
  const std::int64_t band_depths = layout.chunk.depths;
  std::int64_t reads = 0;
  const auto read = CountedReader(raw, whole, reads);
  result.mean = MeanOfMiddleValuesOfBands(result.statistics, whole, band_depths, read);
  result.soma_thresholds = soma::HysteresisThresholdsOfBands(
      result.statistics, result.mean, setting.parameters.soma_low_c, setting.parameters.soma_high_c,
      whole, band_depths, read);
  result.raw_reads = 1 + reads;
  SaveStatisticsResult(setting.folder, result);
}

}  // namespace

Pass StatisticsPass(const SharedSetting& setting) {
  return {pass_name_c,
          [setting] {
            (void)setting->Store("raw", setting->input.element_type);
            return static_cast<std::int64_t>(BandsOfLayout(setting->layout).size());
          },
          [setting](std::int64_t index) { RunStatisticsTask(*setting, index); },
          [setting] { MergeStatistics(*setting); }};
}

StatisticsResult LoadStatisticsResult(const std::filesystem::path& scratch) {
  const ScratchFolder folder(scratch);
  RecordReader record(folder.Merged(pass_name_c));
  StatisticsResult result;
  result.statistics = GetAnyStatistics(record);
  const bool warned = record.Get<bool>();
  std::string warning = record.GetText();
  if (warned) result.infinite_values_warning = std::move(warning);
  const bool clipped = record.Get<bool>();
  const auto clip = record.Get<IntensityClip>();
  if (clipped) result.clip = clip;
  result.mean = record.Get<double>();
  const bool thresholded = record.Get<bool>();
  const auto thresholds = record.Get<soma::HysteresisThresholdValues>();
  if (thresholded) result.soma_thresholds = thresholds;
  result.block_maxima = GetMaxima(record);
  result.raw_reads = record.Get<std::int64_t>();
  record.RequireEnd();
  return result;
}

}  // namespace glia::chunked
