// The connection phases on costs read from windows over stores, and with independent
// candidates searched at once on several threads: every attempt line, attachment, extension
// list and the tree map are those of the phases on costs held in memory on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "driver/params.hpp"
#include "driver/run.hpp"
#include "extension/extension.hpp"
#include "model/tracing.hpp"
#include "path/connection.hpp"
#include "path/dijkstra_1_to_n.hpp"
#include "path/sphere_union.hpp"
#include "path/store_costs.hpp"
#include "platform/io/chunk_store.hpp"
#include "platform/io/tiff_io.hpp"
#include "soma/soma.hpp"
#include "tests/conformance/reference_case.hpp"
#include "tests/support/crowded_scene.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/example_volume.hpp"

namespace glia::connection {
namespace {

namespace fs = std::filesystem;

// A case's name as GoogleTest takes it: letters and digits, the rest '_'.
std::string CaseName(std::string name) {
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// What the connection phases start from.
struct PhaseInputs {
  RunParameters parameters;
  AnyVolume image;
  LabelMap soma_labels;
  LabelMap extension_labels;
  std::int64_t somas = 0, extensions = 0;
  std::vector<extension::Continuation> continuations;
  std::optional<double> clip;  // the run's clip of the analysed block
};

// `image` with every value above `limit` lowered to it, as the run clips its block.
AnyVolume Clipped(AnyVolume image, double limit) {
  std::visit(
      [limit](auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        for (std::int64_t i = 0; i < typed.size(); ++i)
          typed[i] = std::min(typed[i], static_cast<T>(limit));
      },
      image);
  return image;
}

std::int64_t LargestLabel(const LabelMap& labels) {
  std::int64_t largest = 0;
  for (std::int64_t i = 0; i < labels.size(); ++i) largest = std::max(largest, labels[i]);
  return largest;
}

// A reference case from its expected maps; absent without the reference folder.
std::optional<PhaseInputs> ReferenceInputs(const std::string& name) {
  const fs::path dir = testing::ReferenceRoot() / name;
  if (!fs::exists(dir / "params.txt")) return std::nullopt;
  const auto expected = [&](const char* file) {
    return std::visit([](const auto& v) { return Converted<std::int64_t>(v); },
                      ReadTiffVolume(dir / "expected" / file).volume);
  };
  PhaseInputs in;
  in.parameters = parameter_file::Read(dir / "params.txt");
  in.image = run::LoadedVolume((dir / in.parameters.data_path).string());
  in.soma_labels = expected("soma_lmp.tif");
  in.extension_labels = expected("ext_lmp.tif");
  in.somas = LargestLabel(in.soma_labels);
  in.extensions = LargestLabel(in.extension_labels);
  return in;
}

// The example volume detected by the run's own stages, in the tracing mode given.
PhaseInputs ExampleInputs(const std::string& tracing) {
  const testing_support::TempFolder folder("glialink-windows");
  example_volume::Options options;
  options.shape = Shape{16, 700, 720};
  options.seed = 5;
  options.cells = 3;
  WriteTiffVolume(folder.path() / "volume.tif", example_volume::Generated(options).volume);
  const std::string text =
      example_volume::ParameterFile((folder.path() / "volume.tif").string(), options) +
      "\ntracing = \"" + tracing + "\"\n";
  RunState run;
  run.parameters = parameter_file::Parsed(text, "params.txt");
  const RunContext context(1);
  std::ostringstream ignored;
  context.Use([&] {
    run::LoadVolume(run);
    run::DeriveVolumes(run);
    run::DetectSomas(run, context, ignored);
    run::DetectExtensions(run, context, ignored);
  });
  PhaseInputs in;
  in.parameters = run.parameters;
  in.image = run.image;
  in.soma_labels = run.soma_maps.label_map;
  in.extension_labels = run.extension_maps.label_map;
  in.somas = static_cast<std::int64_t>(run.somas.size());
  in.extensions = static_cast<std::int64_t>(run.extensions.size());
  in.continuations = run.continuations;
  return in;
}

// Everything the phases decide, as text, and the tree map.
struct Outcome {
  std::string console;
  std::string attachments;
  std::string records;
  LabelMap trees;
};

template <class Voxels>
std::string VoxelsText(const Voxels& voxels) {
  std::string text;
  for (const Voxel v : voxels) text += VoxelText(v);
  return text;
}

std::string RecordText(const GlialComponent& record) {
  std::string text = std::to_string(record.uid) + ":";
  for (const GlialComponent* extension : record.extensions)
    text += " " + std::to_string(extension->uid);
  for (const auto& [uid, path] : record.connection_path)
    text += " [" + std::to_string(uid) + " " + (path ? VoxelsText(*path) : "-") + "]";
  return text + "\n";
}

std::string AttachmentsText(const PhaseSummary& phase) {
  std::string text = "passes " + std::to_string(phase.passes) + "\n";
  for (const AttachmentRecord& made : phase.made) {
    char length[64];
    std::snprintf(length, sizeof length, "%a", made.weighted_length);
    text += std::to_string(made.extension->uid) + " -> " + std::to_string(made.parent->uid) + " " +
            VoxelText(made.end_point) + VoxelsText(made.interior) + VoxelText(made.target) + " " +
            length + "\n";
  }
  return text;
}

// Where the costs come from: held in memory, or windows over stores of chunks of `chunk`.
struct CostCase {
  const char* name;
  std::optional<Shape> chunk;
  int threads;
};

// Stores of the input values and the soma labels, made with ChunkStore from the maps.
struct Stores {
  testing_support::TempFolder folder{"glialink-windows"};
  std::optional<ChunkStore> raw, somas;

  Stores(const AnyVolume& image, const LabelMap& soma_labels, const Shape& chunk) {
    const auto stored = [&](const char* name, const AnyVolume& volume) {
      ChunkStoreLayout layout;
      layout.shape = ShapeOf(volume);
      layout.chunk = chunk;
      layout.element_type = ElementTypeOf(volume);
      ChunkStore store = ChunkStore::Create(folder.path() / name, layout, 1 << 20);
      for (std::int64_t k = 0; k < store.grid().size(); ++k) {
        const ChunkIndex index = store.grid().IndexAt(k);
        store.WriteChunk(index, BlockOf(volume, store.grid().BlockAt(index)));
      }
      return store;
    };
    raw.emplace(stored("raw.zarr", image));
    somas.emplace(stored("soma_labels.zarr", AnyVolume(Converted<std::int32_t>(soma_labels))));
  }
};

Outcome Connected(const PhaseInputs& in, const CostCase& costs_case) {
  const Shape shape = ShapeOf(in.image);
  SomaMaps soma_maps;
  soma_maps.label_map = in.soma_labels;
  SomaList somas = Soma::AllFromMap(in.soma_labels, in.somas);
  ExtensionList extensions =
      Extension::AllFromMap(in.extension_labels, Volume<float>(shape, 1.0f), in.extensions);
  std::vector<std::int64_t> skeleton;
  for (std::int64_t i = 0; i < shape.size(); ++i)
    if (in.extension_labels[i] != 0) skeleton.push_back(i);

  std::optional<PathCosts> in_memory;
  std::optional<Stores> stores;
  std::unique_ptr<StoreCosts> from_stores;
  PathCostSource* costs = nullptr;
  const AnyVolume clipped = in.clip ? Clipped(in.image, *in.clip) : AnyVolume();
  if (!costs_case.chunk) {
    in_memory.emplace(in.clip ? clipped : in.image);
    for (std::int64_t i = 0; i < shape.size(); ++i)
      if (in.soma_labels[i] != 0 || in.extension_labels[i] != 0) in_memory->Block(i);
    costs = &*in_memory;
  } else {
    stores.emplace(in.image, in.soma_labels, *costs_case.chunk);
    from_stores = std::make_unique<StoreCosts>(*stores->raw, *stores->somas, skeleton, in.clip);
    costs = from_stores.get();
  }

  const RunParameters& p = in.parameters;
  const RunContext context(costs_case.threads);
  const double loose_piece_reach =
      ExtensionSettings(p).split_at_junctions ? loose_piece_reach_c : 0.0;
  std::ostringstream console;
  Outcome outcome;
  context.Use([&] {
    if (!stores) {
      const PhaseSummary first =
          SomaToExtensionPhase(context, somas, extensions, soma_maps, *costs,
                               p.max_straight_sq_dist_c, p.max_weighted_length_c, console);
      const PhaseSummary second = ExtensionToExtensionPhase(
          context, somas, extensions, soma_maps, *costs, p.max_straight_sq_dist_c,
          p.max_weighted_length_c, shape, console, in.continuations, loose_piece_reach);
      outcome.attachments = AttachmentsText(first) + AttachmentsText(second);
      outcome.trees = *soma_maps.tree_label_map;
      return;
    }
    // No volume held whole: the soma labels read from their store, the trees kept sparse.
    const ChunkStore& soma_store = *stores->somas;
    const PhaseSummary first = SomaToExtensionPhase(
        context, somas, extensions, shape,
        [&soma_store](const Voxel& v) {
          return std::visit([](const auto& one) { return std::int64_t(one[0]); },
                            soma_store.Read({{v.d, v.r, v.c}, {v.d + 1, v.r + 1, v.c + 1}}));
        },
        *costs, p.max_straight_sq_dist_c, p.max_weighted_length_c, console);
    TreeMap trees;
    const PhaseSummary second = ExtensionToExtensionPhase(
        context, somas, extensions, *costs, p.max_straight_sq_dist_c, p.max_weighted_length_c,
        shape, trees, console, in.continuations, loose_piece_reach);
    outcome.attachments = AttachmentsText(first) + AttachmentsText(second);
    outcome.trees = trees.Whole();
  });
  outcome.console = console.str();
  for (const auto& soma : somas) outcome.records += RecordText(*soma);
  for (const auto& extension : extensions) outcome.records += RecordText(*extension);
  // The sparse tree map of the records is the label map that the records paint.
  EXPECT_TRUE(TreeMap::OfSomas(somas, shape).Whole() == Soma::SomasLabelMap(somas, shape));
  return outcome;
}

const CostCase cost_cases_c[] = {
    {"in memory, 4 threads", std::nullopt, 4},
    {"in memory, 15 threads", std::nullopt, 15},
    {"stores of 5 cubed, 1 thread", Shape{5, 5, 5}, 1},
    {"stores of 7 x 13 x 17, 4 threads", Shape{7, 13, 17}, 4},
    {"stores of whole planes, 15 threads", Shape{1, 4096, 4096}, 15},
};

void ExpectSameOutcomes(const PhaseInputs& in) {
  const Outcome reference = Connected(in, {"in memory, 1 thread", std::nullopt, 1});
  ASSERT_NE(reference.console.find(": Made"), std::string::npos) << "nothing attached";
  for (const CostCase& costs_case : cost_cases_c) {
    SCOPED_TRACE(costs_case.name);
    const Outcome got = Connected(in, costs_case);
    EXPECT_EQ(got.console, reference.console);
    EXPECT_EQ(got.attachments, reference.attachments);
    EXPECT_EQ(got.records, reference.records);
    EXPECT_TRUE(got.trees == reference.trees);
  }
}

class ConnectionOnWindows : public ::testing::TestWithParam<std::string> {};

TEST_P(ConnectionOnWindows, GivesTheAttachmentsOfTheSearchInMemoryOnOneThread) {
  const std::string& name = GetParam();
  std::optional<PhaseInputs> in;
  if (name == "example")
    in = ExampleInputs("design");
  else if (name == "example, sensitive")
    in = ExampleInputs("sensitive");
  else
    in = ReferenceInputs(name);
  if (!in) GTEST_SKIP() << "reference case " << name << " not found";
  ExpectSameOutcomes(*in);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionOnWindows,
                         ::testing::Values("r1", "r2", "r3", "example", "example, sensitive"),
                         [](const auto& info) { return CaseName(info.param); });

// A hand-made plane: somas and extensions as boxes of rows and columns, one intensity.
struct Run {
  std::int64_t uid;
  std::int64_t row_first, row_last, col_first, col_last;
};

struct DrawnScene {
  const char* name;
  std::vector<Run> somas, extensions;
  std::vector<extension::Continuation> continuations;
};

void PrintTo(const DrawnScene& scene, std::ostream* out) { *out << scene.name; }

PhaseInputs Drawn(const DrawnScene& scene) {
  const Shape s{1, 24, 80};
  PhaseInputs in;
  in.parameters.max_straight_sq_dist_c = 16.0;
  in.parameters.max_weighted_length_c = 1000.0;
  in.parameters.split_at_junctions = true;
  in.image = Volume<std::uint8_t>(s, 100);
  const auto paint = [&](LabelMap& labels, const std::vector<Run>& runs, std::int64_t& count) {
    labels = LabelMap(s, 0);
    for (const Run& run : runs) {
      for (std::int64_t r = run.row_first; r <= run.row_last; ++r)
        for (std::int64_t c = run.col_first; c <= run.col_last; ++c) labels(0, r, c) = run.uid;
      count = std::max(count, run.uid);
    }
  };
  paint(in.soma_labels, scene.somas, in.somas);
  paint(in.extension_labels, scene.extensions, in.extensions);
  in.continuations = scene.continuations;
  return in;
}

// Phase 1 attaches extension 1 along row 1 to the soma in the corner; in phase 2, extension
// 3 (the first candidate) and extension 2 (the next, far from it) are searched at once, and
// the attachment of 3 brings its partner 4, which changes what 2 finds.
const DrawnScene drawn_scenes_c[] = {
    {"a partner attached beside a search made ahead adds targets to it",
     {{1, 0, 2, 0, 2}},
     {{1, 1, 1, 4, 70}, {2, 4, 20, 40, 40}, {3, 3, 20, 65, 65}, {4, 5, 5, 42, 45}},
     {{3, {0, 20, 65}, 4, {0, 5, 45}}}},
    {"a partner's path crosses the box of a search made ahead",
     {{1, 0, 2, 0, 2}},
     {{1, 1, 1, 4, 70}, {2, 4, 20, 40, 40}, {3, 3, 20, 10, 10}, {4, 5, 20, 45, 45}},
     {{3, {0, 20, 10}, 4, {0, 5, 45}}}},
};

class DrawnPlane : public ::testing::TestWithParam<DrawnScene> {};

TEST_P(DrawnPlane, GivesTheAttachmentsOfTheSearchInMemoryOnOneThread) {
  ExpectSameOutcomes(Drawn(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Scenes, DrawnPlane, ::testing::ValuesIn(drawn_scenes_c),
                         [](const auto& info) { return CaseName(info.param.name); });

// A crowded scene (tests/support/crowded_scene.hpp) and the bounds of its searches.
struct SceneCase {
  const char* name;
  std::uint32_t seed;
  Shape shape;
  int somas, extensions;
  double max_straight_sq_dist, max_weighted_length;
};

void PrintTo(const SceneCase& scene, std::ostream* out) { *out << scene.name; }

PhaseInputs Scene(const SceneCase& scene) {
  testing_support::CrowdedScene crowded =
      testing_support::Crowded(scene.seed, scene.shape, scene.somas, scene.extensions);
  PhaseInputs in;
  in.parameters.max_straight_sq_dist_c = scene.max_straight_sq_dist;
  in.parameters.max_weighted_length_c = scene.max_weighted_length;
  in.parameters.split_at_junctions = true;
  in.image = std::move(crowded.image);
  in.soma_labels = std::move(crowded.soma_labels);
  in.extension_labels = std::move(crowded.extension_labels);
  in.somas = crowded.somas;
  in.extensions = crowded.extensions;
  in.continuations = std::move(crowded.continuations);
  return in;
}

const SceneCase scene_cases_c[] = {
    {"thin slab, tight reach", 1, {3, 48, 64}, 4, 40, 9.0, 6.0},
    {"thin slab, long paths", 2, {3, 48, 64}, 4, 40, 16.0, 30.0},
    {"cube, many somas", 3, {16, 40, 40}, 8, 60, 16.0, 20.0},
    {"one plane", 4, {1, 80, 80}, 5, 50, 25.0, 40.0},
    {"dense", 5, {6, 30, 30}, 6, 80, 9.0, 30.0},
    {"sparse", 6, {8, 64, 64}, 3, 30, 36.0, 60.0},
};

// Raw values in the stores and the clip given apart: the windows clip as the run clips the
// block held in memory (a clip that changes the attachments of this scene).
TEST(ConnectionOnWindows, ClipTheRawValuesAsTheRunClipsTheBlock) {
  PhaseInputs in = Scene(scene_cases_c[1]);
  const Outcome unclipped = Connected(in, {"in memory, 1 thread", std::nullopt, 1});
  in.clip = 40.0;
  const Outcome reference = Connected(in, {"in memory, 1 thread", std::nullopt, 1});
  ASSERT_NE(reference.attachments, unclipped.attachments);
  const Outcome got = Connected(in, {"stores of 7 x 13 x 17, 4 threads", Shape{7, 13, 17}, 4});
  EXPECT_EQ(got.console, reference.console);
  EXPECT_EQ(got.attachments, reference.attachments);
  EXPECT_EQ(got.records, reference.records);
}

class CrowdedScene : public ::testing::TestWithParam<SceneCase> {};

TEST_P(CrowdedScene, GivesTheAttachmentsOfTheSearchInMemoryOnOneThread) {
  ExpectSameOutcomes(Scene(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Seeds, CrowdedScene, ::testing::ValuesIn(scene_cases_c),
                         [](const auto& info) { return CaseName(info.param.name); });

}  // namespace
}  // namespace glia::connection
