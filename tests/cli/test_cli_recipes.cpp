// The README's recipes for many files, run as written on a folder of fixtures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "cli/cli_run.h"

using cli_testing::Exec;
using cli_testing::In;
using cli_testing::Shell;
using cli_testing::TRun;
using cli_testing::TRunOptions;
using cli_testing::WriteTarga;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {
const std::string kReadme = testing_support::ReadFileText(std::string(CORVANE_SOURCE_DIR) + "/README.md");
const std::string kSlurm = std::string(CORVANE_SOURCE_DIR) + "/scripts/corvane-slurm.sh";

// A folder of pictures (one name with a space) and list.txt naming them.
struct TFixtures {
  TempDir dir;
  std::vector<std::string> names;
  TFixtures() {
    fs::permissions(dir.path(), fs::perms::all);
    fs::create_directories(dir.path() / "pics" / "sub");
    std::string list;
    for (int i = 0; i < 7; ++i) names.push_back("pics/p" + std::to_string(i) + ".tga");
    names.push_back("pics/sub/with space.tga");
    for (size_t i = 0; i < names.size(); ++i) {
      WriteTarga(dir.file(names[i]), int(i) + 1, 2, uint8_t(i));
      list += names[i] + "\n";
    }
    testing_support::WriteFileBytes(dir.file("list.txt"), std::vector<uint8_t>(list.begin(), list.end()));
  }
  std::string Folder() const { return dir.path().string(); }
  // The BSQ outputs of the inputs First to Last - 1 are in Out, and nothing else.
  void ExpectExported(const std::string& Out, size_t First, size_t Last) const {
    std::set<std::string> want, have;
    for (size_t i = First; i < Last; ++i) {
      const std::string base = fs::path(names[i]).stem().string();
      for (const char* s : {"R.BSQ", "V.BSQ", "B.BSQ", ".DES"}) want.insert(base + s);
    }
    if (fs::exists(dir.path() / Out))
      for (const auto& e : fs::directory_iterator(dir.path() / Out)) have.insert(e.path().filename().string());
    EXPECT_EQ(have, want) << Out;
  }
};

// The recipe exactly as the README shows it.
std::string Recipe(const std::string& Line) {
  EXPECT_NE(kReadme.find("    " + Line + "\n"), std::string::npos) << "not in the README: " << Line;
  return Line;
}
}  // namespace

TEST(CliRecipes, OneProcessWithJobs) {
  TFixtures f;
  TRun r = Shell(Recipe("corvane-cli export --to out --format bsq -j 8 --inputs list.txt"), In(f.Folder()));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "8 exported, 0 failed, 0 skipped\n");
  f.ExpectExported("out", 0, 8);
}

// Batches of names through GNU parallel, on this machine and through a login
// file (":" is this machine); a second run skips what is done.
TEST(CliRecipes, GnuParallel) {
  if (!cli_testing::Installed("parallel")) GTEST_SKIP() << "GNU parallel is not installed";
  TFixtures f;
  for (const std::string& n : f.names) {
    timespec old[2] = {{time(nullptr) - 100, 0}, {time(nullptr) - 100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.dir.file(n).c_str(), old, 0), 0);
  }
  const std::string local = Recipe(
      "parallel --pipe -N 1000 -j 8 corvane-cli export --to out --format bsq -q --skip-existing --inputs - < "
      "list.txt");
  TRun r = Shell(local, In(f.Folder()));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  f.ExpectExported("out", 0, 8);

  // Run again: nothing is written (an output's time stays where it was put).
  const std::string kept = f.dir.file("out/p3R.BSQ");
  timespec earlier[2] = {{time(nullptr) - 50, 0}, {time(nullptr) - 50, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, kept.c_str(), earlier, 0), 0);
  r = Shell(local, In(f.Folder()));
  EXPECT_EQ(r.Status, 0) << r.Err;
  struct stat st;
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, earlier[0].tv_sec);

  // Batches of three: three processes share the list.
  std::string small = local;
  small.replace(small.find("-N 1000"), 7, "-N 3");
  small.replace(small.find("--to out"), 8, "--to out3");
  small.replace(small.find(" -q"), 3, "");
  r = Shell(small, In(f.Folder()));
  EXPECT_EQ(r.Status, 0) << r.Err;
  int lines = 0, exported = 0;
  for (size_t at = 0, end; (end = r.Err.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
    int n = -1;
    char rest[64] = {};
    EXPECT_EQ(sscanf(r.Err.substr(at, end - at).c_str(), "%d exported, %63[^\n]", &n, rest), 2) << r.Err;
    EXPECT_STREQ(rest, "0 failed, 0 skipped");
    exported += n;
  }
  EXPECT_EQ(lines, 3) << r.Err;
  EXPECT_EQ(exported, 8);
  f.ExpectExported("out3", 0, 8);

  testing_support::WriteFileBytes(f.dir.file("nodes.txt"), {':', '\n'});
  r = Shell(Recipe("parallel --sshloginfile nodes.txt --workdir \"$PWD\" --pipe -N 1000 corvane-cli export --to out "
                   "--format bsq -q --skip-existing --inputs - < list.txt"),
            In(f.Folder()));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  f.ExpectExported("out", 0, 8);
}

