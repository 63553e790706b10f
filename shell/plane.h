#pragma once
// The widget the main window paints its regions into; it hands paint,
// mouse and key events to the window.

#include <QWidget>

namespace qvx::shell {

class MainWindow;

class Plane : public QWidget {
 public:
  Plane(MainWindow* window, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  MainWindow* window_;
};

}  // namespace qvx::shell
