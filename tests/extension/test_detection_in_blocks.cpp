// The soma and extension stages on class-map stores, block by block, against the in-memory
// stages: maps, labels, skeleton (also cut at its junctions), records and the first connection
// phase's candidates, for several chunk shapes on the reference cases and a generated example;
// and their refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/params.hpp"
#include "driver/run.hpp"
#include "extension/extension_blocks.hpp"
#include "extension/extension_stage.hpp"
#include "extension/junction_split.hpp"
#include "model/tracing.hpp"
#include "path/connection.hpp"
#include "platform/imaging/labeling.hpp"
#include "platform/imaging/thinning.hpp"
#include "platform/io/map_stores.hpp"
#include "platform/system/parallel.hpp"
#include "soma/soma_blocks.hpp"
#include "soma/soma_detail.hpp"
#include "soma/soma_stage.hpp"
#include "tests/conformance/reference_case.hpp"
#include "tests/support/binary_volumes.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
constexpr EdgeRule kEdge = EdgeRule::OutsideIsBackground;
constexpr std::int64_t kPlenty = std::int64_t{1} << 30;
const RunContext four_threads(4);

// The class map of the in-memory hysteresis: 1 strictly above `low`, 2 strictly above `high`.
template <class T>
BinaryMap ClassMap(const Volume<T>& image, T low, T high) {
  BinaryMap classes(image.shape(), 0);
  for (std::int64_t i = 0; i < image.size(); ++i)
    if (image[i] > low) classes[i] = image[i] > high ? 2 : 1;
  return classes;
}

template <class T>
void WriteStore(const fs::path& folder, const Volume<T>& volume, const Shape& chunk) {
  const ChunkStore store = ChunkStore::Create(
      folder, {.shape = volume.shape(), .chunk = chunk, .element_type = ElementTypeOf(volume)}, 0);
  for (std::int64_t b = 0; b < store.grid().size(); ++b) {
    const ChunkIndex index = store.grid().IndexAt(b);
    store.WriteChunk(index, BlockOf(volume, store.grid().BlockAt(index)));
  }
}

LabelMap StoredLabels(const fs::path& folder) {
  const ChunkStore store = ChunkStore::Open(folder, 0);
  return ReadLabelMap(store, Block::Whole(store.grid().volume()));
}

// What the in-memory stages give, and the class maps and scale map the chunked run starts from.
struct Case {
  RunParameters parameters;
  BinaryMap soma_classes, extension_classes;
  Volume<float> scales;
  BinaryMap soma_map;
  Components soma_labels;
  SomaList somas;
  BinaryMap coarse_map, skeleton;
  Components extension_labels;
  ExtensionList extensions;
  connection::CandidateConnectionList candidates;
  extension::SplitSkeleton split;  // the skeleton cut at its junctions, and its records
  ExtensionList split_extensions;
};

std::unique_ptr<Case> InMemory(const RunParameters& p, const AnyVolume& raw) {
  auto out = std::make_unique<Case>();
  out->parameters = p;
  const Volume<double> for_somas = soma::NormalizedImage(raw);
  if (const auto thresholds = soma::HysteresisThresholds(for_somas, p.soma_low_c, p.soma_high_c))
    out->soma_classes = ClassMap(for_somas, thresholds->low, thresholds->high);
  else
    out->soma_classes = BinaryMap(for_somas.shape(), 0);
  out->soma_map = soma::FilteredMap(
      soma::Map(for_somas, p.soma_low_c, p.soma_high_c, p.soma_selem_c), p.min_area_c);
  out->soma_labels = LabelComponents(out->soma_map, Connectivity::Full26, kEdge);
  out->somas = Soma::AllFromMap(out->soma_labels.labels, out->soma_labels.count);

  const ExtensionStageSettings settings = ExtensionSettings(p);
  Volume<float> enhanced;
  std::ostringstream console;
  std::tie(enhanced, out->scales) = four_threads.Use([&] {
    return extension::EnhancedForDetection(four_threads, extension::NormalizedImage(raw), false,
                                           console, settings.top_hat);
  });
  if (const auto thresholds = extension::HysteresisThresholds(enhanced, p.ext_low_c, p.ext_high_c))
    out->extension_classes =
        ClassMap(enhanced, std::min(thresholds->low, thresholds->high), thresholds->high);
  else
    out->extension_classes = BinaryMap(enhanced.shape(), 0);
  const std::optional<Footprint> cleaning =
      settings.cleaning ? std::optional(soma::detail::FootprintOf(*settings.cleaning))
                        : std::nullopt;
  out->coarse_map = extension::FilteredCoarseMap(
      extension::CoarseMap(enhanced, p.ext_low_c, p.ext_high_c, cleaning ? &*cleaning : nullptr),
      settings.min_size);
  out->skeleton = extension::FineMapFromCoarseMap(four_threads, out->coarse_map);
  run::ClearInsideSomas(out->skeleton, out->soma_map);
  out->extension_labels = LabelComponents(out->skeleton, Connectivity::Full26, kEdge);
  out->extensions =
      Extension::AllFromMap(out->extension_labels.labels, out->scales, out->extension_labels.count);
  out->candidates = connection::CandidateConnections(out->somas, out->soma_labels.labels,
                                                     out->extensions, p.max_straight_sq_dist_c);
  out->split = extension::SplitAtJunctions(out->skeleton);
  out->split_extensions = Extension::AllFromMap(out->split.labels, out->scales, out->split.count);
  return out;
}

