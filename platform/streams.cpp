/*
 * Gives files and memory one byte-stream interface, with the exact transfers and number readers
 * built on each class's own Read, Write, Seek and Size. The file stream keeps a logical position
 * and passes explicit offsets to the system, so seeking does not move the descriptor. Its single
 * buffer holds either bytes read ahead or bytes waiting to be written, not both: Read flushes
 * pending writes first, and Write drops the read data first. The destructor writes what is still
 * pending but cannot report a failure, so a caller who needs to know calls Flush before the stream
 * goes away.
 */
#include "platform/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/byteorder.h"
#include "platform/exceptions.h"

namespace {
constexpr int64_t kBufferSize = 64 * 1024;

int64_t ResolveSeek(int64_t position, int64_t size, int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position : size;
  // Both tests are arranged so that the sum is not computed when it would pass INT64_MAX or fall
  // below zero. From position 10, an offset of -10 gives 0, while -11 throws because 10 < 11.
  if ((offset < 0 && base < -offset) || (offset > 0 && base > INT64_MAX - offset)) throw EReadError();
  return base + offset;
}
}  // namespace

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  // A zero count skips Read, so the null pointer of an empty vector is accepted. After a short
  // read from the streams here, the position has already moved past the bytes that did arrive.
  if (Count < 0 || (Count != 0 && Read(Buffer, Count) != Count)) throw EReadError();
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count < 0 || (Count != 0 && Write(Buffer, Count) != Count)) throw EWriteError();
}

int64_t TStream::Remaining() {
  int64_t pos = Position();
  int64_t size = Size();
  return pos < size ? size - pos : 0;
}

