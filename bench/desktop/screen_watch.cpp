/*
 * Copies the X root window into a shared memory segment, thins each copy to a grid of samples, and
 * compares successive grids to time when the picture changes and when it stops changing. Open must
 * succeed before Grab or SavePng, since it sets the size and attaches the segment both read. Each
 * Grab overwrites that segment, so WatchUntilSettled keeps its own sample vectors to compare.
 */
#include "bench/desktop/screen_watch.h"

#include <QImage>
#include <QString>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace bench {

ScreenWatch::~ScreenWatch() {
  if (conn_ && seg_) xcb_shm_detach(conn_, seg_);
  if (shm_) shmdt(shm_);
  // The id outlives the detach, so without the removal the segment would stay in the system after
  // exit.
  if (shmId_ >= 0) shmctl(shmId_, IPC_RMID, nullptr);
  if (conn_) xcb_disconnect(conn_);
}

bool ScreenWatch::Open(const std::string& display) {
  int screenNumber = 0;
  conn_ = xcb_connect(display.c_str(), &screenNumber);
  if (!conn_ || xcb_connection_has_error(conn_)) return false;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
  // Grab and SavePng read four bytes per pixel with no row padding, so other depths are refused.
  if (!it.data || it.data->root_depth != 24) return false;
  root_ = it.data->root;
  width_ = it.data->width_in_pixels;
  height_ = it.data->height_in_pixels;
  // The pointer in the bottom-right corner, over no program's window: no tooltip or hover look
  // comes up late and moves a program's final picture.
  xcb_warp_pointer(conn_, XCB_NONE, root_, 0, 0, 0, 0, int16_t(width_ - 1), int16_t(height_ - 1));
  xcb_flush(conn_);
  const size_t bytes = size_t(width_) * height_ * 4;
  shmId_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shmId_ < 0) return false;
  shm_ = static_cast<uint8_t*>(shmat(shmId_, nullptr, 0));
  if (shm_ == reinterpret_cast<uint8_t*>(-1)) {
    shm_ = nullptr;
    return false;
  }
  seg_ = xcb_generate_id(conn_);
  xcb_generic_error_t* error = xcb_request_check(conn_, xcb_shm_attach_checked(conn_, seg_, uint32_t(shmId_), 0));
  if (error) {
    std::free(error);
    // Zero tells the destructor there is no server-side attachment to undo.
    seg_ = 0;
    return false;
  }
  return true;
}

bool ScreenWatch::Grab(std::vector<uint32_t>& samples) {
  xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
      conn_,
      xcb_shm_get_image(conn_, root_, 0, 0, uint16_t(width_), uint16_t(height_), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                        seg_, 0),
      nullptr);
  if (!reply) return false;
  std::free(reply);
  // Division drops leftover edge pixels: a width of 1366 gives 341 columns, the last read at x =
  // 1360.
  const int sw = width_ / kStep, sh = height_ / kStep;
  samples.resize(size_t(sw) * sh);
  const auto* pixels = reinterpret_cast<const uint32_t*>(shm_);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) samples[size_t(y) * sw + x] = pixels[size_t(y) * kStep * width_ + x * kStep] & 0xFFFFFF;
  return true;
}

bool ScreenWatch::SavePng(const std::string& path) {
  std::vector<uint32_t> unused;
  if (!Grab(unused)) return false;
  // The image wraps the shared memory without copying it, so it must be written out before another
  // Grab.
  const QImage image(shm_, width_, height_, width_ * 4, QImage::Format_RGB32);
  return image.save(QString::fromStdString(path), "PNG");
}

namespace {

size_t Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  // A size mismatch counts as wholly different, so an empty `before` makes the first look a large
  // change.
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

}  // namespace

Watched WatchUntilSettled(ScreenWatch& watch, const std::vector<uint32_t>& before, Clock::time_point start,
                          double settle, double timeout, double nearFraction) {
  Watched out;
  std::vector<uint32_t> current, previous = before, landmark = before;
  // At 1920x1080 there are 480 * 270 = 129600 samples; 0.004 of them is 518, so 519 must differ.
  const size_t allowed = size_t(double(before.size()) * nearFraction);
  double lastBig = -1;
  for (;;) {
    if (!watch.Grab(current)) break;
    const double at = std::chrono::duration<double>(Clock::now() - start).count();
    ++out.looks;
    if (Differing(current, previous) != 0) {
      if (out.firstChange < 0) out.firstChange = at;
      out.lastChange = at;
      previous = current;
      // A change beyond a few thumbnails' worth since the last such change: the picture is still
      // being made. A progress bar or a status text that keeps moving is less than that.
      if (Differing(current, landmark) > allowed) {
        landmark = current;
        lastBig = at;
      }
    }
    // Small changes don't restart this wait, and it can't begin before a first large change;
    // without one the loop runs to the timeout.
    if (lastBig >= 0 && at - lastBig >= settle) {
      out.settled = true;
      break;
    }
    if (at > timeout) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  out.nearFinal = lastBig;
  return out;
}

}  // namespace bench
