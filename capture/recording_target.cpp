#include "capture/recording_target.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <utility>

namespace tarsel {

QString RecordingTarget::SetAsideName(const QString& path) {
  const QFileInfo info(path);
  return info.dir().filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".previous"));
}

RecordingTarget::RecordingTarget(QString path) : m_path(std::move(path)) {
  const QFileInfo info(m_path);
  if (!info.exists() && !info.isSymLink()) return;
  const QString aside = SetAsideName(m_path);
  // A leftover of an earlier run that ended before it could put its file back stays where it is;
  // this file is then replaced as it always was.
  if (!QFileInfo::exists(aside) && QFile::rename(m_path, aside))
    m_aside = aside;
  else
    m_existed = true;
}

RecordingTarget::~RecordingTarget() { Discard(); }

void RecordingTarget::Keep() {
  if (std::exchange(m_settled, true)) return;
  if (!m_aside.isEmpty()) QFile::remove(m_aside);
}

void RecordingTarget::Discard() {
  if (std::exchange(m_settled, true)) return;
  // What is at the path is the new file, unless the old one could not be moved out of its way.
  if (!m_existed) QFile::remove(m_path);
  if (!m_aside.isEmpty()) QFile::rename(m_aside, m_path);
}

void RecordingTarget::Settle(bool hasFrames) {
  if (hasFrames)
    Keep();
  else
    Discard();
}

}  // namespace tarsel
