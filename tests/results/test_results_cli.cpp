// The results from the outside: glialink writes nothing without output_dir, the same console
// text with it, refuses an unusable folder before it starts, and leaves no result file under
// its name when the run or the writing fails. The morphology columns and sholl.csv agree with
// a computation of this test's own from the SWC files the run wrote. The run's warnings go to
// standard error and summary.json, and every voxel size gives every soma a closed surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "feedback/viewer.hpp"
#include "platform/io/tiff_io.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/glialink_cli_test.hpp"
#include "tests/support/subprocess.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using testing_support::Lines;
using testing_support::ProcessResult;

// report.html comes from a build with the figure viewer, which carries plotly.js; the
// figures (report = True there) from any build.
const std::set<std::string> results_c = [] {
  std::set<std::string> names = {
      "soma_labels.tif", "extension_labels.tif", "somas_with_extensions_labels.tif",
      "somas.csv",       "extensions.csv",       "sholl.csv",
      "summary.json"};
  if (viewer::Available())
    names.insert({"report.html", "figure_projection.svg", "figure_sholl.svg"});
  return names;
}();

// Every path under `folder`, relative to it.
std::set<std::string> Tree(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(fs::relative(entry.path(), folder).string());
  return names;
}

class ResultsCli : public testing_support::GlialinkCliTest {
 protected:
  static void SetUpTestSuite() {
    example_volume::Options options;
    options.shape = Shape{16, 700, 720};
    options.seed = 3;
    options.cells = 3;
    options_ = options;
    volume_ = example_volume::Generated(options).volume;
  }

  void SetUp() override { WriteTiffVolume(folder_ / "volume.tif", volume_); }

  void WriteParameters(const std::string& extra) const {
    std::ofstream(folder_ / "params.txt")
        << example_volume::ParameterFile("volume.tif", options_) << extra;
  }
  [[nodiscard]] std::set<std::string> ResultNames(const fs::path& out) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_ / out)) {
      const std::string name = entry.path().filename().string();
      if ((!name.starts_with("soma_") || name == "soma_labels.tif") &&
          !name.starts_with("figure_cell_"))
        names.insert(name);
    }
    return names;
  }

  static example_volume::Options options_;
  static Volume<std::uint16_t> volume_;
};

example_volume::Options ResultsCli::options_;
Volume<std::uint16_t> ResultsCli::volume_;

