// A test of the glialink program in a folder of its own: the files it needs written there,
// and glialink run in it with what it prints and its status captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/glialink_cli.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"

namespace glia::testing_support {

class GlialinkCliTest : public ::testing::Test {
 protected:
  // `name` in the folder, holding `text` byte for byte.
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }

  // glialink run in the folder with `arguments`; `in_child` as testing_support::Run takes it.
  [[nodiscard]] ProcessResult Run(const std::vector<std::string>& arguments = {"params.txt"},
                                  const std::function<bool()>& in_child = {}) const {
    return testing_support::Run(GlialinkExecutable(), arguments, folder_, 300, in_child);
  }

  // params.txt holding `params`, then glialink run on it.
  [[nodiscard]] ProcessResult RunWith(const std::string& params) const {
    Write("params.txt", params);
    return Run();
  }

  TempFolder temp_{"glialink-cli"};
  const std::filesystem::path& folder_ = temp_.path();
};

}  // namespace glia::testing_support
