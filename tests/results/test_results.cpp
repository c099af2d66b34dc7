// The results of a whole run on reference case r2 (two somas, eleven extensions, one of them
// attached in phase 2): label volumes read back against the run's maps, table rows against
// the records and the console report, SWC trees through a reader of this test's own, the
// summary, and the results of a cell whose tree cannot be measured beside one whose can.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/params.hpp"
#include "driver/run.hpp"
#include "feedback/viewer.hpp"
#include "platform/io/imagej_stack.hpp"
#include "platform/io/tiff_io.hpp"
#include "platform/system/csv_field.hpp"
#include "platform/system/run_errors.hpp"
#include "results/report.hpp"
#include "results/result_sources.hpp"
#include "results/results.hpp"
#include "results/results_tables.hpp"
#include "tests/conformance/reference_case.hpp"
#include "tests/support/temp_folder.hpp"

namespace glia {
namespace {

// Progress to nowhere; loops on the threads a run of default parameters uses.
const glia::RunContext run_threads(glia::run::ThreadCount(glia::RunParameters{}));

namespace fs = std::filesystem;
using CsvRows = std::vector<std::map<std::string, std::string>>;

std::string TextOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(field);
  if (!line.empty() && line.back() == separator) fields.emplace_back();
  return fields;
}

// A CSV file without quoted fields, as rows keyed by the header's names.
CsvRows ReadCsv(const fs::path& path, std::vector<std::string>& header) {
  std::istringstream in(TextOf(path));
  std::string line;
  std::getline(in, line);
  header = Split(line, ',');
  CsvRows rows;
  while (std::getline(in, line)) {
    EXPECT_EQ(line.find('"'), std::string::npos) << line;
    const std::vector<std::string> fields = Split(line, ',');
    EXPECT_EQ(fields.size(), header.size()) << line;
    auto& row = rows.emplace_back();
    for (std::size_t k = 0; k < fields.size() && k < header.size(); ++k) row[header[k]] = fields[k];
  }
  return rows;
}

struct SwcLine {
  std::int64_t index;
  int type;
  double x, y, z, radius;
  std::int64_t parent;
};

// SWC as the field writes it: '#' comments first, then seven numbers per line.
std::vector<SwcLine> ReadSwc(const fs::path& path, std::vector<std::string>& comments) {
  std::istringstream in(TextOf(path));
  std::vector<SwcLine> nodes;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("#")) {
      EXPECT_TRUE(nodes.empty()) << "a comment after the nodes: " << line;
      comments.push_back(line);
      continue;
    }
    std::istringstream fields(line);
    SwcLine node{};
    std::string rest;
    fields >> node.index >> node.type >> node.x >> node.y >> node.z >> node.radius >> node.parent;
    EXPECT_TRUE(fields && !(fields >> rest)) << "not seven columns: " << line;
    nodes.push_back(node);
  }
  return nodes;
}

std::int64_t Int(const std::string& text) { return std::stoll(text); }

// The results of `run` as it stands, measured afresh.
std::vector<fs::path> Written(const RunState& run, std::string_view plotly_js) {
  return results::Write(run, results::Records(run, results::MeasuredCells(run)), plotly_js);
}

class ResultsOfReferenceCaseR2 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path case_folder = testing::ReferenceRoot() / "r2";
    if (!fs::exists(case_folder / "params.txt")) return;  // each test skips in SetUp
    std::string params = TextOf(case_folder / "params.txt");
    params = std::regex_replace(params, std::regex("data_path = \"volume.tif\""),
                                "data_path = \"" + (case_folder / "volume.tif").string() + "\"");
    run_ = std::make_unique<RunState>();
    run_->parameters = parameter_file::Parsed(params, "params.txt");
    std::ostringstream out;
    run::Start(*run_, out);
    run::LoadVolume(*run_);
    run::DeriveVolumes(*run_);
    run::DetectSomas(*run_, run_threads, out);
    run::DetectExtensions(*run_, run_threads, out);
    run::ConnectSomasToExtensions(*run_, run_threads, out);
    run::ConnectExtensionsToExtensions(*run_, run_threads, out);
    run::Report(*run_, out);
    console_ = out.str();
  }
  static void TearDownTestSuite() { run_.reset(); }

  void SetUp() override {
    if (!run_)
      GTEST_SKIP() << "reference case not found at " << testing::ReferenceRoot() / "r2"
                   << " (a clone outside the project's machines)";
    run_->parameters.output_dir = (folder_ / "out").string();
    run_->parameters.voxel_size.reset();
    run::PrepareOutputDir(folder_ / "out");
  }

  [[nodiscard]] fs::path Out(const std::string& name) const { return folder_ / "out" / name; }
  [[nodiscard]] std::set<std::string> OutNames() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_ / "out"))
      names.insert(entry.path().filename().string());
    return names;
  }

  // The uids of the connected-extension report of the stage named `header`.
  static std::set<std::int64_t> ReportedUids(const std::string& header) {
    const std::size_t at = console_.find("--- " + header);
    const std::size_t open = console_.find("    (", at);
    const std::size_t close = console_.find(')', open);
    std::set<std::int64_t> uids;
    for (const std::string& part : Split(console_.substr(open + 5, close - open - 5), ','))
      if (part.find_first_of("0123456789") != std::string::npos) uids.insert(Int(part));
    return uids;
  }

  static std::unique_ptr<RunState> run_;
  static std::string console_;
  testing_support::TempFolder temp_{"glialink-results"};
  const fs::path& folder_ = temp_.path();
};

std::unique_ptr<RunState> ResultsOfReferenceCaseR2::run_;
std::string ResultsOfReferenceCaseR2::console_;

