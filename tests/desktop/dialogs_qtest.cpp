// The dialogs: their controls and numbers, their layout as a user sees it, the fields
// filled from and written back to the settings, the Status text, and the
// centring over the main window.
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <memory>
#include <vector>

#include "compute/placement.h"
#include "desktop/centring.h"
#include "desktop/dialogs.h"
#include "desktop/mainwindow.h"
#include "desktop/support/desktopcase.h"
#include "files/queue.h"
#include "shell/commands.h"
#include "shell/dialogs.h"
#include "shell/startup.h"
#include "view/menus.h"

namespace {

QPushButton* Button(QWidget* dialog, int number) {
  return dialog->findChild<QPushButton*>(QString::number(number));
}

QLineEdit* Field(QWidget* dialog, int number) {
  return dialog->findChild<QLineEdit*>(QString::number(number));
}

// Fills fields of the modal dialog and clicks one of its buttons.
ModalAnswerer::Answer FillAndClick(std::vector<std::pair<int, QString>> fields, int button) {
  return [fields, button](QWidget* modal) {
    for (const auto& [number, text] : fields) {
      QLineEdit* field = Field(modal, number);
      QVERIFY(field != nullptr);
      field->setText(text);
    }
    QPushButton* pushed = Button(modal, button);
    QVERIFY(pushed != nullptr);
    pushed->click();
  };
}

// Closes every message box that opens while it lives (from a dialog's
// button, inside the answer of a ModalAnswerer, whose own timer does not fire
// again there) and keeps what each showed and where.
class BoxCloser {
 public:
  BoxCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [this]() {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      boxes_.push_back({box->windowTitle(), box->text(), box->frameGeometry()});
      box->reject();
    });
    timer_.start(20);
  }
  struct Box {
    QString title, text;
    QRect frame;
  };
  const std::vector<Box>& Boxes() const { return boxes_; }

 private:
  QTimer timer_;
  std::vector<Box> boxes_;
};

}  // namespace

class DialogsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { QVERIFY(case_.Begin()); }
  void cleanup() { case_.End(); }

  void frames_data() {
    QTest::addColumn<int>("dialog");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QSize>("units");
    QTest::newRow("About") << 150 << "About Revstack" << QSize(234, 90);
    QTest::newRow("User Information") << 151 << "User Information" << QSize(312, 153);
    QTest::newRow("Preferences") << 152 << "Preferences" << QSize(169, 81);
    QTest::newRow("Set Priority") << 153 << "Set Priority" << QSize(217, 121);
    QTest::newRow("Coordinator") << 154 << "Coordinator" << QSize(236, 52);
  }

  void frames() {
    QFETCH(int, dialog);
    QFETCH(QString, caption);
    QFETCH(QSize, units);
    std::unique_ptr<QDialog> made(MakeDialog(dialog, nullptr));
    QVERIFY(made != nullptr);
    QCOMPARE(made->windowTitle(), caption);
    DialogUnits du = UnitsOf(DialogFont());
    QCOMPARE(made->size(), du.ToPixels(0, 0, units.width(), units.height()).size());
    QCOMPARE(made->font().pointSize(), 8);
  }

  void controls_data() {
    QTest::addColumn<int>("dialog");
    QTest::addColumn<QString>("kind");  // field, button, icon
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");  // a button's label
    QTest::addColumn<bool>("digitsOnly");
    QTest::addColumn<bool>("masked");
    QTest::newRow("about icon") << 150 << "icon" << 1031 << "" << false << false;
    QTest::newRow("about ok") << 150 << "button" << 1 << "OK" << false << false;
    QTest::newRow("user name") << 151 << "field" << 1000 << "" << false << false;
    QTest::newRow("e-mail") << 151 << "field" << 1001 << "" << false << false;
    QTest::newRow("team") << 151 << "field" << 1002 << "" << false << false;
    QTest::newRow("password") << 151 << "field" << 1011 << "" << false << true;
    QTest::newRow("ranges") << 151 << "field" << 1006 << "" << false << false;
    QTest::newRow("cpu number") << 151 << "field" << 1004 << "" << true << false;
    QTest::newRow("cpus") << 151 << "field" << 1005 << "" << true << false;
    QTest::newRow("user ok") << 151 << "button" << 1 << "OK" << false << false;
    QTest::newRow("user cancel") << 151 << "button" << 2 << "Cancel" << false << false;
    QTest::newRow("random") << 151 << "button" << 1012 << "Random Password" << false << false;
    QTest::newRow("display each") << 152 << "field" << 1000 << "" << false << false;
    QTest::newRow("display depth") << 152 << "field" << 1001 << "" << true << false;
    QTest::newRow("preferences ok") << 152 << "button" << 1 << "OK" << false << false;
    QTest::newRow("preferences cancel") << 152 << "button" << 2 << "Cancel" << false << false;
    QTest::newRow("priority") << 153 << "field" << 1030 << "" << true << false;
    QTest::newRow("priority ok") << 153 << "button" << 1 << "OK" << false << false;
    QTest::newRow("priority cancel") << 153 << "button" << 2 << "Cancel" << false << false;
    QTest::newRow("host") << 154 << "field" << 1040 << "" << false << false;
    QTest::newRow("port") << 154 << "field" << 1041 << "" << true << false;
    QTest::newRow("coordinator ok") << 154 << "button" << 1 << "OK" << false << false;
    QTest::newRow("coordinator cancel") << 154 << "button" << 2 << "Cancel" << false << false;
  }

  // Each control is there, of its kind, with its label; digits-only fields
  // take digits alone and the password is masked. Where they stand is the
  // layout test's.
  void controls() {
    QFETCH(int, dialog);
    QFETCH(QString, kind);
    QFETCH(int, number);
    QFETCH(QString, text);
    QFETCH(bool, digitsOnly);
    QFETCH(bool, masked);
    std::unique_ptr<QDialog> made(MakeDialog(dialog, nullptr));
    QWidget* control = made->findChild<QWidget*>(QString::number(number));
    QVERIFY(control != nullptr);
    if (kind == "button") {
      QCOMPARE(qobject_cast<QPushButton*>(control)->text(), text);
    } else if (kind == "icon") {
      QVERIFY(qobject_cast<QLabel*>(control) != nullptr);
    } else {
      QLineEdit* field = qobject_cast<QLineEdit*>(control);
      QVERIFY(field != nullptr);
      QCOMPARE(field->echoMode() == QLineEdit::Password, masked);
      made->show();
      field->setFocus();
      field->clear();
      QTest::keyClicks(field, "4a-2 ");
      QCOMPARE(field->text(), digitsOnly ? QString("42") : QString("4a-2 "));
    }
  }

  void layout_data() {
    QTest::addColumn<int>("dialog");
    QTest::addColumn<int>("controls");
    QTest::newRow("About") << 150 << 7;
    QTest::newRow("User Information") << 151 << 17;
    QTest::newRow("Preferences") << 152 << 7;
    QTest::newRow("Set Priority") << 153 << 7;
    QTest::newRow("Coordinator") << 154 << 6;
  }

  // What a user sees, at whatever scale the desktop's fonts have (the test
  // runs at 96 and at 144 dots per inch): every control inside its dialog,
  // no two overlapping, every label and button text whole, and every field
  // a line high at least.
  void layout() {
    QFETCH(int, dialog);
    QFETCH(int, controls);
    std::unique_ptr<QDialog> made(MakeDialog(dialog, nullptr));
    QVERIFY(made != nullptr);
    made->show();
    const QList<QWidget*> children = made->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QCOMPARE(children.size(), controls);
    for (QWidget* child : children) {
      const QString name = child->objectName() + " " + child->metaObject()->className();
      QVERIFY2(made->rect().contains(child->geometry()), qPrintable(name + " leaves the dialog"));
      for (QWidget* other : children) {
        if (other == child) continue;
        QVERIFY2(
            !child->geometry().intersects(other->geometry()),
            qPrintable(name + " overlaps " + other->objectName() + " " + other->metaObject()->className()));
      }
      const QFontMetrics metrics = child->fontMetrics();
      if (auto* label = qobject_cast<QLabel*>(child); label != nullptr && !label->text().isEmpty()) {
        const QRect room = label->contentsRect();
        const QRect text =
            metrics.boundingRect(room, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, label->text());
        QVERIFY2(text.width() <= room.width() && text.height() <= room.height(),
                 qPrintable(QString("\"%1\" is cut: %2x%3 in %4x%5")
                                .arg(label->text())
                                .arg(text.width())
                                .arg(text.height())
                                .arg(room.width())
                                .arg(room.height())));
      } else if (auto* button = qobject_cast<QPushButton*>(child)) {
        QVERIFY2(metrics.horizontalAdvance(button->text()) < button->width() &&
                     metrics.height() < button->height(),
                 qPrintable("\"" + button->text() + "\" is cut"));
      } else if (qobject_cast<QLineEdit*>(child) != nullptr) {
        QVERIFY2(metrics.height() <= child->height(), qPrintable(name + " is lower than a line"));
      }
    }
  }

  // Dialog units follow the font, so a larger font makes a larger dialog.
  void unitsScaleWithTheFont() {
    QFont small = DialogFont();
    QFont large = small;
    large.setPointSize(16);
    DialogUnits a = UnitsOf(small), b = UnitsOf(large);
    QVERIFY(b.average_width > a.average_width);
    QVERIFY(b.height > a.height);
    QCOMPARE(a.ToPixels(8, 16, 4, 8), QRect(2 * a.average_width, 2 * a.height, a.average_width, a.height));
  }

  // User Information shows the values in memory; OK writes them back, hands
  // the former password to the outbox and brings Ranges within 0 to 100,
  // which it tells.
  void userInformation() {
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    strcpy(Shell.UserName, "Ada");
    strcpy(Shell.UserEmailAddr, "ada@example.org");
    strcpy(Shell.TeamName, "Loopback");
    strcpy(Shell.Password, "former");
    Shell.Ranges = 10;
    CpuNumber = 2;
    ProcessorCount = 4;
    QStringList shown;
    BoxCloser closer;
    ModalAnswerer answerer([&shown](QWidget* modal) {
      for (int number : {1000, 1001, 1002, 1011, 1004, 1005, 1006}) shown << Field(modal, number)->text();
      FillAndClick({{1000, "Bea"}, {1011, "fresh"}, {1006, "250"}}, 1)(modal);
    });
    window->Command(kCmdUserInformation);
    QCOMPARE(shown, QStringList({"Ada", "ada@example.org", "Loopback", "former", "2", "4", "10"}));
    QCOMPARE(QString(Shell.UserName), QString("Bea"));
    QCOMPARE(QString(Shell.Password), QString("fresh"));
    QCOMPARE(Shell.Ranges, 100);
    QCOMPARE(closer.Boxes().size(), size_t(1));
    QCOMPARE(closer.Boxes()[0].text, QString("Number of ranges: 250 is above 100; 100 is stored."));
    QCOMPARE(OutboxPassword().value_or("<none>"), std::string("former"));
    QCOMPARE(SettingOnDisk("UserName"), std::string("Bea"));
    QCOMPARE(SettingOnDisk("Password"), std::string("fresh"));
    QCOMPARE(SettingOnDisk("Ranges"), std::string("100"));
    // The user line goes to the results log.
    QVERIFY(ReadFile("SOLUTION.TXT").find("User: Name Bea Mail ada@example.org Team Loopback") !=
            std::string::npos);
  }

  // Enter acts as OK; an unchanged password queues nothing; a field that
  // holds no number reads as 0, which the dialog tells.
  void userInformationEnter() {
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    strcpy(Shell.UserName, "Cy");
    strcpy(Shell.Password, "same");
    Shell.Ranges = 10;
    BoxCloser closer;
    ModalAnswerer answerer([](QWidget* modal) {
      Field(modal, 1006)->setText("abc");
      QTest::keyClick(Field(modal, 1000), Qt::Key_Return);
    });
    window->Command(kCmdUserInformation);
    QCOMPARE(answerer.Shown().size(), size_t(1));
    QCOMPARE(Shell.Ranges, 0);
    QCOMPARE(closer.Boxes().size(), size_t(1));
    QCOMPARE(closer.Boxes()[0].text, QString("Number of ranges: \"abc\" is not a number; 0 is stored."));
    QVERIFY(!OutboxPassword().has_value());
    QCOMPARE(SettingOnDisk("Password"), std::string("same"));
  }

  // OK with no user name (or blanks only) says why and keeps the dialog open
  // with nothing stored; a name then given is stored.
  void userInformationRefusesAnEmptyName() {
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    strcpy(Shell.UserName, "Ada");
    bool refused_kept_open = false;
    std::string stored_meanwhile;
    BoxCloser closer;
    ModalAnswerer answerer([&](QWidget* modal) {
      FillAndClick({{1000, "   "}}, 1)(modal);
      refused_kept_open = modal->isVisible();
      stored_meanwhile = SettingOnDisk("UserName");
      FillAndClick({{1000, "Bea"}}, 1)(modal);
    });
    window->Command(kCmdUserInformation);
    QVERIFY(refused_kept_open);
    QCOMPARE(stored_meanwhile, std::string("<none>"));
    QCOMPARE(closer.Boxes().size(), size_t(1));
    QCOMPARE(closer.Boxes()[0].title, QString("User Information"));
    QCOMPARE(closer.Boxes()[0].text,
             QString("Please enter a user name: the coordinator registers you under it."));
    QCOMPARE(SettingOnDisk("UserName"), std::string("Bea"));
  }

  void coordinator_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("refusal");  // empty: stored
    QTest::newRow("stored") << "coordinator.example.org"
                            << "2121"
                            << "";
    QTest::newRow("an address") << "127.0.0.1"
                                << "65535"
                                << "";
    QTest::newRow("port above the range") << "h"
                                          << "70000"
                                          << "The port \"70000\" cannot be used (above 65535).";
    QTest::newRow("port beyond 32 bits") << "h"
                                         << "99999999999"
                                         << "The port \"99999999999\" cannot be used (out of range).";
    QTest::newRow("no port") << "h"
                             << ""
                             << "The port \"\" cannot be used (not a whole number).";
    QTest::newRow("no host") << ""
                             << "2020"
                             << "Please enter the coordinator's host name (or address).";
    QTest::newRow("a blank in the host") << "a b"
                                         << "2020"
                                         << "The host name \"a b\" holds a blank or a control character.";
  }

  // The Coordinator dialog shows where the calls go; OK checks the host and
  // the port as --set would and stores them, or says what is wrong and keeps
  // the dialog open with nothing stored.
  void coordinator() {
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, refusal);
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    // The case's settings point to a loopback port that refuses calls.
    const std::string before_host = SettingOnDisk("ServerHost"), before_port = SettingOnDisk("ServerPort");
    QStringList shown;
    bool kept_open = false;
    BoxCloser closer;
    ModalAnswerer answerer([&](QWidget* modal) {
      shown << Field(modal, 1040)->text() << Field(modal, 1041)->text();
      FillAndClick({{1040, host}, {1041, port}}, 1)(modal);
      kept_open = modal->isVisible();
    });
    window->Command(kCmdCoordinator);
    QCOMPARE(shown, QStringList({QString::fromStdString(before_host), QString::fromStdString(before_port)}));
    QCOMPARE(kept_open, !refusal.isEmpty());
    QCOMPARE(closer.Boxes().size(), size_t(refusal.isEmpty() ? 0 : 1));
    if (refusal.isEmpty()) {
      QCOMPARE(SettingOnDisk("ServerHost"), host.toStdString());
      QCOMPARE(SettingOnDisk("ServerPort"), port.toStdString());
    } else {
      QCOMPARE(closer.Boxes()[0].title, QString("Coordinator"));
      QCOMPARE(closer.Boxes()[0].text, refusal);
      QCOMPARE(SettingOnDisk("ServerHost"), before_host);
      QCOMPARE(SettingOnDisk("ServerPort"), before_port);
    }
  }

  // Random Password fills ten characters of the alphabet; Cancel keeps the
  // stored password.
  void randomPasswordThenCancel() {
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    strcpy(Shell.Password, "kept");
    QString drawn;
    ModalAnswerer answerer([&drawn](QWidget* modal) {
      Button(modal, 1012)->click();
      drawn = Field(modal, 1011)->text();
      Button(modal, 2)->click();
    });
    window->Command(kCmdUserInformation);
    QCOMPARE(drawn.size(), 10);
    for (QChar c : drawn) QVERIFY(QString::fromLatin1(kPasswordAlphabet).contains(c));
    QCOMPARE(QString(Shell.Password), QString("kept"));
    QCOMPARE(SettingOnDisk("Password"), std::string("<none>"));
  }

  void preferences_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("each");
    QTest::addColumn<QString>("depth");
    QTest::addColumn<std::string>("storedEach");
    QTest::addColumn<std::string>("storedDepth");
    QTest::addColumn<QString>("told");  // empty: no box
    QTest::newRow("ok") << 1 << "5"
                        << "12" << std::string("5") << std::string("12") << "";
    QTest::newRow("ok with nothing") << 1 << ""
                                     << "0" << std::string("1") << std::string("1")
                                     << "Display each: the field is empty; 1 is stored.\n"
                                        "Display depth: 0 is below 1; 1 is stored.";
    QTest::newRow("cancel writes both keys unchanged") << 2 << "5"
                                                       << "12" << std::string("30") << std::string("8") << "";
  }

  // Preferences shows the values in memory; its OK stores them within their
  // bounds and tells in one box each value stored other than typed.

  void preferences() {
    QFETCH(int, button);
    QFETCH(QString, each);
    QFETCH(QString, depth);
    QFETCH(std::string, storedEach);
    QFETCH(std::string, storedDepth);
    QFETCH(QString, told);
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    Shell.DisplayFrequency = 30;
    Shell.DisplayDepth = 8;
    QStringList shown;
    BoxCloser closer;
    ModalAnswerer answerer([&](QWidget* modal) {
      shown << Field(modal, 1000)->text() << Field(modal, 1001)->text();
      FillAndClick({{1000, each}, {1001, depth}}, button)(modal);
    });
    window->Command(kCmdPreferences);
    QCOMPARE(shown, QStringList({"30", "8"}));
    QCOMPARE(SettingOnDisk("DisplayFrequency"), storedEach);
    QCOMPARE(SettingOnDisk("DisplayDepth"), storedDepth);
    QStringList texts;
    for (const BoxCloser::Box& box : closer.Boxes()) texts << box.title + ": " + box.text;
    QCOMPARE(texts, told.isEmpty() ? QStringList() : QStringList({"Preferences: " + told}));
  }

  void priority_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("told");  // empty: no box
    QTest::newRow("0 is used as 1") << 1 << "0" << 1 << "Priority: 0 is below 1; 1 is stored.";
    QTest::newRow("15 is used as 10") << 1 << "15" << 10 << "Priority: 15 is above 10; 10 is stored.";
    QTest::newRow("4") << 1 << "4" << 4 << "";
    QTest::newRow("cancel writes the old value") << 2 << "7" << 3 << "";
  }

  // Set Priority: the same, for its one field.

  void priority() {
    QFETCH(int, button);
    QFETCH(QString, typed);
    QFETCH(int, stored);
    QFETCH(QString, told);
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    Priority = 3;
    QString shown;
    BoxCloser closer;
    ModalAnswerer answerer([&](QWidget* modal) {
      shown = Field(modal, 1030)->text();
      FillAndClick({{1030, typed}}, button)(modal);
    });
    window->Command(kCmdPriority);
    QCOMPARE(shown, QString("3"));
    QCOMPARE(Priority.load(), stored);
    QCOMPARE(SettingOnDisk("Priority"), std::to_string(stored));
    QStringList texts;
    for (const BoxCloser::Box& box : closer.Boxes()) texts << box.title + ": " + box.text;
    QCOMPARE(texts, told.isEmpty() ? QStringList() : QStringList({"Set Priority: " + told}));
  }

  void typedNumbersFromTheKeys_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("told");  // empty: no box
    QTest::addColumn<std::string>("key");
    QTest::addColumn<std::string>("stored");
    QTest::newRow("a number kept") << int(kCmdPreferences) << 1000 << "45"
                                   << "Preferences"
                                   << "" << std::string("DisplayFrequency") << std::string("45");
    QTest::newRow("below the bound") << int(kCmdPreferences) << 1000 << "0"
                                     << "Preferences"
                                     << "Display each: 0 is below 1; 1 is stored."
                                     << std::string("DisplayFrequency") << std::string("1");
    // A digits-only field takes no letter, so nothing is left in it.
    QTest::newRow("letters in a digits-only field") << int(kCmdPreferences) << 1001 << "x"
                                                    << "Preferences"
                                                    << "Display depth: the field is empty; 1 is stored."
                                                    << std::string("DisplayDepth") << std::string("1");
    QTest::newRow("above the bound") << int(kCmdPriority) << 1030 << "12x"
                                     << "Set Priority"
                                     << "Priority: 12 is above 10; 10 is stored." << std::string("Priority")
                                     << std::string("10");
    QTest::newRow("not a number") << int(kCmdUserInformation) << 1006 << "abc"
                                  << "User Information"
                                  << "Number of ranges: \"abc\" is not a number; 0 is stored."
                                  << std::string("Ranges") << std::string("0");
  }

  // A number typed into a field and ended with Enter: a value stored other
  // than typed is told in a box centred over the main window, then the
  // dialog ends as it always does.
  void typedNumbersFromTheKeys() {
    QFETCH(int, command);
    QFETCH(int, field);
    QFETCH(QString, keys);
    QFETCH(QString, caption);
    QFETCH(QString, told);
    QFETCH(std::string, key);
    QFETCH(std::string, stored);
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    // The other fields keep values within their bounds.
    strcpy(Shell.UserName, "Ada");
    Shell.Ranges = 10;
    Shell.DisplayFrequency = 30;
    Shell.DisplayDepth = 8;
    Priority = 3;
    bool ended = false;
    BoxCloser closer;
    ModalAnswerer answerer([&](QWidget* modal) {
      QLineEdit* typed_into = Field(modal, field);
      QVERIFY(typed_into != nullptr);
      typed_into->setFocus();
      QTest::keyClick(typed_into, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(typed_into, Qt::Key_Backspace);
      QTest::keyClicks(typed_into, keys);
      QTest::keyClick(typed_into, Qt::Key_Return);
      ended = !modal->isVisible();
    });
    window->Command(command);
    QVERIFY(ended);
    QCOMPARE(SettingOnDisk(key), stored);
    if (told.isEmpty()) {
      QCOMPARE(closer.Boxes().size(), size_t(0));
      return;
    }
    QCOMPARE(closer.Boxes().size(), size_t(1));
    const BoxCloser::Box& box = closer.Boxes()[0];
    QCOMPARE(box.title, caption);
    QCOMPARE(box.text, told);
    QCOMPARE(box.frame.topLeft(), CentredPosition(box.frame, window->frameGeometry()));
  }

  // About ends with Esc and Enter, and with the mouse on its OK button; it
  // shows the version and the licence.
  void aboutEndsWithEscEnterAndItsButton() {
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    for (int way = 0; way < 3; ++way) {
      bool ended = false;
      QStringList texts;
      ModalAnswerer answerer([&](QWidget* modal) {
        for (QLabel* label : modal->findChildren<QLabel*>()) texts << label->text();
        if (way == 2) {
          QTest::mouseClick(Button(modal, 1), Qt::LeftButton);
        } else {
          QTest::keyClick(modal, way == 0 ? Qt::Key_Escape : Qt::Key_Return);
        }
        ended = !modal->isVisible();
      });
      window->Command(kCmdAbout);
      QVERIFY(ended);
      QVERIFY(texts.contains("Revstack solver v" REVSTACK_VERSION));
      QVERIFY(texts.contains("Licensed under the GNU GPL, version 3 or later."));
    }
  }

  void status_data() {
    QTest::addColumn<QStringList>("queue");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QStringList() << "You have no work queued up.";
    QTest::newRow("one") << QStringList({"WORK=1,Alpha,6,2,1,4,3,5"}) << "You have 1 queued work :\n\nAlpha";
    QTest::newRow("three") << QStringList(
                                  {"WORK=1,Alpha,6,2,1,4,3,5", "WORK=2,Beta,4,3,1,2", "WORK=3,Gamma,5,2,1,3"})
                           << "You have 3 queued works :\n\nAlpha, Beta, Gamma";
  }

  // The Status box, an information box over the main window.
  void status() {
    QFETCH(QStringList, queue);
    QFETCH(QString, text);
    std::vector<std::string> lines;
    for (const QString& line : queue) lines.push_back(line.toStdString());
    WriteQueueFile(lines);
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    ModalAnswerer answerer([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      QVERIFY(box != nullptr);
      icon = box->icon();
      buttons = static_cast<int>(box->buttons().size());
    });
    QTest::keyClick(window->windowHandle(), Qt::Key_S, Qt::ControlModifier);
    QTRY_COMPARE(answerer.Shown().size(), size_t(1));
    QCOMPARE(answerer.Shown()[0].title, QString("Status"));
    QCOMPARE(answerer.Shown()[0].text, text);
    QCOMPARE(icon, QMessageBox::Information);
    QCOMPARE(buttons, 1);
  }

  void centredPosition_data() {
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("smaller") << QRect(0, 0, 200, 100) << QRect(100, 50, 600, 400) << QPoint(300, 200);
    QTest::newRow("odd difference drops the half")
        << QRect(0, 0, 201, 101) << QRect(100, 50, 600, 400) << QPoint(299, 199);
    QTest::newRow("larger overhangs on every side")
        << QRect(0, 0, 800, 500) << QRect(100, 50, 600, 400) << QPoint(0, 0);
    QTest::newRow("larger by an odd amount rounds towards zero")
        << QRect(0, 0, 603, 405) << QRect(100, 50, 600, 400) << QPoint(99, 48);
    QTest::newRow("partly off the screen")
        << QRect(500, 500, 300, 300) << QRect(-200, -100, 200, 100) << QPoint(-250, -200);
  }

  void centredPosition() {
    QFETCH(QRect, window);
    QFETCH(QRect, main);
    QFETCH(QPoint, expected);
    QCOMPARE(CentredPosition(window, main), expected);
  }

  // Each dialog opens with its centre on the main window's; the main window
  // itself never moves.
  void dialogsOpenCentred_data() {
    QTest::addColumn<int>("command");
    QTest::newRow("About") << int(kCmdAbout);
    QTest::newRow("User Information") << int(kCmdUserInformation);
    QTest::newRow("Preferences") << int(kCmdPreferences);
    QTest::newRow("Set Priority") << int(kCmdPriority);
    QTest::newRow("Status") << int(kCmdStatus);
  }

  void dialogsOpenCentred() {
    QFETCH(int, command);
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    QRect main = window->frameGeometry();
    ModalAnswerer answerer;
    window->Command(command);
    QCOMPARE(answerer.Shown().size(), size_t(1));
    QRect frame = answerer.Shown()[0].frame;
    QCOMPARE(frame.topLeft(), CentredPosition(frame, main));
    QCOMPARE(window->frameGeometry(), main);
  }

 private:
  DesktopCase case_;
};

QTEST_MAIN(DialogsTest)
#include "dialogs_qtest.moc"
