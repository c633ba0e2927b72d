// One libFuzzer program per target; CORVANE_FUZZ_TARGET names it.
#include <cstdio>
#include <cstdlib>

#include "fuzz/entries.h"

namespace {
// Set by LLVMFuzzerInitialize, which libFuzzer runs before the first input; Run is then called
// without a null check.
const fuzzing::TFuzzTarget* GTarget = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::InitializeFuzzer();
  fuzzing::Initialize();
  GTarget = fuzzing::FindTarget(CORVANE_FUZZ_TARGET);
  // Aborting here keeps a null target from reaching Run.
  if (!GTarget) {
    std::fprintf(stderr, "unknown fuzz target %s\n", CORVANE_FUZZ_TARGET);
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) { return GTarget->Run(Data, Size); }
