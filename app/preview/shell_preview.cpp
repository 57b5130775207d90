// The picture of every skin button in its four looks (normal, hovered, pushed, disabled), as the
// program draws them: each button is a real skin button on its view's background, brought into each
// look by the events that bring it there (pointer in, left button down, disabled), and grabbed with
// the background around it.
//
//   shell_preview <program folder> <output PNG>
//
// The program folder holds Tarsel.INI and the skin. Exit status 1 when a button cannot be brought
// into a look or the picture cannot be written.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cstdio>
#include <memory>
#include <vector>

#include "imaging/install.h"
#include "platform/paths.h"
#include "skin/profile.h"
#include "skin/skin_bitmap.h"
#include "skin/skin_button.h"
#include "skin/view.h"

namespace tarsel {
namespace {

// A view that only paints its background and holds buttons; commands go nowhere.
class HostView : public CSkinView {
 public:
  explicit HostView(const QString& backgroundSection) {
    m_background = LoadSkinPicture(GetProfileString(backgroundSection, QStringLiteral("Background")));
    resize(m_background.isNull() ? QSize(960, 660) : m_background.size());
  }
  bool OnCommand(int) override { return true; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(227, 232, 239));
    m_background.Draw(p, QPoint(0, 0));
  }

 private:
  SkinPicture m_background;
};

struct Row {
  QString section;
  QImage looks[4];
};

// Runs the event loop until the button shows `wanted` (the hover notice comes on a timer) or a
// second has passed.
void Settle(CSkinButton* button, CSkinButton::Look wanted) {
  QElapsedTimer waited;
  waited.start();
  while (button->currentLook() != wanted && waited.elapsed() < 1000)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  QApplication::processEvents();  // the repaint of the new look
}

// Brings the button into each look in turn and grabs it there; false when a look is not reached.
bool GrabLooks(HostView& view, CSkinButton* button, Row& row) {
  const QRect place = button->geometry();
  const QPointF inside(place.width() / 2.0, place.height() / 2.0);
  using Look = CSkinButton::Look;
  bool ok = true;
  button->setEnabled(true);  // some buttons start disabled, as their profile says
  auto grab = [&](Look look) {
    Settle(button, look);
    if (button->currentLook() != look) {
      std::fprintf(stderr, "look %d not reached (shows %d)\n", static_cast<int>(look),
                   static_cast<int>(button->currentLook()));
      ok = false;
    }
    row.looks[static_cast<int>(look)] = view.grab(place).toImage();
  };
  grab(Look::Normal);
  QEnterEvent enter(inside, button->mapTo(&view, inside), button->mapToGlobal(inside));
  QCoreApplication::sendEvent(button, &enter);
  grab(Look::Hovered);
  QMouseEvent press(QEvent::MouseButtonPress, inside, button->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(button, &press);
  grab(Look::Pushed);
  // Let go outside the button, so that nothing is clicked, then leave.
  const QPointF outside(-5, -5);
  QMouseEvent release(QEvent::MouseButtonRelease, outside, button->mapToGlobal(outside), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(button, &release);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(button, &leave);
  button->setEnabled(false);
  grab(Look::Disabled);
  button->setEnabled(true);
  return ok;
}

}  // namespace
}  // namespace tarsel

int main(int argc, char** argv) {
  using namespace tarsel;
  QApplication qapp(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: shell_preview <program folder> <output PNG>\n");
    return 2;
  }
  SetProgramFolderForTesting(QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + '/');
  SetExecutableBaseNameForTesting(QStringLiteral("Tarsel"));
  InstallPictureLoaders();

  // Each button on the view it belongs to, in the order the views create them.
  const struct {
    const char* background;
    std::vector<const char*> sections;
  } views[] = {
      {"DSC_VIEW",
       {"BTN_HIDDEN", "BTN_CLOSE", "BTN_LOGO", "BTN_DSC_LIVE", "BTN_DSC_DV", "BTN_DSC_TRANSFER", "BTN_DSC_ENHANCEMENT",
        "BTN_DSC_SELECTALL", "BTN_DSC_DELETE", "BTN_DSC_MAIL", "BTN_DSC_SAVEAS", "BTN_SLD_PREV", "BTN_SLD_NEXT",
        "BTN_SLD_PLAY", "BTN_SLD_STOP", "BTN_SLD_PAUSE"}},
      {"LIVE_VIEW",
       {"BTN_LIVE_DV", "BTN_LIVE_LIVE", "BTN_LIVE_PREVIEW", "BTN_LIVE_SNAPSHOT", "BTN_LIVE_VIDEORECORD",
        "BTN_LIVE_STOPRECORD", "BTN_LIVE_VIDEOFORMAT", "BTN_LIVE_VIDEOSOURCE", "BTN_LIVE_SETTING"}},
  };
  std::vector<Row> rows;
  bool allReached = true;
  int id = 2000;
  for (const auto& v : views) {
    HostView view(QString::fromLatin1(v.background));
    view.show();
    std::vector<std::unique_ptr<CSkinButton>> buttons;
    for (const char* section : v.sections) {
      buttons.push_back(std::make_unique<CSkinButton>());
      if (!AddSkinButton(&view, *buttons.back(), id++, QString::fromLatin1(section))) {
        std::fprintf(stderr, "%s: the skin does not load\n", section);
        allReached = false;
        continue;
      }
    }
    QApplication::processEvents();
    for (size_t i = 0; i < buttons.size(); ++i) {
      CSkinButton* b = buttons[i].get();
      if (!b->isVisible()) continue;
      Row row;
      row.section = QString::fromLatin1(v.sections[i]);
      if (!GrabLooks(view, b, row)) {
        std::fprintf(stderr, "%s: a look was not reached\n", qPrintable(row.section));
        allReached = false;
      }
      rows.push_back(row);
    }
  }

  // The sheet: one row per button, its name, then the four looks under their headings.
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(13);
  const QFontMetrics fm(font);
  const int nameWidth = fm.horizontalAdvance(QStringLiteral("BTN_LIVE_VIDEORECORD")) + 24;
  int cell = 0, height = fm.height() + 20;
  for (const Row& r : rows)
    for (const QImage& img : r.looks) cell = std::max(cell, img.width() + 16);
  for (const Row& r : rows) {
    int h = 0;
    for (const QImage& img : r.looks) h = std::max(h, img.height());
    height += h + 10;
  }
  QImage sheet(nameWidth + 4 * cell + 8, height + 8, QImage::Format_RGB32);
  sheet.fill(QColor(248, 250, 252));
  QPainter p(&sheet);
  p.setFont(font);
  p.setPen(QColor(45, 55, 72));
  const char* headings[4] = {"normal", "hovered", "pushed", "disabled"};
  for (int i = 0; i < 4; ++i)
    p.drawText(QRect(nameWidth + i * cell, 8, cell, fm.height()), Qt::AlignCenter, QString::fromLatin1(headings[i]));
  int y = fm.height() + 20;
  for (const Row& r : rows) {
    int h = 0;
    for (const QImage& img : r.looks) h = std::max(h, img.height());
    p.drawText(QRect(12, y, nameWidth, h), Qt::AlignVCenter | Qt::AlignLeft, r.section);
    for (int i = 0; i < 4; ++i) {
      const QImage& img = r.looks[i];
      p.drawImage(nameWidth + i * cell + (cell - img.width()) / 2, y + (h - img.height()) / 2, img);
    }
    y += h + 10;
  }
  p.end();
  if (rows.empty() || !sheet.save(QString::fromLocal8Bit(argv[2]))) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return allReached ? 0 : 1;
}
