#pragma once

#include "App/AboutModel.h"

#include <QDialog>
#include <QList>

class QAction;

namespace tambrel {

// The small "About Harnix" window: the symbol, name and version, the one-line description, the
// licence, and the history and settings folders (selectable, to paste into a file manager).
// A dialog of its own, not modal, so assistive tools announce it by its title as it opens.
// Escape and its Close button hide it; `windowActions` (settings, quit) work in it. Main thread.
class AboutWindow final : public QDialog
{
    Q_OBJECT

public:
    explicit AboutWindow(AboutModel model, QList<QAction*> windowActions = {}, QWidget* parent = nullptr);

    [[nodiscard]] const AboutModel& model() const { return m_model; }

private:
    AboutModel m_model;
};

} // namespace tambrel
