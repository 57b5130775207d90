#include "album/dsc_view.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPaintEvent>
#include <QTimer>
#include <QTimerEvent>
#include <QWheelEvent>

#include "album/camera_drives.h"
#include "album/directory_tree.h"
#include "album/enhancement_dlg.h"
#include "album/slide_timer_dlg.h"
#include "album/slide_viewer.h"
#include "imaging/loaders.h"
#include "imaging/mailer.h"
#include "imaging/thumb_cache.h"
#include "imaging/thumbnail_grid.h"
#include "platform/camera_source.h"
#include "platform/camera_store.h"
#include "platform/device_events.h"
#include "platform/drives.h"
#include "platform/message_box.h"
#include "platform/modal.h"
#include "platform/native_file.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "platform/volume_watch.h"
#include "skin/drawing.h"
#include "skin/profile.h"
#include "skin/skin_bitmap.h"
#include "skin/skin_button.h"
#include "skin/skin_label.h"
#include "skin/translate.h"

namespace tarsel {

namespace {

WebcamQueries& Webcam() {
  static WebcamQueries queries;
  return queries;
}

bool IsWebcamPresent() { return Webcam().isPresent && Webcam().isPresent(); }

struct ButtonSpec {
  const char* section;
  int id;
};

// The view's buttons in the order they are created.
constexpr ButtonSpec kButtons[] = {
    {"BTN_HIDDEN", kIdHidden},           {"BTN_CLOSE", kIdClose},
    {"BTN_LOGO", kIdLogo},               {"BTN_DSC_LIVE", kIdDscLive},
    {"BTN_DSC_DV", kIdDscDv},            {"BTN_DSC_TRANSFER", kIdSlideShowOpen},
    {"BTN_DSC_ENHANCEMENT", kIdDscEnhancement}, {"BTN_DSC_SELECTALL", kIdDscSelectAll},
    {"BTN_DSC_DELETE", kIdDscDelete},    {"BTN_DSC_MAIL", kIdDscMail},
    {"BTN_DSC_SAVEAS", kIdDscSaveAs},    {"BTN_SLD_PREV", kIdSlidePrevious},
    {"BTN_SLD_NEXT", kIdSlideNext},      {"BTN_SLD_PLAY", kIdSlidePlay},
    {"BTN_SLD_STOP", kIdSlideStop},      {"BTN_SLD_PAUSE", kIdSlidePause},
};

}  // namespace

QStringList RootsSignature(const QList<QChar>& letters, const QList<CameraCard>& cards,
                           const QList<DriveEntry>& drives) {
  QStringList out;
  for (QChar letter : letters) {
    QString entry = QStringLiteral("camera ") + letter;
    for (const DriveEntry& d : drives)
      if (d.letter == letter) entry += QLatin1Char(' ') + d.volume + QLatin1Char(' ') + d.mountPoint;
    out << entry;
  }
  for (const CameraCard& c : cards)
    out << QStringLiteral("card %1 %2 %3").arg(c.volume, c.mountPoint, c.text);
  return out;
}

void SetWebcamQueries(WebcamQueries queries) { Webcam() = std::move(queries); }

QString NoWebcamStatusText(const QString& wantedName, const QStringList& attachedNames) {
  if (wantedName.trimmed().isEmpty())
    return TranslateText(QStringLiteral("No webcam is chosen: set CAPTURE_DEVICE Video in Tarsel.INI to its name."));
  auto quoted = [](const QString& name) { return QStringLiteral("\u201C") + name + QStringLiteral("\u201D"); };
  if (attachedNames.isEmpty())
    return FillMarks(TranslateText(QStringLiteral(
                             "No webcam %s is attached: plug the camera in as a webcam and check access to /dev/video*.")),
                         {quoted(wantedName)});
  QStringList others;
  for (const QString& name : attachedNames) others << quoted(name);
  return FillMarks(
      TranslateText(QStringLiteral("No webcam %s is attached, only %s: set CAPTURE_DEVICE Video to its exact name.")),
      {quoted(wantedName), others.join(QStringLiteral(", "))});
}

QString CameraBusyText(const QString& model, const QString& holder) {
  auto quoted = [](const QString& name) { return QStringLiteral("\u201C") + name + QStringLiteral("\u201D"); };
  if (holder.startsWith(QLatin1String("gvfsd")) || holder.startsWith(QLatin1String("kio")))
    return FillMarks(
        TranslateText(QStringLiteral("%s is held by the desktop's own phone and camera mounter (%s). Eject it in the file manager, and Tarsel opens it by itself.")),
        {quoted(model), holder});
  if (!holder.isEmpty())
    return FillMarks(TranslateText(QStringLiteral("%s is in use by %s. Close that program, and Tarsel opens it by itself.")),
                     {quoted(model), holder});
  return FillMarks(
      TranslateText(QStringLiteral("%s is in use by another program. Close the program that shows its files (a file manager, another photo program), and Tarsel opens it by itself.")),
      {quoted(model)});
}

CDscView::CDscView(QWidget* parent) : CSkinView(parent) {
  SetEnhancementChoice(false);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The thumbnail cache is emptied once, the first time the event loop runs out of work; the
  // base class's idle hook was connected first, so the buttons are updated before it.
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
    m_idleHook = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      if (!m_cleanupPending) return;
      m_cleanupPending = false;
      disconnect(m_idleHook);
      CleanThumbnailCache();  // the cache's own clean-up, not a member
    });
  }
}

