#pragma once
// Helpers shared by the tests: temporary folders, the real-world corpus, bytes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "support/fixture_bytes.h"

namespace testing_support {

// A fresh folder removed when the object goes.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
std::string ReadFileText(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data);

// The export's temporaries left in a folder (".NAME.<pid>.<n>.tmp"): none ever.
std::vector<std::string> Temporaries(const std::filesystem::path& Dir);

// ../shared/corpus beside the source tree, if it is there.
std::optional<std::filesystem::path> CorpusDir();

// A hex digest (FNV-1a 64) of bytes, for comparing pixels with committed references.
std::string Digest(const std::vector<uint8_t>& data);

// Loads bytes into a graphic through a memory stream, reading from position at.
void Load(TGraphic& g, const std::vector<uint8_t>& data, int64_t at = 0);

// The message of what loading raises, or "" when it loads.
std::string LoadError(TGraphic& g, const std::vector<uint8_t>& data);

// What load raises: "EReadError" for a read error, the message of any other
// Exception, "" when it succeeds.
std::string Failure(const std::function<void()>& load);
std::string Failure(TGraphic& g, const std::vector<uint8_t>& data);

// The message of what Load raises ("" when it returns, "out of memory" when an
// allocation fails), run in a child process whose address space may grow by at most
// Budget bytes and which is stopped after a minute ("crashed"): a refusal that comes
// before any large allocation passes, one that comes after fails. nullopt in
// sanitizer builds, which reserve address space of their own.
std::optional<std::string> FailureWithinMemory(int64_t Budget, const std::function<void()>& Load);

// Runs Body in a child process after Setup, and returns the message of what Body
// raises: "(no error)" when it returns, "(skipped)" when Setup ends the child with
// status 2 (it cannot be prepared here), "(child failed)" when the child fails otherwise.
std::string MessageInChild(const std::function<void()>& Setup, const std::function<void()>& Body);

// A Setup for MessageInChild: as root, gives up its rights (root writes to read-only
// files and folders), ending the child with status 2 where it cannot.
void DropRoot();

// Loads Bytes into Plain, and into Kept asking for the file's samples: both load,
// to the same picture; Plain keeps no samples, and Kept keeps them (and marks them
// deep) exactly when Deep. Fatal failures return early: call it through
// ASSERT_NO_FATAL_FAILURE.
void LoadPlainAndKept(TBitmap& Plain, TBitmap& Kept, const std::vector<uint8_t>& Bytes, bool Deep);

// Red, green, blue of every pixel, row by row: what the references were taken of.
// mask keeps the bits compared (0xF8 for pictures of five bits per channel).
std::vector<uint8_t> RgbBytes(const TBitmap& b, uint8_t mask = 0xFF);

// The colour of every pixel, row by row.
std::vector<TColor> Pixels(const TBitmap& b);

// The first n bytes of scan line y.
std::vector<uint8_t> ScanLineBytes(const TBitmap& b, int y, size_t n);

// The bytes SaveToStream writes, or "error: " and the message of what it raises.
std::string SavedBytes(TGraphic& g);

// Expects g to save as the plain bitmap it holds: the same bytes or the same
// error, and a Windows bitmap file ("BM") when it saves at all.
void ExpectSavesAsPlainBitmap(TGraphic& g);

}  // namespace testing_support