// The Slurm script's slices, without Slurm: task k takes lines k*N+1 to (k+1)*N.
TEST(CliRecipes, SlurmScriptSlices) {
  ASSERT_EQ(Exec({"/bin/bash", "-n", kSlurm}).Status, 0);
  TFixtures f;
  auto task = [&](int Id, const std::string& Out, std::vector<std::string> Env = {}) {
    TRunOptions o = In(f.Folder());
    o.Env = {"SLURM_ARRAY_TASK_ID=" + std::to_string(Id), std::string("CORVANE_CLI=") + CORVANE_CLI_PATH};
    o.Env.insert(o.Env.end(), Env.begin(), Env.end());
    return Exec({"/bin/bash", kSlurm, "list.txt", Out, "bsq"}, o);
  };
  // As the README shows it.
  EXPECT_NE(kReadme.find("`SLURM_ARRAY_TASK_ID=1 CORVANE_PER_TASK=3 scripts/corvane-slurm.sh list.txt out bsq`"),
            std::string::npos);
  TRun r = task(1, "out", {"CORVANE_PER_TASK=3"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "task 1: lines 4-6 of list.txt\n3 exported, 0 failed, 0 skipped\n");
  f.ExpectExported("out", 3, 6);
  r = task(1, "out", {"CORVANE_PER_TASK=3"});
  EXPECT_EQ(r.Err, "task 1: lines 4-6 of list.txt\n0 exported, 0 failed, 3 skipped\n");

  // Every task together covers the list once; a task past its end does nothing.
  for (int id : {0, 2}) EXPECT_EQ(task(id, "out", {"CORVANE_PER_TASK=3"}).Status, 0) << id;
  f.ExpectExported("out", 0, 8);
  r = task(3, "out", {"CORVANE_PER_TASK=3"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "task 3: lines 10-12: past the end of list.txt (8 lines), nothing to do\n");
  // N defaults to 1000: task 0 takes the whole list.
  r = task(0, "all");
  EXPECT_EQ(r.Err, "task 0: lines 1-1000 of list.txt\n8 exported, 0 failed, 0 skipped\n");

  // Bad settings are refused before anything runs.
  struct Bad {
    std::vector<std::string> env;
    std::string err;
  } bad[] = {
      {{"CORVANE_PER_TASK=08"}, "corvane-slurm.sh: CORVANE_PER_TASK must be a whole number, not '08'\n"},
      {{"CORVANE_PER_TASK=0"}, "corvane-slurm.sh: CORVANE_PER_TASK must be at least 1\n"},
      {{"SLURM_CPUS_PER_TASK=$(id)"}, "corvane-slurm.sh: SLURM_CPUS_PER_TASK must be a whole number, not '$(id)'\n"}};
  for (const Bad& b : bad) {
    r = task(0, "bad", b.env);
    EXPECT_EQ(r.Status, 2) << b.err;
    EXPECT_EQ(r.Err, b.err);
  }
  EXPECT_FALSE(fs::exists(f.dir.path() / "bad"));
  r = Exec({"/bin/bash", kSlurm, "list.txt", "out", "bsq"}, In(f.Folder()));
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err, "corvane-slurm.sh: SLURM_ARRAY_TASK_ID is not set: submit with sbatch --array\n");
}