CDscView::~CDscView() {
  disconnect(m_idleHook);
  if (m_slide.slideTimer() != 0) killTimer(m_slide.slideTimer());
  if (m_grid) m_grid->ResetContent();
  if (m_usbEvents) m_usbEvents->Unregister();
  m_viewerPending.reset();
  m_viewerFile.reset();
  m_openedFiles.clear();
  RemoveThumbnailCache();
}

void CDscView::OnInitialUpdate() {
  const QString background = GetProfileString(QStringLiteral("DSC_VIEW"), QStringLiteral("Background"));
  if (!background.isEmpty()) {
    m_background = LoadSkinPicture(background);
    if (!m_background.isNull()) resize(m_background.size());
  }

  for (const ButtonSpec& spec : kButtons) {
    auto button = std::make_unique<CSkinButton>();
    AddSkinButton(this, *button, spec.id, QString::fromLatin1(spec.section));
    m_buttons.push_back(std::move(button));
  }

  m_grid = new CThumbnailGrid();
  m_grid->SetupFromProfile(QStringLiteral("WORKAREA"));
  m_grid->CreateGrid(this, kDscGridId);
  m_grid->EnableContextMenu(true);
  connect(m_grid, &QListWidget::itemDoubleClicked, this, [this] { OnGridDoubleClicked(); });
  connect(m_grid, &CThumbnailGrid::copyReported, this, [this](const QString& text) { m_status->setText(text); });

  m_tree = new CDirectoryTree();
  m_tree->Layout(QStringLiteral("DIRECTORYTREE"));
  m_tree->Create(this, kDscTreeId);
  connect(m_tree, &CDirectoryTree::currentPathChanged, this, [this] { OnTreeSelectionChanged(); });
  // A camera volume unmounted under the tree: look for the disks again, as when the frame reports one.
  connect(m_tree, &CDirectoryTree::volumeGone, this, [this] {
    if (!m_slide.viewerMode()) OnDiskArrived();
    else m_rescanPending = true;
  });

  m_status = new CSkinLabel();
  m_status->Create(this, kDscStatusLabelId);
  m_status->LoadSkin(QStringLiteral("TEXT_DSC_STATUS"));
  m_status->setAlignment((m_status->alignment() & ~Qt::AlignHorizontal_Mask) | Qt::AlignLeft);
  m_status->setText(DefaultStatusText());
  StartCameras();

  // Cards come and go by themselves; the profile's camera also through the frame (1030, 1031).
  m_volumes = new VolumeWatch(this);
  connect(m_volumes, &VolumeWatch::volumesChanged, this, [this] { OnVolumesChanged(); });
  m_volumes->Start();

  QList<QChar> letters;
  FindCameraDrives(this, letters);
  const QList<DriveEntry> drives = ListDrives();
  const QList<CameraCard> cards = SelectCameraCards(drives, letters);
  if (letters.isEmpty() && !IsWebcamPresent()) {
    // The frame waits for the profile's camera even while other cards are shown; the box says that
    // nothing was found, so only when no card is there either, nor a phone or camera of the store.
    PostCommand(AppMainWindow(), kIdMainFrameWaitForDisk);
    if (cards.isEmpty()) AskOnceNothingIsFound();
  }
  AddCameraRoots(letters, cards, drives);
}

