// The default example volume, generated once per benchmark program into a temporary
// folder that is removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "driver/params.hpp"
#include "platform/io/tiff_io.hpp"
#include "tools/example_volume.hpp"

namespace glia::bench {

class example_file_t {
 public:
  example_file_t() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "glialink-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    const example_volume::options_t options;
    WriteTiffVolume(path(), example_volume::Generated(options).volume);
    parameters_ = parameter_file::Parsed(example_volume::ParameterFile(path().string(), options),
                                         "params.txt");
  }
  example_file_t(const example_file_t&) = delete;
  example_file_t& operator=(const example_file_t&) = delete;
  ~example_file_t() { std::filesystem::remove_all(folder_); }

  [[nodiscard]] std::filesystem::path path() const { return folder_ / "volume.tif"; }
  [[nodiscard]] const run_parameters_t& parameters() const { return parameters_; }

 private:
  std::filesystem::path folder_;
  run_parameters_t parameters_;
};

inline const example_file_t& Example() {
  static const example_file_t example;
  return example;
}

}  // namespace glia::bench
