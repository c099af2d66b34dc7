// glialink-batch: parameter files from a template, the manifest, planning, local runs with a
// broken volume, the resume rule after the batch is killed, gathering, and the job script.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch/gather.hpp"
#include "batch/layout.hpp"
#include "batch/manifest.hpp"
#include "batch/parameter_template.hpp"
#include "batch/plan.hpp"
#include "batch/slurm.hpp"
#include "batch/volume_state.hpp"
#include "driver/memory_estimate.hpp"
#include "driver/run_setup.hpp"
#include "platform/io/tiff_io.hpp"
#include "platform/io/volume_source.hpp"
#include "platform/system/child_process.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using testing_support::FileText;
using testing_support::Lines;
using testing_support::ProcessResult;

const fs::path batch_tool_c = fs::path(GLIALINK_BINARY_DIR) / "driver" / "glialink-batch";

const std::string template_c =
    "# template\n"
    "data_path = 'somewhere.tif'   # replaced\n"
    "with_plot = False\n"
    "soma_low_c = 0.35\n"
    "soma_high_c = 0.6\n"
    "ext_low_c = 100.0\n"
    "ext_high_c = 0.1\n"
    "soma_selem_c = [[0, 1, 0], [1, 1, 1], [0, 1, 0]]\n"
    "max_straight_sq_dist_c = 100\n"
    "max_weighted_length_c = 0.05\n"
    "min_area_c = 100\n"
    "in_parallel = False\n";

std::string WithoutLine(std::string text, const std::string& prefix) {
  const std::size_t at = text.find(prefix);
  return at == std::string::npos ? text : text.erase(at, text.find('\n', at) - at + 1);
}

// ---------------------------------------------------------------------------------------
// Parameter files from the template

TEST(ParameterTemplate, SetsTheVolumeAndOutputFolderAndKeepsEveryOtherLine) {
  struct Case {
    std::string name;
    std::string template_text;
  };
  const std::vector<Case> cases = {
      {"both set", template_c + "output_dir = 'old'\n"},
      {"neither set, no final line break",
       WithoutLine(template_c, "data_path").substr(0, template_c.size() - 1)},
      {"set twice", template_c + "data_path = \"again.tif\"\n  output_dir='x' # c\n"},
      {"CR LF line ends", "data_path = 'a.tif'\r\nmin_area_c = 5\r\n" +
                              WithoutLine(WithoutLine(template_c, "data_path"), "min_area_c")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path volume = "/data/it's here/cell 1.tif";
    const fs::path output = "/batch/cell 1/";
    const std::string text =
        parameter_template::ForVolume(c.template_text, "template.txt", volume, output);
    const RunParameters parameters = parameter_file::Parsed(text, "made");
    EXPECT_EQ(parameters.data_path, volume.string());
    EXPECT_EQ(parameters.output_dir, output.string());
    // Every line of the template that is not an assignment of the two stays as it was.
    for (const std::string& line : Lines(c.template_text)) {
      const std::size_t start = line.find_first_not_of(' ');
      if (start != std::string::npos && (line.substr(start).starts_with("data_path") ||
                                         line.substr(start).starts_with("output_dir")))
        continue;
      EXPECT_NE(text.find(line + "\n"), std::string::npos) << line;
    }
    EXPECT_EQ(text.find("somewhere.tif"), std::string::npos);
    EXPECT_EQ(text.find("'old'"), std::string::npos);
  }
}

TEST(ParameterTemplate, QuotesPathsTheGrammarCanHoldAndRefusesTheOthers) {
  EXPECT_EQ(parameter_template::QuotedLiteral("/a b/c.tif", "x"), "\"/a b/c.tif\"");
  EXPECT_EQ(parameter_template::QuotedLiteral("/a \"b\"/c.tif", "x"), "'/a \"b\"/c.tif'");
  EXPECT_EQ(parameter_template::QuotedLiteral("/it's/c.tif", "x"), "\"/it's/c.tif\"");
  for (const std::string bad : {"/a \"b\" it's.tif", "/a\nb.tif"}) {
    try {
      (void)parameter_template::QuotedLiteral(bad, "the volume");
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find("the volume '" + bad + "'"), std::string::npos);
    }
  }
  try {
    (void)parameter_template::ForVolume(template_c + "min_area_c = 'many'\n", "template.txt",
                                        "/v.tif", "/out/");
    ADD_FAILURE() << "a bad template was taken";
  } catch (const ParameterError& error) {
    EXPECT_EQ(error.file(), "template.txt");
    EXPECT_EQ(error.line(), 13);
  }
}

// ---------------------------------------------------------------------------------------
// The manifest

TEST(Manifest, ReadsWhatItWritesAndRefusesWhatIsNotOne) {
  BatchManifest manifest;
  manifest.volumes.push_back({1, "a", "/v/a.tif", "/b/params/a.txt", "/b/a/", 123});
  manifest.volumes.push_back({2, "b c", "/v/b c.tif", "/b/params/b c.txt", "/b/b c/", {}});
  const std::string text = manifest::Text(manifest);
  const BatchManifest back = manifest::Parsed(text, "m.tsv");
  ASSERT_EQ(back.volumes.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.volumes[i].index, manifest.volumes[i].index);
    EXPECT_EQ(back.volumes[i].name, manifest.volumes[i].name);
    EXPECT_EQ(back.volumes[i].volume, manifest.volumes[i].volume);
    EXPECT_EQ(back.volumes[i].parameter_file, manifest.volumes[i].parameter_file);
    EXPECT_EQ(back.volumes[i].output_dir, manifest.volumes[i].output_dir);
    EXPECT_EQ(back.volumes[i].estimated_peak_bytes, manifest.volumes[i].estimated_peak_bytes);
  }
  const std::string header = text.substr(0, text.find('\n') + 1);
  const std::map<std::string, std::string> bad = {
      {"", "empty"},
      {"index\tvolume\n", "not a batch manifest"},
      {header + "2\t/v/a.tif\t/p\t/b/a/\t1\n", "index should be 1"},
      {header + "1\tv/a.tif\t/p\t/b/a/\t1\n", "not absolute"},
      {header + "1\t/v/a.tif\t/p\t/b/a/\n", "5 tab-separated fields"},
      {header + "1\t/v/a.tif\t/p\t/b/a/\t\n2\t/w/a.tif\t/p\t/b/a/\t\n", "second volume named"},
      {header + "1\t/v/a.tif\t/p\t/b/a/\tmany\n", "not a byte count"},
  };
  for (const auto& [content, reason] : bad) {
    try {
      (void)manifest::Parsed(content, "m.tsv");
      ADD_FAILURE() << content;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
  }
}

