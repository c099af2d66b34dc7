// Chunk stores and the input statistics over bands of planes.
//
// Store: every chunk of a 32 x 512 x 512 volume written, then read back through a cache too
// small to hold them (each chunk decoded once), on 1 and 4 threads, for each codec; chunks of
// 64 x 64 x 64. Volumes: the enhanced volume of the extension stage on the cropped example
// (float32, mostly exact zeros) and the raw example (uint16 noise, somas and processes).
// Counters: MB_per_s of the volume's own bytes, ratio = volume bytes / bytes on disk.
//
// Statistics: StatisticsOfBands over the raw example, in bands of 8 planes, from memory and
// from its TIFF file (each page decoded once); voxels_per_s. Mean: MeanOfMiddleValues on a
// volume in memory.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "bench/example_file.hpp"
#include "extension/frangi_3d.hpp"
#include "platform/imaging/grey_morphology.hpp"
#include "platform/imaging/intensity.hpp"
#include "platform/imaging/value_statistics.hpp"
#include "platform/io/chunk_store.hpp"
#include "platform/io/volume_source.hpp"
#include "platform/system/parallel.hpp"
#include "tests/support/cropped_volume.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

// Progress to nowhere, loops inline.
const RunContext one_thread(1);

const AnyVolume& RawVolume() {
  static const AnyVolume raw = Cropped(example_volume::Generated({}).volume, 512, 512);
  return raw;
}

const AnyVolume& EnhancedVolume() {
  static const AnyVolume enhanced = [] {
    const AnyVolume& raw = RawVolume();
    const Volume<float> top_hat = Converted<float>(
        WhiteTopHat2x2x2(DividedBy(raw, MeanOfMiddleValues(raw)), EdgeRule::OutsideIsZero));
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    Volume<float> out = frangi_3d::FrangiEnhancement(one_thread, top_hat,
                                                     {.scales = {0.1, 3.0, 1.0},
                                                      .alpha = 0.8,
                                                      .beta = 0.5,
                                                      .c = 500.0,
                                                      .bright_on_dark = true},
                                                     frangi_3d::Execution::Sequential)
                            .first;
    std::cout.rdbuf(saved);
    return AnyVolume(std::move(out));
  }();
  return enhanced;
}

const AnyVolume& VolumeOf(std::int64_t which) {
  return which == 0 ? EnhancedVolume() : RawVolume();
}

std::int64_t BytesOf(const AnyVolume& volume) {
  return ShapeOf(volume).size() * glia::BytesOf(ElementTypeOf(volume));
}

std::int64_t FolderBytes(const fs::path& folder) {
  std::int64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) bytes += std::int64_t(entry.file_size());
  return bytes;
}

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "glialink-bench-store-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
  }
  ~Scratch() { fs::remove_all(folder_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  [[nodiscard]] fs::path store() const { return folder_ / "store"; }

 private:
  fs::path folder_;
};

ChunkStoreLayout Layout(const AnyVolume& volume, ZarrCompressor compressor) {
  return {.shape = ShapeOf(volume),
          .chunk = {64, 64, 64},
          .element_type = ElementTypeOf(volume),
          .compressor = compressor};
}

void WriteEveryChunk(const ChunkStore& store, const AnyVolume& volume) {
  parallel::For(store.grid().size(), 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t k = first; k < last; ++k) {
      const ChunkIndex index = store.grid().IndexAt(k);
      store.WriteChunk(index, BlockOf(volume, store.grid().BlockAt(index)));
    }
  });
}

