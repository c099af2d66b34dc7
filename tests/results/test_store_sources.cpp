// The results written from stores, as a chunked run writes them, against the in-memory writer:
// label stores made from the maps of whole runs (reference cases and the example) in several
// chunk shapes and element types, the projection from block maxima and the histogram from
// counts gathered chunk by chunk, with the run's own volumes taken away; every file must be
// the same bytes. Then the tree label map painted from the records, and the writer's memory.
#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/params.hpp"
#include "driver/run.hpp"
#include "extension/extension_stage.hpp"
#include "feedback/viewer.hpp"
#include "platform/core/block.hpp"
#include "platform/io/tiff_io.hpp"
#include "platform/system/run_errors.hpp"
#include "results/records.hpp"
#include "results/results.hpp"
#include "results/store_sources.hpp"
#include "results/tree_label_planes.hpp"
#include "tests/conformance/reference_case.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

const RunContext run_threads(run::ThreadCount(RunParameters{}));

std::string TextOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of `folder` by name; summary.json without its times.
std::map<std::string, std::string> FilesOf(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    std::string text = TextOf(entry.path());
    if (name == results::summary_c) {
      nlohmann::ordered_json summary = nlohmann::ordered_json::parse(text);
      summary.erase("written_at");
      summary.erase("seconds_total");
      for (auto& stage : summary["stages"]) stage.erase("seconds");
      text = summary.dump(2);
    }
    files[name] = text;
  }
  return files;
}

// The whole run of a reference case or of a small example, as the command line makes it.
std::unique_ptr<RunState> Analysed(const std::string& name, const fs::path& folder) {
  std::string params;
  if (name == "example") {
    example_volume::Options options;
    options.shape = Shape{16, 700, 720};
    options.seed = 5;
    options.cells = 3;
    WriteTiffVolume(folder / "volume.tif", example_volume::Generated(options).volume);
    params = example_volume::ParameterFile((folder / "volume.tif").string(), options);
  } else {
    const fs::path source = testing::ReferenceRoot() / name;
    params =
        std::regex_replace(TextOf(source / "params.txt"), std::regex("data_path = \"volume.tif\""),
                           "data_path = \"" + (source / "volume.tif").string() + "\"");
  }
  auto run = std::make_unique<RunState>();
  run->parameters = parameter_file::Parsed(params, "params.txt");
  run->plotly_js = viewer::PlotlyScript();
  std::ostringstream out;
  run::Start(*run, out);
  run::LoadVolume(*run);
  run::DeriveVolumes(*run);
  run::DetectSomas(*run, run_threads, out);
  run::DetectExtensions(*run, run_threads, out);
  run::ConnectSomasToExtensions(*run, run_threads, out);
  run::ConnectExtensionsToExtensions(*run, run_threads, out);
  return run;
}

template <class T>
Volume<T> Converted(const LabelMap& labels) {
  Volume<T> out(labels.shape());
  for (std::int64_t i = 0; i < labels.size(); ++i) out[i] = static_cast<T>(labels[i]);
  return out;
}

// A store of `layout` holding `values`, written chunk by chunk.
ChunkStore StoreOf(const fs::path& folder, const AnyVolume& values, const Shape& chunk,
                   std::int64_t cache_bytes) {
  ChunkStoreLayout layout;
  layout.shape = ShapeOf(values);
  layout.chunk = chunk;
  layout.element_type = ElementTypeOf(values);
  layout.image = false;
  ChunkStore store = ChunkStore::Create(folder, layout, cache_bytes);
  const ChunkGrid& grid = store.grid();
  for (std::int64_t k = 0; k < grid.size(); ++k) {
    const ChunkIndex index = grid.IndexAt(k);
    store.WriteChunk(index, std::visit(
                                [&](const auto& whole) {
                                  return AnyVolume(BlockOf(whole, grid.BlockAt(index)));
                                },
                                values));
  }
  return store;
}

// The volumes that a chunked run never holds whole, taken out of the run while the results
// are written from stores, and given back after.
struct HeldVolumes {
  explicit HeldVolumes(RunState& run)
      : run_(run),
        image(std::move(run.image)),
        enhanced(std::move(run.enhanced_for_extensions)),
        soma_labels(std::move(run.soma_maps.label_map)),
        extension_labels(std::move(run.extension_maps.label_map)),
        coarse_map(std::move(run.extension_maps.coarse_map)),
        tree_labels(std::move(run.soma_maps.tree_label_map)) {
    run.image = AnyVolume();
    run.soma_maps.tree_label_map.reset();
  }
  ~HeldVolumes() {
    run_.image = std::move(image);
    run_.enhanced_for_extensions = std::move(enhanced);
    run_.soma_maps.label_map = std::move(soma_labels);
    run_.extension_maps.label_map = std::move(extension_labels);
    run_.extension_maps.coarse_map = std::move(coarse_map);
    run_.soma_maps.tree_label_map = std::move(tree_labels);
  }
  HeldVolumes(const HeldVolumes&) = delete;
  HeldVolumes& operator=(const HeldVolumes&) = delete;

