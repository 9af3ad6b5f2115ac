#include "desktop/dialogs.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "desktop/centring.h"
#include "desktop/icons.h"
#include "files/settingkeys.h"
#include "shell/commands.h"
#include "shell/dialogs.h"
#include "view/frontend.h"

namespace {

enum { kButtonOk = 1, kButtonCancel = 2, kButtonRandomPassword = 1012 };

// The About box's last line.
constexpr char kLicenceLine[] = "Licensed under the GNU GPL, version 3 or later.";

constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

QString Text(const char* text) { return QString::fromLatin1(text); }

// The dialogs show numbers as unsigned decimal.
QString Number(int32_t value) { return QString::number(static_cast<uint32_t>(value)); }

std::string Latin1(QLineEdit* field) { return field->text().toLatin1().toStdString(); }

// A number field as OK takes it, named after its label ("Priority:" names
// "Priority") in what it tells.
TypedNumber ReadField(QLabel* label, const char* key, QLineEdit* field) {
  QString name = label->text();
  if (name.endsWith(':')) name.chop(1);
  return ReadTypedNumber(name.toLatin1().constData(), key, Latin1(field).c_str());
}

// Tells in one box, a line each, every typed number that is stored other
// than typed.
void TellChangedNumbers(QWidget* dialog, const char* caption, std::initializer_list<TypedNumber> numbers) {
  std::string text;
  for (const TypedNumber& number : numbers) {
    if (number.note.empty()) continue;
    if (!text.empty()) text += "\n";
    text += number.note;
  }
  if (!text.empty()) RunInformationBox(dialog, caption, text.c_str());
}

// One dialog frame: controls placed in dialog units, Enter acting as the OK
// action and Esc (and the close box) as Cancel.
class UnitDialog : public QDialog {
 public:
  UnitDialog(QWidget* owner, int number, const char* caption, int w, int h)
      : QDialog(owner,
                // Customised: a caption, a system menu and a close box, and no
                // minimise or maximise button, which a window manager would
                // otherwise add.
                Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                    Qt::WindowCloseButtonHint),
        units_(UnitsOf(DialogFont(), this)) {
    setObjectName(QString::number(number));
    setWindowTitle(Text(caption));
    setFont(DialogFont());
    setModal(true);
    setFixedSize(units_.ToPixels(0, 0, w, h).size());
  }

  QLabel* AddLabel(const char* text, int x, int y, int w, int h) {
    QLabel* label = new QLabel(Text(text), this);
    label->setGeometry(units_.ToPixels(x, y, w, h));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    return label;
  }

  QLineEdit* AddField(int number, int x, int y, int w, int h, bool digits_only = false, bool masked = false) {
    QLineEdit* field = new QLineEdit(this);
    field->setObjectName(QString::number(number));
    field->setGeometry(units_.ToPixels(x, y, w, h));
    if (digits_only) {
      field->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), field));
    }
    if (masked) field->setEchoMode(QLineEdit::Password);
    return field;
  }

  QPushButton* AddButton(const char* text, int number, int x, int y, int w, int h, bool is_default,
                         std::function<void()> action) {
    QPushButton* button = new QPushButton(Text(text), this);
    button->setObjectName(QString::number(number));
    button->setGeometry(units_.ToPixels(x, y, w, h));
    button->setAutoDefault(false);
    button->setDefault(is_default);
    connect(button, &QPushButton::clicked, this, [action]() { action(); });
    return button;
  }

  std::function<void()> ok = [this]() { accept(); };
  std::function<void()> cancel = [this]() { reject(); };

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    bool plain = event->modifiers() == Qt::NoModifier ||
                 (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
      ok();
      return;
    }
    if (plain && event->key() == Qt::Key_Escape) {
      cancel();
      return;
    }
    QDialog::keyPressEvent(event);
  }

 private:
  DialogUnits units_;
};

QDialog* MakeAbout(QWidget* owner) {
  UnitDialog* dialog = new UnitDialog(owner, kAboutDialog, "About Revstack", 234, 90);
  QLabel* icon = new QLabel(dialog);
  icon->setObjectName("1031");
  QRect place = UnitsOf(DialogFont(), dialog).ToPixels(11, 17, 20, 20);
  icon->setGeometry(place);
  icon->setPixmap(DrawProgramIcon(kIconRunning, std::min(place.width(), place.height())));
  dialog->AddLabel("Revstack solver v" REVSTACK_VERSION, 41, 10, 190, 8);
  dialog->AddLabel("Searches for short sorts by prefix reversals.", 41, 23, 190, 8);
  dialog->AddLabel("Every copy computes in the background at low priority", 41, 36, 190, 8);
  dialog->AddLabel("and sends its results to the project's coordinator.", 41, 49, 190, 8);
  dialog->AddLabel(kLicenceLine, 41, 62, 190, 8);
  // Beyond Enter, Esc and the close box: a button to end it with the mouse.
  dialog->AddButton("OK", kButtonOk, 180, 73, 46, 14, true, [dialog]() { dialog->ok(); });
  return dialog;
}

