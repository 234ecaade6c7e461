#pragma once

#include "Settings/InstalledApplications.h"

#include <QDialog>

#include <functional>
#include <vector>

class QLineEdit;
class QListWidget;

namespace tambrel {

// A window-modal list of the installed applications to pick one from, with a filter on name and
// identifier. The list holds only the applications the filter admits, so that what a screen reader
// counts and reaches is what is shown. "Add" or a double click hands the chosen identifier to
// `onPick` and closes the dialog. Up and Down in the filter choose the next or previous listed
// application; the row with the keyboard is always the chosen one, and a filter that leaves the
// chosen application out chooses none. Main thread only.
class ApplicationPicker final : public QDialog
{
    Q_OBJECT

public:
    explicit ApplicationPicker(QWidget* parent = nullptr);

    // Replaces the list (it starts empty while the applications are being read).
    void setApplications(const std::vector<InstalledApplications::Application>& applications);
    QListWidget& list() { return *m_list; }
    QLineEdit& filter() { return *m_filter; }

    std::function<void(const QString& id)> onPick;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyFilter(const QString& text);
    // Chooses the next (1) or previous (-1) listed application.
    void moveCurrent(int step);
    void pickCurrent();

    QLineEdit* m_filter; // child widget
    QListWidget* m_list; // child widget
    std::vector<InstalledApplications::Application> m_applications; // all of them, in list order
    // The application last chosen, by its place in m_applications, also after the filter left it
    // out (the arrows go on from there); -1 before any.
    int m_chosen = -1;
};

} // namespace tambrel
