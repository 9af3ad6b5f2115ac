// The main window's client area: the log view, drawn bottom-up from the log
// store on white, one line height for every line. GUI thread only.
#pragma once

#include <QRegion>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "view/logview.h"

class LogWidget : public QWidget {
  Q_OBJECT

 public:
  explicit LogWidget(QWidget* parent = nullptr);

  // The core's notification (kLogScroll or kLogRefresh): a new line scrolls
  // the view by one line per line completed since the last one and paints
  // the freed strip only; an overwritten line is redrawn in place.
  void Notify(int what);

  // Measured once, from the widget's font.
  int LineHeight();

  // What the last paint drew, for tests: the area it painted and each line
  // drawn, by slot, with the top of its strip and its text.
  struct PaintedLine {
    int slot;
    int y;
    QString text;
  };
  struct PaintRecord {
    QRegion region;
    std::vector<PaintedLine> lines;
  };
  const PaintRecord& LastPaint() const { return last_paint_; }
  int PaintCount() const { return paint_count_; }

 Q_SIGNALS:
  // A right click anywhere in the log, at this global position.
  void PopupRequested(const QPoint& global);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int line_height_ = 0;
  // The store as the view last took it: partial paints draw from this copy so
  // that a strip and the pixels scrolled above it always agree.
  std::unique_ptr<LogSnapshot> shown_;
  PaintRecord last_paint_;
  int paint_count_ = 0;
};
