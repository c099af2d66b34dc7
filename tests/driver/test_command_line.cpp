// The usage and version requests of the command line, and that a file named like one is
// still a parameter file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "driver/command_line.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/glialink_cli_test.hpp"
#include "tests/support/subprocess.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using command_line::InformationRequestKind;
using testing_support::ProcessResult;

TEST(InformationRequest, OnlyTheExactWords) {
  const struct {
    const char* argument;
    std::optional<InformationRequestKind> request;
  } cases[] = {
      {"-h", InformationRequestKind::usage},
      {"--help", InformationRequestKind::usage},
      {"--version", InformationRequestKind::version},
      {"-help", std::nullopt},
      {"--HELP", std::nullopt},
      {"--help ", std::nullopt},
      {"-v", std::nullopt},
      {"--versions", std::nullopt},
      {"", std::nullopt},
      {"params.txt", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(command_line::InformationRequest(c.argument), c.request) << "'" << c.argument << "'";
}

TEST(Invocation, OptionsBeforeTheParameterFile) {
  using Kind = command_line::CommandLineInvocation::Kind;
  const struct {
    std::vector<std::string> arguments;
    Kind kind;
    std::string parameter_file;
    std::string unknown;
    bool explain, strict;
  } cases[] = {
      {{}, Kind::missing_file, "", "", false, false},
      {{"p.txt"}, Kind::run, "p.txt", "", false, false},
      {{"--explain", "p.txt"}, Kind::run, "p.txt", "", true, false},
      {{"--strict", "--explain", "p.txt", "-v"}, Kind::run, "p.txt", "", true, true},
      {{"--explain"}, Kind::missing_file, "", "", true, false},
      {{"-v"}, Kind::unknown_option, "", "-v", false, false},
      {{"--explain", "--help"}, Kind::unknown_option, "", "--help", true, false},
      {{"-"}, Kind::run, "-", "", false, false},
      {{"--version", "p.txt"}, Kind::version, "", "", false, false},
  };
  for (const auto& c : cases) {
    const command_line::CommandLineInvocation invocation = command_line::Invocation(c.arguments);
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
    EXPECT_EQ(invocation.kind, c.kind);
    EXPECT_EQ(invocation.parameter_file, c.parameter_file);
    EXPECT_EQ(invocation.unknown_option, c.unknown);
    EXPECT_EQ(invocation.explain, c.explain);
    EXPECT_EQ(invocation.strict, c.strict);
  }
}

TEST(UsageText, NamesEveryParameterAndAnExample) {
  const std::string usage = command_line::UsageText();
  for (const char* name :
       {"data_path", "with_plot", "soma_low_c", "soma_high_c", "ext_low_c", "ext_high_c",
        "soma_selem_c", "max_straight_sq_dist_c", "max_weighted_length_c", "min_area_c",
        "in_parallel", "output_dir", "voxel_size"})
    EXPECT_TRUE(std::regex_search(usage, std::regex(std::string("\n  ") + name + " "))) << name;
  EXPECT_NE(usage.find("Example"), std::string::npos);
  for (const std::string& line : testing_support::Lines(usage)) EXPECT_LT(line.size(), 80u) << line;
}

class GlialinkCommandLine : public testing_support::GlialinkCliTest {};

TEST_F(GlialinkCommandLine, HelpAndVersionEndWithStatusZero) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--help", "params.txt"}}) {
    const ProcessResult run = Run(arguments);
    EXPECT_EQ(run.exit_status, 0) << arguments[0];
    EXPECT_EQ(run.out, command_line::UsageText()) << arguments[0];
    EXPECT_EQ(run.err, "");
  }
  const ProcessResult run = Run({"--version"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(std::regex_match(run.out, std::regex("glialink [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << run.out;
  EXPECT_EQ(run.out, command_line::VersionText());
}

// The start-up failures keep their text on standard output and end with status 2, a usage
// error; an unknown option says so on standard error with the usage.
TEST_F(GlialinkCommandLine, StartUpFailuresAndUnknownOptionsEndWithStatusTwo) {
  fs::create_directory(folder_ / "folder");
  const std::string missing = "Missing parameter file argument\n";
  const std::string wrong = "Wrong parameter file path or parameter file unreadable\n";
  const auto unknown = [](const std::string& option) {
    return "glialink: unknown option '" + option + "'\n\n" + command_line::UsageText();
  };
  const struct {
    std::vector<std::string> arguments;
    std::string out, err;
  } cases[] = {
      {{}, missing, ""},
      {{"--explain"}, missing, ""},
      {{"--strict", "--explain"}, missing, ""},
      {{"absent.txt"}, wrong, ""},
      {{"folder"}, wrong, ""},
      {{""}, wrong, ""},
      {{"--explain", "absent.txt"}, wrong, ""},
      {{"-v"}, "", unknown("-v")},
      {{"--HELP"}, "", unknown("--HELP")},
      {{"--strict", "-x", "params.txt"}, "", unknown("-x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.back());
    const ProcessResult run = Run(c.arguments);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

// A file called --help is read as the parameter file: here it names a volume that does not
// exist, so the run stops after the start line.
TEST_F(GlialinkCommandLine, AFileNamedLikeARequestIsTheParameterFile) {
  std::ofstream(folder_ / "--help") << testing_support::ValidParameters("missing.tif");
  const ProcessResult run = Run({"--help"});
  EXPECT_NE(run.exit_status, 0);
  EXPECT_TRUE(run.out.starts_with("STARTED: ")) << run.out;
  EXPECT_NE(run.err.find("missing.tif"), std::string::npos) << run.err;

  // Anything of that name counts: a folder gets the message for an unusable path.
  fs::create_directory(folder_ / "--version");
  const ProcessResult folder = Run({"--version"});
  EXPECT_EQ(folder.exit_status, 2);
  EXPECT_EQ(folder.out, "Wrong parameter file path or parameter file unreadable\n");
}

}  // namespace
}  // namespace glia
