// Runs the fuzz targets that draw through Qt without libFuzzer, as the Qt-free
// replay test does for the others: every crasher kept under
// tests/fuzz/crashers/<target>/, the real-world corpus, a seed folder named by
// CORVANE_FUZZ_SEEDS, and noise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "app_testing.h"
#include "fuzz/entries_app.h"
#include "support/testing.h"

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;

namespace {

class AppFuzzReplay : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    app_testing::TestApplication();
    fuzzing::InitializeApp();
  }

  static void Run(const std::string& Target, const std::vector<uint8_t>& Input, const std::string& Origin) {
    const fuzzing::TFuzzTarget* t = fuzzing::FindAppTarget(Target);
    ASSERT_NE(t, nullptr) << "no target " << Target << " for " << Origin;
    SCOPED_TRACE(Origin);
    EXPECT_EQ(t->Run(Input.data(), Input.size()), 0);
  }

  // Every file of DIR/<target>/ for the Qt targets.
  static int RunFolders(const fs::path& Dir) {
    int n = 0;
    std::error_code ec;
    if (!fs::is_directory(Dir, ec)) return 0;
    for (const auto& sub : fs::directory_iterator(Dir)) {
      if (!sub.is_directory() || !fuzzing::IsAppTarget(sub.path().filename().string())) continue;
      for (const auto& f : fs::directory_iterator(sub.path())) {
        if (!f.is_regular_file()) continue;
        Run(sub.path().filename().string(), ReadFileBytes(f.path().string()), f.path().string());
        ++n;
      }
    }
    return n;
  }
};

TEST_F(AppFuzzReplay, TargetsAreTheNamedOnes) {
  ASSERT_EQ(fuzzing::AppTargets().size(), fuzzing::AppTargetNames().size());
  for (const auto& t : fuzzing::AppTargetNames()) EXPECT_NE(fuzzing::FindAppTarget(t.Name), nullptr) << t.Name;
  // No Qt-free target shares a name: the two replay tests split the crasher folders by it.
  for (const auto& t : fuzzing::Targets()) EXPECT_FALSE(fuzzing::IsAppTarget(t.Name)) << t.Name;
}

TEST_F(AppFuzzReplay, KeptCrashersStayFixed) {
  RunFolders(fs::path(CORVANE_SOURCE_DIR) / "tests" / "fuzz" / "crashers");
}

TEST_F(AppFuzzReplay, SeedFolder) {
  const char* dir = std::getenv("CORVANE_FUZZ_SEEDS");
  if (!dir) GTEST_SKIP() << "CORVANE_FUZZ_SEEDS not set";
  RunFolders(dir);
}

TEST_F(AppFuzzReplay, RealWorldCorpusThroughEveryTarget) {
  auto corpus = testing_support::CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus beside the source tree";
  int n = 0;
  for (const auto& f : fs::recursive_directory_iterator(*corpus)) {
    if (!f.is_regular_file() || f.path().extension().empty()) continue;
    const auto data = ReadFileBytes(f.path().string());
    for (const auto& seed : fuzzing::AppSeedsFor(f.path().extension().string().substr(1), data)) {
      Run(seed.Target, seed.Input, seed.Target + " <- " + f.path().string());
      ++n;
    }
  }
  EXPECT_GT(n, 0);
}

TEST_F(AppFuzzReplay, EveryTargetTakesNoiseAndEmptyInput) {
  std::mt19937 rng(20261222);
  for (const auto& t : fuzzing::AppTargets()) {
    SCOPED_TRACE(t.Name);
    EXPECT_EQ(t.Run(nullptr, 0), 0);
    for (size_t size : {1u, 2u, 4u, 5u, 17u, 64u, 600u, 4096u}) {
      std::vector<uint8_t> noise(size);
      for (auto& b : noise) b = static_cast<uint8_t>(rng());
      EXPECT_EQ(t.Run(noise.data(), noise.size()), 0);
    }
  }
}

}  // namespace
