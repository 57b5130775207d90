// skingen: draws every bitmap, sound and clip the default profile names, into the program folder,
// then checks the result with the program's own loaders. Usage: skingen PROFILE PROGRAM_FOLDER
// With --icons FOLDER NAME it draws the program's desktop icons instead (FOLDER/hicolor/...).
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QStyle>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

#include "skin/profile.h"
#include "skin/skin_bitmap.h"
#include "tools/skingen/app_icon.h"
#include "tools/skingen/art.h"
#include "tools/skingen/media_writers.h"
#include "tools/skingen/skin_check.h"
#include "tools/skingen/skin_layout.h"
#ifdef TARSEL_SKINGEN_HAVE_IMAGING
#include "imaging/loaders.h"
#endif

namespace tarsel::skingen {
namespace {

// Draws the pictures and sounds and writes each to the file named by the profile's section and
// key. A failure is printed and remembered but does not stop the run, so one run can report
// several problems; main asks failed() at the end.
class Generator {
 public:
  Generator(QString profile, QString folder) : profile_(std::move(profile)), folder_(std::move(folder)) {}

  QString Value(const QString& section, const QString& key) const {
    return GetPrivateProfileString(profile_, section, key);
  }

  // Writes `image` to the file the profile names under section/key; JPEG when the name says so.
  // A picture drawn at scale 2 goes to the double-resolution file beside it.
  void Save(const QString& section, const QString& key, const QImage& image) {
    const QString value = Value(section, key);
    // A key with no value means the profile does not use this picture, which is no error.
    if (value.isEmpty()) return;
    QString path = SkinPath(folder_, value);
    if (image.devicePixelRatio() > 1) path = DoubleResolutionPath(path);
    // The skin's files may sit in subfolders that do not exist yet, and neither writer below
    // creates them.
    QDir().mkpath(QFileInfo(path).absolutePath());
    bool ok;
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == "jpg" || ext == "jpeg") {
      QImageWriter writer(path, "jpeg");
      writer.setQuality(94);
      // JPEG has no alpha channel, so the picture is handed over as plain RGB.
      ok = writer.write(image.convertToFormat(QImage::Format_RGB32));
    } else {
      ok = WriteBmp24(image, path);
    }
    if (!ok) Fail("cannot write " + path);
  }

  void Fail(const QString& why) {
    std::fprintf(stderr, "skingen: %s\n", qPrintable(why));
    failed_ = true;
  }
  bool failed() const { return failed_; }

  // Collects the rectangles that one view's background is drawn around. It reads the profile
  // afresh on each call and draws nothing.
  ViewLayout Layout(bool live) const {
    ViewLayout layout;
    layout.size = QSize(kViewWidth, kViewHeight);
    for (const ButtonSection& b : ButtonSections()) {
      // The two flags are independent: a section with both set appears in both layouts.
      if (live ? !b.liveView : !b.dscView) continue;
      QPoint at;
      // A button whose Location does not parse gets no well here. The error is raised later, in
      // DrawViews, which goes through all sections.
      if (ParsePoint(Value(b.section, "Location"), at)) layout.buttons << QRect(at, ButtonSize(b.art.shape));
    }
    ParseRect(Value("DIRECTORYTREE", "Location"), layout.tree);
    QPoint grid;
    if (ParsePoint(Value("WORKAREA", "Location"), grid)) {
      const int rows = GetPrivateProfileInt(profile_, "WORKAREA", "Rows", 2);
      const int cols = GetPrivateProfileInt(profile_, "WORKAREA", "Columns", 3);
      // The grid's window is its cells plus a horizontal scroll bar of the style's width.
      const int bar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
      // The scroll bar's width comes from the widget style, so this needs a living QApplication.
      // With 3 columns and 2 rows the window is three cells wide and two cells plus the bar high.
      layout.grid = QRect(grid, QSize(cols * kCellWidth, rows * kCellHeight + bar));
    }
    ParseRect(Value("LIVE_VIEW", "CameraRect"), layout.camera);
    ParseRect(Value(live ? "TEXT_LIVE_STATUS" : "TEXT_DSC_STATUS", "LabelRect"), layout.status);
    return layout;
  }

  // The backgrounds come first because every button picture is composed over the part of its
  // background that it covers. Changing a background therefore changes the button bitmaps as well.
  void DrawViews() {
    const QImage dsc = DrawViewBackground(Layout(false), false);
    const QImage live = DrawViewBackground(Layout(true), true);
    Save("DSC_VIEW", "Background", dsc);
    Save("LIVE_VIEW", "Background", live);
    // The mask is drawn at the current render scale too, so it must be given the profile's size.
    // At scale 2 a view 100 wide is an image 200 pixels wide; passing those 200 would double it
    // again.
    Save("DSC_VIEW", "Mask", DrawViewMask(dsc.deviceIndependentSize().toSize()));
    Save("LIVE_VIEW", "Mask", DrawViewMask(live.deviceIndependentSize().toSize()));

    for (const ButtonSection& b : ButtonSections()) {
      QPoint at;
      // A missing position is a failure, but the loop goes on so that the other buttons are still
      // drawn and checked.
      if (!ParsePoint(Value(b.section, "Location"), at)) {
        Fail(QStringLiteral("[%1] has no Location").arg(b.section));
        continue;
      }
      // A section has a single set of pictures, so a button shown in both views is cut from the
      // dsc background.
      const QImage& back = b.dscView ? dsc : live;
      Save(b.section, "Normal", DrawButton(back, at, b.art, Look::kNormal));
      Save(b.section, "Hovered", DrawButton(back, at, b.art, Look::kHovered));
      Save(b.section, "Pushed", DrawButton(back, at, b.art, Look::kPushed));
      Save(b.section, "Disabled", DrawButton(back, at, b.art, Look::kDisabled));
      // The other shapes fill their rectangle and need no mask.
      if (IsRound(b.art.shape)) Save(b.section, "Mask", DrawRoundMask(ButtonSize(b.art.shape)));
    }
  }