const Case& CaseNamed(const std::string& name) {
  static std::map<std::string, std::unique_ptr<Case>> cases;
  std::unique_ptr<Case>& found = cases[name];
  if (found) return *found;
  if (name == "example") {
    example_volume::Options options;
    options.shape = Shape{16, 700, 720};
    options.seed = 5;
    options.cells = 3;
    const Volume<std::uint16_t> whole = example_volume::Generated(options).volume;
    // The rows and columns a run keeps by default.
    const AnyVolume kept = BlockOf(whole, Block{{0, 512, 512}, {16, 700, 720}});
    found = InMemory(
        parameter_file::Parsed(example_volume::ParameterFile("volume.tif", options), "params.txt"),
        kept);
  } else {
    const fs::path folder = testing::ReferenceRoot() / name;
    const RunParameters p = parameter_file::Read(folder / "params.txt");
    found = InMemory(p, run::LoadedVolume((folder / p.data_path).string()));
  }
  return *found;
}

using CaseAndChunk = std::tuple<std::string, Shape>;

class DetectionInBlocks : public ::testing::TestWithParam<CaseAndChunk> {
 protected:
  void SetUp() override {
    const std::string& name = std::get<0>(GetParam());
    if (name != "example" && !fs::exists(testing::ReferenceRoot() / name / "params.txt"))
      GTEST_SKIP() << "reference case not found at " << testing::ReferenceRoot() / name;
  }
};

