#include "feedback/bounded_http_server.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace glia::viewer {
namespace {

using Clock = std::chrono::steady_clock;

// When the connection that the current worker serves was accepted.
thread_local Clock::time_point accepted_at;

// The library's queue of accepted connections: a fixed number of workers, each connection
// stamped with the moment it was accepted, so that one that waited past its head time is
// closed at once.
class StampedQueue final : public httplib::TaskQueue {
 public:
  explicit StampedQueue(std::size_t workers) {
    for (std::size_t k = 0; k < workers; ++k) threads_.emplace_back([this] { Work(); });
  }

  void enqueue(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.emplace_back(std::move(task), Clock::now());
    }
    ready_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutting_down_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void Work() {
    while (true) {
      std::pair<std::function<void()>, Clock::time_point> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return shutting_down_ || !tasks_.empty(); });
        if (tasks_.empty()) return;  // shutting down with nothing left
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      accepted_at = task.second;
      task.first();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::pair<std::function<void()>, Clock::time_point>> tasks_;
  bool shutting_down_ = false;
  std::vector<std::thread> threads_;
};

// Waits until `sock` is ready for `events`, the deadline passes or the server stops.
bool Ready(socket_t sock, short events, int stop_fd, Clock::time_point deadline) {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return false;
    pollfd fds[2] = {{sock, events, 0}, {stop_fd, POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (fds[1].revents & POLLIN) != 0) return false;
    return (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

// The connection as the library reads it: the bytes already read first, then the socket, every
// wait bounded and cut short when the server stops.
class BoundedStream final : public httplib::Stream {
 public:
  BoundedStream(socket_t sock, int stop_fd, std::string read, Clock::time_point read_deadline,
                std::chrono::milliseconds write_time)
      : sock_(sock),
        stop_fd_(stop_fd),
        read_(std::move(read)),
        read_deadline_(read_deadline),
        write_time_(write_time) {}

  bool is_readable() const override {
    return taken_ < read_.size() || Ready(sock_, POLLIN, stop_fd_, read_deadline_);
  }
  bool is_writable() const override {
    return Ready(sock_, POLLOUT, stop_fd_, Clock::now() + write_time_);
  }
  ssize_t read(char* ptr, size_t size) override {
    if (taken_ < read_.size()) {
      const std::size_t n = std::min(size, read_.size() - taken_);
      std::memcpy(ptr, read_.data() + taken_, n);
      taken_ += n;
      return static_cast<ssize_t>(n);
    }
    while (true) {
      if (!Ready(sock_, POLLIN, stop_fd_, read_deadline_)) return -1;
      const ssize_t n = ::recv(sock_, ptr, size, MSG_DONTWAIT);
      if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return n;
    }
  }
  // Never blocks past the write time: a client that stops reading cannot hold the worker.
  ssize_t write(const char* ptr, size_t size) override {
    while (true) {
      if (!is_writable()) return -1;
      const ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return n;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(&::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(&::getsockname, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  void Address(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    char text[INET_ADDRSTRLEN] = "";
    if (name(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET &&
        ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr) {
      ip = text;
      port = ntohs(address.sin_port);
    }
  }

  socket_t sock_;
  int stop_fd_;
  std::string read_;
  std::size_t taken_ = 0;
  Clock::time_point read_deadline_;
  std::chrono::milliseconds write_time_;
};

// A short answer to a request that goes no further; the connection closes after it.
void Refuse(socket_t sock, int stop_fd, const char* status) {
  const std::string reason = std::strchr(status, ' ') + 1;
  const std::string answer =
      std::string("HTTP/1.1 ") + status +
      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(reason.size() + 1) +
      "\r\nConnection: close\r\n\r\n" + reason + "\n";
  if (Ready(sock, POLLOUT, stop_fd, Clock::now() + std::chrono::milliseconds(500)))
    static_cast<void>(::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT));
}

}  // namespace

BoundedServer::BoundedServer(ConnectionLimits limits, std::function<bool(std::string_view)> admit)
    : limits_(limits), admit_(std::move(admit)), stop_fd_(::eventfd(0, EFD_CLOEXEC)) {
  const std::size_t workers = limits_.connections;
  new_task_queue = [workers] { return new StampedQueue(workers); };
  set_keep_alive_max_count(1);
  set_payload_max_length(4096);
}

BoundedServer::~BoundedServer() {
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void BoundedServer::AllowWaitingConnections(int count) {
  // The library listens with a short queue: connections beyond it would wait in the system
  // unseen, outside the head time. Listening again on the bound socket lengthens the queue.
  if (svr_sock_ != INVALID_SOCKET) static_cast<void>(::listen(svr_sock_, count));
}

void BoundedServer::StopAll() {
  const std::uint64_t one = 1;
  static_cast<void>(::write(stop_fd_, &one, sizeof one));
  stop();
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
  Serve(sock);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

void BoundedServer::Serve(socket_t sock) {
  const Clock::time_point deadline = accepted_at + limits_.head_time;
  std::string head;
  bool line_checked = false;
  char chunk[4096];
  while (true) {
    const std::size_t end = head.find("\r\n\r\n");
    if (!line_checked) {
      const std::size_t line_end = head.find("\r\n");
      if (line_end != std::string::npos) {
        // "METHOD TARGET VERSION": the target decides before any header is read.
        const std::string_view line(head.data(), line_end);
        const std::size_t first = line.find(' ');
        const std::size_t last = line.rfind(' ');
        if (first == std::string_view::npos || last <= first)
          return Refuse(sock, stop_fd_, "400 Bad Request");
        if (!admit_(line.substr(first + 1, last - first - 1)))
          return Refuse(sock, stop_fd_, "403 Forbidden");
        line_checked = true;
      }
    }
    const std::size_t counted = end == std::string::npos ? head.size() : end + 4;
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos && at < counted;
         at += 2)
      ++lines;
    if (counted > limits_.head_bytes || lines > limits_.header_lines + 2)
      return Refuse(sock, stop_fd_, "431 Request Header Fields Too Large");
    if (end != std::string::npos) break;
    if (!Ready(sock, POLLIN, stop_fd_, deadline))
      return Refuse(sock, stop_fd_, "408 Request Timeout");
    const ssize_t n = ::recv(sock, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
    head.append(chunk, static_cast<std::size_t>(n));
  }
  BoundedStream stream(sock, stop_fd_, std::move(head), deadline, limits_.write_time);
  bool closed = false;
  static_cast<void>(process_request(stream, true, closed, [](httplib::Request&) {}));
}

}  // namespace glia::viewer
