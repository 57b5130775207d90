#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <thread>

#include "platform/camera_store.h"
#include "platform/native_file.h"
#include "platform/tests/fake_sysroot.h"
#include "platform/unique_fd.h"
#include "platform/usb_holder.h"
#include "tests/support/fake_camera.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

using namespace std::chrono_literals;
using test::FakeCameraDevice;
using test::FakeCameraDriver;
using test::FakeCameraFile;
using test::WaitFor;

// Short bounds so that a device that stops answering is noticed within a test's time.
CameraBounds TestBounds() {
  CameraBounds b;
  b.open = 2000ms;
  b.list = 400ms;
  b.preview = 400ms;
  b.readIdle = 400ms;
  b.remove = 400ms;
  b.watch = 20ms;
  return b;
}

QByteArray Pattern(qint64 size, int seed = 7) {
  QByteArray b(size, Qt::Uninitialized);
  uint32_t x = uint32_t(seed) * 2654435761u + 1;
  for (qint64 i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = char(x >> 24);
  }
  return b;
}

class CameraStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device = std::make_shared<FakeCameraDevice>("usb:001,007", "USB PTP Class Camera", "Pixel 7");
    device->AddStorage("store_00010001", "Internal shared storage", 64LL << 30, 20LL << 30);
    driver = std::make_shared<FakeCameraDriver>();
    driver->Plug(device);
  }
  // An opened connection to `device`.
  std::unique_ptr<CameraConnection> Open(CameraBounds bounds = TestBounds()) {
    std::optional<CameraResult> opened;
    auto c = std::make_unique<CameraConnection>(device->port(), driver, [&](const CameraResult& r) { opened = r; },
                                                bounds);
    EXPECT_TRUE(WaitFor([&] { return opened.has_value(); }));
    EXPECT_TRUE(opened && opened->ok());
    return c;
  }
  std::optional<QList<CameraEntry>> ListNow(CameraConnection& c, const QStringList& folder, CameraResult* result = nullptr) {
    std::optional<QList<CameraEntry>> out;
    CameraResult r;
    bool done = false;
    c.List(folder, [&](const CameraResult& res, const QList<CameraEntry>& entries) {
      r = res;
      out = entries;
      done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return done; }));
    if (result) *result = r;
    return r.ok() ? out : std::nullopt;
  }

  std::shared_ptr<FakeCameraDevice> device;
  std::shared_ptr<FakeCameraDriver> driver;
};

TEST_F(CameraStoreTest, OpenTakesTheModelTheDeviceReportsNotTheDriversName) {
  auto c = Open();
  EXPECT_TRUE(c->isOpen());
  EXPECT_EQ(c->model(), "Pixel 7");
  EXPECT_EQ(c->port().port, "usb:001,007");
}

TEST_F(CameraStoreTest, ListingsKeepEveryNameSizeAndTimeAsTheDeviceGaveThem) {
  // Names the file system could not hold as they are: a slash, bytes that are not UTF-8, a long tree.
  const QString latin1 = DecodeFileName(QByteArray("caf\xE9.JPG"));
  const QStringList dcim{"store_00010001", "DCIM", "Camera"};
  device->AddFile(dcim, {.name = "IMG_0001.JPG", .content = Pattern(3000), .modified = 1700000123});
  device->AddFile(dcim, {.name = "a/b.JPG", .content = Pattern(10), .modified = 1});
  device->AddFile(dcim, {.name = latin1, .content = Pattern(20), .listedSize = 5LL << 40});
  device->AddFolder({"store_00010001", "DCIM", "Camera", "Sub"});
  QStringList deep{"store_00010001"};
  for (int i = 0; i < 40; ++i) deep << QStringLiteral("d%1").arg(i);
  device->AddFile(deep, {.name = "deep.jpg", .content = Pattern(5)});

  auto c = Open();
  const auto entries = ListNow(*c, dcim);
  ASSERT_TRUE(entries);
  struct Row { QString name; bool folder; qint64 size; qint64 modified; };
  const QList<Row> expected = {{"Sub", true, -1, 0},
                               {"IMG_0001.JPG", false, 3000, 1700000123},
                               {"a/b.JPG", false, 10, 1},
                               {latin1, false, 5LL << 40, 1700000000}};
  ASSERT_EQ(entries->size(), expected.size());
  for (qsizetype i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*entries)[i].name, expected[i].name);
    EXPECT_EQ((*entries)[i].folder, expected[i].folder);
    EXPECT_EQ((*entries)[i].size, expected[i].size);
    EXPECT_EQ((*entries)[i].modified, expected[i].modified);
  }
  EXPECT_EQ(EncodeFileName((*entries)[3].name), QByteArray("caf\xE9.JPG"));

  const auto deepEntries = ListNow(*c, deep);
  ASSERT_TRUE(deepEntries);
  ASSERT_EQ(deepEntries->size(), 1);
  EXPECT_EQ(deepEntries->front().name, "deep.jpg");
}

