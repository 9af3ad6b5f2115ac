#include "desktop/logwidget.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <cstring>

#include "view/frontend.h"

namespace {

// The text keeps off the window's left edge by a little.
constexpr int kLogMargin = 4;

}  // namespace

LogWidget::LogWidget(QWidget* parent) : QWidget(parent), shown_(std::make_unique<LogSnapshot>()) {
  memset(shown_.get(), 0, sizeof(LogSnapshot));
  LogCopyStore(shown_.get());
  // Every pixel is painted by paintEvent, which lets scroll() move the pixels
  // already drawn instead of asking for a whole repaint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  palette.setColor(QPalette::WindowText, Qt::black);
  setPalette(palette);
}

int LogWidget::LineHeight() {
  if (line_height_ == 0) line_height_ = QFontMetrics(font()).height();
  if (line_height_ <= 0) line_height_ = 1;
  return line_height_;
}

void LogWidget::Notify(int what) {
  uint64_t before = shown_->completed;
  LogCopyStore(shown_.get());
  const int line = LineHeight();
  const int h = height();
  uint64_t fresh = shown_->completed - before;
  if (fresh > 0) {
    if (fresh * static_cast<uint64_t>(line) >= static_cast<uint64_t>(h)) {
      repaint();
    } else {
      int shift = static_cast<int>(fresh) * line;
      scroll(0, -shift);
      QRegion stale(0, h - shift, width(), shift);
      // In a view taller than the history, the lines dropped from the store
      // would otherwise stay on the screen above the oldest one.
      const int history_top = h - (kLogSlots - 1) * line;
      if (history_top > 0) stale += QRect(0, history_top - shift, width(), shift);
      repaint(stale);
    }
  } else if (what == kLogRefresh) {
    // The newest line changed in place: redraw the bottom line only.
    repaint(0, h - line, width(), line);
  }
  // An append that completed no line has nothing new to show.
}

void LogWidget::paintEvent(QPaintEvent* event) {
  // A paint of the whole view (exposed, resized, uncovered) takes the store
  // afresh; a strip keeps the copy its scroll was based on.
  if (event->region().contains(rect())) LogCopyStore(shown_.get());
  QPainter painter(this);
  painter.fillRect(event->rect(), Qt::white);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setFont(font());
  const int line = LineHeight();
  const int ascent = QFontMetrics(font()).ascent();
  last_paint_.region = event->region();
  last_paint_.lines.clear();
  int y = height();
  for (int k = 1; k < kLogSlots && y > 0; ++k) {
    y -= line;
    QRect strip(0, y, width(), line);
    if (!event->region().intersects(strip)) continue;
    QString text = QString::fromLatin1(shown_->slots[k]);
    painter.drawText(kLogMargin, y + ascent, text);
    last_paint_.lines.push_back({k, y, text});
  }
  ++paint_count_;
}

void LogWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    Q_EMIT PopupRequested(event->globalPosition().toPoint());
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}