TEST_F(ResultsOfReferenceCaseR2, WritesEveryFileOnceAndNoTemporaryOne) {
  const std::vector<fs::path> written = Written(*run_, viewer::PlotlyScript());
  std::set<std::string> expected = {"soma_labels.tif",
                                    "extension_labels.tif",
                                    "somas_with_extensions_labels.tif",
                                    "somas.csv",
                                    "extensions.csv",
                                    "sholl.csv",
                                    "soma_1.swc",
                                    "soma_2.swc",
                                    "summary.json",
                                    "figure_projection.svg",
                                    "figure_sholl.svg",
                                    "figure_cell_1.svg",
                                    "figure_cell_2.svg"};
  // A build without the figure viewer has no plotly.js, so no page; the figures need none.
  if (viewer::Available()) expected.insert("report.html");
  EXPECT_EQ(OutNames(), expected);
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_EQ(written.back(), Out("summary.json"));
}

TEST_F(ResultsOfReferenceCaseR2, LabelVolumesReadBackAsTheRunsMaps) {
  static_cast<void>(Written(*run_, viewer::PlotlyScript()));
  const auto read = [&](const std::string& name) {
    const TiffVolume volume = ReadTiffVolume(Out(name));
    EXPECT_TRUE(std::holds_alternative<Volume<std::uint16_t>>(volume.volume)) << name;
    return volume.volume;
  };
  const auto expect_same = [](const LabelMap& map, const AnyVolume& read) {
    const testing::MapDifference diff = testing::Compare(map, read);
    EXPECT_TRUE(diff.same_shape && diff.differing == 0) << diff.description;
  };
  expect_same(run_->soma_maps.label_map, read("soma_labels.tif"));
  expect_same(run_->extension_maps.label_map, read("extension_labels.tif"));
  const AnyVolume trees = read("somas_with_extensions_labels.tif");
  expect_same(Soma::SomasLabelMap(run_->somas, run_->image_shape), trees);
  ASSERT_TRUE(run_->soma_maps.tree_label_map);
  expect_same(*run_->soma_maps.tree_label_map, trees);
  // And the independent implementation's map of the same case.
  const AnyVolume reference =
      ReadTiffVolume(testing::ReferenceRoot() / "r2" / "expected" / "soma_w_ext_lmp.tif").volume;
  expect_same(Converted<std::int64_t>(std::get<Volume<std::uint16_t>>(reference)), trees);
}

// The run keeps the attempts of both phases as records, in the order of their lines.
TEST_F(ResultsOfReferenceCaseR2, TheRunKeepsEveryAttemptOfItsConsole) {
  const std::regex attempt_line("    Soma\\.(\\d+) <-\\?-> Ext\\.(\\d+)\\((\\d+)\\)(: Made)?\n");
  const std::size_t second_phase = console_.find("--- Extension <-> Extension");
  ASSERT_NE(second_phase, std::string::npos);
  std::size_t k = 0;
  std::set<int> phases;
  for (std::sregex_iterator m(console_.begin(), console_.end(), attempt_line), end; m != end;
       ++m, ++k) {
    ASSERT_LT(k, run_->attempts.size());
    const connection::Attempt& a = run_->attempts[k];
    EXPECT_EQ(a.phase, std::size_t(m->position()) < second_phase ? 1 : 2) << k;
    EXPECT_EQ(std::to_string(a.soma_uid), (*m)[1].str()) << k;
    EXPECT_EQ(std::to_string(a.extension_uid), (*m)[2].str()) << k;
    EXPECT_EQ(std::to_string(a.end_point), (*m)[3].str()) << k;
    EXPECT_EQ(a.made, (*m)[4].matched) << k;
    phases.insert(a.phase);
  }
  EXPECT_EQ(k, run_->attempts.size());
  EXPECT_EQ(phases, (std::set<int>{1, 2}));
}

