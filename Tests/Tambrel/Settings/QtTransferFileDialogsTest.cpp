/*
 * Opens the Qt file dialogs for a history transfer and plays the user: a choose call puts a dialog
 * up under the parent window and returns, and the completion runs once the dialog is accepted or
 * rejected.
 */
#include "Settings/QtTransferFileDialogs.h"

#include <QFileDialog>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace tambrel;

namespace {

QFileDialog* openDialog(QWidget& window)
{
    const auto dialogs = window.findChildren<QFileDialog*>();
    // Children are listed in the order they were added, so the last is the dialog just opened even
    // if an earlier one still exists.
    return dialogs.isEmpty() ? nullptr : dialogs.back();
}

} // namespace

TEST(QtTransferFileDialogsTest, TheDialogsReturnAtOnceAndAnswerThroughTheCompletion)
{
    QWidget window;
    window.show();
    QtTransferFileDialogs dialogs(&window);
    QTemporaryDir folder;

    int answers = 0;
    std::optional<QString> chosen;
    dialogs.chooseExportLocation(QStringLiteral("Harnix History 2026-03-05.tambrel-history"),
                                 QStringLiteral("tambrel-history"), [&](std::optional<QString> path) {
                                     ++answers;
                                     chosen = path;
                                 });
    QFileDialog* save = openDialog(window);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(answers, 0); // shown, not waited for
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(save->defaultSuffix(), QStringLiteral("tambrel-history"));
    save->setDirectory(folder.path());
    save->selectFile(folder.path() + QStringLiteral("/backup.tambrel-history"));
    // QFileDialog makes accept() protected. Through the base class it may be called, and being
    // virtual it still runs the file dialog's own version.
    static_cast<QDialog*>(save)->accept();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(chosen, folder.path() + QStringLiteral("/backup.tambrel-history"));

    dialogs.chooseImportFile([&](std::optional<QString> path) {
        ++answers;
        chosen = path;
    });
    QFileDialog* open = openDialog(window);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFile);
    // Cancelling also counts as an answer: the completion runs with no path, which overwrites the
    // one left by the export.
    open->reject();
    EXPECT_EQ(answers, 2);
    EXPECT_FALSE(chosen);
}
