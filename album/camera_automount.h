#pragma once
// Camera disks the desktop did not mount: a removable disk that the profile's camera identifiers
// match (the same rule as the drive search) but that has no mounted volume is handed to the
// platform's volume mounter. Once mounted, the normal drive search finds it.

namespace tarsel {

// Asks for the volumes of every unmounted camera disk to be mounted, each once while it stays
// plugged in. Returns at once; the answer arrives later on the event loop. A fake system tree
// (TARSEL_SYSROOT) is only ever mounted through an explicitly given bus (DBUS_SYSTEM_BUS_ADDRESS),
// never the real system's.
// With the card setting on (MountCardsSetting), the unmounted volumes of other cards are asked for
// too, so that their DCIM folder can be looked for.
void MountUnmountedCameraDisks();

}  // namespace tarsel
