// Reading the default example volume (32 x 1024 x 1024, 16-bit) through VolumeSource, whole:
// as a deflate TIFF (strips, horizontal predictor) and as OME-Zarr with blosc-zstd and 64^3
// chunks, written by Debian's python3-zarr. The OME-Zarr reading should take at most 1.5
// times the TIFF's; compare the two within one run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/io/tiff_io.hpp"
#include "platform/io/volume_source.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

class ExampleFormats {
 public:
  ExampleFormats() {
    std::string pattern = (fs::temp_directory_path() / "glialink-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    WriteTiffVolume(folder_ / "plain.tif", example_volume::Generated({}).volume);
    WriteTiffVolume(folder_ / "deflate.tif", example_volume::Generated({}).volume,
                    TiffCompression::deflate);
    const std::string command = "/usr/bin/python3 '" GLIALINK_SOURCE_DIR
                                "/tests/support/write_volume_formats.py' '" +
                                (folder_ / "plain.tif").string() + "' zarr-blosc-zstd-64 '" +
                                (folder_ / "volume.zarr").string() + "'";
    zarr_written_ = std::system(command.c_str()) == 0;
  }
  ~ExampleFormats() { fs::remove_all(folder_); }
  ExampleFormats(const ExampleFormats&) = delete;
  ExampleFormats& operator=(const ExampleFormats&) = delete;

  [[nodiscard]] fs::path path(const char* name) const { return folder_ / name; }
  [[nodiscard]] bool zarr_written() const { return zarr_written_; }

 private:
  fs::path folder_;
  bool zarr_written_ = false;
};

const ExampleFormats& Formats() {
  static const ExampleFormats formats;
  return formats;
}

void Read(benchmark::State& state, const fs::path& path) {
  for (auto _ : state) {
    const VolumeSource source(path, {});
    const AnyVolume volume = source.Read(Block::Whole(source.info().shape));
    benchmark::DoNotOptimize(ShapeOf(volume));
  }
  state.SetBytesProcessed(state.iterations() * 32 * 1024 * 1024 * 2);
}

void BM_ReadDeflateTiff(benchmark::State& state) { Read(state, Formats().path("deflate.tif")); }
BENCHMARK(BM_ReadDeflateTiff)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadOmeZarrBloscZstd64(benchmark::State& state) {
  if (!Formats().zarr_written()) {
    state.SkipWithError("python3-zarr could not write the OME-Zarr copy");
    return;
  }
  Read(state, Formats().path("volume.zarr"));
}
BENCHMARK(BM_ReadOmeZarrBloscZstd64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace glia

BENCHMARK_MAIN();
