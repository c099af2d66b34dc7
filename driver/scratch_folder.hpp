// The scratch folder of a chunked run: one chunk store per map and the small files of each
// task's partial results and each merge's result, every file written whole under a temporary
// name and renamed, so that a task can run in another process and a reader never sees half a
// file. Partial results are records of numbers in the byte order of the machine that wrote
// them: the folder is read back on the machines of one run.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace glia::chunked {

class ScratchFolder {
 public:
  explicit ScratchFolder(std::filesystem::path root) : root_(std::move(root)) {}

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  // The chunk store of the map `map` ("raw", "soma_class", ...).
  [[nodiscard]] std::filesystem::path Store(std::string_view map) const;
  // The partial result of task `index` of the pass `pass`.
  [[nodiscard]] std::filesystem::path Partial(std::string_view pass, std::int64_t index) const;
  // The result of the merge of the pass `pass`.
  [[nodiscard]] std::filesystem::path Merged(std::string_view pass) const;
  // The console lines the pass `pass` leaves for the run to print in order.
  [[nodiscard]] std::filesystem::path Console(std::string_view pass) const;

 private:
  std::filesystem::path root_;
};

// The bytes of a record, its numbers appended one after another.
class RecordWriter {
 public:
  template <class T>
  requires std::is_trivially_copyable_v<T>
  void Put(const T& value) { bytes_.append(reinterpret_cast<const char*>(&value), sizeof(T)); }
  template <class T>
  void PutVector(const std::vector<T>& values) {
    Put<std::int64_t>(static_cast<std::int64_t>(values.size()));
    if (!values.empty())
      bytes_.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
  }
  void PutText(std::string_view text) {
    Put<std::int64_t>(static_cast<std::int64_t>(text.size()));
    bytes_.append(text);
  }
  // Writes the record to `path` (made complete or not at all), making its folder.
  void Save(const std::filesystem::path& path) const;

 private:
  std::string bytes_;
};

// A record read back in the order it was written. Throws std::runtime_error naming the file
// when it is missing, shorter than what is read, or longer.
class RecordReader {
 public:
  explicit RecordReader(std::filesystem::path path);

  template <class T>
  requires std::is_trivially_copyable_v<T>
  [[nodiscard]] T Get() {
    T value;
    std::memcpy(&value, Take(sizeof(T)), sizeof(T));
    return value;
  }
  template <class T>
  [[nodiscard]] std::vector<T> GetVector() {
    const auto count = Get<std::int64_t>();
    if (count < 0 || static_cast<std::uint64_t>(count) > (bytes_.size() - at_) / sizeof(T))
      throw Truncated();
    std::vector<T> values(static_cast<std::size_t>(count));
    if (count > 0)
      std::memcpy(values.data(), Take(values.size() * sizeof(T)), values.size() * sizeof(T));
    return values;
  }
  [[nodiscard]] std::string GetText() {
    const auto size = Get<std::int64_t>();
    if (size < 0 || static_cast<std::uint64_t>(size) > bytes_.size() - at_) throw Truncated();
    return std::string(Take(static_cast<std::size_t>(size)), static_cast<std::size_t>(size));
  }
  // Throws when bytes are left over.
  void RequireEnd() const;

 private:
  const char* Take(std::size_t size);
  [[nodiscard]] std::runtime_error Truncated() const;

  std::filesystem::path path_;
  std::string bytes_;
  std::size_t at_ = 0;
};

}  // namespace glia::chunked
