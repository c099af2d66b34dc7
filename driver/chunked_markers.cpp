#include "driver/chunked_markers.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "driver/chunked_folder.hpp"
#include "driver/run_setup.hpp"
#include "platform/io/volume_source.hpp"
#include "platform/system/atomic_file.hpp"
#include "platform/system/file_text.hpp"
#include "platform/system/quoted.hpp"
#include "platform/system/run_errors.hpp"
#include "results/parameter_json.hpp"

namespace glia::chunked {
namespace {

namespace fs = std::filesystem;

// A pass name becomes a folder name: it must be one plain component.
void RequirePlainName(std::string_view pass) {
  if (pass.empty() || pass == "." || pass == ".." ||
      pass.find_first_of("/\\\n\r\t") != std::string_view::npos)
    throw std::invalid_argument("the pass name '" + std::string(pass) + "' cannot name a folder");
}

}  // namespace

std::string ParametersText(const RunParameters& parameters) {
  const nlohmann::ordered_json values = parameter_json::Values(parameters);
  std::string text;
  for (const auto& [name, value] : values.items())
    if (name != "threads") text += name + "=" + value.dump() + "\n";
  return text;
}

std::string InputIdentity(const RunParameters& parameters) {
  const fs::path input = fs::absolute(parameters.data_path).lexically_normal();
  struct stat status {};
  if (stat(input.c_str(), &status) != 0)
    throw std::runtime_error("cannot read the input " + Quoted(input) + ": " +
                             std::strerror(errno));
  const VolumeInfo info = VolumeSource(input, run::SelectionOf(parameters)).info();
  return "input=" + input.string() + "\nsize=" + std::to_string(status.st_size) +
         "\nmodified=" + std::to_string(status.st_mtim.tv_sec) + "." +
         std::to_string(status.st_mtim.tv_nsec) + "\nshape=" + std::to_string(info.shape.depths) +
         "," + std::to_string(info.shape.rows) + "," + std::to_string(info.shape.cols) +
         "\nelement_type=" + NameOf(info.element_type) + "\n";
}

std::string RunIdentity(const RunParameters& parameters) {
  return ParametersText(parameters) + InputIdentity(parameters);
}

std::string Sha256Hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("the SHA-256 of a done marker could not be computed");
  constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int k = 0; k < size; ++k) {
    hex += digits[digest[k] >> 4];
    hex += digits[digest[k] & 15];
  }
  return hex;
}

DoneMarkers::DoneMarkers(fs::path scratch, std::string run_identity)
    : folder_(std::move(scratch) / chunked_folder::markers_c),
      run_identity_(std::move(run_identity)) {}

fs::path DoneMarkers::PathOf(std::string_view pass, std::optional<std::int64_t> task) const {
  RequirePlainName(pass);
  return folder_ / std::string(pass) /
         (task ? std::to_string(*task) : std::string(chunked_folder::merge_c));
}

std::string DoneMarkers::Content(std::string_view pass, std::optional<std::int64_t> task) const {
  const std::string named =
      "pass=" + std::string(pass) +
      "\ntask=" + (task ? std::to_string(*task) : std::string(chunked_folder::merge_c)) + "\n";
  return Sha256Hex(run_identity_ + named) + "\n";
}

bool DoneMarkers::IsDone(std::string_view pass, std::optional<std::int64_t> task) const {
  const std::optional<std::string> text = FileText(PathOf(pass, task));
  return text && *text == Content(pass, task);
}

void DoneMarkers::MarkDone(std::string_view pass, std::optional<std::int64_t> task) const {
  const fs::path path = PathOf(pass, task);
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error)
    throw OutputError("cannot create the marker folder " + Quoted(path.parent_path()) + ": " +
                      error.message());
  WriteFileAtomically(path, Content(pass, task));
}

void DoneMarkers::RequireTaskCount(std::string_view pass, std::int64_t count) const {
  const fs::path path = PathOf(pass, std::nullopt).parent_path() / "tasks";
  const std::string key = Sha256Hex(run_identity_ + "pass=" + std::string(pass) + "\ntasks\n");
  const std::string recorded = FileText(path).value_or("");
  if (recorded.starts_with(key + " ")) {
    const std::string before =
        recorded.substr(key.size() + 1, recorded.find('\n') - key.size() - 1);
    if (before == std::to_string(count)) return;
    throw std::runtime_error("pass '" + std::string(pass) + "' has " + std::to_string(count) +
                             " tasks in this process but had " + before +
                             " when the run began: the processes of a run must cut the volume "
                             "alike (the same chunk_shape, memory limit and threads)");
  }
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error)
    throw OutputError("cannot create the marker folder " + Quoted(path.parent_path()) + ": " +
                      error.message());
  WriteFileAtomically(path, key + " " + std::to_string(count) + "\n");
}

bool DoneMarkers::Any() const {
  std::error_code error;
  for (fs::recursive_directory_iterator entry(folder_, error), end; !error && entry != end;
       entry.increment(error))
    if (entry->is_regular_file(error)) return true;
  return false;
}

}  // namespace glia::chunked
