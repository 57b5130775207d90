// Screenshots of the application shell under Xvfb: the shaped main frame with the skin's buttons,
// the buttons' hovered, pushed and disabled looks, and the About window.
//
//   shell_preview <program folder> <output folder>
//
// The program folder holds Tarsel.INI and the skin. When this build has no still-camera view, a
// plain skinned view stands in for it: its background and the still-camera buttons of the profile.

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <vector>

#include "app/about_window.h"
#include "app/main_frame.h"
#include "app/tarsel_app.h"
#include "imaging/install.h"
#include "platform/paths.h"
#include "skin/skin_bitmap.h"
#include "skin/profile.h"
#include "skin/skin_button.h"
#include "skin/view.h"

namespace tarsel {
namespace {

struct ButtonSpec {
  const char* section;
  int id;
};
constexpr ButtonSpec kButtons[] = {
    {"BTN_HIDDEN", 1100},         {"BTN_CLOSE", 1101},       {"BTN_LOGO", 1102},
    {"BTN_DSC_LIVE", 1011},       {"BTN_DSC_DV", 1028},      {"BTN_DSC_TRANSFER", 1001},
    {"BTN_DSC_ENHANCEMENT", 1010}, {"BTN_DSC_SELECTALL", 1008}, {"BTN_DSC_DELETE", 1009},
    {"BTN_DSC_MAIL", 1007},       {"BTN_DSC_SAVEAS", 1006},
};

class PreviewView : public CSkinView {
 public:
  using CSkinView::CSkinView;
  std::vector<std::unique_ptr<CSkinButton>> buttons;

  void OnInitialUpdate() override {
    m_background = LoadSkinBitmap(GetProfileString("DSC_VIEW", "Background"));
    resize(m_background.isNull() ? QSize(640, 480) : m_background.size());
    for (const ButtonSpec& b : kButtons) {
      buttons.push_back(std::make_unique<CSkinButton>());
      AddSkinButton(this, *buttons.back(), b.id, b.section);
    }
  }
  bool OnCommand(int id) override {
    switch (id) {
      case 1100: window()->showMinimized(); return true;
      case 1101: PostCommand(window(), 57665); return true;
      case 1102: ShowAboutWindow(this); return true;
      default: return false;
    }
  }
  CSkinButton* Button(int id) {
    for (auto& b : buttons)
      if (b->id() == id) return b.get();
    return nullptr;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawImage(0, 0, m_background);
  }

 private:
  QImage m_background;
};

void Grab(const QString& path) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) screen->grabWindow(0).save(path);
}

}  // namespace
}  // namespace tarsel

int main(int argc, char** argv) {
  using namespace tarsel;
  QApplication qapp(argc, argv);
  if (argc < 3) return 2;
  SetProgramFolderForTesting(QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + '/');
  SetExecutableBaseNameForTesting(QStringLiteral("Tarsel"));
  const QString out = QDir(QString::fromLocal8Bit(argv[2])).absolutePath() + '/';
  InstallPictureLoaders();
  RegisterViewClass(QStringLiteral("CDscView"), [](QWidget* p) { return new PreviewView(p); });

  CTarselApp app;
  if (!app.InitInstance({})) return 1;
  CMainFrame* frame = app.mainFrame();
  auto* view = dynamic_cast<PreviewView*>(frame->currentView());

  QTimer::singleShot(1500, [=] {
    Grab(out + "shell-frame.png");
    if (view) {
      // Hovered, pushed and disabled looks side by side.
      if (CSkinButton* b = view->Button(1101)) {
        QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
        QCoreApplication::sendEvent(b, &enter);
      }
      if (CSkinButton* b = view->Button(1010)) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), b->mapToGlobal(QPointF(3, 3)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(b, &press);
      }
      if (CSkinButton* b = view->Button(1009)) b->setEnabled(false);
      if (CSkinButton* b = view->Button(1011)) {
        QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
        QCoreApplication::sendEvent(b, &enter);
      }
    }
  });
  QTimer::singleShot(2500, [=] { Grab(out + "shell-buttons.png"); });
  QTimer::singleShot(3000, [=] { PostCommand(frame, 1102); });
  QTimer::singleShot(4500, [=] {
    Grab(out + "shell-about.png");
    QApplication::quit();
  });
  return QApplication::exec();
}
