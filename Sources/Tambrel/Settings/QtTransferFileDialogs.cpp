/*
 * Shows a save or an open file dialog for history archives and reports the answer through a
 * callback, so the caller gets control back at once. Each public method configures its own
 * heap-allocated dialog and passes it to present, which wires up the completion and opens it.
 */
#include "Settings/QtTransferFileDialogs.h"

#include "Settings/SettingsText.h"

#include <QDir>
#include <QFileDialog>

namespace tambrel {

namespace {

// Opens the dialog and hands the chosen file on once; the dialog deletes itself when it closes.
void present(QFileDialog* dialog, TransferFileDialogs::Completion completion)
{
    // No code here keeps a pointer to the dialog, so closing it is what frees it, even when it has
    // no parent.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [dialog, completion = std::move(completion)](int result) {
                         const QStringList files = dialog->selectedFiles();
                         // A rejected dialog can still list files, so the result code counts as
                         // well as the list. Cancelling, or accepting with nothing selected,
                         // completes with nullopt.
                         if (result == QDialog::Accepted && !files.isEmpty()) {
                             completion(files.front());
                         } else {
                             completion(std::nullopt);
                         }
                     });
    dialog->open();
}

} // namespace

void QtTransferFileDialogs::chooseExportLocation(const QString& suggestedName, const QString& extension,
                                                 Completion completion)
{
    auto* dialog = new QFileDialog(m_window.data(), SettingsText::localized("Export Clipboard History"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setLabelText(QFileDialog::Accept, SettingsText::localized("Export"));
    dialog->setToolTip(
        SettingsText::localized("Choose where to save the encrypted portable history archive."));
    // The filter supplies the dot, so extension comes without one: "abc" gives "*.abc".
    dialog->setNameFilter(SettingsText::localized("Harnix history archive (*.%1)").arg(extension));
    // Completes a typed name that has no suffix, so "backup" with extension "abc" is returned as
    // "backup.abc".
    dialog->setDefaultSuffix(extension);
    dialog->setDirectory(QDir::homePath());
    dialog->selectFile(suggestedName);
    present(dialog, std::move(completion));
}

void QtTransferFileDialogs::chooseImportFile(Completion completion)
{
    auto* dialog = new QFileDialog(m_window.data(), SettingsText::localized("Import Clipboard History"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // No name filter is set here, so the chosen file exists but may have any suffix.
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setToolTip(SettingsText::localized("Choose a Harnix encrypted history archive to merge."));
    dialog->setDirectory(QDir::homePath());
    present(dialog, std::move(completion));
}

} // namespace tambrel