// ---------------------------------------------------------------------------------------
// Batches of small generated volumes

class Batch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      example_volume::Options options;
      options.shape = Shape{12, 620, 620};
      options.seed = seed;
      options.cells = 2;
      volumes_.push_back(example_volume::Generated(options).volume);
    }
  }

  void SetUp() override { std::ofstream(folder_ / "template.txt") << template_c; }

  // Volume file `name`.tif from generated volume `which` (0 to 2).
  fs::path Volume(const std::string& name, std::size_t which) const {
    const fs::path path = folder_ / (name + ".tif");
    WriteTiffVolume(path, volumes_[which % volumes_.size()]);
    return path;
  }
  // A volume cut off half way, as a copy that did not finish leaves it.
  fs::path TruncatedVolume(const std::string& name) const {
    const fs::path path = Volume(name, 0);
    const std::string whole = FileText(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
    return path;
  }

  [[nodiscard]] ProcessResult Tool(const std::vector<std::string>& arguments) const {
    return testing_support::Run(batch_tool_c, arguments, folder_, 120);
  }
  [[nodiscard]] ProcessResult Plan(const std::vector<fs::path>& volumes,
                                   const std::string& dir = "batch") const {
    std::vector<std::string> arguments = {"plan", "--template", "template.txt", "--out", dir};
    for (const fs::path& volume : volumes) arguments.push_back(volume.string());
    return Tool(arguments);
  }
  [[nodiscard]] fs::path Dir() const { return folder_ / "batch"; }
  [[nodiscard]] BatchManifest Manifest() const { return manifest::Read(Dir()); }

  static std::vector<glia::Volume<std::uint16_t>> volumes_;
  testing_support::TempFolder temp_{"glialink-batch-test"};
  const fs::path& folder_ = temp_.path();
};

std::vector<glia::Volume<std::uint16_t>> Batch::volumes_;

// When a file last changed, to tell whether a run wrote it again.
std::int64_t ChangeTime(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  return std::int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec;
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

TEST_F(Batch, PlanWritesAParameterFileForEveryVolumeAndTheManifest) {
  const fs::path a = Volume("cell-A", 0);
  const fs::path b = Volume("cell-B.ome", 1);  // cell-B.ome.tif: named cell-B
  const ProcessResult planned = Plan({a, b});
  ASSERT_EQ(planned.exit_status, 0) << planned.err;
  EXPECT_EQ(planned.out, "planned 2 volumes in '" + Dir().string() + "'\n");
  EXPECT_EQ(Names(Dir()), (std::set<std::string>{"manifest.tsv", "params"}));

  const BatchManifest manifest = Manifest();
  ASSERT_EQ(manifest.volumes.size(), 2u);
  const Shape cropped{12, 620 - 512, 620 - 512};
  const std::vector<std::pair<std::string, fs::path>> names = {{"cell-A", a}, {"cell-B", b}};
  for (std::size_t i = 0; i < 2; ++i) {
    const BatchVolume& volume = manifest.volumes[i];
    // The analysis, or the loading with the reads' own buffers, whichever is larger: which
    // one depends on the threads, and so on the machine.
    const VolumeSource source(names[i].second, run::SelectionOf(RunParameters{}));
    const std::int64_t expected =
        std::max(memory_estimate::PeakBytes(cropped, false, run::ThreadCount(RunParameters{})),
                 memory_estimate::LoadingPeakBytes(Shape{12, 620, 620}, 2, cropped,
                                                   memory_estimate::ReadingBytes(source.info())));
    EXPECT_EQ(volume.name, names[i].first);
    EXPECT_EQ(volume.volume, names[i].second);
    EXPECT_EQ(volume.output_dir, Dir() / names[i].first / "");
    EXPECT_EQ(volume.parameter_file, Dir() / "params" / (names[i].first + ".txt"));
    EXPECT_EQ(volume.estimated_peak_bytes, expected);
    const RunParameters parameters = parameter_file::Read(volume.parameter_file);
    EXPECT_EQ(parameters.data_path, names[i].second.string());
    EXPECT_EQ(parameters.output_dir, volume.output_dir.string());
    EXPECT_EQ(parameters.min_area_c, 100);
  }

  // The same plan again changes nothing, and so does a part of it; other settings are refused.
  const ProcessResult again = Plan({a, b});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(again.out, "unchanged: 2 volumes in '" + Dir().string() + "'\n");
  const std::string manifest_text = FileText(Dir() / "manifest.tsv");
  const ProcessResult part = Plan({a});
  EXPECT_EQ(part.exit_status, 0) << part.err;
  EXPECT_EQ(part.out, "unchanged: 2 volumes in '" + Dir().string() + "'\n");
  std::ofstream(folder_ / "template.txt", std::ios::app) << "min_area_c = 50\n";
  const ProcessResult other_settings = Plan({a, b});
  EXPECT_EQ(other_settings.exit_status, 1);
  EXPECT_NE(other_settings.err.find("was planned with other settings"), std::string::npos)
      << other_settings.err;
  EXPECT_EQ(FileText(Dir() / "manifest.tsv"), manifest_text);
}

TEST_F(Batch, PlanRefusesWhatItCannotDoAndWritesNothing) {
  const fs::path a = Volume("cell", 0);
  fs::create_directory(folder_ / "plain");
  const fs::path reserved = Volume("params", 0);
  const fs::path both_quotes = Volume("a \"b\" it's", 0);
  fs::create_directory(folder_ / "busy");
  std::ofstream(folder_ / "busy" / "notes.txt") << "mine";

  struct Case {
    std::vector<fs::path> volumes;
    std::string dir;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{folder_ / "plain"}, "batch", "is a folder without zarr metadata"},
      {{reserved}, "batch", "a name the batch folder uses itself"},
      {{both_quotes}, "batch", "both quote characters"},
      {{folder_ / "missing.tif"}, "batch", "is not a readable file"},
      {{a}, "busy", "is not empty and holds no batch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const ProcessResult planned = Plan(c.volumes, c.dir);
    EXPECT_EQ(planned.exit_status, 1);
    EXPECT_EQ(planned.out, "");
    EXPECT_NE(planned.err.find(c.reason), std::string::npos) << planned.err;
    EXPECT_FALSE(fs::exists(Dir()));
  }
  EXPECT_EQ(Names(folder_ / "busy"), std::set<std::string>{"notes.txt"});
  std::ofstream(folder_ / "template.txt", std::ios::app) << "with_plot = True\n";
  const ProcessResult with_figures = Plan({a});
  EXPECT_EQ(with_figures.exit_status, 1);
  EXPECT_NE(with_figures.err.find("sets with_plot"), std::string::npos) << with_figures.err;
  EXPECT_FALSE(fs::exists(Dir()));
  EXPECT_EQ(Tool({"plan", "--out", "batch", a.string()}).exit_status, 2);  // no template
}

// plan checks the template as glialink checks a parameter file: the warnings are given once,
// and under strict the plan is refused.
TEST_F(Batch, PlanWarnsAsGlialinkWouldAndRefusesUnderStrict) {
  const fs::path a = Volume("a", 0);
  const fs::path b = Volume("b", 1);
  std::ofstream(folder_ / "template.txt", std::ios::app) << "outdir = 'x'\n";
  const std::string warning =
      "template.txt:13: outdir: unknown parameter, ignored (did you mean output_dir?)";
  const ProcessResult warned = Plan({a, b}, "warned");
  EXPECT_EQ(warned.exit_status, 0) << warned.err;
  EXPECT_EQ(warned.err, "glialink-batch: warning: " + warning + "\n");

  std::ofstream(folder_ / "template.txt", std::ios::app) << "strict = True\n";
  const ProcessResult refused = Plan({a, b});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("sets strict, and glialink would stop on these warnings:\n  " +
                             warning + "\n"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(Dir()));
}

// Hostile metadata is refused with its reason, as a broken volume is, and the other volumes
// are planned with their estimates: JSON nested 70000 levels deep, which overflowed the stack
// of the whole plan, and chunk extents whose product wraps to 0.
TEST_F(Batch, PlanRefusesHostileVolumesWithTheirReasonAndPlansTheOthers) {
  const fs::path nested = folder_ / "nested.zarr";
  fs::create_directory(nested);
  std::ofstream(nested / ".zattrs")
      << "{\"multiscales\": " << std::string(70000, '[') << std::string(70000, ']') << "}";
  const fs::path wrapping = folder_ / "wrapping.zarr";
  fs::create_directory(wrapping);
  std::ofstream(wrapping / ".zarray")
      << R"({"zarr_format": 2, "shape": [4, 600, 600], "chunks": [16777216, 1099511627776, 1],
            "dtype": "<u2", "compressor": null, "fill_value": 0, "order": "C"})";
  const ProcessResult planned =
      Plan({Volume("one", 0), nested, Volume("two", 1), wrapping, Volume("three", 2)});
  ASSERT_EQ(planned.exit_status, 0) << planned.err;
  const std::vector<std::string> warnings = Lines(planned.err);
  ASSERT_EQ(warnings.size(), 2u) << planned.err;
  EXPECT_TRUE(
      warnings[0].starts_with("glialink-batch: warning: nested: no memory estimate: "
                              "cannot read the OME-Zarr folder "))
      << warnings[0];
  EXPECT_NE(warnings[0].find(".zattrs nests deeper than 64 levels"), std::string::npos);
  EXPECT_NE(warnings[1].find("wrapping: no memory estimate: "), std::string::npos);
  EXPECT_NE(warnings[1].find(".zarray chunks are larger than this program reads"),
            std::string::npos)
      << warnings[1];
  const BatchManifest manifest = Manifest();
  ASSERT_EQ(manifest.volumes.size(), 5u);
  for (const std::size_t k : {0u, 2u, 4u})
    EXPECT_TRUE(manifest.volumes[k].estimated_peak_bytes.has_value()) << k;
  EXPECT_FALSE(manifest.volumes[1].estimated_peak_bytes.has_value());
  EXPECT_FALSE(manifest.volumes[3].estimated_peak_bytes.has_value());
}

