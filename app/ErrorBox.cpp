/*
 * Turns an error message into a modal box or, when a presenter is installed, into a call of that
 * presenter. Both ways pass through ErrorBoxText, so captured text matches what the box would
 * show. RunGuarded feeds exceptions into the same path, and the presenter is one static object
 * shared by the whole program.
 */
#include "app/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

namespace quendry {

namespace {

TErrorPresenter& Presenter() {
    static TErrorPresenter presenter;
    return presenter;
}

} // namespace

QString ErrorBoxText(const QString& message) {
    // "Access denied" ends in "d" (100, above 46) and gains a stop; a text ending in ")" (41) or
    // "." stays, as does an empty one.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

std::unique_ptr<QMessageBox> MakeErrorBox(const QString& message, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, QStringLiteral("Quendry"),
                                             ErrorBoxText(message), QMessageBox::Ok, parent);
    // Messages carry a server's or a file's text: markup in it is shown, not followed.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void ShowErrorBox(const QString& message) {
    if (const TErrorPresenter& presenter = Presenter()) {
        presenter(ErrorBoxText(message));
        return;
    }
    MakeErrorBox(message, QApplication::activeWindow())->exec();
}

TErrorPresenter SetErrorPresenter(TErrorPresenter presenter) {
    TErrorPresenter previous = std::move(Presenter());
    Presenter() = std::move(presenter);
    return previous;
}

void RunGuarded(const std::function<void()>& handler) {
    try {
        // Handlers run from Qt signals, and an exception must not pass through Qt's event loop.
        handler();
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowErrorBox(QStringLiteral("Unexpected error"));
    }
}

} // namespace quendry
