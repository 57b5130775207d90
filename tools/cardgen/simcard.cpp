/*
 * Builds ordinary files and links below a root folder in the shape of the Linux block-device tree
 * and mount table, and works plugs by rewriting that tree and appending a line to an event file.
 * The tree is cleared, rebuilt from the volume descriptions and finished with the mount table.
 * SimulatedCamera reads its state back from the files, so separate program runs carry on from one
 * another; SimulatedCards keeps its list in memory. Both replace the whole tree, so on a shared
 * sysroot one wipes out the other's disks. State changes before the event is appended, so a reader
 * woken by it finds the new state.
 */
#include "tools/cardgen/simcard.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace tarsel::simcard {
namespace fs = std::filesystem;
namespace {

// Fixed-width text as in SCSI INQUIRY fields: with width 8, "DUALCAM" gains one blank and a longer
// vendor loses its tail.
std::string Padded(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

bool Write(const fs::path& path, const std::string& text, std::string* error) {
  std::error_code ec;
  // The result is not checked here: without the folder the open below fails, and that is reported.
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so the check after it also catches a write that fails late, such
  // as on a full disk.
  out.close();
  if (!out) {
    if (error) *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

// Writes beside the target and renames: a program reading the file meanwhile sees the old or the
// new text, never half of one.
bool WriteWhole(const fs::path& path, const std::string& text, std::string* error) {
  fs::path temporary = path;
  // The suffix goes on the full name (mountinfo becomes mountinfo.new), which keeps both files in
  // one folder and the rename within one file system.
  temporary += ".new";
  if (!Write(temporary, text, error)) return false;
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) {
    if (error) *error = "cannot replace " + path.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// A relative target is stored as given and resolves from the link's own folder, not from the
// working directory. It need not exist.
bool Symlink(const fs::path& target, const fs::path& link, std::string* error) {
  std::error_code ec;
  fs::create_directories(link.parent_path(), ec);
  // Creating a link fails where one exists, so the old one goes first; this removes the link
  // itself, not what it points to.
  fs::remove(link, ec);
  fs::create_directory_symlink(target, link, ec);
  if (ec) {
    if (error) *error = "cannot link " + link.string() + ": " + ec.message();
    return false;
  }
  return true;
}

std::string DevNumber(int major, int minor) { return std::to_string(major) + ":" + std::to_string(minor) + "\n"; }

}  // namespace

std::string EscapeUdevLabel(const std::string& label) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps the shift and the isalnum call valid for bytes from 0x80 up, which
  // pass unchanged so that UTF-8 letters stay whole. A slash becomes \x2f, so a label cannot turn
  // into two path components.
  for (unsigned char c : label) {
    if (std::isalnum(c) || c == '#' || c == '+' || c == '-' || c == '.' || c == ':' || c == '=' || c == '@' ||
        c == '_' || c >= 0x80) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Blanks separate the fields of a mount table row, so a raw one would split the path: "/camera
// card" becomes "/camera\040card". Escaping the backslash too keeps the decoding unambiguous.
std::string EscapeMountPath(const std::string& path) {
  std::string out;
  for (char c : path) {
    switch (c) {
      case ' ': out += "\\040"; break;
      case '\t': out += "\\011"; break;
      case '\n': out += "\\012"; break;
      case '\\': out += "\\134"; break;
      default: out += c;
    }
  }
  return out;
}

bool WriteFakeSysroot(const std::string& rootText, const std::vector<FakeVolume>& volumes, std::string* error) {
  const fs::path root(rootText);
  std::error_code ec;
  // Removing proc/self takes the old mount table away before the tree changes; the new one appears
  // at the end. Other contents of the root stay.
  for (const char* part : {"sys/block", "sys/devices", "proc/self", "dev/disk"}) fs::remove_all(root / part, ec);
  // Made even when no volumes follow, so a pulled disk leaves an empty folder and not a missing
  // one.
  fs::create_directories(root / "sys/block", ec);
  if (ec) {
    if (error) *error = "cannot create " + (root / "sys/block").string() + ": " + ec.message();
    return false;
  }

  std::ostringstream mountinfo;
  // The system's own file systems come first, as in a real table.
  mountinfo << "21 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
            << "22 21 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
            << "23 21 0:20 / /sys rw,nosuid,nodev,noexec,relatime shared:2 - sysfs sysfs rw\n";
  // Mount ids start above the system rows 21 to 23 and advance for mounted volumes alone. The two
  // counters below number USB and SD volumes separately, which gives each volume a bus or host of
  // its own.
  int mountId = 40;
  int bus = 1;
  int mmcHost = 0;
  for (const FakeVolume& v : volumes) {
    if (v.bus == FakeBus::SdSlot) {
      // The SD host controller on PCI, its MMC host, the card, then the card's disk.
      const std::string hostName = "mmc" + std::to_string(mmcHost);
      const std::string cardName = hostName + ":aaaa";
      const fs::path card = fs::path("sys/devices/pci0000:00/0000:00:05.0/mmc_host") / hostName / cardName;
      const fs::path disk = card / "block" / v.device;
      const fs::path abs = root / disk;
      // A kernel name ending in a digit takes a "p" before the partition number: mmcblk0 gives
      // mmcblk0p1, where sdb gives sdb1.
      const std::string part = v.device + "p1";
      const int minor = v.minor;
      // The chain stops at the first failure, so the error text names that one. The device link
      // climbs from block/mmcblk0 past the card to its host and comes back down to the card. This
      // branch writes one partition whatever v.partitioned says, and uses 179 in place of v.major.
      const bool ok = Write(root / card / "type", v.cardType + "\n", error) &&
                      Write(root / card / "name", "SD32G\n", error) &&
                      Write(root / card / "manfid", "0x000003\n", error) &&
                      Write(abs / "removable", "0\n", error) && Write(abs / "dev", DevNumber(179, minor), error) &&
                      Write(abs / "size", "62333952\n", error) &&
                      Symlink(fs::path("../../../") / cardName, abs / "device", error) &&
                      Symlink(fs::path("../devices") / disk.lexically_relative("sys/devices"),
                              root / "sys/block" / v.device, error) &&
                      Write(abs / part / "partition", "1\n", error) &&
                      Write(abs / part / "dev", DevNumber(179, minor + 1), error);
      if (!ok) return false;
      // Nothing here creates the node dev/mmcblk0p1, so the link dangles; its target text is what
      // ties the label to the partition.
      if (!v.label.empty() && !Symlink(fs::path("../../") / part, root / "dev/disk/by-label" / EscapeUdevLabel(v.label), error))
        return false;
      // The row carries the partition's number, minor + 1, to match the dev file written above; 21
      // names the root file system's row as parent.
      if (!v.mountPoint.empty())
        mountinfo << mountId++ << " 21 179:" << minor + 1 << " / " << EscapeMountPath(v.mountPoint)
                  << " rw,nosuid,nodev,relatime shared:" << 200 + mmcHost << " - exfat /dev/" << part
                  << " rw,fmask=0022,dmask=0022,iocharset=utf8\n";
      ++mmcHost;
      continue;
    }
    // USB device, its mass-storage interface, the SCSI host, target and device, then the disk.
    const int host = 5 + bus;
    const std::string usbName = std::to_string(bus) + "-1";
    const fs::path usbDevice = fs::path("sys/devices/pci0000:00/0000:00:14.0") / ("usb" + std::to_string(bus)) / usbName;
    const std::string scsiName = std::to_string(host) + ":0:0:0";
    const fs::path scsiDevice = usbDevice / (usbName + ":1.0") / ("host" + std::to_string(host)) /
                                ("target" + std::to_string(host) + ":0:0") / scsiName;
    // For the first USB volume the host is 5 + 1, so the path runs
    // usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb.
    const fs::path disk = scsiDevice / "block" / v.device;
    const fs::path abs = root / disk;
    const bool ok = Write(root / usbDevice / "idVendor", v.usbVendorId + "\n", error) &&
                    Write(root / usbDevice / "idProduct", v.usbProductId + "\n", error) &&
                    Write(root / usbDevice / "product", v.product + "\n", error) &&
                    Write(root / scsiDevice / "vendor", Padded(v.vendor, 8) + "\n", error) &&
                    Write(root / scsiDevice / "model", Padded(v.product, 16) + "\n", error) &&
                    Write(root / scsiDevice / "type", "0\n", error) &&
                    Write(abs / "removable", v.removable ? "1\n" : "0\n", error) &&
                    Write(abs / "dev", DevNumber(v.major, v.minor), error) &&
                    Write(abs / "size", "1015808\n", error) &&
                    Symlink(fs::path("../../../") / scsiName, abs / "device", error) &&
                    Symlink(fs::path("../devices") / disk.lexically_relative("sys/devices"), root / "sys/block" / v.device,
                            error);
    if (!ok) return false;
    // The file system sits on the whole disk unless the volume is partitioned: sdb at 8:16 then
    // moves to sdb1 at 8:17, while an unpartitioned sdc stays at 8:32. The label link and the
    // mount row below both use this pair.
    int fsMinor = v.minor;
    std::string fsDevice = v.device;
    if (v.partitioned) {
      fsMinor = v.minor + 1;
      fsDevice = v.device + "1";
      if (!Write(abs / fsDevice / "partition", "1\n", error) ||
          !Write(abs / fsDevice / "dev", DevNumber(v.major, fsMinor), error))
        return false;
    }
    if (!v.label.empty() && !Symlink(fs::path("../../") / fsDevice, root / "dev/disk/by-label" / EscapeUdevLabel(v.label), error))
      return false;
    if (!v.mountPoint.empty())
      mountinfo << mountId++ << " 21 " << v.major << ":" << fsMinor << " / " << EscapeMountPath(v.mountPoint)
                << " rw,nosuid,nodev,relatime shared:" << 100 + bus << " - vfat /dev/" << fsDevice
                << " rw,fmask=0022,dmask=0022,codepage=437,iocharset=utf8\n";
    ++bus;
  }
  // Written last and by rename, so a reader that finds the table also finds the devices it names.
  return WriteWhole(root / "proc/self/mountinfo", mountinfo.str(), error);
}

bool WriteFakeSysroot(const std::string& root, const std::string& cardFolder, const std::string& vendor,
                      const std::string& product, std::string* error) {
  FakeVolume volume;
  volume.vendor = vendor;
  volume.product = product;
  // Makes a relative folder absolute. Normalising "/tmp/card/" keeps the final slash, which the
  // loop below cuts off, though it leaves a bare "/" alone.
  volume.mountPoint = fs::absolute(cardFolder).lexically_normal().string();
  while (volume.mountPoint.size() > 1 && volume.mountPoint.back() == '/') volume.mountPoint.pop_back();
  return WriteFakeSysroot(root, std::vector<FakeVolume>{volume}, error);
}

CameraPaths CameraPathsBelow(const std::string& folder) {
  const fs::path base(folder);
  // The values fill CameraPaths by position and are all strings, so reordering its fields would
  // swap the paths without a compile error.
  return {(base / "sysroot").string(), (base / "device-events").string(), (base / "camera-plugged").string()};
}

SimulatedCards::SimulatedCards(CameraPaths paths) : paths_(std::move(paths)) {}

bool SimulatedCards::Insert(const FakeVolume& card, std::string* error) {
  // Takes out a card already listed under this device name, raising its "remove", so the list
  // holds one volume per device.
  Pull(card.device, error);
  present_.push_back(card);
  return WriteFakeSysroot(paths_.sysroot, present_, error) && AppendAction(paths_.eventFile, "add", error);
}

bool SimulatedCards::Pull(const std::string& device, std::string* error) {
  const auto gone = std::remove_if(present_.begin(), present_.end(), [&](const FakeVolume& v) { return v.device == device; });
  // A device that is not listed counts as pulled already: success, with no rewrite and no event.
  if (gone == present_.end()) return true;
  present_.erase(gone, present_.end());
  return WriteFakeSysroot(paths_.sysroot, present_, error) && AppendAction(paths_.eventFile, "remove", error);
}

SimulatedCamera::SimulatedCamera(CameraPaths paths, FakeVolume disk) : paths_(std::move(paths)), disk_(std::move(disk)) {}

bool SimulatedCamera::Raise(const char* action, std::string* error) { return AppendAction(paths_.eventFile, action, error); }

bool AppendAction(const std::string& eventFile, const char* action, std::string* error) {
  std::error_code ec;
  fs::create_directories(fs::path(eventFile).parent_path(), ec);
  // One short append per action: a reader never sees a line cut in two by another writer.
  std::ofstream out(eventFile, std::ios::binary | std::ios::app);
  out << action << '\n';
  out.close();
  if (!out) {
    if (error) *error = "cannot write " + eventFile;
    return false;
  }
  return true;
}

bool SimulatedCamera::DiskInserted() const {
  std::error_code ec;
  // Follows the link in sys/block, so the disk counts as inserted when its device folder exists
  // too. A failed lookup counts as out.
  return fs::exists(fs::path(paths_.sysroot) / "sys/block" / disk_.device, ec);
}

bool SimulatedCamera::WebcamPlugged() const {
  std::error_code ec;
  return fs::exists(paths_.webcamControl, ec);
}

bool SimulatedCamera::InsertDisk(std::string* error) {
  if (DiskInserted()) return true;
  // The list holds this disk alone, so other volumes in the sysroot disappear. A failed write
  // raises no event.
  return WriteFakeSysroot(paths_.sysroot, std::vector<FakeVolume>{disk_}, error) && Raise("add", error);
}

bool SimulatedCamera::PullDisk(std::string* error) {
  if (!DiskInserted()) return true;
  // An empty list leaves sys/block empty and the mount table with just the system's own rows.
  return WriteFakeSysroot(paths_.sysroot, std::vector<FakeVolume>{}, error) && Raise("remove", error);
}

bool SimulatedCamera::PlugWebcam(std::string* error) {
  if (WebcamPlugged()) return true;
  // Keeps the microphone as it was last set (the file's text survives in a side file).
  std::string text;
  {
    std::ifstream in(paths_.webcamControl + ".microphone", std::ios::binary);
    // When the microphone was never set the side file is missing and the text stays empty, so the
    // control file gets a lone line feed. getline drops the line end, which is added again below.
    std::getline(in, text);
  }
  return WriteWhole(paths_.webcamControl, text + "\n", error) && Raise("add", error);
}

bool SimulatedCamera::PullWebcam(std::string* error) {
  if (!WebcamPlugged()) return true;
  std::error_code ec;
  // The side file stays, so the microphone setting outlasts the pull.
  fs::remove(paths_.webcamControl, ec);
  if (ec) {
    if (error) *error = "cannot remove " + paths_.webcamControl + ": " + ec.message();
    return false;
  }
  return Raise("remove", error);
}

bool SimulatedCamera::SetMicrophone(bool plugged, std::string* error) {
  const std::string text = plugged ? "" : "no-microphone";
  if (!Write(paths_.webcamControl + ".microphone", text + "\n", error)) return false;
  // The control file is touched only while the webcam is plugged, because creating it would itself
  // plug the webcam.
  return !WebcamPlugged() || WriteWhole(paths_.webcamControl, text + "\n", error);
}

// If the pull fails the disk is not inserted. A webcam that is already out adds no "remove" event.
bool SimulatedCamera::SwitchToDisk(std::string* error) { return PullWebcam(error) && InsertDisk(error); }

bool SimulatedCamera::SwitchToWebcam(std::string* error) { return PullDisk(error) && PlugWebcam(error); }

}  // namespace tarsel::simcard
