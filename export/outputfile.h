#pragma once
// Output files that take the target's name only once they are complete. A file is
// written under a hidden temporary name beside its target (".xR.BSQ.<pid>.<n>.tmp",
// created exclusively) and renamed over the target when it is closed; a failure
// removes the temporary, so an earlier file of that name stays exactly as it was.
// A file being replaced keeps its permission bits, and its owner and group where
// the process may give them (root; a group the user belongs to).
//
// Written directly, as a plain open would: a target that exists and is not a
// regular file (a named pipe, a device, a terminal: a rename would replace the
// node), a dangling symbolic link, and an existing writable file whose folder
// refuses new files. A symbolic link to a regular file is followed: the file it
// names is replaced, the link stays.
//
// The checks of a plain open are kept: a folder in the target's place is refused
// (EISDIR), and so is an existing file the process could not open for writing (a
// read-only file for a user other than root, a running program), which a rename
// would otherwise replace silently.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/streams.h"

// The file a commit replaced, held open: its pages are freed when it is closed
// (nothing else holding it), which for a large file takes a while.
class TReplacedFile {
public:
  TReplacedFile() = default;
  ~TReplacedFile() { Release(); }
  TReplacedFile(const TReplacedFile&) = delete;
  TReplacedFile& operator=(const TReplacedFile&) = delete;
  void Release();
  int Handle = -1;
};

// Releases the files at once, each on a thread of its own, and waits.
void ReleaseTogether(TReplacedFile* Files, int Count);

class TOutputFile {
public:
  // How failures are raised: EInOutError with the run-time library's code (the
  // text files), or the streams' EFCreateError for the open and the rename and
  // EWriteError for the writes.
  enum class TErrors { InOut, Stream };

  explicit TOutputFile(TErrors Errors) : FErrors(Errors) {}
  ~TOutputFile() { Abandon(); }
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  // Opens Target for writing (an open file is abandoned first).
  void Open(const std::string& Target);
  // Writes Count bytes, or as many as the system takes: the count written. After a
  // short count, RaiseWriteError raises the reason.
  size_t Write(const void* Data, size_t Count);
  // The same for two pieces written one after the other.
  size_t Write(const void* First, size_t FirstCount, const void* Second, size_t SecondCount);
  // At Offset, not moving the file position (streams that seek).
  size_t WriteAt(const void* Data, size_t Count, int64_t Offset);
  [[noreturn]] void RaiseWriteError() const;
  // Closes the handle; the temporary is not yet in place.
  void Close();
  // Renames the closed temporary over the target; Replaced, when given, holds
  // the file replaced, for its caller to release.
  void Commit(TReplacedFile* Replaced = nullptr);
  // Closes, and removes the temporary: nothing of the file is left.
  void Abandon();

  bool IsOpen() const { return FHandle >= 0; }
  // True until Commit or Abandon, from Open on: a temporary is there or being made.
  bool Pending() const { return FSlot != nullptr; }
  const std::string& Target() const { return FTarget; }
  // The temporary's name; empty when the target is written directly.
  const std::string& Temporary() const { return FTemporary; }

private:
  [[noreturn]] void Fail(int Errno, bool Creating) const;
  void OpenDirect();
  // False (nothing made) when the folder refuses the temporary with Errno.
  bool OpenTemporary(const std::string& Path, const struct stat* Replaced, int& Errno);
  void ReleaseSlot();

  TErrors FErrors;
  std::string FTarget;     // as given, for the messages
  std::string FTemporary;  // beside the file renamed over
  std::string FPath;       // the file renamed over: the target, or the file its link names
  int FHandle = -1;
  int FLastError = 0;
  struct TLiveSlot* FSlot = nullptr;  // the temporary's entry for the signal handler
};

// A stream onto an output file, for the graphics' own saving: EFCreateError
// "Impossible de créer le fichier %s" when it cannot be made, a short count from
// Write (so EWriteError from WriteBuffer) when the system refuses the bytes.
class TOutputStream : public TStream {
public:
  explicit TOutputStream(const std::string& FileName);
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return FSize; }
  // Writes what is buffered (EWriteError) and gives the file its name.
  void Commit();

private:
  bool FlushBuffer();

  TOutputFile FFile{TOutputFile::TErrors::Stream};
  std::unique_ptr<uint8_t[]> FBuffer;
  int64_t FBuffered = 0;  // bytes at FBuffer, to go at FBufferAt
  int64_t FBufferAt = 0;
  int64_t FPosition = 0;
  int64_t FSize = 0;
  bool FFailed = false;
};

// SIGINT, SIGTERM and SIGHUP then remove the temporaries still pending and end
// the process as the signal would have (a signal ignored at start stays ignored).
// The handler is async-signal-safe: it reads a list of fixed slots and unlinks.
void RemoveTemporariesOnSignals();

// The temporaries pending in this process (tests).
int PendingTemporaries();
