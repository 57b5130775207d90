#pragma once
// Pictures for the viewer and the slide show, loaded away from the window's thread.
//
// The window asks for a picture and goes on: the decoding runs on a worker under a time budget, and the
// picture arrives through a signal once it is ready. Only the newest request matters: a new one makes
// the one before unwanted, which then stops at its next row group (or while it waits for memory) and
// reports nothing, so stepping quickly through a folder never queues up decodes.

#include <QObject>
#include <QSize>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>

#include "imaging/decode_status.h"
#include "imaging/jpeg_decode.h"

namespace tarsel {

class COXDIB;

// How long decoding one picture for the viewer may take before it is given up, as the grid gives up a
// thumbnail.
inline constexpr std::chrono::milliseconds kViewerDecodeBudget{5000};

// The picture of a file for a window of `box` pixels that shows it stretched over its whole area:
// a JPEG decoded at the smallest DCT scale that still covers the box, within `limits`; a BMP larger
// than the box reduced (whole pixels dropped, as the stretch would) to the smallest size of its own
// proportions that still covers it; the other kinds as LoadPictureWithStatus gives them (by
// `limits.deadline` where their reader can be interrupted). An empty box means full size. The device
// bitmap for painting is made here too, so the window only draws. Memory beyond the file's own is
// reserved from the process's DecodeBudget. Anything but kOk leaves `dib` empty; a decode stopped by
// `limits.stop` gives kOverBudget.
DecodeStatus LoadPictureForDisplay(const QString& path, const QSize& box, COXDIB& dib, const JpegDecodeLimits& limits);

class ViewerPictureLoader : public QObject {
  Q_OBJECT
 public:
  explicit ViewerPictureLoader(QObject* parent = nullptr);
  // The request still running is made unwanted; nothing waits for it.
  ~ViewerPictureLoader() override;

  // Starts loading `path` for a window of `box` device pixels (LoadPictureForDisplay) within
  // kViewerDecodeBudget; whatever was asked before is no longer wanted. GUI thread.
  void Load(const QString& path, const QSize& box);
  // Nothing asked before is wanted any more.
  void Cancel();
  // A request is waiting or running.
  bool Pending() const { return m_pending; }

 Q_SIGNALS:
  // The newest request ended: `picture` holds it, or is null when the file gave no picture (missing,
  // damaged, too large, over its time budget), and `status` says which. On the loader's thread.
  void Loaded(const QString& path, std::shared_ptr<COXDIB> picture, DecodeStatus status);

 private:
  struct Shared;
  void Deliver(uint64_t request, const QString& path, std::shared_ptr<COXDIB> picture, DecodeStatus status);

  std::shared_ptr<Shared> m_shared;
  uint64_t m_request = 0;
  bool m_pending = false;
};

}  // namespace tarsel
