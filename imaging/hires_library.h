#pragma once
// The picture-enhancement library (libhires.so), loaded at run time. It is opened by its full path in
// the program folder only, never through the loader's search path, so no other folder can supply it.

#include <QString>

#include "hires/hires.h"

namespace tarsel {

class CHiresLibrary {
 public:
  CHiresLibrary() = default;
  ~CHiresLibrary();
  CHiresLibrary(const CHiresLibrary&) = delete;
  CHiresLibrary& operator=(const CHiresLibrary&) = delete;

  // Loads the library once and looks up RescaleLE_DoFunction; true when the entry point is at hand.
  // A library without the entry point is closed again. A failed load is tried again on the next call.
  bool Load();
  bool IsLoaded() const { return m_entry != nullptr; }
  RescaleLE_DoFunctionPtr Entry() const { return m_entry; }

  // The file it loads: ProgramFolder() + "libhires.so".
  static QString LibraryPath();
  // Loads from another full path (tests); the same rules apply.
  bool LoadFrom(const QString& fullPath);

 private:
  void Close();
  void* m_handle = nullptr;
  RescaleLE_DoFunctionPtr m_entry = nullptr;
};

}  // namespace tarsel
