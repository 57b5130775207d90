#pragma once
// The picture viewer's logic, free of windows: which picture the viewer was opened on, the list of
// pictures it steps through, the slide interval, and which viewer commands are allowed when.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tarsel {

// One directory entry as a listing returns it.
struct FolderEntry {
  QString name;
  bool isDirectory = false;
  bool isSystem = false;  // sockets, devices and other entries that are not plain files
};

// The entries of `folder` in the order the file system returns them; nullopt when it cannot be
// listed.
std::optional<QList<FolderEntry>> ListFolderEntries(const QString& folder);

// True when `name` contains ".BMP", ".JPG", ".bmp" or ".jpg" anywhere, or is a picture of today's kinds
// by its extension (".jpeg", ".HEIC", ".png", ".CR3", any case): the test that decides whether a grid
// entry can open the viewer (so "a.jpg.bak" passes while "a.Jpg" does not).
bool LooksLikePicture(const QString& name);

// The viewer's picture list: plain files whose extension (last four characters, starting with a dot)
// is ".bmp" or ".jpg" in any case, or that are pictures of today's kinds, in listing order. `index` is the position of `sought` (compared
// ignoring case), -1 when it is not in the list.
void BuildPictureList(const QList<FolderEntry>& entries, const QString& sought, QStringList& list,
                      int& index);

// "%d.%d sec" of an interval in half-seconds: 1 gives "0.5 sec", 30 "15.0 sec".
QString SlideIntervalText(int halfSeconds);

class CSlideShow {
 public:
  using Lister = std::function<std::optional<QList<FolderEntry>>(const QString& folder)>;

  explicit CSlideShow(Lister lister = ListFolderEntries) : lister_(std::move(lister)) {}

  // Viewer mode begins on `picture` (full path; may be empty when no entry looked like a picture).
  void Open(const QString& picture);
  // Viewer mode ends: the timer is forgotten and the list emptied. The interval stays.
  void Close();

  bool viewerMode() const { return viewerMode_; }
  const QString& currentPicture() const { return current_; }

  // Builds the list on the first step after opening and reuses it later. False when the list is
  // not usable (folder unreadable, or the current picture is not part of it).
  bool EnsureList();
  const QString& listFolder() const { return listFolder_; }  // ends with '/'
  const QStringList& pictures() const { return list_; }
  int currentIndex() const { return index_; }

  // Moves to the previous or next picture, wrapping around, and returns its name; an empty string
  // (and no move) when the list is not usable.
  QString StepPrevious();
  QString StepNext();

  // The slide interval in half-seconds (1 to 30), kept across viewer sessions.
  int interval() const { return interval_; }
  void setInterval(int halfSeconds);
  int periodMs() const { return interval_ * 500; }

  // The running slide timer's id, 0 when no slide show plays.
  int slideTimer() const { return timer_; }
  void setSlideTimer(int id) { timer_ = id; }

  // Which viewer commands are enabled now.
  bool CanStep() const { return viewerMode_ && timer_ == 0; }  // previous, next, play
  bool CanStop() const { return viewerMode_; }
  bool CanPause() const { return viewerMode_ && timer_ != 0; }

 private:
  QString Step(int delta);

  Lister lister_;
  bool viewerMode_ = false;
  QString current_;
  QString listFolder_;
  QStringList list_;
  int index_ = -1;
  int interval_ = 5;
  int timer_ = 0;
};

}  // namespace tarsel