TEST_F(CameraStoreTest, TwentyThousandFilesComeInOneAnswerWithoutHoldingTheGuiThread) {
  const QStringList folder{"store_00010001", "DCIM", "Big"};
  for (int i = 0; i < 20000; ++i)
    device->AddFile(folder, {.name = QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0')), .content = {},
                             .listedSize = 4000000});
  device->SetFault(FakeCameraDevice::kList, {.delay = 150ms});
  auto c = Open();
  int answers = 0;
  qsizetype count = 0;
  QElapsedTimer t;
  t.start();
  c->List(folder, [&](const CameraResult& r, const QList<CameraEntry>& e) {
    EXPECT_TRUE(r.ok());
    ++answers;
    count = e.size();
  });
  // The device takes 150 ms; asking returns at once.
  EXPECT_LT(t.elapsed(), 100);
  ASSERT_TRUE(WaitFor([&] { return answers > 0; }));
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(count, 20000);
}

TEST_F(CameraStoreTest, AnswersComeThroughTheEventLoopInTheOrderAsked) {
  device->AddFolder({"store_00010001", "A"});
  auto c = Open();
  QStringList order;
  c->List({"store_00010001"}, [&](const CameraResult&, const QList<CameraEntry>&) { order << "list"; });
  c->Storages([&](const CameraResult& r, const QList<CameraStorage>& s) {
    EXPECT_TRUE(r.ok());
    ASSERT_EQ(s.size(), 1);
    EXPECT_EQ(s.front().label, "Internal shared storage");
    EXPECT_EQ(s.front().capacity, 64LL << 30);
    order << "storages";
  });
  c->List({"store_00010001", "missing"}, [&](const CameraResult& r, const QList<CameraEntry>&) {
    EXPECT_EQ(r.status, CameraStatus::kMissing);
    order << "missing";
  });
  // Nothing is answered inside the call that asked.
  EXPECT_TRUE(order.isEmpty());
  ASSERT_TRUE(WaitFor([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (QStringList{"list", "storages", "missing"}));
}

TEST_F(CameraStoreTest, ADeviceThatStopsAnsweringIsTakenForPulledWithinItsBound) {
  device->AddFolder({"store_00010001", "DCIM"});
  auto c = Open();
  QSignalSpy gone(c.get(), &CameraConnection::gone);
  device->SetFault(FakeCameraDevice::kList, {.hang = true});
  QList<CameraStatus> answers;
  QElapsedTimer t;
  t.start();
  c->List({"store_00010001"}, [&](const CameraResult& r, const QList<CameraEntry>&) { answers << r.status; });
  c->Delete({"store_00010001", "DCIM"}, "x.jpg", [&](const CameraResult& r) { answers << r.status; });
  EXPECT_LT(t.elapsed(), 100);
  ASSERT_TRUE(WaitFor([&] { return answers.size() == 2; }, 3000));
  // Answered by the bound (400 ms), not by the hung call (which the store interrupts).
  EXPECT_LT(t.elapsed(), 2000);
  EXPECT_EQ(answers, (QList<CameraStatus>{CameraStatus::kGone, CameraStatus::kGone}));
  EXPECT_TRUE(c->isGone());
  ASSERT_TRUE(WaitFor([&] { return gone.count() > 0; }));
  EXPECT_TRUE(device->interrupted());
  // Once gone, every later request is answered kGone, and still through the event loop.
  bool later = false;
  c->Storages([&](const CameraResult& r, const QList<CameraStorage>&) {
    EXPECT_EQ(r.status, CameraStatus::kGone);
    later = true;
  });
  EXPECT_FALSE(later);
  ASSERT_TRUE(WaitFor([&] { return later; }));
  QTest::qWait(100);
  EXPECT_EQ(gone.count(), 1);
}

TEST_F(CameraStoreTest, DroppingAConnectionWhoseCallHangsNeitherWaitsNorAnswersLater) {
  auto c = Open();
  device->SetFault(FakeCameraDevice::kList, {.delay = 300ms});
  bool answered = false;
  c->List({"store_00010001"}, [&](const CameraResult&, const QList<CameraEntry>&) { answered = true; });
  QTest::qWait(30);  // the call is running on the device's thread
  QElapsedTimer t;
  t.start();
  c.reset();
  EXPECT_LT(t.elapsed(), 100);
  QTest::qWait(500);
  EXPECT_FALSE(answered);
  EXPECT_TRUE(WaitForCameraThreads(2000ms));
}

struct ReadOutcome {
  CameraResult result;
  QList<qint64> progress;
  bool done = false;
};

class CameraReadTest : public CameraStoreTest {
 protected:
  ReadOutcome ReadInto(CameraConnection& c, const QString& name, int fd, qint64 maxBytes = 1LL << 40,
                       std::function<void(CameraConnection&, uint64_t)> during = {}) {
    ReadOutcome out;
    uint64_t id = 0;
    id = c.Read(folder, name, fd, maxBytes, [&](qint64 n) {
      out.progress << n;
      if (during) during(c, id);
    }, [&](const CameraResult& r) {
      out.result = r;
      out.done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return out.done; }, 5000));
    return out;
  }
  UniqueFd TempFile() {
    const QByteArray path = EncodeFileName(dir.filePath("out.bin"));
    return UniqueFd(::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  }
  QTemporaryDir dir;
  const QStringList folder{"store_00010001", "DCIM", "Camera"};
};

TEST_F(CameraReadTest, AWholeFileArrivesByteForByteWithProgress) {
  const QByteArray clip = Pattern(5 * 1024 * 1024 + 17);
  device->AddFile(folder, {.name = "VID_0001.MP4", .content = clip});
  // Progress is reported while the read goes on and never after its end: pieces of 50 ms let the
  // window's thread see some of it on a busy machine.
  device->SetReadPieceDelay(50ms, 1 << 20);
  auto c = Open();
  UniqueFd fd = TempFile();
  const ReadOutcome out = ReadInto(*c, "VID_0001.MP4", fd.get());
  EXPECT_TRUE(out.result.ok()) << out.result.detail.toStdString();
  EXPECT_EQ(test::ReadFile(dir.filePath("out.bin")), clip);
  ASSERT_FALSE(out.progress.isEmpty());
  EXPECT_LE(out.progress.back(), clip.size());
  EXPECT_TRUE(std::is_sorted(out.progress.begin(), out.progress.end()));
}

TEST_F(CameraReadTest, ASlowReadThatKeepsMovingOutlastsTheBoundButAStalledOneIsGone) {
  // 12 pieces of 100 ms: 1.2 s in all, three times the idle bound of 400 ms.
  device->AddFile(folder, {.name = "slow.MP4", .content = Pattern(12 * 1000)});
  device->SetReadPieceDelay(100ms, 1000);
  auto c = Open();
  UniqueFd fd = TempFile();
  ReadOutcome out = ReadInto(*c, "slow.MP4", fd.get());
  EXPECT_TRUE(out.result.ok());
  EXPECT_FALSE(c->isGone());

  device->SetReadPieceDelay(700ms, 1000);
  UniqueFd fd2 = TempFile();
  out = ReadInto(*c, "slow.MP4", fd2.get());
  EXPECT_EQ(out.result.status, CameraStatus::kGone);
  EXPECT_TRUE(c->isGone());
}

TEST_F(CameraReadTest, PulledMidCopyCancelledAndTooLargeEachEndTheirOwnWay) {
  const QByteArray big = Pattern(4 * 1024 * 1024);
  device->AddFile(folder, {.name = "IMG.JPG", .content = big});
  device->SetReadPieceDelay(0ms, 256 * 1024);
  {
    auto c = Open();
    UniqueFd fd = TempFile();
    const ReadOutcome out = ReadInto(*c, "IMG.JPG", fd.get(), 1 << 20);
    EXPECT_EQ(out.result.status, CameraStatus::kTooLarge);
    EXPECT_FALSE(c->isGone());
  }
  {
    // The cancel is sent from the first progress report, which reaches this thread while the device
    // is still reading: 16 pieces of 50 ms leave the read far from its end on a busy machine.
    device->SetReadPieceDelay(50ms, 256 * 1024);
    auto c = Open();
    UniqueFd fd = TempFile();
    const ReadOutcome out = ReadInto(*c, "IMG.JPG", fd.get(), 1LL << 40,
                                     [](CameraConnection& conn, uint64_t id) { conn.CancelRead(id); });
    EXPECT_EQ(out.result.status, CameraStatus::kCancelled);
    EXPECT_FALSE(c->isGone());
    device->SetReadPieceDelay(0ms, 256 * 1024);
  }
  {
    device->PullAfterBytes(1500 * 1000);
    auto c = Open();
    QSignalSpy gone(c.get(), &CameraConnection::gone);
    UniqueFd fd = TempFile();
    bool after = false;
    const ReadOutcome out = ReadInto(*c, "IMG.JPG", fd.get());
    c->Delete(folder, "IMG.JPG", [&](const CameraResult& r) {
      EXPECT_EQ(r.status, CameraStatus::kGone);
      after = true;
    });
    EXPECT_EQ(out.result.status, CameraStatus::kGone);
    ASSERT_TRUE(WaitFor([&] { return after && gone.count() == 1; }));
    // The device was never asked to delete: it had gone.
    EXPECT_EQ(device->calls(FakeCameraDevice::kDelete), 0);
  }
}

TEST_F(CameraStoreTest, PreviewsForWorkerThreadsWaitBoundedAndCanBeCancelled) {
  const QStringList folder{"store_00010001", "DCIM"};
  device->AddFile(folder, {.name = "A.JPG", .content = Pattern(100000), .preview = "thumbnail bytes"});
  device->AddFile(folder, {.name = "noprev.JPG", .content = Pattern(100)});
  auto c = Open();

  struct Got { CameraResult r; QByteArray bytes; bool done = false; };
  auto ask = [&](QString name, CameraAsk what, Got& got) {
    return std::thread([&c, folder, name, what, &got] {
      got.r = c->PreviewNow(folder, name, what, got.bytes);
      got.done = true;
    });
  };
  const CameraAsk preview{CameraAsk::kPreview, 0, 1 << 20};
  Got a, b, h, mid, past, big;
  std::thread t1 = ask("A.JPG", preview, a), t2 = ask("noprev.JPG", preview, b),
              t3 = ask("A.JPG", {CameraAsk::kPart, 0, 64}, h), t4 = ask("A.JPG", {CameraAsk::kPreview, 0, 4}, big),
              t6 = ask("A.JPG", {CameraAsk::kPart, 99990, 64}, mid), t7 = ask("A.JPG", {CameraAsk::kPart, 200000, 64}, past);
  ASSERT_TRUE(WaitFor([&] { return a.done && b.done && h.done && big.done && mid.done && past.done; }));
  t1.join(), t2.join(), t3.join(), t4.join(), t6.join(), t7.join();
  EXPECT_TRUE(a.r.ok());
  EXPECT_EQ(a.bytes, "thumbnail bytes");
  EXPECT_EQ(b.r.status, CameraStatus::kUnsupported);
  EXPECT_TRUE(h.r.ok());
  EXPECT_EQ(h.bytes, Pattern(100000).left(64));
  // A part from inside the file ends with it; one past its end is empty.
  EXPECT_TRUE(mid.r.ok());
  EXPECT_EQ(mid.bytes, Pattern(100000).mid(99990));
  EXPECT_TRUE(past.r.ok());
  EXPECT_TRUE(past.bytes.isEmpty());
  EXPECT_EQ(big.r.status, CameraStatus::kTooLarge);

  // Queued behind a slow call, a waiting preview is let go by CancelWaiting.
  device->SetFault(FakeCameraDevice::kList, {.delay = 300ms});
  c->List(folder, {});
  Got waiting;
  std::thread t5 = ask("A.JPG", preview, waiting);
  QTest::qWait(50);
  c->CancelWaiting();
  ASSERT_TRUE(WaitFor([&] { return waiting.done; }, 1000));
  t5.join();
  EXPECT_EQ(waiting.r.status, CameraStatus::kCancelled);
}

TEST_F(CameraStoreTest, AStorageThatVanishesWhileListedGivesMissingAndTheDeviceStays) {
  device->AddFile({"store_00010001", "DCIM"}, {.name = "A.JPG", .content = Pattern(10)});
  auto c = Open();
  ASSERT_TRUE(ListNow(*c, {"store_00010001", "DCIM"}));
  device->RemoveStorage("store_00010001");
  CameraResult r;
  EXPECT_FALSE(ListNow(*c, {"store_00010001", "DCIM"}, &r));
  EXPECT_EQ(r.status, CameraStatus::kMissing);
  EXPECT_FALSE(c->isGone());
}

// ---- the monitor ----------------------------------------------------------------------------

TEST_F(CameraStoreTest, TheMonitorOpensWhatIsPluggedAndLetsGoWhatIsPulled) {
  auto other = std::make_shared<FakeCameraDevice>("usb:002,003", "Canon EOS (PTP mode)", "Canon EOS R6");
  CameraMonitor monitor(driver, TestBounds());
  QSignalSpy arrived(&monitor, &CameraMonitor::arrived), left(&monitor, &CameraMonitor::left);
  ASSERT_TRUE(WaitFor([&] { return arrived.count() == 1; }));
  ASSERT_EQ(monitor.devices().size(), 1);
  EXPECT_EQ(monitor.devices().front()->model(), "Pixel 7");

  driver->Plug(other);
  monitor.Rescan();
  ASSERT_TRUE(WaitFor([&] { return arrived.count() == 2; }));
  EXPECT_EQ(monitor.devices().back()->model(), "Canon EOS R6");
  // A look that finds nothing new opens nothing again.
  monitor.Rescan();
  ASSERT_TRUE(WaitFor([&] { return monitor.idle(); }));
  EXPECT_EQ(arrived.count(), 2);
  EXPECT_EQ(device->calls(FakeCameraDevice::kOpen), 1);

  driver->Pull(device);
  monitor.Rescan();
  ASSERT_TRUE(WaitFor([&] { return left.count() == 1; }));
  ASSERT_EQ(monitor.devices().size(), 1);
  EXPECT_EQ(monitor.devices().front()->model(), "Canon EOS R6");
}

TEST_F(CameraStoreTest, ADeviceAnotherProgramHoldsIsReportedOnceAndOpensWhenFreed) {
  device->SetFault(FakeCameraDevice::kOpen, {.status = CameraStatus::kBusy});
  device->SetHolder("gvfsd-mtp");
  CameraMonitor monitor(driver, TestBounds());
  QSignalSpy busy(&monitor, &CameraMonitor::busy), arrived(&monitor, &CameraMonitor::arrived);
  ASSERT_TRUE(WaitFor([&] { return busy.count() == 1; }));
  EXPECT_EQ(busy.front().at(0).toString(), "USB PTP Class Camera");
  EXPECT_EQ(busy.front().at(1).toString(), "gvfsd-mtp");
  // Every USB event looks again; the user hears of it once.
  monitor.Rescan();
  monitor.Rescan();
  ASSERT_TRUE(WaitFor([&] { return device->calls(FakeCameraDevice::kOpen) >= 2 && monitor.idle(); }));
  EXPECT_EQ(busy.count(), 1);
  EXPECT_TRUE(arrived.isEmpty());
  // The other program lets go: the retry opens it without any USB event.
  device->SetFault(FakeCameraDevice::kOpen, {});
  ASSERT_TRUE(WaitFor([&] { return arrived.count() == 1; }, CameraMonitor::kBusyRetryMs + 3000));
  EXPECT_EQ(busy.count(), 1);
}

TEST_F(CameraStoreTest, AFailedOpenIsReportedOncePerPlug) {
  device->SetFault(FakeCameraDevice::kOpen, {.status = CameraStatus::kFailed});
  CameraMonitor monitor(driver, TestBounds());
  QSignalSpy failed(&monitor, &CameraMonitor::failed);
  ASSERT_TRUE(WaitFor([&] { return failed.count() == 1; }));
  monitor.Rescan();
  ASSERT_TRUE(WaitFor([&] { return device->calls(FakeCameraDevice::kOpen) == 2 && monitor.idle(); }));
  EXPECT_EQ(failed.count(), 1);
  // Pulled and plugged again: a new plug, reported again.
  driver->Pull(device);
  monitor.Rescan();
  ASSERT_TRUE(WaitFor([&] { return monitor.idle(); }));
  driver->Plug(device);
  monitor.Rescan();
  ASSERT_TRUE(WaitFor([&] { return failed.count() == 2; }));
}

TEST_F(CameraStoreTest, APlugSeenToGoEndsTheReadThatRuns) {
  const QStringList folder{"store_00010001", "DCIM"};
  device->AddFile(folder, {.name = "VID.MP4", .content = Pattern(50 * 1000)});
  device->SetReadPieceDelay(50ms, 1000);
  CameraMonitor monitor(driver, TestBounds());
  QSignalSpy left(&monitor, &CameraMonitor::left);
  ASSERT_TRUE(WaitFor([&] { return monitor.devices().size() == 1; }));
  CameraConnection* c = monitor.devices().front();
  QTemporaryDir dir;
  UniqueFd fd(::open(EncodeFileName(dir.filePath("v")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  std::optional<CameraResult> result;
  c->Read(folder, "VID.MP4", fd.get(), 1 << 30, {}, [&](const CameraResult& r) { result = r; });
  QTest::qWait(120);
  driver->Pull(device);
  monitor.Rescan();
  // Answered at once by the plug's going, long before the read's 2.5 s.
  ASSERT_TRUE(WaitFor([&] { return result.has_value(); }, 1000));
  EXPECT_EQ(result->status, CameraStatus::kGone);
  ASSERT_TRUE(WaitFor([&] { return left.count() == 1; }));
  EXPECT_TRUE(monitor.devices().isEmpty());
}

// ---- names and holders ----------------------------------------------------------------------

TEST(CameraNames, LocalFileNamesStayInsideTheirFolder) {
  const QString latin1 = DecodeFileName(QByteArray("caf\xE9.JPG"));
  const QString longName = QString(300, QLatin1Char('a')) + QStringLiteral(".JPG");
  struct Row { QString in, out; };
  const QList<Row> rows = {{"IMG_0001.JPG", "IMG_0001.JPG"},
                           {"a/b.JPG", "a_b.JPG"},
                           {"../../etc/passwd", ".._.._etc_passwd"},
                           {"/abs.JPG", "_abs.JPG"},
                           {".", "_"},
                           {"..", "_"},
                           {"", "_"},
                           {QStringLiteral("nul") + QChar(0) + QStringLiteral("x.JPG"), "nul_x.JPG"},
                           {latin1, latin1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in.toStdString());
    EXPECT_EQ(LocalFileName(r.in), r.out);
  }
  const QString shortened = LocalFileName(longName);
  EXPECT_EQ(EncodeFileName(shortened).size(), 255);
  EXPECT_TRUE(shortened.endsWith(".JPG"));
  // Shortened by bytes, never inside a character.
  const QString wide = QString(200, QChar(0x00E9)) + QStringLiteral(".JPG");
  const QString wideShort = LocalFileName(wide);
  EXPECT_LE(EncodeFileName(wideShort).size(), 255);
  EXPECT_EQ(DecodeFileName(EncodeFileName(wideShort)), wideShort);
  EXPECT_TRUE(wideShort.endsWith(".JPG"));
}

TEST(CameraHolder, TheProcessHoldingTheDevicesNodeIsNamed) {
  struct Row { const char* port; const char* node; };
  for (const Row& r : {Row{"usb:001,005", "/dev/bus/usb/001/005"}, Row{"usb:3,12", "/dev/bus/usb/003/012"},
                       Row{"usb:", ""}, Row{"ptpip:1.2.3.4", ""}, Row{"usb:001,005x", ""}})
    EXPECT_EQ(UsbNodeOfPort(r.port), r.node) << r.port;

  test::FakeSysroot sys;
  const QString proc = sys.root() + "/proc";
  auto process = [&](const QString& pid, const QString& comm, const QStringList& fds) {
    ASSERT_TRUE(test::WriteFile(proc + "/" + pid + "/comm", comm.toUtf8() + "\n"));
    QDir().mkpath(proc + "/" + pid + "/fd");
    for (int i = 0; i < fds.size(); ++i)
      ASSERT_EQ(::symlink(fds[i].toUtf8().constData(), (proc + "/" + pid + "/fd/" + QString::number(i)).toUtf8().constData()), 0);
  };
  process("100", "bash", {"/dev/pts/0", "/dev/bus/usb/001/004"});
  process("200", "gvfsd-mtp", {"/dev/null", "socket:[123]", "/dev/bus/usb/001/005"});
  // This process itself is never the one named.
  process(QString::number(::getpid()), "tarsel", {"/dev/bus/usb/001/006"});
  EXPECT_EQ(ProcessHoldingNode("/dev/bus/usb/001/005"), "gvfsd-mtp");
  EXPECT_EQ(ProcessHoldingNode("/dev/bus/usb/001/004"), "bash");
  EXPECT_EQ(ProcessHoldingNode("/dev/bus/usb/001/006"), "");
  EXPECT_EQ(ProcessHoldingNode("/dev/bus/usb/009/009"), "");
  EXPECT_EQ(ProcessHoldingNode(""), "");
}

}  // namespace
}  // namespace tarsel