TEST_F(Batch, ABrokenVolumeIsReportedAndTheOthersCompleteAndAreGathered) {
  const std::vector<fs::path> volumes = {Volume("one", 0), TruncatedVolume("broken"),
                                         Volume("two", 1), Volume("three", 2)};
  const ProcessResult planned = Plan(volumes);
  ASSERT_EQ(planned.exit_status, 0) << planned.err;
  // Its headers cannot all be read either: planned without an estimate, with a warning.
  EXPECT_FALSE(Manifest().volumes[1].estimated_peak_bytes.has_value());
  EXPECT_TRUE(planned.err.starts_with("glialink-batch: warning: broken: no memory estimate: "))
      << planned.err;

  const ProcessResult run = Tool({"run", "batch", "-j", "2"});
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "4 volumes to run, up to 2 at a time");
  EXPECT_EQ(lines.back(), "batch: 3 completed, 1 failed");
  EXPECT_NE(run.out.find("broken: failed (exit status 1): glialink: "), std::string::npos);

  for (const BatchVolume& volume : Manifest().volumes) {
    SCOPED_TRACE(volume.name);
    const bool broken = volume.name == "broken";
    EXPECT_EQ(volume_state::State(volume),
              broken ? volume_state::VolumeState::failed : volume_state::VolumeState::complete);
    EXPECT_EQ(fs::exists(volume.output_dir / "summary.json"), !broken);
    EXPECT_EQ(fs::exists(volume.output_dir / "failed.txt"), broken);
    const std::string console = FileText(volume.output_dir / "stdout.txt");
    EXPECT_TRUE(console.starts_with("STARTED: ")) << console;
    EXPECT_EQ(console.find("DONE: ") != std::string::npos, !broken);
  }
  const BatchManifest manifest = Manifest();
  const BatchVolume& broken = manifest.volumes[1];
  const std::optional<volume_state::Failure> failure = volume_state::RecordedFailure(broken);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->status, "exit status 1");
  EXPECT_EQ(failure->message, Lines(FileText(broken.output_dir / "stderr.txt")).back());
  EXPECT_NE(failure->message.find("broken.tif"), std::string::npos);

  const ProcessResult gathered = Tool({"gather", "batch"});
  ASSERT_EQ(gathered.exit_status, 0) << gathered.err;
  EXPECT_NE(gathered.out.find("gathered 3 of 4 volumes"), std::string::npos) << gathered.out;
  // The Sholl rows of each volume's somas, and the radius texts of the batch's longest profile
  // (every volume has the same step): the gathered profiles are padded to it with zeros.
  std::map<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>> profiles;
  std::vector<std::string> radii;
  for (const BatchVolume& volume : Manifest().volumes) {
    if (volume.name == "broken") continue;
    const std::vector<std::string> own = Lines(FileText(volume.output_dir / "sholl.csv"));
    auto& somas = profiles[volume.name];
    for (std::size_t i = 1; i < own.size(); ++i) {
      const std::string uid = own[i].substr(0, own[i].find(','));
      if (somas.empty() || somas.back().first != uid) somas.push_back({uid, {}});
      somas.back().second.push_back(own[i]);
    }
    for (const auto& [uid, rows] : somas)
      if (rows.size() > radii.size()) {
        radii.clear();
        for (const std::string& row : rows)
          radii.push_back(row.substr(row.find(',') + 1, row.rfind(',') - row.find(',') - 1));
      }
  }
  for (const std::string table : {"somas.csv", "extensions.csv", "sholl.csv"}) {
    SCOPED_TRACE(table);
    std::string expected;
    for (const BatchVolume& volume : Manifest().volumes) {
      if (volume.name == "broken") continue;
      const std::vector<std::string> own = Lines(FileText(volume.output_dir / table));
      // The volume, its voxel size (none known here) and its own rows.
      if (expected.empty())
        expected =
            "volume,voxel_size_depth_um,voxel_size_row_um,voxel_size_col_um,"
            "voxel_size_source," +
            own.front() + "\n";
      if (table == "sholl.csv") {
        for (const auto& [uid, rows] : profiles[volume.name])
          for (std::size_t k = 0; k < radii.size(); ++k)
            expected += volume.name + ",,,,none," +
                        (k < rows.size() ? rows[k] : uid + "," + radii[k] + ",0") + "\n";
        continue;
      }
      for (std::size_t i = 1; i < own.size(); ++i)
        expected += volume.name + ",,,,none," + own[i] + "\n";
    }
    EXPECT_EQ(FileText(Dir() / table), expected);
  }
  const std::vector<std::string> summary = Lines(FileText(Dir() / "batch-summary.tsv"));
  ASSERT_EQ(summary.size(), 5u);
  EXPECT_EQ(summary[0], "volume\tstatus\tsomas\textensions\tattached_extensions\tseconds\tmessage");
  EXPECT_TRUE(summary[1].starts_with("one\tcomplete\t2\t")) << summary[1];
  EXPECT_TRUE(summary[2].starts_with("broken\tfailed\t\t\t\t")) << summary[2];
  EXPECT_TRUE(summary[2].ends_with("\texit status 1: " + failure->message)) << summary[2];

  // Again: the complete volumes are skipped, the broken one is tried once more.
  std::map<std::string, std::int64_t> written;
  for (const BatchVolume& volume : Manifest().volumes)
    written[volume.name] = ChangeTime(volume.output_dir / "summary.json");
  const ProcessResult again = Tool({"run", "batch"});
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_EQ(Lines(again.out).front(), "1 volume to run (3 already complete), up to 1 at a time");
  // Repaired, it completes, and nothing else runs.
  WriteTiffVolume(volumes[1], volumes_[0]);
  const ProcessResult repaired = Tool({"run", "batch"});
  EXPECT_EQ(repaired.exit_status, 0) << repaired.out;
  EXPECT_EQ(Lines(repaired.out).back(), "batch: 1 completed, 0 failed, 3 already complete");
  for (const BatchVolume& volume : Manifest().volumes) {
    if (volume.name != "broken") {
      EXPECT_EQ(ChangeTime(volume.output_dir / "summary.json"), written[volume.name]);
    }
    EXPECT_FALSE(fs::exists(volume.output_dir / "failed.txt")) << volume.name;
  }
}

