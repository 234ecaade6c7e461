#pragma once

#include "Capture/MainThreadScheduler.h"
#include "History/ClipItem.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tambrel {

class AccessibilityTrust;
class ClipboardMonitor;
class Pasteboard;

// Puts things back on the clipboard for the user: a whole clip or its plain text, recognized text,
// the text of the edit-before-use window, and passwords or one-time codes that are cleared again
// after a delay. After every successful write it gives the monitor the clipboard's new change
// count, so that the application never captures its own writes. It also publishes whether key
// events may be synthesized into other applications (pasting needs it).
//
// Writes of credential clips, passwords and one-time codes carry the secret hint for other
// clipboard tools.
//
// Thread: main thread only, the delayed clearing included.
// Lifetime: made by the shell with the application object; the pasteboard, trust check and
// scheduler must outlive it. The monitor is held weakly and may go first.
class ClipboardActions final : public QObject
{
    Q_OBJECT

public:
    // Delayed clearing never happens sooner than this, in seconds.
    static constexpr int64_t minimumClearDelay = 5;

    ClipboardActions(Pasteboard& pasteboard, AccessibilityTrust& accessibility,
                     MainThreadScheduler& scheduler, QObject* parent = nullptr);
    ~ClipboardActions() override;

    // The monitor told about each write; none before the shell sets it.
    void setMonitor(ClipboardMonitor* monitor) { m_monitor = monitor; }
    [[nodiscard]] ClipboardMonitor* monitor() const { return m_monitor; }

    [[nodiscard]] bool accessibilityGranted() const { return m_accessibilityGranted; }
    // Asks the trust check again (never prompts), publishes a changed answer and returns it.
    bool refreshAccessibility();

    // Clears the clipboard, then writes the clip: its items (representations grouped by item
    // index, in ascending index and stored order) or, with `plainTextOnly`, its first plain-text
    // representation. False when nothing could be written; the clipboard is then left empty.
    [[nodiscard]] bool restore(const ClipItem& clip, bool plainTextOnly);
    // Writes non-empty text as plain text; false for empty text, which leaves the clipboard alone.
    [[nodiscard]] bool copyRecognizedText(const QString& text);
    // Clears the clipboard and writes the text as plain text; whether the write succeeded.
    [[nodiscard]] bool copyEditedText(const QString& text);
    // Writes a password or one-time code marked as a secret. With `clearAfter` of 1 or more it is
    // cleared after max(clearAfter, 5) seconds, but only while the clipboard still holds this very
    // write. False for empty text or a failed write. Until then this object keeps its own copy
    // of the text, wiped when the clearing runs or when a later write makes it moot.
    [[nodiscard]] bool copySensitiveText(const QString& text, int64_t clearAfter);
    // Whether a copied secret waits for its clearing.
    [[nodiscard]] bool hasPendingClear() const { return m_pendingClear.has_value(); }

signals:
    void accessibilityGrantedChanged(bool granted);

private:
    bool writePlainText(const QString& text, bool concealed);
    // Gives the monitor the current change count as our own and as the last one looked at.
    void recordWrite();
    // Wipes the secret waiting for its clearing and drops the clearing.
    void cancelPendingClear();

    struct PendingClear
    {
        QString text;
        int64_t changeCount;
        std::unique_ptr<QObject> context; // the scheduled job's; deleting it drops the job
    };

    Pasteboard& m_pasteboard;
    QPointer<ClipboardMonitor> m_monitor;
    AccessibilityTrust& m_accessibility;
    MainThreadScheduler& m_scheduler;
    bool m_accessibilityGranted = false;
    std::optional<PendingClear> m_pendingClear;
    std::unique_ptr<QObject> m_spentContext; // of the clearing that ran last
};

} // namespace tambrel
