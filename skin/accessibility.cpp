/*
 * Gives assistive technology a name, role and action for the skin's own widgets, and supplies
 * names and focus order for the controls of dialogs and views. Once registered, the factory is
 * asked for an interface by class name and answers with one of three adapters, which hold no state
 * and read the live widget at each query. The dialog pass works the other way round: it walks the
 * existing widget tree once and writes names or label buddies into it, so controls added later
 * need another call.
 */
#include "skin/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QToolButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

#include "skin/skin_button.h"
#include "skin/skin_caption.h"
#include "skin/skin_label.h"
#include "skin/translate.h"

namespace tarsel {
namespace {

class SkinButtonAccessible : public QAccessibleWidget {
 public:
  explicit SkinButtonAccessible(CSkinButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

  // The cast holds because the constructor accepts nothing but a CSkinButton.
  CSkinButton* button() const { return static_cast<CSkinButton*>(widget()); }

  // A name or description set on the widget itself wins; after that the name comes from the
  // button, and everything else from the base class.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      if (!widget()->accessibleName().isEmpty()) return widget()->accessibleName();
      return button()->accessibleText();
    }
    if (t == QAccessible::Description && !widget()->accessibleDescription().isEmpty())
      return widget()->accessibleDescription();
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    // Starting from the base state keeps the toolkit's own flags, such as focus and disabled; only
    // the pressed flag is replaced.
    QAccessible::State s = QAccessibleWidget::state();
    s.pressed = button()->isPushed();
    return s;
  }

  QStringList actionNames() const override {
    QStringList names;
    // A disabled button does not offer the press action. The string must be the one doAction() and
    // keyBindingsForAction() compare with, which is why all three call pressAction().
    if (widget()->isEnabled()) names << pressAction();
    return names + QAccessibleWidget::actionNames();
  }

  void doAction(const QString& name) override {
    if (name == pressAction())
      button()->Click();
    else
      QAccessibleWidget::doAction(name);
  }

  QStringList keyBindingsForAction(const QString& name) const override {
    if (name == pressAction()) return {QStringLiteral("Space")};
    return QAccessibleWidget::keyBindingsForAction(name);
  }
};

class SkinLabelAccessible : public QAccessibleWidget {
 public:
  // The skin's labels are the views' status lines.
  explicit SkinLabelAccessible(CSkinLabel* label) : QAccessibleWidget(label, QAccessible::StatusBar) {}

  // The visible text is fetched at each query, so the name follows the status line as it changes,
  // unless a fixed accessible name was set on the widget.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      if (!widget()->accessibleName().isEmpty()) return widget()->accessibleName();
      const QString shown = static_cast<CSkinLabel*>(widget())->text();
      // An empty status line is still there to be found (and read once it says something).
      return shown.isEmpty() ? TranslateText(QStringLiteral("Status")) : shown;
    }
    return QAccessibleWidget::text(t);
  }
};

class SkinCaptionAccessible : public QAccessibleWidget {
 public:
  explicit SkinCaptionAccessible(CSkinCaptionLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}
  // Unlike the two adapters above, this one takes the name from the caption alone and does not
  // look at the widget's accessibleName().
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<CSkinCaptionLabel*>(widget())->caption().Shown();
    return QAccessibleWidget::text(t);
  }
};

// The toolkit calls this with the class names of an object, from its own class up through its
// bases, so a subclass is matched by its base's name. The strings must equal the meta-object
// names, namespace included: after a rename they would no longer match and the widget would fall
// back to the toolkit's standard interface. Returning null leaves the object to other factories.
QAccessibleInterface* SkinFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("tarsel::CSkinCaptionLabel"))
    if (auto* caption = qobject_cast<CSkinCaptionLabel*>(object)) return new SkinCaptionAccessible(caption);
  if (className == QLatin1String("tarsel::CSkinButton"))
    if (auto* button = qobject_cast<CSkinButton*>(object)) return new SkinButtonAccessible(button);
  if (className == QLatin1String("tarsel::CSkinLabel"))
    if (auto* label = qobject_cast<CSkinLabel*>(object)) return new SkinLabelAccessible(label);
  return nullptr;
}