void CDscView::AskOnceNothingIsFound() {
  // The store looks for devices on a thread of its own: the question waits for that look's answer,
  // never holding the GUI thread, and is dropped when a device was found.
  auto decide = [this](bool devicesFound) {
    if (m_startDecided) return;
    m_startDecided = true;
    disconnect(m_firstLook);
    // Anything that came meanwhile (a camera disk the frame found, a card, a device) is a camera.
    if (devicesFound || m_tree->topLevelItemCount() > 0 || IsWebcamPresent()) return;
    // The box runs a nested event loop: the frame's tick may find the disk meanwhile and send 1031,
    // which builds the tree; a device may arrive. The tree built meanwhile stays.
    ShowMessageBox(this, TranslateText(QStringLiteral("Fail to connect device.Please try again")), QString(),
                   MsgButtons::Ok);
  };
  // Decided from the event loop, not inside the store's own signal: the box's nested loop must not
  // run while the store is telling of its look.
  m_firstLook = connect(m_cameras.get(), &CameraMonitor::looked, this, [this, decide](int present) {
    QTimer::singleShot(0, this, [decide, present] { decide(present > 0); });
  });
  QTimer::singleShot(kFirstCameraLookMs, this, [decide] { decide(false); });
}

void CDscView::AddCameraRoots(const QList<QChar>& letters, const QList<CameraCard>& cards,
                              const QList<DriveEntry>& drives) {
  ++m_searches;
  m_rescanPending = false;
  m_shownRoots = RootsSignature(letters, cards, drives);
  m_tree->ResetTree();
  m_tree->SetDriveTable(drives);
  // Each root goes in front of those added before: the cards first, last one first, so that the
  // camera's roots lead and the cards follow in letter order.
  const qsizetype total = letters.size() + cards.size();
  qsizetype added = 0;
  for (qsizetype i = cards.size() - 1; i >= 0; --i) {
    m_tree->AddCardRoot(cards.at(i), ++added == total);
    m_currentFolder = m_tree->CurrentPath();
  }
  for (qsizetype i = 0; i < letters.size(); ++i) {
    m_tree->AddCameraRoot(QString(letters.at(i)) + QStringLiteral(":DV DISK"), ++added == total);
    m_currentFolder = m_tree->CurrentPath();
  }
  // The phones and cameras of the store come back after the disks' and cards' roots; a disk's or a
  // card's walk has chosen the folder shown.
  AddDeviceRoots(letters.isEmpty() && cards.isEmpty());
}

