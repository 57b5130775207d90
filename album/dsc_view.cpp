/*
 * Joins a folder tree, a thumbnail grid, a picture viewer and the skin buttons into one view. Each
 * camera search gives drive letters and cards that become tree roots; the tree's selection signal
 * hands its folder to the grid, and button commands act on the grid or on m_slide. While the
 * viewer is open, tree selections are ignored and volume changes from the watch or the tree are
 * only noted in m_rescanPending, which CloseViewer works off. m_shownRoots lets a volume change
 * that alters no root leave the tree alone.
 */
#include "album/dsc_view.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPaintEvent>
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

// Built on first use, so installing the queries doesn't depend on the order in which static
// objects are initialized.
WebcamQueries& Webcam() {
  static WebcamQueries queries;
  return queries;
}

// The function is tested before the call because calling an empty std::function throws.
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

// With a drive entry for G of volume "sdb1" at "/mnt/cam" the letter gives "camera G sdb1
// /mnt/cam"; without an entry it gives just "camera G", so a later mount under the same letter
// changes the list. The order counts too, since callers compare whole lists.
QStringList RootsSignature(const QList<QChar>& letters, const QList<CameraCard>& cards,
                           const QList<DriveEntry>& drives) {
  QStringList out;
  for (QChar letter : letters) {
    QString entry = QStringLiteral("camera ") + letter;
    for (const DriveEntry& d : drives)
      if (d.letter == letter) entry += QLatin1Char(' ') + d.volume + QLatin1Char(' ') + d.mountPoint;
    out << entry;
  }
  // The three-argument arg() fills all marks in one pass, so a "%1" inside a card's name is not
  // replaced again.
  for (const CameraCard& c : cards)
    out << QStringLiteral("card %1 %2 %3").arg(c.volume, c.mountPoint, c.text);
  return out;
}

void SetWebcamQueries(WebcamQueries queries) { Webcam() = std::move(queries); }

// Each text is translated with its marks still in place and filled afterwards, so camera names
// never become part of the lookup key.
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

CDscView::CDscView(QWidget* parent) : CSkinView(parent) {
  SetEnhancementChoice(false);
  // Qt no longer erases the background first, so paintEvent has to cover the exposed area itself,
  // with black when there is no picture.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The thumbnail cache is emptied once, the first time the event loop runs out of work; the
  // base class's idle hook was connected first, so the buttons are updated before it.
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
    m_idleHook = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      if (!m_cleanupPending) return;
      // Cleared before the clean-up, so a nested round of the event loop could not start it again.
      m_cleanupPending = false;
      disconnect(m_idleHook);
      CleanThumbnailCache();  // the cache's own clean-up, not a member
    });
  }
}

CDscView::~CDscView() {
  // Cut first, so that no idle round during the teardown can start the cache clean-up.
  disconnect(m_idleHook);
  if (m_slide.slideTimer() != 0) killTimer(m_slide.slideTimer());
  // The grid is null when OnInitialUpdate never ran. It is emptied before the folder behind the
  // thumbnails is removed.
  if (m_grid) m_grid->ResetContent();
  RemoveThumbnailCache();
}