TEST_F(ResultsCli, WritesNothingWithoutOutputDirAndTheSameConsoleTextWithIt) {
  WriteParameters("");
  const std::set<std::string> before = Tree(folder_);
  const ProcessResult plain = Run();
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_EQ(Tree(folder_), before);

  WriteParameters(std::string("output_dir = 'results/run 1'\n") +
                  (viewer::Available() ? "" : "report = False\n"));
  const ProcessResult with_results = Run();
  ASSERT_EQ(with_results.exit_status, 0) << with_results.err;
  EXPECT_EQ(with_results.err, "");
  EXPECT_EQ(testing_support::MaskedTimes(with_results.out),
            testing_support::MaskedTimes(plain.out));
  EXPECT_EQ(ResultNames("results/run 1"), results_c);
  for (const auto& entry : fs::directory_iterator(folder_ / "results/run 1"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();

  // Again into the same folder: the files are replaced, none is left over.
  const std::set<std::string> first = Tree(folder_ / "results/run 1");
  const ProcessResult again = Run();
  ASSERT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(Tree(folder_ / "results/run 1"), first);
}

TEST_F(ResultsCli, RefusesAnUnusableOutputFolderBeforeTheStartLine) {
  std::ofstream(folder_ / "a file") << "not a folder";
  for (const std::string folder : {"a file", "a file/below"}) {
    SCOPED_TRACE(folder);
    WriteParameters("output_dir = '" + folder + "'\n");
    const ProcessResult run = Run();
    EXPECT_NE(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("output folder '" + folder + "'"), std::string::npos) << run.err;
  }
}

TEST_F(ResultsCli, AFailingRunLeavesNoResultFile) {
  // The volume cannot be read: the run stops after the start line.
  WriteParameters("output_dir = 'out'\n");
  std::ofstream(folder_ / "volume.tif") << "not a TIFF file";
  const ProcessResult unreadable = Run();
  EXPECT_NE(unreadable.exit_status, 0);
  EXPECT_EQ(Lines(unreadable.out).size(), 1u) << unreadable.out;
  EXPECT_TRUE(fs::is_empty(folder_ / "out"));

  // The writing fails (a folder holds the name of one of the files): no result file appears,
  // and the run ends without its end line.
  WriteTiffVolume(folder_ / "volume.tif", volume_);
  fs::create_directory(folder_ / "out" / "extensions.csv");
  const ProcessResult blocked = Run();
  EXPECT_NE(blocked.exit_status, 0);
  EXPECT_NE(blocked.err.find("extensions.csv"), std::string::npos) << blocked.err;
  EXPECT_EQ(blocked.out.find("DONE: "), std::string::npos);
  EXPECT_EQ(Tree(folder_ / "out"), std::set<std::string>{"extensions.csv"});
}

std::string TextOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A CSV text without quoted fields: the header's names, then one map per row.
std::vector<std::map<std::string, std::string>> Rows(const std::string& text,
                                                     std::vector<std::string>& header) {
  const auto fields = [](const std::string& line) {
    std::vector<std::string> out(1);
    for (const char c : line)
      if (c == ',')
        out.emplace_back();
      else
        out.back().push_back(c);
    return out;
  };
  std::vector<std::map<std::string, std::string>> rows;
  const std::vector<std::string> lines = Lines(text);
  header = fields(lines.at(0));
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::vector<std::string> values = fields(lines[k]);
    EXPECT_EQ(values.size(), header.size()) << lines[k];
    auto& row = rows.emplace_back();
    for (std::size_t i = 0; i < header.size() && i < values.size(); ++i) row[header[i]] = values[i];
  }
  return rows;
}

// What a reader of the SWC file computes, following the definitions of the columns.
struct SwcMeasures {
  double process_length = 0, max_path = 0, max_extent = 0;
  std::int64_t primary = 0, branch_points = 0, terminals = 0, max_order = 0;
  std::vector<std::pair<double, std::int64_t>> sholl;
};

SwcMeasures FromSwc(const std::string& text, double step) {
  struct node_t {
    double x, y, z;
    std::int64_t parent;
  };
  std::vector<node_t> nodes;
  for (const std::string& line : Lines(text)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::int64_t index = 0, type = 0;
    node_t n{};
    double radius = 0;
    in >> index >> type >> n.x >> n.y >> n.z >> radius >> n.parent;
    EXPECT_EQ(index, std::int64_t(nodes.size()) + 1);
    nodes.push_back(n);
  }
  // Depth first, as the program sums: a radius that falls exactly on a node's distance
  // decides alike.
  const auto distance = [&](std::size_t a, std::size_t b) {
    const double z = nodes[a].z - nodes[b].z, y = nodes[a].y - nodes[b].y,
                 x = nodes[a].x - nodes[b].x;
    return std::sqrt(z * z + y * y + x * x);
  };
  SwcMeasures m;
  std::vector<std::int64_t> children(nodes.size(), 0), order(nodes.size(), 0);
  std::vector<double> path(nodes.size(), 0.0);
  for (std::size_t k = 1; k < nodes.size(); ++k) ++children[nodes[k].parent - 1];
  m.primary = children[0];
  double farthest = 0;
  for (std::size_t k = 1; k < nodes.size(); ++k) {
    const std::size_t p = nodes[k].parent - 1;
    path[k] = path[p] + distance(k, p);
    order[k] = p == 0 ? 1 : order[p] + (children[p] > 1);
    if (p != 0) m.process_length += distance(k, p);
    m.branch_points += children[k] > 1;
    if (children[k] == 0) {
      ++m.terminals;
      m.max_path = std::max(m.max_path, path[k]);
    }
    m.max_order = std::max(m.max_order, order[k]);
    m.max_extent = std::max(m.max_extent, distance(k, 0));
    farthest = std::max(farthest, distance(k, 0));
  }
  for (double r = step; r <= farthest; r += step) {
    std::int64_t crossing = 0;
    for (std::size_t k = 1; k < nodes.size(); ++k) {
      const double a = distance(k, 0), b = distance(nodes[k].parent - 1, 0);
      crossing += (std::min(a, b) < r && std::max(a, b) >= r);
    }
    m.sholl.emplace_back(r, crossing);
  }
  return m;
}

TEST_F(ResultsCli, MorphologyColumnsAndShollProfilesAgreeWithTheSwcFiles) {
  // A step that is a power of two keeps the radii k x step exact when summed up here.
  const double step = 0.5;
  WriteParameters("output_dir = 'out'\nvoxel_size = [1.0, 0.25, 0.25]\nsholl_step_um = 0.5\n");
  const ProcessResult run = Run();
  ASSERT_EQ(run.exit_status, 0) << run.err;
  std::vector<std::string> header, sholl_header;
  const auto somas = Rows(TextOf(folder_ / "out" / "somas.csv"), header);
  const auto sholl = Rows(TextOf(folder_ / "out" / "sholl.csv"), sholl_header);
  EXPECT_EQ(sholl_header, (std::vector<std::string>{"soma_uid", "radius_um", "intersections"}));
  for (const char* name : {"process_length_um", "territory_volume_um3", "soma_surface_um2"})
    EXPECT_NE(std::find(header.begin(), header.end(), name), header.end()) << name;
  ASSERT_FALSE(somas.empty());
  const auto near = [](const std::string& text, double expected) {
    return std::abs(std::stod(text) - expected) <= 1e-9 * std::max(1.0, std::abs(expected));
  };
  // Every soma has a row for each radius of the longest profile, 0 past its own.
  std::map<std::string, std::size_t> rows_of;
  for (const auto& line : sholl) ++rows_of[line.at("soma_uid")];
  ASSERT_EQ(rows_of.size(), somas.size());
  const std::size_t radii = rows_of.begin()->second;
  for (const auto& [uid, count] : rows_of) EXPECT_EQ(count, radii) << uid;
  std::int64_t with_tree = 0;
  for (const auto& row : somas) {
    const std::string uid = row.at("uid");
    SCOPED_TRACE("soma " + uid);
    EXPECT_GT(std::stod(row.at("soma_surface_um2")), 0.0);
    EXPECT_GT(std::stod(row.at("soma_sphericity")), 0.5);
    std::vector<std::pair<double, std::int64_t>> written;
    for (const auto& line : sholl)
      if (line.at("soma_uid") == uid)
        written.emplace_back(std::stod(line.at("radius_um")), std::stoll(line.at("intersections")));
    const fs::path swc = folder_ / "out" / ("soma_" + uid + ".swc");
    if (!fs::exists(swc)) {
      for (const char* name : {"process_length_um", "terminal_points", "sholl_max_intersections",
                               "territory_volume_um3"})
        EXPECT_EQ(std::stod(row.at(name)), 0.0) << name;
      for (const auto& [r, n] : written) EXPECT_EQ(n, 0) << r;
      EXPECT_EQ(row.at("has_tree"), "0");
      continue;
    }
    ++with_tree;
    EXPECT_EQ(row.at("has_tree"), "1");
    SwcMeasures m = FromSwc(TextOf(swc), step);
    ASSERT_LE(m.sholl.size(), written.size());
    for (std::size_t k = m.sholl.size(); k < written.size(); ++k)
      m.sholl.emplace_back(double(k + 1) * step, 0);
    EXPECT_TRUE(near(row.at("process_length_um"), m.process_length)) << row.at("process_length_um");
    EXPECT_EQ(std::stoll(row.at("primary_processes")), m.primary);
    EXPECT_EQ(std::stoll(row.at("branch_points")), m.branch_points);
    EXPECT_EQ(std::stoll(row.at("terminal_points")), m.terminals);
    EXPECT_EQ(std::stoll(row.at("max_branch_order")), m.max_order);
    EXPECT_TRUE(near(row.at("max_path_distance_um"), m.max_path));
    EXPECT_TRUE(near(row.at("max_extent_um"), m.max_extent));
    EXPECT_EQ(written, m.sholl);
    std::int64_t most = 0, sum = 0;
    double critical = 0, ending = 0;
    for (const auto& [r, n] : m.sholl) {
      if (n > most) most = n, critical = r;
      if (n > 0) ending = r;
      sum += n;
    }
    EXPECT_EQ(std::stoll(row.at("sholl_max_intersections")), most);
    EXPECT_EQ(std::stod(row.at("sholl_critical_radius_um")), critical);
    EXPECT_EQ(std::stoll(row.at("sholl_sum_intersections")), sum);
    EXPECT_EQ(std::stod(row.at("sholl_ending_radius_um")), ending);
    // The territory holds the soma, so it is larger than it.
    EXPECT_GT(std::stod(row.at("territory_to_soma_volume")), 1.0);
    EXPECT_GT(std::stod(row.at("territory_area_um2")), 0.0);
    // Connection paths count: the cable is at least the skeletons' length.
    EXPECT_GE(std::stod(row.at("process_length_um")) + 1e-9,
              std::stod(row.at("tree_skeleton_length_um")));
  }
  EXPECT_GT(with_tree, 0);

  // Without a voxel size the same measures are in voxels, and their names say so.
  WriteParameters("output_dir = 'out'\n");
  ASSERT_EQ(Run().exit_status, 0);
  static_cast<void>(Rows(TextOf(folder_ / "out" / "sholl.csv"), sholl_header));
  EXPECT_EQ(sholl_header[1], "radius_vx");
  static_cast<void>(Rows(TextOf(folder_ / "out" / "somas.csv"), header));
  for (const char* name : {"process_length_vx", "territory_volume_vx3", "territory_area_vx2",
                           "soma_surface_vx2", "sholl_critical_radius_vx"})
    EXPECT_NE(std::find(header.begin(), header.end(), name), header.end()) << name;
}

TEST_F(ResultsCli, EveryWarningOfTheRunIsSaidOnceAndRecordedInTheSummary) {
  // Two settings of unknown names: the console and the results are those of a run without.
  WriteParameters("output_dir = 'out'\ncolour = 'red'\nshade = 3\n");
  const ProcessResult run = Run();
  ASSERT_EQ(run.exit_status, 0) << run.err;
  WriteParameters("output_dir = 'plain'\n");
  const ProcessResult plain = Run();
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(testing_support::MaskedTimes(run.out), testing_support::MaskedTimes(plain.out));
  for (const char* name : {"somas.csv", "extensions.csv", "sholl.csv"})
    EXPECT_EQ(TextOf(folder_ / "out" / name), TextOf(folder_ / "plain" / name)) << name;

  // Each warning once on standard error and in summary.json, in the order of the lines.
  const std::vector<std::string> expected = {"params.txt:14: colour: unknown parameter, ignored",
                                             "params.txt:15: shade: unknown parameter, ignored"};
  const nlohmann::json summary = nlohmann::json::parse(TextOf(folder_ / "out" / "summary.json"));
  const std::vector<std::string> recorded = summary.at("warnings");
  const std::vector<std::string> said = Lines(run.err);
  ASSERT_EQ(recorded.size(), expected.size());
  ASSERT_EQ(said.size(), expected.size()) << run.err;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_TRUE(recorded[k].starts_with(expected[k])) << recorded[k];
    EXPECT_EQ(said[k], "glialink: warning: " + recorded[k]);
  }
  // Without a warning the list is empty.
  EXPECT_EQ(nlohmann::json::parse(TextOf(folder_ / "plain" / "summary.json")).at("warnings"),
            nlohmann::json::array());
}

TEST_F(ResultsCli, EverySomaHasASurfaceAndASphericityOfAtMostOneAtAnyVoxelSize) {
  // Depth steps of 1 to 25 times the lateral one, as two-photon stacks have them.
  for (const char* size :
       {"[1.0, 0.5, 0.5]", "[3.0, 0.2, 0.2]", "[5.0, 0.3, 0.3]", "[5.0, 0.2, 0.2]"}) {
    SCOPED_TRACE(size);
    WriteParameters(std::string("output_dir = 'out'\nvoxel_size = ") + size + "\n");
    const ProcessResult run = Run();
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> header;
    const auto somas = Rows(TextOf(folder_ / "out" / "somas.csv"), header);
    ASSERT_FALSE(somas.empty());
    for (const auto& row : somas) {
      EXPECT_GT(std::stod(row.at("soma_surface_um2")), 0.0) << row.at("uid");
      EXPECT_GT(std::stod(row.at("soma_sphericity")), 0.0) << row.at("uid");
      EXPECT_LE(std::stod(row.at("soma_sphericity")), 1.0) << row.at("uid");
    }
  }
}

}  // namespace
}  // namespace glia
