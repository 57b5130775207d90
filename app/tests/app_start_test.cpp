#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QUuid>

#include "app/command_line.h"
#include "app/single_instance.h"

namespace tarsel {
namespace {

TEST(CommandLine, SplashOnlyForPlainStart) {
  struct Case {
    QStringList args;
    bool splash;
  } cases[] = {
      {{}, true},
      {{"picture.jpg"}, false},
      {{"/p", "x.jpg"}, false},
      {{"/pt", "x", "y", "z"}, false},
      {{"-dde"}, false},
      {{"/Automation"}, false},
      {{"-Embedding"}, false},
      {{"/Register"}, false},
      {{"/Unregister"}, false},
      {{"-unregserver"}, false},
      {{"-style=fusion"}, true},
      {{"/nologo"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(ShowSplashFromCommandLine(c.args), c.splash) << c.args.join(' ').toStdString();
}

TEST(SingleInstance, SecondClaimActivatesFirst) {
  const QString key = "tarsel-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
  SingleInstance first(key);
  ASSERT_TRUE(first.Claim());
  QSignalSpy spy(&first, &SingleInstance::activationRequested);
  {
    SingleInstance second(key);
    EXPECT_FALSE(second.Claim());
  }
  QElapsedTimer t;
  t.start();
  while (spy.isEmpty() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(spy.count(), 1);
}

TEST(SingleInstance, KeyIsPerUserAndDisplay) {
  const QByteArray saved = qgetenv("DISPLAY");
  const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
  qunsetenv("WAYLAND_DISPLAY");
  qputenv("DISPLAY", ":7.0");
  const QString seven = SingleInstance::DefaultInstanceKey();
  qputenv("DISPLAY", ":8");
  const QString eight = SingleInstance::DefaultInstanceKey();
  qputenv("DISPLAY", saved);
  if (!savedWayland.isEmpty()) qputenv("WAYLAND_DISPLAY", savedWayland);
  EXPECT_TRUE(seven.startsWith("__TARSEL_WINDOWS_CLASS_"));
  EXPECT_NE(seven, eight);
  EXPECT_FALSE(seven.contains(':'));
}

TEST(SingleInstance, StaleMarkerIsReplaced) {
  const QString key = "tarsel-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
  {
    SingleInstance gone(key);
    ASSERT_TRUE(gone.Claim());
  }
  SingleInstance next(key);
  EXPECT_TRUE(next.Claim());
}

}  // namespace
}  // namespace tarsel
