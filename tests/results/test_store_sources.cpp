// The results written from stores, as a chunked run writes them, against the in-memory writer:
// label stores made from the maps of whole runs (reference cases and the example) in several
// chunk shapes and element types, the projection from block maxima and the histogram from
// counts gathered chunk by chunk, with the run's own volumes taken away; every file must be
// the same bytes. Then the tree label map painted from the records, and the writer's memory.
#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/params.hpp"
#include "driver/run.hpp"
#include "driver/run_setup.hpp"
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

#if defined(__SANITIZE_ADDRESS__)
#define GLIALINK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLIALINK_UNDER_ASAN 1
#endif
#endif

namespace glia {
namespace {

namespace fs = std::filesystem;

const RunContext run_threads(run::ThreadCount(RunParameters{}));

std::string TextOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of `folder` by name; summary.json without its times and chunks.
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
      // What a run in chunks adds.
      summary.erase("chunking");
      summary["parameters"].erase("chunk_shape");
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
  if (viewer::Available()) {
    ASSERT_GT(expected.count("report.html"), 0u);
  }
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

// Soma and extension records made by hand, extensions attached along paths (their interiors).
struct Records {
  SomaList somas;
  ExtensionList extensions;

  Soma& AddSoma(const Shape& shape, VoxelList sites) {
    auto soma = std::make_unique<Soma>();
    soma->uid = std::int64_t(somas.size()) + 1;
    soma->sites = std::move(sites);
    soma->image_shape = shape;
    return *somas.emplace_back(std::move(soma));
  }
  Extension& Attach(GlialComponent& parent, const Shape& shape, VoxelList sites,
                    std::optional<VoxelList> path) {
    auto extension = std::make_unique<Extension>();
    extension->uid = std::int64_t(extensions.size()) + 1;
    extension->sites = std::move(sites);
    extension->image_shape = shape;
    parent.extensions.push_back(extension.get());
    parent.connection_path.emplace_back(extension->uid, std::move(path));
    return *extensions.emplace_back(std::move(extension));
  }
};

// The painted planes against Soma::SomasLabelMap: a later stroke over an earlier one (a path
// over another soma, an extension of a deeper level over its parent's path, the only voxel of
// the last soma), voxels out of depth order, a map every voxel of which is painted, and none.
TEST(TreeLabelPlanes, AreThePlanesOfTheWholeMapWithItsRange) {
  const Shape shape{3, 4, 5};
  struct Scene {
    const char* name;
    std::function<void(Records&)> build;
  };
  const Scene scenes[] = {
      {"overlapping strokes",
       [&](Records& r) {
         Soma& first = r.AddSoma(shape, {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}});
         Soma& second = r.AddSoma(shape, {{2, 3, 4}});
         Extension& near = r.Attach(second, shape, {{2, 1, 1}, {2, 1, 2}}, VoxelList{{0, 0, 1}});
         r.Attach(near, shape, {{0, 3, 3}, {1, 3, 3}}, VoxelList{{2, 2, 2}, {1, 2, 2}, {0, 2, 2}});
         r.Attach(first, shape, {{2, 2, 2}}, std::nullopt);  // the path through it comes later
       }},
      {"a soma painted over entirely",
       [&](Records& r) {
         r.AddSoma(shape, {{0, 1, 1}, {1, 1, 1}});
         r.AddSoma(shape, {{1, 1, 1}});
       }},
      {"sites out of depth order",
       [&](Records& r) {
         r.AddSoma(shape, {{2, 0, 0}, {0, 1, 1}, {1, 2, 2}, {0, 3, 4}});
       }},
      {"every voxel painted",
       [&](Records& r) {
         VoxelList lower, upper;
         for (std::int64_t d = 0; d < shape.depths; ++d)
           for (std::int64_t row = 0; row < shape.rows; ++row)
             for (std::int64_t c = 0; c < shape.cols; ++c)
               (row < 2 ? lower : upper).push_back({d, row, c});
         r.AddSoma(shape, std::move(upper));
         r.AddSoma(shape, std::move(lower));
       }},
      {"no soma", [](Records&) {}},
  };
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    Records records;
    scene.build(records);
    const LabelMap whole = Soma::SomasLabelMap(records.somas, shape);
    const LabelPlanes planes = tree_label_planes::Painted(records.somas, shape);
    const LabelPlanes expected = PlanesOf(whole);
    EXPECT_EQ(planes.low, expected.low);
    EXPECT_EQ(planes.high, expected.high);
    for (std::int64_t d = 0; d < shape.depths; ++d) {
      const std::int64_t* plane = planes.plane(d);
      EXPECT_EQ(std::vector<std::int64_t>(plane, plane + shape.plane()),
                std::vector<std::int64_t>(&whole(d, 0, 0), &whole(d, 0, 0) + shape.plane()))
          << "plane " << d;
    }
  }
  Records outside;
  outside.AddSoma(shape, {{1, 1, 1}, {1, 4, 0}});
  EXPECT_THROW(static_cast<void>(tree_label_planes::Painted(outside.somas, shape)),
               std::out_of_range);
}

