// The soma and extension stages on class-map stores, block by block, on a synthetic stack
// written chunk by chunk into a scratch folder (never held whole): somas as balls on a grid,
// extensions as tubes along rows and columns that join across every chunk, with short pieces
// that the size filter removes. GLIALINK_BENCH_SHAPE ("d,r,c", default 64,1024,1024) and
// GLIALINK_BENCH_CHUNK (default 64,256,256) set the shapes, GLIALINK_BENCH_LIMIT the memory
// limit in bytes (default 2 GiB); the folder is made under the temporary directory and removed
// at the end. Run one benchmark per process (--benchmark_filter) to read its peak memory; the
// extension steps run the soma maps first when they are missing. Counters: voxels per second
// and the process's peak resident memory per voxel.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "extension/extension_blocks.hpp"
#include "platform/io/chunk_store.hpp"
#include "platform/system/parallel.hpp"
#include "soma/soma_blocks.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

Shape ShapeFrom(const char* variable, const Shape& otherwise) {
  const char* text = std::getenv(variable);
  Shape shape = otherwise;
  if (text && std::sscanf(text, "%ld,%ld,%ld", &shape.depths, &shape.rows, &shape.cols) != 3)
    shape = otherwise;
  return shape;
}

std::int64_t Limit() {
  const char* text = std::getenv("GLIALINK_BENCH_LIMIT");
  return text ? std::stoll(text) : std::int64_t{2} << 30;
}

std::uint8_t SomaClass(std::int64_t d, std::int64_t r, std::int64_t c) {
  const std::int64_t dd = d % 48 - 24, dr = r % 160 - 80, dc = c % 160 - 80;
  const std::int64_t squared = dd * dd + dr * dr + dc * dc;
  return squared <= 64 ? 2 : squared <= 144 ? 1 : 0;
}

std::uint8_t ExtensionClass(std::int64_t d, std::int64_t r, std::int64_t c) {
  const std::int64_t on_row = (d % 12 - 6) * (d % 12 - 6) + (r % 40 - 20) * (r % 40 - 20);
  const std::int64_t on_column = (d % 12 - 6) * (d % 12 - 6) + (c % 56 - 28) * (c % 56 - 28);
  // Tubes along columns everywhere; along rows in pieces of 30 voxels, some too short to keep.
  if (on_row <= 1) return 2;
  if (on_column <= 1 && r % 64 < 30) return c % 3 == 0 ? 2 : 1;
  if (on_row <= 4) return 1;
  return 0;
}

template <class T, class Value>
void WriteSynthetic(const fs::path& folder, const Shape& shape, const Shape& chunk,
                    ElementType type, const Value& value) {
  const ChunkStore store = ChunkStore::Create(
      folder, {.shape = shape, .chunk = chunk, .element_type = type, .image = false}, 0);
  parallel::For(store.grid().size(), 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t b = first; b < last; ++b) {
      const ChunkIndex index = store.grid().IndexAt(b);
      const Block block = store.grid().BlockAt(index);
      Volume<T> values(block.shape());
      for (std::int64_t d = 0, i = 0; d < values.shape().depths; ++d)
        for (std::int64_t r = 0; r < values.shape().rows; ++r)
          for (std::int64_t c = 0; c < values.shape().cols; ++c, ++i)
            values[i] = value(block.start[0] + d, block.start[1] + r, block.start[2] + c);
      store.WriteChunk(index, values);
    }
  });
}

struct Scratch {
  fs::path folder;
  Shape shape;
  Scratch() {
    shape = ShapeFrom("GLIALINK_BENCH_SHAPE", {64, 1024, 1024});
    const Shape chunk = ShapeFrom("GLIALINK_BENCH_CHUNK", {64, 256, 256});
    std::string pattern = (fs::temp_directory_path() / "glialink-bench-XXXXXX").string();
    folder = mkdtemp(pattern.data());
    WriteSynthetic<std::uint8_t>(folder / "soma_class.zarr", shape, chunk, ElementType::uint8,
                                 SomaClass);
    WriteSynthetic<std::uint8_t>(folder / "extension_class.zarr", shape, chunk, ElementType::uint8,
                                 ExtensionClass);
    WriteSynthetic<float>(folder / "scales.zarr", shape, chunk, ElementType::float32,
                          [](std::int64_t, std::int64_t, std::int64_t) { return 1.0f; });
  }
  ~Scratch() { fs::remove_all(folder); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

const RunContext& Context() {
  static const RunContext context(4);
  return context;
}

Scratch& TheScratch() {
  static const std::unique_ptr<Scratch> scratch =
      Context().Use([] { return std::make_unique<Scratch>(); });
  return *scratch;
}

void NeedSomaMaps(const Scratch& scratch) {
  if (!fs::exists(scratch.folder / "soma_labels.zarr"))
    (void)soma::SomaMapsInBlocks(scratch.folder, {{0, 1, 0}, {1, 1, 1}, {0, 1, 0}}, 145, Limit());
}

void NeedExtensionMaps(const Scratch& scratch) {
  if (!fs::exists(scratch.folder / "skeleton.bin")) {
    const Footprint cross = Footprint::Cross3x3();
    (void)extension::ExtensionMapsInBlocks(Context(), scratch.folder, &cross, 100, false, Limit());
  }
}

void Counters(benchmark::State& state, std::int64_t voxels, std::int64_t found) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["voxels_per_s"] =
      benchmark::Counter(static_cast<double>(voxels) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["peak_B_per_voxel"] =
      static_cast<double>(usage.ru_maxrss) * 1024.0 / static_cast<double>(voxels);
  state.counters["found"] = static_cast<double>(found);
}

void BM_SomaMaps(benchmark::State& state) {
  const Scratch& scratch = TheScratch();
  std::int64_t count = 0;
  for (auto _ : state)
    count = Context().Use([&] {
      return soma::SomaMapsInBlocks(scratch.folder, {{0, 1, 0}, {1, 1, 1}, {0, 1, 0}}, 145,
                                    Limit());
    });
  Counters(state, scratch.shape.size(), count);
}
BENCHMARK(BM_SomaMaps)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_SomaRecords(benchmark::State& state) {
  const Scratch& scratch = TheScratch();
  Context().Use([&] { NeedSomaMaps(scratch); });
  std::int64_t count = 0;
  for (auto _ : state)
    count = Context().Use([&] {
      return static_cast<std::int64_t>(soma::SomasFromLabelStore(scratch.folder, Limit()).size());
    });
  Counters(state, scratch.shape.size(), count);
}
BENCHMARK(BM_SomaRecords)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_ExtensionMaps(benchmark::State& state) {
  const Scratch& scratch = TheScratch();
  Context().Use([&] { NeedSomaMaps(scratch); });
  const Footprint cross = Footprint::Cross3x3();
  std::int64_t count = 0;
  for (auto _ : state)
    count = Context().Use([&] {
      return extension::ExtensionMapsInBlocks(Context(), scratch.folder, &cross, 100, false,
                                              Limit());
    });
  Counters(state, scratch.shape.size(), count);
}
BENCHMARK(BM_ExtensionMaps)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_ExtensionRecords(benchmark::State& state) {
  const Scratch& scratch = TheScratch();
  Context().Use([&] {
    NeedSomaMaps(scratch);
    NeedExtensionMaps(scratch);
  });
  std::int64_t count = 0;
  for (auto _ : state)
    count = Context().Use(
        [&] { return extension::ExtensionsFromStores(scratch.folder, false, Limit()).count; });
  Counters(state, scratch.shape.size(), count);
}
BENCHMARK(BM_ExtensionRecords)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace glia

BENCHMARK_MAIN();
