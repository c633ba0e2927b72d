// Runs the fuzzing entry points without libFuzzer: every crasher ever found (kept
// under tests/fuzz/crashers/<target>/), the real-world corpus in the form each
// target takes, and a seed folder named by CORVANE_FUZZ_SEEDS when set.
#include <gtest/gtest.h>

#include "fuzz/entries_app.h"
#include "support/fuzz_replay.h"

namespace {

struct TCoreTargets {
  static const fuzzing::TFuzzTarget* Find(const std::string& Name) { return fuzzing::FindTarget(Name); }
  // The targets that draw through Qt replay in the window's tests.
  static bool Replays(const std::string& Folder) { return !fuzzing::IsAppTarget(Folder); }
  static std::vector<fuzzing::TSeed> SeedsFor(const std::string& Extension, const std::vector<uint8_t>& File) {
    return fuzzing::SeedsFor(Extension, File);
  }
  static const std::vector<fuzzing::TFuzzTarget>& All() { return fuzzing::Targets(); }
  static constexpr bool SeedFolderHasSome = true;
};

class FuzzReplay : public fuzz_replay::TReplay<TCoreTargets> {
protected:
  void SetUp() override { fuzzing::Initialize(); }
};

CORVANE_FUZZ_REPLAY_TESTS(FuzzReplay)

}  // namespace
