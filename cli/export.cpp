/*
 * Turns the words of the export command into written files, for one picture or for a batch going
 * to a folder. DeclareExportOptions binds the options before parsing; CheckExportUsage must run
 * before RunExportCommand, because it fills the outputs a batch uses. Both forms load and write
 * through ExportFile, and its notes and exceptions end up as lines on standard error. A batch
 * settles all output names on one thread, then lets workers draw inputs from an atomic counter,
 * with one mutex around totals and messages. An input that fails does not stop the others but
 * makes the exit status 1.
 */
#include "cli/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "cli/usage.h"
#include "export/envi.h"
#include "platform/exceptions.h"
#include "platform/image.h"

namespace fs = std::filesystem;

namespace {
// Ties a word to the member it switches on, so one table serves both to check a format name and to
// apply it.
struct TFormatName {
  const char* Name;
  bool TExportOutputs::*Flag;
};
constexpr TFormatName kFormats[] = {{"csv", &TExportOutputs::Csv},
                                    {"tab", &TExportOutputs::Tab},
                                    {"ima", &TExportOutputs::Ima},
                                    {"bsq", &TExportOutputs::Bsq},
                                    {"bmp", &TExportOutputs::Bitmap}};
// Shown in messages only; it has to be kept in step with kFormats by hand.
constexpr const char* kFormatList = "csv, tab, ima, bsq, bmp";

// Both sides go through majuscule, so case does not matter. An unknown or empty word gives a null
// member pointer, which a caller must not apply.
bool TExportOutputs::*FormatFlag(const std::string& Word) {
  const std::string lower = majuscule(Word);
  for (const TFormatName& f : kFormats)
    if (majuscule(f.Name) == lower) return f.Flag;
  return nullptr;
}

// A command-line word made only of format names ("tab", "csv,TAB"): no picture
// has such a name, since a name without an extension selects no reader.
bool IsFormatWord(const std::string& Word) {
  size_t start = 0;
  while (true) {
    const size_t comma = Word.find(',', start);
    // Every piece between commas has to be a format: "csv,TAB" passes, while "csv," fails on its
    // empty last piece.
    if (!FormatFlag(Word.substr(start, comma == std::string::npos ? std::string::npos : comma - start))) return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// The message of an export failure, led by the file it was writing when the
// failure knows it and its text does not already name it.
std::string Describe(const std::exception& Failure) {
  const std::string message = MessageForDisplay(Failure.what());
  std::string target;
  if (const auto* io = dynamic_cast<const EInOutError*>(&Failure)) target = io->FileName;
  else if (const auto* stream = dynamic_cast<const EStreamError*>(&Failure)) target = stream->FileName;
  if (!target.empty() && message.find(target) == std::string::npos) return target + ": " + message;
  return message;
}

void Report(const std::string& Name, const std::string& Message) {
  // Pushes out buffered standard output first, so that the message follows it when both go to the
  // same place.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", Name.c_str(), Message.c_str());
}

// Appends the names of a list, one a line; empty lines are skipped, every other
// byte is kept. False, with the system's reason reported, when it cannot be read.
bool ReadList(const std::string& List, std::vector<std::string>& Names) {
  const bool standardInput = List == "-";
  const std::string label = standardInput ? "standard input" : List;
  int fd = standardInput ? STDIN_FILENO : ::open(List.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Report(label, std::string("cannot read the list: ") + std::strerror(errno));
    return false;
  }
  // Holds the start of a line cut by the end of the buffer: a read ending in "ab" and the next
  // starting with "c" and a line break give the name "abc".
  std::string pending;
  char buffer[1 << 16];
  int error = 0;
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is tried again and is not a failure.
    if (n < 0 && errno == EINTR) continue;
    // Saved at once, since close below may change errno.
    if (n < 0) error = errno;
    if (n <= 0) break;
    size_t start = 0;
    for (size_t i = 0; i < size_t(n); ++i) {
      if (buffer[i] != '\n') continue;
      pending.append(buffer + start, i - start);
      if (!pending.empty()) Names.push_back(std::move(pending));
      pending.clear();
      start = i + 1;
    }
    pending.append(buffer + start, size_t(n) - start);
  }
  if (!standardInput) ::close(fd);
  // Names read before the error stay in the vector, so the caller has to give up on false.
  if (error) {
    Report(label, std::string("cannot read the list: ") + std::strerror(error));
    return false;
  }
  // The last name may lack a line break.
  if (!pending.empty()) Names.push_back(std::move(pending));
  return true;
}

// Makes Folder and its parents; the failure's text, empty when it is there.
std::string MakeFolder(const fs::path& Folder) {
  // The forms that give their failure back: a name the system will not look up
  // (a loop of links, a part too long) is then one that cannot be made.
  std::error_code ec;
  if (fs::is_directory(Folder, ec)) return std::string();
  // create_directories cannot turn an existing file into a folder, so this case gets its own
  // message.
  if (fs::exists(Folder, ec)) return Folder.string() + ": not a folder";
  fs::create_directories(Folder, ec);
  std::error_code again;  // ec keeps the reason the folder could not be made
  // The folder itself decides, not ec: another worker may have made it in the meantime, and that
  // counts as success.
  if (fs::is_directory(Folder, again)) return std::string();
  // When creation reported no error and there is still no folder, ENOTDIR supplies the text.
  return Folder.string() + ": cannot make the folder: " + (ec ? ec.message() : std::strerror(ENOTDIR));
}

// Input's path below Base (absolute and normal), compared as written: symbolic
// links are not followed, so the outputs mirror the names given. Nothing when the
// input is not below Base.
std::optional<fs::path> PathBelow(const std::string& Input, const fs::path& Base) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(Input, ec);
  if (ec) return std::nullopt;
  // Below /data, the input /data/a/../b/x.tif gives b/x.tif. An input elsewhere yields a path
  // starting with "..", and the base itself yields "."; both are refused on the next line.
  const fs::path relative = absolute.lexically_normal().lexically_relative(Base);
  if (relative.empty() || *relative.begin() == "." || *relative.begin() == "..") return std::nullopt;
  return relative;
}

bool Newer(const struct timespec& A, const struct timespec& B) {
  // Strictly newer, down to the nanosecond: equal times do not count, so such an input is exported
  // again.
  return A.tv_sec > B.tv_sec || (A.tv_sec == B.tv_sec && A.tv_nsec > B.tv_nsec);
}

// Every output is there and was written after the input last changed.
bool UpToDate(const std::string& Input, const std::vector<std::string>& Outputs) {
  struct stat input;
  // An input that cannot be examined is not up to date; the export then runs and reports why.
  if (::stat(Input.c_str(), &input) != 0) return false;
  for (const std::string& name : Outputs) {
    struct stat output;
    // One output missing, being a folder or no newer than the input is enough to export them all
    // again. An empty list would pass, but CheckExportUsage refuses a batch without outputs.
    if (::stat(name.c_str(), &output) != 0 || S_ISDIR(output.st_mode) || !Newer(output.st_mtim, input.st_mtim))
      return false;
  }
  return true;
}

// The outputs a form chose, with the options that apply to every output.
TExportOutputs WithOptions(TExportOutputs Outputs, const TExportCommand& Options) {
  Outputs.Depth = Options.Depth;
  Outputs.Envi = Options.Envi;
  return Outputs;
}

// What an export did not keep of the file, said as notes; none when it kept all.
std::vector<std::string> Notes(const TGraphic& Picture, const TExportOutputs& Outputs) {
  std::vector<std::string> notes;
  const TGraphic::TFileSamples& samples = Picture.FileSamples();
  const std::string kind = std::to_string(samples.Bits) + "-bit " + (samples.Signed ? "signed " : "") + "samples";
  // Applies when deep samples go into 8-bit outputs. A file with 16-bit signed samples gives
  // "16-bit signed samples narrowed to 8 bits; --depth 16 keeps them"; at 8 bits or fewer the text
  // says shifted.
  if (Outputs.ReadsPixels() && Outputs.Depth == 8 && samples.Deep)
    notes.push_back(kind + (samples.Bits > 8 ? " narrowed to 8 bits" : " shifted to 0..255") +
                    "; --depth 16 keeps them");
  if (Outputs.KeepsSamples() && samples.Bits > 8 && !samples.Deep)
    notes.push_back(kind + " are not grey or RGB values: the outputs hold the 8-bit picture");
  if (Outputs.Envi && Outputs.Bsq)
    if (std::string gap = EnviPlacementGap(Picture.MapPlacement()); !gap.empty()) notes.push_back(gap);
  return notes;
}

// Loads Input and writes Outputs under BaseName: the one place where the export
// is called, so an option of the command reaches both forms from here. Returns
// the notes to show.
std::vector<std::string> ExportFile(const std::string& Input, const std::string& BaseName,
                                    const TExportOutputs& Outputs, const TExportCommand&) {
  // The picture is kept after writing because the notes are drawn from its samples and placement.
  // Exceptions pass through to the caller.
  std::unique_ptr<TGraphic> picture = ExportPictureFile(Input, BaseName, Outputs);
  return Notes(*picture, Outputs);
}

// --depth and --envi against the outputs chosen; raises TUsageError.
void CheckDepthAndEnvi(const TExportOutputs& Outputs) {
  if (Outputs.Depth == 16 && Outputs.Ima)
    throw TUsageError("--depth 16: IMA files hold one byte a sample (write bsq, csv or tab)");
  if (Outputs.Envi && !Outputs.Bsq)
    throw TUsageError("--envi writes headers for BSQ bands: ask for bsq (a .bsq TARGET, --filter 5 or --format bsq)");
}
}  // namespace