TEST_F(ResultsOfReferenceCaseR2, TableRowsMatchTheRecordsAndTheConsoleReport) {
  static_cast<void>(Written(*run_, viewer::PlotlyScript()));
  std::vector<std::string> header;
  const CsvRows somas = ReadCsv(Out("somas.csv"), header);
  ASSERT_EQ(somas.size(), run_->somas.size());
  // "Soma.1, area=1013, contour points=653, extensions=7"
  const std::regex soma_line(
      "Soma\\.(\\d+), area=(\\d+), contour points=(\\d+), extensions=(\\d+)");
  std::size_t k = 0;
  for (std::sregex_iterator m(console_.begin(), console_.end(), soma_line), end; m != end;
       ++m, ++k) {
    ASSERT_LT(k, somas.size());
    const auto& row = somas[k];
    const Soma& soma = *run_->somas[k];
    EXPECT_EQ(row.at("uid"), (*m)[1].str());
    EXPECT_EQ(row.at("voxels"), (*m)[2].str());
    EXPECT_EQ(row.at("contour_voxels"), (*m)[3].str());
    EXPECT_EQ(row.at("direct_extensions"), (*m)[4].str());
    EXPECT_EQ(Int(row.at("tree_extensions")), std::int64_t(soma.Extensions().size()));
    EXPECT_EQ(row.at("volume_um3"), "");
    EXPECT_EQ(row.at("tree_skeleton_length_um"), "");
  }
  EXPECT_EQ(k, somas.size());
  // Centroids in the volume file's frame: the voxel means of each soma's label in the label
  // stack (in the analysed block) plus the block's start, which r2's default crop puts at row
  // and column 512.
  const std::array<std::int64_t, 3> origin = run_->input.block.start;
  ASSERT_EQ(origin, (std::array<std::int64_t, 3>{0, 512, 512}));
  const auto labels =
      std::get<Volume<std::uint16_t>>(ReadTiffVolume(Out("soma_labels.tif")).volume);
  std::map<std::int64_t, std::array<double, 4>> sums;  // depth, row, column, voxels
  for (std::int64_t d = 0; d < labels.shape().depths; ++d)
    for (std::int64_t r = 0; r < labels.shape().rows; ++r)
      for (std::int64_t c = 0; c < labels.shape().cols; ++c)
        if (const std::int64_t label = labels(d, r, c); label != 0) {
          std::array<double, 4>& sum = sums[label];
          sum[0] += double(d), sum[1] += double(r), sum[2] += double(c), sum[3] += 1.0;
        }
  for (const auto& row : somas) {
    SCOPED_TRACE("soma " + row.at("uid"));
    ASSERT_TRUE(sums.count(Int(row.at("uid"))));
    const std::array<double, 4>& sum = sums.at(Int(row.at("uid")));
    EXPECT_EQ(Int(row.at("voxels")), std::int64_t(sum[3]));
    const char* columns[] = {"centroid_depth_vx", "centroid_row_vx", "centroid_col_vx"};
    for (std::size_t axis = 0; axis < 3; ++axis)
      EXPECT_NEAR(std::stod(row.at(columns[axis])), double(origin[axis]) + sum[axis] / sum[3], 1e-9)
          << columns[axis];
  }

  const CsvRows extensions = ReadCsv(Out("extensions.csv"), header);
  ASSERT_EQ(extensions.size(), run_->extensions.size());
  const std::set<std::int64_t> after_phase_1 = ReportedUids("Soma <-> Extension");
  const std::set<std::int64_t> after_phase_2 = ReportedUids("Extension <-> Extension");
  EXPECT_EQ(after_phase_1.size(), 10u);
  EXPECT_EQ(after_phase_2.size(), 11u);
  // Who holds each extension's connection path.
  std::map<std::int64_t, std::pair<std::string, const GlialComponent*>> parents;
  for (const auto& soma : run_->somas)
    for (const auto& [uid, path] : soma->connection_path) parents[uid] = {"soma", soma.get()};
  for (const auto& extension : run_->extensions)
    for (const auto& [uid, path] : extension->connection_path)
      parents[uid] = {"extension", extension.get()};
  double skeleton_sum = 0.0;
  for (std::size_t e = 0; e < extensions.size(); ++e) {
    const auto& row = extensions[e];
    const Extension& record = *run_->extensions[e];
    SCOPED_TRACE("extension " + row.at("uid"));
    EXPECT_EQ(Int(row.at("uid")), record.uid);
    EXPECT_EQ(Int(row.at("voxels")), record.n_sites());
    EXPECT_EQ(Int(row.at("end_points")), std::int64_t(record.end_points.size()));
    skeleton_sum += std::stod(row.at("skeleton_length_vx"));
    EXPECT_GE(std::stod(row.at("skeleton_length_vx")), double(record.n_sites() - 1) - 1e-9);
    if (!record.soma_uid) {
      for (const char* empty :
           {"soma_uid", "parent_uid", "parent_kind", "phase", "path_steps", "path_weighted_length"})
        EXPECT_EQ(row.at(empty), "") << empty;
      EXPECT_FALSE(after_phase_2.count(record.uid));
      continue;
    }
    EXPECT_EQ(Int(row.at("soma_uid")), *record.soma_uid);
    const auto& [kind, parent] = parents.at(record.uid);
    EXPECT_EQ(row.at("parent_kind"), kind);
    EXPECT_EQ(Int(row.at("parent_uid")), parent->uid);
    EXPECT_EQ(Int(row.at("phase")), after_phase_1.count(record.uid) ? 1 : 2);
    EXPECT_TRUE(after_phase_2.count(record.uid));
    for (const auto& [uid, path] : parent->connection_path) {
      if (uid != record.uid) continue;
      EXPECT_EQ(Int(row.at("path_steps")), (path ? std::int64_t(path->size()) : 0) + 1);
    }
    const double weighted = std::stod(row.at("path_weighted_length"));
    EXPECT_GE(weighted, 0.0);
    EXPECT_LE(weighted, run_->parameters.max_weighted_length_c);
  }
  // The soma rows sum the tree's extensions.
  double tree_sum = 0.0;
  for (const auto& row : somas) tree_sum += std::stod(row.at("tree_skeleton_length_vx"));
  double attached_sum = 0.0;
  for (std::size_t e = 0; e < extensions.size(); ++e)
    if (run_->extensions[e]->soma_uid)
      attached_sum += std::stod(extensions[e].at("skeleton_length_vx"));
  EXPECT_NEAR(tree_sum, attached_sum, 1e-9);
  EXPECT_GT(skeleton_sum, 0.0);
}

