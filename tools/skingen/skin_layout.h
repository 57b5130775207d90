#pragma once
// What the default skin draws for each profile section, and the keys the program reads from the
// profile with their syntax. The generator, its build-time check and the tests share these tables.

#include <QList>
#include <QString>

#include "tools/skingen/art.h"

namespace tarsel::skingen {

struct ButtonSection {
  const char* section;
  bool dscView;   // drawn on the still-camera view's background
  bool liveView;  // drawn on the live view's background
  ButtonArt art;
};
const QList<ButtonSection>& ButtonSections();

enum class Syntax { kText, kPoint, kRect, kColor, kInt, kFlag, kBitmap, kSound, kClip };
struct ProfileKey {
  QString section;
  QString key;
  Syntax syntax;
  bool required;  // the default skin must give a value
};
// Every key of every section the program reads, buttons included.
QList<ProfileKey> ProfileKeys();

// Fixed geometry of the design that the profile does not carry.
inline constexpr int kViewWidth = 932;
inline constexpr int kViewHeight = 640;
inline constexpr int kCellWidth = 164;
inline constexpr int kCellHeight = 150;

}  // namespace tarsel::skingen