bool IsInputControl(const QWidget* w) {
  if (qobject_cast<const QLineEdit*>(w)) {
    // The editor inside a spin box or combo box is that control's own part.
    const QWidget* p = w->parentWidget();
    // With no parent both casts give null, so a free-standing line edit counts as an input
    // control.
    return !(qobject_cast<const QAbstractSpinBox*>(p) || qobject_cast<const QComboBox*>(p));
  }
  return qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QProgressBar*>(w) ||
         (qobject_cast<const QAbstractItemView*>(w) && !qobject_cast<const QComboBox*>(w->parentWidget()));
}

// What names a control: a label with words (a bare "1" at the end of a slider names nothing), or a
// radio button or check box the control belongs to.
QWidget* NamerOf(QLayoutItem* item) {
  // An empty grid cell arrives as a null item, and a spacer or nested layout as an item without a
  // widget; neither names anything.
  QWidget* w = item ? item->widget() : nullptr;
  if (auto* label = qobject_cast<QLabel*>(w)) {
    // One letter is enough: "Zoom 2" can name a control, "50 %" cannot.
    for (QChar c : label->text())
      if (c.isLetter()) return label;
    return nullptr;
  }
  if (qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w)) return w;
  return nullptr;
}

// The label (or button) that stands beside `w` in `layout` or one of its nested layouts: in a form
// row, the cell to its left or above it in a grid, the item before it in a row or column.
QWidget* NamerBeside(QLayout* layout, QWidget* w) {
  // This also ends the recursion below, where items that are widgets or spacers pass a null
  // layout.
  if (!layout) return nullptr;
  const int index = layout->indexOf(w);
  // indexOf() finds direct items only. Once `w` is found here the answer is final, even when it is
  // null, because no other layout can hold the same widget.
  if (index >= 0) {
    if (auto* form = qobject_cast<QFormLayout*>(layout)) return qobject_cast<QLabel*>(form->labelForField(w));
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
      // Only the top-left cell of a spanning control counts. For a control at row 2, column 1, the
      // cell (2, 0) is tried first and then (1, 1); a left cell that names nothing does not stop
      // the search above.
      int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
      grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
      if (column > 0)
        if (QWidget* left = NamerOf(grid->itemAtPosition(row, column - 1))) return left;
      return row > 0 ? NamerOf(grid->itemAtPosition(row - 1, column)) : nullptr;
    }
    return index > 0 ? NamerOf(layout->itemAt(index - 1)) : nullptr;
  }
  for (int i = 0; i < layout->count(); ++i)
    if (QWidget* found = NamerBeside(layout->itemAt(i)->layout(), w)) return found;
  return nullptr;
}

bool HasBuddyLabel(QWidget* w) {
  const QWidget* parent = w->parentWidget();
  if (!parent) return false;
  // findChildren() descends through the whole subtree of the parent, but a label placed outside
  // that parent is not found.
  for (const QLabel* label : parent->findChildren<QLabel*>())
    if (label->buddy() == w) return true;
  return false;
}

}  // namespace

// A button that shows only a picture: named by its tooltip, or by the way its arrow points.
static void NamePictureButton(QAbstractButton* button) {
  // Buttons with text are left alone. For the rest the tooltip goes before the arrow, as it can
  // say what the button does rather than where it points.
  if (!button->text().isEmpty() || !button->accessibleName().isEmpty()) return;
  if (!button->toolTip().isEmpty()) {
    button->setAccessibleName(button->toolTip());
    return;
  }
  if (auto* tool = qobject_cast<QToolButton*>(button)) {
    switch (tool->arrowType()) {
      case Qt::UpArrow: tool->setAccessibleName(TranslateText(QStringLiteral("Up"))); break;
      case Qt::DownArrow: tool->setAccessibleName(TranslateText(QStringLiteral("Down"))); break;
      case Qt::LeftArrow: tool->setAccessibleName(TranslateText(QStringLiteral("Left"))); break;
      case Qt::RightArrow: tool->setAccessibleName(TranslateText(QStringLiteral("Right"))); break;
      default: break;
    }
  }
}

