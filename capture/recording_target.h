#pragma once
// The file a recording or a snapshot clip writes, and what becomes of it. A file already at the target
// stays the user's until the new one holds a picture: it is set aside under a hidden name in the same
// folder while the new file is written, and put back when the new file is discarded. A new file that
// never received a frame is discarded, so a start that failed or was cancelled leaves nothing behind
// (no empty clip in the album, no number skipped). Plain file operations, on whichever thread ends
// the file.

#include <QString>

namespace tarsel {

class RecordingTarget {
 public:
  // Prepares `path` for a new file: a file already there is renamed aside (left in place, never
  // removed, when that fails).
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

 private:
  QString m_path;
  QString m_aside;
  bool m_existed = false;  // a file was at the path before and could not be set aside
  bool m_settled = false;
};

}  // namespace tarsel
