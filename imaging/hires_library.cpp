#include "imaging/hires_library.h"

#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>

#include "platform/paths.h"

namespace tarsel {

CHiresLibrary::~CHiresLibrary() { Close(); }

void CHiresLibrary::Close() {
  if (m_handle) dlclose(m_handle);
  m_handle = nullptr;
  m_entry = nullptr;
}

QString CHiresLibrary::LibraryPath() { return ProgramFolder() + QStringLiteral("libhires.so"); }

bool CHiresLibrary::Load() { return LoadFrom(LibraryPath()); }

bool CHiresLibrary::LoadFrom(const QString& fullPath) {
  if (m_entry) return true;
  // dlopen searches the library path for names without a slash; only an absolute path is used here.
  if (!QFileInfo(fullPath).isAbsolute()) return false;
  void* handle = dlopen(QFile::encodeName(fullPath).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return false;
  void* sym = dlsym(handle, "RescaleLE_DoFunction");
  if (!sym) {
    dlclose(handle);
    return false;
  }
  m_handle = handle;
  m_entry = reinterpret_cast<RescaleLE_DoFunctionPtr>(sym);
  return true;
}

}  // namespace tarsel