TEST_P(DetectionInBlocks, EqualsTheInMemoryStages) {
  const Case& whole = CaseNamed(std::get<0>(GetParam()));
  const Shape& chunk = std::get<1>(GetParam());
  const RunParameters& p = whole.parameters;
  // Cases with somas, several extensions and candidates, so that a difference can show.
  ASSERT_GT(whole.soma_labels.count, 0);
  ASSERT_GT(whole.extension_labels.count, 1);
  ASSERT_FALSE(whole.candidates.empty());
  const testing_support::TempFolder scratch("detection-in-blocks");
  WriteStore(scratch.path() / "soma_class.zarr", Converted<std::uint8_t>(whole.soma_classes),
             chunk);
  WriteStore(scratch.path() / "extension_class.zarr",
             Converted<std::uint8_t>(whole.extension_classes), chunk);
  WriteStore(scratch.path() / "scales.zarr", whole.scales, chunk);

  const std::int64_t count = four_threads.Use([&] {
    return soma::SomaMapsInBlocks(scratch.path(), p.soma_selem_c, p.min_area_c, kPlenty);
  });
  ASSERT_EQ(count, whole.soma_labels.count);
  const ChunkStore soma_map = ChunkStore::Open(scratch.path() / "soma_map.zarr", 0);
  EXPECT_EQ(ReadBinaryMap(soma_map, Block::Whole(soma_map.grid().volume())), whole.soma_map);
  const LabelMap soma_labels = StoredLabels(scratch.path() / "soma_labels.zarr");
  EXPECT_EQ(soma_labels, whole.soma_labels.labels);
  const SomaList somas =
      four_threads.Use([&] { return soma::SomasFromLabelStore(scratch.path(), kPlenty); });
  ASSERT_EQ(somas.size(), whole.somas.size());
  for (std::size_t k = 0; k < somas.size(); ++k) {
    EXPECT_EQ(somas[k]->uid, whole.somas[k]->uid);
    EXPECT_EQ(somas[k]->image_shape, whole.somas[k]->image_shape);
    EXPECT_EQ(somas[k]->sites, whole.somas[k]->sites) << "soma " << k + 1;
    EXPECT_EQ(somas[k]->contour_points, whole.somas[k]->contour_points) << "soma " << k + 1;
  }

  const ExtensionStageSettings settings = ExtensionSettings(p);
  const std::optional<Footprint> cleaning =
      settings.cleaning ? std::optional(soma::detail::FootprintOf(*settings.cleaning))
                        : std::nullopt;
  const extension::ChunkedExtensions found = four_threads.Use([&] {
    const std::int64_t extensions = extension::ExtensionMapsInBlocks(
        four_threads, scratch.path(), cleaning ? &*cleaning : nullptr, settings.min_size, false,
        kPlenty);
    EXPECT_EQ(extensions, whole.extension_labels.count);
    return extension::ExtensionsFromStores(scratch.path(), false, kPlenty);
  });
  const ChunkStore coarse = ChunkStore::Open(scratch.path() / "coarse_map.zarr", 0);
  EXPECT_EQ(ReadBinaryMap(coarse, Block::Whole(coarse.grid().volume())), whole.coarse_map);
  std::vector<std::int64_t> skeleton;
  for (std::int64_t i = 0; i < whole.skeleton.size(); ++i)
    if (whole.skeleton[i] != 0) skeleton.push_back(i);
  EXPECT_EQ(found.skeleton, skeleton);
  EXPECT_EQ(found.count, whole.extension_labels.count);
  EXPECT_EQ(StoredLabels(scratch.path() / "extension_labels.zarr"), whole.extension_labels.labels);
  ASSERT_EQ(found.records.size(), whole.extensions.size());
  for (std::size_t k = 0; k < found.records.size(); ++k) {
    const Extension& got = *found.records[k];
    const Extension& want = *whole.extensions[k];
    EXPECT_EQ(got.uid, want.uid);
    EXPECT_EQ(got.sites, want.sites) << "extension " << k + 1;
    EXPECT_EQ(got.end_points, want.end_points) << "extension " << k + 1;
    ASSERT_EQ(got.scales.size(), want.scales.size());
    EXPECT_EQ(std::memcmp(got.scales.data(), want.scales.data(), got.scales.size() * sizeof(float)),
              0)
        << "extension " << k + 1;
  }

  const connection::CandidateConnectionList candidates =
      connection::CandidateConnections(somas, soma_labels, found.records, p.max_straight_sq_dist_c);
  ASSERT_EQ(candidates.size(), whole.candidates.size());
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    EXPECT_EQ(candidates[k].end_point_index, whole.candidates[k].end_point_index);
    EXPECT_EQ(candidates[k].soma->uid, whole.candidates[k].soma->uid);
    EXPECT_EQ(candidates[k].extension->uid, whole.candidates[k].extension->uid);
    EXPECT_EQ(candidates[k].end_point, whole.candidates[k].end_point);
  }

  // The same skeleton cut at its junctions.
  const extension::ChunkedExtensions split = four_threads.Use(
      [&] { return extension::ExtensionsFromStores(scratch.path(), true, kPlenty); });
  ASSERT_GT(whole.split.count, whole.extension_labels.count);
  EXPECT_EQ(split.count, whole.split.count);
  EXPECT_EQ(split.continuations, whole.split.continuations);
  ASSERT_EQ(split.records.size(), whole.split_extensions.size());
  for (std::size_t k = 0; k < split.records.size(); ++k) {
    EXPECT_EQ(split.records[k]->sites, whole.split_extensions[k]->sites) << "branch " << k + 1;
    EXPECT_EQ(split.records[k]->end_points, whole.split_extensions[k]->end_points)
        << "branch " << k + 1;
  }
}