std::vector<std::string> OutputFileNames(const std::string& BaseName, const TExportOutputs& Outputs) {
  std::vector<std::string> names;
  // The channel letter goes straight after the base name: "out/pic" with bsq and ENVI headers
  // gives picR.BSQ, picV.BSQ, picB.BSQ, pic.DES, picR.hdr, picV.hdr and picB.hdr in out.
  auto three = [&](const char* Extension) {
    for (const char* channel : {"R", "V", "B"}) names.push_back(BaseName + channel + Extension);
  };
  // As the writers name them (export/exporter.cpp); an output added there adds its
  // files here, or --skip-existing would skip without it.
  if (Outputs.Bsq) three(".BSQ"), names.push_back(BaseName + ".DES");
  if (Outputs.Bsq && Outputs.Envi) three(".hdr");
  if (Outputs.Ima) three(".IMA");
  if (Outputs.Csv) three(".CSV");
  if (Outputs.Tab) three(".TAB");
  if (Outputs.Bitmap) names.push_back(BaseName + ".bmp");
  return names;
}

// The options are bound by reference: parsing writes into Options, which must still exist at that
// point.
void DeclareExportOptions(CLI::App& Command, TExportCommand& Options) {
  Command.add_option("FILES", Options.Files, "INPUT TARGET; with --to, the inputs")->option_text("...");
  CLI::Option* filter =
      Command.add_option("--filter", Options.FilterIndex, "Save dialog filter: 1 csv, 2 tab, 3 bmp, 4 ima, 5 bsq")
          ->check(IntegerIn(0, 5))
          ->option_text("N");
  CLI::Option* to = Command.add_option("--to", Options.ToDir, "Batch: folder receiving the outputs (made if missing)")
                        ->check(PathValue("DIR"))
                        ->option_text("DIR");
  CLI::Option* format =
      Command
          .add_option("--format", Options.Formats, "Batch: outputs, comma-separated: csv,tab,ima,bsq,bmp (repeatable)")
          ->delimiter(',')
          ->allow_extra_args(false)  // one list per --format: the words after it are inputs
          ->check(CLI::Validator(
              [](std::string& Word) {
                // A validator accepts by returning an empty string. Empty words, as in "csv,,tab",
                // pass here and are skipped in CheckExportUsage.
                return Word.empty() || FormatFlag(Word) ? std::string()
                                                        : Quoted(Word) + " is not one of " + kFormatList;
              },
              ""))
          ->option_text("LIST");
  CLI::Option* jobs = Command.add_option("-j,--jobs", Options.Jobs, "Batch: pictures exported at a time (1 to 256)")
                          ->check(IntegerIn(1, 256))
                          ->option_text("N");
  CLI::Option* inputs =
      Command.add_option("--inputs", Options.InputLists, "Batch: more inputs, one name a line; - reads standard input")
          ->allow_extra_args(false)
          ->check(PathValue("LIST", true))
          ->option_text("LIST");
  CLI::Option* keep =
      Command
          .add_option("--keep-folders", Options.KeepFoldersBase,
                      "Batch: keep each input's folders below BASE under DIR (BASE/a/x.tif gives DIR/a/x...)")
          ->check(PathValue("BASE"))
          ->option_text("BASE");
  Command.add_flag("--skip-existing", Options.SkipExisting,
                   "Batch: skip an input whose outputs are all there and newer than it");
  Command.add_flag("-q,--quiet", Options.Quiet, "No notes; batch: no progress line, no summary (errors still show)");
  Command
      .add_option("--depth", Options.Depth,
                  "16: bsq, csv and tab hold the file's own values (8, the default: as the window)")
      ->check(CLI::Validator(
          [](std::string& Value) {
            return Value == "8" || Value == "16" ? std::string() : Quoted(Value) + " is not one of 8, 16";
          },
          ""))
      ->option_text("8|16");
  Command.add_flag("--envi", Options.Envi,
                   "An ENVI header beside each BSQ band (NAMER.hdr ...), placed as a GeoTIFF is");
  // With the next line, --to and --format each require the other. --skip-existing is not in this
  // list; CheckExportUsage tests it.
  for (CLI::Option* batchOnly : {format, jobs, inputs, keep}) batchOnly->needs(to);
  to->needs(format);
  filter->excludes(to);
}