void CDscView::OnInitialUpdate() {
  const QString background = GetProfileString(QStringLiteral("DSC_VIEW"), QStringLiteral("Background"));
  if (!background.isEmpty()) {
    m_background = LoadSkinPicture(background);
    if (!m_background.isNull()) resize(m_background.size());
  }

  // m_buttons is destroyed before the QWidget base deletes its remaining children, so a button
  // parented to the view is deleted only once.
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
  // The handler uses m_grid and m_status, so no root may be added to the tree before the status
  // label below exists.
  connect(m_tree, &CDirectoryTree::currentPathChanged, this, [this] { OnTreeSelectionChanged(); });
  // A camera volume unmounted under the tree: look for the disks again, as when the frame reports one.
  connect(m_tree, &CDirectoryTree::volumeGone, this, [this] {
    if (!m_slide.viewerMode()) OnDiskArrived();
    else m_rescanPending = true;
  });

  m_status = new CSkinLabel();
  m_status->Create(this, kDscStatusLabelId);
  m_status->LoadSkin(QStringLiteral("TEXT_DSC_STATUS"));
  // Replaces only the horizontal bits and keeps the vertical alignment.
  m_status->setAlignment((m_status->alignment() & ~Qt::AlignHorizontal_Mask) | Qt::AlignLeft);
  m_status->setText(DefaultStatusText());

  // Cards come and go by themselves; the profile's camera also through the frame (1030, 1031).
  m_volumes = new VolumeWatch(this);
  connect(m_volumes, &VolumeWatch::volumesChanged, this, [this] { OnVolumesChanged(); });
  // Started ahead of the first search, so a volume that comes or goes from here on can still be
  // reported and compared with m_shownRoots.
  m_volumes->Start();

  QList<QChar> letters;
  FindCameraDrives(this, letters);
  // One snapshot serves the card selection, the signature and the tree, so all three describe the
  // same moment.
  const QList<DriveEntry> drives = ListDrives();
  const QList<CameraCard> cards = SelectCameraCards(drives, letters);
  const int searchesBefore = m_searches;
  if (letters.isEmpty() && !IsWebcamPresent()) {
    // The frame waits for the profile's camera even while other cards are shown; the box says that
    // nothing was found, so only when no card is there either.
    PostCommand(AppMainWindow(), kIdMainFrameWaitForDisk);
    // The box runs a nested event loop: the frame's tick may find the disk meanwhile and send 1031,
    // which builds the tree from a newer search. That tree must survive the box.
    if (cards.isEmpty())
      ShowMessageBox(this, TranslateText(QStringLiteral("Fail to connect device.Please try again")), QString(),
                     MsgButtons::Ok);
  }
  // Any rebuild made while the box was up has raised m_searches; the letters, cards and drives
  // held here are then outdated and are dropped.
  if (m_searches != searchesBefore) return;
  AddCameraRoots(letters, cards, drives);
}

// With both lists empty, as at a start without cameras, the tree is left without roots, yet the
// search is still counted.
void CDscView::AddCameraRoots(const QList<QChar>& letters, const QList<CameraCard>& cards,
                              const QList<DriveEntry>& drives) {
  // Callers that have already counted the search raise it twice; that does no harm because the
  // counter is only tested for being different.
  ++m_searches;
  m_rescanPending = false;
  m_shownRoots = RootsSignature(letters, cards, drives);
  m_tree->ResetTree();
  // Has to come before the first root, since a root takes its volume from this table at the moment
  // it is added.
  m_tree->SetDriveTable(drives);
  // Each root goes in front of those added before: the cards first, last one first, so that the
  // camera's roots lead and the cards follow in letter order.
  const qsizetype total = letters.size() + cards.size();
  qsizetype added = 0;
  // Cards A, B and letters G, H are added as B, A, G, H, which puts H, G, A, B on screen. Only H,
  // the fourth of four, is passed as last; without letters it would be card A.
  for (qsizetype i = cards.size() - 1; i >= 0; --i) {
    m_tree->AddCardRoot(cards.at(i), ++added == total);
    // Copied here as well because OnTreeSelectionChanged returns early while the viewer is open.
    m_currentFolder = m_tree->CurrentPath();
  }
  for (qsizetype i = 0; i < letters.size(); ++i) {
    m_tree->AddCameraRoot(QString(letters.at(i)) + QStringLiteral(":DV DISK"), ++added == total);
    m_currentFolder = m_tree->CurrentPath();
  }
}

// Rebuilds the tree even when the same cameras are found, unlike OnVolumesChanged, which compares
// the signatures first.
void CDscView::OnDiskArrived() {
  m_grid->ResetContent();
  QList<QChar> letters;
  FindCameraDrives(this, letters);
  const QList<DriveEntry> drives = ListDrives();
  const QList<CameraCard> cards = SelectCameraCards(drives, letters);
  // Counted even when nothing is found, so that a start still waiting in its message box doesn't
  // add its older result.
  ++m_searches;
  m_tree->ResetTree();
  // An empty list makes the next OnVolumesChanged rebuild as soon as it finds any camera or card.
  m_shownRoots.clear();
  if (letters.isEmpty() && cards.isEmpty()) return;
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
  // A mount that touches none of the shown roots ends here, so the user's selection and the
  // thumbnails stay as they are.
  if (RootsSignature(letters, cards, drives) == m_shownRoots) return;
  m_grid->ResetContent();
  ++m_searches;
  m_tree->ResetTree();
  m_shownRoots.clear();
  if (letters.isEmpty() && cards.isEmpty()) return;
  AddCameraRoots(letters, cards, drives);
}

