#pragma once
// The file a recording or a snapshot clip writes, and what becomes of it. A file already at the target
// stays the user's until the new one holds a picture: it is set aside under a hidden name in the same
// folder while the new file is written, and put back when the new file is discarded. A new file that
// never received a frame is discarded, so a start that failed or was cancelled leaves nothing behind
// (no empty clip in the album, no number skipped). Plain file operations, on whichever thread ends
// the file.
//
// While it lives, a target holds a hidden mark beside its file (an advisory lock, which the system
// drops with the process that held it). A mark nobody holds, or a set-aside file nobody's mark covers,
// was left by a recording that was killed before it could decide: SettleLeftover decides for it.

#include <QString>
#include <utility>
#include <vector>

namespace tarsel {

class RecordingTarget {
 public:
  // Prepares `path` for a new file: what a killed recording left there is settled first, then a file
  // already there is renamed aside (left in place, never removed, when that fails).
  explicit RecordingTarget(QString path);
  // Without a decision the new file is discarded.
  ~RecordingTarget();
  RecordingTarget(const RecordingTarget&) = delete;
  RecordingTarget& operator=(const RecordingTarget&) = delete;

  // The new file stays; the file set aside is removed (the user chose to replace it).
  void Keep();
  // The new file goes; the file set aside takes its place again. A file that was there and could not
  // be set aside is left alone.
  void Discard();
  // Keep when `hasFrames`, Discard otherwise. Only the first decision counts.
  void Settle(bool hasFrames);

  const QString& path() const { return m_path; }
  // Where an existing file waits while the new one is written (empty when there was none).
  const QString& setAside() const { return m_aside; }

  // The hidden name beside `path` that an existing file is set aside under.
  static QString SetAsideName(const QString& path);
  // The hidden name of the mark a running recording holds beside `path`.
  static QString MarkName(const QString& path);

 private:
  void Decided();

  QString m_path;
  QString m_aside;
  bool m_existed = false;  // a file was at the path before and could not be set aside
  bool m_settled = false;
  int m_mark = -1;  // the held mark's descriptor
};

// What SettleLeftover did with what a killed recording had left at its target.
enum class LeftoverFix {
  None,      // nothing left over, a running recording holds the target, or nothing is certain
  Restored,  // the clip held no picture: it is gone and the file it was to replace is back
  Removed,   // the clip held no picture and had replaced nothing: it is gone
  KeptClip,  // the clip holds pictures (a repair finishes it): it stays, the file it replaced goes
};

// Settles what a recording that died before deciding left at `path`: its mark, its clip and the file
// it had set aside. A target that a running recording (of this process or another) holds is not
// touched. Without a mark, only a set-aside file is evidence: a clip beside it is removed only when it
// is empty or an AVI file without a picture. Any thread.
LeftoverFix SettleLeftover(const QString& path);

// SettleLeftover for every target directly inside `folder` that has a mark or a set-aside file;
// the target file names with what was done, sorted by name, leaving out None.
std::vector<std::pair<QString, LeftoverFix>> SettleLeftovers(const QString& folder);

// True while a running recording holds `path`.
bool RecordingHolds(const QString& path);

}  // namespace tarsel
