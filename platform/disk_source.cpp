// The file system's side of the file seam: the paths the program builds, the shell operations.

#include <unistd.h>

#include <QFile>

#include "platform/file_source.h"
#include "platform/native_file.h"
#include "platform/paths.h"

namespace tarsel {

LocalFile::~LocalFile() {
  if (!temporary_) return;
  ::unlink(EncodeFileName(path_).constData());
  if (!ownFolder_.isEmpty()) ::rmdir(EncodeFileName(ownFolder_).constData());
}

namespace {

class DiskSource final : public FileSource {
 public:
  explicit DiskSource(QString folder) : folder_(std::move(folder)) {}

  QString LocalFolder() const override { return folder_; }
  QString Title() const override { return folder_; }
  bool CanWrite() const override { return true; }
  bool Available() const override { return KindOf(folder_) == PathKind::Folder; }

  void List(QObject*, ListDone done) override {
    // Listed by their bytes, so names that are not valid UTF-8 and names differing only in case stay.
    auto entries = ListNativeFolder(folder_);
    if (!entries) {
      done(false, {});
      return;
    }
    QList<SourceEntry> out;
    out.reserve(entries->size());
    for (const NativeDirEntry& e : *entries) {
      // The album holds the program's thumbnail cache: not a folder of the user's.
      if (e.kind == PathKind::Folder && IsThumbCacheFolderEntry(folder_, e.name)) continue;
      out << SourceEntry{e.name, e.kind == PathKind::Folder, -1, 0};
    }
    done(true, out);
  }

  ThumbnailReader Reader() const override {
    return [folder = folder_](const SourceEntry& e) {
      ThumbnailData d;
      d.kind = ThumbnailData::kLocalFile;
      d.path = JoinPath(folder, e.name);
      return d;
    };
  }

  void Fetch(QObject*, const SourceEntry& entry, LocalDone done) override {
    done(std::make_shared<LocalFile>(JoinPath(folder_, entry.name), false), {});
  }

  FileOperationResult CopyTo(QWidget* parent, const QList<SourceEntry>& entries, const QString& destFolder,
                             unsigned flags, const NameFilter& mayBeAlreadyThere) override {
    std::function<bool(const QString&)> byPath;
    if (mayBeAlreadyThere) byPath = [&](const QString& from) { return mayBeAlreadyThere(FileNameOf(from)); };
    return CopyFiles(parent, Paths(entries), destFolder, flags, QStringLiteral("Copying"), byPath);
  }

  FileOperationResult Delete(QWidget* parent, const QList<SourceEntry>& entries, unsigned flags) override {
    FileOperationResult result = DeleteFiles(parent, Paths(entries), flags);
    // What counts is what is gone afterwards, whoever removed it.
    result.done.clear();
    result.failed.clear();
    for (const SourceEntry& e : entries) (EntryExists(JoinPath(folder_, e.name)) ? result.failed : result.done) << e.name;
    return result;
  }

 private:
  QStringList Paths(const QList<SourceEntry>& entries) const {
    QStringList paths;
    for (const SourceEntry& e : entries) paths << JoinPath(folder_, e.name);
    return paths;
  }

  QString folder_;
};

}  // namespace

std::shared_ptr<FileSource> DiskFolderSource(const QString& folder) { return std::make_shared<DiskSource>(folder); }

}  // namespace tarsel
