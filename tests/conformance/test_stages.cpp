// Every stage of the run on the reference volumes, each fed with the expected result of the
// stage before it, so that a difference shows at the stage that makes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "driver/params.hpp"
#include "driver/run.hpp"
#include "extension/extension.hpp"
#include "extension/extension_stage.hpp"
#include "platform/imaging/labeling.hpp"
#include "platform/io/tiff_io.hpp"
#include "soma/soma.hpp"
#include "soma/soma_stage.hpp"
#include "tests/conformance/reference_case.hpp"

namespace glia {
namespace {

// Progress to nowhere; loops on the threads a run of default parameters uses.
const RunContext run_threads(run::ThreadCount(RunParameters{}));

using testing::Compare;

class ReferenceStages : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    dir_ = testing::ReferenceRoot() / GetParam();
    if (!std::filesystem::exists(dir_ / "params.txt"))
      GTEST_SKIP() << "reference case not found at " << dir_
                   << " (a clone outside the project's machines)";
    parameters_ = parameter_file::Read(dir_ / "params.txt");
  }

  [[nodiscard]] AnyVolume Expected(const std::string& name) const {
    return ReadTiffVolume(dir_ / "expected" / name).volume;
  }
  template <class T>
  [[nodiscard]] Volume<T> ExpectedAs(const std::string& name) const {
    return std::visit([](const auto& v) { return Converted<T>(v); }, Expected(name));
  }
  [[nodiscard]] AnyVolume Image() const {
    return run::LoadedVolume((dir_ / parameters_.data_path).string());
  }

  std::filesystem::path dir_;
  RunParameters parameters_;
};

#define EXPECT_SAME_MAP(got, name)                                \
  do {                                                            \
    const auto diff = Compare(got, Expected(name));               \
    EXPECT_TRUE(diff.same_shape&& diff.differing == 0)            \
        << GetParam() << " " << name << ": " << diff.description; \
  } while (false)

TEST_P(ReferenceStages, SomaMapAndLabels) {
  const auto image_for_soma = soma::NormalizedImage(Image());
  const BinaryMap map =
      soma::FilteredMap(soma::Map(image_for_soma, parameters_.soma_low_c, parameters_.soma_high_c,
                                  parameters_.soma_selem_c),
                        parameters_.min_area_c);
  EXPECT_SAME_MAP(map, "soma_map.tif");
  EXPECT_SAME_MAP(LabelComponents(map, Connectivity::Full26, EdgeRule::OutsideIsBackground).labels,
                  "soma_lmp.tif");
}

TEST_P(ReferenceStages, EnhancedVolumeAndScales) {
  const auto [enhanced, scales] = extension::EnhancedForDetection(
      run_threads, extension::NormalizedImage(Image()), parameters_.in_parallel);
  EXPECT_SAME_MAP(scales, "ext_scales.tif");
  EXPECT_SAME_MAP(enhanced, "enhanced_ext.tif");
}

TEST_P(ReferenceStages, CoarseMapFromExpectedEnhancement) {
  const BinaryMap coarse = extension::FilteredCoarseMap(extension::CoarseMap(
      ExpectedAs<float>("enhanced_ext.tif"), parameters_.ext_low_c, parameters_.ext_high_c));
  EXPECT_SAME_MAP(coarse, "coarse_map.tif");
}

TEST_P(ReferenceStages, SkeletonFromExpectedCoarseMap) {
  EXPECT_SAME_MAP(
      extension::FineMapFromCoarseMap(run_threads, ExpectedAs<std::int8_t>("coarse_map.tif")),
      "skeleton_map.tif");
}

TEST_P(ReferenceStages, ClearedSkeletonAndExtensionLabels) {
  BinaryMap skeleton = ExpectedAs<std::int8_t>("skeleton_map.tif");
  const BinaryMap soma_map = ExpectedAs<std::int8_t>("soma_map.tif");
  run::ClearInsideSomas(skeleton, soma_map);
  EXPECT_SAME_MAP(skeleton, "skeleton_map_cleared.tif");
  EXPECT_SAME_MAP(
      LabelComponents(skeleton, Connectivity::Full26, EdgeRule::OutsideIsBackground).labels,
      "ext_lmp.tif");
}

