#pragma once
// Recovery of AVI recordings that were never finalised (the recorder was killed, crashed, lost its
// disk or its power). The muxer writes the header once at the start, with the sizes of an empty file,
// and rewrites it together with the index only at an orderly end; such a file holds every frame that
// reached the disk, but players that trust the header see nothing. Plain C++ and POSIX only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarsel {

enum class AviState {
  NotAvi,      // not a RIFF "AVI " file at all (left alone)
  Finished,    // sizes agree with the file and an index is present (left alone)
  Unfinished,  // sizes that do not fit the file, chunks past the declared end, or no index
};

// Judges the file at `path` by its own headers; reads only. A file that cannot be read is NotAvi.
AviState JudgeAvi(const std::string& path);

enum class RepairResult {
  NotNeeded,     // finished, or not an AVI: untouched
  Repaired,      // replaced by a complete file
  CannotRepair,  // unfinished but nothing recoverable (no usable header or no frame): untouched
  Changed,       // the file changed while it was being repaired (still being written?): untouched
  Cancelled,     // stopped on request: untouched
};

struct RepairOptions {
  // Largest movi payload of one RIFF segment; beyond it the file continues in "AVIX" segments with
  // OpenDML indexes. Smaller values only serve tests.
  uint64_t segmentLimit = 0x40000000;  // 1 GiB, as the muxer does
  // When set and true, the repair stops at the next megabyte it copies (the program is closing).
  const std::atomic<bool>* cancel = nullptr;
  // When set: a file for which it answers true belongs to a running recording and is left alone.
  std::function<bool(const std::string& path)> inUse;
  // Syncs the new file and its folder before and after the rename, so a power cut cannot leave a
  // renamed but empty file. Only tests that repair thousands of scratch files turn it off.
  bool sync = true;
};

struct RepairReport {
  RepairResult result = RepairResult::NotNeeded;
  std::vector<uint64_t> chunksPerStream;  // data chunks kept, by stream number
  uint64_t videoFrames = 0;               // chunks kept of the first video stream
  uint64_t droppedTailBytes = 0;          // bytes after the last complete chunk, left out
  int segments = 0;                       // RIFF segments written
};

// True when the file at `path` is an AVI file (finished or not) whose data holds at least one complete
// frame of a video stream; reads only.
bool AviHoldsVideoFrame(const std::string& path);

// Repairs the file at `path` when it is Unfinished: keeps every complete chunk of its movi data in
// order, drops what follows the last complete one, writes correct sizes, frame counts, an idx1 index
// and (for more than one segment) OpenDML indexes into a new file beside it, and renames that over
// the original only once it is complete and synced and the original has not changed meanwhile.
// Any failure leaves the original as it was and removes the new file.
RepairReport RepairAvi(const std::string& path, const RepairOptions& options = {});

// The name of the temporary file a repair of `path` writes (same folder, hidden).
std::string RepairTempPath(const std::string& path);

struct AlbumRepairOutcome {
  std::vector<std::string> repaired;      // file names (no folder) replaced by a complete file
  std::vector<std::string> unrepairable;  // file names left untouched though unfinished
};

// Repairs every unfinished ".avi" file (name compared without regard to case) directly inside
// `folder`; sub-folders and other files are not looked at. Names in sorted order.
AlbumRepairOutcome RepairUnfinishedRecordings(const std::string& folder, const RepairOptions& options = {});

}  // namespace tarsel
