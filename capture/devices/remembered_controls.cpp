/*
 * Keeps chosen control values in a per-user text file, with one section per camera identity, and
 * writes them back to a camera. Nothing is cached: each lookup parses the file again, and each
 * change loads all cameras, edits the map and stores the whole file. Applying values to a device
 * goes from its identity to the remembered values and then to its ControlSet, which is created
 * only when there is something to set.
 */
#include "capture/devices/remembered_controls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <set>

#include "platform/gst/gst_ptr.h"

namespace tarsel {
namespace {

constexpr qint64 kMaxFileBytes = 1 << 20;  // larger is not ours
constexpr char kHeader[] = "; The camera controls Tarsel puts back at every preview start, per camera.\n";

// A missing, unreadable or oversized file counts as no cameras remembered, as does an empty path.
RememberedCameras Load() {
  QFile f(RememberedControlsPath());
  if (f.size() > kMaxFileBytes || !f.open(QIODevice::ReadOnly)) return {};
  return ParseRememberedControls(f.read(kMaxFileBytes));
}

// QSaveFile writes to a temporary file and replaces the real one only in commit(). A failed write
// also makes commit() return false, so its result covers both steps.
bool Store(const RememberedCameras& cameras) {
  const QString path = RememberedControlsPath();
  if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(FormatRememberedControls(cameras));
  return f.commit();
}

// A menu can have gaps between its entries, so its value must match one exactly; being between
// minimum and maximum is not enough.
bool ValueAccepted(const ControlInfo& c, int64_t value) {
  if (c.type == ControlType::kMenu) {
    for (const ControlMenuEntry& e : c.menu)
      if (e.value == value) return true;
    return false;
  }
  if (c.type == ControlType::kBoolean) return value == 0 || value == 1;
  return value >= c.minimum && value <= c.maximum;
}

}  // namespace

QString RememberedControlsPath() {
  const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
  QString base = QDir::isAbsolutePath(xdg) ? xdg : QString();
  if (base.isEmpty()) {
    const QString home = qEnvironmentVariable("HOME");
    // Without an absolute home the path is empty, which makes Store fail and Load return nothing.
    if (!QDir::isAbsolutePath(home)) return {};
    base = home + QStringLiteral("/.config");
  }
  return base + QStringLiteral("/tarsel/camera-controls.ini");
}

QString CameraIdentity(GstDevice* device) {
  if (!device) return {};
  const GstStructurePtr props(gst_device_get_properties(device));
  if (props.get()) {
    for (const char* key : {"device.serial", "api.v4l2.cap.serial"}) {
      const gchar* serial = gst_structure_get_string(props.get(), key);
      if (serial && *serial) return QStringLiteral("serial:") + QString::fromUtf8(serial);
    }
    const gchar* node = gst_structure_get_string(props.get(), "api.v4l2.path");
    if (!node) node = gst_structure_get_string(props.get(), "device.path");
    if (node && node[0] == '/') {
      // Resolves links on both sides, so a node and a by-id link match when they end at the same
      // file. The result is empty for a node that does not exist, and the loop then matches no
      // link.
      const QString target = QFileInfo(QString::fromUtf8(node)).canonicalFilePath();
      const QDir byId(QStringLiteral("/dev/v4l/by-id"));
      // Device nodes are listed only with QDir::System. Sorting by name makes the choice
      // repeatable when several links lead to one node.
      const QStringList links = byId.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
      for (const QString& link : links)
        if (!target.isEmpty() && QFileInfo(byId.filePath(link)).canonicalFilePath() == target)
          return QStringLiteral("by-id:") + link;
    }
  }
  // The last resort: cameras with the same display name share one set of values here.
  GCharPtr name(gst_device_get_display_name(device));
  return QStringLiteral("name:") + QString::fromUtf8(name.get() ? name.get() : "");
}

RememberedCameras ParseRememberedControls(const QByteArray& text) {
  RememberedCameras out;
  QString current;
  bool inSection = false;
  for (const QByteArray& raw : text.split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(';')) continue;
    if (line.startsWith('[') && line.endsWith(']')) {
      current = QUrl::fromPercentEncoding(line.mid(1, line.size() - 2));
      // An empty header closes the section, so the lines after it are dropped until the next
      // usable header instead of going to the previous camera.
      inSection = !current.isEmpty();
      continue;
    }
    const int eq = line.indexOf('=');
    if (!inSection || eq <= 0) continue;
    bool idOk = false, valueOk = false;
    // Base 0 accepts the 0x prefix that FormatRememberedControls writes: "0x980900=128" gives id
    // 9963776 and value 128. A repeated id keeps the last value.
    const uint32_t id = line.left(eq).trimmed().toUInt(&idOk, 0);
    const int64_t value = line.mid(eq + 1).trimmed().toLongLong(&valueOk, 10);
    if (idOk && valueOk) out[current][id] = value;
  }
  return out;
}

