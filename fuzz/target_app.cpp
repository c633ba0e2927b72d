// One libFuzzer program per Qt target; CORVANE_FUZZ_TARGET names it.
#include <cstdio>
#include <cstdlib>

#include "fuzz/entries_app.h"

namespace {
// Stays null until LLVMFuzzerInitialize finds the target, then serves every input.
const fuzzing::TFuzzTarget* GTarget = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::InitializeFuzzer();
  fuzzing::Initialize();
  fuzzing::InitializeApp();
  // Only FindAppTarget is asked, so a name it does not know aborts at startup, before any input
  // runs.
  GTarget = fuzzing::FindAppTarget(CORVANE_FUZZ_TARGET);
  if (!GTarget) {
    std::fprintf(stderr, "unknown fuzz target %s\n", CORVANE_FUZZ_TARGET);
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) { return GTarget->Run(Data, Size); }
