/*
 * Pins down the list that maps file extensions to graphic classes: its rows and their order, the
 * filter text built from it, the lookup by extension, and how start-up and shutdown fill and empty
 * it. kAllRows is the reference, and ListRows turns the live list into the same form for
 * comparison. The list is shared through GetFileFormats, so a test that takes it apart would
 * affect those after it; the fixture's TearDown starts it again. Loading a file depends on the
 * same lookup, so an unknown extension must fail there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "imaging/imageformats.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "support/testing.h"

using namespace testing_support;

namespace {

struct TRowText {
  std::string ext, desc, cls;
};

// The whole list after start-up, first row first: the platform's rows, the JPEG rows,
// then the image-format module's: the newer formats' first, then the 28 older ones.
const std::vector<TRowText> kAllRows = {
    {"wmf", "MétaFichiers", "TMetafile"},
    {"emf", "MétaFichiers évolués", "TMetafile"},
    {"ico", "Icônes", "TIcon"},
    {"bmp", "Bitmaps", "TBitmap"},
    {"jpeg", "Fichier image JPEG", "TJPEGImage"},
    {"jpg", "Fichier image JPEG", "TJPEGImage"},
    {"webp", "WebP images", "TWebPGraphic"},
    {"pnm", "Portable any map images", "TPPMGraphic"},
    {"png", "Portable Network Graphics", "TPNGGraphic"},
    {"jp2", "JPEG 2000 images", "TJPEG2000Graphic"},
    {"j2k", "JPEG 2000 images", "TJPEG2000Graphic"},
    {"j2c", "JPEG 2000 images", "TJPEG2000Graphic"},
    {"win", "Truevision images", "TTargaGraphic"},
    {"vst", "Truevision images", "TTargaGraphic"},
    {"vda", "Truevision images", "TTargaGraphic"},
    {"tiff", "TIFF images", "TTIFFGraphic"},
    {"tif", "TIFF images", "TTIFFGraphic"},
    {"tga", "Truevision images", "TTargaGraphic"},
    {"sgi", "SGI true color images", "TSGIGraphic"},
    {"scr", "Word 5.x screen capture images", "TPCXGraphic"},
    {"rpf", "SGI Wavefront images", "TRLAGraphic"},
    {"rle", "Windows bitmap", "TBitmap"},
    {"rla", "SGI Wavefront images", "TRLAGraphic"},
    {"rgba", "SGI true color images", "TSGIGraphic"},
    {"rgb", "SGI true color images", "TSGIGraphic"},
    {"psd", "Photoshop images", "TPSDGraphic"},
    {"ppm", "Portable pixel map images", "TPPMGraphic"},
    {"pgm", "Portable grayscale images", "TPPMGraphic"},
    {"pbm", "Portable b&w images", "TPPMGraphic"},
    {"pic", "Autodesk images", "TAutodeskGraphic"},
    {"pcx", "ZSoft PCX images", "TPCXGraphic"},
    {"pdd", "Photoshop images", "TPSDGraphic"},
    {"pcd", "Kodak Photo-CD images", "TPCDGraphic"},
    {"pcc", "ZSoft PCC images", "TPCXGraphic"},
    {"icb", "Truevision images", "TTargaGraphic"},
    {"gif", "CompuServe images", "TGIFGraphic"},
    {"dib", "Windows bitmap", "TBitmap"},
    {"cut", "Dr. Halo images", "TCUTGraphic"},
    {"cel", "Autodesk images", "TAutodeskGraphic"},
    {"bw", "SGI black/white images", "TSGIGraphic"},
};

// Copies the texts out of the live list, so a result can be compared after the list has changed.
std::vector<TRowText> ListRows() {
  std::vector<TRowText> rows;
  for (const TFileFormat& f : GetFileFormats().Rows())
    rows.push_back({f.Extension, f.Description, f.GraphicClass->ClassName});
  return rows;
}

std::string Upper(std::string s) {
  // toupper is defined for unsigned char values and EOF; the cast keeps a negative char out of it.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
// Raises the characters at 0, 2, 4 and so on: "tiff" becomes "TiFf" and "bw" becomes "Bw".
std::string Mixed(std::string s) {
  for (size_t i = 0; i < s.size(); i += 2) s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
  return s;
}

bool operator==(const TRowText& a, const TRowText& b) { return a.ext == b.ext && a.desc == b.desc && a.cls == b.cls; }
// googletest finds this through the namespace of TRowText and uses it to print rows when a
// comparison fails, so it has to stay in that namespace. The vector comparison finds operator==
// the same way.
void PrintTo(const TRowText& r, std::ostream* os) { *os << r.ext << " / " << r.desc << " / " << r.cls; }

// Leaves the list started, as every test program has it.
class ImageFormats : public ::testing::Test {
protected:
  // Runs even when a test stops halfway, so a list left partly emptied by StartAndEndRunOnce is
  // filled again. On a list already started it must add nothing, which that test checks.
  void TearDown() override { CorvaneStartup(); }
};

}  // namespace

// The vectors are compared element by element, so a row in the wrong place fails as a missing one
// does.
TEST_F(ImageFormats, ListHoldsEveryRowInOrder) { EXPECT_EQ(ListRows(), kAllRows); }

TEST_F(ImageFormats, OpenDialogFilterString) {
  // The entries run from the last row of kAllRows to the first, bw to wmf. The leading "Tout"
  // entry holds the masks joined by semicolons, once in brackets for display and once as the
  // pattern; then each row gives its description and mask. No bar follows the last one.
  const std::string expected =
      "Tout "
      "(*.bw;*.cel;*.cut;*.dib;*.gif;*.icb;*.pcc;*.pcd;*.pdd;*.pcx;*.pic;*.pbm;*.pgm;*.ppm;*.psd;*.rgb;*.rgba;*.rla;*."
      "rle;*.rpf;*.scr;*.sgi;*.tga;*.tif;*.tiff;*.vda;*.vst;*.win;*.j2c;*.j2k;*.jp2;*.png;*.pnm;*.webp;*.jpg;*.jpeg;*."
      "bmp;*.ico;*.emf;*."
      "wmf)|"
      "*.bw;*.cel;*.cut;*.dib;*.gif;*.icb;*.pcc;*.pcd;*.pdd;*.pcx;*.pic;*.pbm;*.pgm;*.ppm;*.psd;*.rgb;*.rgba;*.rla;*."
      "rle;*.rpf;*.scr;*.sgi;*.tga;*.tif;*.tiff;*.vda;*.vst;*.win;*.j2c;*.j2k;*.jp2;*.png;*.pnm;*.webp;*.jpg;*.jpeg;*."
      "bmp;*.ico;*.emf;*."
      "wmf|"
      "SGI black/white images (*.bw)|*.bw|"
      "Autodesk images (*.cel)|*.cel|"
      "Dr. Halo images (*.cut)|*.cut|"
      "Windows bitmap (*.dib)|*.dib|"
      "CompuServe images (*.gif)|*.gif|"
      "Truevision images (*.icb)|*.icb|"
      "ZSoft PCC images (*.pcc)|*.pcc|"
      "Kodak Photo-CD images (*.pcd)|*.pcd|"
      "Photoshop images (*.pdd)|*.pdd|"
      "ZSoft PCX images (*.pcx)|*.pcx|"
      "Autodesk images (*.pic)|*.pic|"
      "Portable b&w images (*.pbm)|*.pbm|"
      "Portable grayscale images (*.pgm)|*.pgm|"
      "Portable pixel map images (*.ppm)|*.ppm|"
      "Photoshop images (*.psd)|*.psd|"
      "SGI true color images (*.rgb)|*.rgb|"
      "SGI true color images (*.rgba)|*.rgba|"
      "SGI Wavefront images (*.rla)|*.rla|"
      "Windows bitmap (*.rle)|*.rle|"
      "SGI Wavefront images (*.rpf)|*.rpf|"
      "Word 5.x screen capture images (*.scr)|*.scr|"
      "SGI true color images (*.sgi)|*.sgi|"
      "Truevision images (*.tga)|*.tga|"
      "TIFF images (*.tif)|*.tif|"
      "TIFF images (*.tiff)|*.tiff|"
      "Truevision images (*.vda)|*.vda|"
      "Truevision images (*.vst)|*.vst|"
      "Truevision images (*.win)|*.win|"
      "JPEG 2000 images (*.j2c)|*.j2c|"
      "JPEG 2000 images (*.j2k)|*.j2k|"
      "JPEG 2000 images (*.jp2)|*.jp2|"
      "Portable Network Graphics (*.png)|*.png|"
      "Portable any map images (*.pnm)|*.pnm|"
      "WebP images (*.webp)|*.webp|"
      "Fichier image JPEG (*.jpg)|*.jpg|"
      "Fichier image JPEG (*.jpeg)|*.jpeg|"
      "Bitmaps (*.bmp)|*.bmp|"
      "Icônes (*.ico)|*.ico|"
      "MétaFichiers évolués (*.emf)|*.emf|"
      "MétaFichiers (*.wmf)|*.wmf";
  EXPECT_EQ(GetFileFormats().BuildFilterString(TGraphic::StaticClass()), expected);
}

TEST_F(ImageFormats, EveryExtensionSelectsItsClassInAnyCase) {
  for (const TRowText& row : kAllRows) {
    for (const std::string& ext : {row.ext, Upper(row.ext), Mixed(row.ext)}) {
      const TGraphicClass* cls = GetFileFormats().FindExt(ext);
      // An assertion and not an expectation, because cls is dereferenced right after.
      ASSERT_NE(cls, nullptr) << ext;
      EXPECT_EQ(std::string(cls->ClassName), row.cls) << ext;
      // Checks the object made as well as the class found, since a class could create an instance
      // of another one.
      EXPECT_EQ(std::string(cls->Create()->ClassName()), row.cls) << ext;
    }
  }
  // .dib and .rle go to the platform's own bitmap loader, whose message shows it was the one tried.
  TempDir dir;
  for (const char* name : {"scan.dib", "SCAN.RLE", "scan.bmp"}) {
    // 64 letters x are no bitmap header, so the load must fail; the file has to exist for the
    // loader to get as far as its own message.
    WriteFileBytes(dir.file(name), std::vector<uint8_t>(64, 'x'));
    try {
      LoadGraphicFromFile(dir.file(name));
      ADD_FAILURE() << name << " loaded";
    } catch (const EInvalidGraphic& e) { EXPECT_EQ(e.Message(), msg::InvalidBitmap) << name; }
  }
}

TEST_F(ImageFormats, UnknownExtensionIsRefusedWithoutTryingAReader) {
  TempDir dir;
  TPicture picture;
  picture.SetGraphic(std::make_unique<TBitmap>());
  // Kept to show that a refused load leaves the picture's graphic in place: the same object, not
  // an equal one.
  TGraphic* before = picture.Graphic();
  // The last name has a dot in its folder alone, so "tga" must not be taken for its extension;
  // "jpe" is close to a listed one but has no row.
  for (const std::string& name : {std::string("photo.XyZ"), std::string("photo.jpe"), std::string("noextension"),
                                  std::string("folder.tga/file")}) {
    // The file need not exist: no reader is created to open it.
    try {
      picture.LoadFromFile(dir.file(name));
      ADD_FAILURE() << name << " loaded";
    } catch (const EInvalidGraphic& e) {
      // Getting this message for files that were never written shows that the extension is checked
      // before the file is opened.
      EXPECT_EQ(e.Message(), FormatMessage(msg::UnknownExtension, ExtractGraphicExtension(name))) << name;
    }
    EXPECT_EQ(picture.Graphic(), before);
  }
  try {
    LoadGraphicFromFile("photo.XyZ");
    // Reached only if nothing was thrown. The message below keeps the dot and the letter case of
    // the name, .XyZ.
    ADD_FAILURE() << "photo.XyZ loaded";
  } catch (const EInvalidGraphic& e) { EXPECT_EQ(e.Message(), "Extension de fichier graphique inconnue (.XyZ)"); }
}

TEST_F(ImageFormats, StartAndEndRunOnce) {
  // The finalisation's order of reader classes.
  std::vector<std::string> order;
  // This order differs from the rows in the list, and a class with several extensions appears
  // once.
  for (const TGraphicClass* c : ImageFormatReaderClasses()) order.push_back(c->ClassName);
  EXPECT_EQ(order,
            (std::vector<std::string>{"TTargaGraphic", "TTIFFGraphic", "TSGIGraphic", "TPCXGraphic", "TAutodeskGraphic",
                                      "TPCDGraphic", "TPPMGraphic", "TCUTGraphic", "TGIFGraphic", "TRLAGraphic",
                                      "TPSDGraphic", "TPNGGraphic", "TWebPGraphic", "TJPEG2000Graphic"}));

  // A second start adds nothing.
  ImageFormatsInitialization();
  CorvaneStartup();
  // A repeated start must not double the rows, so the comparison is with the same 40.
  EXPECT_EQ(ListRows(), kAllRows);

  // The end drops the reader classes; the bitmap keeps its rle and dib rows.
  const std::vector<TRowText> afterEnd = {kAllRows[0], kAllRows[1], kAllRows[2],  kAllRows[3],
                                          kAllRows[4], kAllRows[5], kAllRows[21], kAllRows[36]};
  // Eight rows stay. Indexes 21 and 36 in afterEnd are rle and dib, which belong to TBitmap; a row
  // added to kAllRows before them shifts both numbers.
  ImageFormatsFinalization();
  EXPECT_EQ(ListRows(), afterEnd);
  // InheritsFrom also catches a row whose class derives from a reader class, which comparing names
  // would miss.
  for (const TGraphicClass* c : ImageFormatReaderClasses())
    for (const TFileFormat& f : GetFileFormats().Rows()) EXPECT_FALSE(f.GraphicClass->InheritsFrom(*c)) << f.Extension;
  // Dereferenced without a check: the rle row has to survive the finalisation, and the lookup
  // still ignores case.
  EXPECT_EQ(std::string(GetFileFormats().FindExt("RLE")->ClassName), "TBitmap");
  EXPECT_EQ(GetFileFormats().FindExt("pcd"), nullptr);
  // A second end has to find nothing more to remove and leave the eight rows alone.
  ImageFormatsFinalization();
  EXPECT_EQ(ListRows(), afterEnd);

  // Before the module starts the list holds only the platform's and the JPEG rows.
  CorvaneShutdown();
  // A full shutdown also drops the platform's rows and the two TBitmap ones that the finalisation
  // kept.
  EXPECT_TRUE(GetFileFormats().Rows().empty());
  GraphicsInitialization();
  // The first six rows, wmf to jpg, come from this step; the module's start then adds the other 34
  // behind them, in the original order.
  EXPECT_EQ(ListRows(), std::vector<TRowText>(kAllRows.begin(), kAllRows.begin() + 6));
  ImageFormatsInitialization();
  EXPECT_EQ(ListRows(), kAllRows);
}
