// camprobe: the camera store on the command line.
//
//   camprobe [--wait SECONDS] devices
//   camprobe [--wait SECONDS] ls FOLDER               (FOLDER: "store_00010001/DCIM/Camera", "" for the root)
//   camprobe [--wait SECONDS] get FOLDER NAME OUTPUT
//   camprobe [--wait SECONDS] preview FOLDER NAME OUTPUT
//   camprobe [--wait SECONDS] head FOLDER NAME BYTES OUTPUT
//   camprobe [--wait SECONDS] rm FOLDER NAME
//
// Waits for the first device to open (at most --wait seconds, default 30), runs the command on it
// and prints one line per device, storage or entry. Exits 0 on success, 1 on a failure the device
// reported, 2 on bad arguments, 3 when no device opened in time.

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <thread>

#include "platform/camera_store.h"
#include "platform/native_file.h"
#include "platform/unique_fd.h"

namespace {

using namespace tarsel;

const char* StatusName(CameraStatus s) {
  switch (s) {
    case CameraStatus::kOk: return "ok";
    case CameraStatus::kGone: return "gone";
    case CameraStatus::kBusy: return "busy";
    case CameraStatus::kMissing: return "missing";
    case CameraStatus::kUnsupported: return "unsupported";
    case CameraStatus::kTooLarge: return "too-large";
    case CameraStatus::kCancelled: return "cancelled";
    case CameraStatus::kFailed: return "failed";
  }
  return "?";
}

QStringList Folder(const QString& text) { return text.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

void Print(const QString& line) {
  std::fputs(line.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int Failure(const CameraResult& r) {
  Print(QStringLiteral("error %1 %2").arg(QLatin1String(StatusName(r.status)), r.detail));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  int wait = 30;
  if (args.size() >= 2 && args[0] == QLatin1String("--wait")) {
    wait = args[1].toInt();
    args = args.mid(2);
  }
  if (args.isEmpty()) {
    std::fputs("usage: camprobe [--wait SECONDS] devices|ls|get|preview|head|rm ...\n", stderr);
    return 2;
  }
  const QString command = args.takeFirst();
  const QList<int> arity = {0, 1, 3, 3, 4, 2};
  const QStringList commands = {"devices", "ls", "get", "preview", "head", "rm"};
  const int which = int(commands.indexOf(command));
  if (which < 0 || args.size() != arity[which]) {
    std::fputs("camprobe: unknown command or wrong number of arguments\n", stderr);
    return 2;
  }

  CameraMonitor monitor;
  int code = 3;
  QObject::connect(&monitor, &CameraMonitor::busy, [](const QString& model, const QString& holder) {
    Print(QStringLiteral("busy \"%1\" held by \"%2\"").arg(model, holder));
  });
  QObject::connect(&monitor, &CameraMonitor::failed, [](const QString& model, const QString& detail) {
    Print(QStringLiteral("failed \"%1\" %2").arg(model, detail));
  });
  auto finish = [&](int c) {
    code = c;
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
  };
  QObject::connect(&monitor, &CameraMonitor::arrived, [&](CameraConnection* c) {
    Print(QStringLiteral("device %1 \"%2\"").arg(c->port().port, c->model()));
    if (which == 0) {
      c->Storages([&, c](const CameraResult& r, const QList<CameraStorage>& storages) {
        if (!r.ok()) return finish(Failure(r));
        for (const CameraStorage& s : storages)
          Print(QStringLiteral("storage %1 \"%2\" %3 %4").arg(s.folder, s.label).arg(s.capacity).arg(s.free));
        finish(0);
      });
    } else if (which == 1) {
      const QString folder = args[0];
      c->List(Folder(folder), [&, folder](const CameraResult& r, const QList<CameraEntry>& entries) {
        if (!r.ok()) return finish(Failure(r));
        for (const CameraEntry& e : entries)
          Print(QStringLiteral("entry %1 %2 %3 %4")
                    .arg(e.folder ? "d" : "f")
                    .arg(e.size)
                    .arg(e.modified)
                    .arg(QString::fromUtf8(EncodeFileName(e.name).toPercentEncoding("/ .-_()"))));
        finish(0);
      });
    } else if (which == 2) {
      const QByteArray out = EncodeFileName(args[2]);
      auto fd = std::make_shared<UniqueFd>(::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      if (!*fd) return finish(2);
      c->Read(Folder(args[0]), args[1], fd->get(), qint64(1) << 40, {}, [&, fd](const CameraResult& r) {
        if (!r.ok()) return finish(Failure(r));
        Print(QStringLiteral("written %1").arg(qint64(::lseek(fd->get(), 0, SEEK_CUR))));
        finish(0);
      });
    } else if (which == 3 || which == 4) {
      // The waiting form is for worker threads: run it on one.
      const bool head = which == 4;
      const QStringList folder = Folder(args[0]);
      const QString name = args[1];
      const qint64 max = head ? args[2].toLongLong() : qint64(4) << 20;
      const QString out = head ? args[3] : args[2];
      std::thread([&, c, folder, name, max, head, out] {
        QByteArray bytes;
        const CameraResult r =
            c->PreviewNow(folder, name, {head ? CameraAsk::kPart : CameraAsk::kPreview, 0, max}, bytes);
        QMetaObject::invokeMethod(&app, [&, r, bytes, out] {
          if (!r.ok()) return finish(Failure(r));
          QFile f(out);
          if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return finish(2);
          Print(QStringLiteral("written %1").arg(bytes.size()));
          finish(0);
        });
      }).detach();
    } else {
      c->Delete(Folder(args[0]), args[1], [&](const CameraResult& r) { finish(r.ok() ? 0 : Failure(r)); });
    }
  });
  QTimer::singleShot(wait * 1000, &app, [&] {
    Print(QStringLiteral("no device within %1 s").arg(wait));
    finish(3);
  });
  app.exec();
  WaitForCameraThreads(std::chrono::seconds(5));
  return code;
}
