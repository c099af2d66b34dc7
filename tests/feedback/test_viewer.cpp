#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "feedback/viewer.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"

namespace glia::viewer::detail {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Viewer, TokensAre128RandomBitsInHex) {
  const std::string a = NewToken(), b = NewToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(TokenMatches(a, a));
  EXPECT_FALSE(TokenMatches(b, a));
  EXPECT_FALSE(TokenMatches(a.substr(0, 31), a));
  EXPECT_FALSE(TokenMatches("", a));
}

TEST(Viewer, PortSetting) {
  EXPECT_EQ(PinnedPort(nullptr), std::nullopt);
  EXPECT_EQ(PinnedPort(""), std::nullopt);
  EXPECT_EQ(PinnedPort("8123"), 8123);
  EXPECT_EQ(PinnedPort("65535"), 65535);
  for (const char* bad : {"0", "65536", "-1", "80x", " 80", "port", "99999999999"})
    EXPECT_THROW((void)PinnedPort(bad), std::invalid_argument) << bad;
}

TEST(Viewer, TheTokenIsTakenFromTheQueryOfTheTarget) {
  const std::string token(32, 'a');
  EXPECT_TRUE(TargetCarriesToken("/?token=" + token, token));
  EXPECT_TRUE(TargetCarriesToken("/api/figure/2?x=1&token=" + token, token));
  for (const std::string& bad :
       std::vector<std::string>{"/", "/?token=", "/?token=" + token + "b", "/?xtoken=" + token,
                                "/token=" + token, "/?token=" + std::string(32, 'b')})
    EXPECT_FALSE(TargetCarriesToken(bad, token)) << bad;
}

TEST(Viewer, HostMustNameTheLoopbackServer) {
  EXPECT_TRUE(HostAllowed("127.0.0.1:8123", 8123));
  EXPECT_TRUE(HostAllowed("localhost:8123", 8123));
  for (const char* bad : {"127.0.0.1", "127.0.0.1:8124", "localhost", "evil.example:8123",
                          "127.0.0.1.evil.example:8123", "[::1]:8123", ""})
    EXPECT_FALSE(HostAllowed(bad, 8123)) << bad;
}

// ---------------------------------------------------------------------------------------
// The server under slow and many clients: small clients on the loopback interface, each with
// its own time bounds.

