/*
 * Checks the layer that carries file names as raw kernel bytes through QString and opens or lists
 * what they name. The name tests work on byte strings alone; the NativeFolder tests create real
 * entries with POSIX calls, so that Qt's own name conversion can't alter them, and then reach them
 * through decoded names. Together they require that a name survives decoding and encoding byte for
 * byte, and that reading is limited to regular files, directly or through a link.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

#include "platform/native_file.h"
#include "tests/support/test_support.h"

namespace tarsel {
namespace {

// Writes bytes under a name given as the kernel's bytes.
bool WriteNative(const QByteArray& path, const QByteArray& bytes) {
  FILE* f = std::fopen(path.constData(), "wb");
  if (!f) return false;
  // The sizes are compared here, but the result waits until the file has been closed.
  const bool ok = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f) == size_t(bytes.size());
  // fclose() comes first so that the file is closed even after a short write. It also flushes, so
  // a late write error counts as failure.
  return std::fclose(f) == 0 && ok;
}

TEST(NativeFileNames, EveryByteSequenceRoundTripsAndValidUtf8DecodesAsUtf8) {
  // The second literal is split after \x9F because the "e" that follows is a hex digit and would
  // be read as part of the escape.
  const struct {
    QByteArray bytes;
    bool valid;
  } cases[] = {
      {"IMG0001.JPG", true},
      {"Gr\xC3\xBC\xC3\x9F" "e.jpg", true},         // valid two-byte sequences
      {"\xF0\x9F\x93\xB7.jpg", true},               // a four-byte sequence (a surrogate pair in Qt)
      {"caf\xE9.JPG", false},                       // Latin-1 from another system
      {"\xC0\xAF.jpg", false},                      // an overlong '/'
      {"\xED\xA0\x80.jpg", false},                  // an encoded surrogate
      {"cut\xE2\x82", false},                       // a sequence cut short at the end
      {"\xFF\xFE\x80", false},
  };
  for (const auto& c : cases) {
    const QString name = DecodeFileName(c.bytes);
    EXPECT_EQ(EncodeFileName(name), c.bytes) << c.bytes.toHex().constData();
    if (c.valid) {
      EXPECT_EQ(name, QString::fromUtf8(c.bytes));
    } else {
      // This confirms that the case is a real test: fromUtf8() puts U+FFFD in place of bad bytes,
      // and the original bytes can't be recovered from that.
      EXPECT_NE(EncodeFileName(QString::fromUtf8(c.bytes)), c.bytes) << "Qt's own decoding loses these";
    }
  }
  // Two different invalid names stay different names.
  EXPECT_NE(DecodeFileName("caf\xE9"), DecodeFileName("caf\xE8"));
  // The user sees a replacement character for each kept byte, nothing else changes.
  EXPECT_EQ(DisplayFileName(DecodeFileName("caf\xE9.JPG")), QString::fromUtf8("caf\xEF\xBF\xBD.JPG"));
  // In a QString this character is the surrogate pair D83D DCF7. It is valid text, so its halves
  // must not be shown as replacement characters.
  EXPECT_EQ(DisplayFileName(DecodeFileName("\xF0\x9F\x93\xB7")), QString::fromUtf8("\xF0\x9F\x93\xB7"));
}

// TearDown() runs before dir_ is destroyed, so the odd name is gone when Qt removes the folder. In
// a test that never made the file, unlink() just fails and the result is ignored.
class NativeFolder : public ::testing::Test {
 protected:
  QByteArray Native(const QByteArray& name) const { return QFile::encodeName(dir_.path()) + "/" + name; }
  QString Path(const QByteArray& name) const { return DecodeFileName(Native(name)); }
  // Qt cannot remove a name that is not UTF-8.
  void TearDown() override { ::unlink(Native("caf\xE9.JPG").constData()); }
  QTemporaryDir dir_;
};

TEST_F(NativeFolder, OnlyRegularFilesOpenAndNothingBlocks) {
  ASSERT_TRUE(WriteNative(Native("plain.jpg"), "12345"));
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(Native("fifo.jpg").constData(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", Native("zero.jpg").constData()), 0);
  ASSERT_EQ(::symlink(Native("plain.jpg").constData(), Native("link.jpg").constData()), 0);
  ASSERT_EQ(::symlink(Native("missing").constData(), Native("dangling.jpg").constData()), 0);
  ASSERT_EQ(::mkdir(Native("folder.jpg").constData(), 0700), 0);

  const struct {
    const char* name;
    bool opens;
  } cases[] = {{"plain.jpg", true},     {"link.jpg", true},    {"fifo.jpg", false}, {"zero.jpg", false},
               {"dangling.jpg", false}, {"folder.jpg", false}, {"absent.jpg", false}};
  for (const auto& c : cases) {
    const auto file = OpenRegularFile(Path(c.name));
    EXPECT_EQ(file.has_value(), c.opens) << c.name;
    if (file) {
      // For link.jpg this must be the 5 bytes of the target, not the length of the path stored in
      // the link.
      EXPECT_EQ(file->size, 5) << c.name;
    }
    EXPECT_EQ(ReadRegularFile(Path(c.name), 100).has_value(), c.opens) << c.name;
    EXPECT_EQ(OpenRegularFileStream(Path(c.name)) != nullptr, c.opens) << c.name;
  }
  // The limit cuts the content short and isn't an error: 3 of the 5 bytes come back.
  EXPECT_EQ(*ReadRegularFile(Path("plain.jpg"), 3), QByteArray("123"));
  EXPECT_EQ(*ReadRegularFile(Path("link.jpg"), 100), QByteArray("12345"));
}

TEST_F(NativeFolder, ListingKeepsBytesCaseAndKinds) {
  ASSERT_TRUE(WriteNative(Native("caf\xE9.JPG"), "latin"));
  ASSERT_TRUE(WriteNative(Native("IMG.JPG"), "upper"));
  // Differs from IMG.JPG in case alone. The test needs a case-sensitive file system, since
  // otherwise this write would replace the other file and leave 7 entries instead of 8.
  ASSERT_TRUE(WriteNative(Native("img.jpg"), "lower"));
  ASSERT_EQ(::mkdir(Native("DCIM").constData(), 0700), 0);
  ASSERT_EQ(::symlink(Native("DCIM").constData(), Native("TODCIM").constData()), 0);
  ASSERT_EQ(::symlink(Native("gone").constData(), Native("DANGLING").constData()), 0);
  ASSERT_EQ(::mkfifo(Native("PIPE").constData(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/null", Native("DEVICE").constData()), 0);

  const auto entries = ListNativeFolder(DecodeFileName(QFile::encodeName(dir_.path())));
  ASSERT_TRUE(entries);
  // Compares encoded bytes, so a name that lost its E9 byte isn't found. The empty optional then
  // differs from whichever kind is expected.
  auto kindOf = [&](const QByteArray& name) {
    for (const NativeDirEntry& e : *entries)
      if (EncodeFileName(e.name) == name) return std::optional<PathKind>(e.kind);
    return std::optional<PathKind>();
  };
  const struct {
    QByteArray name;
    PathKind kind;
  } expected[] = {{"caf\xE9.JPG", PathKind::Regular}, {"IMG.JPG", PathKind::Regular}, {"img.jpg", PathKind::Regular},
                  {"DCIM", PathKind::Folder},          {"TODCIM", PathKind::Folder},   {"DANGLING", PathKind::Other},
                  {"PIPE", PathKind::Other},           {"DEVICE", PathKind::Other}};
  // The exact count shows that "." and ".." are left out and that nothing is listed twice.
  EXPECT_EQ(entries->size(), qsizetype(std::size(expected)));
  for (const auto& e : expected) EXPECT_EQ(kindOf(e.name), e.kind) << e.name.constData();
  // The kept name reaches its file again.
  EXPECT_EQ(*ReadRegularFile(Path("caf\xE9.JPG"), 100), QByteArray("latin"));
  EXPECT_EQ(KindOf(Path("caf\xE9.JPG")), PathKind::Regular);
  // EntryExists() looks at the link itself, while KindOf() follows it and finds no target. The
  // listing above reports the same link as Other.
  EXPECT_TRUE(EntryExists(Path("DANGLING")));
  EXPECT_EQ(KindOf(Path("DANGLING")), PathKind::Missing);
  // A folder that can't be listed gives no value, which keeps it distinct from an empty folder.
  EXPECT_FALSE(ListNativeFolder(Path("absent")).has_value());
}

}  // namespace
}  // namespace tarsel
