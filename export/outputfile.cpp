#include "export/outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "export/textout.h"
#include "platform/exceptions.h"

// A temporary the signal handler may have to remove. The owner claims a free slot
// (0 -> 1), writes the name, and makes it live (1 -> 2) before the file is made;
// it frees the slot (2 -> 0) once the file is renamed or removed. The handler takes
// a live slot (2 -> 3) before reading its name, so the name cannot change under it.
struct TLiveSlot {
  std::atomic<int> State{0};
  char Name[PATH_MAX];
};

namespace {
enum : int { kFree = 0, kClaimed = 1, kLive = 2, kTaken = 3 };

// Slots come in blocks that are never freed: the handler walks them without locks.
struct TSlotBlock {
  TLiveSlot Slots[32];
  TSlotBlock* Next = nullptr;
};
std::atomic<TSlotBlock*> gBlocks{nullptr};
std::atomic<unsigned> gSerial{0};

TLiveSlot* ClaimSlot() {
  for (;;) {
    TSlotBlock* first = gBlocks.load(std::memory_order_acquire);
    for (TSlotBlock* b = first; b; b = b->Next)
      for (TLiveSlot& s : b->Slots) {
        int expected = kFree;
        if (s.State.load(std::memory_order_relaxed) == kFree &&
            s.State.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire))
          return &s;
      }
    auto* block = new TSlotBlock;
    block->Next = first;
    if (!gBlocks.compare_exchange_strong(first, block, std::memory_order_acq_rel)) delete block;
  }
}

extern "C" void RemoveTemporariesAndReraise(int Signal) {
  const int saved = errno;
  for (TSlotBlock* b = gBlocks.load(std::memory_order_acquire); b; b = b->Next)
    for (TLiveSlot& s : b->Slots) {
      int expected = kLive;
      if (s.State.compare_exchange_strong(expected, kTaken, std::memory_order_acquire)) ::unlink(s.Name);
    }
  errno = saved;
  // The action is back to the default (SA_RESETHAND): the process ends by the signal.
  ::raise(Signal);
}

// ".NAME.<pid>.<n>.tmp", the name cut so that the whole fits in a file name.
std::string TemporaryName(const std::string& Path) {
  std::string tail = ".";
  tail.append(std::to_string(::getpid()));
  tail.push_back('.');
  tail.append(std::to_string(gSerial.fetch_add(1, std::memory_order_relaxed)));
  tail.append(".tmp");
  const size_t slash = Path.find_last_of('/');
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const size_t room = NAME_MAX - 1 - tail.size();
  std::string temporary;
  temporary.reserve(Path.size() + tail.size() + 1);
  temporary.append(Path, 0, nameAt);
  temporary.push_back('.');
  temporary.append(Path, nameAt, std::min(Path.size() - nameAt, room));
  temporary.append(tail);
  return temporary;
}
}  // namespace

void TOutputFile::Fail(int Errno, bool Creating) const {
  if (FErrors == TErrors::InOut) throw EInOutError(InOutErrorCode(Errno), FTarget);
  if (Creating) throw EFCreateError::ForFile(FTarget);
  EWriteError error;
  error.FileName = FTarget;
  throw error;
}

void TOutputFile::RaiseWriteError() const { Fail(FLastError ? FLastError : ENOSPC, false); }

