#pragma once
// File names as the kernel stores them, and reading files that come from outside (a camera card is
// any USB disk that claims the camera's identity, so its names and files are untrusted).
//
// Names. Linux names are bytes; a card written by another system may hold names that are not valid
// UTF-8 ("caf\xE9.JPG"). QFile::decodeName would turn such bytes into U+FFFD, and the file could then
// never be opened again. DecodeFileName keeps every byte instead: a byte that is not part of a valid
// UTF-8 sequence becomes the lone surrogate U+DC00 + byte, which EncodeFileName turns back into that
// byte. Every path of a listed entry therefore carries its real bytes, and every access to such a path
// must go through EncodeFileName (or the helpers below), never through QFile/QFileInfo/QDir.
//
// Reading. OpenRegularFile opens without blocking (a FIFO named x.jpg would otherwise wait forever
// for a writer) and accepts the file only when fstat says it is a regular file (no device, pipe,
// socket or folder, whatever a symbolic link points at).

#include <sys/types.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/unique_fd.h"

namespace tarsel {

// The kernel's bytes of a name or path. Valid UTF-8 round-trips exactly through DecodeFileName.
QByteArray EncodeFileName(const QString& name);
// The name for the program: valid UTF-8 decoded, every other byte kept as U+DC00 + byte.
QString DecodeFileName(const QByteArray& bytes);
// The name as the user sees it: every kept byte shown as the replacement character U+FFFD.
QString DisplayFileName(const QString& name);

// A regular file opened for reading, with its size and last-write time (whole seconds) as fstat gave
// them when it was opened.
struct RegularFile {
  UniqueFd fd;
  qint64 size = 0;
  qint64 modified = 0;
};

// Opens `path` for reading when it names a regular file (symbolic links followed); nullopt for
// anything else (missing, folder, FIFO, socket, device) without ever blocking on the open.
std::optional<RegularFile> OpenRegularFile(const QString& path);

// The content of a regular file: its first min(size at the open, `maxBytes`) bytes (fewer when it
// shrank meanwhile); nullopt when it is not a regular file or cannot be read.
std::optional<QByteArray> ReadRegularFile(const QString& path, qint64 maxBytes);

struct StdioCloser {
  void operator()(std::FILE* f) const;
};
using StdioFile = std::unique_ptr<std::FILE, StdioCloser>;
// A stdio stream over OpenRegularFile (for libraries that read FILE*); null when it is not one.
StdioFile OpenRegularFileStream(const QString& path);

// What stat (following links) says about a path.
enum class PathKind { Missing, Folder, Regular, Other };
PathKind KindOf(const QString& path);
// Whether a directory entry exists at all (a dangling link counts), without following links.
bool EntryExists(const QString& path);
// The absolute path with links resolved (realpath); the cleaned absolute path when that fails.
QString CanonicalPath(const QString& path);
// The part after the last '/'.
QString FileNameOf(const QString& path);
// The last-write time of a regular file in whole seconds and its size; false when it is not one.
bool RegularFileStamp(const QString& path, qint64& modified, qint64& size);

// One entry of a folder listing: the decoded name and what it is (links followed).
struct NativeDirEntry {
  QString name;
  PathKind kind = PathKind::Other;
  bool symlink = false;  // the entry itself is a symbolic link
};
// Every entry of the folder but "." and "..", in the order the file system returns them; nullopt when
// the folder cannot be opened. Names keep their bytes (DecodeFileName); names that differ only in
// letter case are separate entries.
std::optional<QList<NativeDirEntry>> ListNativeFolder(const QString& folder);

}  // namespace tarsel
