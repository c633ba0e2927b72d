#pragma once
// Byte streams: files and memory. Positions and sizes are 64-bit.
#include <cstdint>
#include <string>
#include <vector>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
  virtual ~TStream() = default;

  // Counted read and write: move up to Count bytes, return how many moved.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Returns the new position. Seeking before the start raises EReadError;
  // seeking past the end is allowed (reads then return 0 bytes).
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t Size() = 0;

  // Exact read and write: EReadError / EWriteError when fewer bytes move.
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }
  // Bytes from the position to the end (0 when the position is past the end).
  int64_t Remaining();

  // Little- and big-endian numbers through the exact read.
  uint8_t ReadU8();
  uint16_t ReadU16LE();
  uint32_t ReadU32LE();
  uint16_t ReadU16BE();
  uint32_t ReadU32BE();
};

// Writes Count bytes to the descriptor at Offset (at its own position when
// Offset is negative), going on after signals and short writes. Returns how many
// were written; when fewer, Error holds the system's reason (ENOSPC for a write
// that moved nothing).
size_t WriteFully(int Handle, const void* Data, size_t Count, int64_t Offset, int& Error);

enum TFileMode : unsigned {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,
};

// A file on disk. fmCreate creates or empties it (EFCreateError when that fails);
// the open modes raise EFOpenError. Small reads and writes go through a buffer.
class TFileStream : public TStream {
public:
  TFileStream(const std::string& FileName, unsigned Mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;
  const std::string& FileName() const { return FFileName; }
  // Writes what is buffered; raises EWriteError when the system refuses.
  void Flush();

private:
  bool FlushWrites();
  void DropReadBuffer();

  std::string FFileName;
  int FHandle = -1;
  bool FWritable = true;
  int64_t FPosition = 0;  // logical position
  std::vector<uint8_t> FBuffer;
  int64_t FBufStart = 0;  // file offset of FBuffer[0] (reads)
  int64_t FBufLen = 0;    // valid bytes in the read buffer
  int64_t FWriteLen = 0;  // pending bytes in the write buffer, starting at FBufStart
};

// A growable stream in memory.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> Data) : FData(std::move(Data)) {}

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }

  void SetSize(int64_t NewSize);
  void Clear() {
    FData.clear();
    FPosition = 0;
  }
  uint8_t* Memory() { return FData.data(); }
  const std::vector<uint8_t>& Bytes() const { return FData; }
  std::vector<uint8_t>& Bytes() { return FData; }
  void LoadFromStream(TStream& Source);
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);

private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

// A read-only view of memory the caller keeps alive (fuzzers, embedded data).
class TReadOnlyMemoryStream : public TStream {
public:
  TReadOnlyMemoryStream(const void* Data, int64_t Size) : FData(static_cast<const uint8_t*>(Data)), FSize(Size) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return FSize; }

private:
  const uint8_t* FData;
  int64_t FSize;
  int64_t FPosition = 0;
};

// Reads the whole of what remains in a stream; the size is checked against the
// stream before anything is allocated.
std::vector<uint8_t> ReadRemaining(TStream& Stream);
