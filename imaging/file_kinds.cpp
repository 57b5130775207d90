/*
 * Names are sorted into kinds by one table of lowercase extensions; the file itself is not opened.
 * RowOf finds the matching row, and the other functions each take their answer from that row, so
 * the kind and the extension reported for a name come from the same entry.
 */
#include "imaging/file_kinds.h"

namespace tarsel {
namespace {

struct KindRow {
  const char* ext;
  FileKind kind;
};

constexpr KindRow kKinds[] = {
    {"bmp", FileKind::kBmp},   {"jpg", FileKind::kJpeg},  {"jpeg", FileKind::kJpeg}, {"jpe", FileKind::kJpeg},
    {"heic", FileKind::kHeif}, {"heif", FileKind::kHeif}, {"hif", FileKind::kHeif},  {"png", FileKind::kPng},
    {"cr2", FileKind::kRaw},   {"cr3", FileKind::kRaw},   {"nef", FileKind::kRaw},   {"nrw", FileKind::kRaw},
    {"arw", FileKind::kRaw},   {"srf", FileKind::kRaw},   {"sr2", FileKind::kRaw},   {"dng", FileKind::kRaw},
    {"orf", FileKind::kRaw},   {"raf", FileKind::kRaw},   {"rw2", FileKind::kRaw},   {"pef", FileKind::kRaw},
    {"avi", FileKind::kAvi},   {"asf", FileKind::kAsf},   {"mp4", FileKind::kClip},  {"m4v", FileKind::kClip},
    {"mov", FileKind::kClip},  {"3gp", FileKind::kClip},  {"mkv", FileKind::kClip},  {"mts", FileKind::kClip},
    {"m2ts", FileKind::kClip}, {"wav", FileKind::kWav},   {"mp3", FileKind::kMp3},
};

const KindRow* RowOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // The second test drops a dot that belongs to a folder: in "trip.old/photo" a '/' follows the
  // last dot, so the name has no extension.
  if (dot < 0 || name.indexOf(QLatin1Char('/'), dot) >= 0) return nullptr;
  const QStringView ext = QStringView(name).mid(dot + 1);
  // A name that ends in its dot leaves an empty extension, which equals no row.
  for (const KindRow& row : kKinds)
    if (ext.compare(QLatin1String(row.ext), Qt::CaseInsensitive) == 0) return &row;
  return nullptr;
}

}  // namespace

FileKind FileKindOf(const QString& name) {
  const KindRow* row = RowOf(name);
  return row ? row->kind : FileKind::kUnknown;
}

bool IsTodaysPictureName(const QString& name) {
  const KindRow* row = RowOf(name);
  // The row's own spelling is compared, not the name's, so "A.JPG" is left out through its row
  // "jpg", while "a.jpeg" passes although both are kJpeg.
  return row && IsStillPictureKind(row->kind) && qstrcmp(row->ext, "bmp") != 0 && qstrcmp(row->ext, "jpg") != 0;
}

QString KnownExtensionOf(const QString& name) {
  const KindRow* row = RowOf(name);
  return row ? QLatin1Char('.') + QLatin1String(row->ext) : QString();
}

}  // namespace tarsel