// The common layout of one folder per animal with the same file names, and an OME-Zarr folder
// (one volume, written by Debian's python3-zarr when it is there).
TEST_F(Batch, VolumesOfOneFileNameInSeveralFoldersAndAnOmeZarrFolderArePlannedRunAndGathered) {
  std::vector<fs::path> volumes;
  for (const char* folder : {"mouse1", "mouse2", "a/day1", "b/day1"}) {
    fs::create_directories(folder_ / folder);
    const std::string name = std::string(folder).find('/') == std::string::npos ? "stack" : "cell";
    WriteTiffVolume(folder_ / folder / (name + ".tif"), volumes_[volumes.size() % 3]);
    volumes.push_back(folder_ / folder / (name + ".tif"));
  }
  std::vector<std::string> expected = {"mouse1_stack", "mouse2_stack", "a_day1_cell",
                                       "b_day1_cell"};
  const fs::path source = Volume("source", 2);
  const ProcessResult zarr = testing_support::Run(
      "/usr/bin/python3",
      {fs::path(GLIALINK_SOURCE_DIR) / "tests/support/write_volume_formats.py", source.string(),
       "zarr-blosc-zstd-64", (folder_ / "zarr" / "stack.ome.zarr").string()},
      folder_);
  if (zarr.exit_status == 0) {
    volumes.push_back(folder_ / "zarr" / "stack.ome.zarr");
    expected.push_back("zarr_stack");
  } else {
    std::cerr << "no OME-Zarr volume: Debian's python3-zarr is missing\n";
  }
  const ProcessResult planned = Plan(volumes);
  ASSERT_EQ(planned.exit_status, 0) << planned.err;
  std::vector<std::string> names;
  for (const BatchVolume& volume : Manifest().volumes) {
    names.push_back(volume.name);
    EXPECT_TRUE(volume.estimated_peak_bytes.has_value()) << volume.name;
  }
  EXPECT_EQ(names, expected);

  const ProcessResult run = Tool({"run", "batch", "-j", "2"});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  const ProcessResult gathered = Tool({"gather", "batch"});
  ASSERT_EQ(gathered.exit_status, 0) << gathered.out << gathered.err;
  const std::string somas = FileText(Dir() / "somas.csv");
  for (const std::string& name : expected)
    EXPECT_NE(somas.find("\n" + name + ","), std::string::npos) << name << "\n" << somas;
}