// The range a label store is written with, from its records alone.
TEST(StoreSources, TheLabelRangeComesFromTheRecords) {
  const Shape shape{1, 2, 2};
  using Range = std::pair<std::int64_t, std::int64_t>;
  Records records;
  EXPECT_EQ(store_sources::RangeOf(records.somas, shape.size()), Range(0, 0));
  records.AddSoma(shape, {{0, 0, 0}});
  records.AddSoma(shape, {});  // no voxel: its uid is nowhere in the map
  EXPECT_EQ(store_sources::RangeOf(records.somas, shape.size()), Range(0, 1));
  records.AddSoma(shape, {{0, 0, 1}, {0, 1, 0}, {0, 1, 1}});
  EXPECT_EQ(store_sources::RangeOf(records.somas, shape.size()), Range(1, 3));
}

// A store that holds a label the records do not know fails the writer, which leaves no file,
// and a store of floating-point values is no label store.
TEST(StoreSources, AStoreThatDisagreesWithTheRecordsIsNotWritten) {
  testing_support::TempFolder temp("glialink-store-labels");
  Volume<std::uint16_t> labels(Shape{2, 3, 4}, 0);
  labels(1, 2, 3) = 7;
  const ChunkStore store = StoreOf(temp.path() / "labels.zarr", AnyVolume(labels), {1, 2, 2}, 0);
  const fs::path file = temp.path() / "labels.tif";
  EXPECT_THROW(WriteImageJLabelPlanes(file, store_sources::Planes(store, 0, 6), std::nullopt),
               OutputError);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(WriteImageJLabelPlanes(file, store_sources::Planes(store, 0, 7), std::nullopt), 16);
  const ChunkStore floats = StoreOf(temp.path() / "floats.zarr",
                                    AnyVolume(Volume<float>(Shape{2, 3, 4}, 1.0F)), {1, 2, 2}, 0);
  EXPECT_THROW(static_cast<void>(store_sources::Planes(floats, 0, 1)), std::invalid_argument);
}

// The peak of this process's resident memory since the last reset, and the resident memory
// now, in bytes; none where the system cannot reset the peak.
std::optional<std::pair<std::int64_t, std::int64_t>> Memory(bool reset) {
  if (reset) {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    if (!clear.flush()) return std::nullopt;
  }
  std::ifstream status("/proc/self/status");
  std::string line;
  std::int64_t peak = -1, resident = -1;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) peak = std::stoll(line.substr(6)) * 1024;
    if (line.starts_with("VmRSS:")) resident = std::stoll(line.substr(6)) * 1024;
  }
  if (peak < 0 || resident < 0) return std::nullopt;
  return std::make_pair(peak, resident);
}

