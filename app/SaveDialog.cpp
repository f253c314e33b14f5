#include "app/SaveDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <array>

namespace quendry {

namespace {

struct TSaveFormat {
    TExportFormat Format;
    const char* Filter;
    const char* Suffix;
};

// In the order the dialog lists them; the first is the window's own file.
constexpr std::array<TSaveFormat, 3> SaveFormats{{
    {TExportFormat::Semicolon, "Semicolon-separated text (*.quendry)", "quendry"},
    {TExportFormat::Csv, "CSV (*.csv)", "csv"},
    {TExportFormat::Json, "JSON (*.json)", "json"},
}};

const TSaveFormat& SaveFormatOf(const QString& filter) {
    for (const TSaveFormat& format : SaveFormats)
        if (filter == QLatin1String(format.Filter))
            return format;
    return SaveFormats[0];
}

} // namespace

TSaveDialog::TSaveDialog(QWidget* parent) : QFileDialog(parent) {
    // Qt's own dialog, so the folder rule below applies to every choice.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const TSaveFormat& format : SaveFormats)
        filters << QLatin1String(format.Filter);
    setNameFilters(filters);
    setDefaultSuffix(QLatin1String(SaveFormats[0].Suffix));
    setWindowModality(Qt::ApplicationModal);
    setSizeGripEnabled(true);
}

TExportFormat TSaveDialog::Format() const {
    return SaveFormatOf(selectedNameFilter()).Format;
}

void TSaveDialog::ProposeFile(const QString& base) {
    const TSaveFormat& format = SaveFormatOf(selectedNameFilter());
    selectFile(base + QLatin1Char('.') + QLatin1String(format.Suffix));
}

void TSaveDialog::accept() {
    // Qt changes the name's extension when the filter changes; a name typed without one
    // gets the chosen format's.
    setDefaultSuffix(QLatin1String(SaveFormatOf(selectedNameFilter()).Suffix));
    const QStringList files = selectedFiles();
    if (!files.isEmpty()) {
        const QFileInfo chosen(files.first());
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