QDialog* MakeUserInformation(QWidget* owner) {
  UnitDialog* dialog = new UnitDialog(owner, kUserInformationDialog, "User Information", 312, 153);
  dialog->AddLabel("User Name", 7, 19, 36, 10);
  QLineEdit* name = dialog->AddField(1000, 60, 16, 155, 12);
  dialog->AddLabel("E-mail address", 7, 37, 52, 10);
  QLineEdit* mail = dialog->AddField(1001, 60, 34, 155, 12);
  dialog->AddLabel("Team Name", 7, 55, 46, 10);
  QLineEdit* team = dialog->AddField(1002, 60, 52, 155, 12);
  dialog->AddLabel("Password", 7, 73, 46, 10);
  QLineEdit* password = dialog->AddField(1011, 60, 70, 155, 12, false, true);
  QLabel* ranges_label = dialog->AddLabel("Number of ranges", 7, 97, 63, 10);
  QLineEdit* ranges = dialog->AddField(1006, 79, 96, 40, 12);
  dialog->AddLabel("CPU Number", 188, 107, 42, 8);
  QLineEdit* cpu = dialog->AddField(1004, 246, 107, 40, 12, true);
  dialog->AddLabel("Number of CPUs", 188, 121, 54, 8);
  QLineEdit* cpus = dialog->AddField(1005, 246, 121, 40, 12, true);

  const UserInformationFields now = UserInformationNow();
  name->setText(Text(now.name.c_str()));
  mail->setText(Text(now.mail.c_str()));
  team->setText(Text(now.team.c_str()));
  password->setText(Text(now.password.c_str()));
  cpu->setText(Number(now.cpu_number));
  cpus->setText(Number(now.processor_count));
  ranges->setText(Number(now.ranges));

  dialog->ok = [dialog, name, mail, team, password, ranges_label, ranges]() {
    std::string n = Latin1(name), m = Latin1(mail), t = Latin1(team), p = Latin1(password);
    std::string problem = UserInformationProblem(n.c_str());
    if (!problem.empty()) {
      RunInformationBox(dialog, "User Information", problem.c_str());
      name->setFocus();
      return;
    }
    const TypedNumber r = ReadField(ranges_label, "Ranges", ranges);
    TellChangedNumbers(dialog, "User Information", {r});
    UserInformationOk(n.c_str(), m.c_str(), t.c_str(), p.c_str(), r.value);
    dialog->accept();
  };
  dialog->AddButton("OK", kButtonOk, 254, 13, 32, 14, false, [dialog]() { dialog->ok(); });
  dialog->AddButton("Cancel", kButtonCancel, 254, 35, 32, 14, false, [dialog]() { dialog->cancel(); });
  dialog->AddButton("Random Password", kButtonRandomPassword, 233, 68, 64, 14, false, [password]() {
    // Ten characters from the system's cryptographic source; nothing is
    // stored before OK.
    std::string fresh = RandomPassword();
    if (!fresh.empty()) password->setText(Text(fresh.c_str()));
  });
  name->setFocus();
  return dialog;
}

QDialog* MakePreferences(QWidget* owner) {
  UnitDialog* dialog = new UnitDialog(owner, kPreferencesDialog, "Preferences", 169, 81);
  QLabel* each_label = dialog->AddLabel("Display each", 7, 20, 45, 8);
  QLineEdit* each = dialog->AddField(1000, 53, 18, 38, 14);
  dialog->AddLabel("seconds", 95, 21, 28, 8);
  dialog->AddButton("OK", kButtonOk, 130, 7, 32, 14, true, [dialog]() { dialog->ok(); });
  dialog->AddButton("Cancel", kButtonCancel, 130, 24, 32, 14, false, [dialog]() { dialog->cancel(); });
  QLabel* depth_label = dialog->AddLabel("Display depth", 7, 51, 52, 8);
  QLineEdit* depth = dialog->AddField(1001, 60, 49, 38, 14, true);
  const PreferencesFields now = PreferencesNow();
  each->setText(Number(now.display_frequency));
  depth->setText(Number(now.display_depth));
  dialog->ok = [dialog, each_label, each, depth_label, depth]() {
    const TypedNumber e = ReadField(each_label, "DisplayFrequency", each);
    const TypedNumber d = ReadField(depth_label, "DisplayDepth", depth);
    TellChangedNumbers(dialog, "Preferences", {e, d});
    PreferencesOk({e.value, d.value});
    dialog->accept();
  };
  each->setFocus();
  return dialog;
}

