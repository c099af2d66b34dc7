// A cpp-httplib server whose connections cannot hold it: every request head is read here,
// within a time from the connection's acceptance and within a size and a count of header
// lines, and the request line is checked before any header is read; only a head that passes
// goes to the library's parser and routes. One request per connection (no keep-alive), a
// bounded number of connections served at once, and every read and write of a connection
// ends at once when the server stops.
//
// The library reads a header line of any length before it checks it, and its read timeout
// restarts with every byte: hence the head is read here.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace glia::viewer {

struct ConnectionLimits {
  std::chrono::milliseconds head_time{3000};   // from acceptance to the end of the head
  std::size_t head_bytes = 8192;               // request line and headers together
  std::size_t header_lines = 64;               // besides the request line
  std::size_t connections = 32;                // served at once; others wait their turn
  std::chrono::milliseconds write_time{5000};  // for each write to make progress
};

class BoundedServer : public httplib::Server {
 public:
  // `admit` is given the target of the request line ("/path?query") as soon as that line is
  // complete; a request it refuses gets 403 before its headers are read.
  BoundedServer(ConnectionLimits limits, std::function<bool(std::string_view)> admit);
  ~BoundedServer() override;
  BoundedServer(const BoundedServer&) = delete;
  BoundedServer& operator=(const BoundedServer&) = delete;

  // After binding: up to `count` connections may wait to be accepted.
  void AllowWaitingConnections(int count);

  // Stops listening and ends every connection in progress at its next read or write.
  void StopAll();

 private:
  bool process_and_close_socket(socket_t sock) override;
  void Serve(socket_t sock);

  ConnectionLimits limits_;
  std::function<bool(std::string_view)> admit_;
  int stop_fd_ = -1;  // an eventfd, readable once StopAll has been called
};

}  // namespace glia::viewer
