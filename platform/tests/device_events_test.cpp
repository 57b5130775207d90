#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <vector>

#include "platform/device_events.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

bool Append(const QString& path, const QByteArray& text) {
  QFile file(path);
  return file.open(QIODevice::Append) && file.write(text) == text.size();
}

// Runs the event loop until `events` holds `count` entries or 10 s have passed.
void WaitFor(const std::vector<unsigned>& events, size_t count) {
  QElapsedTimer clock;
  clock.start();
  while (events.size() < count && clock.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(5);
  }
}

// Runs the event loop for at least three looks at the file.
void LetThePollRun() {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 3 * kEventFilePollMs + 100) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(5);
  }
}

TEST(DeviceEventFile, AppendedLinesArriveAsUdevActions) {
  QTemporaryDir dir;
  const QString path = dir.filePath("events");
  ASSERT_TRUE(Append(path, "add\nremove\n")) << "history written before the source starts";
  test::ScopedEnv scoped("TARSEL_DEVICE_EVENTS", path);
  DeviceEventSource source;
  std::vector<unsigned> events;
  QObject::connect(&source, &DeviceEventSource::deviceChange, [&events](unsigned e) { events.push_back(e); });
  ASSERT_TRUE(source.Register());
  EXPECT_TRUE(source.isRegistered());

  ASSERT_TRUE(Append(path, "add\n"));
  WaitFor(events, 2);
  EXPECT_EQ(events, (std::vector<unsigned>{kDbtDeviceArrival, kDbtDevNodesChanged})) << "the history is skipped";

  // Unknown actions give nothing; a line still being written waits for its end.
  ASSERT_TRUE(Append(path, "bind\nrem"));
  LetThePollRun();
  EXPECT_EQ(events.size(), 2u);
  ASSERT_TRUE(Append(path, "ove\n"));
  WaitFor(events, 4);
  EXPECT_EQ(events, (std::vector<unsigned>{kDbtDeviceArrival, kDbtDevNodesChanged, kDbtDeviceRemoveComplete,
                                           kDbtDevNodesChanged}));

  // A file written afresh is read from its start.
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write("add\n"), 4);
  }
  WaitFor(events, 6);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[4], kDbtDeviceArrival);

  source.Unregister();
  EXPECT_FALSE(source.isRegistered());
  ASSERT_TRUE(Append(path, "remove\n"));
  LetThePollRun();
  EXPECT_EQ(events.size(), 6u) << "nothing arrives after Unregister";
}

// A line too long to be an action is dropped whole, also its tail that the next read brings: 64 KiB
// of rubbish and then "add" on the same line are no plug.
TEST(DeviceEventFile, TheTailOfAnOverLongLineIsNoAction) {
  QTemporaryDir dir;
  const QString path = dir.filePath("events");
  test::ScopedEnv scoped("TARSEL_DEVICE_EVENTS", path);
  DeviceEventSource source;
  std::vector<unsigned> events;
  QObject::connect(&source, &DeviceEventSource::deviceChange, [&events](unsigned e) { events.push_back(e); });
  ASSERT_TRUE(source.Register());
  ASSERT_TRUE(Append(path, QByteArray(65536, 'x') + "add\n"));
  LetThePollRun();
  ASSERT_TRUE(Append(path, "remove\n"));
  WaitFor(events, 2);
  LetThePollRun();
  EXPECT_EQ(events, (std::vector<unsigned>{kDbtDeviceRemoveComplete, kDbtDevNodesChanged}));
}