std::string CaseName(const ::testing::TestParamInfo<CaseAndChunk>& info) {
  const Shape& chunk = std::get<1>(info.param);
  return std::get<0>(info.param) + "_" + std::to_string(chunk.depths) + "x" +
         std::to_string(chunk.rows) + "x" + std::to_string(chunk.cols);
}

// Chunks cut by the cleaning's and the contours' reach, one plane deep, and not dividing.
INSTANTIATE_TEST_SUITE_P(Cases, DetectionInBlocks,
                         ::testing::Combine(::testing::Values("example", "r1", "r2", "r3"),
                                            ::testing::Values(Shape{7, 13, 17},
                                                              Shape{1, 100000, 100000},
                                                              Shape{9, 64, 40})),
                         CaseName);

// Thick bars that meet other bars only across an edge or a corner of 3 x 3 x 3 blocks.
BinaryMap BarsMeetingAtCorners(const Shape& shape) {
  BinaryMap map(shape, 0);
  for (std::int64_t c = 0; c < 3; ++c)
    for (std::int64_t r = 0; r < 3; ++r) map(2, r, c) = map(1, r, c) = 1;
  for (std::int64_t c = 3; c < shape.cols; ++c) map(3, 3, c) = map(4, 3, c) = map(4, 4, c) = 1;
  for (std::int64_t d = 5; d < shape.depths; ++d) map(d, 2, 2) = map(d, 2, 1) = 1;  // edge
  return map;
}

struct StoreCase {
  std::string name;
  BinaryMap map;
};

// The extension stage from a class map of seeds, without cleaning or size filter, against the
// whole-volume thinning, labels and records; a slab of soma crosses the volume.
TEST(ExtensionsInBlocks, SkeletonLabelsAndRecordsEqualTheWholeVolume) {
  const Shape shape{8, 9, 10};
  std::mt19937 random(3);
  std::bernoulli_distribution on(0.4);
  BinaryMap blobs(shape, 0);
  for (std::int8_t& v : blobs.values()) v = on(random) ? 1 : 0;
  const std::vector<StoreCase> cases{{"lattice", test_volumes::Lattice(shape)},
                                     {"bars meeting at corners", BarsMeetingAtCorners(shape)},
                                     {"random", blobs}};
  Volume<float> scales(shape);
  std::uniform_real_distribution<float> scale(0.1f, 3.0f);
  for (float& v : scales.values()) v = scale(random);
  BinaryMap somas(shape, 0);
  for (std::int64_t r = 0; r < shape.rows; ++r)
    for (std::int64_t c = 6; c < 8; ++c) somas(5, r, c) = 1;
  for (const StoreCase& map_case : cases) {
    BinaryMap skeleton = ThinnedWithoutProgress(map_case.map);
    run::ClearInsideSomas(skeleton, somas);
    const Components labels = LabelComponents(skeleton, Connectivity::Full26, kEdge);
    const ExtensionList records = Extension::AllFromMap(labels.labels, scales, labels.count);
    std::vector<std::int64_t> points;
    for (std::int64_t i = 0; i < skeleton.size(); ++i)
      if (skeleton[i] != 0) points.push_back(i);
    for (const Shape& chunk : {Shape{1, 1, 1}, Shape{3, 3, 3}, Shape{1, 4, 5}, Shape{8, 9, 10}})
      for (const int threads : {1, 4}) {
        SCOPED_TRACE(map_case.name + ", chunk " + chunk.str() + ", threads " +
                     std::to_string(threads));
        const testing_support::TempFolder scratch("extensions-in-blocks");
        BinaryMap classes = map_case.map;
        for (std::int8_t& v : classes.values()) v = static_cast<std::int8_t>(2 * v);
        WriteStore(scratch.path() / "extension_class.zarr", Converted<std::uint8_t>(classes),
                   chunk);
        WriteStore(scratch.path() / "soma_map.zarr", Converted<std::uint8_t>(somas), chunk);
        WriteStore(scratch.path() / "scales.zarr", scales, chunk);
        const RunContext context(threads);
        const extension::ChunkedExtensions found = context.Use([&] {
          (void)extension::ExtensionMapsInBlocks(context, scratch.path(), nullptr, 0, false,
                                                 kPlenty);
          return extension::ExtensionsFromStores(scratch.path(), false, kPlenty);
        });
        EXPECT_EQ(found.skeleton, points);
        EXPECT_EQ(found.count, labels.count);
        EXPECT_EQ(StoredLabels(scratch.path() / "extension_labels.zarr"), labels.labels);
        ASSERT_EQ(found.records.size(), records.size());
        for (std::size_t k = 0; k < records.size(); ++k) {
          EXPECT_EQ(found.records[k]->sites, records[k]->sites) << "extension " << k + 1;
          EXPECT_EQ(found.records[k]->end_points, records[k]->end_points) << "extension " << k + 1;
          EXPECT_EQ(found.records[k]->scales, records[k]->scales) << "extension " << k + 1;
        }
        // The skeleton file holds the same points, little-endian.
        std::ifstream file(scratch.path() / "skeleton.bin", std::ios::binary);
        std::vector<std::int64_t> stored;
        for (unsigned char bytes[8]; file.read(reinterpret_cast<char*>(bytes), 8);) {
          std::uint64_t value = 0;
          for (int b = 7; b >= 0; --b) value = value << 8 | bytes[b];
          stored.push_back(static_cast<std::int64_t>(value));
        }
        EXPECT_EQ(stored, points);
      }
  }
}

