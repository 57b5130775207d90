#pragma once
// The frames a capture driver holds between its sensor and the program reading them.
//
// The sensor captures one frame per period whether anyone reads or not. A captured frame goes into
// a free slot of a small ring; when every slot holds a frame nobody has taken yet, the new frame is
// lost and only its sequence number is used up, so the reader sees the numbers skip (a v4l2 driver
// behaves the same way). Plain logic: the element feeds it the clock, tests feed it numbers.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace tarsel::camsim {

class DriverRing {
 public:
  explicit DriverRing(std::size_t slots) : slots_(slots ? slots : 1) {}

  // The sensor has captured every frame up to `sequence` (numbered from 0 at stream start). Frames
  // already accounted for are not counted twice; a number below the next capture does nothing.
  void CaptureUpTo(std::int64_t sequence) {
    for (; nextCapture_ <= sequence; ++nextCapture_) {
      if (held_.size() < slots_) held_.push_back(nextCapture_);
      else ++dropped_;
    }
  }

  // The oldest frame waiting, removed from the ring (its slot is free again); none when empty.
  std::optional<std::int64_t> Take() {
    if (held_.empty()) return std::nullopt;
    const std::int64_t sequence = held_.front();
    held_.pop_front();
    return sequence;
  }

  // The sequence number the sensor captures next.
  std::int64_t nextCapture() const { return nextCapture_; }
  // Frames lost because every slot was full.
  std::int64_t dropped() const { return dropped_; }
  std::size_t slots() const { return slots_; }

 private:
  std::size_t slots_;
  std::deque<std::int64_t> held_;
  std::int64_t nextCapture_ = 0;
  std::int64_t dropped_ = 0;
};

}  // namespace tarsel::camsim
