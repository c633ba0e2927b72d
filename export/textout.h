#pragma once
// Text output for the writers: create or empty a file, write bytes as they are,
// integers right-aligned in a field, CR LF line ends. Every failure raises
// EInOutError with the code of the run-time library's table and the file's name.
// Writes are buffered; a failed write stops everything, and what a failure leaves
// in the buffers of the other files is dropped, never written later.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The run-time library's error code for a system error number: a missing folder
// 3, access refused 5, too many open files 4, a full disk 101.
int InOutErrorCode(int Errno);

class TTextFile {
public:
  explicit TTextFile(size_t BufferSize = 1 << 20);
  ~TTextFile();
  TTextFile(const TTextFile&) = delete;
  TTextFile& operator=(const TTextFile&) = delete;

  // Creates the file, or empties an existing one.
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
  // Writes what is buffered and closes the file.
  void Close();
  bool IsOpen() const { return FHandle >= 0; }

private:
  void Flush();

  std::string FFileName;
  int FHandle = -1;
  std::unique_ptr<uint8_t[]> FBuffer;
  size_t FCapacity;
  size_t FLimit = 0;  // FCapacity while open, 0 otherwise
  size_t FLength = 0;
};
