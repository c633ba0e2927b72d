#pragma once
// Text output for the writers: create or empty a file, write bytes as they are,
// integers right-aligned in a field, CR LF line ends. Every failure raises
// EInOutError with the code of the run-time library's table and the file's name.
// Writes are buffered; a failed write stops everything, and what a failure leaves
// in the buffers of the other files is dropped, never written later. A file takes
// its name when it is closed (export/outputfile.h): one destroyed before that
// leaves nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "export/outputfile.h"

// The run-time library's error code for a system error number: a missing folder
// 3, access refused 5, too many open files 4, a full disk 101.
int InOutErrorCode(int Errno);

class TTextFile {
public:
  explicit TTextFile(size_t BufferSize = 1 << 20);
  ~TTextFile();
  TTextFile(const TTextFile&) = delete;
  TTextFile& operator=(const TTextFile&) = delete;

  // Starts the file; an existing one of that name stays until Close.
  void Rewrite(const std::string& FileName);
  void Write(const void* Data, size_t Count);
  void Write(const char* Text);
  void Write(const std::string& Text) { Write(Text.data(), Text.size()); }
  void WriteByte(uint8_t Byte) {
    if (FLength == FLimit) Flush();
    FBuffer[FLength++] = Byte;
  }
  // Decimal, "-" before a negative value, right-aligned in a field of Width
  // characters filled with spaces; longer numbers are written whole.
  void WriteInt(int64_t Value, int Width = 0);
  void WriteLn() {
    WriteByte(13);
    WriteByte(10);
  }
  // Free buffer space for direct filling: at least 1 and at most Want bytes
  // (Want > 0); Commit says how many were filled.
  uint8_t* Reserve(size_t Want, size_t& Got);
  void Commit(size_t Count) { FLength += Count; }
  // Writes what is buffered and closes the file, which then takes its name.
  void Close() {
    Finish();
    Commit();
  }
  // Close in two steps: the bytes out and the handle closed; then the name taken.
  void Finish();
  void Commit(TReplacedFile* Replaced = nullptr) { FFile.Commit(Replaced); }
  // Drops what is buffered and the file: nothing of it is left.
  void Abandon() {
    FLength = FLimit = 0;
    FFile.Abandon();
  }
  // What is buffered and then Data, written at once (the buffer is left empty).
  void WriteThrough(const void* Data, size_t Count);
  // Bytes buffered and not yet written.
  size_t Pending() const { return FLength; }
  bool IsOpen() const { return FFile.IsOpen(); }

private:
  void Flush();

  TOutputFile FFile{TOutputFile::TErrors::InOut};
  std::unique_ptr<uint8_t[]> FBuffer;
  size_t FCapacity;
  size_t FLimit = 0;  // FCapacity while open, 0 otherwise
  size_t FLength = 0;
};
