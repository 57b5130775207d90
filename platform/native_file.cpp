/*
 * Gives access to files by their native byte names and converts those names to and from QString
 * without loss. DecodeFileName keeps bytes that are not valid UTF-8 as lone low surrogates, and
 * EncodeFileName turns them back, so a name read from a folder listing opens the same file again.
 * The path functions here encode just before the system call. Opening goes through
 * OpenRegularFile, which checks the descriptor it has opened and on which both the reading and the
 * stream function build.
 */
#include "platform/native_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace tarsel {
namespace {

// An undecodable byte b is stored as this base plus b: 0xE9 becomes U+DCE9. ASCII bytes are valid
// by themselves, so only U+DC80 to U+DCFF are used.
constexpr char16_t kKeptByteBase = 0xDC00;

// For example, U+00E9 takes the two-byte branch and gives 0xC3 0xA9.
void AppendUtf8(QByteArray& out, char32_t cp) {
  if (cp < 0x80) {
    out.append(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.append(static_cast<char>(0xC0 | (cp >> 6)));
    out.append(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.append(static_cast<char>(0xE0 | (cp >> 12)));
    out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.append(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.append(static_cast<char>(0xF0 | (cp >> 18)));
    out.append(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.append(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the valid UTF-8 sequence at `p` (shortest form, no surrogates, at most U+10FFFF), and its
// code point; 0 when the bytes there are not one.
int ValidSequence(const unsigned char* p, qsizetype left, char32_t& cp) {
  // Reads the first byte without a check, so left must be at least 1. On a return of 0, cp may
  // hold a partial value and must not be used.
  const unsigned char b = p[0];
  int len;
  char32_t min;
  if (b < 0x80) {
    cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (left < len) return 0;
  for (int i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // The minimum rejects overlong forms: 0xC0 0xAF would decode to 0x2F, a slash, in two bytes.
  // Rejecting surrogates keeps the kept-byte range unambiguous, since valid input can never
  // produce it.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

PathKind KindOfStat(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  if (S_ISREG(st.st_mode)) return PathKind::Regular;
  return PathKind::Other;
}

}  // namespace

QByteArray EncodeFileName(const QString& name) {
  QByteArray out;
  out.reserve(name.size());
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t u = name.at(i).unicode();
    // Pairs must be tested before kept bytes, because their low half can fall in the same range:
    // U+1F480 is D83D DC80, and taken alone DC80 would become the byte 0x80.
    if (QChar::isHighSurrogate(u) && i + 1 < name.size() && QChar::isLowSurrogate(name.at(i + 1).unicode())) {
      AppendUtf8(out, QChar::surrogateToUcs4(u, name.at(i + 1).unicode()));
      ++i;
    } else if (u >= kKeptByteBase + 0x80 && u <= kKeptByteBase + 0xFF) {
      out.append(static_cast<char>(u - kKeptByteBase));
    } else if (QChar::isSurrogate(u)) {
      AppendUtf8(out, 0xFFFD);  // never made by DecodeFileName
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

QString DecodeFileName(const QByteArray& bytes) {
  QString out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  for (qsizetype i = 0; i < n;) {
    char32_t cp = 0;
    const int len = ValidSequence(p + i, n - i, cp);
    if (len == 0) {
      // Only one byte is consumed, so decoding picks up again at the next one. In "caf" followed
      // by a single 0xE9, that byte asks for two more that are not there and is kept as U+DCE9.
      out.append(QChar(static_cast<char16_t>(kKeptByteBase + p[i])));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      out.append(QChar(QChar::highSurrogate(cp)));
      out.append(QChar(QChar::lowSurrogate(cp)));
    } else {
      out.append(QChar(static_cast<char16_t>(cp)));
    }
    i += len;
  }
  return out;
}

// Replaces unpaired surrogates for showing to the user. The result can no longer be encoded back
// to the original bytes, so it must not be used to open a file.
QString DisplayFileName(const QString& name) {
  QString out = name;
  for (qsizetype i = 0; i < out.size(); ++i) {
    const char16_t u = out.at(i).unicode();
    if (QChar::isHighSurrogate(u) && i + 1 < out.size() && QChar::isLowSurrogate(out.at(i + 1).unicode())) {
      ++i;
      continue;
    }
    if (QChar::isSurrogate(u)) out[i] = QChar(QChar::ReplacementCharacter);
  }
  return out;
}

std::optional<RegularFile> OpenRegularFile(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  const QByteArray native = EncodeFileName(path);
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  UniqueFd fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  // fstat asks about the opened descriptor, not the path, so the check holds for the very file
  // that will be read even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // A regular file reads the same either way; clear the flag so reads behave as usual.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  RegularFile file;
  file.fd = std::move(fd);
  file.size = static_cast<qint64>(st.st_size);
  file.modified = static_cast<qint64>(st.st_mtim.tv_sec);
  return file;
}

std::optional<QByteArray> ReadRegularFile(const QString& path, qint64 maxBytes) {
  auto file = OpenRegularFile(path);
  if (!file) return std::nullopt;
  // The size at opening is the upper limit, so later growth is ignored. With a size of 10 and
  // maxBytes of 4, four bytes are read; a negative limit gives an empty array, not nullopt.
  const qint64 want = std::min(file->size, std::max<qint64>(maxBytes, 0));
  QByteArray data(static_cast<qsizetype>(want), Qt::Uninitialized);
  qint64 done = 0;
  while (done < want) {
    const ssize_t got = ::read(file->fd.get(), data.data() + done, static_cast<size_t>(want - done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;  // shrank since the open: what is there is all there is
    done += got;
  }
  data.truncate(static_cast<qsizetype>(done));
  return data;
}

void StdioCloser::operator()(std::FILE* f) const {
  if (f) std::fclose(f);
}

StdioFile OpenRegularFileStream(const QString& path) {
  auto file = OpenRegularFile(path);
  if (!file) return nullptr;
  std::FILE* stream = ::fdopen(file->fd.get(), "rb");
  if (!stream) return nullptr;
  // Released only after fdopen succeeded; until then file keeps the descriptor. Without this, both
  // the stream and file would close it.
  file->fd.Release();  // the stream owns it now
  return StdioFile(stream);
}

// Follows links: a link to a folder is a Folder, and a dangling link is Missing.
PathKind KindOf(const QString& path) {
  struct stat st {};
  if (path.isEmpty() || ::stat(EncodeFileName(path).constData(), &st) != 0) return PathKind::Missing;
  return KindOfStat(st);
}

// Unlike KindOf, this does not follow links, so a dangling link exists.
bool EntryExists(const QString& path) {
  struct stat st {};
  return !path.isEmpty() && ::lstat(EncodeFileName(path).constData(), &st) == 0;
}

QString CanonicalPath(const QString& path) {
  char* resolved = ::realpath(EncodeFileName(path).constData(), nullptr);
  // realpath fails when part of the path is missing. The fallback only tidies the text of the
  // absolute path and leaves links unresolved.
  if (!resolved) return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + '/' + path);
  const QString out = DecodeFileName(QByteArray(resolved));
  std::free(resolved);
  return out;
}

// Without a slash lastIndexOf gives -1, so the whole string is returned; a path that ends in a
// slash gives an empty name.
QString FileNameOf(const QString& path) { return path.mid(path.lastIndexOf('/') + 1); }

// Follows links. On false, modified and size keep the values they had.
bool RegularFileStamp(const QString& path, qint64& modified, qint64& size) {
  struct stat st {};
  if (path.isEmpty() || ::stat(EncodeFileName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  modified = static_cast<qint64>(st.st_mtim.tv_sec);
  size = static_cast<qint64>(st.st_size);
  return true;
}

// Entries come in the order the directory yields them. nullopt means the folder could not be
// opened, while an empty folder gives an empty list.
std::optional<QList<NativeDirEntry>> ListNativeFolder(const QString& folder) {
  if (folder.isEmpty()) return std::nullopt;
  const QByteArray native = EncodeFileName(folder);
  DIR* dir = ::opendir(native.constData());
  if (!dir) return std::nullopt;
  QList<NativeDirEntry> entries;
  const int dirFd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    const QByteArray name(e->d_name);
    if (name == "." || name == "..") continue;
    NativeDirEntry entry;
    entry.name = DecodeFileName(name);
    // The entry's own type as the directory reports it spares two stat calls per entry (big folders
    // and the folder tree list thousands); links, and file systems that do not report it, are looked at.
    if (e->d_type == DT_DIR || e->d_type == DT_REG) {
      entry.kind = e->d_type == DT_DIR ? PathKind::Folder : PathKind::Regular;
      entries.append(entry);
      continue;
    }
    if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) {
      entry.kind = PathKind::Other;
      entries.append(entry);
      continue;
    }
    struct stat st {};
    // The first call looks at the entry itself and the second at what it leads to, so a link to a
    // folder is reported as Folder with symlink set. AddFolderJobs relies on both to avoid
    // descending into it.
    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) entry.symlink = S_ISLNK(st.st_mode);
    if (::fstatat(dirFd, e->d_name, &st, 0) == 0)
      entry.kind = KindOfStat(st);
    else
      entry.kind = PathKind::Other;  // a dangling link, or gone since the listing
    entries.append(entry);
  }
  ::closedir(dir);
  return entries;
}

}  // namespace tarsel
