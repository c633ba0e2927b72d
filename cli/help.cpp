/*
 * Builds the texts corvane-cli prints as its synopsis and below its option lists. The four footer
 * functions put their own explanations and examples before shared blocks, so the exit statuses are
 * worded once for all four and the output files once for the main and export help. Only
 * FormatsRead looks at live data, the format table, which must be filled before the main help is
 * asked for.
 */
#include "cli/help.h"

#include <map>
#include <vector>

#include "platform/picture.h"

namespace {
// One literal in pieces: a piece without its own \n would run into the next line. It ends with a
// newline, so both footers that use it add one more to get a blank line. By the sizes given here,
// a 640 x 480 picture takes 307200 bytes in each BSQ band, 614400 with --depth 16, and 307712 in
// each IMA file.
const char* const kOutputs =
    "Outputs, for the name NAME (R red, V green, B blue: one file per channel):\n"
    "  csv  NAMER.CSV NAMEV.CSV NAMEB.CSV   the top-left 150 x 150 pixels as decimal values, comma-separated,\n"
    "                                       one line per row, CR LF line ends\n"
    "  tab  NAMER.TAB NAMEV.TAB NAMEB.TAB   the same, tab-separated\n"
    "  ima  NAMER.IMA NAMEV.IMA NAMEB.IMA   a 512-byte header, then one byte per pixel, row by row\n"
    "  bsq  NAMER.BSQ NAMEV.BSQ NAMEB.BSQ   one byte per pixel, row by row, and NAME.DES giving the\n"
    "       NAME.DES                        number of columns and lines\n"
    "  bmp  NAME.bmp                        a Windows bitmap of the picture in its own pixel format\n"
    "With --depth 16 the BSQ bands hold two bytes per pixel (little-endian, signed samples in two's\n"
    "complement) and the tables the file's own values (16-bit, 12-bit, signed ones with their sign);\n"
    "an 8-bit file's values are the same, widened. IMA cannot hold them. --envi adds NAMER.hdr\n"
    "NAMEV.hdr NAMEB.hdr, ENVI headers that let GDAL, QGIS, ENVI or MATLAB open each band, on the\n"
    "map for a GeoTIFF.\n";

// Stands last in all four footers, hence no newline at its end. main returns the 2 before any
// command has run, so a script can tell a wrong call from a picture that failed.
const char* const kExitStatus =
    "Exit status:\n"
    "  0  everything was written\n"
    "  1  a picture could not be loaded or an output written (in a batch the other inputs are still\n"
    "     exported), DIR could not be made or a list read, TARGET chose nothing\n"
    "  2  a usage error: unknown command, option or value, wrong number of files";
}  // namespace

// Goes to stderr when main gets no arguments, which is before CorvaneStartup has run. So it is
// fixed text and sends the reader to --help for the formats instead of calling FormatsRead.
std::string ShortUsage() {
  return "Usage: corvane-cli info [--json] FILE...\n"
         "       corvane-cli export INPUT TARGET [--filter N] [--depth 8|16] [--envi] [-q]\n"
         "       corvane-cli export --to DIR --format LIST [-j N] [--inputs LIST] [--keep-folders BASE]\n"
         "                          [--skip-existing] [--depth 8|16] [--envi] [-q] [INPUT...]\n"
         "       corvane-cli convert INPUT OUTPUT\n"
         "Run 'corvane-cli --help' for the details, the formats read and the outputs.\n";
}

// Groups the table's rows by description. Rows A/x, B/y, A/z in table order are read from the end
// and give a line for A with ".z .x", then one for B with ".y".
std::string FormatsRead() {
  // Last row first, as the open dialog lists them; one line per description.
  const std::vector<TFileFormat>& rows = GetFileFormats().Rows();
  // The map sorts by description, so the order in which descriptions are first met is kept apart.
  std::vector<std::string> order;
  std::map<std::string, std::string> extensions;
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    std::string& list = extensions[row->Description];
    // An empty list means a new description. The test has to come before the append, which adds at
    // least a dot, so that a description enters the order once.
    if (list.empty()) order.push_back(row->Description);
    list += (list.empty() ? "." : " .") + row->Extension;
  }
  std::string text = "Formats read, chosen by the file's extension (any case):\n";
  for (const std::string& description : order) {
    std::string line = "  " + extensions[description];
    // Pads to 28 characters: "  .tif .tiff" has 12 and gets 16 spaces. A longer list gets two
    // spaces instead, 30 characters becoming 32, since a plain resize to 28 would cut it.
    line.resize(line.size() < 28 ? 28 : line.size() + 2, ' ');
    text += line + description + "\n";
  }
  return text;
}