// The batch is killed while it runs (outright, or asked to stop); run again, it completes
// what is left and leaves the complete results as they were.
TEST_F(Batch, AnInterruptedBatchResumesWhereItStopped) {
  std::vector<fs::path> volumes;
  for (int i = 1; i <= 6; ++i) volumes.push_back(Volume("v" + std::to_string(i), i));
  ASSERT_EQ(Plan(volumes).exit_status, 0);
  const BatchManifest manifest = Manifest();
  const auto complete = [&] {
    std::int64_t n = 0;
    for (const BatchVolume& volume : manifest.volumes) n += volume_state::IsComplete(volume);
    return n;
  };

  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    // One at a time in manifest order: the complete volumes are the first ones.
    const std::int64_t before = complete();
    const fs::path out = folder_ / ("interrupted-" + std::to_string(signal) + ".txt");
    const pid_t batch = child_process::Start(
        {{batch_tool_c.string(), "run", Dir().string(), "-j", "1"}, out, std::nullopt, true});
    // Stop it once one more volume is complete and the next one has started.
    const fs::path next_console =
        manifest.volumes[static_cast<std::size_t>(before + 1)].output_dir / "stdout.txt";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!FileText(next_console).starts_with("STARTED: ") &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(batch, signal);
    int status = 0;
    ASSERT_EQ(waitpid(batch, &status, 0), batch);
    const child_process::Exit exit = child_process::FromWaitStatus(status);
    if (signal == SIGKILL) {
      EXPECT_EQ(exit.signal, SIGKILL);
    } else {
      EXPECT_EQ(exit.code, 128 + SIGTERM);
      EXPECT_NE(FileText(out).find(": stopped"), std::string::npos) << FileText(out);
    }
    const std::int64_t stopped_at = complete();
    EXPECT_GT(stopped_at, before);
    ASSERT_LT(stopped_at, 6) << "the batch ended before it could be stopped";
    // Its glialink processes ended with it: nothing completes any more.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(complete(), stopped_at);
    for (const BatchVolume& volume : manifest.volumes)
      EXPECT_NE(volume_state::State(volume), volume_state::VolumeState::failed) << volume.name;
  }

  std::map<std::string, std::int64_t> written;
  for (const BatchVolume& volume : manifest.volumes)
    written[volume.name] = ChangeTime(volume.output_dir / "summary.json");
  const std::int64_t done = complete();
  const ProcessResult resumed = Tool({"run", "batch"});
  ASSERT_EQ(resumed.exit_status, 0) << resumed.out << resumed.err;
  EXPECT_EQ(Lines(resumed.out).back(), "batch: " + std::to_string(6 - done) +
                                           " completed, 0 failed, " + std::to_string(done) +
                                           " already complete");
  EXPECT_EQ(complete(), 6);
  for (const BatchVolume& volume : manifest.volumes) {
    if (written[volume.name] >= 0) {
      EXPECT_EQ(ChangeTime(volume.output_dir / "summary.json"), written[volume.name]);
    }
    for (const std::string& name : Names(volume.output_dir))
      EXPECT_FALSE(name.ends_with(".part")) << volume.name << "/" << name;
  }
}

TEST_F(Batch, RunOneRunsOneVolumeAndAVolumeRunElsewhereIsLeftAlone) {
  ASSERT_EQ(Plan({Volume("a", 0), Volume("b", 1)}).exit_status, 0);
  const BatchManifest manifest = Manifest();

  const ProcessResult beyond = Tool({"run-one", "batch", "3"});
  EXPECT_EQ(beyond.exit_status, 1);
  EXPECT_NE(beyond.err.find("the batch has no volume 3"), std::string::npos) << beyond.err;

  const ProcessResult second = Tool({"run-one", "batch", "2"});
  EXPECT_EQ(second.exit_status, 0) << second.out << second.err;
  EXPECT_FALSE(volume_state::IsComplete(manifest.volumes[0]));
  EXPECT_TRUE(volume_state::IsComplete(manifest.volumes[1]));
  const ProcessResult skipped = Tool({"run-one", "batch", "2"});
  EXPECT_EQ(Lines(skipped.out).front(), "0 volumes to run (1 already complete)");

  // While this process holds volume a's lock, runs leave it alone and gather says so.
  {
    const std::optional<volume_state::Lock> lock = volume_state::Lock::TryTake(manifest.volumes[0]);
    ASSERT_TRUE(lock.has_value());
    const ProcessResult run = Tool({"run", "batch"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_NE(run.out.find("a: run by another process, skipped"), std::string::npos) << run.out;
    EXPECT_FALSE(volume_state::IsComplete(manifest.volumes[0]));
    ASSERT_EQ(Tool({"gather", "batch"}).exit_status, 0);
    EXPECT_TRUE(Lines(FileText(Dir() / "batch-summary.tsv"))[1].starts_with("a\trunning\t"));
  }
  EXPECT_EQ(Tool({"run-one", "batch", "1"}).exit_status, 0);
  EXPECT_TRUE(volume_state::IsComplete(manifest.volumes[0]));
}

// summary.json is renamed into place after every other result file: a folder holding all of
// them but that one is an unfinished run, which is not complete and runs again.
TEST_F(Batch, AFolderWithEveryResultButTheSummaryRunsAgain) {
  ASSERT_EQ(Plan({Volume("a", 0)}).exit_status, 0);
  ASSERT_EQ(Tool({"run", "batch"}).exit_status, 0);
  const BatchVolume volume = Manifest().volumes[0];
  const std::set<std::string> written = Names(volume.output_dir);
  ASSERT_TRUE(written.contains("somas.csv") && written.contains("extensions.csv"));
  fs::remove(volume.output_dir / "summary.json");
  EXPECT_FALSE(volume_state::IsComplete(volume));
  EXPECT_EQ(volume_state::State(volume), volume_state::VolumeState::not_run);

  const ProcessResult again = Tool({"run", "batch"});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_TRUE(Lines(again.out).front().starts_with("1 volume to run,")) << again.out;
  EXPECT_TRUE(volume_state::IsComplete(volume));
  EXPECT_EQ(Names(volume.output_dir), written);
}

// glialink ends with status 0 without a run when its parameter file is gone: no results, so
// a failure, not a success.
// glialink says a start-up failure on standard output; the record of the failure quotes it.
TEST_F(Batch, AVolumeWithoutItsParameterFileFailsAndSaysWhy) {
  ASSERT_EQ(Plan({Volume("gone", 0)}).exit_status, 0);
  fs::remove(Dir() / "params" / "gone.txt");
  const ProcessResult run = Tool({"run", "batch"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.out.find("gone: failed (exit status 2): glialink ended with exit status 2 and no "
                         "message on standard error; its last line of output: Wrong parameter "
                         "file path or parameter file unreadable"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(volume_state::State(Manifest().volumes[0]), volume_state::VolumeState::failed);
}

TEST_F(Batch, TheDefaultNumberAtATimeFitsTheMemoryEstimates) {
  ASSERT_EQ(Plan({Volume("a", 0), Volume("b", 1), Volume("c", 2)}).exit_status, 0);
  const std::int64_t estimate = *Manifest().volumes[0].estimated_peak_bytes;
  // Room for two runs of the estimate, not three.
  const std::string limit = std::to_string(estimate * 2 + estimate / 2);
  setenv("GLIALINK_MEMORY_LIMIT", limit.c_str(), 1);
  const ProcessResult run = Tool({"run", "batch"});
  unsetenv("GLIALINK_MEMORY_LIMIT");
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(Lines(run.out).front(), "3 volumes to run, up to 2 at a time");
}

// An experiment grows: plan adds the new volumes and leaves the planned ones, complete ones
// included; a changed template needs --replan, which runs the complete volumes again.
TEST_F(Batch, PlanExtendsABatchAndReplansOnlyWhenAsked) {
  const fs::path a = Volume("a", 0);
  const fs::path b = Volume("b", 1);
  const fs::path c = Volume("c", 2);
  ASSERT_EQ(Plan({a}).exit_status, 0);
  ASSERT_EQ(Tool({"run", "batch"}).exit_status, 0);
  const std::string a_parameters = FileText(Dir() / "params" / "a.txt");
  const std::int64_t a_done = ChangeTime(Dir() / "a" / "summary.json");

  const ProcessResult added = Plan({a, b, c});
  ASSERT_EQ(added.exit_status, 0) << added.err;
  EXPECT_EQ(added.out, "added 2 volumes to '" + Dir().string() + "' (3 volumes in all)\n");
  const BatchManifest manifest = Manifest();
  ASSERT_EQ(manifest.volumes.size(), 3u);
  EXPECT_EQ(manifest.volumes[0].name, "a");
  EXPECT_EQ(manifest.volumes[2].name, "c");
  EXPECT_EQ(manifest.volumes[2].index, 3);
  EXPECT_EQ(FileText(Dir() / "params" / "a.txt"), a_parameters);
  EXPECT_EQ(Plan({c}).out, "unchanged: 3 volumes in '" + Dir().string() + "'\n");
  const ProcessResult run = Tool({"run", "batch"});
  EXPECT_TRUE(Lines(run.out).front().starts_with("2 volumes to run (1 already complete),"))
      << run.out;
  EXPECT_EQ(ChangeTime(Dir() / "a" / "summary.json"), a_done);

  // Another volume under a planned name is refused.
  fs::create_directory(folder_ / "other");
  const fs::path other_a = folder_ / "other" / "a.tif";
  fs::copy_file(a, other_a);
  const ProcessResult clash = Plan({other_a});
  EXPECT_EQ(clash.exit_status, 1);
  EXPECT_NE(clash.err.find("the batch already has a volume named 'a'"), std::string::npos);

  // A changed template: refused, then replanned with --replan; every volume runs again.
  std::ofstream(folder_ / "template.txt", std::ios::app) << "min_area_c = 50\n";
  const ProcessResult refused = Plan({a});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("give --replan"), std::string::npos) << refused.err;
  EXPECT_EQ(FileText(Dir() / "params" / "a.txt"), a_parameters);
  const ProcessResult replanned =
      Tool({"plan", "--template", "template.txt", "--out", "batch", "--replan", a.string()});
  ASSERT_EQ(replanned.exit_status, 0) << replanned.err;
  EXPECT_EQ(replanned.out, "added 0 volumes to '" + Dir().string() +
                               "' (3 volumes in all; replanned 3 volumes, 3 to run again)\n");
  EXPECT_EQ(parameter_file::Read(Dir() / "params" / "b.txt").min_area_c, 50);
  EXPECT_TRUE(fs::exists(Dir() / "a" / "summary.replanned.json"));
  EXPECT_TRUE(Lines(Tool({"run", "batch"}).out).front().starts_with("3 volumes to run, up to"));
}

// Planning in-process on small volumes.
class BatchPlan : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(folder_ / "template.txt") << template_c; }

  fs::path Tiny(const fs::path& relative) const {
    fs::create_directories((folder_ / relative).parent_path());
    WriteTiffVolume(folder_ / relative, glia::Volume<std::uint16_t>(Shape{3, 8, 8}, 5));
    return folder_ / relative;
  }
  [[nodiscard]] batch_plan::PlannedBatch Planned(const fs::path& dir,
                                                 const std::vector<fs::path>& volumes) const {
    return batch_plan::Plan({folder_ / "template.txt", dir, volumes});
  }
  [[nodiscard]] static std::vector<std::string> PlannedNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const BatchVolume& volume : manifest::Read(dir).volumes) names.push_back(volume.name);
    return names;
  }

  testing_support::TempFolder temp_{"glialink-plan-test"};
  const fs::path& folder_ = temp_.path();
};