void CDscView::StartCameras() {
  m_cameras = std::make_unique<CameraMonitor>();
  connect(m_cameras.get(), &CameraMonitor::arrived, this, [this](CameraConnection* device) {
    // A device plugged in while the viewer is open waits in the tree; otherwise the view goes to it.
    m_tree->AddDeviceRoot(device->model(), device, !m_slide.viewerMode());
  });
  connect(m_cameras.get(), &CameraMonitor::left, this, [this](CameraConnection* device) { OnDeviceLeft(device); });
  connect(m_cameras.get(), &CameraMonitor::busy, this, [this](const QString& model, const QString& holder) {
    ShowMessageBox(this, CameraBusyText(model, holder), QString(), MsgButtons::Ok, MsgIcon::Warning);
  });
  connect(m_cameras.get(), &CameraMonitor::failed, this, [this](const QString& model, const QString& detail) {
    ShowMessageBox(this,
                   FillMarks(TranslateText(QStringLiteral("%s cannot be opened: %s")),
                             {QStringLiteral("\u201C") + model + QStringLiteral("\u201D"), detail}),
                   QString(), MsgButtons::Ok, MsgIcon::Warning);
  });
  // Every USB plug and pull makes the store look again; it tells phones and cameras from other
  // devices by libgphoto2's own list.
  m_usbEvents = std::make_unique<DeviceEventSource>();
  connect(m_usbEvents.get(), &DeviceEventSource::deviceChange, this, [this](unsigned event) {
    if (event == kDbtDeviceArrival || event == kDbtDeviceRemoveComplete) m_cameras->Rescan();
  });
  m_usbEvents->Register();
}

void CDscView::AddDeviceRoots(bool walk) {
  if (!m_cameras) return;
  for (CameraConnection* device : m_cameras->devices()) {
    m_tree->AddDeviceRoot(device->model(), device, walk && !m_slide.viewerMode());
    walk = false;  // only the first device is walked into
  }
}

void CDscView::OnDeviceLeft(CameraConnection* device) {
  // What was fetched from it and is shown stays shown; the grid lets go of its folder.
  const bool shown = m_tree->CurrentDevice() == device;
  m_tree->RemoveDeviceRoot(device);
  if (shown && !m_slide.viewerMode()) {
    m_grid->ResetContent();
    m_currentDeviceKey.clear();
  }
}

void CDscView::ShowDeviceFolder() {
  CameraConnection* device = m_tree->CurrentDevice();
  const QStringList folder = m_tree->CurrentDeviceFolder();
  const QString key = device->port().port + QChar(0x1F) + folder.join(QChar(0x1F));
  if (key != m_currentDeviceKey) {
    m_grid->ResetContent();
    m_currentDeviceKey = key;
    m_currentFolder.clear();
    m_status->setText(DefaultStatusText());
  }
  // The device's root holds its storages, not files.
  if (folder.isEmpty()) return;
  if (m_grid->SetSource(CameraFolderSource(device, folder, device->model()), key)) m_grid->ListFolder();
}

void CDscView::OnDiskArrived() {
  m_grid->ResetContent();
  QList<QChar> letters;
  FindCameraDrives(this, letters);
  const QList<DriveEntry> drives = ListDrives();
  const QList<CameraCard> cards = SelectCameraCards(drives, letters);
  ++m_searches;
  m_tree->ResetTree();
  m_shownRoots.clear();
  if (letters.isEmpty() && cards.isEmpty()) {
    AddDeviceRoots(false);
    return;
  }
  AddCameraRoots(letters, cards, drives);
}

void CDscView::OnVolumesChanged() {
  if (m_slide.viewerMode()) {
    m_rescanPending = true;
    return;
  }
  m_rescanPending = false;
  QList<QChar> letters;
  FindCameraDrives(this, letters);
  const QList<DriveEntry> drives = ListDrives();
  const QList<CameraCard> cards = SelectCameraCards(drives, letters);
  if (RootsSignature(letters, cards, drives) == m_shownRoots) return;
  m_grid->ResetContent();
  ++m_searches;
  m_tree->ResetTree();
  m_shownRoots.clear();
  if (letters.isEmpty() && cards.isEmpty()) {
    AddDeviceRoots(false);
    return;
  }
  AddCameraRoots(letters, cards, drives);
}

