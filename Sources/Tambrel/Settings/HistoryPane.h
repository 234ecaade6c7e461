/*
 * Declares the page widget that shows the history settings and passes the user's actions on, with
 * access to its main controls for code outside it. The constructor creates the controls, and
 * refresh(), run on each change of the model and each time the page is shown, brings them up to
 * date. The references are borrowed, and the child pointers belong to Qt's widget tree.
 */
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QProgressBar;

namespace tambrel {

class CombinedAccessibleGroup;

class AppPreferences;
class ExactFontSizeField;
class ExactPositiveIntegerField;
class HistoryPaneModel;
class SettingsViewModel;

// The History settings page: library limits, previews, backup and transfer, storage. Shows
// HistoryPaneModel and forwards to it; the model, the preferences and the view model must outlive
// it. Main thread only.
class HistoryPane final : public QWidget
{
    Q_OBJECT

public:
    HistoryPane(HistoryPaneModel& model, AppPreferences& preferences, SettingsViewModel& view,
                QWidget* parent = nullptr);

    // These accessors dereference pointers set in the constructor, so they are valid for as long
    // as the pane is. Changing a box through setChecked() does not reach the model, because the
    // pane listens to clicked; use click() to act as the user would.
    QCheckBox& keepForeverToggle() { return *m_keepForever; }
    QCheckBox& unlimitedItemsToggle() { return *m_unlimitedItems; }
    QCheckBox& allPreviewLinesToggle() { return *m_allPreviewLines; }
    ExactPositiveIntegerField& retentionField() { return *m_retentionDays; }
    ExactPositiveIntegerField& limitField() { return *m_historyLimit; }
    ExactPositiveIntegerField& previewLinesField() { return *m_previewLines; }
    QPushButton& exportButton() { return *m_export; }
    QPushButton& importButton() { return *m_import; }
    QPushButton& clearNonFavoritesButton() { return *m_clearNonFavorites; }
    QPushButton& clearAllButton() { return *m_clearAll; }
    QWidget& transferProgress() { return *m_progress; }
    QLabel& transferMessage() { return *m_message; }
    QLabel& clipCount() { return *m_clipCount; }
    QLabel& filesMessage() { return *m_filesMessage; }
    CombinedAccessibleGroup& storageSummary() { return *m_summary; }

protected:
    // Refreshes again, because some things count as seen only once the page is visible.
    void showEvent(QShowEvent* event) override;

private:
    // Pulls the whole state from the model at once; there is no partial update.
    void refresh();

    HistoryPaneModel& m_model;
    // Used after construction for the identifiers switch, which bypasses the model.
    AppPreferences& m_preferences;
    // Read for the message of the last export or import.
    SettingsViewModel& m_view;
    // Child widgets.
    QCheckBox* m_keepForever;
    QCheckBox* m_unlimitedItems;
    QCheckBox* m_allPreviewLines;
    // This field and the next two are hidden while their preference is 0, which stands for no
    // limit.
    ExactPositiveIntegerField* m_retentionDays;
    ExactPositiveIntegerField* m_historyLimit;
    ExactPositiveIntegerField* m_previewLines;
    ExactFontSizeField* m_fontSize;
    QCheckBox* m_showIdentifiers;
    QPushButton* m_export;
    QPushButton* m_import;
    QPushButton* m_clearNonFavorites;
    QPushButton* m_clearAll;
    QWidget* m_progress;
    QLabel* m_message;
    // Visible exactly when m_message has something to say.
    QLabel* m_messageSymbol;
    QLabel* m_filesMessage;
    CombinedAccessibleGroup* m_summary = nullptr;
    QLabel* m_clipCount;
    QLabel* m_archiveSize;
    QLabel* m_captured;
    QLabel* m_images;
};

} // namespace tambrel
