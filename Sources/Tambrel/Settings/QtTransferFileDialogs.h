#pragma once

#include "Settings/TransferFileDialogs.h"

#include <QPointer>
#include <QWidget>

namespace tambrel {

// The transfer dialogs as window-modal file dialogs on `window`, or application-modal ones when it
// is gone. The dialogs are opened, never executed in a nested event loop. Main thread only.
class QtTransferFileDialogs final : public TransferFileDialogs
{
public:
    explicit QtTransferFileDialogs(QWidget* window) : m_window(window) {}

    void chooseExportLocation(const QString& suggestedName, const QString& extension,
                              Completion completion) override;
    void chooseImportFile(Completion completion) override;

private:
    QPointer<QWidget> m_window;
};

} // namespace tambrel
