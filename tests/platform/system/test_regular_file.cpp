// Only regular files are read: a folder, a FIFO or a device in their place is refused with
// what it is, at once (a FIFO without a writer would block a plain open).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/system/regular_file.hpp"
#include "tests/support/temp_folder.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

TEST(RegularFileText, ReadsAFileWholeAndRefusesAnythingElseByName) {
  const testing_support::TempFolder temp("glialink-regular-file");
  const fs::path& folder = temp.path();
  const std::string bytes = std::string("a\0b", 3) + std::string(200000, 'x');
  std::ofstream(folder / "file", std::ios::binary) << bytes;
  EXPECT_EQ(RegularFileText(folder / "file"), bytes);
  std::ofstream(folder / "empty").close();
  EXPECT_EQ(RegularFileText(folder / "empty"), "");

  fs::create_directory(folder / "folder");
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  const struct {
    fs::path path;
    std::string reason;
  } refused[] = {
      {folder / "folder", "it is a folder, not a file"},
      {folder / "fifo", "it is not a regular file (a device, a pipe or a socket)"},
      {"/dev/zero", "it is not a regular file (a device, a pipe or a socket)"},
      {folder / "absent", "No such file or directory"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path);
    try {
      static_cast<void>(RegularFileText(r.path));
      ADD_FAILURE() << "read";
    } catch (const UnreadableFile& error) {
      EXPECT_EQ(error.reason(), r.reason);
      EXPECT_EQ(std::string(error.what()), "'" + r.path.string() + "': " + r.reason);
    }
  }
}

}  // namespace
}  // namespace glia
