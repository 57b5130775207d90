#pragma once
// Looks at an X screen many times a second through shared memory and keeps a sampled copy of each
// look, so that when a window was first painted and when it reached its final picture can be read
// off afterwards. Every program measured is watched the same way: what counts is what the screen
// showed.

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

struct Look {
  double at = 0;                // seconds since the watch started
  std::vector<uint32_t> pixels;  // every kStep-th pixel of every kStep-th row
};

class ScreenWatch {
 public:
  static constexpr int kStep = 4;
  ~ScreenWatch();
  bool Open(const std::string& display);
  // One look at the whole screen.
  bool Grab(std::vector<uint32_t>& samples);
  // The whole screen as it is now, at full size, as a PNG file.
  bool SavePng(const std::string& path);
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_shm_seg_t seg_ = 0;
  int shmId_ = -1;
  uint8_t* shm_ = nullptr;
  int width_ = 0, height_ = 0;
};

// What a watched run showed, in seconds from its start.
struct Watched {
  double firstChange = -1;  // the first look that differed from the screen before the start
  double nearFinal = -1;    // the first look within a few thumbnails' worth of the final one
  double lastChange = -1;
  bool settled = false;     // nothing changed for the settle time before the timeout
  int looks = 0;
};

// Watches until the screen has not changed for `settle` seconds (or `timeout` passed), starting at
// `start`. `before` is the screen as it was before the start. A look counts as final when fewer than
// `nearFraction` of its samples differ from the last look.
Watched WatchUntilSettled(ScreenWatch& watch, const std::vector<uint32_t>& before, Clock::time_point start,
                          double settle, double timeout, double nearFraction = 0.004);

}  // namespace bench
