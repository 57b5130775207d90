#pragma once
// Files a hostile card may hold under a clip's name, and a guard that tells whether opening one
// blocked. No Qt: usable from the shared-library tests too.

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarsel::test {

// Playlist texts that make a reader which follows them open `target` (a name beside the playlist):
// an ffconcat list and an HLS media playlist.
inline std::vector<std::string> PlaylistsNaming(const std::string& target) {
  return {
      "ffconcat version 1.0\nfile '" + target + "'\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:10.0,\n" + target + "\n#EXT-X-ENDLIST\n",
  };
}

inline bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// Runs `work`. Should it still run after `seconds`, a watchdog opens the FIFO `fifo` for writing
// and closes it again, which ends an open or read blocked on it; the result is then false. True when
// `work` returned by itself in time.
inline bool ReturnsWithoutBlockingOn(const std::string& fifo, const std::function<void()>& work, int seconds = 20) {
  std::atomic<bool> done{false};
  std::atomic<bool> blocked{false};
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done) {
      if (std::chrono::steady_clock::now() >= deadline) {
        blocked = true;
        // A reader blocked in open (or read) is released by a writer that comes and goes.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  work();
  done = true;
  watchdog.join();
  return !blocked;
}

}  // namespace tarsel::test