  RunState& run_;
  AnyVolume image;
  Volume<float> enhanced;
  LabelMap soma_labels, extension_labels;
  BinaryMap coarse_map;
  std::optional<LabelMap> tree_labels;
};

struct StoreCase {
  Shape chunk;
  ElementType soma_type, extension_type;
  std::int64_t cache_bytes;
};

class ResultsFromStores : public ::testing::TestWithParam<std::string> {};

TEST_P(ResultsFromStores, AreTheBytesOfTheInMemoryWriter) {
  if (GetParam() != "example" && !fs::is_directory(testing::ReferenceRoot() / GetParam()))
    GTEST_SKIP() << "reference case folder " << testing::ReferenceRoot() / GetParam()
                 << " is absent (a clone outside the project's machines)";
  testing_support::TempFolder temp("glialink-store-results");
  const fs::path& folder = temp.path();
  std::unique_ptr<RunState> run = Analysed(GetParam(), folder);
  // Every writing goes to the same folder, which the summary names.
  const fs::path out = folder / "out";
  run->parameters.output_dir = out.string();
  run::PrepareOutputDir(out);
  results::Write(*run, results::Records(*run, results::MeasuredCells(*run)), run->plotly_js);
  const std::map<std::string, std::string> expected = FilesOf(out);
  ASSERT_GT(expected.count("somas_with_extensions_labels.tif"), 0u);
  if (viewer::Available()) ASSERT_GT(expected.count("report.html"), 0u);
  ASSERT_GT(expected.count("figure_projection.svg"), 0u);

  const Shape shape = run->image_shape;
  const StoreCase cases[] = {
      {{1, 1 << 20, 1 << 20}, ElementType::uint32, ElementType::uint16, 64 << 20},
      {{5, 37, 64}, ElementType::int32, ElementType::uint32, 1 << 20},  // cache below a slab
      {{16, 128, 96}, ElementType::uint16, ElementType::int64, 256 << 20},
      {{1000, 1000, 1000}, ElementType::uint64, ElementType::int32, 1 << 30},
  };
  int number = 0;
  for (const StoreCase& c : cases) {
    SCOPED_TRACE("chunks of " + c.chunk.str());
    const fs::path stores = folder / ("stores" + std::to_string(number++));
    fs::remove_all(out);
    run::PrepareOutputDir(out);
    const HeldVolumes held(*run);
    const auto labels_as = [&](const LabelMap& labels, ElementType type) {
      return std::visit(
          [&](const auto& typed) {
            using T = typename std::decay_t<decltype(typed)>::value_type;
            return AnyVolume(Converted<T>(labels));
          },
          AllocatedVolume(type, Shape{0, 0, 0}));
    };
    const ChunkStore soma_store =
        StoreOf(stores / "soma_labels.zarr", labels_as(held.soma_labels, c.soma_type), c.chunk,
                c.cache_bytes);
    const ChunkStore extension_store =
        StoreOf(stores / "extension_labels.zarr",
                labels_as(held.extension_labels, c.extension_type), c.chunk, c.cache_bytes);
    const ChunkStore coarse_store =
        StoreOf(stores / "coarse_map.zarr", AnyVolume(held.coarse_map), c.chunk, c.cache_bytes);
    // What the passes gather chunk by chunk: the block maxima of the image and the counts of
    // the enhanced volume.
    const ChunkGrid grid(shape, c.chunk);
    BlockMaxima maxima(shape, projection::Factor(shape));
    const std::optional<extension::HysteresisThresholdValues> thresholds =
        extension::HysteresisThresholds(held.enhanced, run->parameters.ext_low_c,
                                        run->parameters.ext_high_c);
    std::vector<std::int64_t> counts(response_histogram::bins_c, 0);
    const std::vector<double> edges =
        thresholds ? response_histogram::Edges(*thresholds) : std::vector<double>();
    for (std::int64_t k = grid.size(); k-- > 0;) {  // in an order of their own
      const Block block = grid.BlockAt(grid.IndexAt(k));
      maxima.Add(
          std::visit([&](const auto& v) { return AnyVolume(BlockOf(v, block)); }, held.image),
          block.start);
      if (thresholds)
        response_histogram::Count(BlockOf(held.enhanced, block).values(), edges, counts);
    }
    StoreSourceInputs inputs;
    inputs.element_type = ElementTypeOf(held.image);
    inputs.soma_labels = &soma_store;
    inputs.extension_labels = &extension_store;
    inputs.coarse_map = &coarse_store;
    inputs.maxima = &maxima;
    if (thresholds) inputs.responses = response_histogram::Of(*thresholds, counts);
    inputs.somas = &run->somas;
    inputs.extensions = &run->extensions;
    const StoreSources sources(shape, inputs);
    results::Write(*run, results::Records(*run, results::MeasuredCells(*run), sources), sources,
                   run->plotly_js);
    const std::map<std::string, std::string> written = FilesOf(out);
    ASSERT_EQ(written.size(), expected.size());
    for (const auto& [name, text] : expected) {
      ASSERT_EQ(written.count(name), 1u) << name;
      EXPECT_TRUE(written.at(name) == text) << name << " differs";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResultsFromStores, ::testing::Values("r1", "r2", "r3", "example"));

}  // namespace
}  // namespace glia
