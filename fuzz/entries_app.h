#pragma once
// The fuzz targets that draw through Qt (fuzz/entries_app.cpp, linked with the
// desktop program's library). Their names and seed extensions are here, Qt-free,
// so that the seed tool and the Qt-free replay test know them without Qt.
#include <string>
#include <vector>

#include "fuzz/entries.h"

namespace fuzzing {

struct TAppTargetName {
  const char* Name;
  std::vector<std::string> SeedExtensions;
};

inline const std::vector<TAppTargetName>& AppTargetNames() {
  static const std::vector<TAppTargetName> names = {
      {"emf_player", {"emf"}},
      {"wmf_player", {"wmf"}},
      {"icon_draw", {"ico"}},
  };
  return names;
}

inline bool IsAppTarget(const std::string& Name) {
  for (const auto& t : AppTargetNames())
    if (Name == t.Name) return true;
  return false;
}

// The real file as the input of each Qt target that takes its extension.
inline std::vector<TSeed> AppSeedsFor(const std::string& Extension, const std::vector<uint8_t>& File) {
  const std::string ext = LowerCase(Extension);
  std::vector<TSeed> seeds;
  for (const auto& t : AppTargetNames())
    for (const auto& e : t.SeedExtensions)
      if (e == ext) seeds.push_back({t.Name, File});
  return seeds;
}

// Defined with Qt, in entries_app.cpp.
const std::vector<TFuzzTarget>& AppTargets();
const TFuzzTarget* FindAppTarget(const std::string& Name);
// Start-up for a fuzzing process that draws: Qt's off-screen platform and a
// QGuiApplication, unless the process has an application already.
void InitializeApp();

}  // namespace fuzzing
