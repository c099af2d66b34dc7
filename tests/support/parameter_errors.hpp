// Checks that a parameter file is refused with a message naming the fault.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "driver/params.hpp"

namespace glia::testing_support {

// Expects parsing `text` to throw a ParameterError whose message holds `message_part`,
// reported on `line` when one is given.
inline void ExpectParameterError(const std::string& text, const std::string& message_part,
                                 std::optional<int> line = std::nullopt) {
  try {
    static_cast<void>(parameter_file::Parsed(text, "params.txt"));
    ADD_FAILURE() << "no error";
  } catch (const ParameterError& error) {
    EXPECT_NE(std::string(error.what()).find(message_part), std::string::npos) << error.what();
    if (line) {
      EXPECT_EQ(error.line(), *line);
    }
  }
}

}  // namespace glia::testing_support
