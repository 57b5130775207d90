#pragma once
// Message boxes go through one function so that tests can answer them.

#include <QString>
#include <functional>

class QWidget;

namespace tarsel {

enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgResult { Ok, Cancel, Yes, No };

using MessageBoxHandler =
    std::function<MsgResult(QWidget* parent, const QString& text, const QString& caption, MsgButtons, MsgIcon)>;

// Shows a modal message box and returns the answer. An empty caption means the application caption.
MsgResult ShowMessageBox(QWidget* parent, const QString& text, const QString& caption = QString(),
                         MsgButtons buttons = MsgButtons::Ok, MsgIcon icon = MsgIcon::None);

// Replaces the real dialog (tests); an empty handler restores it.
void SetMessageBoxHandler(MessageBoxHandler handler);

// The caption of every message box: "Tarsel" until the profile's title replaces it.
QString ApplicationCaption();
void SetApplicationCaption(const QString& caption);

}  // namespace tarsel