// Arguments: volume (0 enhanced, 1 raw), codec (ZarrCompressor), threads.
void BM_StoreWrite(benchmark::State& state) {
  const AnyVolume& volume = VolumeOf(state.range(0));
  const auto compressor = static_cast<ZarrCompressor>(state.range(1));
  const parallel::ThreadCountGuard threads(int(state.range(2)));
  threads.Use([&] {
    std::int64_t stored = 0;
    for (auto _ : state) {
      state.PauseTiming();
      const Scratch scratch;
      const ChunkStore store = ChunkStore::Create(scratch.store(), Layout(volume, compressor), 0);
      state.ResumeTiming();
      WriteEveryChunk(store, volume);
      state.PauseTiming();
      stored = FolderBytes(scratch.store());
      state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * BytesOf(volume));
    state.counters["MB_per_s"] = benchmark::Counter(
        double(BytesOf(volume)) * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["ratio"] = double(BytesOf(volume)) / double(stored);
  });
}

void BM_StoreRead(benchmark::State& state) {
  const AnyVolume& volume = VolumeOf(state.range(0));
  const auto compressor = static_cast<ZarrCompressor>(state.range(1));
  const parallel::ThreadCountGuard threads(int(state.range(2)));
  threads.Use([&] {
    const Scratch scratch;
    WriteEveryChunk(ChunkStore::Create(scratch.store(), Layout(volume, compressor), 0), volume);
    for (auto _ : state) {
      // A cache of one chunk's bytes: every chunk is decoded once per pass.
      const ChunkStore store = ChunkStore::Open(scratch.store(), 64 * 64 * 64 * 4);
      parallel::For(store.grid().size(), 1, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t k = first; k < last; ++k)
          benchmark::DoNotOptimize(store.ReadChunk(store.grid().IndexAt(k)).get());
      });
    }
    state.counters["MB_per_s"] = benchmark::Counter(
        double(BytesOf(volume)) * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
  });
}

void StoreArguments(benchmark::internal::Benchmark* bench) {
  for (const std::int64_t volume : {0, 1})
    for (const ZarrCompressor codec :
         {ZarrCompressor::none, ZarrCompressor::zlib, ZarrCompressor::blosc, ZarrCompressor::zstd})
      for (const std::int64_t threads : {1, 4}) bench->Args({volume, std::int64_t(codec), threads});
  bench->ArgNames({"volume", "codec", "threads"});
}
BENCHMARK(BM_StoreWrite)->Apply(StoreArguments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreRead)->Apply(StoreArguments)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: from memory (0) or the TIFF file (1), threads.
void BM_BandStatistics(benchmark::State& state) {
  static const bench::ExampleFile file;
  const VolumeSource source(file.path(), {});
  const Shape shape = source.info().shape;
  const AnyVolume whole = source.Read(Block::Whole(shape));
  const parallel::ThreadCountGuard threads(int(state.range(1)));
  threads.Use([&] {
    const auto read = [&](const Block& band) {
      return state.range(0) == 0 ? BlockOf(whole, band) : source.Read(band);
    };
    for (auto _ : state) benchmark::DoNotOptimize(StatisticsOfBands(Block::Whole(shape), 8, read));
    state.counters["voxels_per_s"] = benchmark::Counter(
        double(shape.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
  });
}
BENCHMARK(BM_BandStatistics)
    ->ArgsProduct({{0, 1}, {1, 4}})
    ->ArgNames({"from_file", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The normalisation mean of a 64 x 2048 x 2048 uint16 volume in memory, as the in-memory run
// computes it three times (soma and extension copies, diagnostics); arguments: threads.
void BM_MeanOfMiddleValues(benchmark::State& state) {
  static const AnyVolume volume = [] {
    Volume<std::uint16_t> values(Shape{64, 2048, 2048});
    for (std::int64_t i = 0; i < values.size(); ++i)
      values[i] = std::uint16_t((i * 2654435761u >> 13) % 4000);
    return AnyVolume(std::move(values));
  }();
  const parallel::ThreadCountGuard threads(int(state.range(0)));
  threads.Use([&] {
    for (auto _ : state) benchmark::DoNotOptimize(MeanOfMiddleValues(volume));
    state.counters["voxels_per_s"] = benchmark::Counter(
        double(ShapeOf(volume).size()) * double(state.iterations()), benchmark::Counter::kIsRate);
  });
}
BENCHMARK(BM_MeanOfMiddleValues)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace glia

BENCHMARK_MAIN();
