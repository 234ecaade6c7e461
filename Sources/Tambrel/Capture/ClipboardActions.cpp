#include "Capture/ClipboardActions.h"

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
    // the clipboard empty.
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
    (void)m_pasteboard.clear();
    if (!writePlainText(text, false))
        return false;
    recordWrite();
    return true;
}

bool ClipboardActions::copyEditedText(const QString& text)
{
    (void)m_pasteboard.clear();
    if (!writePlainText(text, false))
        return false;
    recordWrite();
    return true;
}

bool ClipboardActions::copySensitiveText(const QString& text, int64_t clearAfter)
{
    if (text.isEmpty())
        return false;
    (void)m_pasteboard.clear();
    if (!writePlainText(text, true))
        return false;
    recordWrite();
    if (clearAfter < 1)
        return true;

    const int64_t written = m_pasteboard.changeCount();
    QPointer<ClipboardActions> weakSelf(this);
    m_scheduler.scheduleOnce(
        double(std::max(clearAfter, minimumClearDelay)), this, [weakSelf, written, text] {
            if (!weakSelf)
                return;
            Pasteboard& pasteboard = weakSelf->m_pasteboard;
            if (pasteboard.changeCount() != written || pasteboard.ownedPlainText() != text)
                return;
            if (pasteboard.clear())
                weakSelf->recordWrite();
        });
    return true;
}

} // namespace tambrel
