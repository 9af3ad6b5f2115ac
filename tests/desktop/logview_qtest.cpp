// The log view: lines bottom-up on white from the store, a new line scrolling
// the view and painting only the freed strip, an overwritten line redrawn in
// place, and the screen always equal to a full repaint of the store.
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <atomic>
#include <string>
#include <thread>

#include "desktop/logwidget.h"
#include "desktop/mainwindow.h"
#include "desktop/support/desktopcase.h"
#include "view/logview.h"

namespace {

// What the screen shows of the log view: the window's pixels as last
// flushed, with the view's part cut out.
QImage OnScreen(MainWindow* window) {
  LogWidget* log = window->Log();
  QPixmap shot = window->screen()->grabWindow(window->winId());
  QPoint at = log->mapTo(window, QPoint(0, 0)) * shot.devicePixelRatio();
  return shot.copy(QRect(at, log->size() * shot.devicePixelRatio()))
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// A full repaint of the view into an image.
QImage Repainted(LogWidget* log) { return log->grab().toImage().convertToFormat(QImage::Format_RGB32); }

bool AllWhite(const QImage& image, const QRect& area) {
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.pixel(x, y) != qRgb(255, 255, 255)) return false;
  return true;
}

QStringList Texts(const LogWidget::PaintRecord& record) {
  QStringList texts;
  for (const auto& line : record.lines) texts << line.text;
  return texts;
}

}  // namespace

class LogViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { QVERIFY(case_.Begin()); }
  void cleanup() { case_.End(); }

  void printsScroll_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("newLines");
    QTest::addColumn<QStringList>("bottomUp");  // lines drawn by the strip's paint, newest first
    QTest::newRow("one line") << "B\n" << 1 << QStringList({"B"});
    QTest::newRow("three lines in one call") << "x\ny\nz\n" << 3 << QStringList({"z", "y", "x"});
    QTest::newRow("no newline shows nothing new") << "partial" << 0 << QStringList();
  }

  // After "A\n", each print scrolls by the lines it completed and paints
  // only the freed strip at the bottom.
  void printsScroll() {
    QFETCH(QString, text);
    QFETCH(int, newLines);
    QFETCH(QStringList, bottomUp);
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    LogWidget* log = window->Log();
    LogPrint("A\n");
    QTest::qWait(20);
    const int line = log->LineHeight();
    const int paints = log->PaintCount();
    LogPrint(text.toLatin1().constData());
    if (newLines == 0) {
      QTest::qWait(20);
      QCOMPARE(log->PaintCount(), paints);
      return;
    }
    QCOMPARE(log->PaintCount(), paints + 1);
    QRect strip(0, log->height() - newLines * line, log->width(), newLines * line);
    QCOMPARE(log->LastPaint().region, QRegion(strip));
    QCOMPARE(Texts(log->LastPaint()), bottomUp);
    QCOMPARE(log->LastPaint().lines.front().y, log->height() - line);
    QCOMPARE(OnScreen(window), Repainted(log));
  }

  // After 60 lines the view shows the last 47, newest at the bottom, and
  // what the scrolls left on the screen equals a full repaint.
  void sixtyLines() {
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    LogWidget* log = window->Log();
    const int line = log->LineHeight();
    // Taller than 47 lines, so the space above the oldest stays white.
    window->resize(500, 47 * line + 120 + (window->height() - log->height()));
    QTRY_COMPARE(log->height(), 47 * line + 120);
    for (int i = 1; i <= 60; ++i) LogPrint(("line " + std::to_string(i) + "\n").c_str());
    QTest::qWait(20);
    QImage screen = OnScreen(window);
    log->repaint();
    const auto& drawn = log->LastPaint().lines;
    QCOMPARE(drawn.size(), size_t(47));
    for (size_t i = 0; i < drawn.size(); ++i) {
      QCOMPARE(drawn[i].slot, int(i) + 1);
      QCOMPARE(drawn[i].text, QString("line %1").arg(60 - int(i)));
      QCOMPARE(drawn[i].y, log->height() - (int(i) + 1) * line);
    }
    QImage full = Repainted(log);
    QCOMPARE(screen, full);
    QVERIFY(AllWhite(full, QRect(0, 0, log->width(), log->height() - 47 * line)));
    QVERIFY(!AllWhite(full, QRect(0, log->height() - line, log->width(), line)));
  }

  // A transient line replaced by the next one: one screen line, redrawn in
  // place, nothing scrolled.
  void overwrite() {
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    LogWidget* log = window->Log();
    const int line = log->LineHeight();
    LogPrint("older\n");
    LogPrint("progress 1\n");
    LogOverwrite = 1;
    QImage before = OnScreen(window);
    LogPrint("progress 2\n");
    QRect bottom(0, log->height() - line, log->width(), line);
    QCOMPARE(log->LastPaint().region, QRegion(bottom));
    QCOMPARE(Texts(log->LastPaint()), QStringList({"progress 2"}));
    QImage after = OnScreen(window);
    // Above the bottom line nothing moved.
    QCOMPARE(after.copy(0, 0, after.width(), bottom.top()), before.copy(0, 0, before.width(), bottom.top()));
    QCOMPARE(after, Repainted(log));
    log->repaint();
    QCOMPARE(Texts(log->LastPaint()).mid(0, 2), QStringList({"progress 2", "older"}));
  }

  // Lines from another thread reach the view in order; each caller waits
  // until the view has handled its line.
  void printsFromAnotherThread() {
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    LogWidget* log = window->Log();
    std::atomic<bool> done{false};
    std::thread worker([&]() {
      for (int i = 1; i <= 100; ++i) LogPrint(("worker " + std::to_string(i) + "\n").c_str());
      done = true;
    });
    QTRY_VERIFY(done);
    worker.join();
    QTest::qWait(20);
    QImage screen = OnScreen(window);
    log->repaint();
    QCOMPARE(log->LastPaint().lines.front().text, QString("worker 100"));
    QCOMPARE(screen, Repainted(log));
  }

 private:
  DesktopCase case_;
};

QTEST_MAIN(LogViewTest)
#include "logview_qtest.moc"
