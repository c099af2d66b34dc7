// The parameter table against the reader of the parameter file: every entry is read with its
// kind into its own field, a default is what the reader assumes, a required one is refused
// when missing; and against the results: summary.json and the report show each value as set.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "driver/parameter_table.hpp"
#include "driver/params.hpp"
#include "results/parameter_json.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/subprocess.hpp"

namespace glia {
namespace {

using parameter_table::Kind;
using parameter_table::Need;
using parameter_table::Parameter;

// tests/support/every_parameter.txt: every parameter set to a value unlike its default.
std::string EveryParameterText() {
  std::ifstream in(std::string(GLIALINK_SOURCE_DIR) + "/tests/support/every_parameter.txt");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The assignments of that file, name and value text, in its order.
std::vector<std::pair<std::string, std::string>> EveryParameterLines() {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const std::string& line : testing_support::Lines(EveryParameterText()))
    if (const std::size_t equals = line.find(" = ");
        !line.starts_with("#") && equals != std::string::npos)
      lines.emplace_back(line.substr(0, equals), line.substr(equals + 3));
  return lines;
}

// A value of that file as JSON: its strings are in double quotes and its switches True/False.
nlohmann::json AsJson(const std::string& value) {
  if (value == "True" || value == "False") return value == "True";
  return nlohmann::json::parse(value);
}

bool SameField(const Parameter& entry, const RunParameters& a, const RunParameters& b) {
  return std::visit([&](auto field) { return a.*field == b.*field; }, entry.field);
}

// A value of a kind that no parameter of `kind` takes.
std::string WrongValueFor(Kind kind) { return kind == Kind::array_2d ? "[1, 2]" : "[[1, 2]]"; }

TEST(ParameterTable, NamesAreUniqueAndFound) {
  std::set<std::string_view> names;
  for (const Parameter& p : parameter_table::Parameters()) {
    EXPECT_TRUE(names.insert(p.name).second) << p.name;
    EXPECT_EQ(parameter_table::Find(p.name), &p);
    EXPECT_FALSE(p.meaning.empty()) << p.name;
    EXPECT_EQ(p.need == Need::defaulted, !p.default_value.empty()) << p.name;
  }
  EXPECT_EQ(parameter_table::Find("no_such_parameter"), nullptr);
}

// An entry the reader did not know would be ignored like an unknown name: a value of the
// wrong kind must be refused, naming the parameter.
TEST(ParameterTable, TheReaderKnowsEveryEntryAndItsKind) {
  const std::string valid = testing_support::ValidParameters("volume.tif");
  for (const Parameter& p : parameter_table::Parameters()) {
    const std::string text = valid + std::string(p.name) + " = " + WrongValueFor(p.kind) + "\n";
    try {
      (void)parameter_file::Parsed(text, "params.txt");
      ADD_FAILURE() << p.name << " accepted " << WrongValueFor(p.kind);
    } catch (const ParameterError& error) {
      EXPECT_EQ(error.parameter(), p.name);
    }
  }
}

TEST(ParameterTable, RequiredEntriesAreRefusedWhenMissingAndDefaultsAreTheReadersOwn) {
  const std::string valid = testing_support::ValidParameters("volume.tif");
  for (const Parameter& p : parameter_table::Parameters()) {
    // The parameter's own line left out; the reader's "last assignment wins" cannot help.
    std::string without;
    for (const std::string& line : testing_support::Lines(valid))
      if (!line.starts_with(std::string(p.name) + " ")) without += line + "\n";
    if (p.need == Need::required) {
      try {
        (void)parameter_file::Parsed(without, "params.txt");
        ADD_FAILURE() << p.name << " is required but was not asked for";
      } catch (const ParameterError& error) {
        EXPECT_EQ(error.parameter(), p.name);
      }
      continue;
    }
    if (p.need == Need::defaulted) {
      const RunParameters left_out = parameter_file::Parsed(without, "params.txt");
      const RunParameters set = parameter_file::Parsed(
          without + std::string(p.name) + " = " + std::string(p.default_value) + "\n", "p");
      EXPECT_TRUE(set == left_out) << p.name << " = " << p.default_value;
    }
  }
}

// A parameter added to the table needs a line in every_parameter.txt, so that the cases below
// follow it into the reader, the summary, the report and Python.
TEST(ParameterTable, TheFixtureSetsEveryParameterOnce) {
  std::vector<std::string> in_file;
  for (const auto& [name, value] : EveryParameterLines()) in_file.push_back(name);
  std::vector<std::string> in_table;
  for (const Parameter& p : parameter_table::Parameters()) in_table.emplace_back(p.name);
  EXPECT_EQ(in_file, in_table) << "tests/support/every_parameter.txt names every parameter, "
                                  "once, in the order of the table";
}

// Each line reaches the field of its own entry and no other: an entry whose reader filled
// another parameter's field, or none, is caught here.
TEST(ParameterTable, EachValueFillsItsOwnFieldAndNoOther) {
  const std::string valid = testing_support::ValidParameters("volume.tif");
  const RunParameters base = parameter_file::Parsed(valid, "params.txt");
  for (const auto& [name, value] : EveryParameterLines()) {
    const Parameter* entry = parameter_table::Find(name);
    ASSERT_NE(entry, nullptr) << name;
    const RunParameters set =
        parameter_file::Parsed(valid + name + " = " + value + "\n", "params.txt");
    for (const Parameter& other : parameter_table::Parameters())
      EXPECT_EQ(SameField(other, base, set), &other != entry)
          << name << " = " << value << ", field of " << other.name;
  }
}

// Every value shows in summary.json as it was set (with the tracing mode's settings given on
// their own, those are the settings in force), but the number of threads and the settings of a
// run in chunks, which do not change the results (the chunking has a section of its own); the
// report lists the method's thresholds and sizes and the Sholl step.
TEST(ParameterTable, SummaryAndReportShowEachValueAsSet) {
  const RunParameters every = parameter_file::Parsed(EveryParameterText(), "every");
  const nlohmann::ordered_json summary = parameter_json::Summary(every);
  const nlohmann::ordered_json report = parameter_json::Report(every);
  for (const auto& [name, value] : EveryParameterLines()) {
    if (name == "threads" || name == "chunk_shape" || name == "memory_limit" ||
        name == "scratch_dir")
      EXPECT_FALSE(summary.contains(name));
    else
      EXPECT_EQ(summary.value(name, nlohmann::ordered_json()), AsJson(value)) << name;
    if (report.contains(name)) {
      EXPECT_EQ(report[name], AsJson(value)) << name;
    }
  }
  // The summary's order: the analysis, its results, the input, strictness, the refinements.
  std::vector<std::string> summarised;
  for (const auto& [key, value] : summary.items()) summarised.push_back(key);
  EXPECT_EQ(summarised, (std::vector<std::string>{"data_path",
                                                  "with_plot",
                                                  "soma_low_c",
                                                  "soma_high_c",
                                                  "ext_low_c",
                                                  "ext_high_c",
                                                  "soma_selem_c",
                                                  "max_straight_sq_dist_c",
                                                  "max_weighted_length_c",
                                                  "min_area_c",
                                                  "in_parallel",
                                                  "output_dir",
                                                  "voxel_size",
                                                  "sholl_step_um",
                                                  "report",
                                                  "region",
                                                  "channel",
                                                  "time_point",
                                                  "resolution_level",
                                                  "strict",
                                                  "tracing",
                                                  "ext_min_size",
                                                  "ext_cleaning",
                                                  "ext_top_hat",
                                                  "smoothed_length",
                                                  "split_at_junctions",
                                                  "clip_percentile"}));
  std::vector<std::string> reported;
  for (const auto& [key, value] : report.items()) reported.push_back(key);
  EXPECT_EQ(reported,
            (std::vector<std::string>{"soma_low_c", "soma_high_c", "ext_low_c", "ext_high_c",
                                      "soma_selem_c", "max_straight_sq_dist_c",
                                      "max_weighted_length_c", "min_area_c", "sholl_step_um"}));
}

// An optional parameter not set is null in the summary, but the clipping percentile, which
// is left out; the extension settings show those in force.
TEST(ParameterTable, SummaryShowsAParameterNotSetAsNullOrLeavesItOut) {
  const nlohmann::ordered_json summary = parameter_json::Summary(
      parameter_file::Parsed(testing_support::ValidParameters("volume.tif"), "params.txt"));
  std::vector<std::string> null;
  for (const auto& [key, value] : summary.items())
    if (value.is_null()) null.push_back(key);
  EXPECT_EQ(null, (std::vector<std::string>{"output_dir", "voxel_size", "region", "channel",
                                            "time_point", "resolution_level"}));
  EXPECT_FALSE(summary.contains("clip_percentile"));
  EXPECT_FALSE(summary.contains("threads"));
}

TEST(ParameterTable, HelpSectionNamesEachParameterWithinEightyColumns) {
  const std::string help = "\n" + parameter_table::HelpSection();
  for (const std::string& line : testing_support::Lines(help)) EXPECT_LE(line.size(), 78u) << line;
  for (const Parameter& p : parameter_table::Parameters())
    EXPECT_NE(help.find("\n  " + std::string(p.name) + " "), std::string::npos) << p.name;
}

}  // namespace
}  // namespace glia
