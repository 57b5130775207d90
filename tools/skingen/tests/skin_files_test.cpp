// The shipped skin as the build leaves it beside the executable: the profile parses, every file it
// names loads, the layout fits the views and the looks of every button are told apart.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QSet>
#include <QTemporaryDir>
#include <cmath>

#include "skin/profile.h"
#include "skin/skin_bitmap.h"
#include "tools/skingen/art.h"
#include "tools/skingen/skin_check.h"
#include "tools/skingen/skin_layout.h"
#include "tools/skingen/tests/shipped_skin.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tarsel::skingen {
namespace {


// Reads the built profile and its pictures, and holds them against the design that ButtonSections
// and the caption styles describe. Value looks a key up in the profile, and Bitmap turns such a
// value into a path and decodes it with Load, the same loader that is handed to CheckSkin. The
// tests share no state beyond those files, so they can run in any order. SkinCopy does its writing
// in a temporary folder, which lets the tests spoil a skin while the built one stays as it is.
QString Value(const QString& section, const QString& key) { return GetPrivateProfileString(kProfile, section, key); }
QImage Bitmap(const QString& section, const QString& key) { return Load(SkinPath(kFolder, Value(section, key))); }

// Mean absolute difference of two equally sized pictures, per channel, 0..255.
double Difference(const QImage& a, const QImage& b) {
  // With both pictures in one format without alpha, the sum depends on red, green and blue alone.
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  // Unequal sizes give the top of the scale, and the loops below may then read y with x's bounds.
  if (x.size() != y.size()) return 255;
  double sum = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int col = 0; col < x.width(); ++col) {
      const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  // Two pixels of which one differs by 30 in red give 30 / (3 * 2 * 1) = 5. Two null pictures have
  // equal sizes, so they get here and yield 0/0, a NaN, which fails the EXPECT_GT comparisons
  // below.
  return sum / (3.0 * x.width() * x.height());
}

// The top byte of a QRgb is alpha, so it is masked off before comparing. In the masks white means
// outside the shape. The point must lie within the mask.
bool IsWhite(const QImage& mask, int x, int y) { return (mask.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF; }

TEST(ShippedSkin, EveryKeyParsesAndEveryFileLoads) {
  // CheckSkin returns one text per problem, so an empty list is the pass and a failure prints the
  // whole list at once.
  const QStringList problems = CheckSkin(kProfile, kFolder, Load);
  EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
}

// A copy of the shipped skin folder, with the profile's text at hand for mutations.
class SkinCopy {
 public:
  // Copies the files that lie directly in skin/, without descending into subfolders. The profile
  // is only read into memory here; Check writes it to the copy.
  SkinCopy() {
    QDirIterator it(kFolder + "skin", QDir::Files);
    // QFile::copy creates no folders, so the target has to exist before the loop.
    QDir(dir_.path()).mkpath("skin");
    while (it.hasNext()) {
      const QString from = it.next();
      QFile::copy(from, dir_.path() + "/skin/" + it.fileName());
    }
    QFile f(kProfile);
    f.open(QIODevice::ReadOnly);
    profile_ = QString::fromUtf8(f.readAll());
  }
  QString folder() const { return dir_.path() + "/"; }
  QString profilePath() const { return folder() + "Tarsel.INI"; }
  // Changes each occurrence in the text held in memory, and the file follows at the next Check. A
  // text that is not found changes nothing, so the case relying on it fails for want of its
  // expected problem.
  void Replace(const QString& from, const QString& to) { profile_.replace(from, to); }
  // Writes the profile as it now stands and then runs the same check as for the shipped skin, so
  // edits to the text and to the files count together.
  QStringList Check() {
    QFile f(profilePath());
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(profile_.toUtf8());
    // Closing flushes the text to disk; CheckSkin opens the profile by its path and would
    // otherwise miss what is still buffered.
    f.close();
    return CheckSkin(profilePath(), folder(), Load);
  }

 private:
  // Removes the folder along with the object, so one case's damage does not reach the next.
  QTemporaryDir dir_;
  QString profile_;
};

TEST(ShippedSkin, CheckReportsBrokenSkins) {
  {
    // The control for the cases below: if copying alone caused problems, a report after spoiling
    // would prove nothing.
    SkinCopy copy;
    EXPECT_TRUE(copy.Check().isEmpty()) << "an unchanged copy is complete";
  }
  struct Case {
    const char* what;
    // Runs before Check and may damage the copied files, the profile's text or both.
    std::function<void(SkinCopy&)> spoil;
    // A part of the report, not the whole of it: one edit may spoil several sections, as with
    // ClickSound, whose expected text therefore names no section.
    const char* expected;
  };
  // Each case breaks one kind of rule: presence, decoding, number format, colour range, matching
  // sizes or sound type. The limit 16777215 in the colour message is 0xFFFFFF, the largest 24-bit
  // value.
  const Case cases[] = {
      {"missing bitmap", [](SkinCopy& c) { QFile::remove(c.folder() + "skin/DeleteHovered.bmp"); },
       "[BTN_DSC_DELETE] Hovered=skin\\DeleteHovered.bmp: no such file"},
      {"truncated bitmap",
       [](SkinCopy& c) { QFile::resize(c.folder() + "skin/FrameSelect.bmp", 30); },
       "[WORKAREA] FrameSelect=skin\\FrameSelect.bmp: does not load"},
      {"blank before the comma", [](SkinCopy& c) { c.Replace("Location=260,72", "Location=260 ,72"); },
       "[WORKAREA] Location=260 ,72: not a point x,y"},
      {"three numbers for a rectangle", [](SkinCopy& c) { c.Replace("CameraRect=24,80,640,480", "CameraRect=24,80,640"); },
       "[LIVE_VIEW] CameraRect=24,80,640: not a rectangle x,y,w,h"},
      {"colour by name", [](SkinCopy& c) { c.Replace("LabelColor=4732717", "LabelColor=navy"); },
       "[WORKAREA] LabelColor=navy: not a colour 0..16777215"},
      {"mask of another button",
       [](SkinCopy& c) { c.Replace("Mask=skin\\LogoMask.bmp", "Mask=skin\\HiddenMask.bmp"); },
       "[BTN_LOGO] Mask is 28x28 but Normal is 40x40"},
      {"sound that is no WAV",
       [](SkinCopy& c) { QFile::copy(c.folder() + "skin/CloseMask.bmp", c.folder() + "skin/Fake.wav");
                         // The copied file exists under the new name but holds a bitmap, so the
                         // check has to look at the content and not at the extension.
                         c.Replace("ClickSound=skin\\Click.wav", "ClickSound=skin\\Fake.wav"); },
       "ClickSound=skin\\Fake.wav: not a WAV file"},
  };
  for (const Case& c : cases) {
    SkinCopy copy;
    c.spoil(copy);
    const QStringList problems = copy.Check();
    EXPECT_TRUE(problems.join('\n').contains(QString::fromUtf8(c.expected))) << c.what << ":\n"
                                                                           << problems.join('\n').toStdString();
  }
}

TEST(ShippedSkin, LayoutFitsTheViews) {
  const QImage dsc = Bitmap("DSC_VIEW", "Background");
  const QImage live = Bitmap("LIVE_VIEW", "Background");
  // A null background has an empty rectangle that contains nothing, so going on would report each
  // item as leaving the view.
  ASSERT_FALSE(dsc.isNull());
  ASSERT_FALSE(live.isNull());
  const QRect dscArea = dsc.rect(), liveArea = live.rect();

  QList<QPair<QString, QRect>> dscRects, liveRects;
  for (const ButtonSection& b : ButtonSections()) {
    QPoint at;
    ASSERT_TRUE(ParsePoint(Value(b.section, "Location"), at)) << b.section;
    // The profile gives only the corner of a button; its size is that of the Normal bitmap.
    const QRect r(at, Bitmap(b.section, "Normal").size());
    // Two separate tests, since a button may be in both views and must then fit among the
    // neighbours in each.
    if (b.dscView) dscRects.append({b.section, r});
    if (b.liveView) liveRects.append({b.section, r});
  }
  QRect tree, thumb, label, camera, viewer, dscStatus, liveStatus;
  QPoint grid;
  ASSERT_TRUE(ParseRect(Value("DIRECTORYTREE", "Location"), tree));
  ASSERT_TRUE(ParsePoint(Value("WORKAREA", "Location"), grid));
  ASSERT_TRUE(ParseRect(Value("WORKAREA", "Thumbnail"), thumb));
  ASSERT_TRUE(ParseRect(Value("WORKAREA", "Label"), label));
  ASSERT_TRUE(ParseRect(Value("LIVE_VIEW", "CameraRect"), camera));
  ASSERT_TRUE(ParseRect(Value("WND_SLD_VIEWER", "WindowRect"), viewer));
  ASSERT_TRUE(ParseRect(Value("TEXT_DSC_STATUS", "LabelRect"), dscStatus));
  ASSERT_TRUE(ParseRect(Value("TEXT_LIVE_STATUS", "LabelRect"), liveStatus));
  const QSize cell = Bitmap("WORKAREA", "FrameNormal").size();
  // The 2 and 3 stand in when the profile does not give the key.
  const int rows = GetPrivateProfileInt(kProfile, "WORKAREA", "Rows", 2);
  const int cols = GetPrivateProfileInt(kProfile, "WORKAREA", "Columns", 3);
  // The grid is taken as cells set edge to edge: cells of 100x80 in 3 columns and 2 rows would
  // cover 300x160.
  const QRect cells(grid, QSize(cell.width() * cols, cell.height() * rows));
  // The viewer's rectangle is left out of this list on purpose, because it has to overlap the
  // grid, as checked further down.
  dscRects.append({"DIRECTORYTREE", tree});
  dscRects.append({"WORKAREA", cells});
  dscRects.append({"TEXT_DSC_STATUS", dscStatus});
  liveRects.append({"CameraRect", camera});
  liveRects.append({"TEXT_LIVE_STATUS", liveStatus});

  for (const auto& [rects, area] : {std::pair{dscRects, dscArea}, std::pair{liveRects, liveArea}}) {
    for (int i = 0; i < rects.size(); ++i) {
      EXPECT_TRUE(area.contains(rects[i].second)) << rects[i].first.toStdString() << " leaves the view";
      // Starting at i + 1 meets each pair once and never a rectangle with itself. Touching edges
      // are allowed: a rectangle 10 wide at x 0 ends at pixel 9 and does not intersect one
      // starting at 10.
      for (int j = i + 1; j < rects.size(); ++j)
        EXPECT_FALSE(rects[i].second.intersects(rects[j].second))
            << rects[i].first.toStdString() << " overlaps " << rects[j].first.toStdString();
    }
  }
  // Thumbnail and Label are relative to their cell, so they are compared with a cell placed at 0,0
  // and not with the grid's place in the view.
  EXPECT_TRUE(QRect(QPoint(0, 0), cell).contains(thumb)) << "thumbnail outside its cell";
  EXPECT_TRUE(QRect(QPoint(0, 0), cell).contains(label)) << "label outside its cell";
  EXPECT_FALSE(thumb.intersects(label)) << "the picture would cover the name";
  EXPECT_TRUE(viewer.contains(cells)) << "the picture viewer should cover the grid it replaces";
  EXPECT_TRUE(dscArea.contains(viewer));
  // The grid above was computed from FrameNormal; equal sizes make it hold for selected cells too.
  EXPECT_EQ(Bitmap("WORKAREA", "FrameSelect").size(), cell);
}

TEST(ShippedSkin, OutlinesAreShaped) {
  for (const char* view : {"DSC_VIEW", "LIVE_VIEW"}) {
    const QImage mask = Bitmap(view, "Mask");
    ASSERT_FALSE(mask.isNull()) << view;
    const int w = mask.width(), h = mask.height();
    for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
      EXPECT_TRUE(IsWhite(mask, corner.x(), corner.y())) << view << " corner is inside the window";
    EXPECT_FALSE(IsWhite(mask, w / 2, h / 2)) << view;
    // Together with the white corners this shows that the corners are cut off, rather than a white
    // margin running along the whole top.
    EXPECT_FALSE(IsWhite(mask, w / 2, 0)) << view << " top edge must stay inside";
  }
  for (const ButtonSection& b : ButtonSections()) {
    // Other shapes may fill their bitmap right into the corners, so the corner test applies to
    // round ones only.
    if (!IsRound(b.art.shape)) continue;
    const QImage mask = Bitmap(b.section, "Mask");
    ASSERT_FALSE(mask.isNull()) << b.section;
    EXPECT_TRUE(IsWhite(mask, 0, 0)) << b.section;
    EXPECT_FALSE(IsWhite(mask, mask.width() / 2, mask.height() / 2)) << b.section;
  }
}

// A look as the user sees it: the bitmap with the caption the program writes over it.
QImage WithCaption(const QImage& bitmap, const ButtonArt& art, int look) {
  QImage out = bitmap.convertToFormat(QImage::Format_RGB32);
  const CaptionStyle style = ButtonCaptionStyle(art);
  // Nothing to write, or a null picture, which QPainter cannot paint on.
  if (art.caption.isEmpty() || out.isNull()) return out;
  QPainter p(&out);
  QFont font(QString::fromLatin1(kCaptionFont));
  // A size in pixels keeps the text the same whatever resolution the image reports.
  font.setPixelSize(style.pixelSize);
  font.setWeight(QFont::Weight(style.weight));
  p.setFont(font);
  // The look is an index in the order Normal, Hovered, Pushed, Disabled, so it must stay within
  // 0..3.
  p.setPen(style.colors[look]);
  // Look 2 is Pushed, where the caption moves with the button.
  const QRect box = look == 2 ? style.rect.translated(style.pushShift) : style.rect;
  p.drawText(box, (style.align == "left" ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter, art.caption);
  return out;
}

TEST(ShippedSkin, ButtonLooksAreToldApart) {
  for (const ButtonSection& b : ButtonSections()) {
    // The position in this array, the number passed to WithCaption and the names below must agree,
    // as the number picks the caption's colour.
    const QImage looks[] = {WithCaption(Bitmap(b.section, "Normal"), b.art, 0),
                            WithCaption(Bitmap(b.section, "Hovered"), b.art, 1),
                            WithCaption(Bitmap(b.section, "Pushed"), b.art, 2),
                            WithCaption(Bitmap(b.section, "Disabled"), b.art, 3)};
    const char* names[] = {"Normal", "Hovered", "Pushed", "Disabled"};
    // Four looks make six pairs. Captions are included, so a difference in their colour or
    // position counts too.
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j)
        EXPECT_GT(Difference(looks[i], looks[j]), 2.0) << b.section << ": " << names[i] << " and " << names[j]
                                                       << " look alike";
  }
  EXPECT_GT(Difference(Bitmap("WORKAREA", "FrameNormal"), Bitmap("WORKAREA", "FrameSelect")), 8.0)
      << "a selected cell must stand out";
}

// The profile's captions are the design's: the program draws them where the design has them, in
// its colours, and the bitmaps under them carry no text (a caption baked into a bitmap would stay
// English under a translated one).
TEST(ShippedSkin, CaptionsAreDrawnByTheProgramWhereTheDesignHasThem) {
  auto check = [](const QString& section, const QString& text, const CaptionStyle& style) {
    // Adds the section to the failures below, which would otherwise point at the same lines for
    // each caller.
    SCOPED_TRACE(section.toStdString());
    EXPECT_EQ(Value(section, "Caption"), text);
    QRect rect;
    // A failure here leaves the lambda only; the test goes on with the next section.
    ASSERT_TRUE(ParseRect(Value(section, "CaptionRect"), rect));
    EXPECT_EQ(rect, style.rect);
    EXPECT_EQ(Value(section, "CaptionFont"), QString::fromLatin1(kCaptionFont));
    EXPECT_EQ(Value(section, "CaptionSize").toInt(), style.pixelSize);
    EXPECT_EQ(Value(section, "CaptionWeight").toInt(), style.weight);
    EXPECT_EQ(Value(section, "CaptionAlign"), style.align);
    const char* keys[4] = {"CaptionColor", "CaptionHoverColor", "CaptionPushedColor", "CaptionDisabledColor"};
    for (int i = 0; i < 4; ++i) {
      const QString v = Value(section, keys[i]);
      const QColor want = style.colors[i];
      // An empty colour key for a look falls back to CaptionColor, so the profile may omit those
      // that do not differ.
      EXPECT_EQ(v.isEmpty() ? ColorFromRef(Value(section, "CaptionColor").toInt()) : ColorFromRef(v.toInt()), want)
          << keys[i];
    }
  };
  check("DSC_VIEW", "Camera disk and album", HeaderCaptionStyle());
  check("LIVE_VIEW", "Live camera", HeaderCaptionStyle());
  int captioned = 0;
  for (const ButtonSection& b : ButtonSections()) {
    if (b.art.caption.isEmpty()) {
      // Keeps the profile from giving a caption to a button that the design leaves bare.
      EXPECT_TRUE(Value(b.section, "Caption").isEmpty()) << b.section;
      continue;
    }
    ++captioned;
    const CaptionStyle style = ButtonCaptionStyle(b.art);
    check(b.section, b.art.caption, style);
    // Under the caption, a bitmap without text: each row of the caption's box keeps to very few
    // colours (the card's fill and its border), where glyphs would bring many shades.
    const QImage normal = Bitmap(b.section, "Normal").convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(normal.isNull()) << b.section;
    // Clipped to the bitmap, so that the pixel reads below stay inside it.
    QRect box = style.rect.intersected(normal.rect());
    const int midRow = box.center().y();
    QSet<QRgb> shades;
    // Samples the box's middle row, which a vertically centred line of text would cross, and
    // leaves out the ends. For a box from 10 to 109 it reads x 14 to 104.
    for (int x = box.left() + 4; x < box.right() - 4; ++x) shades.insert(normal.pixel(x, midRow));
    EXPECT_LE(shades.size(), 3) << b.section << ": text in the bitmap under the caption";
  }
  // Guards against a design list without captions, for which the loop would pass without checking
  // anything.
  EXPECT_GE(captioned, 10);
}

TEST(ShippedSkin, ProgressClipHasFrames) {
  const QByteArray path = QFile::encodeName(SkinPath(kFolder, Value("ProgressDialog", "Animate")));
  AVFormatContext* raw = nullptr;
  ASSERT_EQ(avformat_open_input(&raw, path.constData(), nullptr, nullptr), 0);
  // From here ctx closes the file, also when an ASSERT below returns early.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> ctx(raw, [](AVFormatContext* c) {
    avformat_close_input(&c);
  });
  // Reads ahead in the clip to fill in stream parameters that its header may lack, so it comes
  // before codecpar is used.
  ASSERT_GE(avformat_find_stream_info(ctx.get(), nullptr), 0);
  const int video = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  ASSERT_GE(video, 0);
  EXPECT_EQ(ctx->streams[video]->codecpar->width, 240);
  int packets = 0;
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> pkt(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  while (av_read_frame(ctx.get(), pkt.get()) >= 0) {
    // The comparison adds 1 for a packet of the video stream and 0 for others, such as sound.
    packets += pkt->stream_index == video;
    // Releases the packet's data before the next read reuses the packet.
    av_packet_unref(pkt.get());
  }
  EXPECT_GT(packets, 8) << "an animation needs frames to move";
}

}  // namespace
}  // namespace tarsel::skingen