QDialog* MakeSetPriority(QWidget* owner) {
  UnitDialog* dialog = new UnitDialog(owner, kSetPriorityDialog, "Set Priority", 217, 121);
  dialog->AddLabel(
      "Pick a priority between 1 and 10 where 1 is the lowest priority and 10 is the highest.  Screen savers "
      "run at priority 4.  Most applications run at priority 9.",
      7, 7, 151, 35);
  dialog->AddLabel(
      "It is strongly recommended that you use the default priority of 1.  This program is unlikely to run "
      "any faster at a higher priority.",
      7, 43, 202, 24);
  dialog->AddLabel(
      "The only time you should raise the priority is when another process, such as a screen saver, is "
      "stealing CPU cycles from this program.",
      7, 68, 200, 26);
  QLabel* priority_label = dialog->AddLabel("Priority:", 7, 98, 30, 8);
  QLineEdit* priority = dialog->AddField(1030, 39, 95, 40, 14, true);
  dialog->AddButton("OK", kButtonOk, 164, 7, 32, 14, true, [dialog]() { dialog->ok(); });
  dialog->AddButton("Cancel", kButtonCancel, 164, 24, 32, 14, false, [dialog]() { dialog->cancel(); });
  priority->setText(Number(PriorityNow()));
  dialog->ok = [dialog, priority_label, priority]() {
    const TypedNumber p = ReadField(priority_label, "Priority", priority);
    TellChangedNumbers(dialog, "Set Priority", {p});
    SetPriorityOk(p.value);
    dialog->accept();
  };
  priority->setFocus();
  return dialog;
}

// Where to compute for: the coordinator's host name and port.
QDialog* MakeCoordinator(QWidget* owner) {
  UnitDialog* dialog = new UnitDialog(owner, kCoordinatorDialog, "Coordinator", 236, 52);
  dialog->AddLabel("Host name", 7, 9, 46, 8);
  QLineEdit* host = dialog->AddField(1040, 56, 7, 120, 12);
  dialog->AddLabel("Port", 7, 27, 46, 8);
  QLineEdit* port = dialog->AddField(1041, 56, 25, 40, 12, true);
  dialog->AddButton("OK", kButtonOk, 184, 7, 45, 14, true, [dialog]() { dialog->ok(); });
  dialog->AddButton("Cancel", kButtonCancel, 184, 24, 45, 14, false, [dialog]() { dialog->cancel(); });
  char text[kSettingTextSize];
  ReadSettingText("ServerHost", text, sizeof text);
  host->setText(Text(text));
  port->setText(QString::number(ReadSettingInt("ServerPort")));
  dialog->ok = [dialog, host, port]() {
    std::string h = Latin1(host), p = Latin1(port);
    std::string problem = CoordinatorOk(h.c_str(), p.c_str());
    if (!problem.empty()) {
      RunInformationBox(dialog, "Coordinator", problem.c_str());
      return;
    }
    dialog->accept();
  };
  host->setFocus();
  return dialog;
}

}  // namespace

QFont DialogFont() {
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

QRect DialogUnits::ToPixels(int x, int y, int w, int h) const {
  return QRect(x * average_width / 4, y * height / 8, w * average_width / 4, h * height / 8);
}

DialogUnits UnitsOf(const QFont& font, QPaintDevice* device) {
  QFontMetrics metrics(font, device);
  DialogUnits units;
  // The 52 letters' advance over 52, rounded.
  units.average_width = (metrics.horizontalAdvance(QString::fromLatin1(kLetters)) / 26 + 1) / 2;
  units.height = metrics.height();
  if (units.average_width <= 0) units.average_width = 1;
  if (units.height <= 0) units.height = 1;
  return units;
}

QDialog* MakeDialog(int number, QWidget* owner) {
  switch (number) {
    case kAboutDialog:
      return MakeAbout(owner);
    case kUserInformationDialog:
      return MakeUserInformation(owner);
    case kPreferencesDialog:
      return MakePreferences(owner);
    case kSetPriorityDialog:
      return MakeSetPriority(owner);
    case kCoordinatorDialog:
      return MakeCoordinator(owner);
    default:
      return nullptr;
  }
}

void RunDialog(int number, QWidget* owner) {
  QDialog* dialog = MakeDialog(number, owner);
  if (dialog == nullptr) return;
  CentreOverMain(dialog);
  dialog->exec();
  delete dialog;
}

void RunInformationBox(QWidget* owner, const char* caption, const char* text) {
  QMessageBox box(QMessageBox::Information, Text(caption), Text(text), QMessageBox::Ok, owner);
  CentreOverMain(&box);
  box.exec();
}

QLineEdit* DialogField(QDialog* dialog, int number) {
  if (dialog == nullptr) return nullptr;
  return dialog->findChild<QLineEdit*>(QString::number(number), Qt::FindDirectChildrenOnly);
}
