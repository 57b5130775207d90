#include "app/tarsel_app.h"

#include <QGuiApplication>
#include <QIcon>
#include <QScreen>

#include "app/about_window.h"
#include "app/command_line.h"
#include "app/main_frame.h"
#include "app/single_instance.h"

namespace tarsel {

CTarselApp::CTarselApp() = default;
CTarselApp::~CTarselApp() = default;

bool CTarselApp::InitInstance(const QStringList& args) {
  instance_ = std::make_unique<SingleInstance>();
  if (!instance_->Claim()) return false;

  EnableAboutWindow(ShowSplashFromCommandLine(args));

  // The profile path is derived from the executable (platform/paths); nothing is read before here.
  frame_ = std::make_unique<CMainFrame>();
  if (!frame_->LoadFrame()) return false;
  frame_->setWindowIcon(QIcon::fromTheme(QStringLiteral("camera-photo")));

  QObject::connect(instance_.get(), &SingleInstance::activationRequested, frame_.get(), [f = frame_.get()] {
    if (f->isMinimized())
      f->showNormal();
    f->raise();
    f->activateWindow();
  });

  // Initial placement: the frame takes its view's size at (0, 0), the DSC mask shape, then is centred.
  if (QWidget* view = frame_->currentView()) frame_->setFixedSize(view->size());
  frame_->move(0, 0);
  frame_->ApplyMask(QStringLiteral("DSC_VIEW"));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect avail = screen->availableGeometry();
    frame_->move(avail.center() - QPoint(frame_->width() / 2, frame_->height() / 2));
  }
  frame_->show();
  return true;
}

}  // namespace tarsel
