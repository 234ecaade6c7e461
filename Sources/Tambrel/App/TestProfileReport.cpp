/*
 * Assembles one JSON object from the clipboard history, the password store, the history panel and
 * Qt's visible top-level windows, in that order. The helpers turn one clip, login or widget into
 * an object, so an item has the same keys wherever it appears. Both clip lists pass through
 * clipRow, which masks credentials. Positions are global screen coordinates, and an empty
 * favoriteButton object means there is no star to click. Each call reads the state afresh and
 * keeps nothing between calls.
 */
#include "App/TestProfileReport.h"

#include "App/AppDelegate.h"
#include "App/HistoryWindowPanel.h"
#include "App/StatusMenuController.h"
#include "HistoryWindow/ClipRowDelegate.h"
#include "HistoryWindow/HistoryView.h"
#include "HistoryWindow/HistoryViewModel.h"
#include "PasswordManager/PasswordManagerStore.h"
#include "Store/ClipboardStore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QListView>
#include <QWidget>

namespace tambrel {
namespace {

// The title of a credential is replaced here, for the history and the panel rows alike, so a new
// clip list should be built through this function too. A missing source becomes an empty string,
// which keeps the keys present in every row.
QJsonObject clipRow(const ClipItem& clip)
{
    return {{QStringLiteral("kind"), ClipKinds::rawValue(clip.kind)},
            {QStringLiteral("title"), clip.isCredential() ? QStringLiteral("(concealed)") : clip.title},
            {QStringLiteral("favorite"), clip.isFavorite},
            {QStringLiteral("source"), clip.sourceBundleIdentifier.value_or(QString())},
            {QStringLiteral("sourceName"), clip.sourceAppName.value_or(QString())}};
}

// Takes two strings instead of a record, so no other field of a login can slip into the report
// through it.
QJsonObject loginRow(const QString& service, const QString& username)
{
    return {{QStringLiteral("service"), service}, {QStringLiteral("username"), username}};
}

// Maps the widget's own top-left corner to the screen. For a top-level window that is the client
// area, without the window manager's frame. A test can aim at the middle: x 100 and width 40 give
// 120.
QJsonObject place(const QWidget& widget)
{
    const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
    return {{QStringLiteral("x"), origin.x()},
            {QStringLiteral("y"), origin.y()},
            {QStringLiteral("width"), widget.width()},
            {QStringLiteral("height"), widget.height()}};
}

// Where the favourite star of the clip shown in `row` of the panel's list is on screen.
QJsonObject favoriteButton(HistoryView* view, const ClipItem& clip, int row)
{
    // Each step gives null when the one before it did, so the single check below covers a missing
    // view, a missing list and a delegate of another class.
    QListView* list = view != nullptr ? view->list() : nullptr;
    auto* delegate = list != nullptr ? qobject_cast<ClipRowDelegate*>(list->itemDelegate()) : nullptr;
    // The row number comes from the view model's entries, so it is checked against the list's own
    // model before it is used.
    if (delegate == nullptr || list->model() == nullptr || row >= list->model()->rowCount()) {
        return {};
    }
    // The rectangle is relative to the viewport and already accounts for scrolling.
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    // Only rows on screen can be clicked; laying out the others would make a report of a long
    // history slow.
    if (!rect.isValid() || !list->viewport()->rect().intersects(rect)) {
        return {};
    }
    // Asks the row's own delegate for the star's place, so the report follows the layout without
    // repeating its arithmetic here.
    const QRect star = delegate->geometry(clip, rect, true, false).favorite.toRect();
    if (!star.isValid()) {
        return {};
    }
    // The star is in viewport coordinates, so the viewport does the mapping; the list widget
    // itself would be off by its frame.
    const QPoint origin = list->viewport()->mapToGlobal(star.topLeft());
    return {{QStringLiteral("x"), origin.x()},
            {QStringLiteral("y"), origin.y()},
            {QStringLiteral("width"), star.width()},
            {QStringLiteral("height"), star.height()}};
}

// The first non-empty of text, accessible name and tooltip. Buttons that show only an icon have no
// text and are found by one of the other two.
QString nameOf(const QWidget& widget, const QString& text)
{
    if (!text.isEmpty()) {
        return text;
    }
    return !widget.accessibleName().isEmpty() ? widget.accessibleName() : widget.toolTip();
}

QJsonArray windows()
{
    QJsonArray result;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Qt also lists hidden top-level widgets, which a test could neither see nor click.
        if (!window->isVisible()) {
            continue;
        }
        QJsonObject entry = place(*window);
        entry.insert(QStringLiteral("title"), window->windowTitle());
        entry.insert(QStringLiteral("name"), window->objectName());
        entry.insert(QStringLiteral("class"), QString::fromLatin1(window->metaObject()->className()));
        entry.insert(QStringLiteral("active"), window->isActiveWindow());
        // Only message boxes get this key, so its presence tells an alert from other windows.
        if (const auto* alert = qobject_cast<const QMessageBox*>(window)) {
            entry.insert(QStringLiteral("message"), alert->text());
        }
        QJsonArray controls;
        // The search goes through all nested children and gives one flat list. A button inside a
        // hidden parent, such as a page not in front, counts as not visible and is left out.
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (button->isVisible()) {
                QJsonObject control = place(*button);
                control.insert(QStringLiteral("name"), nameOf(*button, button->text()));
                control.insert(QStringLiteral("checked"), button->isChecked());
                control.insert(QStringLiteral("enabled"), button->isEnabled());
                controls.append(control);
            }
        }
        for (QComboBox* box : window->findChildren<QComboBox*>()) {
            if (box->isVisible()) {
                QJsonObject control = place(*box);
                // The empty text makes the name fall back to the accessible name or tooltip; the
                // chosen entry is reported as the value instead.
                control.insert(QStringLiteral("name"), nameOf(*box, QString()));
                control.insert(QStringLiteral("value"), box->currentText());
                controls.append(control);
            }
        }
        entry.insert(QStringLiteral("controls"), controls);
        // The message lines the window shows (labels named "…Message" or "…MessageLine").
        QStringList messages;
        // Labels are picked by the end of their object name, so renaming one can drop its text
        // from the report.
        for (QLabel* label : window->findChildren<QLabel*>()) {
            const QString name = label->objectName();
            if (label->isVisible() &&
                (name.endsWith(QStringLiteral("Message")) || name.endsWith(QStringLiteral("MessageLine")))) {
                messages << label->text();
            }
        }
        entry.insert(QStringLiteral("messages"), QJsonArray::fromStringList(messages));
        result.append(entry);
    }
    return result;
}

} // namespace

