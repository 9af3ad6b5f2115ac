// The dialogs: their controls, numbers and places in dialog units, the fields
// filled from and written back to the settings, the Status text, and the
// centring over the main window.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <memory>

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
    QTest::addColumn<QRect>("units");
    QTest::addColumn<QString>("text");  // a button's label
    QTest::addColumn<bool>("digitsOnly");
    QTest::addColumn<bool>("masked");
    QTest::newRow("about icon") << 150 << "icon" << 1031 << QRect(11, 17, 20, 20) << "" << false << false;
    QTest::newRow("user name") << 151 << "field" << 1000 << QRect(60, 16, 155, 12) << "" << false << false;
    QTest::newRow("e-mail") << 151 << "field" << 1001 << QRect(60, 34, 155, 12) << "" << false << false;
    QTest::newRow("team") << 151 << "field" << 1002 << QRect(60, 52, 155, 12) << "" << false << false;
    QTest::newRow("password") << 151 << "field" << 1011 << QRect(60, 70, 155, 12) << "" << false << true;
    QTest::newRow("ranges") << 151 << "field" << 1006 << QRect(79, 96, 40, 12) << "" << false << false;
    QTest::newRow("cpu number") << 151 << "field" << 1004 << QRect(246, 107, 40, 12) << "" << true << false;
    QTest::newRow("cpus") << 151 << "field" << 1005 << QRect(246, 121, 40, 12) << "" << true << false;
    QTest::newRow("user ok") << 151 << "button" << 1 << QRect(254, 13, 32, 14) << "OK" << false << false;
    QTest::newRow("user cancel") << 151 << "button" << 2 << QRect(254, 35, 32, 14) << "Cancel" << false
                                 << false;
    QTest::newRow("random") << 151 << "button" << 1012 << QRect(233, 68, 64, 14) << "Random Password" << false
                            << false;
    QTest::newRow("display each") << 152 << "field" << 1000 << QRect(53, 18, 38, 14) << "" << false << false;
    QTest::newRow("display depth") << 152 << "field" << 1001 << QRect(60, 49, 38, 14) << "" << true << false;
    QTest::newRow("preferences ok") << 152 << "button" << 1 << QRect(130, 7, 32, 14) << "OK" << false
                                    << false;
    QTest::newRow("preferences cancel")
        << 152 << "button" << 2 << QRect(130, 24, 32, 14) << "Cancel" << false << false;
    QTest::newRow("priority") << 153 << "field" << 1030 << QRect(39, 95, 40, 14) << "" << true << false;
    QTest::newRow("priority ok") << 153 << "button" << 1 << QRect(164, 7, 32, 14) << "OK" << false << false;
    QTest::newRow("priority cancel") << 153 << "button" << 2 << QRect(164, 24, 32, 14) << "Cancel" << false
                                     << false;
  }

  // Each control sits at its place in dialog units; digits-only fields take
  // digits alone and the password is masked.
  void controls() {
    QFETCH(int, dialog);
    QFETCH(QString, kind);
    QFETCH(int, number);
    QFETCH(QRect, units);
    QFETCH(QString, text);
    QFETCH(bool, digitsOnly);
    QFETCH(bool, masked);
    std::unique_ptr<QDialog> made(MakeDialog(dialog, nullptr));
    QWidget* control = made->findChild<QWidget*>(QString::number(number));
    QVERIFY(control != nullptr);
    DialogUnits du = UnitsOf(DialogFont());
    QCOMPARE(control->geometry(), du.ToPixels(units.x(), units.y(), units.width(), units.height()));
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
  // the former password to the outbox and brings Ranges within 0 to 100.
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
    ModalAnswerer answerer([&shown](QWidget* modal) {
      for (int number : {1000, 1001, 1002, 1011, 1004, 1005, 1006}) shown << Field(modal, number)->text();
      FillAndClick({{1000, "Bea"}, {1011, "fresh"}, {1006, "250"}}, 1)(modal);
    });
    window->Command(kCmdUserInformation);
    QCOMPARE(shown, QStringList({"Ada", "ada@example.org", "Loopback", "former", "2", "4", "10"}));
    QCOMPARE(QString(Shell.UserName), QString("Bea"));
    QCOMPARE(QString(Shell.Password), QString("fresh"));
    QCOMPARE(Shell.Ranges, 100);
    QCOMPARE(OutboxPassword().value_or("<none>"), std::string("former"));
    QCOMPARE(SettingOnDisk("UserName"), std::string("Bea"));
    QCOMPARE(SettingOnDisk("Password"), std::string("fresh"));
    QCOMPARE(SettingOnDisk("Ranges"), std::string("100"));
    // The user line goes to the results log.
    QVERIFY(ReadFile("SOLUTION.TXT").find("User: Name Bea Mail ada@example.org Team Loopback") !=
            std::string::npos);
  }

  // Enter acts as OK; an unchanged password queues nothing; a field that
  // holds no number reads as 0.
  void userInformationEnter() {
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    strcpy(Shell.Password, "same");
    Shell.Ranges = 10;
    ModalAnswerer answerer([](QWidget* modal) {
      Field(modal, 1006)->setText("abc");
      QTest::keyClick(Field(modal, 1000), Qt::Key_Return);
    });
    window->Command(kCmdUserInformation);
    QCOMPARE(answerer.Shown().size(), size_t(1));
    QCOMPARE(Shell.Ranges, 0);
    QVERIFY(!OutboxPassword().has_value());
    QCOMPARE(SettingOnDisk("Password"), std::string("same"));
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
    QTest::newRow("ok") << 1 << "5"
                        << "12" << std::string("5") << std::string("12");
    QTest::newRow("ok with nothing") << 1 << ""
                                     << "0" << std::string("1") << std::string("1");
    QTest::newRow("cancel writes both keys unchanged") << 2 << "5"
                                                       << "12" << std::string("30") << std::string("8");
  }

  void preferences() {
    QFETCH(int, button);
    QFETCH(QString, each);
    QFETCH(QString, depth);
    QFETCH(std::string, storedEach);
    QFETCH(std::string, storedDepth);
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    Shell.DisplayFrequency = 30;
    Shell.DisplayDepth = 8;
    QStringList shown;
    ModalAnswerer answerer([&](QWidget* modal) {
      shown << Field(modal, 1000)->text() << Field(modal, 1001)->text();
      FillAndClick({{1000, each}, {1001, depth}}, button)(modal);
    });
    window->Command(kCmdPreferences);
    QCOMPARE(shown, QStringList({"30", "8"}));
    QCOMPARE(SettingOnDisk("DisplayFrequency"), storedEach);
    QCOMPARE(SettingOnDisk("DisplayDepth"), storedDepth);
  }

  void priority_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("stored");
    QTest::newRow("0 is used as 1") << 1 << "0" << 1;
    QTest::newRow("15 is used as 10") << 1 << "15" << 10;
    QTest::newRow("4") << 1 << "4" << 4;
    QTest::newRow("cancel writes the old value") << 2 << "7" << 3;
  }

  void priority() {
    QFETCH(int, button);
    QFETCH(QString, typed);
    QFETCH(int, stored);
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    Priority = 3;
    QString shown;
    ModalAnswerer answerer([&](QWidget* modal) {
      shown = Field(modal, 1030)->text();
      FillAndClick({{1030, typed}}, button)(modal);
    });
    window->Command(kCmdPriority);
    QCOMPARE(shown, QString("3"));
    QCOMPARE(Priority.load(), stored);
    QCOMPARE(SettingOnDisk("Priority"), std::to_string(stored));
  }

  // About has no button: Esc and Enter both end it.
  void aboutEndsWithEscAndEnter() {
    MainWindow* window = case_.OpenWindow();
    QVERIFY(window != nullptr);
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
      bool ended = false;
      ModalAnswerer answerer([&](QWidget* modal) {
        QVERIFY(modal->findChildren<QPushButton*>().isEmpty());
        QTest::keyClick(modal, key);
        ended = !modal->isVisible();
      });
      window->Command(kCmdAbout);
      QVERIFY(ended);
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
