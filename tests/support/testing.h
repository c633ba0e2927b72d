#pragma once
// Helpers shared by the tests: temporary folders, the real-world corpus, bytes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data);

// ../shared/corpus beside the source tree, if it is there.
std::optional<std::filesystem::path> CorpusDir();

// Little- and big-endian appenders for fixture builders.
void PutU16LE(std::vector<uint8_t>& v, uint16_t x);
void PutU32LE(std::vector<uint8_t>& v, uint32_t x);
void PutU16BE(std::vector<uint8_t>& v, uint16_t x);
void PutU32BE(std::vector<uint8_t>& v, uint32_t x);

// A hex digest (FNV-1a 64) of bytes, for comparing pixels with committed references.
std::string Digest(const std::vector<uint8_t>& data);

}  // namespace testing_support
