#include "cli/export.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "export/exporter.h"
#include "platform/exceptions.h"
#include "platform/image.h"

namespace {
void Report(const std::string& Name, const std::exception& e) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", Name.c_str(), MessageForDisplay(e.what()).c_str());
}

bool ParseFormats(const std::vector<std::string>& Formats, TExportOutputs& Outputs) {
  for (const std::string& list : Formats) {
    size_t start = 0;
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      const std::string given = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      const std::string f = majuscule(given);
      if (f == "CSV") Outputs.Csv = true;
      else if (f == "TAB") Outputs.Tab = true;
      else if (f == "IMA") Outputs.Ima = true;
      else if (f == "BSQ") Outputs.Bsq = true;
      else if (f == "BMP") Outputs.Bitmap = true;
      else if (!f.empty()) {
        std::fprintf(stderr, "unknown format '%s' (csv, tab, ima, bsq, bmp)\n", given.c_str());
        return false;
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (!Outputs.ReadsPixels() && !Outputs.Bitmap) {
    std::fprintf(stderr, "no format given (csv, tab, ima, bsq, bmp)\n");
    return false;
  }
  return true;
}
}  // namespace

int RunExport(const std::string& Input, const std::string& Target, int FilterIndex) {
  TExportOutputs outputs = ChooseOutputs(Target, FilterIndex);
  if (!outputs.ReadsPixels() && !outputs.Bitmap) {
    std::fprintf(stderr, "%s: nothing to write: use the extension .csv, .tab, .ima, .bsq or .bmp, or --filter 1 to 5\n",
                 Target.c_str());
    return 1;
  }
  try {
    ExportPictureFile(Input, sansextension(Target), outputs);
  } catch (const std::exception& e) {
    Report(Input, e);
    return 1;
  }
  return 0;
}

int RunBatchExport(const std::vector<std::string>& Inputs, const std::string& Dir,
                   const std::vector<std::string>& Formats, int Jobs) {
  TExportOutputs outputs;
  if (!ParseFormats(Formats, outputs)) return 2;
  std::error_code ec;
  std::filesystem::create_directories(Dir, ec);
  if (!std::filesystem::is_directory(Dir)) {
    std::fprintf(stderr, "%s: not a folder\n", Dir.c_str());
    return 1;
  }

  // Two inputs of the same base name would overwrite each other's files.
  const size_t count = Inputs.size();
  std::vector<std::string> bases(count), clash(count);
  std::map<std::string, size_t> firstOfBase;
  for (size_t i = 0; i < count; ++i) {
    std::string name = std::filesystem::path(Inputs[i]).filename().string();
    bases[i] = (std::filesystem::path(Dir) / sansextension(name)).string();
    auto [it, fresh] = firstOfBase.emplace(bases[i], i);
    if (!fresh) clash[i] = "same output name as " + Inputs[it->second];
  }

  const bool progress = isatty(STDERR_FILENO);
  std::mutex lock;
  std::atomic<size_t> next{0};
  size_t done = 0;
  bool failed = false;
  auto finish = [&](size_t i, const std::string* message) {
    std::lock_guard<std::mutex> guard(lock);
    ++done;
    if (message) {
      failed = true;
      std::fprintf(stderr, "%s%s: %s\n", progress ? "\r\x1b[K" : "", Inputs[i].c_str(),
                   MessageForDisplay(*message).c_str());
    }
    if (progress) std::fprintf(stderr, "\rexport: %zu/%zu %s\x1b[K", done, count, Inputs[i].c_str());
  };
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      if (!clash[i].empty()) {
        finish(i, &clash[i]);
        continue;
      }
      try {
        ExportPictureFile(Inputs[i], bases[i], outputs);
        finish(i, nullptr);
      } catch (const std::exception& e) {
        std::string message = e.what();
        finish(i, &message);
      }
    }
  };
  int threads = Jobs < 1 ? 1 : Jobs;
  if (static_cast<size_t>(threads) > count) threads = static_cast<int>(count);
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  if (progress && count) std::fprintf(stderr, "\n");
  return failed ? 1 : 0;
}
