/*
 * Looks up settings in INI-style files and turns their raw text into strings, integers, points,
 * rectangles, paths and colours. Single values go through Lookup, which keeps parsed files in a
 * cache under a mutex and returns a null string for a missing key; its callers use null, as
 * distinct from empty, to fall back. Camera and card sections try the settings folders before the
 * program's own profile. ListProfileSections parses its file afresh, outside the cache.
 */
#include "skin/profile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/paths.h"
#include "platform/text_scan.h"

namespace tarsel {
namespace {

// Profiles larger than this are read only up to here: no real profile comes near it.
constexpr qint64 kMaxProfileBytes = 8 * 1024 * 1024;

struct Section {
  QString name;
  std::vector<std::pair<QString, QString>> entries;  // key (as written), value (raw, trimmed)
};

struct ParsedFile {
  // No real file has size -1, so a new entry, or one whose file could not be opened, fails the
  // comparison in Lookup and is read again.
  qint64 size = -1;
  QDateTime modified;
  std::vector<Section> sections;
};

std::vector<Section> ParseIni(const QByteArray& bytes) {
  std::vector<Section> sections;
  // Points at the last element; push_back may move the vector's contents, so it is set again after
  // each one.
  Section* current = nullptr;
  const QList<QByteArray> lines = bytes.split('\n');
  for (const QByteArray& raw : lines) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty() || line.startsWith(';')) continue;
    if (line.startsWith('[')) {
      const qsizetype close = line.indexOf(']');
      // An unclosed header is skipped without ending the section before it, so the keys that
      // follow still land there.
      if (close < 0) continue;
      sections.push_back(Section{line.mid(1, close - 1).trimmed(), {}});
      current = &sections.back();
      continue;
    }
    if (!current) continue;
    // The first = splits the line: a=b=c gives key a and value b=c.
    const qsizetype eq = line.indexOf('=');
    if (eq < 0) continue;
    current->entries.emplace_back(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
  }
  return sections;
}

// Returns the raw value or a null QString when the key is missing.
QString Lookup(const QString& file, const QString& section, const QString& key) {
  static std::mutex mutex;
  static QHash<QString, ParsedFile> cache;
  // Held until return because parsed refers into the shared cache, where an insertion by another
  // thread could move the entry.
  std::lock_guard<std::mutex> lock(mutex);

  QFileInfo info(file);
  if (!info.isFile()) {
    cache.remove(file);
    return QString();
  }
  ParsedFile& parsed = cache[file];
  if (parsed.size != info.size() || parsed.modified != info.lastModified()) {
    QFile f(file);
    parsed = ParsedFile{};
    if (f.open(QIODevice::ReadOnly)) {
      parsed.sections = ParseIni(f.read(kMaxProfileBytes));
      parsed.size = info.size();
      parsed.modified = info.lastModified();
    }
  }
  for (const Section& s : parsed.sections) {
    if (s.name.compare(section, Qt::CaseInsensitive) != 0) continue;
    // Null means missing to the callers, so a key with nothing after its = must come back as empty
    // instead.
    for (const auto& [k, v] : s.entries)
      if (k.compare(key, Qt::CaseInsensitive) == 0) return v.isNull() ? QStringLiteral("") : v;
    return QString();  // only the first section of that name counts
  }
  return QString();
}

QString Unquote(const QString& v) {
  // The length check keeps a lone quote from pairing with itself; mismatched quotes stay as they
  // are.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.mid(1, v.size() - 2);
  return v;
}

// Integer conversion of the private-profile integer read: sign, base prefix, digits until the first
// stranger, 32-bit wrap-around like the original.
int ToProfileInt(const QString& text) {
  qsizetype p = 0;
  while (p < text.size() && text[p].isSpace()) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  unsigned base = 10;
  // A prefix needs a character after the 0, and a leading 0 alone keeps base 10: 0x1F gives 31,
  // 010 gives 10.
  if (p + 1 < text.size() && text[p] == '0') {
    const QChar b = text[p + 1].toLower();
    if (b == 'x') base = 16;
    else if (b == 'o') base = 8;
    else if (b == 'b') base = 2;
    if (base != 10) p += 2;
  }
  // Unsigned arithmetic makes overflow wrap instead of being undefined: 4294967297 comes out as 1.
  quint32 value = 0;
  for (; p < text.size(); ++p) {
    // The position in the string is the digit's value, so f is 15, which ends a decimal number but
    // counts in base 16.
    const int d = QStringLiteral("0123456789abcdef").indexOf(text[p].toLower());
    if (d < 0 || static_cast<unsigned>(d) >= base) break;
    value = value * base + static_cast<quint32>(d);
  }
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

// A profile value read as an integer; `def` when it is missing or blank.
int ToProfileIntOr(const QString& v, int def) { return v.trimmed().isEmpty() ? def : ToProfileInt(v); }

}  // namespace

QList<ProfileSectionKeys> ListProfileSections(const QString& file) {
  QFile f(file);
  if (!QFileInfo(file).isFile() || !f.open(QIODevice::ReadOnly)) return {};
  QList<ProfileSectionKeys> list;
  for (const Section& s : ParseIni(f.read(kMaxProfileBytes))) {
    ProfileSectionKeys entry{s.name, {}};
    for (const auto& kv : s.entries) entry.keys << kv.first;
    list << entry;
  }
  return list;
}

QString GetPrivateProfileString(const QString& file, const QString& section, const QString& key,
                                const QString& def) {
  const QString v = Lookup(file, section, key);
  if (v.isNull()) return def;
  return Unquote(v);
}

int GetPrivateProfileInt(const QString& file, const QString& section, const QString& key, int def) {
  return ToProfileIntOr(GetPrivateProfileString(file, section, key), def);
}

bool IsCameraSettingsSection(const QString& section) {
  for (const char* name : {"WIN98", "WINME", "WINNT", "CAPTURE_DEVICE", "CARDS"})
    if (section.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return true;
  return false;
}

QString GetProfileString(const QString& section, const QString& key, const QString& def) {
  const QString profile = ProfileFilePath();
  if (IsCameraSettingsSection(section)) {
    // Key by key: a settings file that names only the webcam leaves the disk's keys to the next.
    const QString name = QFileInfo(profile).fileName();
    for (const QString& folder : CameraSettingsFolders()) {
      const QString v = Lookup(JoinPath(folder, name), section, key);
      // An empty value counts as found, so it hides the same key in later folders and in the
      // program's profile.
      if (!v.isNull()) return Unquote(v);
    }
  }
  return GetPrivateProfileString(profile, section, key, def);
}

int GetProfileInt(const QString& section, const QString& key, int def) {
  return ToProfileIntOr(GetProfileString(section, key), def);
}

QString GetProfileStringLimited(const QString& section, const QString& key, const QString& def) {
  return GetProfileString(section, key, def).left(1023);
}

int ClampToScreen(qint64 v) {
  return static_cast<int>(std::clamp<qint64>(v, -kMaxSkinCoordinate, kMaxSkinCoordinate));
}

bool ParsePoint(const QString& text, QPoint& pt) {
  qsizetype pos = 0;
  int x = 0, y = 0;
  if (!ScanDecimal(text, pos, x)) return false;
  if (pos >= text.size() || text[pos] != ',') return false;
  ++pos;
  if (!ScanDecimal(text, pos, y)) return false;
  // Written only once both numbers are read; text after the second number is not checked.
  pt = QPoint(ClampToScreen(x), ClampToScreen(y));
  return true;
}

bool ParseRect(const QString& text, QRect& rc) {
  qsizetype pos = 0;
  int v[4] = {};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != ',') return false;
      ++pos;
    }
    if (!ScanDecimal(text, pos, v[i])) return false;
    // With each number at most 16383, left plus width stays within 32766.
    v[i] = ClampToScreen(v[i]);
  }
  // right = x + w and bottom = y + h as edges; QRect's right() is one less than that edge.
  rc = QRect(QPoint(v[0], v[1]), QSize(v[2], v[3]));
  return true;
}

QString SkinFilePath(const QString& value) {
  if (value.isEmpty()) return QString();
  return ProgramFolder() + ToLocalSeparators(value);
}

QColor ColorFromRef(int colorRef) {
  const quint32 c = static_cast<quint32>(colorRef);
  // 0x00FF8000 gives red 0, green 128 and blue 255; the top byte is ignored.
  return QColor(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff);
}

}  // namespace tarsel
