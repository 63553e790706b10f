/*
 * Translates Qt's events into calls on the main window, which does the painting and decides what
 * input means. Mouse positions arrive as fractions and are rounded to whole logical pixels of this
 * widget.
 */
#include "shell/plane.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>

#include "shell/main_window.h"

namespace qvx::shell {

namespace {

// 0 marks a button without a code; press and release skip the window for it, so a middle click
// does nothing.
int button_code(Qt::MouseButton b) {
  if (b == Qt::LeftButton) return kLeftButton;
  if (b == Qt::RightButton) return kRightButton;
  return 0;
}

}  // namespace

Plane::Plane(MainWindow* window, QWidget* parent) : QWidget(parent), window_(window) {
  // Without tracking, Qt reports moves only while a button is held.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(false);
  // Every pixel is painted by the window; Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void Plane::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  window_->paint_plane(p, e->rect());
}

void Plane::mousePressEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  if (const int code = button_code(e->button())) window_->mouse_pressed(code, at.x(), at.y(), e->modifiers());
}

void Plane::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  if (const int code = button_code(e->button())) window_->mouse_released(code, at.x(), at.y());
}

void Plane::mouseMoveEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  window_->mouse_moved(at.x(), at.y());
}

void Plane::mouseDoubleClickEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  // Qt sends this in place of the second press; the release that follows still goes to
  // mouse_released.
  if (e->button() == Qt::LeftButton) window_->mouse_double_clicked(at.x(), at.y(), e->modifiers());
}

void Plane::keyPressEvent(QKeyEvent* e) {
  // A key the window declines goes on to Qt's default handling.
  if (!window_->key_pressed(e->key(), e->modifiers(), e->isAutoRepeat())) QWidget::keyPressEvent(e);
}

}  // namespace qvx::shell