uint8_t TStream::ReadU8() {
  uint8_t b;
  ReadBuffer(&b, 1);
  return b;
}
uint16_t TStream::ReadU16LE() {
  uint8_t b[2];
  ReadBuffer(b, 2);
  return GetU16LE(b);
}
uint32_t TStream::ReadU32LE() {
  uint8_t b[4];
  ReadBuffer(b, 4);
  return GetU32LE(b);
}
uint16_t TStream::ReadU16BE() {
  uint8_t b[2];
  ReadBuffer(b, 2);
  return GetU16BE(b);
}
uint32_t TStream::ReadU32BE() {
  uint8_t b[4];
  ReadBuffer(b, 4);
  return GetU32BE(b);
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& FileName, unsigned Mode) : FFileName(FileName) {
  if (Mode == fmCreate || (Mode & 0xFF00) == fmCreate) {
    FHandle = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0) throw EFCreateError::ForFile(FileName);
  } else {
    // Only the low two bits choose the access, so fmShareDenyNone (0x0040) added to fmOpenRead
    // still opens read-only.
    int access = (Mode & 3) == fmOpenWrite ? O_WRONLY : (Mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
    FWritable = access != O_RDONLY;
    // Opened without waiting, and only a plain file is kept: a named pipe given a
    // picture's name would otherwise block the open until some writer came, and a
    // folder or a device holds no picture.
    FHandle = ::open(FileName.c_str(), access | O_CLOEXEC | O_NONBLOCK);
    if (FHandle >= 0) {
      struct stat st;
      // O_NONBLOCK serves the open alone, so it is removed again and the other flags are kept. A
      // failed check has to close the handle here, because a constructor that throws gets no
      // destructor call.
      const int flags = ::fcntl(FHandle, F_GETFL);
      if (::fstat(FHandle, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
          ::fcntl(FHandle, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(FHandle);
        FHandle = -1;
      }
    }
    if (FHandle < 0) throw EFOpenError::ForFile(FileName);
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) {
    FlushWrites();
    ::close(FHandle);
  }
}

void TFileStream::DropReadBuffer() { FBufLen = 0; }

size_t WriteFully(int Handle, const void* Data, size_t Count, int64_t Offset, int& Error) {
  const auto* p = static_cast<const uint8_t*>(Data);
  size_t done = 0;
  while (done < Count) {
    // Each pass aims at Offset plus what is done: when 3000 of 8000 bytes at offset 100 are
    // written, the next pwrite sends 5000 bytes to offset 3100.
    const ssize_t n = Offset < 0 ? ::write(Handle, p + done, Count - done)
                                 : ::pwrite(Handle, p + done, Count - done, off_t(Offset + int64_t(done)));
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, or the loop could go round without progress.
    if (n <= 0) {
      Error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += size_t(n);
  }
  return done;
}

bool TFileStream::FlushWrites() {
  int error = 0;
  const size_t count = static_cast<size_t>(FWriteLen);
  // Cleared before the write, so the buffer is free again whatever the outcome, and bytes of a
  // failed flush are not tried a second time by the destructor.
  FWriteLen = 0;
  return WriteFully(FHandle, FBuffer.data(), count, FBufStart, error) == count;
}

void TFileStream::Flush() {
  if (!FlushWrites()) throw EWriteError();
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  // Pending bytes must reach the file first: pread would miss them, and the refill below would
  // overwrite them in the shared buffer.
  if (FWriteLen > 0 && !FlushWrites()) return 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t total = 0;
  while (total < Count) {
    // Serve from the read buffer when the position lies inside it.
    if (FBufLen > 0 && FPosition >= FBufStart && FPosition < FBufStart + FBufLen) {
      int64_t n = std::min(Count - total, FBufStart + FBufLen - FPosition);
      std::memcpy(out + total, FBuffer.data() + (FPosition - FBufStart), static_cast<size_t>(n));
      total += n;
      FPosition += n;
      continue;
    }
    int64_t want = Count - total;
    if (want >= kBufferSize) {
      // Large reads go straight into the caller's memory.
      ssize_t n = ::pread(FHandle, out + total, static_cast<size_t>(want), FPosition);
      if (n < 0 && errno == EINTR) continue;
      // End of file and a read error both end the loop; bytes already copied still count in the
      // result.
      if (n <= 0) break;
      total += n;
      FPosition += n;
      continue;
    }
    if (FBuffer.size() < static_cast<size_t>(kBufferSize)) FBuffer.resize(kBufferSize);
    ssize_t n = ::pread(FHandle, FBuffer.data(), static_cast<size_t>(kBufferSize), FPosition);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The old range is given up, since the buffer is no longer known to match it.
      FBufLen = 0;
      break;
    }
    FBufStart = FPosition;
    FBufLen = n;
  }
  return total;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  // Refused at once on a read-only file, rather than when the buffer is flushed.
  if (Count <= 0 || !FWritable) return 0;
  // Cached bytes could be stale after this write, and the buffer may now be needed for pending
  // data.
  DropReadBuffer();
  const auto* in = static_cast<const uint8_t*>(Buffer);
  // The pending bytes form one unbroken run from FBufStart, so a write elsewhere after a Seek has
  // to flush that run first.
  if (FWriteLen > 0 && FPosition != FBufStart + FWriteLen) {
    if (!FlushWrites()) return 0;
  }
  // With 60000 bytes pending, 6000 more would pass 65536, so the 60000 are written and the 6000
  // start a new run.
  if (FWriteLen + Count > kBufferSize) {
    if (!FlushWrites()) return 0;
  }
  if (Count >= kBufferSize) {
    int error = 0;
    const auto done = static_cast<int64_t>(WriteFully(FHandle, in, static_cast<size_t>(Count), FPosition, error));
    FPosition += done;
    return done;
  }
  if (FBuffer.size() < static_cast<size_t>(kBufferSize)) FBuffer.resize(kBufferSize);
  // A new run starts at the current position; later writes that continue it leave its start alone.
  if (FWriteLen == 0) FBufStart = FPosition;
  std::memcpy(FBuffer.data() + FWriteLen, in, static_cast<size_t>(Count));
  FWriteLen += Count;
  FPosition += Count;
  return Count;
}

int64_t TFileStream::Size() {
  struct stat st;
  if (::fstat(FHandle, &st) != 0) return 0;
  int64_t size = st.st_size;
  // Pending bytes may reach past the end on disk: a file of 100 bytes with 50 pending at offset 80
  // reports 130.
  if (FWriteLen > 0) size = std::max(size, FBufStart + FWriteLen);
  return size;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // Size costs a system call, so it is asked for only when the origin is the end. The buffer is
  // left alone, as Read and Write compare it with the position themselves.
  int64_t size = Origin == TSeekOrigin::soEnd ? Size() : 0;
  FPosition = ResolveSeek(FPosition, size, Offset, Origin);
  return FPosition;
}

// ---- TMemoryStream ----

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  int64_t size = Size();
  if (Count <= 0 || FPosition >= size) return 0;
  int64_t n = std::min(Count, size - FPosition);
  std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  // A position past the end leaves a gap that resize fills with zeros: writing 5 bytes at position
  // 15 of a 10-byte stream gives 20 bytes, with 10 to 14 zero.
  if (FPosition + Count > Size()) FData.resize(static_cast<size_t>(FPosition + Count));
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition += Count;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  FPosition = ResolveSeek(FPosition, Size(), Offset, Origin);
  return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(0, NewSize)));
  if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::LoadFromStream(TStream& Source) {
  Source.SetPosition(0);
  // The bytes are gathered in a separate vector first, so a read that throws leaves the old
  // contents in place.
  FData = ReadRemaining(Source);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyNone);
  LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
  TFileStream f(FileName, fmCreate);
  f.WriteBuffer(FData.data(), Size());
  // Raises EWriteError for small contents that are still only in the buffer, where the destructor
  // would drop the failure.
  f.Flush();
}

// ---- TReadOnlyMemoryStream ----

int64_t TReadOnlyMemoryStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || FPosition >= FSize) return 0;
  int64_t n = std::min(Count, FSize - FPosition);
  std::memcpy(Buffer, FData + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TReadOnlyMemoryStream::Write(const void*, int64_t) { return 0; }

int64_t TReadOnlyMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  FPosition = ResolveSeek(FPosition, FSize, Offset, Origin);
  return FPosition;
}

std::vector<uint8_t> ReadRemaining(TStream& Stream) {
  int64_t n = Stream.Remaining();
  std::vector<uint8_t> data(static_cast<size_t>(n));
  // Raises EReadError if the stream delivers less than its size promised, rather than returning a
  // vector with an unfilled tail.
  Stream.ReadBuffer(data.data(), n);
  return data;
}
