// make_example: writes a synthetic volume of glial cells (multi-page 16-bit TIFF) and a
// parameter file for it. Deterministic for a given seed.
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/io/tiff_io.hpp"
#include "platform/system/quoted.hpp"
#include "tools/example_volume.hpp"

namespace {

constexpr std::string_view usage_c =
    "usage: make_example [--size DEPTHSxROWSxCOLS] [--seed N] [--cells N]\n"
    "                    [--volume PATH] [--params PATH] [--deflate]\n"
    "  --size     volume size (default 32x1024x1024); cells go in rows and columns from 512 on\n"
    "  --seed     random seed (default 1)\n"
    "  --cells    somas wanted in the analysed region (default 6)\n"
    "  --volume   TIFF file to write (default volume.tif); the parameter file names it as given,\n"
    "             so run the analyser from the folder this path is relative to\n"
    "  --params   parameter file to write (default params.txt)\n"
    "  --deflate  compress the pages with deflate\n";

std::int64_t Integer(std::string_view text, std::string_view option) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0)
    throw std::invalid_argument(std::string(option) + " needs a non-negative integer, not '" +
                                std::string(text) + "'");
  return value;
}

glia::Shape ParsedSize(std::string_view text) {
  const std::size_t x1 = text.find('x');
  const std::size_t x2 = x1 == std::string_view::npos ? x1 : text.find('x', x1 + 1);
  if (x2 == std::string_view::npos)
    throw std::invalid_argument("--size needs DEPTHSxROWSxCOLS, not '" + std::string(text) + "'");
  return {Integer(text.substr(0, x1), "--size"),
          Integer(text.substr(x1 + 1, x2 - x1 - 1), "--size"),
          Integer(text.substr(x2 + 1), "--size")};
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  file.close();
  if (!file) throw std::runtime_error("cannot write " + glia::Quoted(path));
}

void CreateParent(const std::filesystem::path& path) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
}

}  // namespace

int main(int argc, char* argv[]) {
  try {
    glia::example_volume::Options options;
    std::string volume_path = "volume.tif";
    std::string parameters_path = "params.txt";
    auto compression = glia::TiffCompression::none;
    for (int i = 1; i < argc; ++i) {
      const std::string_view option = argv[i];
      if (option == "--help" || option == "-h") {
        std::cout << usage_c;
        return 0;
      }
      if (option == "--deflate") {
        compression = glia::TiffCompression::deflate;
        continue;
      }
      if (i + 1 >= argc)
        throw std::invalid_argument("unknown option or missing value: " + std::string(option));
      const std::string_view value = argv[++i];
      if (option == "--size")
        options.shape = ParsedSize(value);
      else if (option == "--seed")
        options.seed = static_cast<std::uint64_t>(Integer(value, option));
      else if (option == "--cells")
        options.cells = Integer(value, option);
      else if (option == "--volume")
        volume_path = value;
      else if (option == "--params")
        parameters_path = value;
      else
        throw std::invalid_argument("unknown option: " + std::string(option));
    }
    const glia::example_volume::ExampleVolume example = glia::example_volume::Generated(options);
    CreateParent(volume_path);
    CreateParent(parameters_path);
    glia::WriteTiffVolume(volume_path, example.volume, compression);
    WriteText(parameters_path, glia::example_volume::ParameterFile(volume_path, options));
    std::cerr << "make_example: placed " << example.somas_in_kept_region
              << " somas in the kept region (rows and columns from 512 on); wrote " << volume_path
              << " (" << options.shape.str() << ", 16-bit) and " << parameters_path << std::endl;
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "make_example: " << error.what() << "\n" << usage_c;
    return 1;
  }
}