TEST_F(ResultsOfReferenceCaseR2, SwcTreesHaveOneRootParentsFirstAndEveryVoxelOfTheTree) {
  static_cast<void>(Written(*run_, viewer::PlotlyScript()));
  for (const auto& soma : run_->somas) {
    SCOPED_TRACE("soma " + std::to_string(soma->uid));
    std::vector<std::string> comments;
    const std::vector<SwcLine> nodes =
        ReadSwc(Out("soma_" + std::to_string(soma->uid) + ".swc"), comments);
    ASSERT_FALSE(nodes.empty());
    ASSERT_FALSE(comments.empty());
    EXPECT_NE(comments[0].find("glialink"), std::string::npos);
    const std::string all_comments = [&] {
      std::string text;
      for (const std::string& c : comments) text += c + "\n";
      return text;
    }();
    EXPECT_NE(all_comments.find("units: voxels"), std::string::npos) << all_comments;
    EXPECT_NE(all_comments.find("source: "), std::string::npos) << all_comments;

    int roots = 0;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      const SwcLine& node = nodes[k];
      EXPECT_EQ(node.index, std::int64_t(k) + 1);
      if (node.parent == -1) {
        ++roots;
        EXPECT_EQ(node.type, 1);
        continue;
      }
      EXPECT_GE(node.parent, 1);
      EXPECT_LT(node.parent, node.index) << "parent after child";
      EXPECT_EQ(node.type, 7);
      // The distance to the coarse map's background: 0 on it, at least one voxel inside. The
      // map covers the analysed block, from row and column 512 of the input on.
      const std::int8_t on_map = run_->extension_maps.coarse_map(
          std::llround(node.z), std::llround(node.y) - 512, std::llround(node.x) - 512);
      if (on_map != 0)
        EXPECT_GE(node.radius, 1.0) << "node " << node.index;
      else
        EXPECT_EQ(node.radius, 0.0) << "node " << node.index;
      // Processes join at voxel steps; only the soma root is elsewhere.
      const SwcLine& parent = nodes[node.parent - 1];
      if (parent.type != 7) continue;
      EXPECT_TRUE(std::abs(node.x - parent.x) <= 1 && std::abs(node.y - parent.y) <= 1 &&
                  std::abs(node.z - parent.z) <= 1)
          << "node " << node.index;
    }
    EXPECT_EQ(roots, 1);
    EXPECT_EQ(nodes[0].parent, -1);

    // Every process node is a voxel of the tree's extensions or connection paths, each once,
    // in the input's frame: the analysed block starts at row and column 512.
    std::multiset<std::tuple<std::int64_t, std::int64_t, std::int64_t>> expected, got;
    const auto add_path = [&](const GlialComponent& record) {
      for (const auto& [uid, path] : record.connection_path)
        if (path)
          for (const auto [d, r, c] : *path) expected.insert({c + 512, r + 512, d});
    };
    add_path(*soma);
    for (const GlialComponent* extension : soma->Extensions()) {
      add_path(*extension);
      for (const auto [d, r, c] : extension->sites) expected.insert({c + 512, r + 512, d});
    }
    for (std::size_t k = 1; k < nodes.size(); ++k)
      got.insert({std::llround(nodes[k].x), std::llround(nodes[k].y), std::llround(nodes[k].z)});
    EXPECT_EQ(nodes.size(), expected.size() + 1);
    EXPECT_EQ(got, expected);
  }
}

TEST_F(ResultsOfReferenceCaseR2, SummaryTellsWhatRanAndWhatWasWritten) {
  static_cast<void>(Written(*run_, viewer::PlotlyScript()));
  const nlohmann::json summary = nlohmann::json::parse(TextOf(Out("summary.json")));
  EXPECT_EQ(summary["program"], "glialink");
  EXPECT_FALSE(summary["version"].get<std::string>().empty());
  EXPECT_EQ(summary["input"]["shape"], nlohmann::json::array({14, 660, 680}));
  EXPECT_EQ(summary["analysed"]["shape"], nlohmann::json::array({14, 148, 168}));
  EXPECT_EQ(summary["analysed"]["crop_offset"], nlohmann::json::array({0, 512, 512}));
  EXPECT_EQ(summary["voxel_size"]["um"], nullptr);
  EXPECT_EQ(summary["voxel_size"]["source"], "none");
  EXPECT_EQ(summary["counts"]["somas"], 2);
  EXPECT_EQ(summary["counts"]["extensions"], 11);
  EXPECT_EQ(summary["counts"]["attached_in_phase_1"], 10);
  EXPECT_EQ(summary["counts"]["attached_in_phase_2"], 1);
  EXPECT_EQ(summary["parameters"]["min_area_c"], 88);
  EXPECT_EQ(summary["parameters"]["output_dir"], (folder_ / "out").string());
  std::vector<std::string> stages;
  for (const auto& stage : summary["stages"]) {
    stages.push_back(stage["stage"]);
    EXPECT_GE(stage["seconds"].get<double>(), 0.0);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"Loading", "Derived Volumes", "Soma Detection",
                                              "Extension Detection", "Soma <-> Extension",
                                              "Extension <-> Extension", "Results"}));
  EXPECT_EQ(summary["stages"][3]["count"], 11);
  EXPECT_EQ(summary["stages"][4]["attempts"], 13);
  EXPECT_EQ(summary["stages"][5]["passes"], 2);
  std::set<std::string> listed;
  for (const auto& file : summary["files"]) listed.insert(file["name"]);
  std::set<std::string> present = OutNames();
  present.erase("summary.json");
  EXPECT_EQ(listed, present);
}

