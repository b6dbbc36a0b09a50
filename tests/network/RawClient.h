// A client of the system's own sockets (POSIX), for the tests and the fuzz target that play a
// client misbehaving on the socket itself: nothing it does waits on the event loop the server under
// test runs on, and it can half-close or reset its connection.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "tests/network/NetTest.h"

namespace zornik::test {

// A client socket that never blocks.
class RawClient {
 public:
  // `receiveBuffer`: the system's buffer for what comes from the server, in bytes (0: its own).
  explicit RawClient(quint16 port, int receiveBuffer = 0)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receiveBuffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return connected_; }
  // Sends it all, the event loop serving meanwhile; false if the server closed first, or had not
  // taken it all within the wait.
  bool Send(std::string_view bytes) {
    QElapsedTimer waited;
    waited.start();
    while (!bytes.empty() && waited.elapsed() < kWaitMs) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      }
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else {
        QCoreApplication::processEvents();
      }
    }
    return bytes.empty();
  }
  void HalfClose() { ::shutdown(fd_, SHUT_WR); }
  // Gone with unread replies: the server's next writes fail.
  void Reset() {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
  }
  void Close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  // Ends the connection as a client may: a close (0), a reset (1), or a half-close (2), after
  // which what the server sends until it closes is returned.
  QByteArray End(int how) {
    if (how == 0) {
      Close();
    } else if (how == 1) {
      Reset();
    } else {
      HalfClose();
      return UntilClosed();
    }
    return {};
  }
  // Everything until the server closes, the event loop serving meanwhile.
  QByteArray UntilClosed() {
    QByteArray all;
    char buffer[4096];
    (void)Until(
        [&] {
          for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
              all.append(buffer, n);
              continue;
            }
            return n == 0 || (errno != EAGAIN && errno != EINTR);
          }
        },
        kWaitMs);
    return all;
  }

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace zornik::test
