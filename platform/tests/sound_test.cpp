/*
 * Checks the playing of WAV files at two levels. PlaySkinSound runs with a handler that records
 * the paths it is given, which shows the names that get through; SoundPlayer runs on GStreamer's
 * fakesink, which needs no sound device. The waiting loops keep Qt's events running and give up
 * after ten seconds, so a player that never ends fails the test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <cstring>

#include "platform/sound.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

// A mono 8-bit PCM WAV file of `ms` milliseconds of a square wave.
QByteArray MakeWave(int ms) {
  // One byte a sample: 50 ms make 8000 * 50 / 1000 = 400 bytes.
  const quint32 rate = 8000, samples = rate * ms / 1000;
  QByteArray data(samples, '\0');
  // The level changes every 20 samples, so a period is 40 samples, or 200 Hz. 8-bit WAV samples
  // are unsigned with silence at 0x80, and both levels lie 0x40 away from it.
  for (quint32 i = 0; i < samples; ++i) data[i] = char((i / 20) % 2 ? 0xC0 : 0x40);
  auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
  auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
  // The 36 counts the header bytes after the RIFF size field: 4 for "WAVE", 24 for the format
  // chunk and 8 for the data chunk's header.
  QByteArray b = "RIFF" + le32(36 + samples) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) +
                 le32(rate) + le16(1) + le16(8) + "data" + le32(samples);
  return b + data;
}

TEST(Sound, OnlyExistingWaveFilesAreHandedToThePlayer) {
  test::ScopedProgramFolder folder;
  test::WriteFile(folder.file("ok.wav"), MakeWave(50));
  test::WriteFile(folder.file("sub/ok.wav"), MakeWave(50));
  test::WriteFile(folder.file("text.wav"), "this is not a sound");
  test::WriteFile(folder.file("short.wav"), "RIFF");
  QStringList played;
  SetSoundHandlerForTesting([&](const QString& path) { played.append(path); });
  struct Case {
    const char* name;
    bool plays;
  } cases[] = {{"ok.wav", true}, {"sub\\ok.wav", true}, {"", false},
               {"missing.wav", false}, {"text.wav", false}, {"short.wav", false}};
  for (const Case& c : cases) {
    played.clear();
    PlaySkinSound(QString::fromLatin1(c.name));
    EXPECT_EQ(played.size(), c.plays ? 1 : 0) << c.name;
    if (c.plays) {
      EXPECT_EQ(played.first(), folder.path() + QString::fromLatin1(c.name).replace('\\', '/'));
    }
  }
  // The handler holds a reference to the local `played`, so it must be gone before the test
  // returns.
  SetSoundHandlerForTesting({});
}

TEST(Sound, ANewSoundDoesNotInterruptOneThatPlays) {
  test::ScopedProgramFolder folder;
  test::WriteFile(folder.file("long.wav"), MakeWave(600));
  SoundPlayer player(QStringLiteral("fakesink"));
  ASSERT_TRUE(player.Play(folder.file("long.wav")));
  EXPECT_TRUE(player.IsPlaying());
  EXPECT_FALSE(player.Play(folder.file("long.wav")));
  QElapsedTimer t;
  t.start();
  while (player.IsPlaying() && t.elapsed() < 10000) QTest::qWait(20);
  EXPECT_FALSE(player.IsPlaying());
  // The wave lasts 600 ms; half of that allows for the time before the timer started, yet a sink
  // that swallowed the data at once would fail.
  EXPECT_GE(t.elapsed(), 300);  // it really played in real time
  EXPECT_TRUE(player.Play(folder.file("long.wav")));
}

TEST(Sound, AFileThatFailsToPlayEndsQuietly) {
  test::ScopedProgramFolder folder;
  QByteArray broken = MakeWave(100);
  // Offset 20 is 12 bytes of RIFF header plus 8 of the format chunk's header. The RIFF and WAVE
  // marks stay intact.
  std::memcpy(broken.data() + 20, "\x55\x55", 2);  // unknown format tag
  test::WriteFile(folder.file("broken.wav"), broken);
  SoundPlayer player(QStringLiteral("fakesink"));
  // The result is left unchecked: Play may refuse at once or fail later, as long as the player
  // does not stay busy.
  player.Play(folder.file("broken.wav"));
  QElapsedTimer t;
  t.start();
  while (player.IsPlaying() && t.elapsed() < 10000) QTest::qWait(20);
  EXPECT_FALSE(player.IsPlaying());
}

}  // namespace
}  // namespace tarsel
