/*
 * Sets the Motif hints on an X11 window through Qt's own xcb connection. The property's atom is
 * fetched first, which waits for the server's reply, and then the five words are written; without
 * X11 or an atom nothing is set.
 */
#include "platform/window_hints.h"

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

namespace tarsel {

MotifWmHints FixedFrameMotifHints() {
  MotifWmHints h;
  // The flags tell which fields count. Without the decorations bit the 0 below would be ignored
  // instead of meaning no decoration.
  h.flags = kMwmHintsFunctions | kMwmHintsDecorations;
  // These bits add up to 4 + 8 + 32 = 44. kMwmFuncAll must stay out: with it, the listed functions
  // would be the ones taken away.
  h.functions = kMwmFuncMove | kMwmFuncMinimize | kMwmFuncClose;
  h.decorations = 0;
  return h;
}

bool ApplyFixedFrameHints(QWidget* window) {
  if (!window || !window->isWindow()) return false;
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return false;
  xcb_connection_t* c = x11->connection();
  static const char kName[] = "_MOTIF_WM_HINTS";
  const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, std::strlen(kName), kName);
  // xcb hands its replies over as malloc'ed blocks.
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                        &std::free);
  if (!atom) return false;
  const MotifWmHints hints = FixedFrameMotifHints();
  const std::uint32_t words[5] = {hints.flags, hints.functions, hints.decorations,
                                  static_cast<std::uint32_t>(hints.inputMode), hints.status};
  // The property's type is the same atom as its name. winId() creates the native window if there
  // is none yet.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), atom->atom, atom->atom,
                      32, 5, words);
  // xcb buffers requests, so without the flush this one could wait unsent. True means sent, not
  // confirmed by the server.
  xcb_flush(c);
  return true;
}

}  // namespace tarsel
