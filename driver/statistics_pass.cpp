// The statistics pass: the input read once in full-width bands, each band's statistics, block
// maxima and raw chunks written by its task; the merge checks the values and forms the mean
// and the soma thresholds.
#include <cmath>
#include <type_traits>
#include <variant>

#include "driver/chunked_pass_kinds.hpp"
#include "driver/input_values.hpp"
#include "driver/percentile_select.hpp"
#include "results/projection.hpp"
#include "soma/soma_thresholds.hpp"

namespace glia::chunked {
namespace {

constexpr char pass_name_c[] = "statistics";
constexpr char select_name_c[] = "clip";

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

void PutBins(RecordWriter& record, const std::vector<std::int64_t>& counts) {
  std::vector<std::uint32_t> bins;
  std::vector<std::int64_t> values;
  for (const auto& [bin, count] : Sparse(counts)) {
    bins.push_back(bin);
    values.push_back(count);
  }
  record.PutVector(bins);
  record.PutVector(values);
}

// Adds the counts of a record to `counts` (dense).
void AddBins(RecordReader& record, std::vector<std::int64_t>& counts) {
  const std::vector<std::uint32_t> bins = record.GetVector<std::uint32_t>();
  const std::vector<std::int64_t> values = record.GetVector<std::int64_t>();
  if (bins.size() != values.size())
    throw std::runtime_error("a scratch record of the clip holds unpaired counts");
  for (std::size_t k = 0; k < bins.size(); ++k) {
    if (bins[k] >= counts.size())
      throw std::runtime_error("a scratch record of the clip holds a bin out of range");
    counts[bins[k]] += values[k];
  }
}

int KeyBitsOf(ElementType type) { return 8 * BytesOf(type); }

// The counts of the select's read at `state` of `piece`.
std::vector<std::int64_t> LevelCounts(const AnyVolume& piece, const SelectState& state) {
  std::vector<std::int64_t> counts(BinsOfLevel(KeyBitsOf(ElementTypeOf(piece)), state.level), 0);
  std::visit([&](const auto& typed) { CountLevel(typed, state, counts); }, piece);
  return counts;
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
  setting.CountInputBytes(band.shape().size() * BytesOf(setting.input.element_type));
  const ChunkStore raw = setting.Store("raw", setting.input.element_type);
  WriteRawChunks(raw, band, values);
  BlockMaxima maxima(layout.volume, projection::Factor(layout.volume));
  maxima.Add(values, band.start);
  RecordWriter record;
  PutAnyStatistics(
      record, StatisticsOfPiece(values, band.start[0] * layout.volume.rows * layout.volume.cols));
  PutMaxima(record, maxima);
  if (setting.parameters.clip_percentile) PutBins(record, LevelCounts(values, SelectState{}));
  record.Save(setting.folder.Partial(pass_name_c, index));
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

// The statistics of the values clipped to `limit`, from those of the values as read: exact
// from the counts of every value for 8- and 16-bit integers (`all_counts`), from the range for
// float values (their mean takes a read of its own), from one more read of the clipped values
// for wider integers (`statistics_of_clipped`).
template <class T>
AnyValueStatistics ClippedStatistics(
    const ValueStatistics<T>& raw, T limit, const SelectState& state,
    const std::vector<std::int64_t>& all_counts,
    const std::function<AnyValueStatistics()>& statistics_of_clipped) {
  if constexpr (std::is_integral_v<T> && key_bits_c < T >> 16) {
    (void)raw, (void)limit, (void)state, (void)all_counts;
    return statistics_of_clipped();
  } else {
    ValueStatistics<T> clipped = raw;
    clipped.max = limit;
    clipped.max_count = state.above + state.equal;
    if constexpr (std::is_floating_point_v<T>) {
      // Values above the limit become the limit; the smallest non-zero value stays unless every
      // non-zero value lay above it.
      if (raw.min_non_zero && *raw.min_non_zero > limit)
        clipped.min_non_zero = limit != T(0) ? std::optional<T>(limit) : std::nullopt;
    } else {
      clipped.positive_sum = 0;
      clipped.positive_count = 0;
      clipped.min_non_zero.reset();
      for (std::size_t bin = 0; bin < all_counts.size(); ++bin) {
        if (all_counts[bin] == 0) continue;
        const T v = std::min(ValueOfKey<T>(bin), limit);
        const auto count = static_cast<std::uint64_t>(all_counts[bin]);
        if (v > 0) {
          clipped.positive_sum += static_cast<UInt128>(v) * count;
          clipped.positive_count += count;
        }
        if (v != 0 && (!clipped.min_non_zero || v < *clipped.min_non_zero))
          clipped.min_non_zero = v;
      }
    }
    return clipped;
  }
}

// Forms the clip (with clip_percentile, from the select's last `state`; `all_counts` the
// counts of its first read), the mean and the soma thresholds, and saves the result.
void FinishStatistics(const PassSetting& setting, StatisticsResult result,
                      const std::optional<SelectState>& state,
                      const std::vector<std::int64_t>& all_counts) {
  const ChunkLayout& layout = setting.layout;
  const ChunkStore raw = setting.Store("raw", setting.input.element_type);
  const Block whole{{0, 0, 0}, {layout.volume.depths, layout.volume.rows, layout.volume.cols}};
  std::int64_t reads = 0;
  std::optional<double> limit;
  const std::function<AnyVolume(const Block&)> read = [&](const Block& band) {
    if (band.start == whole.start) ++reads;
    AnyVolume values = raw.Read(band);
    if (limit) ClipTo(values, *limit);
    return values;
  };
  AnyValueStatistics statistics = result.statistics;
  if (state) {
    const double p = *setting.parameters.clip_percentile;
    result.clip = IntensityClip{p, 0.0, 0, state->counted};
    if (state->counted > 0)
      std::visit(
          [&](const auto& typed) {
            using T = typename std::decay_t<decltype(typed)>::value_type;
            const T value = ValueOfKey<T>(state->prefix);
            result.clip =
                IntensityClip{p, static_cast<double>(value), state->above, state->counted};
            limit = static_cast<double>(value);
            statistics = ClippedStatistics(typed, value, *state, all_counts, [&] {
              return StatisticsOfBands(whole, layout.band_depths, read);
            });
          },
          result.statistics);
  }
  result.mean = MeanOfMiddleValuesOfBands(statistics, whole, layout.band_depths, read);
  result.soma_thresholds = soma::HysteresisThresholdsOfBands(
      statistics, result.mean, setting.parameters.soma_low_c, setting.parameters.soma_high_c, whole,
      layout.band_depths, read);
  // The input, each read of the select after the first, and the reads here.
  result.raw_reads = 1 + (state ? std::max(0, state->level - 1) : 0) + reads;
  SaveStatisticsResult(setting.folder, result);
}

void SaveSelectState(const ScratchFolder& folder, const SelectState& state) {
  RecordWriter record;
  record.Put(state);
  record.Save(folder.Merged(select_name_c));
}

SelectState LoadSelectState(const ScratchFolder& folder) {
  RecordReader record(folder.Merged(select_name_c));
  const auto state = record.Get<SelectState>();
  record.RequireEnd();
  return state;
}

// After a read of the select: the result once the state has every bit of the value, or when
// no value was counted; else the state for the next read.
void AfterSelectRead(const PassSetting& setting, const StatisticsResult& result,
                     const SelectState& state, const std::vector<std::int64_t>& first_counts) {
  SaveSelectState(setting.folder, state);
  if (state.counted == 0 || state.level == SelectLevels(KeyBitsOf(setting.input.element_type)))
    FinishStatistics(setting, result, state, first_counts);
}

void MergeStatistics(const PassSetting& setting) {
  const ChunkLayout& layout = setting.layout;
  const std::int64_t bands = static_cast<std::int64_t>(BandsOfLayout(layout).size());
  const bool clip = setting.parameters.clip_percentile.has_value();
  const int bits = KeyBitsOf(setting.input.element_type);
  std::vector<std::int64_t> counts(clip ? BinsOfLevel(bits, 0) : 0, 0);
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
    if (clip) AddBins(record, counts);
    record.RequireEnd();
  }
  // The analysed block's positions, as the in-memory checks name them.
  const Block& block = setting.input.block;
  run::RequirePositiveCosts(result.statistics, block, setting.input.source);
  result.infinite_values_warning =
      run::InfiniteValuesWarning(result.statistics, block, setting.input.source);
  result.raw_reads = 1;
  if (!clip) {
    FinishStatistics(setting, std::move(result), std::nullopt, {});
    return;
  }
  // The statistics as read, for the merge of the select's last read.
  SaveStatisticsResult(setting.folder, result);
  AfterSelectRead(setting, result,
                  Advanced(SelectState{}, counts, bits, *setting.parameters.clip_percentile),
                  counts);
}

// A read of the select after the first: its state, from the merge before, says what to count.
void RunSelectTask(const PassSetting& setting, std::int64_t index) {
  const SelectState state = LoadSelectState(setting.folder);
  const Block band = BandsOfLayout(setting.layout).at(static_cast<std::size_t>(index));
  RecordWriter record;
  PutBins(record, LevelCounts(setting.Store("raw", setting.input.element_type).Read(band), state));
  record.Save(setting.folder.Partial(select_name_c + std::to_string(state.level), index));
}

void MergeSelect(const PassSetting& setting) {
  const SelectState state = LoadSelectState(setting.folder);
  const int bits = KeyBitsOf(setting.input.element_type);
  std::vector<std::int64_t> counts(BinsOfLevel(bits, state.level), 0);
  const std::int64_t bands = static_cast<std::int64_t>(BandsOfLayout(setting.layout).size());
  for (std::int64_t index = 0; index < bands; ++index) {
    RecordReader record(setting.folder.Partial(select_name_c + std::to_string(state.level), index));
    AddBins(record, counts);
    record.RequireEnd();
  }
  AfterSelectRead(setting, LoadStatisticsResult(setting.folder.root()),
                  Advanced(state, counts, bits, *setting.parameters.clip_percentile), {});
}

// Whether the select stands before its read `level`: values were counted and the reads
// before found no value alone.
bool SelectReads(const PassSetting& setting, int level) {
  if (!std::filesystem::exists(setting.folder.Merged(select_name_c))) return false;
  const SelectState state = LoadSelectState(setting.folder);
  return state.counted > 0 && state.level == level;
}

}  // namespace

Pass StatisticsPass(const SharedSetting& setting) {
  Pass pass;
  pass.name = pass_name_c;
  pass.task_count = [setting] {
    (void)setting->Store("raw", setting->input.element_type);
    return static_cast<std::int64_t>(BandsOfLayout(setting->layout).size());
  };
  pass.run_task = [setting](std::int64_t index) { RunStatisticsTask(*setting, index); };
  pass.merge = [setting] { MergeStatistics(*setting); };
  return pass;
}

std::vector<Pass> ClipSelectPasses(const SharedSetting& setting) {
  std::vector<Pass> passes;
  if (!setting->parameters.clip_percentile) return passes;
  const int levels = SelectLevels(KeyBitsOf(setting->input.element_type));
  for (int level = 1; level < levels; ++level) {
    Pass pass;
    pass.name = select_name_c + std::to_string(level);
    pass.task_count = [setting, level]() -> std::int64_t {
      if (!SelectReads(*setting, level)) return 0;
      return static_cast<std::int64_t>(BandsOfLayout(setting->layout).size());
    };
    pass.run_task = [setting](std::int64_t index) { RunSelectTask(*setting, index); };
    pass.merge = [setting, level] {
      if (SelectReads(*setting, level)) MergeSelect(*setting);
    };
    passes.push_back(std::move(pass));
  }
  return passes;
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