// main hands CLI11 this function, not its result, so the format table is read when the help is
// printed. kOutputs is made a std::string because two character pointers cannot be added.
std::string MainHelpFooter() {
  return "Examples:\n"
         "  corvane-cli info photo.tif scan.pcx\n"
         "  corvane-cli export photo.tif out/photo.bsq           # out/photoR.BSQ ... out/photo.DES\n"
         "  corvane-cli export --to out --format csv,bsq -j 4 *.tif\n"
         "  find pics -name '*.tif' | corvane-cli export --to out --format bsq --keep-folders pics \\\n"
         "      --skip-existing --inputs -\n"
         "  corvane-cli convert scan.pcx scan.bmp\n"
         "Each command has its own help: corvane-cli export --help.\n\n" +
         std::string(kOutputs) + "\n" + FormatsRead() + "\n" + kExitStatus;
}

// Describes what RunInfo prints, so a key or field changed there must change here too. The first
// JSON sample is broken in two for width; RunInfo puts the whole object on one line.
std::string InfoHelpFooter() {
  return "Prints \"name: W x H, pixel format, class, N-bit unsigned samples\" (or signed) per file on\n"
         "standard output, failures on stderr; the samples are what the file stores, which the pixel\n"
         "format may narrow (a 16-bit TIFF shows as 8bit, 16-bit unsigned samples).\n"
         "With --json, one JSON object per line (JSON Lines), in the order of the files, for scripts:\n"
         "  {\"name\":\"p.tif\",\"width\":640,\"height\":480,\"pixel_format\":\"24bit\",\"bits_per_sample\":8,\n"
         "   \"signed\":false,\"class\":\"TTIFFGraphic\"}\n"
         "  {\"name\":\"bad.tif\",\"error\":\"...\"}\n"
         "bits_per_sample is what the file stores per sample (the palette index size for palette\n"
         "pictures); pixel_format and bits_per_sample are null for an icon or a metafile. Bytes of a\n"
         "name that are not UTF-8 show as U+FFFD.\n\n"
         "Examples:\n"
         "  corvane-cli info *.tif\n"
         "  corvane-cli info --json *.tif > sizes.jsonl\n\n" +
         std::string(kExitStatus);
}

// Points to the main help for the formats read, so it needs no format table. The option rules are
// plain text here and do not follow a change in DeclareExportOptions or CheckExportUsage.
std::string ExportHelpFooter() {
  return "INPUT TARGET: as the window's \"&Autre format\": TARGET's extension (.csv .tab .ima .bsq .bmp, any\n"
         "case) or --filter chooses the outputs, named from TARGET without its extension.\n"
         "--to DIR --format LIST: every input's outputs under DIR, named from the input's file name\n"
         "without its extension (with --keep-folders, below its folders). LIST is comma-separated\n"
         "(--format csv,tab, or --format csv --format tab; --format csv tab is refused). The inputs\n"
         "are the INPUT words, then the lines of each --inputs LIST (empty lines skipped, names kept\n"
         "exactly). Two inputs of one output name: the second fails. A summary ends the run on stderr:\n"
         "\"N exported, M failed, K skipped\"; when stderr is a terminal a progress line shows there.\n"
         "--depth 16 keeps the file's own values in bsq, csv and tab (ima is then refused); without it a\n"
         "file of deeper or signed samples is narrowed as the window shows it, with a note on stderr\n"
         "(\"x.tif: note: 16-bit samples narrowed to 8 bits; --depth 16 keeps them\"); -q silences notes.\n"
         "--envi needs bsq.\n\n"
         "Examples:\n"
         "  corvane-cli export photo.tif out/photo.csv\n"
         "  corvane-cli export photo.tif out/photo.bmp --filter 1    # photo.bmp and the comma tables\n"
         "  corvane-cli export --to out --format bsq,ima -j 8 a.tif b.gif\n"
         "  corvane-cli export --to out --format bsq --inputs list.txt --keep-folders . --skip-existing\n"
         "  corvane-cli export dem.tif out/dem.bsq --depth 16 --envi   # gdalinfo out/demR.BSQ\n\n" +
         std::string(kOutputs) + "\nThe formats read: corvane-cli --help.\n\n" + kExitStatus;
}

// The two extensions match the test in main, which upper-cases the output's extension first:
// scan.Bmp passes, scan.png ends with status 2 before RunConvert is called.
std::string ConvertHelpFooter() {
  return "OUTPUT.bmp receives a Windows bitmap of the picture in its own pixel format; OUTPUT.tga (any\n"
         "case) a run-length Targa file (1- and 4-bit pictures as 8-bit colour-mapped, at most 65535\n"
         "pixels each way). An icon is made a bitmap first; a metafile does not convert.\n\n"
         "Examples:\n"
         "  corvane-cli convert scan.pcx scan.bmp\n"
         "  corvane-cli convert photo.tif photo.tga\n\n" +
         std::string(kExitStatus);
}