void CDscView::OnTreeSelectionChanged() {
  if (m_slide.viewerMode()) return;
  const QString path = m_tree->CurrentPath();
  // When a rebuild selects the same folder again, this block is skipped: the status text stays and
  // the folder is simply listed once more.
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
  // A double click with several entries selected opens nothing.
  if (GridSelectedCount() != 1) return;
  const int caret = m_grid->currentRow();
  if (caret < 0) return;
  OpenWithDesktop(m_grid->ItemFullPath(caret));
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

// A command left without a rule, by the early return or the default case, is not held back by
// OnCommand. Opening the viewer empties the grid, so the picture, selection and count tests below
// turn their commands off in that mode without asking for it.
void CDscView::OnUpdateCommand(int id, CommandState& state) {
  if (!m_grid) return;
  switch (id) {
    case kIdSlideShowOpen:
      state.Enable(GridHasPicture());
      break;
    case kIdDscSaveAs:
    case kIdDscMail:
    case kIdDscDelete:
      state.Enable(GridSelectedCount() > 0);
      break;
    case kIdDscSelectAll:
      // In an empty folder 0 < 0 is false, so the command is off there as well as when everything
      // is selected.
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

// Returns true for a dropped command too, so the caller treats it as handled.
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
    // Only a list inside this view gets the command. The tree is a QTreeWidget, not a QListWidget,
    // so nothing is posted while it has the focus.
    case kIdEditSelectAll: {
      QWidget* focus = QApplication::focusWidget();
      if (focus && isAncestorOf(focus) && qobject_cast<QListWidget*>(focus)) PostCommand(focus, kIdEditSelectAll);
      return true;
    }
    // kIdDscDv is enabled above but has no case here, so it goes back to the caller as not
    // handled.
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
  m_viewer = viewer;

  QString entry;
  QString picture;
  // Takes the first picture in grid order, whatever is selected.
  for (int i = 0; i < m_grid->Count(); ++i) {
    if (LooksLikePicture(m_grid->ItemText(i))) {
      entry = m_grid->ItemText(i);
      picture = m_grid->ItemFullPath(i);
      break;
    }
  }
  // Has to precede the reset: viewer mode is then already on when the grid loses its entries. The
  // path and name were copied out above for the same reason.
  m_slide.Open(picture);
  m_grid->ResetContent();
  if (!picture.isEmpty()) viewer->ShowPicture(picture);
  update();
  viewer->update();
  m_status->setText(entry);
}

// An empty name means the step found nothing. If a picture can't be shown, the slide show has
// still moved on, so the next step goes past that file. listFolder() ends in "/", so the name can
// be appended directly.
void CDscView::ShowStep(const QString& name) {
  if (name.isEmpty() || !m_viewer) return;
  if (!m_viewer->ShowPicture(m_slide.listFolder() + name)) return;  // keep what is shown
  m_status->setText(name);
}

void CDscView::Play() {
  CSlideTimerDlg dlg(this, m_slide.interval());
  if (ExecModal(dlg) != QDialog::Accepted) return;
  // Stored first, because setInterval bounds the value before periodMs() is asked for the timer's
  // period.
  m_slide.setInterval(dlg.interval());
  m_slide.setSlideTimer(startTimer(m_slide.periodMs()));
}

void CDscView::Pause() {
  if (m_slide.slideTimer() == 0) return;
  killTimer(m_slide.slideTimer());
  m_slide.setSlideTimer(0);
}

void CDscView::CloseViewer() {
  // Must run before Close(), which sets the timer id to 0; after that the running timer could no
  // longer be killed.
  Pause();
  m_slide.Close();
  if (m_viewer) {
    m_viewer->SetShowing(false);
    // Deleting the viewer clears the QPointer, so a late ShowStep finds null and returns.
    delete m_viewer.data();
  }
  // Asks the tree rather than m_currentFolder, because selections made while the viewer was open
  // were ignored.
  if (m_grid->SetFolder(m_tree->CurrentPath())) m_grid->ListFolder();
  m_status->setText(DefaultStatusText());
  // Comes after Close(), since OnVolumesChanged would only set the flag again in viewer mode.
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
  // Each event makes one step however far the wheel turned: 120 and 240 both show the next
  // picture. A purely horizontal move gives 0 and steps nowhere.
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
    // Counts encoded bytes, not characters, plus one separator from the second path on. Two paths
    // of 10 bytes give 1 + 10 = 11, then 11 + 11 = 22.
    const qsizetype add = EncodeFileName(path).size() + (paths.isEmpty() ? 0 : 1);
    // Stops at the first path that doesn't fit instead of trying shorter ones, so the result is an
    // unbroken start of the selection.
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
  // The dialog stores the choice on OK before ExecModal returns, so it can be read here; after
  // Cancel the grid keeps its setting.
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
