#pragma once

#include "Clipboard/Pasteboard.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <map>
#include <vector>

namespace tambrel {

// A clipboard in memory for tests. It keeps the contents at the level of X11 formats and runs
// them through the same type translation as the desktop clipboard, so a test sees what a real
// copy would give.
//
// Thread: confined to the thread that created it; read() delivers through that thread's event
// loop (a queued call), like the desktop clipboard.
class MemoryPasteboard final : public Pasteboard
{
public:
    MemoryPasteboard() = default;

    int64_t changeCount() const override { return m_changeCount; }
    void read(const PasteboardReadRequest& request, QObject* context,
              std::function<void(PasteboardContents)> done) override;
    std::optional<int64_t> write(const std::vector<PasteboardItem>& items, const PasteboardWriteOptions& options,
                                 std::vector<bool>* acceptedItems = nullptr) override;
    std::optional<int64_t> clear() override;
    bool holdsOwnContents() const override { return m_ownsContents; }
    std::optional<QString> ownedPlainText() const override;

    // Another application copies: these formats (name -> bytes) replace the contents.
    void copyFromOutside(std::map<QByteArray, QByteArray> formats);
    // Another application copies these items, written the way this system would write them.
    void copyFromOutside(const std::vector<PasteboardItem>& items, const PasteboardWriteOptions& options = {});
    // When set, the next reads never finish, as with an owner that stopped answering; they end
    // with `incomplete` once this is turned off again.
    void setStalled(bool stalled);

    // The formats currently offered, for checks in tests.
    [[nodiscard]] const std::map<QByteArray, QByteArray>& formats() const { return m_formats; }

private:

    std::map<QByteArray, QByteArray> m_formats;
    int64_t m_changeCount = 0;
    bool m_ownsContents = false;
    bool m_stalled = false;
    std::vector<std::function<void()>> m_stalledReads;
};

} // namespace tambrel