  void DrawGrid() {
    QRect thumb, label;
    ParseRect(Value("WORKAREA", "Thumbnail"), thumb);
    ParseRect(Value("WORKAREA", "Label"), label);
    const QSize cell(kCellWidth, kCellHeight);
    Save("WORKAREA", "FrameNormal", DrawCellFrame(cell, thumb, label, false));
    Save("WORKAREA", "FrameSelect", DrawCellFrame(cell, thumb, label, true));
    // Placeholders fill the thumbnail's rectangle; when the profile gives no valid one, 136 x 102
    // stands in.
    const QSize size = thumb.isValid() ? thumb.size() : QSize(136, 102);
    Save("WORKAREA", "WaveThumb", DrawPlaceholder(size, Placeholder::kWave));
    Save("WORKAREA", "FoldThumb", DrawPlaceholder(size, Placeholder::kFolder));
    Save("WORKAREA", "MP3Thumb", DrawPlaceholder(size, Placeholder::kMp3));
    Save("WORKAREA", "UnknownThumb", DrawPlaceholder(size, Placeholder::kUnknown));
    // Pairs of profile key and the text on the badge.
    const char* overlays[][2] = {{"OverBmp", "BMP"}, {"OverJpg", "JPG"}, {"OverAvi", "AVI"},
                                 {"OverWav", "WAV"}, {"OverAsf", "ASF"}, {"OverMP3", "MP3"}};
    for (const auto& o : overlays) Save("WORKAREA", o[0], DrawTypeBadge(o[1]));
  }

  void DrawSplashPicture() { Save("SPLASH", "Background", DrawSplash(QSize(520, 320))); }

  // Sounds and the progress clip: they have no double-resolution form.
  void DrawMedia() {
    const QString clip = Value("ProgressDialog", "Animate");
    if (!clip.isEmpty()) {
      const QString path = SkinPath(folder_, clip);
      QDir().mkpath(QFileInfo(path).absolutePath());
      QString error;
      // 24 frames at 16 per second last 1.5 seconds. Both sides of the size must stay even, or
      // WriteVideoClip refuses the frames.
      if (!WriteVideoClip(DrawProgressFrames(QSize(240, 40), 24), 16, path, &error))
        Fail("progress clip: " + error);
    }

    const int rate = 22050;
    // Buttons may share a sound file, so each name is written once. The first key that names a
    // file decides whether it holds the hover or the click sound.
    QSet<QString> written;
    for (const ButtonSection& b : ButtonSections()) {
      for (const char* key : {"EnterSound", "ClickSound"}) {
        const QString value = Value(b.section, key);
        if (value.isEmpty() || written.contains(value)) continue;
        written.insert(value);
        const QString path = SkinPath(folder_, value);
        QDir().mkpath(QFileInfo(path).absolutePath());
        const bool enter = QLatin1String(key) == QLatin1String("EnterSound");
        if (!WriteWav(enter ? HoverSound(rate) : ClickSound(rate), rate, path)) Fail("cannot write " + path);
      }
    }
  }

 private:
  QString profile_;
  QString folder_;
  bool failed_ = false;
};

// The picture reader handed to CheckSkin. With the imaging library built in, it is the program's
// own loader; otherwise Qt reads the file. A null image means that the file could not be read.
QImage LoadWithProgramLoader(const QString& path) {
  QImage image;
#ifdef TARSEL_SKINGEN_HAVE_IMAGING
  if (!LoadPictureBitmap(image, path)) return QImage();
#else
  QImageReader reader(path);
  image = reader.read();
#endif
  return image;
}

}  // namespace
}  // namespace tarsel::skingen

// Exit codes: 0 when all went well, 1 when drawing, writing or the final check failed, 2 for wrong
// arguments.
int main(int argc, char** argv) {
  // Qt picks its platform while QApplication is constructed, so this has to come before it. The
  // offscreen platform lets the tool run without a display; a value already set in the environment
  // wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  av_log_set_level(AV_LOG_ERROR);  // the encoders' notes are no use to someone running a build
  const QStringList args = QApplication::arguments();
  if (args.size() == 4 && args[1] == QLatin1String("--icons")) {
    QString error;
    if (tarsel::skingen::WriteAppIcons(args[2], args[3], &error)) return 0;
    std::fprintf(stderr, "skingen: %s\n", qPrintable(error));
    return 1;
  }
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: skingen PROFILE PROGRAM_FOLDER\n");
    return 2;
  }
  QString folder = QDir(args[2]).absolutePath();
  if (!folder.endsWith('/')) folder += '/';
  using namespace tarsel::skingen;
  Generator gen(QFileInfo(args[1]).absoluteFilePath(), folder);
  // Every bitmap at the profile's size and at twice that for screens of more than one device pixel per
  // pixel, each drawn from the same vector art (never one scaled from the other).
  for (int scale : {1, 2}) {
    // Lives for one pass of the loop, so the scale is back to 1 before DrawMedia runs.
    const ScopedRenderScale at(scale);
    gen.DrawViews();
    gen.DrawGrid();
    gen.DrawSplashPicture();
  }
  gen.DrawMedia();
  // The check reads the files back, so it runs only after everything could be written.
  if (gen.failed()) return 1;
  const QStringList problems = CheckSkin(QFileInfo(args[1]).absoluteFilePath(), folder, LoadWithProgramLoader);
  for (const QString& p : problems) std::fprintf(stderr, "skingen: %s\n", qPrintable(p));
  return problems.isEmpty() ? 0 : 1;
}
