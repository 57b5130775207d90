#pragma once
// What assistive technology (screen readers, over AT-SPI) sees of the skinned controls: a skin button
// is a push button named by its tooltip (translated) that can be pressed; a skin label is static text
// named by its text, or by what it is for while it is empty; a view orders the keyboard focus of its
// controls as they are read on the screen.

#include <QList>
#include <QString>

class QWidget;

namespace tarsel {

// Registers the accessible interfaces of the skin's controls with the toolkit (once; later calls do
// nothing). The skin controls call it when they are created.
void InstallSkinAccessibility();

// Sets the tab order of `widgets` (the focusable controls of one view) to their reading order on the
// screen: top to bottom, and left to right between controls whose tops are level within half the
// smaller control's height. Returns the order set.
QList<QWidget*> OrderFocusByPosition(QList<QWidget*> widgets);

// Gives the input controls of a dialog (spin boxes, combo boxes, sliders, edits, progress bars,
// lists) a name: the label beside them (in a form row, a grid cell to their left or above them, or
// the item before them in a row or column) becomes their buddy, so the name follows the label's
// translation; otherwise the radio button or check box beside them, the title of the group box they
// sit in, or their tooltip names them. Buttons without text are named by their tooltip or the way
// their arrow points ("Up", "Down", ...). Controls that have a name already keep it.
void NameDialogControls(QWidget* dialog);

// The accessible name a control would be read by; empty when it has none.
QString AccessibleNameOf(QWidget* widget);

}  // namespace tarsel
