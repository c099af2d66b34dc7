#include "feedback/viewer.hpp"

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "feedback/bounded_http_server.hpp"
#include "feedback/redirect_file.hpp"
#include "feedback/web/web_assets.hpp"

extern char** environ;

namespace glia::viewer {

namespace detail {

std::string NewToken() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("figure viewer: no random bytes for the token: ") +
                               std::strerror(errno));
    }
    filled += std::size_t(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

std::optional<std::uint16_t> PinnedPort(const char* setting) {
  if (setting == nullptr || *setting == '\0') return std::nullopt;
  const std::string_view text(setting);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
    throw std::invalid_argument(
        "GLIALINK_VIEWER_PORT must be a port number from 1 to 65535, not \"" + std::string(text) +
        "\"");
  return std::uint16_t(value);
}

bool HostAllowed(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool TokenMatches(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) difference |= given[i] ^ token[i];
  return difference == 0;
}

bool TargetCarriesToken(std::string_view target, std::string_view token) {
  const std::size_t query = target.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view rest = target.substr(query + 1);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('&'), rest.size());
    const std::string_view pair = rest.substr(0, end);
    if (pair.starts_with("token=") && TokenMatches(pair.substr(6), token)) return true;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return false;
}

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

// Every open page holds a presence stream. When the last one ends (the page was closed) and
// none comes back for this long (a reload opens a new one at once), the run ends.
constexpr auto page_return_c = std::chrono::seconds(3);
// Pause between two keep-alive messages of a presence stream; a closed page shows as a failed
// write.
constexpr auto presence_tick_c = std::chrono::milliseconds(250);

// What the page has done so far; shared by the server's threads and the waiting thread.
class Session {
 public:
  explicit Session(const figure::FigureSet& figures)
      : figures_(figures), open_(figures.figures().size(), true), open_count_(open_.size()) {}

  std::string OpenIndexJson() {
    std::lock_guard lock(mutex_);
    return figure::IndexJson(figures_, open_);
  }

  // The figure's JSON, or absent when there is no such open figure.
  std::optional<std::string> FigureJson(std::size_t k) {
    std::lock_guard lock(mutex_);
    if (k >= open_.size() || !open_[k]) return std::nullopt;
    return figure::FigureJson(figures_.figures()[k], figures_.voxel_size_um());
  }

  // Closes one figure; the number still open, or absent when there was no such open figure.
  std::optional<std::size_t> Close(std::size_t k) {
    std::lock_guard lock(mutex_);
    if (k >= open_.size() || !open_[k]) return std::nullopt;
    open_[k] = false;
    if (--open_count_ == 0) done_ = true;
    return open_count_;
  }

  void CloseAll() {
    std::lock_guard lock(mutex_);
    open_.assign(open_.size(), false);
    open_count_ = 0;
    done_ = true;
  }

  void PresenceOpened() {
    std::lock_guard lock(mutex_);
    ++present_;
  }

  void PresenceClosed() {
    std::lock_guard lock(mutex_);
    if (--present_ == 0) absent_since_ = Clock::now();
  }

  [[nodiscard]] bool Done() {
    std::lock_guard lock(mutex_);
    return done_ ||
           (absent_since_ && present_ == 0 && Clock::now() - *absent_since_ > page_return_c);
  }

 private:
  const figure::FigureSet& figures_;
  std::mutex mutex_;
  std::vector<bool> open_;
  std::size_t open_count_;
  bool done_ = false;
  std::size_t present_ = 0;                        // open presence streams
  std::optional<Clock::time_point> absent_since_;  // since the last one ended
};

// SIGINT and SIGTERM are blocked while the viewer runs, in every thread it starts, and taken by
// the waiting thread; the previous mask comes back at the end.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  }
  ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

  // Waits up to `timeout` for one of them; true when one arrived.
  bool Wait(std::chrono::milliseconds timeout) const {
    const timespec wait = {0, long(timeout.count()) * 1000000L};
    return sigtimedwait(&set_, nullptr, &wait) > 0;
  }
  [[nodiscard]] const sigset_t& previous() const { return previous_; }

 private:
  sigset_t set_{};
  sigset_t previous_{};
};

// Starts xdg-open on `target` (the redirect file: the token stays off its command line, which
// every local user can read), without a shell; its output goes to standard error. Returns its
// process id, or 0 (with a note on `err`) when it cannot be started.
pid_t OpenBrowser(const std::string& target, const sigset_t& signal_mask, std::ostream& err) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &signal_mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string program = "xdg-open";
  std::string address = target;
  char* argv[] = {program.data(), address.data(), nullptr};
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, "xdg-open", &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    err << "Figures: cannot start xdg-open (" << std::strerror(error)
        << "); open the address above in a browser\n"
        << std::flush;
    return 0;
  }
  return pid;
}

bool DisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return true;
  return false;
}

