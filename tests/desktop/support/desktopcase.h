// Helpers for the desktop's QtTest programs: a fresh working folder per case
// with the whole program's state reset, a main window with the desktop front
// end installed, and a watcher that answers modal dialogs and message boxes.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/tempfolder.h"

class MainWindow;
class QTimer;

// One test case's surroundings. Begin() enters a fresh folder (start-at-login
// entries inside it, calls of the coordinator refused on loopback) and resets
// the program; End() stops everything, removes the front end and the folder.
class DesktopCase {
 public:
  ~DesktopCase() { End(); }
  bool Begin();
  void End();
  // A main window with the desktop front end installed, shown normal at a
  // fixed place and size unless told otherwise.
  MainWindow* OpenWindow(bool show = true);
  MainWindow* Window() const { return window_.get(); }
  const std::string& Folder() const { return folder_.Path(); }

 private:
  TempFolder folder_;
  std::unique_ptr<MainWindow> window_;
  std::string saved_config_;
  bool had_config_ = false;
  bool active_ = false;
  int refusing_fd_ = -1;
};

// Answers the modal windows that open while it lives: each is handed to the
// answer (which may fill fields, click buttons), then closed with reject()
// unless the answer closed it. Records what was shown.
class ModalAnswerer {
 public:
  using Answer = std::function<void(QWidget* modal)>;
  explicit ModalAnswerer(Answer answer = nullptr);
  ~ModalAnswerer();
  struct Seen {
    QString object_name;
    QString title;
    QString text;  // a message box's text
    QRect frame;   // where it opened
  };
  const std::vector<Seen>& Shown() const { return seen_; }

 private:
  void Poll();
  Answer answer_;
  QTimer* timer_;
  std::vector<Seen> seen_;
  QPointer<QWidget> last_;
};

// A WORK line of a shuffled stack of 100 with a flip count ten above the size:
// it computes far longer than any test.
std::string HeavyUnit(int number, const std::string& name);

// Replaces the work queue's file before the queue is first read.
void WriteQueueFile(const std::vector<std::string>& lines);

// A setting as REVSTACK.INI holds it on disk, or "<none>".
std::string SettingOnDisk(const std::string& key);