QByteArray FormatRememberedControls(const RememberedCameras& cameras) {
  QByteArray text(kHeader);
  for (const auto& [identity, values] : cameras) {
    if (values.empty()) continue;
    // Percent-encoded, so a name with brackets or line breaks stays one section header.
    text += '[' + QUrl::toPercentEncoding(identity, " :/-_.()") + "]\n";
    for (const auto& [id, value] : values)
      text += "0x" + QByteArray::number(id, 16) + '=' + QByteArray::number(qlonglong(value)) + '\n';
  }
  return text;
}

ControlValues RememberedValues(const QString& identity) {
  const RememberedCameras all = Load();
  const auto it = all.find(identity);
  return it == all.end() ? ControlValues{} : it->second;
}

bool RememberControl(const QString& identity, uint32_t id, int64_t value) {
  if (identity.isEmpty()) return false;
  RememberedCameras all = Load();
  all[identity][id] = value;
  return Store(all);
}

// An identity with nothing remembered counts as success, and the file is not touched.
bool ForgetControls(const QString& identity) {
  RememberedCameras all = Load();
  if (all.erase(identity) == 0) return true;
  return Store(all);
}

// `done` holds the ids that need no further attempt: set, already right, or refused by
// ValueAccepted. A control that is not settable yet, or whose Set failed, stays out of it and gets
// another try in round two.
int ApplyRememberedControls(const ControlValues& values, ControlSet& set) {
  if (values.empty()) return 0;
  std::set<uint32_t> done;
  int applied = 0;
  // Two rounds: setting an automatic mode off makes the controls it ruled settable.
  for (int round = 0; round < 2 && done.size() < values.size(); ++round) {
    // Enumerated afresh in each round, because the values set in round one can change which
    // controls are settable. If exposure is listed before its automatic mode, round one skips
    // exposure and sets the mode, and round two sets exposure.
    for (const ControlInfo& c : set.Enumerate()) {
      const auto it = values.find(c.id);
      if (it == values.end() || done.count(c.id) || !c.Settable() || c.type == ControlType::kButton) continue;
      if (!ValueAccepted(c, it->second)) {
        done.insert(c.id);  // the device no longer takes it: left as the device has it
        continue;
      }
      int64_t now = 0;
      // A control that already has the value is neither written nor counted.
      if (set.Get(c.id, &now) == 0 && now == it->second) {
        done.insert(c.id);
        continue;
      }
      if (set.Set(c.id, it->second) == 0) {
        done.insert(c.id);
        ++applied;
      }
    }
  }
  return applied;
}

int ApplyRememberedControls(GstDevice* device) {
  if (!device) return 0;
  const ControlValues values = RememberedValues(CameraIdentity(device));
  if (values.empty()) return 0;
  const std::unique_ptr<ControlSet> set = ControlSetForDevice(device);
  return set ? ApplyRememberedControls(values, *set) : 0;
}

}  // namespace tarsel