std::string ThrownBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "nothing thrown";
}

TEST(ExtensionsInBlocks, RefusesWhatGrowsPastTheLimit) {
  const Shape shape{7, 8, 9};
  const testing_support::TempFolder scratch("extensions-in-blocks");
  BinaryMap classes = test_volumes::Lattice(shape);
  for (std::int8_t& v : classes.values()) v = static_cast<std::int8_t>(2 * v);
  WriteStore(scratch.path() / "extension_class.zarr", Converted<std::uint8_t>(classes), shape);
  WriteStore(scratch.path() / "soma_map.zarr", Volume<std::uint8_t>(shape, 0), shape);
  WriteStore(scratch.path() / "scales.zarr", Volume<float>(shape, 1.0f), shape);
  WriteStore(scratch.path() / "soma_class.zarr", Volume<std::uint8_t>(shape, 2), shape);
  const RunContext context(1);
  // The union-find of one block fits in 3000 bytes, the lattice's box of 504 voxels does not.
  const std::string box = ThrownBy([&] {
    (void)context.Use([&] {
      return extension::ExtensionMapsInBlocks(context, scratch.path(), nullptr, 0, false, 3000);
    });
  });
  EXPECT_NE(box.find("thinning the extension component of 162 voxels from (0, 0, 0) needs 3312 "
                     "bytes for its box of 7 x 8 x 9 voxels, over the memory limit of 3000 bytes"),
            std::string::npos)
      << box;

  const std::int64_t count =
      soma::SomaMapsInBlocks(scratch.path(), {{0, 1, 0}, {1, 1, 1}, {0, 1, 0}}, 0, kPlenty);
  ASSERT_EQ(count, 1);
  const std::string sites =
      ThrownBy([&] { (void)soma::SomasFromLabelStore(scratch.path(), 1000); });
  EXPECT_NE(sites.find("the soma records need more than"), std::string::npos) << sites;
  EXPECT_NE(sites.find("over the memory limit of 1000 bytes"), std::string::npos) << sites;

  std::ofstream(scratch.path() / "skeleton.bin", std::ios::binary) << "1234567";
  EXPECT_NE(ThrownBy([&] {
              (void)extension::ExtensionsFromStores(scratch.path(), false, kPlenty);
            }).find("take 7 bytes, not a multiple of 8"),
            std::string::npos);
  std::ofstream(scratch.path() / "skeleton.bin", std::ios::binary)
      << std::string("\2\0\0\0\0\0\0\0\1\0\0\0\0\0\0\0", 16);
  EXPECT_NE(ThrownBy([&] {
              (void)extension::ExtensionsFromStores(scratch.path(), false, kPlenty);
            }).find("are not increasing flat indices of a 7 x 8 x 9 volume"),
            std::string::npos);
}

}  // namespace
}  // namespace glia