// A planned volume keeps its name, parameter file and results when the batch grows by a
// volume that would change its name ("stack" in two folders), whichever way its path is given
// again, and planning the grown batch once more changes nothing.
TEST_F(BatchPlan, GrowingABatchKeepsEveryPlannedVolumeAsItWas) {
  const fs::path first = Tiny("mouse1/stack.tif");
  const fs::path second = Tiny("mouse2/stack.tif");
  const std::vector<std::vector<fs::path>> growths = {
      {first, second}, {second, folder_ / "mouse2" / ".." / "mouse1" / "." / "stack.tif"}};
  for (std::size_t k = 0; k < growths.size(); ++k) {
    SCOPED_TRACE(growths[k].back());
    const fs::path dir = folder_ / ("batch" + std::to_string(k));
    ASSERT_EQ(Planned(dir, {first}).added, 1);
    const fs::path parameters = dir / "params" / "stack.txt";
    const std::string parameter_text = FileText(parameters);
    const std::int64_t parameters_written = ChangeTime(parameters);
    fs::create_directories(dir / "stack");
    std::ofstream(dir / "stack" / "summary.json") << "{\"complete\": true}";

    const batch_plan::PlannedBatch grown = Planned(dir, growths[k]);
    EXPECT_EQ(grown.added, 1);
    EXPECT_EQ(grown.replanned, 0);
    EXPECT_EQ(PlannedNames(dir), (std::vector<std::string>{"stack", "mouse2_stack"}));
    const batch_plan::PlannedBatch again = Planned(dir, {first, second});
    EXPECT_TRUE(again.unchanged);
    EXPECT_EQ(again.added, 0);
    EXPECT_EQ(PlannedNames(dir), (std::vector<std::string>{"stack", "mouse2_stack"}));
    EXPECT_EQ(FileText(parameters), parameter_text);
    EXPECT_EQ(ChangeTime(parameters), parameters_written);
    EXPECT_EQ(FileText(dir / "stack" / "summary.json"), "{\"complete\": true}");
    EXPECT_EQ(Names(dir / "params"), (std::set<std::string>{"stack.txt", "mouse2_stack.txt"}));
  }
}

