#pragma once
// Fuzzing entry points: each takes any bytes and must return without a crash, a
// leak, a hang or a sanitizer report. Shared by the libFuzzer targets and by the
// replay test, which runs the seeds and the kept crashers through the same code.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A violated invariant is a finding: stop loudly so the fuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

namespace fuzzing {

struct TFuzzTarget {
  const char* Name;
  int (*Run)(const uint8_t* Data, size_t Size);
  // Extensions of the real-world files that seed it (empty for decoder targets).
  std::vector<std::string> SeedExtensions;
};

const std::vector<TFuzzTarget>& Targets();
const TFuzzTarget* FindTarget(const std::string& Name);

// Start-up for a fuzzing process: picture services, quiet dialogs.
void Initialize();
// For the libFuzzer programs only, before Initialize: loads on one thread unless
// CORVANE_THREADS asks for more.
void InitializeFuzzer();

// A real file turned into the input of a target (the export target, say, takes a
// byte that chooses the extension before the file's bytes).
struct TSeed {
  std::string Target;
  std::vector<uint8_t> Input;
};
std::vector<TSeed> SeedsFor(const std::string& Extension, const std::vector<uint8_t>& File);

std::string LowerCase(std::string Text);

}  // namespace fuzzing
