// The maps the passes leave in the stores against the stages' own whole-volume functions, bit
// for bit: the enhanced volume and the scale map (EnhancedForDetection), the soma class map
// (the comparisons of the hysteresis at the thresholds of the normalised copy) and the
// extension class map (at HysteresisThresholds of the enhanced volume), for a table of chunk
// shapes and 1 and 4 threads.
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <sstream>
#include <string>

#include "driver/chunked_passes.hpp"
#include "driver/scratch_folder.hpp"
#include "extension/extension_stage.hpp"
#include "model/tracing.hpp"
#include "platform/io/chunk_store.hpp"
#include "soma/soma_stage.hpp"
#include "tests/support/cropped_volume.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/example_volume.hpp"

namespace glia::chunked {
namespace {

namespace fs = std::filesystem;

struct WholeMaps {
  Volume<float> enhanced, scales;
  Volume<std::uint8_t> soma_class, extension_class;
};

template <class T>
std::uint8_t ClassOf(T v, T low, T high) {
  return v > high ? 2 : v > low ? 1 : 0;
}

WholeMaps WholeMapsOf(const AnyVolume& image, const RunParameters& p) {
  WholeMaps maps;
  const RunContext context(1);
  std::ostringstream lines;
  std::tie(maps.enhanced, maps.scales) = extension::EnhancedForDetection(
      context, extension::NormalizedImage(image), false, lines, ExtensionSettings(p).top_hat);
  const Volume<double> soma = soma::NormalizedImage(image);
  const auto soma_t = soma::HysteresisThresholds(soma, p.soma_low_c, p.soma_high_c);
  maps.soma_class = Volume<std::uint8_t>(soma.shape(), 0);
  for (std::int64_t i = 0; soma_t && i < soma.size(); ++i)
    maps.soma_class[i] = ClassOf(soma[i], soma_t->low, soma_t->high);
  const auto ext_t = extension::HysteresisThresholds(maps.enhanced, p.ext_low_c, p.ext_high_c);
  maps.extension_class = Volume<std::uint8_t>(maps.enhanced.shape(), 0);
  for (std::int64_t i = 0; ext_t && i < maps.enhanced.size(); ++i)
    maps.extension_class[i] =
        ClassOf(maps.enhanced[i], std::min(ext_t->low, ext_t->high), ext_t->high);
  return maps;
}

template <class T>
bool SameBits(const Volume<T>& a, const AnyVolume& b) {
  const auto* typed = std::get_if<Volume<T>>(&b);
  if (typed == nullptr || typed->shape() != a.shape()) return false;
  for (std::int64_t i = 0; i < a.size(); ++i)
    if (std::bit_cast<std::array<char, sizeof(T)>>(a[i]) !=
        std::bit_cast<std::array<char, sizeof(T)>>((*typed)[i]))
      return false;
  return true;
}

AnyVolume StoreVolume(const fs::path& folder) {
  const ChunkStore store = ChunkStore::Open(folder, 0);
  const Shape& s = store.grid().volume();
  return store.Read({{0, 0, 0}, {s.depths, s.rows, s.cols}});
}

TEST(ChunkedPasses, LeaveTheMapsOfTheWholeVolume) {
  example_volume::Options options;
  options.shape = Shape{14, 700, 720};
  options.seed = 11;
  options.cells = 3;
  const AnyVolume image = Cropped(example_volume::Generated(options).volume, 512, 512);
  RunParameters parameters;
  parameters.soma_low_c = 0.35;
  parameters.soma_high_c = 0.6;
  parameters.ext_low_c = 100.0;
  parameters.ext_high_c = 0.1;
  const WholeMaps whole = WholeMapsOf(image, parameters);
  const Shape volume = ShapeOf(image);  // 14 x 188 x 208
  ChunkedInput input{volume, ElementTypeOf(image), Block::Whole(volume),
                     [&image](const Block& block) { return BlockOf(image, block); }, "the volume"};
  const Shape shapes[] = {{14, 188, 208}, {1, 1000, 1000}, {5, 5, 5},
                          {7, 13, 17},    {64, 40, 40},    {6, 50, 70}};
  for (const Shape& chunk : shapes)
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(chunk.str() + ", threads " + std::to_string(threads));
      const testing_support::TempFolder scratch("passes");
      const RunContext context(threads);
      parameters.chunk_shape = std::array<std::int64_t, 3>{chunk.depths, chunk.rows, chunk.cols};
      const ChunkLayout layout = LayoutOf(parameters, volume, input.element_type, 1 << 30, threads);
      context.Use([&] {
        for (const Pass& pass : PassesOver(parameters, input, layout, scratch.path(), context))
          RunPass(pass);
      });
      const ScratchFolder folder(scratch.path());
      EXPECT_TRUE(SameBits(whole.enhanced, StoreVolume(folder.Store("enhanced"))));
      EXPECT_TRUE(SameBits(whole.scales, StoreVolume(folder.Store("scales"))));
      EXPECT_TRUE(SameBits(whole.soma_class, StoreVolume(folder.Store("soma_class"))));
      EXPECT_TRUE(SameBits(whole.extension_class, StoreVolume(folder.Store("extension_class"))));
    }
}

}  // namespace
}  // namespace glia::chunked
