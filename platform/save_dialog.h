#pragma once
// The save-file dialog goes through one function so that tests can answer it.

#include <QString>
#include <functional>

class QWidget;

namespace tarsel {

struct SaveFileRequest {
  QString title;
  QString initialName;    // a name or a full path shown when the dialog opens
  QString filter;         // Qt form: "AVI Files (*.AVI *.avi)"
  QString defaultSuffix;  // appended when the typed name has none ("AVI"); empty for none
  bool overwritePrompt = false;  // ask before an existing file is chosen
};

// Shows the modal save dialog; the chosen full path, or an empty string when cancelled.
QString AskSaveFileName(QWidget* parent, const SaveFileRequest& request);

// Replaces the real dialog (tests); an empty handler restores it.
using SaveFileHandler = std::function<QString(QWidget* parent, const SaveFileRequest& request)>;
void SetSaveFileHandler(SaveFileHandler handler);

}  // namespace tarsel
