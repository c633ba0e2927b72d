#include "export/textout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/exceptions.h"

int InOutErrorCode(int Errno) {
  switch (Errno) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY: return 5;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 101;
    case EIO: return 29;  // the system's write fault; 5 would read as "access refused"
    default: return Errno;
  }
}

static void RaiseInOut(int Errno, const std::string& FileName) { throw EInOutError(InOutErrorCode(Errno), FileName); }

TTextFile::TTextFile(size_t BufferSize) : FCapacity(BufferSize < 64 ? 64 : BufferSize) {}

TTextFile::~TTextFile() {
  // Only reached with data pending after a failure: the export has stopped.
  if (FHandle >= 0) ::close(FHandle);
}

void TTextFile::Rewrite(const std::string& FileName) {
  if (FHandle >= 0) Close();
  FFileName = FileName;
  FLength = 0;
  // Not blocking at the open, so a pipe nobody reads fails instead of hanging.
  int fd;
  do fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseInOut(errno, FileName);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    int err = errno;
    ::close(fd);
    RaiseInOut(err, FileName);
  }
  FHandle = fd;
  if (!FBuffer) FBuffer = std::make_unique<uint8_t[]>(FCapacity);
  FLimit = FCapacity;
}

void TTextFile::Flush() {
  if (FHandle < 0) throw EInOutError(103, FFileName);  // file not open
  size_t done = 0;
  while (done < FLength) {
    ssize_t n = ::write(FHandle, FBuffer.get() + done, FLength - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      FLength = 0;
      RaiseInOut(err, FFileName);
    }
    if (n == 0) {
      FLength = 0;
      throw EInOutError(101, FFileName);
    }
    done += static_cast<size_t>(n);
  }
  FLength = 0;
}

void TTextFile::Write(const void* Data, size_t Count) {
  const auto* p = static_cast<const uint8_t*>(Data);
  while (Count > 0) {
    if (FLength == FLimit) Flush();
    size_t n = FLimit - FLength < Count ? FLimit - FLength : Count;
    std::memcpy(FBuffer.get() + FLength, p, n);
    FLength += n;
    p += n;
    Count -= n;
  }
}

void TTextFile::Write(const char* Text) { Write(Text, std::strlen(Text)); }

void TTextFile::WriteInt(int64_t Value, int Width) {
  char digits[24];
  int n = 0;
  // Negated in unsigned arithmetic, so the most negative value is safe.
  uint64_t magnitude = Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (Value < 0) digits[n++] = '-';
  for (int i = n; i < Width; ++i) WriteByte(' ');
  while (n > 0) WriteByte(static_cast<uint8_t>(digits[--n]));
}

uint8_t* TTextFile::Reserve(size_t Want, size_t& Got) {
  if (FLength == FLimit) Flush();
  size_t free = FLimit - FLength;
  Got = Want < free ? Want : free;
  return FBuffer.get() + FLength;
}

void TTextFile::Close() {
  if (FHandle < 0) return;
  Flush();
  int fd = FHandle;
  FHandle = -1;
  FLimit = 0;
  if (::close(fd) != 0 && errno != EINTR) RaiseInOut(errno, FFileName);
}