// A connection to 127.0.0.1:port whose reads and writes give up after `timeout`.
class Client {
 public:
  Client(std::uint16_t port, std::chrono::milliseconds timeout = 5000ms)
      : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const timeval limit{static_cast<time_t>(timeout.count() / 1000),
                        static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  // False once the server has closed the connection (or reset it).
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Everything until the server closes the connection or the timeout passes.
  std::string Receive() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, 0)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
  // Whether the server closed the connection (after what it had to say), not the timeout.
  bool ClosedByServer() {
    char buffer[512];
    ssize_t n = 0;
    while ((n = recv(fd_, buffer, sizeof buffer, 0)) > 0) {
    }
    return n == 0 || errno == ECONNRESET;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// A free port of the loopback interface, as the system hands one out.
std::uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// ShowFigures on one figure in a thread of its own, its messages in a file.
class ViewerServer : public ::testing::Test {
 protected:
  void SetUp() override {
    axes_ = figures_.NewAxes3D();
    figures_.SetTitle("a figure");
    port_ = FreePort();
    setenv("GLIALINK_VIEWER_PORT", std::to_string(port_).c_str(), 1);
    Start();
  }
  void TearDown() override {
    if (viewer_.joinable()) {
      Terminate();
      viewer_.join();
    }
    unsetenv("GLIALINK_VIEWER_PORT");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }

  void Start() {
    returned_ = false;
    fs::remove(temp_.path() / "err");
    viewer_ = std::thread([this] {
      std::ofstream err(temp_.path() / "err");
      ShowFigures(figures_, err);
      returned_ = true;
    });
    // The address line gives the token.
    const std::regex address("Figures: http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{32})");
    const auto end = Clock::now() + 10s;
    std::smatch match;
    std::string err;
    while (Clock::now() < end) {
      err = testing_support::FileText(temp_.path() / "err");
      if (std::regex_search(err, match, address)) break;
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(match.empty()) << err;
    ASSERT_EQ(match[1], std::to_string(port_));
    token_ = match[2];
  }

  // SIGTERM to the viewer's thread, which takes it as the process's would be.
  void Terminate() { pthread_kill(viewer_.native_handle(), SIGTERM); }

  // Waits up to `limit` for ShowFigures to return; how long it took.
  std::optional<std::chrono::milliseconds> Returned(std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    while (!returned_ && Clock::now() - start < limit) std::this_thread::sleep_for(5ms);
    if (!returned_) return std::nullopt;
    viewer_.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }

  [[nodiscard]] std::string Get(const std::string& path) const {
    Client client(port_);
    client.Send("GET " + path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" +
                token_ + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
    return client.Receive();
  }

  [[nodiscard]] std::string RequestLine() const {
    return "GET /api/figures?token=" + token_ + " HTTP/1.1\r\n";
  }

  testing_support::TempFolder temp_{"glialink-viewer"};
  figure::FigureSet figures_;
  figure::Axes axes_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::thread viewer_;
  std::atomic<bool> returned_ = false;
};

// Heads that are too long, hold too many lines or come too slowly are cut off within their
// bounds; a missing token is refused on the request line, before a header is read. Each case
// checks that the server closed the connection well before the client was done.
TEST_F(ViewerServer, RequestHeadsAreReadWithinTheirBounds) {
  ASSERT_NE(Get("/api/figures").find("200 OK"), std::string::npos);
  struct Case {
    std::string name;
    std::string request_line;
    std::string header;  // sent again and again, up to 64 MiB
  };
  const std::vector<Case> cases = {
      {
          "no token",
          "GET /api/figures HTTP/1.1\r\n",
          "X-Padding: " + std::string(1000, 'x') + "\r\n",
      },
      {"a long header line", RequestLine(), std::string(64 * 1024, 'x')},
      {"many short headers", RequestLine(), "A: b\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port_);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Send(c.request_line));
    std::size_t sent = 0;
    while (sent < (std::size_t{64} << 20) && client.Send(c.header)) sent += c.header.size();
    EXPECT_LT(sent, std::size_t{8} << 20) << "the server kept reading";
  }
  // The status lines, for heads that are sent whole.
  for (const auto& [head, answer] : std::vector<std::pair<std::string, std::string>>{
           {"GET /api/figures HTTP/1.1\r\n\r\n", "HTTP/1.1 403"},
           {RequestLine() + std::string(9000, 'x') + "\r\n\r\n", "HTTP/1.1 431"},
           {[&] {
              std::string many = RequestLine();
              for (int k = 0; k < 70; ++k) many += "A" + std::to_string(k) + ": b\r\n";
              return many + "\r\n";
            }(),
            "HTTP/1.1 431"},
           {"GET /api/figures?token=" + token_ +
                " HTTP/1.1\r\nHost: evil.example:" + std::to_string(port_) + "\r\n\r\n",
            "HTTP/1.1 403"}}) {
    Client client(port_);
    client.Send(head);
    EXPECT_TRUE(client.Receive().starts_with(answer)) << head.substr(0, 60);
  }

  // A head that trickles in is cut off after the head time (3 s), whatever the pace.
  Client slow(port_, 10000ms);
  const auto start = Clock::now();
  const std::string line = RequestLine();
  bool open = true;
  for (std::size_t k = 0; k < line.size() && open && Clock::now() - start < 8s; ++k) {
    open = slow.Send(line.substr(k, 1));
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(slow.Receive().starts_with("HTTP/1.1 408") || !open);
  const auto held = Clock::now() - start;
  EXPECT_GT(held, 2500ms);
  EXPECT_LT(held, 4500ms);
}

// Slow and idle connections without a token hold neither the server nor the page: a request
// with the token is answered while they wait, and each connection serves one request only.
TEST_F(ViewerServer, SlowAndIdleClientsDoNotHoldTheServer) {
  std::vector<std::unique_ptr<Client>> idle;
  for (int k = 0; k < 200; ++k) {
    idle.push_back(std::make_unique<Client>(port_, 8000ms));
    ASSERT_TRUE(idle.back()->connected());
    if (k < 16) idle.back()->Send("GE");  // a request line that never ends
  }
  const auto start = Clock::now();
  EXPECT_NE(Get("/api/figures").find("200 OK"), std::string::npos);
  EXPECT_LT(Clock::now() - start, 4500ms);
  // Every idle connection has been closed by the server by now or soon after.
  for (auto& client : idle) EXPECT_TRUE(client->ClosedByServer());
  EXPECT_LT(Clock::now() - start, 7000ms);

  // No keep-alive: the connection closes after its answer, even when the client asks to keep it.
  Client client(port_);
  client.Send(RequestLine() + "Host: 127.0.0.1:" + std::to_string(port_) +
              "\r\nConnection: keep-alive\r\n\r\n");
  const std::string answer = client.Receive();
  EXPECT_NE(answer.find("200 OK"), std::string::npos);
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
}

// SIGTERM ends the viewer within 2 s whatever the clients do: slow heads, a huge header that is
// still being sent, an open presence stream and a slow reader of the large script.
TEST_F(ViewerServer, SigtermEndsTheViewerWithinTwoSecondsWhateverTheClientsDo) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int k = 0; k < 16; ++k) {
    clients.push_back(std::make_unique<Client>(port_, 3000ms));
    clients.back()->Send("GET /");
  }
  std::atomic<bool> stop_sending = false;
  std::thread flood([&] {
    Client client(port_, 3000ms);
    client.Send(RequestLine());
    const std::string line = "X: " + std::string(4000, 'x') + "\r\n";
    for (int k = 0; k < 50000 && !stop_sending && client.Send(line); ++k) {
    }
  });
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  Client presence(port_, 3000ms);
  presence.Send("GET /api/presence?token=" + token_ + " HTTP/1.1\r\n" + host);
  Client script(port_, 3000ms);  // asks for the script and never reads it
  script.Send("GET /plotly.js?token=" + token_ + " HTTP/1.1\r\n" + host);
  std::this_thread::sleep_for(300ms);

  Terminate();
  const std::optional<std::chrono::milliseconds> took = Returned(5000ms);
  stop_sending = true;
  flood.join();
  ASSERT_TRUE(took.has_value()) << "the viewer did not end";
  EXPECT_LT(took->count(), 2000);
}

// With a display the browser is started on a page of the user's alone that sends it on: the
// token is never on xdg-open's command line, and the page goes when the viewer ends.
TEST_F(ViewerServer, TheBrowserIsOpenedOnAPrivateRedirectPage) {
  Terminate();
  ASSERT_TRUE(Returned(5000ms).has_value());
  const fs::path runtime = temp_.path() / "runtime";
  const fs::path bin = temp_.path() / "bin";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(bin);
  const fs::path seen = temp_.path() / "seen";
  // xdg-open as a script that records its arguments, the file's mode and its text.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\n"
                                  << "printf '%s\\n' \"$@\" > '" << (seen / "arguments").string()
                                  << "'\nstat -c %a \"$1\" > '" << (seen / "mode").string()
                                  << "'\ncat \"$1\" > '" << (seen / "page").string() << "'\n";
  fs::create_directories(seen);
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("DISPLAY", ":99", 1);
  Start();
  const auto end = Clock::now() + 10s;
  while (testing_support::FileText(seen / "page").find("</html>") == std::string::npos &&
         Clock::now() < end)
    std::this_thread::sleep_for(10ms);
  const std::string arguments = testing_support::FileText(seen / "arguments");
  EXPECT_EQ(arguments.find(token_), std::string::npos) << arguments;
  EXPECT_TRUE(arguments.starts_with(runtime.string() + "/")) << arguments;
  EXPECT_EQ(testing_support::FileText(seen / "mode"), "600\n");
  EXPECT_NE(testing_support::FileText(seen / "page")
                .find("url=http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_),
            std::string::npos);
  const fs::path page = arguments.substr(0, arguments.find('\n'));
  EXPECT_TRUE(fs::exists(page));
  Terminate();
  ASSERT_TRUE(Returned(5000ms).has_value());
  EXPECT_FALSE(fs::exists(page));
  setenv("PATH", path.c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace glia::viewer::detail

namespace glia::viewer {
namespace {

// The saved page holds its scripts and data inline: no script is fetched, the data cannot end
// its element early, and every figure is there.
TEST(FiguresPage, HoldsItsScriptsAndEveryFigureInline) {
  figure::FigureSet figures;
  figures.SetStage("somas");
  (void)figures.NewAxes3D();
  figures.SetTitle("Soma.1 </script><b>");
  figures.NewMatrixImage({.rows = 1, .cols = 2, .values = {0, 1}, .labels = true});
  figures.SetTitle("Soma Influencess");
  if (!Available()) GTEST_SKIP() << "built without the viewer";
  const std::string page = FiguresPage(figures);
  EXPECT_EQ(page.find("<script src="), std::string::npos);
  EXPECT_EQ(page.find("{{TOKEN}}"), std::string::npos);
  EXPECT_NE(page.find("<script type=\"application/json\" id=\"glialink-figures\">"),
            std::string::npos);
  EXPECT_NE(page.find("Soma.1 <\\/script><b>"), std::string::npos);
  EXPECT_NE(page.find("Soma Influencess"), std::string::npos);
  // One closing tag per script element: plotly.js, the data and the page's script.
  std::size_t closers = 0;
  for (std::size_t at = 0; (at = page.find("</script>", at)) != std::string::npos; ++at) ++closers;
  EXPECT_EQ(closers, 3u);
}

}  // namespace
}  // namespace glia::viewer