// Besides checking, this fills Options.Outputs for a batch. The single form keeps nothing here,
// and RunExport works out its outputs again.
void CheckExportUsage(const CLI::App& Command, TExportCommand& Options) {
  RefuseExtras(Command, "export takes INPUT TARGET, or --to DIR --format LIST INPUT...");
  if (Options.ToDir.empty()) {
    if (Options.SkipExisting) throw TUsageError("--skip-existing requires --to");
    if (Options.Files.size() != 2)
      throw TUsageError("export expects INPUT TARGET (or --to DIR --format LIST INPUT...)");
    CheckDepthAndEnvi(WithOptions(ChooseOutputs(Options.Files[1], Options.FilterIndex), Options));
    return;
  }
  // FormatFlag cannot give null here, since the validator let through only known or empty words.
  for (const std::string& word : Options.Formats)
    if (!word.empty()) Options.Outputs.*FormatFlag(word) = true;
  // Reached when every word was empty, as with "--format ,".
  if (!Options.Outputs.ReadsPixels() && !Options.Outputs.Bitmap)
    throw TUsageError(std::string("--format: no format given (") + kFormatList + ")");
  Options.Outputs = WithOptions(Options.Outputs, Options);
  CheckDepthAndEnvi(Options.Outputs);
  for (const std::string& word : Options.Files) {
    // Catches a list split by spaces: in "--format csv tab a.tif" the word tab lands among the
    // inputs, and the message proposes "csv,tab".
    if (!IsFormatWord(word)) continue;
    std::string list;
    for (const std::string& f : Options.Formats) list += f + ",";
    throw TUsageError(Quoted(word) +
                      " is a format, not a picture: --format takes one comma-separated list, as in --format " + list +
                      word);
  }
  if (Options.Files.empty() && Options.InputLists.empty())
    throw TUsageError("no INPUT given (INPUT... or --inputs LIST)");
}

