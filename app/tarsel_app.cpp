#include "app/tarsel_app.h"

#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "app/about_window.h"
#include "app/command_line.h"
#include "app/main_frame.h"
#include "app/single_instance.h"
#include "platform/processors.h"
#include "skin/skin_bitmap.h"
#include "skin/view.h"

#ifdef TARSEL_HAVE_IMAGING
#include "imaging/install.h"
#endif
#ifdef TARSEL_HAVE_DSC_VIEW
#include "album/dsc_view.h"
#endif
#ifdef TARSEL_HAVE_CAMERA_DRIVES
#include "album/camera_drives.h"
#endif
#ifdef TARSEL_HAVE_DEVICE_DISCOVERY
#include "capture/devices/device_discovery.h"
#include "capture/engine/camera_choice.h"
#endif
#ifdef TARSEL_HAVE_LIVE_VIEW
#include "capture/ui/live_view.h"
#include "capture/service/orderly_exit.h"
#include "capture/service/recording_repair.h"
#endif

namespace tarsel {
namespace {

void RegisterViews() {
#ifdef TARSEL_HAVE_DSC_VIEW
  RegisterViewClass(QString::fromLatin1(kDscViewClass), [](QWidget* parent) { return new CDscView(parent); });
#endif
#ifdef TARSEL_HAVE_LIVE_VIEW
  RegisterViewClass(QString::fromLatin1(kLiveViewClass), [](QWidget* parent) { return new CLiveView(parent); });
  // A recording cut off before (a crash, a pulled plug) is mended before new ones are made.
  SetLiveViewOpenedHook([](QWidget* view) { RepairUnfinishedAlbumRecordings(view); });
#endif
#if defined(TARSEL_HAVE_DSC_VIEW) && defined(TARSEL_HAVE_DEVICE_DISCOVERY)
  SetWebcamQueries({[] { return IsPcCameraPresent(); },
                      [] {
                        CaptureDeviceList video;
                        ListVideoDevices(video);
                        QStringList names;
                        for (const CaptureDevice& d : video) names << d.friendlyName;
                        return names;
                      }});
#endif
}

// The camera questions of the frame's tick, answered by the libraries that know them.
FrameQueries CameraQueries() {
  FrameQueries q;
#ifdef TARSEL_HAVE_CAMERA_DRIVES
  q.isCameraDiskPresent = [] { return IsCameraDiskPresent(); };
#endif
#ifdef TARSEL_HAVE_DEVICE_DISCOVERY
  q.isPcCameraPresent = [] { return IsPcCameraPresent(); };
#endif
#ifdef TARSEL_HAVE_LIVE_VIEW
  // The live view's own engine, when the frame shows the live view.
  q.isGraphBuilt = [] {
    auto* frame = qobject_cast<CMainFrame*>(AppMainWindow());
    auto* live = frame ? qobject_cast<CLiveView*>(frame->currentView()) : nullptr;
    return live && live->engine().IsGraphBuilt();
  };
#else
  // No capture engine in this build: a preview graph is never built.
  q.isGraphBuilt = [] { return false; };
#endif
  return q;
}

}  // namespace

CTarselApp::CTarselApp() = default;
CTarselApp::~CTarselApp() {
  SetAppMainWindow(nullptr);
}

bool CTarselApp::InitInstance(const QStringList& args) {
  instance_ = std::make_unique<SingleInstance>();
  if (!instance_->Claim()) return false;

  EnableAboutWindow(ShowSplashFromCommandLine(args));
  InstallAboutWindow();
#ifdef TARSEL_HAVE_IMAGING
  InstallPictureLoaders();
#endif
  RegisterViews();

  // The profile path is derived from the executable (platform/paths); nothing is read before here.
  frame_ = std::make_unique<CMainFrame>(CameraQueries());
  SetAppMainWindow(frame_.get());
  if (!frame_->LoadFrame()) return false;

  QObject::connect(instance_.get(), &SingleInstance::activationRequested, frame_.get(), [f = frame_.get()] {
    if (f->isMinimized())
      f->showNormal();
    f->raise();
    f->activateWindow();
  });

  PlaceFrame(*frame_);
  frame_->show();
#ifdef TARSEL_HAVE_LIVE_VIEW
  // Recordings a crash or a power cut left unfinished are repaired in the background.
  RepairUnfinishedAlbumRecordings(frame_.get());
  // A logout, a shutdown, Ctrl-C or a lost display stop a running recording and finish its file
  // before the program ends; the frame and its views then go down as after the close button.
  InstallOrderlyExit();
#endif
  return true;
}

void PrefetchFirstViewBitmaps() {
  // Everything but the live view's, whose bitmaps load when it is first shown.
  PrefetchPictures(ProfileBitmapPaths({QStringLiteral("LIVE_"), QStringLiteral("BTN_LIVE_"), QStringLiteral("TEXT_LIVE_")}),
                   std::clamp(UsableProcessorCount() - 1, 1, 3));
}

void PlaceFrame(CMainFrame& frame) {
  // The frame takes its view's size at (0, 0) and the DSC outline, then is centred on the screen.
  frame.FitToView();
  frame.move(0, 0);
  if (frame.logic().mode() == FrameMode::Dsc) frame.ApplyMask(QStringLiteral("DSC_VIEW"));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect avail = screen->availableGeometry();
    frame.move(avail.center() - QPoint(frame.width() / 2, frame.height() / 2));
  }
}

}  // namespace tarsel