QByteArray TestProfileReport::make(AppDelegate& delegate)
{
    QJsonObject report;
    ClipboardStore& history = delegate.store();
    // The newest clips of a long history: a report of all of them would hold up the program whose
    // capture a test watches.
    QJsonArray clips;
    const HistoryEngine::Items items = history.engine().items();
    for (const ClipItem& clip : items) {
        // With 1,500 clips the array stops at 1,000 rows while historyCount below still says 1500.
        if (clips.size() == TestProfileReport::historyRows) {
            break;
        }
        clips.append(clipRow(clip));
    }
    report.insert(QStringLiteral("history"), clips);
    report.insert(QStringLiteral("historyCount"), static_cast<qint64>(items.size()));
    // An empty string stands for no error; the key is there either way.
    report.insert(QStringLiteral("historyMessage"), history.lastError().value_or(QString()));
    // The last notice beside the tray item (also where the desktop shows no tray).
    report.insert(QStringLiteral("trayNotice"),
                  delegate.statusMenu() != nullptr ? delegate.statusMenu()->lastNotice() : QString());

    PasswordManagerStore& passwords = delegate.passwordStore();
    QJsonArray logins;
    for (const PasswordRecord& record : passwords.records()) {
        QJsonObject login = loginRow(record.serviceName, record.username);
        // Whose codes the login makes (never the secret or a code).
        if (record.otp) {
            // The key is added only for a login that has a code, in the form issuer/account.
            login.insert(QStringLiteral("codeAccount"), record.otp->issuer + u'/' + record.otp->accountName);
        }
        logins.append(login);
    }
    QJsonArray suggestions;
    for (const PasswordSuggestion& suggestion : passwords.suggestions()) {
        // A suggestion may lack its service or user name; the missing one is reported as an empty
        // string.
        suggestions.append(
            loginRow(suggestion.serviceName.value_or(QString()), suggestion.username.value_or(QString())));
    }
    report.insert(QStringLiteral("logins"), logins);
    report.insert(QStringLiteral("suggestions"), suggestions);
    report.insert(QStringLiteral("vaultOpen"), passwords.isVaultOpen());
    report.insert(QStringLiteral("passwordMessage"), passwords.lastError().value_or(QString()));

    QJsonObject panel;
    // The cast gives null for no panel or another kind of panel; the report then says visible is
    // false and has no further panel keys.
    auto* historyPanel = dynamic_cast<HistoryWindowPanel*>(delegate.historyPanel());
    panel.insert(QStringLiteral("visible"), historyPanel != nullptr && historyPanel->isPanelVisible());
    // The manager is asked for only after hasManager has confirmed it, so a panel without one
    // reports its visibility alone.
    if (historyPanel != nullptr && historyPanel->hasManager()) {
        const HistoryViewModel& model = historyPanel->manager().viewModel();
        panel.insert(QStringLiteral("query"), model.appliedQuery());
        panel.insert(QStringLiteral("searching"), model.isSearching());
        HistoryView* view = historyPanel->manager().view();
        QJsonArray rows;
        for (const HistoryListEntry& entry : model.visibleEntries()) {
            if (entry.clipIndex) {
                // A clip entry holds a position in visibleItems, not the clip, so both must come
                // from the same model state.
                const ClipItem& clip = model.visibleItems()[*entry.clipIndex];
                QJsonObject row = clipRow(clip);
                // The size before appending is this entry's row in the list: with two rows already
                // added, the third entry is row 2. This relies on each earlier entry having added
                // one row.
                row.insert(QStringLiteral("favoriteButton"), favoriteButton(view, clip, int(rows.size())));
                rows.append(row);
            } else if (const HistorySearchEntry* login = model.passwordEntry(entry); login && login->record()) {
                const PasswordRecord& record = *login->record();
                // A saved login shows only its service and user name here, without the codeAccount
                // key of the logins array.
                rows.append(loginRow(record.serviceName, record.username));
            } else if (login && login->suggestion()) {
                const PasswordSuggestion& suggestion = *login->suggestion();
                rows.append(loginRow(suggestion.serviceName.value_or(QString()),
                                     suggestion.username.value_or(QString())));
            }
        }
        panel.insert(QStringLiteral("rows"), rows);
        if (view != nullptr) {
            const HistoryFooter& footer = view->footer();
            // The second hint is read only when there are at least two; otherwise the value is
            // empty.
            panel.insert(QStringLiteral("returnHint"), footer.hints.size() > 1 ? footer.hints[1].label : QString());
            QStringList notes;
            // Notes that are not set are skipped, so the array holds none, one or two texts, with
            // the capture notice first.
            for (const auto& note : {footer.captureNotice, footer.pasteNote}) {
                if (note) {
                    notes << *note;
                }
            }
            panel.insert(QStringLiteral("footerNotes"), QJsonArray::fromStringList(notes));
        }
    }
    report.insert(QStringLiteral("panel"), panel);
    report.insert(QStringLiteral("windows"), windows());
    // JSON escapes line breaks inside strings, so even a title of several lines leaves the report
    // on one line.
    return QJsonDocument(report).toJson(QJsonDocument::Compact);
}

} // namespace tambrel
