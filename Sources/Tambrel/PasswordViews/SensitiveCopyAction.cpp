/*
 * Builds the callback that copies sensitive text with the preferred clear delay, and beeps when
 * the copy reports failure.
 */
#include "PasswordViews/SensitiveCopyAction.h"

#include "Capture/ClipboardActions.h"
#include "Capture/ClipboardMonitor.h"
#include "Shell/AppPreferences.h"

#include <QApplication>

namespace tambrel::SensitiveCopyAction {

int64_t clearDelay(const AppPreferences& preferences)
{
    return preferences.sensitiveClipboardClearEnabled() ? preferences.sensitiveClipboardClearSeconds() : 0;
}

std::function<void(const QString&)> make(ClipboardActions& actions, const AppPreferences& preferences)
{
    // Both are captured by reference and must outlive the callback; the delay is read at each
    // copy, so changed preferences apply.
    return [&actions, &preferences](const QString& text) {
        if (!actions.copySensitiveText(text, clearDelay(preferences))) {
            QApplication::beep();
        }
    };
}

} // namespace tambrel::SensitiveCopyAction
