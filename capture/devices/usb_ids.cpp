/*
 * Extracts USB vendor and product ids, interface numbers, ports and product names from the strings
 * that different systems use for the same device, so that they can be compared. All but the sysfs
 * lookup work on the text alone; that one climbs the folder tree and reads files below the
 * sysroot. Ids come out in lower case.
 */
#include "capture/devices/usb_ids.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "platform/drives.h"

namespace tarsel {

std::optional<UsbFunctionId> ParseUsbFunctionId(const QString& path) {
  static const QRegularExpression re(QStringLiteral("VID_([0-9A-F]{4})&PID_([0-9A-F]{4})(?:&MI_([0-9A-F]{2}))?"),
                                     QRegularExpression::CaseInsensitiveOption);
  const auto m = re.match(path);
  if (!m.hasMatch()) return std::nullopt;
  UsbFunctionId id;
  id.vendor = m.captured(1).toLower();
  id.product = m.captured(2).toLower();
  // The number is hex here, so MI_0A gives 10; without an MI part the -1 stays.
  if (m.capturedLength(3) > 0) id.interface = m.captured(3).toInt(nullptr, 16);
  return id;
}

QString UsbPortOfBusPath(const QString& busPath) {
  static const QRegularExpression tail(QStringLiteral(":\\d+\\.\\d+$"));
  QString port = busPath;
  port.remove(tail);
  return port;
}

int UsbInterfaceOfBusPath(const QString& busPath) {
  static const QRegularExpression tail(QStringLiteral(":\\d+\\.(\\d+)$"));
  const auto m = tail.match(busPath);
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString UsbProductOfSysfsPath(const QString& sysfsPath) {
  if (!sysfsPath.startsWith(QLatin1Char('/'))) return QString();
  const QString root = SysrootFolder();
  // From the node up: the first folder with a USB device's vendor id is the USB device; its
  // interfaces (1-1:1.0) have none.
  for (QString dir = QDir::cleanPath(sysfsPath); dir.size() > 1 && dir.startsWith(QLatin1String("/sys/"));
       dir = QFileInfo(dir).path()) {
    if (!QFileInfo::exists(root + dir + QStringLiteral("/idVendor"))) continue;
    QFile product(root + dir + QStringLiteral("/product"));
    // The search ends at the nearest USB device even when it has no product file: climbing on
    // would return the name of the hub above it.
    if (!product.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(product.read(256)).trimmed();
  }
  return QString();
}

std::optional<std::pair<QString, QString>> UsbIdsOfAlsaComponents(const QString& components) {
  // The word must end at a space or the end of the text, so "USB7a53:0c411" gives nothing.
  static const QRegularExpression word(QStringLiteral("(?:^|\\s)USB([0-9a-fA-F]{4}):([0-9a-fA-F]{4})(?:\\s|$)"));
  const auto m = word.match(components);
  if (!m.hasMatch()) return std::nullopt;
  return std::make_pair(m.captured(1).toLower(), m.captured(2).toLower());
}

}  // namespace tarsel
