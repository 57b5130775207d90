#include "capture/service/recording_repair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <set>
#include <thread>

#include "capture/logic/avi_repair.h"
#include "capture/engine/recording_target.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "skin/translate.h"

namespace tarsel {
namespace {

// GUI-thread state of the background passes; the worker sees only its folder and the stop flag.
struct Passes {
  std::thread worker;
  std::atomic<bool> stop{false};
  bool running = false;
  bool queued = false;
  QPointer<QWidget> parent;
  std::set<QString> named;  // unrepairable clips already named in this run
  bool quitHooked = false;

  ~Passes() { Stop(); }
  void Stop() {
    stop = true;
    if (worker.joinable()) worker.join();
    running = false;
    queued = false;
    stop = false;
  }
};

Passes& State() {
  static Passes passes;
  return passes;
}

void StartPass();

// What a pass found: the clips it repaired or could not, and the recordings that died before their
// first picture whose files it put back or removed.
struct PassOutcome {
  AlbumRepairOutcome repairs;
  QStringList restored, removed;
};

void PassDone(const PassOutcome& found) {
  const AlbumRepairOutcome& outcome = found.repairs;
  Passes& s = State();
  if (s.worker.joinable()) s.worker.join();  // it has nothing left to do but return
  s.running = false;
  QStringList repaired, unrepairable;
  for (const std::string& n : outcome.repaired) repaired << QFile::decodeName(QByteArray::fromStdString(n));
  for (const std::string& n : outcome.unrepairable) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(n));
    if (s.named.insert(name).second) unrepairable << name;
  }
  if (s.queued) {
    s.queued = false;
    StartPass();
  }
  const QString text = RecordingRepairMessage(repaired, unrepairable, found.restored, found.removed);
  if (!text.isEmpty())
    ShowMessageBox(s.parent.data(), text, QString(), MsgButtons::Ok,
                   unrepairable.isEmpty() ? MsgIcon::Information : MsgIcon::Warning);
}

void StartPass() {
  Passes& s = State();
  const QString album = WorkFolder();
  if (album.isEmpty()) return;
  s.running = true;
  const std::string folder = QFile::encodeName(album).toStdString();
  s.worker = std::thread([album, folder, stop = &s.stop] {
    PassOutcome found;
    // Recordings killed before they decided come first: a file they set aside is the user's again
    // before the repair looks at the album, and a clip that did record is repaired below.
    for (const auto& [name, fix] : SettleLeftovers(album)) {
      if (fix == LeftoverFix::Restored) found.restored << name;
      if (fix == LeftoverFix::Removed) found.removed << name;
    }
    RepairOptions options;
    options.cancel = stop;
    // The file of a recording that runs now is not unfinished, only not finished yet.
    options.inUse = [](const std::string& path) { return RecordingHolds(QFile::decodeName(QByteArray::fromStdString(path))); };
    found.repairs = RepairUnfinishedRecordings(folder, options);
    if (stop->load()) return;
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [found = std::move(found)] { PassDone(found); }, Qt::QueuedConnection);
  });
}

}  // namespace

QString RecordingRepairMessage(const QStringList& repaired, const QStringList& unrepairable,
                               const QStringList& restored, const QStringList& removed) {
  QStringList parts;
  if (!repaired.isEmpty())
    parts << TranslateText(QStringLiteral("These recordings were not finished and have been repaired:")) + "\n" +
                 repaired.join('\n');
  if (!unrepairable.isEmpty())
    parts << TranslateText(QStringLiteral("These recordings were not finished and could not be repaired:")) + "\n" +
                 unrepairable.join('\n');
  if (!restored.isEmpty())
    parts << TranslateText(QStringLiteral("These recordings were stopped before their first picture; the files they were to replace are back:")) +
                 "\n" + restored.join('\n');
  if (!removed.isEmpty())
    parts << TranslateText(QStringLiteral("These recordings were stopped before their first picture and have been removed:")) + "\n" +
                 removed.join('\n');
  return parts.join(QStringLiteral("\n\n"));
}

void RepairUnfinishedAlbumRecordings(QWidget* parent) {
  Passes& s = State();
  if (parent) s.parent = parent;
  if (!s.quitHooked && QCoreApplication::instance()) {
    s.quitHooked = true;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { StopRecordingRepair(); });
  }
  if (s.running) {
    s.queued = true;
    return;
  }
  StartPass();
}

void StopRecordingRepair() { State().Stop(); }

bool WaitForRecordingRepairForTesting(int ms) {
  QElapsedTimer t;
  t.start();
  while (State().running || State().queued) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

void ResetRecordingRepairForTesting() {
  State().Stop();
  State().named.clear();
  State().parent = nullptr;
}

}  // namespace tarsel