// gather --samples: the sheet's columns after the volume, then the voxel size and its source;
// a volume without a row has empty sample cells, with a warning.
TEST_F(Batch, GatherAddsTheSampleSheetAndTheVoxelSize) {
  std::ofstream(folder_ / "template.txt", std::ios::app) << "voxel_size = [1.0, 0.2, 0.2]\n";
  ASSERT_EQ(Plan({Volume("ctrl-1", 0), Volume("kd-1", 1), Volume("kd-2", 2)}).exit_status, 0);
  ASSERT_EQ(Tool({"run", "batch"}).exit_status, 0);
  std::ofstream(folder_ / "samples.csv") << "animal,volume,condition,\"region, side\"\n"
                                            "m1,ctrl-1,control,\"CA1, left\"\n"
                                            "m2,kd-1,knock-down,-3\n"
                                            "m9,absent,control,CA3\n";
  const ProcessResult gathered =
      Tool({"gather", "batch", "--samples", (folder_ / "samples.csv").string()});
  ASSERT_EQ(gathered.exit_status, 0) << gathered.err;
  EXPECT_EQ(gathered.err,
            "glialink-batch: warning: the sample sheet has no row for the volume 'kd-2': its "
            "sample columns are empty\n"
            "glialink-batch: warning: the sample sheet names the volume 'absent', which the "
            "batch does not have\n");
  for (const std::string table : {"somas.csv", "extensions.csv", "sholl.csv"}) {
    SCOPED_TRACE(table);
    const std::vector<std::string> rows = Lines(FileText(Dir() / table));
    const std::string own_header = Lines(FileText(Dir() / "ctrl-1" / table)).front();
    EXPECT_EQ(rows.front(),
              "volume,animal,condition,\"region, side\",voxel_size_depth_um,voxel_size_row_um,"
              "voxel_size_col_um,voxel_size_source," +
                  own_header);
    for (const std::string& row : std::vector<std::string>(rows.begin() + 1, rows.end())) {
      const bool known =
          row.starts_with("ctrl-1,m1,control,\"CA1, left\",1.0,0.2,0.2,parameter file,") ||
          row.starts_with("kd-1,m2,knock-down,-3,1.0,0.2,0.2,parameter file,") ||
          row.starts_with("kd-2,,,,1.0,0.2,0.2,parameter file,");
      EXPECT_TRUE(known) << row;
    }
  }
  // A sheet that cannot be used stops gather, naming the line.
  std::ofstream(folder_ / "bad.csv") << "volume,condition\nctrl-1,a\nctrl-1,b\n";
  const ProcessResult twice =
      Tool({"gather", "batch", "--samples", (folder_ / "bad.csv").string()});
  EXPECT_EQ(twice.exit_status, 1);
  EXPECT_NE(twice.err.find("line 3: the volume 'ctrl-1' has a row already"), std::string::npos)
      << twice.err;
  std::ofstream(folder_ / "bad.csv", std::ios::trunc) << "name,condition\nctrl-1,a\n";
  EXPECT_NE(Tool({"gather", "batch", "--samples", (folder_ / "bad.csv").string()})
                .err.find("no 'volume' column"),
            std::string::npos);
}

TEST_F(Batch, GatherQuotesVolumeNamesAndKeepsRecordsWhole) {
  EXPECT_EQ(batch_gather::CsvRecords("h1,h2\r\n1,\"a\nb\"\n2,\"c,\"\"d\"\"\"\n"),
            (std::vector<std::string>{"h1,h2", "1,\"a\nb\"", "2,\"c,\"\"d\"\"\""}));
  ASSERT_EQ(Plan({Volume("left, right", 0), Volume("\xB5m", 1)}).exit_status, 0);
  ASSERT_EQ(Tool({"run", "batch"}).exit_status, 0);
  ASSERT_EQ(Tool({"gather", "batch"}).exit_status, 0);
  const std::vector<std::string> rows = Lines(FileText(Dir() / "somas.csv"));
  ASSERT_GE(rows.size(), 3u);
  EXPECT_TRUE(rows[1].starts_with("\"left, right\",,,,none,1,")) << rows[1];
  // A name that is not UTF-8 (Latin-1's micro sign) is written with U+FFFD, as in summary.json.
  EXPECT_TRUE(rows.back().starts_with("\xEF\xBF\xBDm,,,,none,")) << rows.back();
  EXPECT_NE(FileText(Dir() / "batch-summary.tsv").find("\n\xEF\xBF\xBDm\tcomplete\t"),
            std::string::npos);
}

// A cell whose tree could not be measured keeps its empty fields in the gathered table, and
// every other row of the volume stays as it is.
TEST_F(Batch, GatherKeepsTheEmptyFieldsOfACellThatCouldNotBeMeasured) {
  ASSERT_EQ(Plan({Volume("a", 0), Volume("b", 1)}).exit_status, 0);
  ASSERT_EQ(Tool({"run", "batch"}).exit_status, 0);
  // The first cell with a tree gets the row the results writer gives a failed tree: its
  // branching and Sholl fields empty.
  const std::vector<std::string> tree_prefixes = {
      "process_length_",  "primary_processes",  "branch_points", "terminal_points",
      "max_branch_order", "max_path_distance_", "max_extent_",   "sholl_"};
  std::map<std::string, std::vector<std::string>> volume_rows;
  std::string failed_row, failed_volume, failed_uid;
  std::vector<std::string> header;
  for (const std::string name : {"a", "b"}) {
    const fs::path table = Dir() / name / "somas.csv";
    std::vector<std::string> rows = Lines(FileText(table));
    ASSERT_FALSE(rows.empty()) << table;
    header = batch_gather::CsvFields(rows[0]);
    const auto trees = std::ranges::find(header, "tree_extensions") - header.begin();
    ASSERT_LT(std::size_t(trees), header.size());
    for (std::size_t i = 1; i < rows.size() && failed_row.empty(); ++i) {
      std::vector<std::string> fields = batch_gather::CsvFields(rows[i]);
      if (fields.at(std::size_t(trees)) == "0") continue;
      std::string row;
      for (std::size_t k = 0; k < fields.size(); ++k) {
        const bool of_tree = std::ranges::any_of(
            tree_prefixes, [&](const std::string& p) { return header[k].starts_with(p); });
        row += (k == 0 ? "" : ",") + (of_tree ? std::string() : fields[k]);
      }
      rows[i] = failed_row = row;
      std::string text;
      for (const std::string& line : rows) text += line + "\n";
      std::ofstream(table, std::ios::binary | std::ios::trunc) << text;
      // Nor has it a Sholl profile.
      failed_volume = name;
      failed_uid = fields[0];
      std::string sholl;
      for (const std::string& line : Lines(FileText(Dir() / name / "sholl.csv")))
        if (!line.starts_with(failed_uid + ",")) sholl += line + "\n";
      std::ofstream(Dir() / name / "sholl.csv", std::ios::binary | std::ios::trunc) << sholl;
    }
    volume_rows[name].assign(rows.begin() + 1, rows.end());
  }
  ASSERT_FALSE(failed_row.empty());
  ASSERT_NE(failed_row.find(",,"), std::string::npos) << failed_row;

  ASSERT_EQ(Tool({"gather", "batch"}).exit_status, 0);
  const std::vector<std::string> gathered = Lines(FileText(Dir() / "somas.csv"));
  const std::vector<std::string> gathered_header = batch_gather::CsvFields(gathered.at(0));
  const std::size_t leading = gathered_header.size() - header.size();
  std::map<std::string, std::vector<std::string>> gathered_rows;
  for (std::size_t i = 1; i < gathered.size(); ++i) {
    const std::vector<std::string> fields = batch_gather::CsvFields(gathered[i]);
    ASSERT_EQ(fields.size(), gathered_header.size()) << gathered[i];
    std::string row;
    for (std::size_t k = leading; k < fields.size(); ++k)
      row += (k == leading ? "" : ",") + fields[k];
    gathered_rows[fields[0]].push_back(row);
  }
  EXPECT_EQ(gathered_rows, volume_rows);
  // The Sholl rows are padded for every other soma, and none are made up for the failed one.
  const std::string sholl = FileText(Dir() / "sholl.csv");
  EXPECT_EQ(sholl.find("\n" + failed_volume + ",,,,none," + failed_uid + ","), std::string::npos)
      << sholl;
  EXPECT_NE(sholl.find("\n" + failed_volume + ","), std::string::npos);
}

