#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/params.hpp"
#include "tests/support/temp_folder.hpp"

namespace glia {
namespace {

// One line per required parameter, in a known order.
const std::vector<std::string> required_lines = {
    "data_path = \"volume.tif\"",
    "soma_low_c = 0.5023",
    "soma_high_c = 0.6246",
    "ext_low_c = 100.0",
    "ext_high_c = 0.1",
    "soma_selem_c = [[0,1,0],[1,1,1],[0,1,0]]",
    "max_straight_sq_dist_c = 100",
    "max_weighted_length_c = 0.5",
    "min_area_c = 145",
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

RunParameters ParsedWith(const std::vector<std::string>& extra_lines) {
  std::vector<std::string> lines = required_lines;
  lines.insert(lines.end(), extra_lines.begin(), extra_lines.end());
  return parameter_file::Parsed(Joined(lines), "params.txt");
}

TEST(ParameterFile, ReadsEveryParameterOfAReferenceStyleFile) {
  const RunParameters p = ParsedWith({"with_plot = False", "in_parallel = False"});
  EXPECT_EQ(p.data_path, "volume.tif");
  EXPECT_FALSE(p.with_plot);
  EXPECT_DOUBLE_EQ(p.soma_low_c, 0.5023);
  EXPECT_DOUBLE_EQ(p.soma_high_c, 0.6246);
  EXPECT_DOUBLE_EQ(p.ext_low_c, 100.0);
  EXPECT_DOUBLE_EQ(p.ext_high_c, 0.1);
  EXPECT_EQ(p.soma_selem_c, (StructuringElement{{0, 1, 0}, {1, 1, 1}, {0, 1, 0}}));
  EXPECT_DOUBLE_EQ(p.max_straight_sq_dist_c, 100.0);
  EXPECT_DOUBLE_EQ(p.max_weighted_length_c, 0.5);
  EXPECT_EQ(p.min_area_c, 145);
  EXPECT_FALSE(p.in_parallel);
}

TEST(ParameterFile, IgnoresBlankAndCommentLinesAndAllowsBlanksAndTrailingComments) {
  const std::string text =
      "\xEF\xBB\xBF# a run\r\n"
      "\r\n"
      "   # indented comment\n"
      "\t\n"
      "data_path='a # b.tif'   # the hash inside quotes belongs to the path\n"
      "soma_low_c\t=\t0.25\r\n"
      "  soma_high_c=0.75#no blank before the comment\n"
      "ext_low_c = 1e2\n"
      "ext_high_c = .1\n"
      "soma_selem_c = [ [ 1 , 0.5 ] , [ -1 , 0 ] ]   # 2 x 2\n"
      "max_straight_sq_dist_c = +100\n"
      "max_weighted_length_c = 5.E-2\n"
      "min_area_c = -3";  // no final line break
  const RunParameters p = parameter_file::Parsed(text, "params.txt");
  EXPECT_EQ(p.data_path, "a # b.tif");
  EXPECT_DOUBLE_EQ(p.soma_low_c, 0.25);
  EXPECT_DOUBLE_EQ(p.soma_high_c, 0.75);
  EXPECT_DOUBLE_EQ(p.ext_low_c, 100.0);
  EXPECT_DOUBLE_EQ(p.ext_high_c, 0.1);
  EXPECT_EQ(p.soma_selem_c, (StructuringElement{{1, 0.5}, {-1, 0}}));
  EXPECT_DOUBLE_EQ(p.max_straight_sq_dist_c, 100.0);
  EXPECT_DOUBLE_EQ(p.max_weighted_length_c, 0.05);
  EXPECT_EQ(p.min_area_c, -3);
}

TEST(ParameterFile, LastAssignmentWinsAndUnknownNamesChangeNothing) {
  const RunParameters p = ParsedWith({
      "min_area_c = 7",
      "data_path = 'second.tif'",
      "pixel_size = [[1, 1, 2]]",
      "comment = 'anything'",
      "SOMA_LOW_C = 0.9",  // names are case-sensitive: this one is unknown
      "flag = True",
  });
  EXPECT_EQ(p.min_area_c, 7);
  EXPECT_EQ(p.data_path, "second.tif");
  EXPECT_DOUBLE_EQ(p.soma_low_c, 0.5023);
}

TEST(ParameterFile, StringsKeepBackslashesAndTheOtherQuote) {
  EXPECT_EQ(ParsedWith({R"(data_path = "C:\data\n1.tif")"}).data_path, R"(C:\data\n1.tif)");
  EXPECT_EQ(ParsedWith({R"(data_path = 'say "cheese".tif')"}).data_path, R"(say "cheese".tif)");
  EXPECT_EQ(ParsedWith({R"(data_path = "it's.tif")"}).data_path, "it's.tif");
}

TEST(ParameterFile, SwitchesFollowTheTruthRules) {
  struct Case {
    const char* value;
    bool expected;
  };
  for (const Case& c :
       {Case{"True", true}, Case{"False", false}, Case{"1", true}, Case{"0", false},
        Case{"-2", true}, Case{"0.0", false}, Case{"2.5e-3", true}, Case{"'yes'", true},
        Case{"'False'", true}, Case{"\"\"", false}, Case{"''", false}}) {
    SCOPED_TRACE(c.value);
    const RunParameters p = ParsedWith(
        {std::string("with_plot = ") + c.value, std::string("in_parallel = ") + c.value});
    EXPECT_EQ(p.with_plot, c.expected);
    EXPECT_EQ(p.in_parallel, c.expected);
  }
  const RunParameters unset = ParsedWith({});
  EXPECT_FALSE(unset.with_plot);
  EXPECT_FALSE(unset.in_parallel);
}

TEST(ParameterFile, NumbersMayBeIntegersWhereRealsAreNeeded) {
  const RunParameters p =
      ParsedWith({"soma_low_c = 1", "max_weighted_length_c = -7", "ext_low_c = 3E2"});
  EXPECT_DOUBLE_EQ(p.soma_low_c, 1.0);
  EXPECT_DOUBLE_EQ(p.max_weighted_length_c, -7.0);
  EXPECT_DOUBLE_EQ(p.ext_low_c, 300.0);
}

// Each bad line replaces or follows the required lines; the error names the file, the line
// and the parameter.
TEST(ParameterFile, ReportsBadLinesWithFileLineAndParameter) {
  struct Case {
    const char* line;
    const char* parameter;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"soma_low_c = 'high'", "soma_low_c", "a number is needed, found a string"},
      {"soma_high_c = True", "soma_high_c", "a number is needed"},
      {"max_straight_sq_dist_c = [[1]]", "max_straight_sq_dist_c", "found a 2-D array"},
      {"min_area_c = 1.5", "min_area_c", "an integer is needed, found a real number"},
      {"min_area_c = 99999999999999999999", "min_area_c", "out of range"},
      {"data_path = volume.tif", "data_path", "strings need quotes"},
      {"data_path = 5", "data_path", "a quoted string is needed"},
      {"data_path = \"volume.tif", "data_path", "no closing quote"},
      {"with_plot = [[1]]", "with_plot", "a switch is True, False, a number or a string"},
      {"in_parallel = true", "in_parallel", "is not a value"},
      {"soma_selem_c = []", "soma_selem_c", "empty"},
      {"soma_selem_c = [[]]", "soma_selem_c", "empty"},
      {"soma_selem_c = [[1, 1], [1]]", "soma_selem_c", "ragged"},
      {"soma_selem_c = [1, 1, 1]", "soma_selem_c", "found a 1-D array"},
      {"soma_selem_c = [[[1]]]", "soma_selem_c", "more than two dimensions"},
      {"soma_selem_c = [[0, 0], [0, 0]]", "soma_selem_c", "no non-zero entry"},
      {"soma_selem_c = [[1, 0], 1]", "soma_selem_c", "mixes numbers and rows"},
      {"soma_selem_c = [[1, 'a']]", "soma_selem_c", "numbers only"},
      {"soma_selem_c = [[1, 1], [1, 1]", "soma_selem_c", "no closing bracket"},
      {"soma_selem_c = 3", "soma_selem_c", "a 2-D array"},
      {"soma_low_c = 0.5 0.6", "soma_low_c", "unexpected text after the value"},
      {"soma_low_c = 1.2.3", "soma_low_c", "unexpected text after the value"},
      {"soma_low_c = 1e", "soma_low_c", "exponent"},
      {"soma_low_c = 1e999", "soma_low_c", "out of range"},
      {"soma_low_c = 0x10", "soma_low_c", "unexpected text"},
      {"soma_low_c =", "soma_low_c", "the value is missing"},
      {"soma_low_c 0.5", "soma_low_c", "expected 'name = value'"},
      {"unknown = [[1, 2", "unknown", "no closing bracket"},
      {"= 0.5", "", "expected 'name = value'"},
      {"3d = 1", "", "expected 'name = value'"},
      {"soma-low = 1", "", "expected 'name = value'"},
      {"run the analysis", "", "the line does not parse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> lines = required_lines;
    lines.insert(lines.begin() + 2, "# a comment");
    lines.insert(lines.begin() + 4, c.line);  // line 5
    try {
      (void)parameter_file::Parsed(Joined(lines), "dir/params.txt");
      ADD_FAILURE() << "no error";
    } catch (const ParameterError& error) {
      EXPECT_EQ(error.file(), "dir/params.txt");
      EXPECT_EQ(error.line(), 5);
      EXPECT_EQ(error.parameter(), c.parameter);
      const std::string message = error.what();
      EXPECT_TRUE(message.starts_with("dir/params.txt:5: ")) << message;
      EXPECT_NE(message.find(c.parameter), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

TEST(ParameterFile, ReportsEveryMissingRequiredParameter) {
  for (std::size_t skipped = 0; skipped < required_lines.size(); ++skipped) {
    std::vector<std::string> lines = required_lines;
    const std::string name = lines[skipped].substr(0, lines[skipped].find(' '));
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(skipped));
    SCOPED_TRACE(name);
    try {
      (void)parameter_file::Parsed(Joined(lines), "params.txt");
      ADD_FAILURE() << "no error";
    } catch (const ParameterError& error) {
      EXPECT_EQ(error.line(), std::nullopt);
      EXPECT_EQ(error.parameter(), name);
      EXPECT_EQ(std::string(error.what()), "params.txt: " + name + ": required parameter not set");
    }
  }
  try {
    (void)parameter_file::Parsed("with_plot = True\n# soma_low_c = 1\n", "empty.txt");
    ADD_FAILURE() << "no error";
  } catch (const ParameterError& error) {
    EXPECT_NE(std::string(error.what()).find("data_path, soma_low_c, soma_high_c"),
              std::string::npos);
    EXPECT_NE(std::string(error.what()).find("min_area_c: required parameters not set"),
              std::string::npos);
  }
}

TEST(ParameterFile, ReadsAFileFromDisk) {
  const testing_support::TempFolder temp("glialink-params");
  const std::filesystem::path& folder = temp.path();
  const std::filesystem::path path = folder / "params.txt";
  std::ofstream(path) << Joined(required_lines);
  EXPECT_EQ(parameter_file::Read(path).min_area_c, 145);
  EXPECT_THROW((void)parameter_file::Read(folder / "absent.txt"), std::runtime_error);
}

}  // namespace
}  // namespace glia
