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
  double nearFinal = -1;    // the last change larger than a few thumbnails' worth: the final picture
  double lastChange = -1;   // the last change of any size (a progress bar, a status text)
  bool settled = false;     // no large change for the settle time before the timeout
  int looks = 0;
};

// Watches from `start` until no change larger than `nearFraction` of the screen's samples (measured
// against the screen at the last such change) has come for `settle` seconds, or `timeout` passed.
// `before` is the screen as it was before the start.
Watched WatchUntilSettled(ScreenWatch& watch, const std::vector<uint32_t>& before, Clock::time_point start,
                          double settle, double timeout, double nearFraction = 0.004);

}  // namespace bench
