#pragma once

#include "App/AboutModel.h"

#include <QList>
#include <QWidget>

class QAction;

namespace tambrel {

// The small "About Harnix" window: the symbol, name and version, the one-line description, the
// licence, and the history and settings folders (selectable, to paste into a file manager).
// Escape and its Close button hide it; `windowActions` (settings, quit) work in it. Main thread.
class AboutWindow final : public QWidget
{
    Q_OBJECT

public:
    explicit AboutWindow(AboutModel model, QList<QAction*> windowActions = {}, QWidget* parent = nullptr);

    [[nodiscard]] const AboutModel& model() const { return m_model; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    AboutModel m_model;
};

} // namespace tambrel