void CDscView::OnTreeSelectionChanged() {
  if (m_slide.viewerMode()) return;
  if (m_tree->CurrentDevice()) {
    ShowDeviceFolder();
    return;
  }
  const QString path = m_tree->CurrentPath();
  if (!m_currentDeviceKey.isEmpty()) {
    // Back from a device's folder: the grid is emptied whatever folder comes next.
    m_grid->ResetContent();
    m_currentDeviceKey.clear();
    m_currentFolder = path;
    m_status->setText(DefaultStatusText());
    if (path.isEmpty()) return;
  }
  if (path != m_currentFolder) {
    m_grid->ResetContent();
    m_currentFolder = path;
    // What a copy reported belongs to the folder it was made from.
    m_status->setText(DefaultStatusText());
    if (path.isEmpty()) return;
  }
  if (m_grid->SetFolder(path)) m_grid->ListFolder();
}

void CDscView::OnGridDoubleClicked() {
  if (GridSelectedCount() != 1) return;
  const int caret = m_grid->currentRow();
  if (caret < 0) return;
  if (m_grid->IsLocal()) {
    OpenWithDesktop(m_grid->ItemFullPath(caret));
    return;
  }
  // A device's file is fetched first; the copy stays until the view goes, for the program opening it.
  const SourceEntry entry = m_grid->ItemEntry(caret);
  if (entry.folder || !m_grid->source()) return;
  m_grid->source()->Fetch(this, entry, [this](LocalFilePtr file, const QString& error) {
    if (!file) {
      m_status->setText(error);
      return;
    }
    m_openedFiles << file;
    OpenWithDesktop(file->path());
  });
}

bool CDscView::GridHasPicture() const {
  for (int i = 0; i < m_grid->Count(); ++i)
    if (LooksLikePicture(m_grid->ItemText(i))) return true;
  return false;
}

int CDscView::GridSelectedCount() const { return m_grid ? m_grid->SelCount() : 0; }

QString CDscView::DefaultStatusText() const {
  return TranslateText(GetProfileString(QStringLiteral("DSC_STATUS"), QStringLiteral("STATUS1")));
}

void CDscView::OnUpdateCommand(int id, CommandState& state) {
  if (!m_grid) return;
  switch (id) {
    case kIdSlideShowOpen:
      state.Enable(GridHasPicture());
      break;
    case kIdDscSaveAs:
    case kIdDscDelete:
      state.Enable(GridSelectedCount() > 0);
      break;
    case kIdDscMail:
      // A device's files have no paths a mail program could attach.
      state.Enable(GridSelectedCount() > 0 && m_grid->IsLocal());
      break;
    case kIdDscSelectAll:
      state.Enable(GridSelectedCount() < m_grid->Count());
      break;
    case kIdSlidePrevious:
    case kIdSlideNext:
    case kIdSlidePlay:
      state.Enable(m_slide.CanStep());
      break;
    case kIdSlideStop:
      state.Enable(m_slide.CanStop());
      break;
    case kIdSlidePause:
      state.Enable(m_slide.CanPause());
      break;
    case kIdDscEnhancement:
    case kIdDscLive:
    case kIdDscDv:
    case kIdHidden:
    case kIdClose:
    case kIdLogo:
    case kIdDscDiskArrived:
    case kIdEditSelectAll:
      state.Enable(true);
      break;
    default:
      break;
  }
}

