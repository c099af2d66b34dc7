#include "feedback/redirect_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace glia::viewer {
namespace {

namespace fs = std::filesystem;

// $XDG_RUNTIME_DIR when it is a folder of this user that only this user may enter.
std::optional<fs::path> RuntimeFolder() {
  const char* setting = std::getenv("XDG_RUNTIME_DIR");
  if (setting == nullptr || setting[0] != '/') return std::nullopt;
  struct stat folder {};
  if (::lstat(setting, &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid() ||
      (folder.st_mode & 077) != 0)
    return std::nullopt;
  return fs::path(setting);
}

std::string Page(const std::string& url) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         url +
         "\">\n<title>glialink figures</title></head>\n"
         "<body><p><a href=\"" +
         url + "\">Open the figures of the run</a></p></body></html>\n";
}

}  // namespace

RedirectFile::RedirectFile(const std::string& url) {
  const interruption::Deferral deferred;  // no signal between creating and registering
  fs::path folder;
  if (const std::optional<fs::path> runtime = RuntimeFolder()) {
    folder = *runtime;
  } else {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = (temporary != nullptr && temporary[0] == '/' ? std::string(temporary)
                                                                       : std::string("/tmp")) +
                          "/glialink-viewer-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error(std::string("cannot make a folder for the page that opens the "
                                           "figures (") +
                               std::strerror(errno) + ")");
    folder = own_folder_ = pattern;
  }
  path_ = folder / ("glialink-figures-" + std::to_string(::getpid()) + ".html");
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int reason = errno;
    if (!own_folder_.empty()) ::rmdir(own_folder_.c_str());
    throw std::runtime_error("cannot write the page that opens the figures, '" + path_.string() +
                             "' (" + std::strerror(reason) + ")");
  }
  // An interruption takes the folder made for the page with it, else the page alone.
  removal_on_interruption_.emplace(own_folder_.empty() ? path_.string() : own_folder_.string());
  const std::string page = Page(url);
  const bool written = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
  ::close(fd);
  if (!written) {
    ::unlink(path_.c_str());
    if (!own_folder_.empty()) ::rmdir(own_folder_.c_str());
    throw std::runtime_error("cannot write the page that opens the figures, '" + path_.string() +
                             "'");
  }
}

RedirectFile::~RedirectFile() {
  ::unlink(path_.c_str());
  if (!own_folder_.empty()) ::rmdir(own_folder_.c_str());
}

}  // namespace glia::viewer
