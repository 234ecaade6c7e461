#pragma once

#include <QObject>
#include <QPointer>
#include <QToolBar>
#include <QString>

#include <functional>

class QAction;
class QKeyEvent;
class QLineEdit;

namespace tambrel {

class HistoryViewModel;

// The history panel's toolbar: a flexible space, the search field and the settings button. The
// field shows and edits the model's query, or its password query while the Password Manager
// filter is on, with the placeholder and accessible name to match; the model's changes come back
// into the field unless the field itself just wrote them.
//
// Thread: main thread. The model must outlive the controller; the toolbar belongs to the window
// it is added to (or to the controller until then).
class HistoryToolbarController final : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* toolbarID = "Tambrel.History";
    static constexpr const char* searchID = "Tambrel.Search";
    static constexpr const char* settingsID = "Tambrel.Settings";

    HistoryToolbarController(HistoryViewModel& model, std::function<void()> openSettings,
                             QObject* parent = nullptr);
    ~HistoryToolbarController() override;

    [[nodiscard]] QToolBar* toolbar() const { return m_toolbar; }
    [[nodiscard]] QLineEdit* searchField() const { return m_searchField; }
    [[nodiscard]] QAction* settingsAction() const { return m_settingsAction; }
    // The button that shows the settings action.
    [[nodiscard]] QWidget* settingsButton() const;

    // Puts the keyboard focus in the search field.
    void beginSearchInteraction();
    // A key that types text, pressed elsewhere in the panel: the search field takes the keyboard,
    // then the key, which adds its text at the end of the search.
    void typeIntoSearch(const QKeyEvent& key);

private:
    void modelChanged();
    void updateSearchQuery(const QString& text);

    HistoryViewModel& m_model;
    std::function<void()> m_openSettings;
    QPointer<QToolBar> m_toolbar; // gone once the window that holds it is
    QLineEdit* m_searchField = nullptr;
    QAction* m_settingsAction = nullptr;
    bool m_updatingFromField = false;
};

} // namespace tambrel