bool CDscView::OnCommand(int id) {
  // A command whose rule says no is dropped, as a disabled button would never have sent it.
  CommandState rule;
  OnUpdateCommand(id, rule);
  if (rule.ruled() && !rule.enabled()) return true;

  switch (id) {
    case kIdSlideShowOpen:
      OpenViewer();
      return true;
    case kIdDscSaveAs:
      PostCommand(m_grid, kIdFileSaveAs);
      return true;
    case kIdDscMail:
      Mail();
      return true;
    case kIdDscSelectAll:
      PostCommand(m_grid, kIdEditSelectAll);
      return true;
    case kIdDscDelete:
      PostCommand(m_grid, kIdEditClear);
      return true;
    case kIdDscEnhancement:
      ChooseEnhancement();
      return true;
    case kIdSlidePrevious:
      ShowStep(m_slide.StepPrevious());
      return true;
    case kIdSlideNext:
      ShowStep(m_slide.StepNext());
      return true;
    case kIdSlidePlay:
      Play();
      return true;
    case kIdSlideStop:
      CloseViewer();
      return true;
    case kIdSlidePause:
      Pause();
      return true;
    case kIdHidden:
      if (QWidget* frame = AppMainWindow()) frame->showMinimized();
      else window()->showMinimized();
      return true;
    case kIdClose:
      PostCommand(AppMainWindow(), kIdAppExit);
      return true;
    case kIdLogo:
      ShowAboutWindow(this);
      return true;
    case kIdDscDiskArrived:
      OnDiskArrived();
      return true;
    case kIdDscLive:
      OnLiveTab();
      return true;
    case kIdEditSelectAll: {
      QWidget* focus = QApplication::focusWidget();
      if (focus && isAncestorOf(focus) && qobject_cast<QListWidget*>(focus)) PostCommand(focus, kIdEditSelectAll);
      return true;
    }
    default:
      return false;
  }
}

void CDscView::OnLiveTab() {
  // With the webcam attached the frame's next tick shows the live view by itself. Without it the tab
  // would do nothing at all: say why, and what to check.
  if (IsWebcamPresent()) return;
  const QStringList names = Webcam().attachedNames ? Webcam().attachedNames() : QStringList();
  m_status->setText(
      NoWebcamStatusText(GetProfileString(QStringLiteral("CAPTURE_DEVICE"), QStringLiteral("Video")), names));
}

void CDscView::OpenViewer() {
  if (m_grid->Count() == 0) return;
  auto* viewer = new CSlideViewer();
  viewer->Create(this, kSlideViewerId);
  viewer->Layout(QStringLiteral("WND_SLD_VIEWER"));
  viewer->raise();
  viewer->SetShowing(true);
  // A step's name goes to the status label once its picture shows; one that gives no picture leaves
  // both as they were.
  connect(viewer, &CSlideViewer::pictureShown, this, [this](const QString& path) {
    // A picture fetched from a device: its file is the one shown now, and the one shown before goes.
    if (m_viewerPending && m_viewerPending->path() == path) m_viewerFile = std::move(m_viewerPending);
    if (m_slide.viewerMode()) m_status->setText(FileNameOf(path));
  });
  connect(viewer, &CSlideViewer::pictureFailed, this, [this](const QString& path) {
    if (m_viewerPending && m_viewerPending->path() == path) m_viewerPending.reset();
  });
  m_viewer = viewer;

  int first = -1;
  for (int i = 0; i < m_grid->Count() && first < 0; ++i)
    if (LooksLikePicture(m_grid->ItemText(i))) first = i;
  const QString entry = first >= 0 ? m_grid->ItemText(first) : QString();
  if (m_grid->IsLocal()) {
    const QString picture = first >= 0 ? m_grid->ItemFullPath(first) : QString();
    m_slide.Open(picture);
    m_grid->ResetContent();
    if (!picture.isEmpty()) viewer->ShowPicture(picture);
  } else {
    // A device's folder: its listing, which the grid holds, is what the viewer steps through; each
    // picture is fetched when it is shown.
    QList<FolderEntry> entries;
    m_viewerEntries.clear();
    for (int i = 0; i < m_grid->Count(); ++i) {
      const SourceEntry e = m_grid->ItemEntry(i);
      entries << FolderEntry{e.name, e.folder, false};
      m_viewerEntries.insert(e.name, e);
    }
    m_viewerSource = m_grid->source();
    m_slide.OpenList(entry, entries);
    const SourceEntry shown = first >= 0 ? m_grid->ItemEntry(first) : SourceEntry{};
    m_grid->ResetContent();
    if (first >= 0) ShowLocalFile(shown);
  }
  update();
  viewer->update();
  m_status->setText(DisplayFileName(entry));
}

