#pragma once
// The application object: single instance, profile location, main frame creation and placement.

#include <QStringList>
#include <memory>

namespace tarsel {

class CMainFrame;
class SingleInstance;

class CTarselApp {
 public:
  CTarselApp();
  ~CTarselApp();

  // Start-up; false ends the process at once (another instance runs, or the frame failed to load).
  bool InitInstance(const QStringList& args);

  CMainFrame* mainFrame() const { return frame_.get(); }

 private:
  std::unique_ptr<SingleInstance> instance_;
  std::unique_ptr<CMainFrame> frame_;
};

// Starts decoding the bitmaps of the first view on threads of their own (skin/skin_bitmap.h), before
// the toolkit is even up; InitInstance drops what nobody took once the frame is shown. Needs the
// picture loaders installed.
void PrefetchFirstViewBitmaps();

// Initial placement: the frame sized to its view at (0, 0), shaped by the DSC mask, then centred on
// the primary screen. It is not shown.
void PlaceFrame(CMainFrame& frame);

}  // namespace tarsel
