#pragma once
// The camera's own control values the user chose, remembered per camera in a per-user settings file
// and put back whenever a preview starts: cameras forget them when they are replugged, re-enumerate
// or the program restarts.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>

#include <gst/gst.h>

#include "capture/devices/control_set.h"

namespace tarsel {

using ControlValues = std::map<uint32_t, int64_t>;
using RememberedCameras = std::map<QString, ControlValues>;

// The settings file: $XDG_CONFIG_HOME/tarsel/camera-controls.ini when that variable is an absolute
// path, else ~/.config/tarsel/camera-controls.ini. Empty when no home folder is known.
QString RememberedControlsPath();

// How a camera is known: "serial:" and its USB serial number, else "by-id:" and the name of the
// /dev/v4l/by-id link that points at its node, else "name:" and its display name. Empty for null.
QString CameraIdentity(GstDevice* device);

// The file's text and back. Lines that are not understood are skipped, so a damaged file loses only
// what is damaged; text that is not a settings file at all gives nothing.
RememberedCameras ParseRememberedControls(const QByteArray& text);
QByteArray FormatRememberedControls(const RememberedCameras& cameras);

// The values remembered for `identity` (none when the file is missing or unreadable).
ControlValues RememberedValues(const QString& identity);
// Remembers one value (the file is replaced as a whole, never left half-written); false on failure.
bool RememberControl(const QString& identity, uint32_t id, int64_t value);
// Forgets everything remembered for `identity`; false when the file could not be written.
bool ForgetControls(const QString& identity);

// Sets the remembered values on `set`: only controls the device still has, may change now (after the
// others were set, so a value an automatic mode held back follows the mode's own), and whose value it
// accepts (inside the range, a menu entry that exists). Never presses a button. Returns how many
// controls were set.
int ApplyRememberedControls(const ControlValues& values, ControlSet& set);
// The same for a capture device's controls under its identity; 0 when it has none.
int ApplyRememberedControls(GstDevice* device);

}  // namespace tarsel
