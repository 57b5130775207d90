#pragma once
// Lays out a fake system tree (sysfs block devices below USB devices, and a mount table) in a
// temporary folder and points TARSEL_SYSROOT at it for the object's lifetime.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QString>

#include "tests/support/test_support.h"

namespace tarsel::test {

class FakeSysroot {
 public:
  struct Disk {
    QString device{};             // "sdb"
    QByteArray vendor{};          // as the kernel prints it, padded to 8 by the writer
    QByteArray model{};           // padded to 16 by the writer
    QString idVendor = "04a9";    // empty: not below a USB device
    QString idProduct = "3045";
    bool removable = true;
    bool inquiryReadable = true;  // false: no vendor/model files
    int partitions = 1;           // 0: the whole disk carries the file system
    QStringList mountPoints{};    // one per partition (or one for the whole disk); empty string: unmounted
  };

  FakeSysroot() {
    old_ = qgetenv("TARSEL_SYSROOT");
    hadOld_ = qEnvironmentVariableIsSet("TARSEL_SYSROOT");
    qputenv("TARSEL_SYSROOT", dir_.path().toLocal8Bit());
    WriteFile(root() + "/proc/self/mountinfo", "22 1 0:21 / /proc rw,nosuid - proc proc rw\n");
  }
  ~FakeSysroot() {
    if (hadOld_)
      qputenv("TARSEL_SYSROOT", old_);
    else
      qunsetenv("TARSEL_SYSROOT");
  }
  FakeSysroot(const FakeSysroot&) = delete;
  FakeSysroot& operator=(const FakeSysroot&) = delete;

  QString root() const { return dir_.path(); }

  // Adds a disk and its mount lines; returns the absolute path of the disk's folder below devices.
  QString AddDisk(const Disk& d) {
    const int n = ++count_;
    const int major = 8, minorBase = 16 * n;
    QString usb = root() + QString("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-%1").arg(n);
    if (!d.idVendor.isEmpty()) {
      WriteFile(usb + "/idVendor", d.idVendor.toLatin1() + "\n");
      WriteFile(usb + "/idProduct", d.idProduct.toLatin1() + "\n");
    }
    const QString scsi = usb + QString("/1-%1:1.0/host%1/target%1:0:0/%1:0:0:0").arg(n);
    if (d.inquiryReadable) {
      WriteFile(scsi + "/vendor", d.vendor.leftJustified(8, ' ') + "\n");
      WriteFile(scsi + "/model", d.model.leftJustified(16, ' ') + "\n");
    }
    const QString block = scsi + "/block/" + d.device;
    WriteFile(block + "/removable", d.removable ? "1\n" : "0\n");
    WriteFile(block + "/dev", QString("%1:%2\n").arg(major).arg(minorBase).toLatin1());
    QFile::link(QString("../../../%1:0:0:0").arg(n), block + "/device");
    QDir().mkpath(root() + "/sys/block");
    QFile::link("../devices/" + QDir(root() + "/sys/devices").relativeFilePath(block),
                root() + "/sys/block/" + d.device);
    for (int p = 1; p <= d.partitions; ++p) {
      WriteFile(block + QString("/%1%2/partition").arg(d.device).arg(p), QByteArray::number(p) + "\n");
      WriteFile(block + QString("/%1%2/dev").arg(d.device).arg(p),
                QString("%1:%2\n").arg(major).arg(minorBase + p).toLatin1());
    }
    for (int i = 0; i < d.mountPoints.size(); ++i) {
      if (d.mountPoints[i].isEmpty()) continue;
      const int minor = d.partitions == 0 ? minorBase : minorBase + i + 1;
      QString escaped = d.mountPoints[i];
      escaped.replace("\\", "\\134").replace(" ", "\\040");
      AppendMount(QString("%1 1 %2:%3 / %4 rw,nosuid - vfat /dev/%5 rw\n")
                      .arg(100 + minor).arg(major).arg(minor).arg(escaped).arg(d.device));
    }
    return block;
  }

  void AppendMount(const QString& line) {
    QFile f(root() + "/proc/self/mountinfo");
    if (f.open(QIODevice::Append)) f.write(line.toUtf8());
  }

 private:
  QTemporaryDir dir_;
  QByteArray old_;
  bool hadOld_ = false;
  int count_ = 0;
};

}  // namespace tarsel::test
