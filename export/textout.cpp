/*
 * Buffers text and numbers for an output file, and maps system error numbers to run-time error
 * codes. Rewrite opens the file and gives the buffer its room; writes fill it, and Flush empties
 * it when full. With no file open, limit and length are both 0, so a non-empty Write goes straight
 * to Flush, which raises 103. Finish sends the rest and closes.
 */
#include "export/textout.h"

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

TTextFile::TTextFile(size_t BufferSize) : FCapacity(BufferSize < 64 ? 64 : BufferSize) {}

// A file not closed is abandoned: its temporary goes, the earlier file stays.
TTextFile::~TTextFile() = default;

void TTextFile::Rewrite(const std::string& FileName) {
  FLength = 0;
  FLimit = 0;
  FFile.Open(FileName);
  if (!FBuffer) FBuffer = std::make_unique_for_overwrite<uint8_t[]>(FCapacity);
  FLimit = FCapacity;
}

void TTextFile::Flush() {
  if (!FFile.IsOpen()) throw EInOutError(103, FFile.Target());  // file not open
  const size_t length = FLength;
  // Reset before the write, so bytes that failed are not sent again by a later flush.
  FLength = 0;
  if (FFile.Write(FBuffer.get(), length) < length) FFile.RaiseWriteError();
}

void TTextFile::WriteThrough(const void* Data, size_t Count) {
  if (!FFile.IsOpen()) throw EInOutError(103, FFile.Target());
  const size_t length = FLength;
  FLength = 0;
  // Buffered bytes go first, then Data straight from the caller's memory: order is kept without a
  // copy.
  if (FFile.Write(FBuffer.get(), length, Data, Count) < length + Count) FFile.RaiseWriteError();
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
  // Digits are stored last first: -42 becomes "24-", then at Width 5 two spaces and "-42" are
  // written.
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
  // Got may be less than Want, and FLength does not move here.
  Got = Want < free ? Want : free;
  return FBuffer.get() + FLength;
}

void TTextFile::Finish() {
  if (!FFile.IsOpen()) return;
  Flush();
  FLimit = 0;
  // Closing leaves the temporary under its own name; only the file's Commit renames it.
  FFile.Close();
}