TEST_F(ResultsOfReferenceCaseR2, UsesTheVoxelSizeOfTheParametersOrOfTheVolumeFile) {
  static_cast<void>(Written(*run_, viewer::PlotlyScript()));
  std::vector<std::string> comments;
  const std::vector<SwcLine> in_voxels = ReadSwc(Out("soma_1.swc"), comments);
  std::vector<std::string> header;
  const CsvRows somas_in_voxels = ReadCsv(Out("somas.csv"), header);

  const VoxelSize size{2.0, 0.25, 0.4};
  run_->parameters.voxel_size = std::array<double, 3>{size.depth, size.row, size.col};
  static_cast<void>(Written(*run_, viewer::PlotlyScript()));
  const std::optional<TiffCalibration> calibration = ReadTiffCalibration(Out("soma_labels.tif"));
  ASSERT_TRUE(calibration);
  EXPECT_NEAR(calibration->voxel_size_um.row, 0.25, 1e-7);
  const nlohmann::json summary = nlohmann::json::parse(TextOf(Out("summary.json")));
  EXPECT_EQ(summary["voxel_size"]["source"], "parameter file");
  EXPECT_EQ(summary["voxel_size"]["um"], nlohmann::json::array({2.0, 0.25, 0.4}));
  const CsvRows somas = ReadCsv(Out("somas.csv"), header);
  for (std::size_t k = 0; k < somas.size(); ++k) {
    // 2.0 x 0.25 x 0.4 um3 is 0.2 um3: the volume is the count over 5, written as the decimal
    // it is (no 202.60000000000002).
    const std::int64_t voxels = Int(somas[k].at("voxels"));
    EXPECT_EQ(somas[k].at("volume_um3"),
              std::to_string(voxels / 5) + "." + std::to_string(voxels % 5 * 2));
    EXPECT_GT(std::stod(somas[k].at("tree_skeleton_length_um")), 0.0);
    EXPECT_EQ(somas[k].at("tree_skeleton_length_vx"),
              somas_in_voxels[k].at("tree_skeleton_length_vx"));
  }
  comments.clear();
  const std::vector<SwcLine> in_um = ReadSwc(Out("soma_1.swc"), comments);
  ASSERT_EQ(in_um.size(), in_voxels.size());
  for (std::size_t k = 0; k < in_um.size(); ++k) {
    EXPECT_NEAR(in_um[k].x, in_voxels[k].x * size.col, 1e-9);
    EXPECT_NEAR(in_um[k].y, in_voxels[k].y * size.row, 1e-9);
    EXPECT_NEAR(in_um[k].z, in_voxels[k].z * size.depth, 1e-9);
    EXPECT_EQ(in_um[k].parent, in_voxels[k].parent);
  }
  std::string all_comments;
  for (const std::string& c : comments) all_comments += c + "\n";
  EXPECT_NE(all_comments.find("units: micrometres"), std::string::npos) << all_comments;

  // Without voxel_size, the calibration the volume file recorded, as read at loading.
  run_->parameters.voxel_size.reset();
  run_->input.info.calibration = RecordedCalibration{VoxelSize{1.5, 0.2, 0.2}, "ImageJ"};
  static_cast<void>(Written(*run_, viewer::PlotlyScript()));
  run_->input.info.calibration.reset();
  const nlohmann::json from_file = nlohmann::json::parse(TextOf(Out("summary.json")));
  EXPECT_EQ(from_file["voxel_size"]["source"], "ImageJ");
  EXPECT_NEAR(from_file["voxel_size"]["um"][1].get<double>(), 0.2, 1e-7);
  EXPECT_NE(ReadCsv(Out("somas.csv"), header)[0].at("volume_um3"), "");
}

// The data of report.html, the text of its JSON script element.
nlohmann::json ReportData(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"report-data\">";
  const std::size_t from = page.find(open);
  const std::size_t to = page.find("</script>", from);
  EXPECT_NE(from, std::string::npos);
  return nlohmann::json::parse(page.substr(from + open.size(), to - from - open.size()));
}

