#pragma once
// The program's error box, and the guard that shows a handler's error in it.

#include <QString>

#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

namespace quendry {

// The message as the box shows it: a full stop is appended when the last character's
// code is above that of ".".
QString ErrorBoxText(const QString& message);

// Modal, error icon, one OK button, caption "Quendry"; the text shown as plain text.
std::unique_ptr<QMessageBox> MakeErrorBox(const QString& message, QWidget* parent = nullptr);

// Shows the box and waits for OK.
void ShowErrorBox(const QString& message);

// Where ShowErrorBox sends the text of the box instead of showing one; tests capture it.
// An empty function restores the box. Returns the previous one.
using TErrorPresenter = std::function<void(const QString& message)>;
TErrorPresenter SetErrorPresenter(TErrorPresenter presenter);

// Runs a handler; an error that escapes it is shown in the error box, and the program
// carries on.
void RunGuarded(const std::function<void()>& handler);

} // namespace quendry