// The records of a glial component as the reference lists them: attachments in order and
// each connection path's interior as [depths, rows, columns], or null.
nlohmann::json AttachmentsOf(const GlialComponent& record) {
  nlohmann::json extensions = nlohmann::json::array();
  for (const GlialComponent* extension : record.extensions) extensions.push_back(extension->uid);
  nlohmann::json paths = nlohmann::json::object();
  for (const auto& [uid, path] : record.connection_path)
    paths[std::to_string(uid)] = path ? nlohmann::json({path->depths(), path->rows(), path->cols()})
                                      : nlohmann::json(nullptr);
  return {{"extensions", extensions}, {"connection_path", paths}};
}

TEST_P(ReferenceStages, ConnectionsFromExpectedMaps) {
  RunState run;
  run.parameters = parameters_;
  run.image = Image();
  run.image_shape = ShapeOf(run.image);
  run.soma_maps.map = ExpectedAs<std::int8_t>("soma_map.tif");
  run.soma_maps.label_map = ExpectedAs<std::int64_t>("soma_lmp.tif");
  run.extension_maps.map = ExpectedAs<std::int8_t>("skeleton_map_cleared.tif");
  run.extension_maps.label_map = ExpectedAs<std::int64_t>("ext_lmp.tif");
  const nlohmann::json want =
      nlohmann::json::parse(std::ifstream(dir_ / "expected" / "records.json"));
  run.somas = Soma::AllFromMap(run.soma_maps.label_map, std::int64_t(want["somas"].size()));
  run.extensions =
      Extension::AllFromMap(run.extension_maps.label_map, ExpectedAs<float>("ext_scales.tif"),
                            std::int64_t(want["extensions"].size()));
  std::ostringstream console;
  run::ConnectSomasToExtensions(run, run_threads, console);
  run::ConnectExtensionsToExtensions(run, run_threads, console);

  ASSERT_TRUE(run.soma_maps.tree_label_map);
  EXPECT_SAME_MAP(*run.soma_maps.tree_label_map, "soma_w_ext_lmp.tif");
  for (const auto& soma : run.somas) {
    SCOPED_TRACE("soma " + std::to_string(soma->uid));
    const nlohmann::json& record = want["somas"][soma->uid - 1];
    EXPECT_EQ(soma->n_sites(), record["area"]);
    EXPECT_EQ(std::int64_t(soma->contour_points.size()), record["contour_points"]);
    const nlohmann::json got = AttachmentsOf(*soma);
    EXPECT_EQ(got["extensions"], record["extensions"]);
    EXPECT_EQ(got["connection_path"], record["connection_path"]);
  }
  for (const auto& extension : run.extensions) {
    SCOPED_TRACE("extension " + std::to_string(extension->uid));
    const nlohmann::json& record = want["extensions"][extension->uid - 1];
    EXPECT_EQ(extension->n_sites(), record["n_sites"]);
    nlohmann::json end_points = nlohmann::json::array();
    for (const auto [d, r, c] : extension->end_points) end_points.push_back({d, r, c});
    EXPECT_EQ(end_points, record["end_points"]);
    EXPECT_EQ(extension->soma_uid ? nlohmann::json(*extension->soma_uid) : nlohmann::json(nullptr),
              record["soma_uid"]);
    const nlohmann::json got = AttachmentsOf(*extension);
    EXPECT_EQ(got["extensions"], record["extensions"]);
    EXPECT_EQ(got["connection_path"], record["connection_path"]);
  }
}

INSTANTIATE_TEST_SUITE_P(Reference, ReferenceStages,
                         ::testing::ValuesIn(testing::ReferenceCases()));

}  // namespace
}  // namespace glia
