// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files that are no regular files, for the tests that loading refuses them at
// once: a FIFO whose writer sends nothing, a FIFO without a writer, and a
// listening socket.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velmora::testing {

class NonRegularFiles {
 public:
  NonRegularFiles(std::string silentFifo, std::string writerlessFifo, std::string socket)
      : silentFifo(std::move(silentFifo)), writerlessFifo(std::move(writerlessFifo)), socket(std::move(socket)) {
    if (::mkfifo(this->silentFifo.c_str(), 0600) != 0 || ::mkfifo(this->writerlessFifo.c_str(), 0600) != 0) {
      fail("mkfifo");
      return;
    }
    // A writer that keeps the pipe open and sends nothing.
    writer_ = ::open(this->silentFifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (writer_ < 0) {
      fail("open");
      return;
    }
    listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (this->socket.size() >= sizeof address.sun_path) {
      error = this->socket + ": too long for a socket";
      return;
    }
    std::memcpy(address.sun_path, this->socket.c_str(), this->socket.size() + 1);
    if (listening_ < 0 || ::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening_, 1) != 0)
      fail("socket");
  }
  ~NonRegularFiles() {
    endSilence();
    if (listening_ >= 0) ::close(listening_);
  }
  NonRegularFiles(const NonRegularFiles&) = delete;
  NonRegularFiles& operator=(const NonRegularFiles&) = delete;

  // Closes the silent FIFO's writer: a reader still waiting gets the end.
  void endSilence() {
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
  }

  const std::string silentFifo, writerlessFifo, socket;
  std::string error;  // empty when all three were made

 private:
  void fail(const char* step) { error = std::string(step) + ": " + std::strerror(errno); }
  int writer_ = -1;
  int listening_ = -1;
};

}  // namespace velmora::testing
