#pragma once
// The simulated camera disk: a fake sysroot (the kernel's block-device tree and mount table in
// miniature) that the program's drive layer reads through TARSEL_SYSROOT, and the folder the
// "mounted" camera volume shows. Plain C++: usable from tests of any subsystem and from tools.

#include <string>
#include <vector>

namespace tarsel::simcard {

// How the card reaches the machine: a USB disk (a camera, a card reader) with SCSI strings, or a card
// in a built-in SD slot (mmcblkN below an MMC host: no vendor or model file, not removable media).
enum class FakeBus { Usb, SdSlot };

// One disk as the kernel describes it.
struct FakeVolume {
  FakeBus bus = FakeBus::Usb;
  std::string device = "sdb";       // kernel name of the whole disk ("mmcblk0" in an SD slot)
  int major = 8;
  int minor = 16;                   // the first partition gets minor + 1
  bool partitioned = true;          // the file system sits on <device>1, as on most cards
  bool removable = true;
  std::string vendor;               // SCSI INQUIRY vendor, blank-padded or cut to 8 characters
  std::string product;              // SCSI INQUIRY product, blank-padded or cut to 16 characters
  std::string usbVendorId = "7a53";   // 4 hex digits of the parent USB device
  std::string usbProductId = "0c41";
  std::string mountPoint;           // absolute path; empty: not mounted
  std::string label;                // file-system label (dev/disk/by-label); empty: none
  std::string cardType = "SD";      // SD slot: the card's type file ("SD", "MMC")
};

// Lays out sys/block, sys/devices, dev/disk/by-label and proc/self/mountinfo below `root` (created
// when missing; earlier contents of those places are replaced). False with `error` filled on failure.
bool WriteFakeSysroot(const std::string& root, const std::vector<FakeVolume>& volumes, std::string* error = nullptr);

// The common case: one camera disk with the given INQUIRY strings, mounted at `cardFolder`.
bool WriteFakeSysroot(const std::string& root, const std::string& cardFolder, const std::string& vendor,
                      const std::string& product, std::string* error = nullptr);

// udev's escaping of a label in /dev/disk/by-label: unsafe bytes as \xNN ("EOS DIGITAL" gives
// "EOS\x20DIGITAL").
std::string EscapeUdevLabel(const std::string& label);

// Appends one udev action ("add", "remove") to the event file, in one short write.
bool AppendAction(const std::string& eventFile, const char* action, std::string* error = nullptr);

// The mount table's escaping of a path: blank, tab, line feed and backslash as \040 \011 \012 \134.
std::string EscapeMountPath(const std::string& path);

// Where the simulated camera's plugs are worked, each read by Tarsel through an environment variable.
struct CameraPaths {
  std::string sysroot;        // TARSEL_SYSROOT: the disk appears and disappears here
  std::string eventFile;      // TARSEL_DEVICE_EVENTS: one udev action per line, as a USB plug raises
  std::string webcamControl;  // TARSEL_CAMSIM_CONTROL: exists while the webcam is plugged
};

// The layout the demo uses below one folder: sysroot, device-events, camera-plugged.
CameraPaths CameraPathsBelow(const std::string& folder);

// The dual-mode camera as a whole, for the demo and end-to-end tests. Each plug or pull first
// changes what the system shows (the sysroot's block device and mount, the webcam simulator's
// control file), then appends the udev action a real USB plug raises ("add" or "remove") to the
// event file. Plugging what is plugged, or pulling what is out, changes nothing and raises nothing.
// Every call returns false with `error` filled when a file cannot be written.
// Cards of other cameras (USB readers of any strings, SD slots) put in and taken out one by one:
// each change rewrites the sysroot with every card present, then raises the udev action ("add",
// "remove") in the event file.
class SimulatedCards {
 public:
  explicit SimulatedCards(CameraPaths paths);
  bool Insert(const FakeVolume& card, std::string* error = nullptr);
  bool Pull(const std::string& device, std::string* error = nullptr);

 private:
  CameraPaths paths_;
  std::vector<FakeVolume> present_;
};

class SimulatedCamera {
 public:
  // `disk` describes the camera's disk when inserted (its mount point is the card folder).
  SimulatedCamera(CameraPaths paths, FakeVolume disk);

  bool InsertDisk(std::string* error = nullptr);
  bool PullDisk(std::string* error = nullptr);
  bool PlugWebcam(std::string* error = nullptr);
  bool PullWebcam(std::string* error = nullptr);
  // The microphone alone fails or comes back (no USB event: the device stays plugged).
  bool SetMicrophone(bool plugged, std::string* error = nullptr);

  // One personality at a time, as the camera's mode switch does: the other one is pulled first.
  bool SwitchToDisk(std::string* error = nullptr);
  bool SwitchToWebcam(std::string* error = nullptr);

  bool DiskInserted() const;
  bool WebcamPlugged() const;

 private:
  bool Raise(const char* action, std::string* error);
  CameraPaths paths_;
  FakeVolume disk_;
};

}  // namespace tarsel::simcard
