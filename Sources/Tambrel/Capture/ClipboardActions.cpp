#include "Capture/ClipboardActions.h"

#include "Foundation/Crypto.h"

#include "Capture/ClipboardMonitor.h"
#include "Clipboard/Pasteboard.h"
#include "Clipboard/PasteboardTypeMap.h"
#include "Foundation/UnicodeText.h"
#include "Keyboard/KeySynthesizer.h"

#include <algorithm>
#include <map>

namespace tambrel {

ClipboardActions::ClipboardActions(Pasteboard& pasteboard, AccessibilityTrust& accessibility,
                                   MainThreadScheduler& scheduler, QObject* parent)
    : QObject(parent), m_pasteboard(pasteboard), m_accessibility(accessibility), m_scheduler(scheduler),
      m_accessibilityGranted(accessibility.isTrusted())
{
}

bool ClipboardActions::refreshAccessibility()
{
    const bool granted = m_accessibility.isTrusted();
    if (granted != m_accessibilityGranted) {
        m_accessibilityGranted = granted;
        emit accessibilityGrantedChanged(granted);
    }
    return m_accessibilityGranted;
}

void ClipboardActions::recordWrite()
{
    if (!m_monitor)
        return;
    const int64_t count = m_pasteboard.changeCount();
    m_monitor->setOwnChangeCount(count);
    m_monitor->setLastChangeCount(count);
}

bool ClipboardActions::writePlainText(const QString& text, bool concealed)
{
    PasteboardItem item;
    item.representations.emplace_back(PasteboardTypes::plainText, text.toUtf8());
    PasteboardWriteOptions options;
    options.concealed = concealed;
    return m_pasteboard.write({item}, options).has_value();
}

bool ClipboardActions::restore(const ClipItem& clip, bool plainTextOnly)
{
    // Emptied first, of another application's contents too: a clip that cannot be written leaves
    // the clipboard empty. Whatever was written before is gone: so is any clearing still due.
    cancelPendingClear();
    (void)m_pasteboard.clear();
    const PasteboardWriteOptions options{clip.isCredential()};
    if (plainTextOnly) {
        const auto first = std::find_if(
            clip.representations.begin(), clip.representations.end(),
            [](const ClipRepresentation& r) { return r.typeIdentifier == PasteboardTypes::plainText; });
        if (first == clip.representations.end())
            return false;
        const std::optional<QString> text = UnicodeText::decodeUtf8(first->data);
        if (!text)
            return false;
        // A refused write is a failure: reporting success would mark the clip used while the
        // clipboard stays empty.
        if (!writePlainText(*text, options.concealed))
            return false;
        recordWrite();
        return true;
    }

    std::map<int64_t, PasteboardItem> groups;
    for (const ClipRepresentation& representation : clip.representations)
        groups[representation.itemIndex].representations.emplace_back(representation.typeIdentifier,
                                                                      representation.data);
    if (groups.empty())
        return false;
    std::vector<PasteboardItem> items;
    items.reserve(groups.size());
    for (auto& entry : groups)
        items.push_back(std::move(entry.second));
    if (!m_pasteboard.write(items, options))
        return false;
    recordWrite();
    return true;
}

bool ClipboardActions::copyRecognizedText(const QString& text)
{
    if (text.isEmpty())
        return false;
    // Whatever was written before is gone from the clipboard: so is any clearing still due.
    cancelPendingClear();
    (void)m_pasteboard.clear();
    if (!writePlainText(text, false))
        return false;
    recordWrite();
    return true;
}

bool ClipboardActions::copyEditedText(const QString& text)
{
    // Whatever was written before is gone from the clipboard: so is any clearing still due.
    cancelPendingClear();
    (void)m_pasteboard.clear();
    if (!writePlainText(text, false))
        return false;
    recordWrite();
    return true;
}

void ClipboardActions::cancelPendingClear()
{
    if (!m_pendingClear)
        return;
    Crypto::wipe(m_pendingClear->text);
    // Deleting the context drops the scheduled job.
    m_pendingClear.reset();
}

ClipboardActions::~ClipboardActions()
{
    cancelPendingClear();
}

bool ClipboardActions::copySensitiveText(const QString& text, int64_t clearAfter)
{
    if (text.isEmpty())
        return false;
    // Whatever was written before is gone from the clipboard: so is any clearing still due.
    cancelPendingClear();
    (void)m_pasteboard.clear();
    if (!writePlainText(text, true))
        return false;
    recordWrite();
    if (clearAfter < 1)
        return true;

    // The secret waits in this object, in a buffer of its own, until the clearing runs or a later
    // write makes it moot; it is wiped then. The job holds only its context, which goes with it.
    m_pendingClear = PendingClear{QString(text.constData(), text.size()), m_pasteboard.changeCount(),
                                  std::make_unique<QObject>()};
    m_scheduler.scheduleOnce(double(std::max(clearAfter, minimumClearDelay)), m_pendingClear->context.get(),
                             [this] {
                                 if (!m_pendingClear)
                                     return;
                                 // The running job's context outlives its run.
                                 m_spentContext = std::move(m_pendingClear->context);
                                 const bool stillOurs = m_pasteboard.changeCount() == m_pendingClear->changeCount &&
                                                        m_pasteboard.ownedPlainText() == m_pendingClear->text;
                                 if (stillOurs && m_pasteboard.clear()) {
                                     recordWrite();
                                 }
                                 cancelPendingClear();
                             });
    return true;
}

} // namespace tambrel
