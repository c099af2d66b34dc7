#include "driver/scratch_folder.hpp"

#include <fstream>
#include <iterator>

#include "platform/system/atomic_file.hpp"

namespace glia::chunked {

namespace fs = std::filesystem;

fs::path ScratchFolder::Store(std::string_view map) const {
  return root_ / (std::string(map) + ".zarr");
}

fs::path ScratchFolder::Partial(std::string_view pass, std::int64_t index) const {
  return root_ / "partials" / std::string(pass) / (std::to_string(index) + ".bin");
}

fs::path ScratchFolder::Merged(std::string_view pass) const {
  return root_ / "merged" / (std::string(pass) + ".bin");
}

fs::path ScratchFolder::Console(std::string_view pass) const {
  return root_ / "console" / (std::string(pass) + ".txt");
}

void RecordWriter::Save(const fs::path& path) const {
  fs::create_directories(path.parent_path());
  WriteFileAtomically(path, bytes_);
}

RecordReader::RecordReader(fs::path path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) throw std::runtime_error("the scratch file '" + path_.string() + "' cannot be read");
  bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad())
    throw std::runtime_error("the scratch file '" + path_.string() + "' cannot be read");
}

const char* RecordReader::Take(std::size_t size) {
  if (size > bytes_.size() - at_) throw Truncated();
  const char* from = bytes_.data() + at_;
  at_ += size;
  return from;
}

std::runtime_error RecordReader::Truncated() const {
  return std::runtime_error("the scratch file '" + path_.string() +
                            "' is shorter than its record: it was not written by this version "
                            "or was damaged");
}

void RecordReader::RequireEnd() const {
  if (at_ != bytes_.size())
    throw std::runtime_error("the scratch file '" + path_.string() +
                             "' is longer than its record: it was not written by this version "
                             "or was damaged");
}

}  // namespace glia::chunked
