#pragma once
// The simulated camera disk: a fake sysroot (the kernel's block-device tree and mount table in
// miniature) that the program's drive layer reads through TARSEL_SYSROOT, and the folder the
// "mounted" camera volume shows. Plain C++: usable from tests of any subsystem and from tools.

#include <string>
#include <vector>

namespace tarsel::simcard {

// One removable USB disk as the kernel describes it.
struct FakeVolume {
  std::string device = "sdb";       // kernel name of the whole disk
  int major = 8;
  int minor = 16;                   // the first partition gets minor + 1
  bool partitioned = true;          // the file system sits on <device>1, as on most cards
  bool removable = true;
  std::string vendor;               // SCSI INQUIRY vendor, blank-padded or cut to 8 characters
  std::string product;              // SCSI INQUIRY product, blank-padded or cut to 16 characters
  std::string usbVendorId = "7a53";   // 4 hex digits of the parent USB device
  std::string usbProductId = "0c41";
  std::string mountPoint;           // absolute path; empty: not mounted
};

// Lays out sys/block, sys/devices and proc/self/mountinfo below `root` (created when missing;
// earlier contents of those three places are replaced). False with `error` filled on failure.
bool WriteFakeSysroot(const std::string& root, const std::vector<FakeVolume>& volumes, std::string* error = nullptr);

// The common case: one camera disk with the given INQUIRY strings, mounted at `cardFolder`.
bool WriteFakeSysroot(const std::string& root, const std::string& cardFolder, const std::string& vendor,
                      const std::string& product, std::string* error = nullptr);

// The mount table's escaping of a path: blank, tab, line feed and backslash as \040 \011 \012 \134.
std::string EscapeMountPath(const std::string& path);

}  // namespace tarsel::simcard