void Serve(BoundedServer& server, Session& session, const std::string& token, std::uint16_t port) {
  server.set_pre_routing_handler([&, port](const httplib::Request& req, httplib::Response& res) {
    const bool allowed = detail::HostAllowed(req.get_header_value("Host"), port) &&
                         req.has_param("token") &&
                         detail::TokenMatches(req.get_param_value("token"), token);
    if (allowed) {
      res.set_header("Cache-Control", "no-store");
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("Referrer-Policy", "no-referrer");
      return httplib::Server::HandlerResponse::Unhandled;
    }
    res.status = 403;
    res.set_content("Forbidden\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });

  server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    std::string page(web::IndexHtml());
    for (std::size_t at; (at = page.find("{{TOKEN}}")) != std::string::npos;)
      page.replace(at, 9, token);
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self' 'unsafe-eval'; "
                   "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
                   "font-src 'self' data:; connect-src 'self'; worker-src blob:; "
                   "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    res.set_content(page, "text/html; charset=utf-8");
  });
  server.Get("/viewer.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(web::ViewerJs()), "text/javascript; charset=utf-8");
  });
  server.Get("/plotly.js", [](const httplib::Request&, httplib::Response& res) {
    const std::string_view script = web::PlotlyJs();
    res.set_content_provider(
        script.size(), "text/javascript; charset=utf-8",
        [script](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(script.data() + offset, std::min(length, script.size() - offset));
        });
  });
  server.Get("/api/figures", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(session.OpenIndexJson(), "application/json");
  });
  server.Get(R"(/api/figure/(\d{1,9}))", [&](const httplib::Request& req, httplib::Response& res) {
    if (auto json = session.FigureJson(std::stoul(req.matches[1])))
      res.set_content(std::move(*json), "application/json");
    else
      res.status = 404;
  });
  server.Get("/api/presence", [&](const httplib::Request&, httplib::Response& res) {
    session.PresenceOpened();
    res.set_chunked_content_provider(
        "text/event-stream",
        [](std::size_t, httplib::DataSink& sink) {
          std::this_thread::sleep_for(presence_tick_c);
          static constexpr std::string_view keep_alive = ": present\n\n";
          return sink.write(keep_alive.data(), keep_alive.size());
        },
        [&](bool) { session.PresenceClosed(); });
  });
  server.Post(R"(/api/close/(\d{1,9}))", [&](const httplib::Request& req, httplib::Response& res) {
    if (const auto open = session.Close(std::stoul(req.matches[1])))
      res.set_content("{\"open\":" + std::to_string(*open) + "}", "application/json");
    else
      res.status = 404;
  });
  server.Post("/api/close-all", [&](const httplib::Request&, httplib::Response& res) {
    session.CloseAll();
    res.set_content("{\"open\":0}", "application/json");
  });
}

}  // namespace

bool Available() { return true; }

std::string_view PlotlyScript() { return web::PlotlyJs(); }

void ShowFigures(const figure::FigureSet& figures, std::ostream& err) {
  if (figures.empty()) return;
  // A bad port setting costs the pinned port, not the run's figures.
  std::optional<std::uint16_t> pinned;
  try {
    pinned = detail::PinnedPort(std::getenv("GLIALINK_VIEWER_PORT"));
  } catch (const std::invalid_argument& e) {
    err << "Figures: " << e.what() << "; using a free port\n" << std::flush;
  }
  const std::string token = detail::NewToken();
  Session session(figures);

  const BlockedSignals signals;  // before the server's threads start, so that they inherit it
  // The token is checked on the request line, before the library reads any header.
  BoundedServer server(ConnectionLimits{}, [&token](std::string_view target) {
    return detail::TargetCarriesToken(target, token);
  });
  // The port stays this run's alone: SO_REUSEADDR only, not the library's default SO_REUSEPORT,
  // which would let another process bind the same port and take part of the requests.
  server.set_socket_options([](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  int port = 0;
  if (pinned) {
    if (server.bind_to_port("127.0.0.1", *pinned))
      port = *pinned;
    else
      err << "Figures: cannot listen on 127.0.0.1:" << *pinned
          << " (GLIALINK_VIEWER_PORT); using a free port\n"
          << std::flush;
  }
  if (port == 0) port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("figure viewer: cannot listen on 127.0.0.1");
  server.AllowWaitingConnections(512);
  Serve(server, session, token, std::uint16_t(port));
  std::atomic<bool> listener_ended = false;
  std::thread listener([&] {
    server.listen_after_bind();
    listener_ended = true;
  });
  // stop() does nothing to a server that is not running yet, so wait until it runs.
  while (!server.is_running() && !listener_ended)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
  err << "Figures: " << url << "\n"
      << "Figures: close them in the browser (each, all at once, or the page), or press Ctrl-C\n"
      << std::flush;
  std::optional<RedirectFile> redirect;
  pid_t browser = 0;
  if (DisplayAvailable()) {
    try {
      redirect.emplace(url);
      browser = OpenBrowser(redirect->path().string(), signals.previous(), err);
    } catch (const std::runtime_error& error) {
      err << "Figures: " << error.what() << "; open the address above in a browser\n" << std::flush;
    }
  }

  while (!session.Done() && !signals.Wait(std::chrono::milliseconds(100)))
    if (browser > 0 && waitpid(browser, nullptr, WNOHANG) != 0) browser = 0;  // reaped

  server.StopAll();
  listener.join();
}

}  // namespace glia::viewer