std::vector<std::uint8_t> Base64Bytes(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | std::uint32_t(digits.find(c));
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes.push_back(std::uint8_t((bits >> held) & 0xFF));
    }
  }
  return bytes;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(ResultsOfReferenceCaseR2, ReportIsOneSelfContainedPageWithTheRunsData) {
  // A script that holds what would end its element, and a volume name that would too.
  const std::string script = "var s = '</script><b>x</SCRIPT>'; window.Plotly = {};";
  const std::string data_path = run_->parameters.data_path;
  // A folder "a<" holding "script><b>.tif": the path reads ".../a</script><b>.tif".
  fs::create_directory(folder_ / "a<");
  const fs::path odd = folder_ / "a<" / "script><b>.tif";
  fs::copy_file(data_path, odd);
  run_->parameters.data_path = odd.string();
  static_cast<void>(Written(*run_, script));
  run_->parameters.data_path = data_path;
  const std::string page = TextOf(Out("report.html"));
  // Three script elements (plotly.js, the data, the page's own), nothing loaded from elsewhere.
  EXPECT_EQ(Count(page, "<script"), 3u);
  EXPECT_EQ(Count(page, "</script>"), 3u);
  EXPECT_EQ(Count(page, "</SCRIPT>"), 0u);
  EXPECT_NE(page.find("var s = '<\\/script><b>x<\\/SCRIPT>'"), std::string::npos);
  for (const std::string outside : {"src=", "https:", "@import"})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  // The cell panels' images are inline and "http:" only starts the SVG namespace.
  for (std::size_t at = page.find("href="); at != std::string::npos;
       at = page.find("href=", at + 1))
    EXPECT_EQ(page.substr(at, 29), "href=\\\"data:image/png;base64,") << page.substr(at, 60);
  for (std::size_t at = page.find("http:"); at != std::string::npos;
       at = page.find("http:", at + 1))
    EXPECT_EQ(page.substr(at, 26), "http://www.w3.org/2000/svg") << page.substr(at, 60);

  const nlohmann::json data = ReportData(page);
  EXPECT_EQ(data["summary"]["volume"], odd.string());
  EXPECT_EQ(data["somas_csv"], TextOf(Out("somas.csv")));
  // One gallery panel per soma, the SVG of its figure file.
  ASSERT_EQ(data["panels"].size(), run_->somas.size());
  for (std::size_t s = 0; s < run_->somas.size(); ++s) {
    const std::int64_t uid = run_->somas[s]->uid;
    EXPECT_EQ(data["panels"][s]["uid"], uid);
    EXPECT_EQ(data["panels"][s]["svg"], TextOf(Out("figure_cell_" + std::to_string(uid) + ".svg")));
  }
  // The Sholl profiles are those of sholl.csv, one entry per soma; there every soma has the
  // radii of the longest profile, with 0 past its own.
  std::vector<std::string> header;
  const CsvRows sholl = ReadCsv(Out("sholl.csv"), header);
  ASSERT_EQ(data["sholl"].size(), run_->somas.size());
  std::size_t longest = 0;
  for (const auto& profile : data["sholl"]) longest = std::max(longest, profile["radii"].size());
  std::size_t rows = 0;
  for (const auto& profile : data["sholl"]) {
    ASSERT_EQ(profile["radii"].size(), profile["intersections"].size());
    for (std::size_t k = 0; k < longest; ++k, ++rows) {
      ASSERT_LT(rows, sholl.size());
      EXPECT_EQ(std::to_string(profile["uid"].get<std::int64_t>()), sholl[rows].at("soma_uid"));
      if (k >= profile["radii"].size()) {
        EXPECT_EQ(Int(sholl[rows].at("intersections")), 0);
        continue;
      }
      EXPECT_EQ(profile["radii"][k].get<double>(), std::stod(sholl[rows].at("radius_vx")));
      EXPECT_EQ(profile["intersections"][k].get<std::int64_t>(),
                Int(sholl[rows].at("intersections")));
    }
  }
  EXPECT_EQ(rows, sholl.size());
  // Every soma has its tree and hull in 3-D; the projection has the analysed block's shape.
  EXPECT_EQ(data["cells"].size(), 2u);
  for (const auto& cell : data["cells"]) {
    EXPECT_FALSE(cell["edges"]["x"].empty());
    ASSERT_TRUE(cell["hull"].is_object());
    EXPECT_EQ(cell["hull"]["i"].size(), cell["hull"]["k"].size());
  }
  // Positions are those of somas.csv, in the volume file's frame (the block starts at row and
  // column 512): the number over each soma and the root of its tree at its centroid, its
  // outline around it, and the projection's axes from the block's start.
  const CsvRows somas = ReadCsv(Out("somas.csv"), header);
  ASSERT_EQ(data["overlays"].size(), somas.size());
  const std::array<std::int64_t, 3> start = run_->input.block.start;
  EXPECT_EQ(data["projection"]["row0"], start[1]);
  EXPECT_EQ(data["projection"]["col0"], start[2]);
  for (std::size_t s = 0; s < somas.size(); ++s) {
    SCOPED_TRACE("soma " + somas[s].at("uid"));
    const nlohmann::json& overlay = data["overlays"][s];
    const double row = std::stod(somas[s].at("centroid_row_vx"));
    const double col = std::stod(somas[s].at("centroid_col_vx"));
    EXPECT_NEAR(overlay["at"][0].get<double>(), col, 1e-9);
    EXPECT_NEAR(overlay["at"][1].get<double>(), row, 1e-9);
    for (const auto& x : overlay["outline"]["x"]) EXPECT_NEAR(x.get<double>(), col, 40.0);
    for (const auto& y : overlay["outline"]["y"]) EXPECT_NEAR(y.get<double>(), row, 40.0);
    for (const auto& cell : data["cells"]) {
      if (cell["uid"] != overlay["uid"]) continue;
      EXPECT_NEAR(cell["root"][0].get<double>(), col, 1e-9);
      EXPECT_NEAR(cell["root"][1].get<double>(), row, 1e-9);
      EXPECT_NEAR(cell["root"][2].get<double>(), std::stod(somas[s].at("centroid_depth_vx")), 1e-9);
    }
  }
  // The projection: one byte per pixel of the analysed block's maximum along depth, scaled so
  // that its darkest pixel is 0 and its brightest 255.
  const nlohmann::json& projection = data["projection"];
  EXPECT_EQ(projection["factor"], 1);
  ASSERT_EQ(projection["rows"], run_->image_shape.rows);
  ASSERT_EQ(projection["cols"], run_->image_shape.cols);
  const std::vector<std::uint8_t> pixels = Base64Bytes(projection["bytes"]);
  ASSERT_EQ(pixels.size(), std::size_t(run_->image_shape.plane()));
  const auto& image = std::get<Volume<std::uint16_t>>(run_->image);
  std::vector<std::uint16_t> top(pixels.size(), 0);
  for (std::int64_t i = 0; i < image.size(); ++i)
    top[std::size_t(i % image.shape().plane())] =
        std::max(top[std::size_t(i % image.shape().plane())], image[i]);
  const auto [darkest, brightest] = std::minmax_element(top.begin(), top.end());
  EXPECT_EQ(pixels[std::size_t(darkest - top.begin())], 0);
  EXPECT_EQ(pixels[std::size_t(brightest - top.begin())], 255);
  EXPECT_EQ(projection["high"].get<double>(), double(*brightest));
  const nlohmann::json& histogram = data["histogram"];
  EXPECT_LE(histogram["low"].get<double>(), histogram["high"].get<double>());
  std::int64_t counted = 0, positive = 0;
  for (const auto& n : histogram["counts"]) counted += n.get<std::int64_t>();
  for (const float v : run_->enhanced_for_extensions.values()) positive += v > 0.0F;
  EXPECT_EQ(counted, positive);

  // report = False leaves the page and the figures out (older ones go), and the summary does
  // not list them; a build without plotly.js leaves the page out.
  run_->parameters.report = false;
  static_cast<void>(Written(*run_, script));
  run_->parameters.report = true;
  for (const std::string& name : OutNames()) EXPECT_FALSE(name.starts_with("figure_")) << name;
  EXPECT_EQ(OutNames().count("report.html"), 0u);
  EXPECT_EQ(TextOf(Out("summary.json")).find("report.html"), std::string::npos);
  EXPECT_EQ(TextOf(Out("summary.json")).find("figure_"), std::string::npos);
  static_cast<void>(Written(*run_, script));
  static_cast<void>(Written(*run_, std::string_view()));
  EXPECT_EQ(OutNames().count("report.html"), 0u);
}

