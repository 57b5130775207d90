#include "capture/engine/recording_target.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "capture/logic/avi_repair.h"

namespace tarsel {
namespace {

constexpr const char* kAsideSuffix = ".previous";
constexpr const char* kMarkSuffix = ".recording";

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

bool Exists(const QString& path) {
  struct stat st {};
  return ::lstat(Native(path).constData(), &st) == 0;
}

// Takes the mark at `mark`: made when missing and locked. With `patient`, a mark another holds for a
// moment (a repair pass settling it) is waited for, at most about a second. -1 when it is held (or
// cannot be made). `existed` tells whether a mark was there before.
int TakeMark(const QString& mark, bool patient, bool& existed) {
  const QByteArray name = Native(mark);
  for (int attempt = 0; attempt < 200; ++attempt) {
    struct stat before {};
    const bool was = ::stat(name.constData(), &before) == 0;
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (!patient || error != EWOULDBLOCK) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // The holder before may have removed the mark between our open and our lock (and another may
    // have made a new one): the lock counts only on the file the name still names.
    struct stat held {}, now {};
    if (::fstat(fd, &held) == 0 && ::stat(name.constData(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino) {
      existed = was;
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

// Removed while still locked, so nobody takes a lock on a file that is going.
void DropMark(const QString& mark, int fd) {
  if (fd < 0) return;
  ::unlink(Native(mark).constData());
  ::close(fd);
}

enum class ClipState { Missing, NoPicture, Pictures, Other };

ClipState StateOfClip(const QString& path) {
  struct stat st {};
  const QByteArray name = Native(path);
  if (::lstat(name.constData(), &st) != 0) return ClipState::Missing;
  if (!S_ISREG(st.st_mode)) return ClipState::Other;
  if (st.st_size == 0) return ClipState::NoPicture;
  if (AviHoldsVideoFrame(name.toStdString())) return ClipState::Pictures;
  // An AVI file (its RIFF header is there) without a picture is what the muxer leaves before the
  // first frame reached it; anything else is not a clip of ours.
  QFile f(path);
  const QByteArray head = f.open(QIODevice::ReadOnly) ? f.read(12) : QByteArray();
  return head.startsWith("RIFF") && head.mid(8, 4) == "AVI " ? ClipState::NoPicture : ClipState::Other;
}

// The decision the dead recording never made, taken with its mark held (or none to be had).
LeftoverFix SettleLocked(const QString& path, bool markWasThere) {
  const QString aside = RecordingTarget::SetAsideName(path);
  const bool kept = Exists(aside);
  if (!markWasThere && !kept) return LeftoverFix::None;
  switch (StateOfClip(path)) {
    case ClipState::Pictures:
      // It did record: the user chose to replace the file set aside, as a stop would have settled.
      if (kept) QFile::remove(aside);
      return LeftoverFix::KeptClip;
    case ClipState::NoPicture:
      if (!QFile::remove(path)) return LeftoverFix::None;
      if (kept) return QFile::rename(aside, path) ? LeftoverFix::Restored : LeftoverFix::Removed;
      return LeftoverFix::Removed;
    case ClipState::Missing:
      if (kept && QFile::rename(aside, path)) return LeftoverFix::Restored;
      return LeftoverFix::None;
    case ClipState::Other:
      break;
  }
  // Not a clip the recording wrote: neither it nor the file set aside is ours to decide on.
  return LeftoverFix::None;
}

}  // namespace

QString RecordingTarget::SetAsideName(const QString& path) {
  const QFileInfo info(path);
  return info.dir().filePath(QLatin1Char('.') + info.fileName() + QLatin1String(kAsideSuffix));
}

QString RecordingTarget::MarkName(const QString& path) {
  const QFileInfo info(path);
  return info.dir().filePath(QLatin1Char('.') + info.fileName() + QLatin1String(kMarkSuffix));
}

RecordingTarget::RecordingTarget(QString path) : m_path(std::move(path)) {
  bool markWasThere = false;
  m_mark = TakeMark(MarkName(m_path), true, markWasThere);
  // A recording of this name killed before it decided: its decision first, so the file it set aside
  // is the user's again before this one sets aside what is there now.
  if (m_mark >= 0) SettleLocked(m_path, markWasThere);
  const QFileInfo info(m_path);
  if (!info.exists() && !info.isSymLink()) return;
  const QString aside = SetAsideName(m_path);
  // A leftover that could not be settled stays where it is; this file is then replaced as it
  // always was.
  if (!QFileInfo::exists(aside) && QFile::rename(m_path, aside))
    m_aside = aside;
  else
    m_existed = true;
}

RecordingTarget::~RecordingTarget() { Discard(); }

void RecordingTarget::Decided() {
  DropMark(MarkName(m_path), std::exchange(m_mark, -1));
}

void RecordingTarget::Keep() {
  if (std::exchange(m_settled, true)) return;
  if (!m_aside.isEmpty()) QFile::remove(m_aside);
  Decided();
}

void RecordingTarget::Discard() {
  if (std::exchange(m_settled, true)) return;
  // What is at the path is the new file, unless the old one could not be moved out of its way.
  if (!m_existed) QFile::remove(m_path);
  if (!m_aside.isEmpty()) QFile::rename(m_aside, m_path);
  Decided();
}

void RecordingTarget::Settle(bool hasFrames) {
  if (hasFrames)
    Keep();
  else
    Discard();
}

LeftoverFix SettleLeftover(const QString& path) {
  const QString mark = RecordingTarget::MarkName(path);
  const bool markThere = Exists(mark);
  if (!markThere && !Exists(RecordingTarget::SetAsideName(path))) return LeftoverFix::None;
  bool markWasThere = false;
  // Not patient: a mark held now is a running recording's (or another pass's) and is left alone.
  const int fd = TakeMark(mark, false, markWasThere);
  if (fd < 0) return LeftoverFix::None;
  const LeftoverFix fix = SettleLocked(path, markWasThere);
  DropMark(mark, fd);
  return fix;
}

std::vector<std::pair<QString, LeftoverFix>> SettleLeftovers(const QString& folder) {
  QStringList targets;
  const QDir dir(folder);
  const QStringList hidden = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  for (const QString& name : hidden) {
    if (!name.startsWith(QLatin1Char('.'))) continue;
    for (const char* suffix : {kAsideSuffix, kMarkSuffix}) {
      const QLatin1String s(suffix);
      if (name.size() > 1 + s.size() && name.endsWith(s)) targets << name.mid(1, name.size() - 1 - s.size());
    }
  }
  targets.removeDuplicates();
  targets.sort();
  std::vector<std::pair<QString, LeftoverFix>> done;
  for (const QString& target : targets) {
    const LeftoverFix fix = SettleLeftover(dir.filePath(target));
    if (fix != LeftoverFix::None) done.emplace_back(target, fix);
  }
  return done;
}

bool RecordingHolds(const QString& path) {
  const int fd = ::open(Native(RecordingTarget::MarkName(path)).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // a shared lock taken here goes with the descriptor
  return held;
}

}  // namespace tarsel
