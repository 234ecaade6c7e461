#pragma once

#include "Foundation/Clock.h"
#include "History/ClipboardStatistics.h"
#include "Store/ClipboardStore.h"

#include <QObject>
#include <QString>
#include <QTimeZone>

#include <array>
#include <functional>
#include <optional>

namespace tambrel {

class AppPreferences;
class SettingsViewModel;
class TransferFileDialogs;

// The pane's buttons that report how their run went.
enum class HistoryPaneAction
{
    exportHistory,
    importHistory,
    clearNonFavorites,
    clearAll,
};

// The rules of the History settings pane: the retention, limit and preview-line switches over
// their remembered finite values, the storage figures, the export and import runs from the file
// dialog through the password sheet to the result line or the "Settings" alert, and clearing.
//
// Main thread only. The preferences, the store, the view model and the dialogs must outlive it.
// A run that finishes after the model is gone still calls `historyImported`.
class HistoryPaneModel final : public QObject
{
    Q_OBJECT

public:
    HistoryPaneModel(AppPreferences& preferences, ClipboardStore& store, SettingsViewModel& view,
                     TransferFileDialogs& dialogs, std::function<void()> historyImported,
                     const Clock& clock = SystemClock::shared(), QObject* parent = nullptr);

    // On exactly when the value is 0; setting goes through the preferences' remembering switches.
    bool keepsForever() const;
    void setKeepForever(bool on);
    bool hasUnlimitedItems() const;
    // Turning the limit on applies it at once (see applyHistoryLimit).
    void setUnlimitedItems(bool on);
    // The limit typed into its field is done (Return, focus leaving the field): the history is
    // trimmed to it now, favourites kept, rather than by the next copy. Not at every keystroke, so
    // that typing 150 never trims to 1 on the way.
    void applyHistoryLimit();
    bool showsAllPreviewLines() const;
    void setShowAllPreviewLines(bool on);

    // Export needs clips; neither runs during a transfer or a change of protection.
    bool canExport() const;
    bool canImport() const;
    bool showsTransferProgress() const;

    // The sentence naming unreadable history files that were set aside at the history's opening,
    // shown until the user has seen it here or in the panel and a clip has come in since.
    const std::optional<QString>& unreadableFilesMessage() const;
    // The pane has shown that sentence to the user.
    void unreadableFilesMessageShown();

    // The storage figures, from the current clips and archive size.
    ClipboardStatistics statistics() const;
    QString clipCountText() const;
    QString archiveSizeText() const;
    QString capturedPayloadsText() const;
    QString imagesText() const;

    // "Harnix History yyyy-MM-dd.tambrel-history", the date in `zone` with Western digits.
    QString defaultHistoryExportName(const QTimeZone& zone = QTimeZone::systemTimeZone()) const;

    // Clear the result line, then ask for a file; a chosen file opens the password sheet.
    void chooseHistoryExportLocation();
    void chooseHistoryImportFile();
    // The sheet's actions: both close it; submit starts the run with the password.
    void submitPassword(const QString& password);
    void cancelPassword();

    void exportHistory(const QString& path, const QString& password);
    void importHistory(const QString& path, const QString& password);

    // The result line of an import: the three counts, and how many clips the limit did not keep.
    static QString importResultText(const HistoryTransferMergeReport& report, int64_t limit);
    // One sentence for a failed run; `operation` ("export", "import") names it in the fallback.
    static QString historyTransferErrorMessage(const HistoryRunError& error, const QString& operation);

    // Clearing a history whose files are not open opens them first; when they cannot be opened,
    // nothing is cleared and the "Settings" alert says why.
    void clearNonFavorites();
    // "Clear all…" asks first; "Clear All" in the alert removes favourites too.
    void requestClearAll();
    void confirmClearAll();

    // The result of the last run of a button, which the button itself carries, so that a screen
    // reader on it hears how it went: none before its first successful run and from the start of
    // its next one (its file dialog, or the clearing itself). An export says nothing on the import
    // button, nor an import on the export button; clearing says how many clips went and, keeping
    // favourites, how many stayed.
    [[nodiscard]] std::optional<QString> lastResult(HistoryPaneAction action) const;

signals:
    // Something the pane shows may have changed.
    void changed();

private:
    void clear(bool keepingFavorites);
    // The run's result on its button and, for export and import, on the pane's result line.
    void setLastResult(HistoryPaneAction action, std::optional<QString> result);

    AppPreferences& m_preferences;
    ClipboardStore& m_store;
    SettingsViewModel& m_view;
    TransferFileDialogs& m_dialogs;
    std::function<void()> m_historyImported;
    const Clock& m_clock;
    std::array<std::optional<QString>, 4> m_lastResults; // by HistoryPaneAction
};

} // namespace tambrel
