// The four dialogs (About 150, User Information 151, Preferences 152, Set
// Priority 153) and the information box. Each control is named by its number
// (objectName "1000", "1", ...) and placed at its position in dialog units,
// converted through the dialog font's metrics so that the layout scales with
// the font. GUI thread only; each call runs the dialog modally, centred over
// the main window when that is visible.
#pragma once

#include <QDialog>
#include <QFont>
#include <QRect>

class QLineEdit;
class QPaintDevice;
class QWidget;

// The dialogs' numbers.
enum {
  kAboutDialog = 150,
  kUserInformationDialog = 151,
  kPreferencesDialog = 152,
  kSetPriorityDialog = 153,
  kCoordinatorDialog = 154,  // host 1040, port 1041
};

// The dialogs' font: the desktop's sans-serif font at 8 points.
QFont DialogFont();

// Dialog units of a font as drawn on a device (a dialog: its screen's
// resolution; nullptr: the primary screen's): x * average character width / 4,
// y * character height / 8, each rounded down.
struct DialogUnits {
  int average_width;  // pixels, average of the 52 letters
  int height;         // pixels
  QRect ToPixels(int x, int y, int w, int h) const;
};
DialogUnits UnitsOf(const QFont& font, QPaintDevice* device = nullptr);

// The dialog of a number (150 to 154), built and filled but not shown, so a
// test can look at it; the caller owns it. Its OK and Cancel do what the
// program's do (User Information's OK stores and asks for a call).
QDialog* MakeDialog(int number, QWidget* owner);

// Runs the dialog of a number modally.
void RunDialog(int number, QWidget* owner);

// An information box with one OK button.
void RunInformationBox(QWidget* owner, const char* caption, const char* text);

// The field with this number in a dialog, or nullptr.
QLineEdit* DialogField(QDialog* dialog, int number);
