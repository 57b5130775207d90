#pragma once
// The album's unfinished recordings are repaired in the background when the program starts and when
// the live view opens; the user hears once which clips were repaired and which could not be.

#include <QString>
#include <QStringList>

class QWidget;

namespace tarsel {

// Starts a background pass over the album (the work folder) that settles what recordings killed
// before deciding left behind (SettleLeftovers: the file a clip without a picture was to replace comes
// back, such a clip that replaced nothing goes) and repairs every unfinished AVI recording, leaving the
// files of running recordings alone; then shows one message box on the GUI thread (parented to
// `parent` while it lives) naming the clips repaired, those that could not be, and the files put back
// or removed. Nothing is shown when nothing was found,
// and a clip that could not be repaired is named only once per run of the program. A request while
// a pass runs is served by one more pass after it. Never blocks the caller.
void RepairUnfinishedAlbumRecordings(QWidget* parent);

// The text of that message box; empty when every list is empty.
QString RecordingRepairMessage(const QStringList& repaired, const QStringList& unrepairable,
                               const QStringList& restored = {}, const QStringList& removed = {});

// Stops a running pass at its next step (the repair in progress leaves its file untouched) and
// waits for the worker; called when the program closes.
void StopRecordingRepair();

// Runs the event loop until no pass runs or is queued, at most `ms` milliseconds; true when idle.
bool WaitForRecordingRepairForTesting(int ms);
// Forgets which unrepairable clips were already named (tests).
void ResetRecordingRepairForTesting();

}  // namespace tarsel
