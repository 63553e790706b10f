/*
 * Fills the field one pixel inside its rectangle, then draws the caption and the text from
 * step_field_text over the same area.
 */
#include "editors/step_field.h"

#include "editors/step_input.h"

namespace qvx::editors {

void paint_step_field(QPainter& p, const shell::Rect& r, const RowFormat& f, const QPalette& pal, int char_width) {
  const QRect q(r.left + 1, r.top + 1, r.width() - 2, r.height() - 2);
  p.fillRect(q, pal.color(QPalette::Base));
  p.setPen(pal.color(QPalette::Text));
  // Half a character stays free at each side.
  const QRect text = q.adjusted(char_width / 2, 0, -char_width / 2, 0);
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Step"));
  p.drawText(text, Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(step_field_text(f)));
}

}  // namespace qvx::editors
