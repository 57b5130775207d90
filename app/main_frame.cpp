#include "app/main_frame.h"

#include "platform/message_box.h"
#include "skin/profile.h"

namespace tarsel {

CMainFrame::CMainFrame(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {}

CMainFrame::~CMainFrame() = default;

bool CMainFrame::LoadFrame() {
  const QString title = GetProfileString(QStringLiteral("PROGRAM"), QStringLiteral("Title"));
  if (!title.isEmpty()) {
    setWindowTitle(title);
    SetApplicationCaption(title);
  } else {
    setWindowTitle(ApplicationCaption());
  }
  return true;
}

bool CMainFrame::ApplyMask(const QString&) { return false; }

}  // namespace tarsel