// Written from a store, a stack whose whole label map would take 128 MB holds a few planes of
// 8 MB and what the store's cache keeps.
TEST(StoreSources, TheLabelStackWriterHoldsAFewPlanes) {
#ifdef GLIALINK_UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer keeps freed memory aside, so resident memory says "
                  "nothing of what the writer holds";
#endif
  testing_support::TempFolder temp("glialink-store-memory");
  const Shape shape{16, 1024, 1024};
  const Shape chunk{4, 256, 256};
  ChunkStoreLayout layout;
  layout.shape = shape;
  layout.chunk = chunk;
  layout.element_type = ElementType::uint32;
  layout.image = false;
  const std::int64_t cache_bytes = 8 << 20;
  {
    const ChunkStore created = ChunkStore::Create(temp.path() / "labels.zarr", layout, 0);
    for (std::int64_t k = 0; k < created.grid().size(); ++k) {
      const Block block = created.grid().BlockAt(created.grid().IndexAt(k));
      Volume<std::uint32_t> values(block.shape());
      for (std::int64_t i = 0; i < values.size(); ++i)
        values[i] = std::uint32_t((std::uint64_t(i) * 2654435761U + std::uint64_t(k)) % 70000);
      values[0] = 69999;
      values[1] = 0;
      created.WriteChunk(created.grid().IndexAt(k), AnyVolume(std::move(values)));
    }
  }
  malloc_trim(0);
  const ChunkStore store = ChunkStore::Open(temp.path() / "labels.zarr", cache_bytes);
  const auto before = Memory(true);
  if (!before) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  EXPECT_EQ(WriteImageJLabelPlanes(temp.path() / "labels.tif",
                                   store_sources::Planes(store, 0, 69999), std::nullopt),
            32);
  const auto after = Memory(false);
  ASSERT_TRUE(after.has_value());
  const std::int64_t plane_bytes = shape.plane() * std::int64_t(sizeof(std::int64_t));
  const std::int64_t held = after->first - before->second;
  std::cout << "writing " << shape.str() << " from chunks of " << chunk.str() << ": "
            << held / (1 << 20) << " MB held at the peak\n";
  EXPECT_LE(held, 4 * plane_bytes + cache_bytes);
  EXPECT_EQ(fs::file_size(temp.path() / "labels.tif") / 4 / std::uint64_t(shape.plane()),
            std::uint64_t(shape.depths));
}

// A run in chunks writes its results from the stores of its scratch folder and what its passes
// gathered: with a clip, the projection of report.html and of the figures is of the clipped
// values, as in the run without chunks.
TEST(ChunkedResults, AreTheFilesOfTheRunWithoutChunksWithAClipAndTheReport) {
  testing_support::TempFolder temp("glialink-chunked-results");
  example_volume::Options options;
  options.shape = Shape{12, 640, 660};
  options.cells = 2;
  WriteTiffVolume(temp.path() / "volume.tif", example_volume::Generated(options).volume);
  const fs::path out = temp.path() / "out";
  const std::string params =
      example_volume::ParameterFile((temp.path() / "volume.tif").string(), options) +
      "\nclip_percentile = 99.0\nthreads = 2\noutput_dir = \"" + out.string() + "\"\n";
  std::vector<std::map<std::string, std::string>> written;
  for (const char* chunks : {"", "chunk_shape = [5, 64, 96]\n"}) {
    SCOPED_TRACE(chunks);
    RunState run;
    run.parameters = parameter_file::Parsed(params + chunks, "params.txt");
    run.plotly_js = viewer::PlotlyScript();
    run::PrepareOutputDir(out);
    std::ostringstream console;
    run::Analyse(run, RunContext(2), console, run::LoadVolume);
    EXPECT_EQ(run.chunked != nullptr, *chunks != 0);
    written.push_back(FilesOf(out));
    fs::remove_all(out);
  }
  ASSERT_GT(written[0].count("figure_projection.svg"), 0u);
  EXPECT_TRUE(written[0] == written[1]);
}

// Figures are drawn from whole volumes: a chunked run refuses them before it starts.
TEST(ChunkedResults, RefuseFigures) {
  RunStart start;
  start.parameter_source = "params.txt";
  start.parameters.with_plot = true;
  start.parameters.chunk_shape = std::array<std::int64_t, 3>{8, 64, 64};
  try {
    run::Prepare(start);
    ADD_FAILURE() << "with_plot was not refused";
  } catch (const ParameterError& error) {
    EXPECT_EQ(std::string(error.what()),
              "params.txt: with_plot: chunk_shape is set, which makes a chunked run that never "
              "holds the whole volumes the figures are drawn from; set with_plot = False");
  }
}

}  // namespace
}  // namespace glia