void NameDialogControls(QWidget* dialog) {
  if (!dialog) return;
  for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) NamePictureButton(button);
  for (QWidget* w : dialog->findChildren<QWidget*>()) {
    // Controls that already have a name, or a label tied to them, are skipped, so a second call
    // keeps what the first one set.
    if (!IsInputControl(w) || !w->accessibleName().isEmpty() || HasBuddyLabel(w)) continue;
    // The search starts at the layout of the direct parent, so a label beside an enclosing
    // container is not considered.
    QWidget* namer = w->parentWidget() ? NamerBeside(w->parentWidget()->layout(), w) : nullptr;
    if (auto* label = qobject_cast<QLabel*>(namer)) {
      label->setBuddy(w);  // read by the label's text, whatever it is translated to
    } else if (auto* button = qobject_cast<QAbstractButton*>(namer)) {
      // text() returns a copy, so dropping the mnemonic marks here leaves the button's own caption
      // unchanged: "&Manual" names the control "Manual". Unlike a buddy, this name is fixed text
      // and does not follow a later change of the button.
      w->setAccessibleName(button->text().remove(QLatin1Char('&')));
    } else if (auto* group = qobject_cast<QGroupBox*>(w->parentWidget()); group && !group->title().isEmpty()) {
      w->setAccessibleName(group->title().remove(QLatin1Char('&')));
    } else if (!w->toolTip().isEmpty()) {
      w->setAccessibleName(w->toolTip());
    }
  }
}

void InstallSkinAccessibility() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(&SkinFactory);
}

// y() and x() are relative to each widget's parent, so the comparison means something only for
// widgets that share one parent.
QList<QWidget*> OrderFocusByPosition(QList<QWidget*> widgets) {
  std::stable_sort(widgets.begin(), widgets.end(), [](const QWidget* a, const QWidget* b) { return a->y() < b->y(); });
  // Rows: a control joins the row of the one above it in the list when their tops are level.
  QList<QWidget*> ordered;
  for (qsizetype start = 0; start < widgets.size();) {
    qsizetype end = start + 1;
    while (end < widgets.size()) {
      const QWidget* prev = widgets[end - 1];
      const QWidget* next = widgets[end];
      // The lower bound of 1 keeps controls with equal tops in one row even when a height is 0 or
      // 1. With heights 20 and 30 the tolerance is 10: tops at 100 and 109 share a row, tops at
      // 100 and 110 do not.
      const int tolerance = std::max(1, std::min(prev->height(), next->height()) / 2);
      // Each control is compared with the one just before it, not with the first of the row, so
      // small steps add up: tops at 100, 109 and 118 with heights of 20 form a single row.
      if (next->y() - prev->y() >= tolerance) break;
      ++end;
    }
    QList<QWidget*> row = widgets.mid(start, end - start);
    // The row was in order of y; sorting it by x gives left to right, and stability keeps the
    // earlier order for equal x.
    std::stable_sort(row.begin(), row.end(), [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
    ordered += row;
    start = end;
  }
  // setTabOrder() links two widgets at a time, so the chain has to be built from front to back,
  // each call starting from the widget the previous one placed.
  for (qsizetype i = 1; i < ordered.size(); ++i) QWidget::setTabOrder(ordered[i - 1], ordered[i]);
  return ordered;
}

QString AccessibleNameOf(QWidget* widget) {
  // The query goes through the installed factories, so a skin control answers with its adapter
  // only after InstallSkinAccessibility() has run.
  QAccessibleInterface* iface = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
  return iface ? iface->text(QAccessible::Name) : QString();
}

}  // namespace tarsel