TEST(Report, StaysUnderTenMegabytesForALargeBlock) {
  if (!viewer::Available()) GTEST_SKIP() << "built without the figure viewer and its plotly.js";
  // The block analysed from a 40 x 1024 x 1024 volume, and one twice as wide (a region that
  // keeps the whole slice): noise, since the projection's text is the page's largest part.
  for (const Shape shape : {Shape{40, 512, 512}, Shape{40, 1024, 1024}}) {
    SCOPED_TRACE(shape.str());
    Analysis run;
    run.image_shape = shape;
    Volume<std::uint16_t> image(shape);
    std::mt19937 random(7);
    for (std::int64_t i = 0; i < image.size(); ++i) image[i] = std::uint16_t(random() % 4096);
    run.image = std::move(image);
    run.enhanced_for_extensions = Volume<float>(shape, 0.0F);
    for (std::int64_t i = 0; i < shape.size(); i += 3)
      run.enhanced_for_extensions[i] = float(i % 1000) + 1.0F;
    const std::vector<std::vector<CellNode>> trees;
    const std::vector<CellMorphology> cells;
    const InMemorySources sources(run);
    const projection::ProjectionBytes projected = sources.Projection();
    const std::optional<response_histogram::Histogram> responses = sources.Responses();
    const std::string page = report::Html(
        run, {std::nullopt, "none", &trees, &cells, "uid\n", nullptr, &projected, &responses},
        viewer::PlotlyScript());
    EXPECT_LT(page.size(), 10'000'000u);
    std::cout << "report.html for an analysed block of " << shape.str() << ": " << page.size()
              << " bytes\n";
    const nlohmann::json data = ReportData(page);
    EXPECT_LE(data["projection"]["rows"].get<std::int64_t>(), 512);
    EXPECT_LE(data["projection"]["cols"].get<std::int64_t>(), 512);
  }
}

// The histogram's two lines are the thresholds the extension hysteresis uses: low (factor x
// smallest positive response) lowered to high (factor x largest) when it is above it.
TEST(Report, TheHistogramShowsTheThresholdsAsTheRunUsesThem) {
  const struct {
    double low_factor, high_factor;
    double low, high;
  } cases[] = {
      {2.0, 0.5, 2.0, 5.0},    // apart
      {5.0, 0.5, 5.0, 5.0},    // equal
      {100.0, 0.5, 5.0, 5.0},  // crossed: low is lowered to high
      {100.0, 0.1, 1.0, 1.0},
  };
  const Shape shape{2, 3, 5};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.low_factor) + " x smallest, " + std::to_string(c.high_factor) +
                 " x largest");
    Analysis run;
    run.image_shape = shape;
    run.image = Volume<std::uint16_t>(shape, 7);
    run.enhanced_for_extensions = Volume<float>(shape, 0.0F);
    for (std::int64_t i = 0; i < 10; ++i)
      run.enhanced_for_extensions[3 * i] = float(i + 1);  // 1 .. 10
    run.parameters.ext_low_c = c.low_factor;
    run.parameters.ext_high_c = c.high_factor;
    const std::vector<std::vector<CellNode>> trees;
    const std::vector<CellMorphology> cells;
    const InMemorySources sources(run);
    const projection::ProjectionBytes projected = sources.Projection();
    const std::optional<response_histogram::Histogram> responses = sources.Responses();
    const nlohmann::json histogram = ReportData(report::Html(
        run, {std::nullopt, "none", &trees, &cells, "uid\n", nullptr, &projected, &responses},
        ""))["histogram"];
    EXPECT_EQ(histogram["low"].get<double>(), c.low);
    EXPECT_EQ(histogram["high"].get<double>(), c.high);
  }
}

TEST_F(ResultsOfReferenceCaseR2, AFailureWhileWritingLeavesNoFileUnderItsName) {
  fs::create_directory(Out("soma_2.swc"));
  EXPECT_THROW(static_cast<void>(Written(*run_, viewer::PlotlyScript())), std::runtime_error);
  EXPECT_EQ(OutNames(), std::set<std::string>{"soma_2.swc"});
}

// Puts back what a test changes in the shared run: its parameters, measures and warnings.
class RestoredRun {
 public:
  explicit RestoredRun(RunState& run)
      : run_(run), parameters_(run.parameters), warnings_(run.warnings) {}
  ~RestoredRun() {
    run_.parameters = parameters_;
    run_.records.reset();
    run_.warnings = warnings_;
  }
  RestoredRun(const RestoredRun&) = delete;
  RestoredRun& operator=(const RestoredRun&) = delete;

 private:
  RunState& run_;
  RunParameters parameters_;
  std::vector<std::string> warnings_;
};

// The columns of somas.csv that a cell whose tree cannot be measured leaves empty.
const std::set<std::string> tree_columns_c = {
    "process_length_vx",       "primary_processes",       "branch_points",
    "terminal_points",         "max_branch_order",        "max_path_distance_vx",
    "max_extent_vx",           "sholl_max_intersections", "sholl_critical_radius_vx",
    "sholl_sum_intersections", "sholl_ending_radius_vx"};