void TOutputFile::Open(const std::string& Target) {
  Abandon();
  FTarget = Target;
  FPath = Target;
  FLastError = 0;
  struct stat st;
  if (::stat(Target.c_str(), &st) != 0) {
    struct stat link;
    // A missing file is made as a temporary; anything else fails, or is written
    // directly, as a plain open would have it.
    if (errno != ENOENT || ::lstat(Target.c_str(), &link) == 0) return OpenDirect();
    int err = 0;
    if (!OpenTemporary(Target, nullptr, err)) Fail(err, true);
    return;
  }
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, true);
  if (!S_ISREG(st.st_mode)) return OpenDirect();
  // Refused here when a plain open would refuse it.
  int probe;
  do probe = ::open(Target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  while (probe < 0 && errno == EINTR);
  if (probe < 0) Fail(errno, true);
  ::close(probe);
  struct stat link;
  if (::lstat(Target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char* resolved = ::realpath(Target.c_str(), nullptr);
    if (!resolved) return OpenDirect();
    FPath = resolved;
    std::free(resolved);
  }
  int err = 0;
  if (OpenTemporary(FPath, &st, err)) return;
  // The folder takes no new file but the file takes writes: written in place.
  if (err == EACCES || err == EPERM || err == EROFS) return OpenDirect();
  Fail(err, true);
}

void TOutputFile::OpenDirect() {
  FPath.clear();
  // Not blocking at the open, so a pipe nobody reads fails instead of hanging.
  int fd;
  do fd = ::open(FTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) Fail(errno, true);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const int err = errno;
    ::close(fd);
    Fail(err, true);
  }
  FHandle = fd;
}

bool TOutputFile::OpenTemporary(const std::string& Path, const struct stat* Replaced, int& Errno) {
  FSlot = ClaimSlot();
  for (int attempt = 0;; ++attempt) {
    FTemporary = TemporaryName(Path);
    if (FTemporary.size() >= sizeof FSlot->Name) {
      Errno = ENAMETOOLONG;
      break;
    }
    std::memcpy(FSlot->Name, FTemporary.c_str(), FTemporary.size() + 1);
    FSlot->State.store(kLive, std::memory_order_release);
    // Readable and writable by the owner only until it is complete; a new file
    // then gets the mode a plain open gives it.
    int fd;
    do fd = ::open(FTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Replaced ? 0600 : 0666);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      if (Replaced) {
        // Who may give the file its owner does (root); a user keeps the group when
        // a member of it. The owner then is the user's: permission bits are kept,
        // but not set-user-ID and set-group-ID, which no new content inherits (a
        // user's write clears them too).
        const bool owned =
            ::fchown(fd, Replaced->st_uid, Replaced->st_gid) == 0 || ::fchown(fd, uid_t(-1), Replaced->st_gid) == 0;
        const bool moded = ::fchmod(fd, Replaced->st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID)) == 0;
        (void)owned, (void)moded;
      }
      FHandle = fd;
      return true;
    }
    Errno = errno;
    int live = kLive;
    FSlot->State.compare_exchange_strong(live, kClaimed, std::memory_order_acq_rel);
    // A name left by an earlier process of the same number: the next one.
    if (Errno != EEXIST || attempt >= 100) break;
  }
  ReleaseSlot();
  FTemporary.clear();
  return false;
}

void TOutputFile::ReleaseSlot() {
  if (!FSlot) return;
  // A slot the signal handler has taken stays taken: the process is ending.
  int expected = kLive;
  if (!FSlot->State.compare_exchange_strong(expected, kFree, std::memory_order_release)) {
    expected = kClaimed;
    FSlot->State.compare_exchange_strong(expected, kFree, std::memory_order_release);
  }
  FSlot = nullptr;
}

size_t TOutputFile::Write(const void* Data, size_t Count) { return WriteFully(FHandle, Data, Count, -1, FLastError); }

size_t TOutputFile::Write(const void* First, size_t FirstCount, const void* Second, size_t SecondCount) {
  if (FirstCount == 0) return Write(Second, SecondCount);
  if (SecondCount == 0) return Write(First, FirstCount);
  // One call for both, as one buffer of the two would have been written.
  iovec parts[2] = {{const_cast<void*>(First), FirstCount}, {const_cast<void*>(Second), SecondCount}};
  ssize_t n;
  do n = ::writev(FHandle, parts, 2);
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    FLastError = n < 0 ? errno : ENOSPC;
    return 0;
  }
  size_t done = size_t(n);
  if (done < FirstCount) {
    done += Write(static_cast<const uint8_t*>(First) + done, FirstCount - done);
    if (done < FirstCount) return done;
  }
  if (done < FirstCount + SecondCount) {
    const size_t at = done - FirstCount;
    done += Write(static_cast<const uint8_t*>(Second) + at, SecondCount - at);
  }
  return done;
}

