#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <vector>

#include "platform/termination_watch.h"

namespace tarsel {
namespace {

void (*CurrentHandler(int number))(int) {
  struct sigaction now {};
  ::sigaction(number, nullptr, &now);
  return now.sa_handler;
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Wrong implementations this fails on: a signal left out (the process would end: the test dies);
// work done inside the handler (the request would be seen before the event loop ran); requests
// merged or lost (fewer than raised); dispositions not given back when the watch goes.
TEST(TerminationWatch, EachSignalBecomesOneRequestOnTheEventLoop) {
  for (int number : TerminationWatch::Signals()) ::signal(number, SIG_DFL);
  std::vector<int> seen;
  {
    TerminationWatch watch;
    ASSERT_TRUE(watch.isActive());
    QObject::connect(&watch, &TerminationWatch::terminationRequested, [&seen](int n) { seen.push_back(n); });
    const std::vector<int> raised{SIGTERM, SIGINT, SIGHUP, SIGTERM};
    for (int number : raised) {
      ASSERT_EQ(::raise(number), 0);
      EXPECT_EQ(seen.size(), 0u) << "the request was served in the signal's context";
    }
    ASSERT_TRUE(PumpUntil([&] { return seen.size() >= raised.size(); }, 5000));
    EXPECT_EQ(seen, raised);
    for (int number : TerminationWatch::Signals()) EXPECT_NE(CurrentHandler(number), SIG_DFL);
  }
  for (int number : TerminationWatch::Signals()) EXPECT_EQ(CurrentHandler(number), SIG_DFL) << number;
}

// One process, one watch: a second one refuses rather than stealing the first one's requests.
TEST(TerminationWatch, SecondWatchRefuses) {
  TerminationWatch first;
  ASSERT_TRUE(first.isActive());
  TerminationWatch second;
  EXPECT_FALSE(second.isActive());
  int firstSaw = 0, secondSaw = 0;
  QObject::connect(&first, &TerminationWatch::terminationRequested, [&](int) { ++firstSaw; });
  QObject::connect(&second, &TerminationWatch::terminationRequested, [&](int) { ++secondSaw; });
  ASSERT_EQ(::raise(SIGHUP), 0);
  EXPECT_TRUE(PumpUntil([&] { return firstSaw == 1; }, 5000));
  EXPECT_EQ(secondSaw, 0);
}

}  // namespace
}  // namespace tarsel
