// The pointer of the X server the tests run on, driven through the X test extension as a mouse
// would drive it: events enter the server and reach the window as a user's do. The extension's
// library is loaded when the program runs, so the build needs no X headers.
#pragma once

#include <dlfcn.h>

#include <QCoreApplication>
#include <QPoint>
#include <QWidget>

namespace real_pointer {

class Pointer {
 public:
  Pointer() {
    x11_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    xtst_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11_ || !xtst_) return;
    open_ = reinterpret_cast<void* (*)(const char*)>(dlsym(x11_, "XOpenDisplay"));
    close_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XCloseDisplay"));
    sync_ = reinterpret_cast<int (*)(void*, int)>(dlsym(x11_, "XSync"));
    motion_ = reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(
        dlsym(xtst_, "XTestFakeMotionEvent"));
    button_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(
        dlsym(xtst_, "XTestFakeButtonEvent"));
    if (open_ && close_ && sync_ && motion_ && button_) display_ = open_(nullptr);
  }
  ~Pointer() {
    if (display_) close_(display_);
    if (xtst_) dlclose(xtst_);
    if (x11_) dlclose(x11_);
  }
  Pointer(const Pointer&) = delete;
  Pointer& operator=(const Pointer&) = delete;

  bool ready() const { return display_ != nullptr; }

  // Moves the pointer to `local` of `widget`, in screen pixels.
  void move_to(QWidget* widget, QPoint local) {
    const QPoint at = widget->mapToGlobal(local);
    motion_(display_, -1, at.x(), at.y(), 0);
    settle();
  }
  // A press and release of the left button where the pointer is.
  void click() {
    button(1, true);
    button(1, false);
  }
  // One notch of the wheel: towards the user (down the page) or away from them.
  void wheel(bool down) {
    const unsigned b = down ? 5 : 4;
    button(b, true);
    button(b, false);
  }

 private:
  void button(unsigned b, bool press) {
    button_(display_, b, press ? 1 : 0, 0);
    settle();
  }
  // The server has the event; what it sends the window is handled by the caller's wait for what
  // the event does.
  void settle() {
    sync_(display_, 0);
    QCoreApplication::processEvents();
  }

  void* x11_ = nullptr;
  void* xtst_ = nullptr;
  void* display_ = nullptr;
  void* (*open_)(const char*) = nullptr;
  int (*close_)(void*) = nullptr;
  int (*sync_)(void*, int) = nullptr;
  int (*motion_)(void*, int, int, int, unsigned long) = nullptr;
  int (*button_)(void*, unsigned, int, unsigned long) = nullptr;
};

}  // namespace real_pointer
