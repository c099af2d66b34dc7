// The parameter table against the reader of the parameter file: every entry is read with its
// kind, a default is what the reader assumes, a required one is refused when missing.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "driver/parameter_table.hpp"
#include "driver/params.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/subprocess.hpp"

namespace glia {
namespace {

using parameter_table::kind_t;
using parameter_table::need_t;
using parameter_table::parameter_t;

// A value of a kind that no parameter of `kind` takes.
std::string WrongValueFor(kind_t kind) { return kind == kind_t::array_2d ? "[1, 2]" : "[[1, 2]]"; }

TEST(ParameterTable, NamesAreUniqueAndFound) {
  std::set<std::string_view> names;
  for (const parameter_t& p : parameter_table::Parameters()) {
    EXPECT_TRUE(names.insert(p.name).second) << p.name;
    EXPECT_EQ(parameter_table::Find(p.name), &p);
    EXPECT_FALSE(p.meaning.empty()) << p.name;
    EXPECT_EQ(p.need == need_t::defaulted, !p.default_value.empty()) << p.name;
  }
  EXPECT_EQ(parameter_table::Find("no_such_parameter"), nullptr);
}

// An entry the reader did not know would be ignored like an unknown name: a value of the
// wrong kind must be refused, naming the parameter.
TEST(ParameterTable, TheReaderKnowsEveryEntryAndItsKind) {
  const std::string valid = testing_support::ValidParams("volume.tif");
  for (const parameter_t& p : parameter_table::Parameters()) {
    const std::string text = valid + std::string(p.name) + " = " + WrongValueFor(p.kind) + "\n";
    try {
      (void)parameter_file::Parsed(text, "params.txt");
      ADD_FAILURE() << p.name << " accepted " << WrongValueFor(p.kind);
    } catch (const parameter_error_t& error) {
      EXPECT_EQ(error.parameter(), p.name);
    }
  }
}

TEST(ParameterTable, RequiredEntriesAreRefusedWhenMissingAndDefaultsAreTheReadersOwn) {
  const std::string valid = testing_support::ValidParams("volume.tif");
  for (const parameter_t& p : parameter_table::Parameters()) {
    // The parameter's own line left out; the reader's "last assignment wins" cannot help.
    std::string without;
    for (const std::string& line : testing_support::Lines(valid))
      if (!line.starts_with(std::string(p.name) + " ")) without += line + "\n";
    if (p.need == need_t::required) {
      try {
        (void)parameter_file::Parsed(without, "params.txt");
        ADD_FAILURE() << p.name << " is required but was not asked for";
      } catch (const parameter_error_t& error) {
        EXPECT_EQ(error.parameter(), p.name);
      }
      continue;
    }
    if (p.need == need_t::defaulted) {
      const run_parameters_t left_out = parameter_file::Parsed(without, "params.txt");
      const run_parameters_t set = parameter_file::Parsed(
          without + std::string(p.name) + " = " + std::string(p.default_value) + "\n", "p");
      EXPECT_TRUE(set == left_out) << p.name << " = " << p.default_value;
    }
  }
}

TEST(ParameterTable, HelpSectionNamesEachParameterWithinEightyColumns) {
  const std::string help = "\n" + parameter_table::HelpSection();
  for (const std::string& line : testing_support::Lines(help)) EXPECT_LE(line.size(), 78u) << line;
  for (const parameter_t& p : parameter_table::Parameters())
    EXPECT_NE(help.find("\n  " + std::string(p.name) + " "), std::string::npos) << p.name;
}

}  // namespace
}  // namespace glia
