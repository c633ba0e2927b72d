// Fuzz targets for what the window draws: metafiles through the player, icons
// through the first-image decoder, into a small off-screen image.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "app/icon_image.h"
#include "app/imageview.h"
#include "app/metafile_player.h"
#include "fuzz/entries_app.h"
#include "platform/exceptions.h"
#include "platform/metafile.h"
#include "platform/streams.h"

namespace fuzzing {
namespace {

constexpr int kSide = 64;

QImage Canvas() {
  QImage image(kSide, kSide, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

// The player leaves the painter as it found it, whatever the records did.
void PlayChecked(QImage& Image, const std::function<void(QPainter&)>& Play) {
  QPainter painter(&Image);
  const QTransform before = painter.transform();
  Play(painter);
  FUZZ_CHECK(painter.transform() == before);
  FUZZ_CHECK(!painter.hasClipping());
  FUZZ_CHECK(painter.end());
}

// The bytes as the player's entry point takes them; and, when they load as a
// metafile, drawn as the window draws it: at its own size (the window shows its
// top-left part) and fitted to the image.
int DrawMetafile(const uint8_t* Data, size_t Size, bool Enhanced) {
  QImage image = Canvas();
  PlayChecked(image, [&](QPainter& P) {
    const QRectF target(0, 0, kSide, kSide);
    if (Enhanced) PlayEnhancedMetafile(P, Data, Size, target);
    else PlayWindowsMetafile(P, Data, Size, target);
  });
  TMetafile meta;
  try {
    TReadOnlyMemoryStream stream(Data, static_cast<int64_t>(Size));
    meta.LoadFromStream(stream);
  } catch (const Exception&) { return 0; }
  FUZZ_CHECK(meta.Width() >= 0 && meta.Height() >= 0);
  for (const QRect frame : {QRect(0, 0, meta.Width(), meta.Height()), QRect(0, 0, kSide, kSide)})
    PlayChecked(image, [&](QPainter& P) { TImageView::MetafilePainter(P, meta, frame); });
  return 0;
}

int FuzzEmfPlayer(const uint8_t* Data, size_t Size) { return DrawMetafile(Data, Size, true); }
int FuzzWmfPlayer(const uint8_t* Data, size_t Size) { return DrawMetafile(Data, Size, false); }

// An icon's first image as the window decodes it, drawn scaled into the image.
int FuzzIconDraw(const uint8_t* Data, size_t Size) {
  const QImage first = FirstIconImage(Data, Size);
  if (first.isNull()) return 0;
  FUZZ_CHECK(first.width() > 0 && first.height() > 0);
  FUZZ_CHECK(first.format() == QImage::Format_ARGB32);
  QImage image = Canvas();
  QPainter painter(&image);
  painter.drawImage(QRect(0, 0, kSide, kSide), first);
  FUZZ_CHECK(painter.end());
  return 0;
}

}  // namespace

// In the order and with the names of AppTargetNames().
const std::vector<TFuzzTarget>& AppTargets() {
  static const std::vector<TFuzzTarget> targets = [] {
    int (*const runs[])(const uint8_t*, size_t) = {FuzzEmfPlayer, FuzzWmfPlayer, FuzzIconDraw};
    std::vector<TFuzzTarget> t;
    for (size_t i = 0; i < AppTargetNames().size() && i < std::size(runs); ++i)
      t.push_back({AppTargetNames()[i].Name, runs[i], AppTargetNames()[i].SeedExtensions});
    return t;
  }();
  return targets;
}

const TFuzzTarget* FindAppTarget(const std::string& Name) {
  for (const auto& t : AppTargets())
    if (Name == t.Name) return &t;
  return nullptr;
}

void InitializeApp() {
  if (QCoreApplication::instance()) return;
  // Before the application exists: it picks its platform when it is made.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "corvane-fuzz";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);  // kept to the end of the process
}

}  // namespace fuzzing
