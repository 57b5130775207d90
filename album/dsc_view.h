#pragma once
// The still-camera view: the camera's folders and the album in a tree, the selected folder's files
// in a grid of thumbnails, the picture viewer over the grid, and the buttons that act on them.

#include <QImage>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "album/camera_cards.h"
#include "album/slide_show.h"
#include "album/slide_viewer.h"
#include "platform/drives.h"
#include "platform/file_source.h"
#include "skin/command_ids.h"
#include "skin/skin_bitmap.h"
#include "skin/view.h"

namespace tarsel {

class CameraConnection;
class CameraMonitor;
class CDirectoryTree;
class DeviceEventSource;
class CSkinButton;
class CSkinLabel;
class CThumbnailGrid;
class VolumeWatch;

// Control ids.
inline constexpr int kDscGridId = 1004;
inline constexpr int kDscTreeId = 1005;
inline constexpr int kDscStatusLabelId = 1025;

// The most bytes the mail command hands over as one text of joined paths, terminator included.
inline constexpr int kMailTextBytes = 65536;

// What the view asks of the webcam (the "Live camera" tab, the start without a camera disk), answered
// by what the application installs: whether the webcam the profile names is attached, and the names
// of the webcams that are. Unset: none is attached.
struct WebcamQueries {
  std::function<bool()> isPresent;
  std::function<QStringList()> attachedNames;
};
void SetWebcamQueries(WebcamQueries queries);

// What a set of camera roots stands for: each camera letter with its volume and mount point, each
// card with its volume, mount point and name. Two searches that give the same list show the same tree.
QStringList RootsSignature(const QList<QChar>& letters, const QList<CameraCard>& cards,
                           const QList<DriveEntry>& drives);

// What the status line says when the "Live camera" tab is clicked and the webcam the profile names
// (`wantedName`, the CAPTURE_DEVICE Video value) is not attached: that no webcam is named, that none
// is attached at all, or which webcams are attached instead, with what to check. Translated.
QString NoWebcamStatusText(const QString& wantedName, const QStringList& attachedNames);

// The message when `holder` (a program's name, empty when not known) keeps the device `model` open:
// which program to close, or, for a desktop's own mounter, to eject the device in the file manager.
// Translated.
QString CameraBusyText(const QString& model, const QString& holder);

// How long the start-up question waits for the camera store's first look: a phone or camera plugged
// in at start is a camera, and the box would be wrong about it.
inline constexpr int kFirstCameraLookMs = 5000;

class CDscView : public CSkinView {
  Q_OBJECT
 public:
  // A new view also turns the process-wide enhancement choice off.
  explicit CDscView(QWidget* parent = nullptr);
  // Empties the grid and removes the thumbnail cache folder.
  ~CDscView() override;

  bool OnCommand(int id) override;
  void OnUpdateCommand(int id, CommandState& state) override;
  // Background, buttons, grid, tree, status label; then the camera disk search.
  void OnInitialUpdate() override;

  CThumbnailGrid* grid() const { return m_grid; }
  CDirectoryTree* tree() const { return m_tree; }
  CSkinLabel* statusLabel() const { return m_status; }
  CSlideViewer* viewer() const { return m_viewer; }
  const CSlideShow& slideShow() const { return m_slide; }
  QString currentFolder() const { return m_currentFolder; }
  bool cacheCleanupPending() const { return m_cleanupPending; }

  // The phones and cameras of the camera store the view shows (null before the first update).
  CameraMonitor* cameras() const { return m_cameras.get(); }
  // The local file the viewer shows now (a temporary one for a device's picture); null when none.
  const LocalFilePtr& viewerFile() const { return m_viewerFile; }

  // The files the mail command attaches: the selected entries' full paths in index order, as many
  // whole paths as fit into kMailTextBytes when joined by ";" (never a partial path).
  QStringList MailPaths() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void OnTreeSelectionChanged();
  void OnGridDoubleClicked();
  // The tree's roots: the profile's camera by its letters, then the other cameras' cards.
  void AddCameraRoots(const QList<QChar>& letters, const QList<CameraCard>& cards, const QList<DriveEntry>& drives);
  void OnDiskArrived();
  // A volume came or went: the tree is built again when the cameras it shows are no longer those
  // present (a card in the viewer's mode waits until the viewer closes).
  void OnVolumesChanged();
  void OpenViewer();
  void CloseViewer();
  void ShowStep(const QString& name);
  void Play();
  void Pause();
  void Mail();
  void ChooseEnhancement();
  bool GridHasPicture() const;
  int GridSelectedCount() const;
  QString DefaultStatusText() const;
  void OnLiveTab();
  void StartCameras();
  // The start-up box, once the store's first look has found no phone or camera (or did not end in
  // kFirstCameraLookMs) and no other camera has come meanwhile.
  void AskOnceNothingIsFound();
  void AddDeviceRoots(bool walk);
  void OnDeviceLeft(CameraConnection* device);
  void ShowDeviceFolder();
  // Fetches a device's picture and has the viewer show it.
  void ShowLocalFile(const SourceEntry& entry);

  SkinPicture m_background;
  std::vector<std::unique_ptr<CSkinButton>> m_buttons;
  CThumbnailGrid* m_grid = nullptr;
  CDirectoryTree* m_tree = nullptr;
  CSkinLabel* m_status = nullptr;
  QPointer<CSlideViewer> m_viewer;
  CSlideShow m_slide;
  QString m_currentFolder;
  bool m_cleanupPending = true;
  int m_searches = 0;  // camera drive searches whose result reached the tree
  QStringList m_shownRoots;  // what the tree's camera roots stand for (RootsSignature)
  bool m_rescanPending = false;
  VolumeWatch* m_volumes = nullptr;
  QMetaObject::Connection m_idleHook;
  std::unique_ptr<CameraMonitor> m_cameras;
  std::unique_ptr<DeviceEventSource> m_usbEvents;
  bool m_startDecided = false;  // the start-up box was shown or is no longer due
  QMetaObject::Connection m_firstLook;
  QString m_currentDeviceKey;  // the device folder the grid shows; empty for a folder of the file system
  std::shared_ptr<FileSource> m_viewerSource;  // where the viewer's pictures come from
  LocalFilePtr m_viewerFile;     // the device's picture the viewer shows
  LocalFilePtr m_viewerPending;  // the device's picture the viewer is loading
  QHash<QString, SourceEntry> m_viewerEntries;  // the device folder's listing, by name
  uint64_t m_viewerRequest = 0;
  QList<LocalFilePtr> m_openedFiles;  // fetched for the desktop's opener; removed with the view
};

}  // namespace tarsel
