// The smallest Qt Widgets program that paints a window: start-up is measured against it.
#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace {
class Window : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x2d, 0x37, 0x48));
    p.fillRect(rect().adjusted(40, 40, -40, -40), QColor(0xf7, 0xf9, 0xfc));
  }
};
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window w;
  w.setWindowFlag(Qt::FramelessWindowHint);
  w.resize(800, 600);
  w.show();
  return app.exec();
}