// Names that a spreadsheet would take for formulas are written as text; numbers never are.
TEST_F(Batch, GatherWritesFormulaLikeNamesAsText) {
  const std::vector<std::pair<std::string, std::string>> cells = {{"=1+2", "'=1+2"},
                                                                  {"\t=1", "'\t=1"},
                                                                  {"\r=2", "'\r=2"},
                                                                  {"@sum", "'@sum"},
                                                                  {"plain-name", "plain-name"},
                                                                  {"", ""},
                                                                  {"a\t=1", "a\t=1"}};
  for (const auto& [text, shown] : cells) EXPECT_EQ(batch_gather::SpreadsheetText(text), shown);
  ASSERT_EQ(
      Plan({Volume("=cmd", 0), Volume("+1", 1), Volume("-2", 2), Volume("@sum", 0)}).exit_status,
      0);
  ASSERT_EQ(Tool({"run", "batch"}).exit_status, 0);
  ASSERT_EQ(Tool({"gather", "batch"}).exit_status, 0);
  const std::vector<std::string> rows = Lines(FileText(Dir() / "somas.csv"));
  const std::vector<std::string> summary = Lines(FileText(Dir() / "batch-summary.tsv"));
  ASSERT_EQ(summary.size(), 5u);
  for (const std::string name : {"=cmd", "+1", "-2", "@sum"}) {
    SCOPED_TRACE(name);
    const auto has_row = [&](const std::vector<std::string>& lines, const std::string& start) {
      return std::ranges::any_of(lines, [&](const std::string& l) { return l.starts_with(start); });
    };
    EXPECT_TRUE(has_row(rows, "'" + std::string(name) + ",,,,none,1,"))
        << FileText(Dir() / "somas.csv");
    EXPECT_TRUE(has_row(summary, "'" + std::string(name) + "\tcomplete\t"))
        << FileText(Dir() / "batch-summary.tsv");
  }
  // Only the names gain the apostrophe: the numbers of the rows stay as they are.
  for (std::size_t i = 1; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].find('\'', 1), std::string::npos) << rows[i];

  // Sample values too, a tab or a carriage return before the formula included.
  std::ofstream(folder_ / "samples.csv")
      << "volume,tab,return,equals,number\n=cmd,\t=1,\"\r=2\",=3,-4\n";
  ASSERT_EQ(Tool({"gather", "batch", "--samples", (folder_ / "samples.csv").string()}).exit_status,
            0);
  const std::vector<std::string> records = batch_gather::CsvRecords(FileText(Dir() / "somas.csv"));
  const auto sampled = std::ranges::find_if(
      records, [](const std::string& record) { return record.starts_with("'=cmd,"); });
  ASSERT_NE(sampled, records.end()) << FileText(Dir() / "somas.csv");
  const std::vector<std::string> fields = batch_gather::CsvFields(*sampled);
  ASSERT_GE(fields.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(fields.begin() + 1, fields.begin() + 5),
            (std::vector<std::string>{"'\t=1", "'\r=2", "'=3", "-4"}));
}

// ---------------------------------------------------------------------------------------
// The Slurm job script

TEST(SlurmScript, AsksForTheLargestEstimateAndRunsEachTaskOfTheArray) {
  const testing_support::TempFolder temp("glialink-slurm-script");
  const fs::path dir = temp.path() / "100% it's";
  fs::create_directories(dir / "params");
  BatchManifest manifest;
  const std::vector<std::optional<std::int64_t>> estimates = {
      std::int64_t{5} << 20, (std::int64_t{300} << 20) + 1, std::nullopt};
  for (std::size_t i = 0; i < estimates.size(); ++i) {
    const std::string name = "v" + std::to_string(i + 1);
    BatchVolume volume{static_cast<std::int64_t>(i + 1),
                       name,
                       "/data/" + name + ".tif",
                       dir / "params" / (name + ".txt"),
                       dir / name / "",
                       estimates[i]};
    std::ofstream(volume.parameter_file) << template_c << (i == 1 ? "in_parallel = True\n" : "");
    manifest.volumes.push_back(volume);
  }

  slurm::Options options;
  options.partition = "short";
  options.time = "1:00:00";
  options.max_running = 2;
  const std::string script = slurm::ScriptText(manifest, dir, "/opt/bin/glialink-batch", options);
  EXPECT_TRUE(script.starts_with("#!/bin/bash\n"));
  for (const std::string& line : std::vector<std::string>{
           "#SBATCH --array=1-3%2", "#SBATCH --cpus-per-task=4", "#SBATCH --mem=301M",
           "#SBATCH --partition=short", "#SBATCH --time=1:00:00",
           "#SBATCH --output=\"" + (dir.parent_path() / "100%% it's").string() +
               "/slurm-logs/%A_%a.out\"",
           "exec '/opt/bin/glialink-batch' run-one '" + dir.parent_path().string() +
               "/100% it'\\''s' \"$SLURM_ARRAY_TASK_ID\""})
    EXPECT_NE(script.find("\n" + line + "\n"), std::string::npos) << line << "\n" << script;

  manifest.volumes.resize(1);
  options = {};
  const std::string plain = slurm::ScriptText(manifest, dir, "/b", options);
  EXPECT_NE(plain.find("\n#SBATCH --array=1-1\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\n#SBATCH --cpus-per-task=1\n"), std::string::npos);
  EXPECT_EQ(plain.find("--partition"), std::string::npos);
  options.partition = "two words";
  EXPECT_THROW((void)slurm::ScriptText(manifest, dir, "/b", options), std::invalid_argument);
}

}  // namespace
}  // namespace glia