void CDscView::ShowLocalFile(const SourceEntry& entry) {
  if (!m_viewerSource) return;
  const uint64_t request = ++m_viewerRequest;
  m_viewerSource->Fetch(this, entry, [this, request](LocalFilePtr file, const QString& error) {
    // Only the picture asked for last is shown; one fetched for an earlier step goes (and its file).
    if (request != m_viewerRequest || !m_viewer || !m_slide.viewerMode()) return;
    if (!file) {
      m_status->setText(error);
      return;
    }
    // Kept while the viewer loads it; it becomes the file shown when its picture shows.
    m_viewerPending = file;
    m_viewer->ShowPicture(file->path());
  });
}

void CDscView::ShowStep(const QString& name) {
  if (name.isEmpty() || !m_viewer) return;
  if (m_viewerSource) {
    ShowLocalFile(m_viewerEntries.value(name, SourceEntry{name, false, -1, 0}));
    return;
  }
  m_viewer->ShowPicture(m_slide.listFolder() + name);
}

void CDscView::Play() {
  CSlideTimerDlg dlg(this, m_slide.interval());
  if (ExecModal(dlg) != QDialog::Accepted) return;
  m_slide.setInterval(dlg.interval());
  m_slide.setSlideTimer(startTimer(m_slide.periodMs()));
}

void CDscView::Pause() {
  if (m_slide.slideTimer() == 0) return;
  killTimer(m_slide.slideTimer());
  m_slide.setSlideTimer(0);
}

void CDscView::CloseViewer() {
  Pause();
  m_slide.Close();
  if (m_viewer) {
    m_viewer->SetShowing(false);
    delete m_viewer.data();
  }
  // The picture fetched from a device is no longer shown: its file goes.
  ++m_viewerRequest;
  m_viewerPending.reset();
  m_viewerFile.reset();
  m_viewerSource.reset();
  m_viewerEntries.clear();
  if (m_tree->CurrentDevice())
    ShowDeviceFolder();
  else if (m_grid->SetFolder(m_tree->CurrentPath()))
    m_grid->ListFolder();
  m_status->setText(DefaultStatusText());
  if (m_rescanPending) OnVolumesChanged();
}

void CDscView::timerEvent(QTimerEvent* e) {
  if (e->timerId() == m_slide.slideTimer() && m_slide.slideTimer() != 0) {
    ShowStep(m_slide.StepNext());
    return;
  }
  CSkinView::timerEvent(e);
}

void CDscView::wheelEvent(QWheelEvent* e) {
  if (!m_slide.viewerMode()) {
    CSkinView::wheelEvent(e);
    return;
  }
  const int delta = e->angleDelta().y();
  if (delta < 0) ShowStep(m_slide.StepPrevious());
  else if (delta > 0) ShowStep(m_slide.StepNext());
  e->accept();
}

QStringList CDscView::MailPaths() const {
  QStringList paths;
  if (!m_grid) return paths;
  qsizetype bytes = 1;  // the terminator of the joined text
  for (int index : m_grid->SelectedIndices()) {
    const QString path = m_grid->ItemFullPath(index);
    const qsizetype add = EncodeFileName(path).size() + (paths.isEmpty() ? 0 : 1);
    if (bytes + add > kMailTextBytes) break;
    paths << path;
    bytes += add;
  }
  return paths;
}

void CDscView::Mail() {
  const QStringList paths = MailPaths();
  if (paths.isEmpty()) return;
  // Handed over as a list rather than one ";"-joined text, so a name holding ";" stays one file.
  CMapiMailer mailer;
  mailer.SendFiles(this, paths);
}

void CDscView::ChooseEnhancement() {
  CEnhancementDlg dlg(this);
  if (ExecModal(dlg) == QDialog::Accepted) m_grid->SetEnhanceOnCopy(EnhancementChoice());
}

void CDscView::paintEvent(QPaintEvent* e) {
  QPainter painter(this);
  if (m_background.isNull()) {
    painter.fillRect(e->rect(), Qt::black);
    return;
  }
  DrawBitmapAt(painter, m_background, rect(), false);
}

}  // namespace tarsel
