// Builds the seed corpora: every file under the given folders whose extension
// belongs to a target (those that draw through Qt included) goes to OUT/<target>/,
// in the input form that target takes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/entries_app.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT DIR...\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  int copied = 0;
  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    if (!fs::is_directory(argv[i], ec)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(argv[i], ec)) {
      if (!entry.is_regular_file()) continue;
      std::string ext = entry.path().extension().string();
      if (ext.empty()) continue;
      ext = fuzzing::LowerCase(ext.substr(1));
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::vector<fuzzing::TSeed> seeds = fuzzing::SeedsFor(ext, data);
      for (auto& seed : fuzzing::AppSeedsFor(ext, data)) seeds.push_back(std::move(seed));
      for (const auto& seed : seeds) {
        fs::create_directories(out / seed.Target);
        std::ofstream(out / seed.Target / (std::to_string(copied++) + "." + ext), std::ios::binary)
            .write(reinterpret_cast<const char*>(seed.Input.data()), static_cast<std::streamsize>(seed.Input.size()));
      }
    }
  }
  std::printf("%d seeds in %s\n", copied, out.string().c_str());
  return 0;
}
