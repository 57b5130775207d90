#pragma once
// The progress dialog's looping animation: an AVI clip decoded one picture at a time as it plays, so
// that memory stays that of one picture however long or large the clip is.

#include <QImage>
#include <QString>
#include <memory>

namespace tarsel {

class CAnimationClip {
 public:
  CAnimationClip();
  ~CAnimationClip();
  CAnimationClip(const CAnimationClip&) = delete;
  CAnimationClip& operator=(const CAnimationClip&) = delete;

  // Opens the AVI file and decodes its first picture; false (and nothing open) when the file is
  // missing, not an AVI clip, or has no picture this animation can show (larger than 1024 x 1024).
  bool Open(const QString& path);
  bool isOpen() const;

  // The next picture, going back to the first after the last. False when the clip stopped giving
  // pictures (it is then closed).
  bool NextFrame(QImage& picture);

  // The clip's frame interval in milliseconds (10 to 2000; 100 when the file does not say).
  int intervalMs() const { return m_intervalMs; }

 private:
  struct Decoder;
  std::unique_ptr<Decoder> m_d;
  int m_intervalMs = 100;
};

}  // namespace tarsel
