#pragma once
// The replay of the fuzzing entry points without libFuzzer, shared by the Qt-free
// targets' test and the window's: every crasher kept under
// tests/fuzz/crashers/<target>/, the real-world corpus in the form each target
// takes, a seed folder named by CORVANE_FUZZ_SEEDS, and noise. Targets says which
// targets a test replays:
//   static const fuzzing::TFuzzTarget* Find(const std::string& Name);
//   static bool Replays(const std::string& Folder);  // a crasher folder's name
//   static std::vector<fuzzing::TSeed> SeedsFor(const std::string& Extension, const std::vector<uint8_t>& File);
//   static const std::vector<fuzzing::TFuzzTarget>& All();
//   static constexpr bool SeedFolderHasSome;  // whether the seed folder must hold files for them
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz/entries.h"
#include "support/testing.h"

namespace fuzz_replay {

template <class Targets>
class TReplay : public ::testing::Test {
protected:
  static void Run(const std::string& Target, const std::vector<uint8_t>& Input, const std::string& Origin) {
    const fuzzing::TFuzzTarget* t = Targets::Find(Target);
    ASSERT_NE(t, nullptr) << "no target " << Target << " for " << Origin;
    SCOPED_TRACE(Origin);
    EXPECT_EQ(t->Run(Input.data(), Input.size()), 0);
  }

  // Runs every file of DIR/<target>/ through its target, for the targets replayed here.
  static int RunFolders(const std::filesystem::path& Dir) {
    namespace fs = std::filesystem;
    int n = 0;
    std::error_code ec;
    if (!fs::is_directory(Dir, ec)) return 0;
    for (const auto& sub : fs::directory_iterator(Dir)) {
      if (!sub.is_directory() || !Targets::Replays(sub.path().filename().string())) continue;
      for (const auto& f : fs::directory_iterator(sub.path())) {
        if (!f.is_regular_file()) continue;
        Run(sub.path().filename().string(), testing_support::ReadFileBytes(f.path().string()), f.path().string());
        ++n;
      }
    }
    return n;
  }

  static void KeptCrashersStayFixed() {
    RunFolders(std::filesystem::path(CORVANE_SOURCE_DIR) / "tests" / "fuzz" / "crashers");
  }

  static void SeedFolder() {
    const char* dir = std::getenv("CORVANE_FUZZ_SEEDS");
    if (!dir) GTEST_SKIP() << "CORVANE_FUZZ_SEEDS not set";
    const int n = RunFolders(dir);
    if constexpr (Targets::SeedFolderHasSome) { EXPECT_GT(n, 0); }
  }

  static void RealWorldCorpusThroughEveryTarget() {
    namespace fs = std::filesystem;
    auto corpus = testing_support::CorpusDir();
    if (!corpus) GTEST_SKIP() << "no corpus beside the source tree";
    int n = 0;
    for (const auto& f : fs::recursive_directory_iterator(*corpus)) {
      if (!f.is_regular_file() || f.path().extension().empty()) continue;
      const auto data = testing_support::ReadFileBytes(f.path().string());
      for (const auto& seed : Targets::SeedsFor(f.path().extension().string().substr(1), data)) {
        Run(seed.Target, seed.Input, seed.Target + " <- " + f.path().string());
        ++n;
      }
    }
    EXPECT_GT(n, 0);
  }

  // Short, empty and noisy inputs, the same on every run.
  static void EveryTargetTakesNoiseAndEmptyInput() {
    std::mt19937 rng(20261222);
    for (const auto& t : Targets::All()) {
      SCOPED_TRACE(t.Name);
      EXPECT_EQ(t.Run(nullptr, 0), 0);
      for (size_t size : {1u, 2u, 4u, 5u, 17u, 64u, 600u, 4096u}) {
        std::vector<uint8_t> noise(size);
        for (auto& b : noise) b = static_cast<uint8_t>(rng());
        EXPECT_EQ(t.Run(noise.data(), noise.size()), 0);
      }
    }
  }
};

}  // namespace fuzz_replay

// The replay tests of Fixture, a class derived from fuzz_replay::TReplay<...>.
#define CORVANE_FUZZ_REPLAY_TESTS(Fixture)                                                    \
  TEST_F(Fixture, KeptCrashersStayFixed) { KeptCrashersStayFixed(); }                         \
  TEST_F(Fixture, SeedFolder) { SeedFolder(); }                                               \
  TEST_F(Fixture, RealWorldCorpusThroughEveryTarget) { RealWorldCorpusThroughEveryTarget(); } \
  TEST_F(Fixture, EveryTargetTakesNoiseAndEmptyInput) { EveryTargetTakesNoiseAndEmptyInput(); }