// Soma 1's tree fails (a Sholl step that its own check refuses) and soma 2's is measured: only
// soma 1's tree columns and Sholl rows go; its other columns, soma 2, extensions.csv and both
// SWC files are those of a run where both were measured, and summary.json lists the warning.
TEST_F(ResultsOfReferenceCaseR2, ACellWhoseTreeFailsLeavesItsOwnColumnsEmptyAndTheOthersStand) {
  const RestoredRun restored(*run_);
  const fs::path plain = folder_ / "plain";
  run_->parameters.output_dir = plain.string();
  run::PrepareOutputDir(plain);
  static_cast<void>(Written(*run_, viewer::PlotlyScript()));

  CellMeasures measured = results::MeasuredCells(*run_);
  const double step = run_->parameters.sholl_step_um;
  run_->parameters.sholl_step_um = 1e-9;
  const CellMeasures failing = results::MeasuredCells(*run_);
  run_->parameters.sholl_step_um = step;
  ASSERT_EQ(run_->somas.size(), 2U);
  ASSERT_EQ(failing.warnings.size(), 2U);
  const std::string& warning = failing.warnings[0];
  EXPECT_TRUE(
      warning.starts_with("soma 1: its tree could not be measured (a Sholl step of 1e-09 gives "))
      << warning;
  EXPECT_TRUE(warning.ends_with(
      "; its branching and Sholl columns are left empty and it has no Sholl rows"))
      << warning;
  measured.cells[0] = failing.cells[0];
  run_->warnings.push_back(warning);
  run_->parameters.output_dir = (folder_ / "out").string();
  static_cast<void>(
      results::Write(*run_, results::Records(*run_, std::move(measured)), viewer::PlotlyScript()));

  std::vector<std::string> header, plain_header;
  const CsvRows somas = ReadCsv(Out("somas.csv"), header);
  const CsvRows plain_somas = ReadCsv(plain / "somas.csv", plain_header);
  ASSERT_EQ(header, plain_header);
  ASSERT_EQ(somas.size(), 2U);
  ASSERT_EQ(plain_somas.size(), 2U);
  for (const std::string& name : tree_columns_c) {
    EXPECT_NE(std::ranges::find(header, name), header.end()) << name;
    EXPECT_EQ(somas[0].at(name), "") << name;
    EXPECT_NE(plain_somas[0].at(name), "") << name;
  }
  for (const std::string& name : header) {
    if (tree_columns_c.contains(name)) continue;
    EXPECT_EQ(somas[0].at(name), plain_somas[0].at(name)) << name;
  }
  EXPECT_EQ(somas[1], plain_somas[1]);

  const CsvRows sholl = ReadCsv(Out("sholl.csv"), header);
  CsvRows expected_sholl = ReadCsv(plain / "sholl.csv", plain_header);
  ASSERT_TRUE(
      std::ranges::any_of(expected_sholl, [](const auto& r) { return r.at("soma_uid") == "1"; }));
  std::erase_if(expected_sholl, [](const auto& row) { return row.at("soma_uid") == "1"; });
  ASSERT_FALSE(expected_sholl.empty());
  // Soma 2 keeps its rows; those the plain run padded it with to soma 1's longer profile are
  // 0 and no longer needed.
  ASSERT_LE(sholl.size(), expected_sholl.size());
  EXPECT_TRUE(std::equal(sholl.begin(), sholl.end(), expected_sholl.begin()));
  for (std::size_t k = sholl.size(); k < expected_sholl.size(); ++k)
    EXPECT_EQ(expected_sholl[k].at("intersections"), "0") << k;

  for (const char* name : {"extensions.csv", "soma_1.swc", "soma_2.swc"})
    EXPECT_EQ(TextOf(Out(name)), TextOf(plain / name)) << name;
  const nlohmann::json summary = nlohmann::json::parse(TextOf(Out("summary.json")));
  std::vector<std::string> warnings = nlohmann::json::parse(TextOf(plain / "summary.json"))
                                          .at("warnings")
                                          .get<std::vector<std::string>>();
  warnings.push_back(warning);
  EXPECT_EQ(summary.at("warnings").get<std::vector<std::string>>(), warnings);
}

// Measuring the cells for the results warns once per failed cell, in the order of the somas,
// and under strict stops at the first.
TEST_F(ResultsOfReferenceCaseR2, MeasuringTheCellsWarnsOfEachFailedCellAndStrictStopsAtTheFirst) {
  const RestoredRun restored(*run_);
  const std::vector<std::string> earlier = run_->warnings;
  run_->parameters.sholl_step_um = 1e-9;
  run::MeasureCells(*run_);
  ASSERT_EQ(run_->warnings.size(), earlier.size() + 2);
  for (std::size_t k = 0; k < 2; ++k)
    EXPECT_TRUE(run_->warnings[earlier.size() + k].starts_with(
        "soma " + std::to_string(k + 1) + ": its tree could not be measured ("))
        << run_->warnings[earlier.size() + k];

  run_->records.reset();
  run_->warnings = earlier;
  run_->parameters.strict = true;
  try {
    run::MeasureCells(*run_);
    ADD_FAILURE() << "a failed cell under strict did not stop the run";
  } catch (const InputError& error) {  // the input's fault, as a strict warning before the run
    const std::string message = error.what();
    EXPECT_TRUE(message.starts_with("soma 1: its tree could not be measured (")) << message;
    EXPECT_TRUE(message.ends_with("(strict is set, so this warning is an error)")) << message;
  }
  EXPECT_EQ(run_->warnings, earlier);
}

// One field of a table: quoted, with inner quotes doubled, exactly when it holds a comma, a
// quote or a line break; spaces are part of the field and need no quotes.
TEST(CsvField, QuotesCommasQuotesAndLineBreaks) {
  struct Case {
    std::string_view text, field;
  };
  const Case cases[] = {
      {"cell 1", "cell 1"},
      {"", ""},
      {"left, right", "\"left, right\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\rb", "\"a\rb\""},
      {"a\nb", "\"a\nb\""},
      {"a\r\nb", "\"a\r\nb\""},
      {"\n", "\"\n\""},
      {"  leading spaces", "  leading spaces"},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

}  // namespace
}  // namespace glia
