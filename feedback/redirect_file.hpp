// A local page that sends the browser on to the viewer's address, the way notebook servers
// open their page: the browser is started on this file, so that the address with its token
// never stands on a command line, which every local user can read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/system/interruption.hpp"

namespace glia::viewer {

class RedirectFile {
 public:
  // Writes the page for `url`, mode 0600, into the user's runtime folder ($XDG_RUNTIME_DIR
  // when it is an absolute path to a folder of this user that no one else may enter), else
  // into a new folder of mode 0700 in the temporary folder. Throws std::runtime_error when
  // neither can be written.
  explicit RedirectFile(const std::string& url);
  // Removes the page (and the folder made for it); so does an interruption.
  ~RedirectFile();
  RedirectFile(const RedirectFile&) = delete;
  RedirectFile& operator=(const RedirectFile&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path own_folder_;  // made for the page, or empty
  std::optional<interruption::TemporaryFileRegistration> removal_on_interruption_;
};

}  // namespace glia::viewer
