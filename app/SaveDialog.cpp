/*
 * Sets up a Qt-drawn save dialog and screens the choice in accept(), so that a name in a missing
 * folder brings a warning and leaves the dialog open for another try.
 */
#include "app/SaveDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

namespace quendry {

TSaveDialog::TSaveDialog(QWidget* parent) : QFileDialog(parent) {
    // Qt's own dialog, so the folder rule below applies to every choice.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setNameFilter(QStringLiteral("All files (*)"));
    setDefaultSuffix(QString());
    setWindowModality(Qt::ApplicationModal);
    setSizeGripEnabled(true);
}

void TSaveDialog::accept() {
    const QStringList files = selectedFiles();
    if (!files.isEmpty()) {
        const QFileInfo chosen(files.first());
        // A chosen directory is left to the base class, which enters it instead of accepting it.
        // For /tmp/x/a.txt the folder tested is /tmp/x.
        if (!chosen.isDir() && !chosen.absoluteDir().exists()) {
            QMessageBox::warning(this, windowTitle(),
                                 tr("The folder %1 does not exist.")
                                     .arg(QDir::toNativeSeparators(chosen.absolutePath())));
            return;
        }
    }
    QFileDialog::accept();
}

} // namespace quendry
