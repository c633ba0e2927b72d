// Runs the fuzz targets that draw through Qt without libFuzzer, as the Qt-free
// replay test does for the others: every crasher kept under
// tests/fuzz/crashers/<target>/, the real-world corpus, a seed folder named by
// CORVANE_FUZZ_SEEDS, and noise.
#include <gtest/gtest.h>

#include "app_testing.h"
#include "fuzz/entries_app.h"
#include "support/fuzz_replay.h"

namespace {

struct TAppTargets {
  static const fuzzing::TFuzzTarget* Find(const std::string& Name) { return fuzzing::FindAppTarget(Name); }
  static bool Replays(const std::string& Folder) { return fuzzing::IsAppTarget(Folder); }
  static std::vector<fuzzing::TSeed> SeedsFor(const std::string& Extension, const std::vector<uint8_t>& File) {
    return fuzzing::AppSeedsFor(Extension, File);
  }
  static const std::vector<fuzzing::TFuzzTarget>& All() { return fuzzing::AppTargets(); }
  // A seed folder may hold no file for the Qt targets.
  static constexpr bool SeedFolderHasSome = false;
};

class AppFuzzReplay : public fuzz_replay::TReplay<TAppTargets> {
protected:
  static void SetUpTestSuite() {
    app_testing::TestApplication();
    fuzzing::InitializeApp();
  }
};

TEST_F(AppFuzzReplay, TargetsAreTheNamedOnes) {
  ASSERT_EQ(fuzzing::AppTargets().size(), fuzzing::AppTargetNames().size());
  for (const auto& t : fuzzing::AppTargetNames()) EXPECT_NE(fuzzing::FindAppTarget(t.Name), nullptr) << t.Name;
  // No Qt-free target shares a name: the two replay tests split the crasher folders by it.
  for (const auto& t : fuzzing::Targets()) EXPECT_FALSE(fuzzing::IsAppTarget(t.Name)) << t.Name;
}

CORVANE_FUZZ_REPLAY_TESTS(AppFuzzReplay)

}  // namespace
