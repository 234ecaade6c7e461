/*
 * Turns preferences, store and view model state into what the history page shows, and carries out
 * its export, import and clear actions. Any relevant change in those three is passed on as one
 * signal, changed, after which the page asks for everything again. A transfer runs in steps: a
 * file dialog gives a path, the path is kept in the view model's password prompt, and
 * submitPassword() starts the store's run. Failures go to the view model's launch error, successes
 * to a result kept for each action. Callbacks hold a QPointer, because the model may be gone when
 * they run.
 */
#include "Settings/HistoryPaneModel.h"

#include "Settings/SettingsText.h"
#include "Settings/SettingsViewModel.h"
#include "Settings/TransferFileDialogs.h"
#include "Shell/AppPreferences.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>

#include <algorithm>

namespace tambrel {

HistoryPaneModel::HistoryPaneModel(AppPreferences& preferences, ClipboardStore& store,
                                   SettingsViewModel& view, TransferFileDialogs& dialogs,
                                   std::function<void()> historyImported, const Clock& clock, QObject* parent)
    : QObject(parent), m_preferences(preferences), m_store(store), m_view(view), m_dialogs(dialogs),
      m_historyImported(std::move(historyImported)), m_clock(clock)
{
    // The preferences announce a value before they hold it: look again on the next turn.
    for (auto signal : {&AppPreferences::retentionDaysWillChange, &AppPreferences::historyLimitWillChange,
                        &AppPreferences::previewLineCountWillChange}) {
        // Called directly, a listener would still read the old value: on a change of the limit
        // from 0 to 500 it would find 0 and leave "Unlimited items" ticked.
        connect(&preferences, signal, this, &HistoryPaneModel::changed, Qt::QueuedConnection);
    }
    connect(&store, &ClipboardStore::itemsChanged, this, &HistoryPaneModel::changed);
    connect(&store, &ClipboardStore::lastErrorChanged, this, &HistoryPaneModel::changed);
    // A braced list has a single element type, so the signals in one loop must share a signature;
    // a signal with other arguments needs its own connect.
    for (auto signal : {&ClipboardStore::archiveDiskBytesChanged, &ClipboardStore::isTransferringHistoryChanged,
                        &ClipboardStore::isChangingProtectionChanged}) {
        connect(&store, signal, this, &HistoryPaneModel::changed);
    }
    // The view model has a protection flag apart from the store's, and canImport() reads both, so
    // both must be followed.
    connect(&view, &SettingsViewModel::isChangingProtectionChanged, this, &HistoryPaneModel::changed);
    connect(&view, &SettingsViewModel::historyTransferMessageChanged, this, &HistoryPaneModel::changed);
}

// The preference has no separate flag: 0 days means that clips are kept without a time limit.
bool HistoryPaneModel::keepsForever() const
{
    return m_preferences.retentionDays() == 0;
}

// Emits nothing itself. The page hears of it through the retention signal connected in the
// constructor, one turn later.
void HistoryPaneModel::setKeepForever(bool on)
{
    m_preferences.setForeverRetention(on);
}

bool HistoryPaneModel::hasUnlimitedItems() const
{
    return m_preferences.historyLimit() == 0;
}

// The preference is written first because applyHistoryLimit() reads it back; the other way round,
// the store would be given the former limit.
void HistoryPaneModel::setUnlimitedItems(bool on)
{
    m_preferences.setUnlimitedHistory(on);
    applyHistoryLimit();
}

// Copies the preference to the store, with 0 still meaning unlimited. It must follow each change
// of the limit made on the page, whether by the switch or by a number entered in the field.
void HistoryPaneModel::applyHistoryLimit()
{
    m_store.setHistoryLimit(m_preferences.historyLimit());
}

bool HistoryPaneModel::showsAllPreviewLines() const
{
    return m_preferences.previewLineCount() == 0;
}

void HistoryPaneModel::setShowAllPreviewLines(bool on)
{
    m_preferences.setAllPreviewLines(on);
}

// Builds on canImport(), so whatever blocks an import blocks an export as well.
bool HistoryPaneModel::canExport() const
{
    return !m_store.items().empty() && canImport();
}

// False during a transfer or a change of protection. This only governs the buttons; the store can
// still refuse a run, and that refusal comes back as an error.
bool HistoryPaneModel::canImport() const
{
    return !m_store.isTransferringHistory() && !m_store.isChangingProtection() &&
           !m_view.isChangingProtection();
}

bool HistoryPaneModel::showsTransferProgress() const
{
    return m_store.isTransferringHistory();
}

const std::optional<QString>& HistoryPaneModel::unreadableFilesMessage() const
{
    return m_store.unreadableFilesMessage();
}

// Passes on that the user has had the message on screen. Call it only when that is true, as the
// page does by checking that it is visible.
void HistoryPaneModel::unreadableFilesMessageShown()
{
    m_store.unreadableFilesMessageShown();
}

// Worked out anew from the whole item list at each call and not cached, so the figures cannot be
// out of date but cost a pass over the history.
ClipboardStatistics HistoryPaneModel::statistics() const
{
    return ClipboardStatistics(m_store.items());
}

QString HistoryPaneModel::clipCountText() const
{
    const int64_t total = statistics().totalItems;
    // The singular is for exactly 1, so an empty history reads "0 clips".
    return (total == 1 ? SettingsText::localized("%1 clip") : SettingsText::localized("%1 clips"))
        .arg(SettingsText::number(total));
}

// The size on disk comes from the store and has its own change signal; it is not derived from the
// clips as the payload figures are.
QString HistoryPaneModel::archiveSizeText() const
{
    return SettingsText::localized("Encrypted archive %1")
        .arg(SettingsText::byteCount(m_store.archiveDiskBytes()));
}

QString HistoryPaneModel::capturedPayloadsText() const
{
    return SettingsText::localized("Captured payloads %1")
        .arg(SettingsText::byteCount(statistics().capturedContentBytes));
}

QString HistoryPaneModel::imagesText() const
{
    // Taken once, so that the count and the size describe the same list.
    const ClipboardStatistics figures = statistics();
    // The two-argument arg() fills both places in one pass, so text inserted for %1 is not itself
    // searched for %2.
    return SettingsText::localized("Images %1 \u2022 %2")
        .arg(SettingsText::number(figures.imageCount), SettingsText::byteCount(figures.imageContentBytes));
}

// The moment is converted to the zone before its date is taken: 23:30 UTC on the 1st is 01:30 on
// the 2nd at UTC+2, and the name carries the 2nd. The C locale keeps the digits and the order the
// same for every user, so the names sort by date.
QString HistoryPaneModel::defaultHistoryExportName(const QTimeZone& zone) const
{
    const QDateTime now = toQDateTime(m_clock.now()).toTimeZone(zone);
    return QStringLiteral("Harnix History ") +
           QLocale::c().toString(now.date(), QStringLiteral("yyyy-MM-dd")) + u'.' +
           QLatin1String(HistoryTransferCodec::fileExtension);
}

// First step of an export. It removes the previous outcome, then asks for a file; nothing is
// written until submitPassword().
void HistoryPaneModel::chooseHistoryExportLocation()
{
    // Cleared explicitly, because setLastResult() leaves the message line alone when it is given
    // no result.
    m_view.setHistoryTransferMessage(std::nullopt);
    setLastResult(HistoryPaneAction::exportHistory, std::nullopt);
    QPointer<HistoryPaneModel> self(this);
    m_dialogs.chooseExportLocation(
        defaultHistoryExportName(), QLatin1String(HistoryTransferCodec::fileExtension),
        [self](std::optional<QString> path) {
            // No path means that the dialog was cancelled, and then no password is asked for.
            if (self && path) {
                self->m_view.setHistoryTransferPrompt(HistoryTransferPrompt::exportTo(*path));
            }
        });
}

// First step of an import, in the same order as an export; the kind of prompt set here is what
// later sends submitPassword() to importHistory().
void HistoryPaneModel::chooseHistoryImportFile()
{
    m_view.setHistoryTransferMessage(std::nullopt);
    setLastResult(HistoryPaneAction::importHistory, std::nullopt);
    QPointer<HistoryPaneModel> self(this);
    m_dialogs.chooseImportFile([self](std::optional<QString> path) {
        if (self && path) {
            self->m_view.setHistoryTransferPrompt(HistoryTransferPrompt::importFrom(*path));
        }
    });
}

// Second step of a transfer: takes the path and the direction from the prompt and starts the run.
void HistoryPaneModel::submitPassword(const QString& password)
{
    // A copy, since the next line clears the original and the path is still needed. Clearing it
    // before the run also means that a second submission finds no prompt and does nothing.
    const std::optional<HistoryTransferPrompt> prompt = m_view.historyTransferPrompt();
    m_view.setHistoryTransferPrompt(std::nullopt);
    if (!prompt) {
        return;
    }
    if (prompt->kind == HistoryTransferPrompt::Kind::importFile) {
        importHistory(prompt->path, password);
    } else {
        exportHistory(prompt->path, password);
    }
}

// Drops the prompt together with the chosen path. No run has begun at this point, so there is
// nothing to undo.
void HistoryPaneModel::cancelPassword()
{
    m_view.setHistoryTransferPrompt(std::nullopt);
}

// Runs after the password has been given. On success the result goes to both the message line and
// the export button; on failure both stay empty, as they were cleared when the dialog opened, and
// the error is shown instead.
void HistoryPaneModel::exportHistory(const QString& path, const QString& password)
{
    std::optional<QString> version;
    // An application without a version is passed on as no value and not as an empty text.
    if (!QCoreApplication::applicationVersion().isEmpty()) {
        version = QCoreApplication::applicationVersion();
    }
    QPointer<HistoryPaneModel> self(this);
    m_store.exportHistory(
        path, password, version, [self](Expected<ClipboardHistoryExportReport, HistoryRunError> result) {
            if (!self) {
                return;
            }
            if (!result) {
                self->m_view.setLaunchError(
                    historyTransferErrorMessage(result.error(), SettingsText::localized("export")));
                return;
            }
            self->setLastResult(HistoryPaneAction::exportHistory,
                SettingsText::localized("Exported %1 clips \u2022 %2")
                    .arg(SettingsText::number(result.value().itemCount),
                         SettingsText::byteCount(result.value().fileBytes)));
        });
}

// The callback treats its two duties differently: reporting needs the model, while the follow-up
// must also run when the model is gone. The follow-up is therefore copied into the callback and
// not reached through self.
void HistoryPaneModel::importHistory(const QString& path, const QString& password)
{
    QPointer<HistoryPaneModel> self(this);
    m_store.importHistory(
        path, password,
        [self,
         historyImported = m_historyImported](Expected<HistoryTransferMergeReport, HistoryRunError> result) {
            if (!result) {
                if (self) {
                    self->m_view.setLaunchError(
                        historyTransferErrorMessage(result.error(), SettingsText::localized("import")));
                }
                // A failed import returns before the follow-up, which is meant for imported clips.
                return;
            }
            if (self) {
                // The limit is read when the import ends, so the text names the one in force at
                // that time.
                self->setLastResult(HistoryPaneAction::importHistory,
                                    importResultText(result.value(), self->m_store.historyLimit()));
            }
            // The follow-up (recognition of imported images, a scan for logins)
            // is due whether or not the settings are still open.
            if (historyImported) {
                historyImported();
            }
        });
}

// With 12 inserted, 3 updated, 40 unchanged, 2 removed and a limit of 500 this gives "Imported 12
// new • Updated 3 • Already present 40 • 2 oldest clips not kept (limit 500)". The last part is
// left out when the limit removed nothing.
QString HistoryPaneModel::importResultText(const HistoryTransferMergeReport& report, int64_t limit)
{
    QString text = SettingsText::localized("Imported %1 new \u2022 Updated %2 \u2022 Already present %3")
                       .arg(SettingsText::number(report.inserted), SettingsText::number(report.updated),
                            SettingsText::number(report.unchanged));
    if (report.removedByLimit > 0) {
        text += QStringLiteral(" \u2022 ") +
                (report.removedByLimit == 1 ? SettingsText::localized("%1 oldest clip not kept (limit %2)")
                                            : SettingsText::localized("%1 oldest clips not kept (limit %2)"))
                    .arg(SettingsText::number(report.removedByLimit), SettingsText::number(limit));
    }
    return text;
}

// Chooses the text in order: a refusal the store can word itself, then a general sentence for
// errors that are not transfer errors, then one by code. `operation` is an already localized verb
// such as "export", placed inside the general sentence.
QString HistoryPaneModel::historyTransferErrorMessage(const HistoryRunError& error, const QString& operation)
{
    if (const std::optional<QString> refusal = ClipboardStore::refusalMessage(error)) {
        return *refusal;
    }
    const auto* transfer = std::get_if<HistoryTransferError>(&error);
    if (!transfer) {
        return SettingsText::localized("Harnix could not %1 the history archive.").arg(operation);
    }
    using Code = HistoryTransferError::Code;
    switch (transfer->code) {
    case Code::unsupportedTransferVersion:
    case Code::unsupportedHistorySchema:
        return SettingsText::localized("This history archive was created by an unsupported Harnix version.");
    case Code::keyDerivationFailed:
    case Code::randomGenerationFailed:
        return SettingsText::localized("Harnix could not protect this history archive.");
    case Code::invalidPassword:
        return SettingsText::localized("Use at least %1 characters.")
            .arg(SettingsText::number(HistoryTransferCodec::minimumPasswordCharacters));
    case Code::operationInProgress:
        return SettingsText::localized("Another history transfer is already in progress.");
    case Code::unsupportedFormat:
    case Code::invalidKeyDerivationParameters:
        return SettingsText::localized("This is not a valid Harnix history archive.");
    case Code::invalidPasswordOrCorruptArchive:
        return SettingsText::localized("The password is incorrect or the history archive is damaged.");
    case Code::unsupportedContent:
        return SettingsText::localized(
            "This history archive holds clips that this version of Harnix cannot read, "
            "so nothing was imported. A newer version of Harnix may open it.");
    }
    // Reached by a code that has no case above, so a new code still gives a readable message.
    return SettingsText::localized("Harnix could not %1 the history archive.").arg(operation);
}

void HistoryPaneModel::clearNonFavorites()
{
    clear(true);
}

// Only raises the question; nothing is removed until confirmClearAll().
void HistoryPaneModel::requestClearAll()
{
    m_view.setConfirmClearAll(true);
}

void HistoryPaneModel::confirmClearAll()
{
    // Lowered before the clearing starts, so the question is gone whatever the outcome.
    m_view.setConfirmClearAll(false);
    clear(false);
}

namespace {

// "Removed 3 clips • Kept 1 favorite", or without what was kept when favourites went too.
QString clearResult(size_t removed, std::optional<size_t> keptFavorites)
{
    QString result = (removed == 1 ? SettingsText::localized("Removed %1 clip")
                                   : SettingsText::localized("Removed %1 clips"))
                         .arg(SettingsText::number(int64_t(removed)));
    // No value and zero differ: without a value the part is left out, while zero reads "Kept 0
    // favorites".
    if (keptFavorites) {
        result += QStringLiteral(" \u2022 ") +
                  (*keptFavorites == 1 ? SettingsText::localized("Kept %1 favorite")
                                       : SettingsText::localized("Kept %1 favorites"))
                      .arg(SettingsText::number(int64_t(*keptFavorites)));
    }
    return result;
}

} // namespace

// Opens the history, counts it, clears it and reports the difference. With 10 clips before and 3
// after, clearing the non-favorites gives "Removed 7 clips • Kept 3 favorites".
void HistoryPaneModel::clear(bool keepingFavorites)
{
    const HistoryPaneAction action =
        keepingFavorites ? HistoryPaneAction::clearNonFavorites : HistoryPaneAction::clearAll;
    // Emptying the old result first makes a second run with the same outcome count as a change, so
    // it is announced again.
    setLastResult(action, std::nullopt);
    QPointer<HistoryPaneModel> self(this);
    // Checks self on its own, so the callbacks below may use it before making their own check.
    const auto failed = [self](const HistoryRunError& error) {
        if (self) {
            self->m_view.setLaunchError(historyTransferErrorMessage(error, SettingsText::localized("clear")));
        }
    };
    // The history is opened first, so that what it held can be counted; once open, it is cleared
    // at once.
    m_store.openHistory([self, keepingFavorites, action,
                         failed](Expected<std::monostate, HistoryRunError> opened) {
        // If the model goes away while the history is being opened, nothing is cleared.
        if (!self) {
            return;
        }
        if (!opened) {
            failed(opened.error());
            return;
        }
        // Must be read between opening and clearing: earlier the items may not be loaded, later
        // they are gone.
        const size_t before = self->m_store.items().size();
        self->m_store.clear(keepingFavorites, [self, keepingFavorites, action, failed,
                                               before](Expected<std::monostate, HistoryRunError> result) {
            if (!result) {
                failed(result.error());
                return;
            }
            if (!self) {
                return;
            }
            // Clips may arrive while the clearing runs. With 5 before and 6 now, the unsigned 5 -
            // 6 would wrap to a huge number; the minimum makes it 5 kept and 0 removed.
            const size_t kept = std::min(before, self->m_store.items().size());
            self->setLastResult(action, clearResult(before - kept, keepingFavorites ? std::optional(kept)
                                                                                    : std::nullopt));
        });
    });
}

// The action's numeric value is the index, so the array needs a place for each action.
std::optional<QString> HistoryPaneModel::lastResult(HistoryPaneAction action) const
{
    return m_lastResults[size_t(action)];
}

void HistoryPaneModel::setLastResult(HistoryPaneAction action, std::optional<QString> result)
{
    // Export and import also write the pane's result line, which the line itself clears as a file
    // dialog opens.
    if (result && (action == HistoryPaneAction::exportHistory || action == HistoryPaneAction::importHistory)) {
        // Must come before the move below, which leaves `result` without its text.
        m_view.setHistoryTransferMessage(result);
    }
    // An equal result emits nothing, which spares the page a needless refresh.
    if (m_lastResults[size_t(action)] != result) {
        m_lastResults[size_t(action)] = std::move(result);
        emit changed();
    }
}

} // namespace tambrel
