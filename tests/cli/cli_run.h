#pragma once
// Runs a program in a child with given arguments, standard input, folder and
// set-up, without a shell; stdout and stderr are kept apart. Or starts
// corvane-cli and leaves the waiting to the test.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/testing.h"

namespace cli_testing {
struct TRun {
  int Status = -1;  // exit status, or 1000 + the signal that ended the child
  std::string Out, Err;
};

struct TRunOptions {
  std::string Stdin;             // fed to standard input
  std::string Folder;            // working folder of the child, when set
  std::function<void()> Setup;   // run in the child just before exec
  std::vector<std::string> Env;  // NAME=VALUE added to the environment
};

// Options for a child working in Folder.
inline TRunOptions In(const std::string& Folder, const std::string& Stdin = "",
                      const std::function<void()>& Setup = nullptr) {
  TRunOptions o;
  o.Folder = Folder;
  o.Stdin = Stdin;
  o.Setup = Setup;
  return o;
}

// Exit status, or 1000 + the signal that ended the child.
inline int WaitFor(pid_t Child) {
  int status = 0;
  if (waitpid(Child, &status, 0) != Child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : -1;
}

// Argv[0] is the program's path.
inline TRun Exec(const std::vector<std::string>& Argv, const TRunOptions& Options = {}) {
  testing_support::TempDir io;
  std::filesystem::permissions(io.path(), std::filesystem::perms::all);  // for a child without root rights
  const std::string in = io.file("in"), out = io.file("out"), err = io.file("err");
  testing_support::WriteFileBytes(in, std::vector<uint8_t>(Options.Stdin.begin(), Options.Stdin.end()));
  pid_t child = fork();
  if (child == 0) {
    int fds[3] = {open(in.c_str(), O_RDONLY), open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666),
                  open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666)};
    for (int i = 0; i < 3; ++i)
      if (fds[i] < 0 || dup2(fds[i], i) < 0) _exit(100);
    for (int fd : fds) close(fd);
    if (!Options.Folder.empty() && chdir(Options.Folder.c_str()) != 0) _exit(100);
    for (const std::string& e : Options.Env) putenv(const_cast<char*>(e.c_str()));
    if (Options.Setup) Options.Setup();
    std::vector<char*> argv;
    for (const std::string& a : Argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(101);
  }
  TRun r;
  if (child > 0) r.Status = WaitFor(child);
  r.Out = testing_support::ReadFileText(out);
  r.Err = testing_support::ReadFileText(err);
  return r;
}

// corvane-cli with Args.
inline TRun Cli(const std::vector<std::string>& Args, const TRunOptions& Options = {}) {
  std::vector<std::string> argv = {CORVANE_CLI_PATH};
  argv.insert(argv.end(), Args.begin(), Args.end());
  return Exec(argv, Options);
}

// Starts corvane-cli with Args in a child, for a test that acts while it runs:
// standard input and output on /dev/null, standard error into ErrFile, Setup run
// just before exec (limits, signals, the environment), and no other descriptor of
// the test left open in the program. The child's id, for WaitFor.
inline pid_t SpawnCli(const std::vector<std::string>& Args, const std::string& ErrFile,
                      const std::function<void()>& Setup = nullptr) {
  pid_t child = fork();
  if (child != 0) return child;
  int err = open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  int null = open("/dev/null", O_RDWR);
  if (err < 0 || null < 0 || dup2(err, 2) < 0 || dup2(null, 1) < 0 || dup2(null, 0) < 0) _exit(100);
  if (Setup) Setup();
  close_range(3, ~0u, 0);  // after Setup, which may hand the program a descriptor of its own
  std::vector<char*> argv = {const_cast<char*>(CORVANE_CLI_PATH)};
  for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(CORVANE_CLI_PATH, argv.data());
  _exit(101);
}

// A shell command line, with corvane-cli's folder first on the PATH.
inline TRun Shell(const std::string& Command, TRunOptions Options = {}) {
  const std::string bin = std::filesystem::path(CORVANE_CLI_PATH).parent_path().string();
  const char* path = getenv("PATH");
  Options.Env.push_back("PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"));
  return Exec({"/bin/sh", "-c", Command}, Options);
}

// A program on the PATH.
inline bool Installed(const std::string& Tool) { return Exec({"/bin/sh", "-c", "command -v " + Tool}).Status == 0; }

// An uncompressed 24-bit Targa file, top row first, of pixels made from Seed.
inline void WriteTarga(const std::string& Path, int W, int H, uint8_t Seed = 0) {
  std::vector<uint8_t> f = {0, 0, 2, 0, 0, 0, 0, 0};
  testing_support::PutU16LE(f, 0), testing_support::PutU16LE(f, 0);
  testing_support::PutU16LE(f, uint16_t(W)), testing_support::PutU16LE(f, uint16_t(H));
  f.push_back(24);
  f.push_back(0x20);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) f.insert(f.end(), {uint8_t(Seed + x), uint8_t(y), uint8_t(Seed ^ 0x55)});
  testing_support::WriteFileBytes(Path, f);
}
}  // namespace cli_testing
