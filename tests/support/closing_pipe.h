#pragma once
// A named pipe whose reader goes away part-way, for the writes that fail on a
// broken pipe.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <thread>

namespace testing_support {

// A named pipe whose reader takes Bytes and goes away (at once when Bytes is 0:
// as soon as something comes).
class TClosingPipe {
public:
  TClosingPipe(const std::string& Path, size_t Bytes) {
    if (mkfifo(Path.c_str(), 0600) != 0) return;
    FHandle = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FThread = std::thread([this, Bytes] {
      char buffer[1 << 16];
      size_t got = 0;
      // Until the bytes are taken, or the writer has come and gone (at most 30 s).
      for (int idle = 0; idle < 3000 && FHandle >= 0;) {
        pollfd ready{FHandle, POLLIN, 0};
        poll(&ready, 1, 10);
        const size_t want = Bytes > got ? std::min(sizeof buffer, Bytes - got) : 1;
        const ssize_t n = read(FHandle, buffer, want);
        if (n > 0) got += size_t(n), idle = 0;
        else if (n == 0 && got > 0) break;
        else ++idle;
        if (got > 0 && got >= Bytes) break;
      }
      if (FHandle >= 0) close(FHandle);
    });
  }
  ~TClosingPipe() {
    if (FThread.joinable()) FThread.join();
  }
  TClosingPipe(const TClosingPipe&) = delete;
  TClosingPipe& operator=(const TClosingPipe&) = delete;

private:
  int FHandle = -1;
  std::thread FThread;
};

}  // namespace testing_support