size_t TOutputFile::WriteAt(const void* Data, size_t Count, int64_t Offset) {
  return WriteFully(FHandle, Data, Count, Offset, FLastError);
}

void TOutputFile::Close() {
  if (FHandle < 0) return;
  const int fd = FHandle;
  FHandle = -1;
  if (::close(fd) != 0 && errno != EINTR) Fail(errno, false);
}

void TOutputFile::Commit(TReplacedFile* Replaced) {
  Close();
  if (!FSlot) return;
  if (Replaced) {
    Replaced->Release();
    Replaced->Handle = ::open(FPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  }
  if (::rename(FTemporary.c_str(), FPath.c_str()) != 0) {
    const int err = errno;
    ::unlink(FTemporary.c_str());
    ReleaseSlot();
    FTemporary.clear();
    Fail(err, true);
  }
  ReleaseSlot();
  FTemporary.clear();
}

void TOutputFile::Abandon() {
  if (FHandle >= 0) {
    ::close(FHandle);
    FHandle = -1;
  }
  if (!FSlot) return;
  ::unlink(FTemporary.c_str());
  ReleaseSlot();
  FTemporary.clear();
}

namespace {
constexpr int64_t kStreamBuffer = 1 << 20;
}

TOutputStream::TOutputStream(const std::string& FileName) : FBuffer(std::make_unique<uint8_t[]>(kStreamBuffer)) {
  FFile.Open(FileName);
}

bool TOutputStream::FlushBuffer() {
  if (FBuffered == 0) return true;
  const size_t n = size_t(FBuffered);
  FBuffered = 0;
  if (FFile.WriteAt(FBuffer.get(), n, FBufferAt) == n) return true;
  FFailed = true;
  return false;
}

int64_t TOutputStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0 || FFailed) return 0;
  // The buffer holds one run of bytes: a write elsewhere sends it first.
  if (FBuffered > 0 && (FPosition != FBufferAt + FBuffered || FBuffered + Count > kStreamBuffer) && !FlushBuffer())
    return 0;
  if (Count >= kStreamBuffer) {
    const size_t done = FFile.WriteAt(Buffer, size_t(Count), FPosition);
    if (int64_t(done) < Count) FFailed = true;
    FPosition += int64_t(done);
    FSize = std::max(FSize, FPosition);
    return int64_t(done);
  }
  if (FBuffered == 0) FBufferAt = FPosition;
  std::memcpy(FBuffer.get() + FBuffered, Buffer, size_t(Count));
  FBuffered += Count;
  FPosition += Count;
  FSize = std::max(FSize, FPosition);
  return Count;
}

int64_t TOutputStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int64_t base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? FPosition : FSize;
  if ((Offset < 0 && base < -Offset) || (Offset > 0 && base > INT64_MAX - Offset)) throw EReadError();
  FPosition = base + Offset;
  return FPosition;
}

void TOutputStream::Commit() {
  if (FFailed || !FlushBuffer()) throw EWriteError();
  FFile.Commit();
}

void TReplacedFile::Release() {
  if (Handle >= 0) ::close(Handle);
  Handle = -1;
}

void ReleaseTogether(TReplacedFile* Files, int Count) {
  std::vector<std::thread> threads;
  for (int i = 0; i + 1 < Count; ++i) {
    if (Files[i].Handle < 0) continue;
    try {
      threads.emplace_back([&Files, i] { Files[i].Release(); });
    } catch (const std::system_error&) { Files[i].Release(); }  // no thread: here, in turn
  }
  if (Count > 0) Files[Count - 1].Release();
  for (std::thread& t : threads) t.join();
}

void RemoveTemporariesOnSignals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = RemoveTemporariesAndReraise;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &action, nullptr);
  }
}

int PendingTemporaries() {
  int n = 0;
  for (TSlotBlock* b = gBlocks.load(std::memory_order_acquire); b; b = b->Next)
    for (TLiveSlot& s : b->Slots) n += s.State.load(std::memory_order_acquire) != kFree;
  return n;
}