int RunExportCommand(const TExportCommand& Options) {
  if (!Options.ToDir.empty()) return RunBatchExport(Options);
  return RunExport(Options);
}

int RunExport(const TExportCommand& Options) {
  // Both elements exist because CheckExportUsage requires exactly two words in this form.
  const std::string& input = Options.Files[0];
  const std::string& target = Options.Files[1];
  TExportOutputs outputs = WithOptions(ChooseOutputs(target, Options.FilterIndex), Options);
  if (!outputs.ReadsPixels() && !outputs.Bitmap) {
    std::fprintf(stderr, "%s: nothing to write: use the extension .csv, .tab, .ima, .bsq or .bmp, or --filter 1 to 5\n",
                 target.c_str());
    return 1;
  }
  try {
    // The target serves as a base name: its extension comes off, and the writers add their channel
    // letters and extensions.
    std::vector<std::string> notes = ExportFile(input, sansextension(target), outputs, Options);
    if (!Options.Quiet)
      for (const std::string& note : notes) Report(input, "note: " + note);
  } catch (const std::exception& e) {
    Report(input, Describe(e));
    return 1;
  }
  return 0;
}

int RunBatchExport(const TExportCommand& Options) {
  // Inputs from the command line come first, then those of each list in turn; this order decides
  // which of two clashing names wins.
  std::vector<std::string> inputs = Options.Files;
  for (const std::string& list : Options.InputLists)
    if (!ReadList(list, inputs)) return 1;
  const fs::path dir(Options.ToDir);
  if (std::string failure = MakeFolder(dir); !failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  const bool keepFolders = !Options.KeepFoldersBase.empty();
  fs::path keepBase;
  if (keepFolders) {
    std::error_code ec;
    keepBase = fs::absolute(Options.KeepFoldersBase, ec).lexically_normal();
    // A base written with a trailing slash has an empty last part, which is dropped so that /data/
    // becomes /data. The root, having no relative path, stays as it is.
    if (!keepBase.has_filename() && keepBase.has_relative_path()) keepBase = keepBase.parent_path();
  }

  // Each input's output name; an input that cannot have one fails before loading.
  // Two inputs of one output name would overwrite each other's files.
  const size_t count = inputs.size();
  // Both run parallel to inputs by index; a non-empty failure means the input is never loaded.
  std::vector<std::string> bases(count), failures(count);
  std::map<std::string, size_t> firstOfBase;
  for (size_t i = 0; i < count; ++i) {
    const std::string& input = inputs[i];
    // System calls end a name at the NUL byte and would act on a shorter one.
    if (input.find('\0') != std::string::npos) {
      failures[i] = "the name holds a NUL byte";
      continue;
    }
    fs::path below = fs::path(input).filename();
    if (keepFolders) {
      std::optional<fs::path> relative = PathBelow(input, keepBase);
      if (!relative) {
        failures[i] = "not inside the folder " + Options.KeepFoldersBase + " (--keep-folders)";
        continue;
      }
      below = *relative;
    }
    // For DIR and base /data, /data/a/x.tif gives DIR/a/x. Without --keep-folders only the file
    // name counts, so a/x.tif and b/x.tif both give DIR/x.
    bases[i] = (dir / below.parent_path() / sansextension(below.filename().string())).string();
    // emplace leaves an existing entry alone, so the first input keeps the name and each later one
    // fails with a message naming it.
    auto [it, fresh] = firstOfBase.emplace(bases[i], i);
    if (!fresh) failures[i] = "same output name as " + inputs[it->second];
  }

  const bool progress = !Options.Quiet && isatty(STDERR_FILENO);
  std::mutex lock;
  std::atomic<size_t> next{0};
  size_t done = 0, exported = 0, failed = 0, skipped = 0;
  enum class TEnd { Exported, Failed, Skipped };
  auto finish = [&](size_t i, TEnd End, const std::string& Message, const std::vector<std::string>& Notes = {}) {
    // Workers call this at the same time; the lock keeps the totals right and the messages whole.
    std::lock_guard<std::mutex> guard(lock);
    if (!Options.Quiet)
      for (const std::string& note : Notes)
        std::fprintf(stderr, "%s%s: note: %s\n", progress ? "\r\x1b[K" : "", inputs[i].c_str(), note.c_str());
    ++done;
    if (End == TEnd::Exported) ++exported;
    else if (End == TEnd::Skipped) ++skipped;
    else {
      ++failed;
      // On a terminal the progress line is erased before a message, then drawn again below it.
      std::fprintf(stderr, "%s%s: %s\n", progress ? "\r\x1b[K" : "", inputs[i].c_str(), Message.c_str());
    }
    if (progress) std::fprintf(stderr, "\rexport: %zu/%zu %s\x1b[K", done, count, inputs[i].c_str());
  };
  auto worker = [&] {
    // fetch_add hands each index to exactly one worker; a worker stops once it draws one past the
    // end.
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      if (!failures[i].empty()) {
        finish(i, TEnd::Failed, failures[i]);
        continue;
      }
      if (Options.SkipExisting && UpToDate(inputs[i], OutputFileNames(bases[i], Options.Outputs))) {
        finish(i, TEnd::Skipped, std::string());
        continue;
      }
      // Made only now, so that skipped inputs create no folders.
      if (keepFolders) {
        if (std::string failure = MakeFolder(fs::path(bases[i]).parent_path()); !failure.empty()) {
          finish(i, TEnd::Failed, failure);
          continue;
        }
      }
      // An exception leaving a thread's function would end the whole program, so it is turned into
      // a failure of this input.
      try {
        std::vector<std::string> notes = ExportFile(inputs[i], bases[i], Options.Outputs, Options);
        finish(i, TEnd::Exported, std::string(), notes);
      } catch (const std::exception& e) { finish(i, TEnd::Failed, Describe(e)); }
    }
  };
  size_t threads = size_t(Options.Jobs < 1 ? 1 : Options.Jobs);
  // With no inputs this becomes 0: no thread starts, and the call to worker below returns at once.
  if (threads > count) threads = count;
  std::vector<std::thread> pool;
  try {
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  } catch (const std::system_error&) {}  // no more threads: those there share the inputs
  // The calling thread works too, so four jobs need three more threads.
  worker();
  // The workers hold references to locals of this function, and the totals are read below without
  // the lock; both require that every thread has ended.
  for (std::thread& t : pool) t.join();
  if (progress && count) std::fprintf(stderr, "\n");
  if (!Options.Quiet) std::fprintf(stderr, "%zu exported, %zu failed, %zu skipped\n", exported, failed, skipped);
  return failed ? 1 : 0;
}
