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

class ExampleFile {
 public:
  ExampleFile() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "glialink-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    const example_volume::Options options;
    WriteTiffVolume(path(), example_volume::Generated(options).volume);
    parameters_ = parameter_file::Parsed(example_volume::ParameterFile(path().string(), options),
                                         "params.txt");
  }
  ExampleFile(const ExampleFile&) = delete;
  ExampleFile& operator=(const ExampleFile&) = delete;
  ~ExampleFile() { std::filesystem::remove_all(folder_); }

  [[nodiscard]] std::filesystem::path path() const { return folder_ / "volume.tif"; }
  [[nodiscard]] const RunParameters& parameters() const { return parameters_; }

 private:
  std::filesystem::path folder_;
  RunParameters parameters_;
};

inline const ExampleFile& Example() {
  static const ExampleFile example;
  return example;
}

}  // namespace glia::bench