TEST(EventLineSplitter, CutsWholeLinesAndDropsOverLongOnes) {
  const QByteArray longLine(kMaxEventLineBytes + 1, 'x');
  const struct {
    const char* name;
    std::vector<QByteArray> reads;
    QStringList want;
  } cases[] = {
      {"lines in one read", {"add\nremove\n"}, {"add", "remove"}},
      {"a line split over reads", {"re", "mo", "ve\nad", "d\n"}, {"remove", "add"}},
      {"blanks and empty lines", {"  add \r\n\n\t\nremove\n"}, {"add", "remove"}},
      {"no line break yet", {"add"}, {}},
      {"over-long line in one read", {longLine + "add\nremove\n"}, {"remove"}},
      {"over-long line over reads", {longLine, "xxxx", "add\n", "remove\n"}, {"remove"}},
      {"over-long by what follows", {QByteArray(kMaxEventLineBytes - 2, 'y'), "add\n", "add\n"}, {"add"}},
      {"the longest line kept", {QByteArray(kMaxEventLineBytes - 3, ' ') + "add\n"}, {"add"}},
  };
  for (const auto& c : cases) {
    EventLineSplitter splitter;
    QStringList got;
    for (const QByteArray& read : c.reads) got += splitter.Feed(read);
    EXPECT_EQ(got, c.want) << c.name;
  }
  // A file written afresh forgets the long line it was in.
  EventLineSplitter splitter;
  splitter.Feed(longLine);
  splitter.Reset();
  EXPECT_EQ(splitter.Feed("add\n"), QStringList{"add"});
}

TEST(DeviceEventFile, AReceiverThatUnregistersStopsTheRest) {
  QTemporaryDir dir;
  const QString path = dir.filePath("events");
  test::ScopedEnv scoped("TARSEL_DEVICE_EVENTS", path);  // the file does not exist yet: it may come later
  DeviceEventSource source;
  std::vector<unsigned> events;
  QObject::connect(&source, &DeviceEventSource::deviceChange, [&](unsigned e) {
    events.push_back(e);
    if (e == kDbtDevNodesChanged) source.Unregister();
  });
  ASSERT_TRUE(source.Register());
  ASSERT_TRUE(Append(path, "add\nremove\n"));
  WaitFor(events, 2);
  LetThePollRun();
  EXPECT_EQ(events, (std::vector<unsigned>{kDbtDeviceArrival, kDbtDevNodesChanged}));
}


// With the periodic look switched off, a line written to the event file and a rewritten mount table
// below a fake system root still arrive: both are watched for changes, not polled.
TEST(DeviceEventFile, ChangesArriveAsTheyAreWrittenWithoutPolling) {
  SetEventFilePollForTesting(0);
  QTemporaryDir dir;
  const QString path = dir.filePath("events");
  ASSERT_TRUE(test::WriteFile(dir.filePath("sysroot/proc/self/mountinfo"), "22 1 0:21 / /proc rw - proc proc rw\n"));
  test::ScopedEnv events("TARSEL_DEVICE_EVENTS", path);
  test::ScopedEnv sysroot("TARSEL_SYSROOT", dir.filePath("sysroot"));
  DeviceEventSource source;
  std::vector<unsigned> seen;
  int media = 0;
  QObject::connect(&source, &DeviceEventSource::deviceChange, [&](unsigned e) { seen.push_back(e); });
  QObject::connect(&source, &DeviceEventSource::mediaChanged, [&] { ++media; });
  ASSERT_TRUE(source.Register());
  ASSERT_TRUE(Append(path, "add\n"));  // the file did not exist at registration
  WaitFor(seen, 2);
  EXPECT_EQ(seen, (std::vector<unsigned>{kDbtDeviceArrival, kDbtDevNodesChanged}));
  ASSERT_TRUE(Append(path, "remove\n"));
  WaitFor(seen, 4);
  EXPECT_EQ(seen.size(), 4u);
  // The simulator writes the mount table afresh (a new file under the old name).
  const QString table = dir.filePath("sysroot/proc/self/mountinfo");
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(test::WriteFile(table + ".new", "117 1 8:17 / /media/card rw - vfat /dev/sdb1 rw\n"));
    ASSERT_TRUE(QFile::remove(table));
    ASSERT_TRUE(QFile::rename(table + ".new", table));
    EXPECT_TRUE(test::WaitFor([&] { return media >= round; }, 10000)) << "round " << round;
  }
  SetEventFilePollForTesting(kEventFilePollMs);
}

}  // namespace
}  // namespace tarsel
