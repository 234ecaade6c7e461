#pragma once

#include "Capture/ClipboardMonitor.h"
#include "Capture/MainThreadScheduler.h"
#include "Clipboard/MemoryPasteboard.h"
#include "Clipboard/PasteboardTypeMap.h"
#include "Shell/AppPreferences.h"
#include "Shell/InMemorySettingsDomain.h"
#include "Store/ClipboardStore.h"
#include "TestSupport/HistoryStoreTesting.h"
#include "Workspace/MemoryWorkspace.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>

#include <atomic>

#include <memory>
#include <vector>

// The capture path on an in-memory clipboard, desktop and history, with time moved by hand.
namespace tambrel::testing {

inline PasteboardItem pasteboardItem(std::vector<std::pair<QString, QByteArray>> representations)
{
    return PasteboardItem{std::move(representations)};
}

// The solid fill makes the pixels depend on the size alone. If Qt has no writer for the format,
// the result is an empty array.
inline QByteArray encodedImage(int width, int height, const char* format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A clock that moves one second on every reading, so clips captured one after another are ordered.
class SteppingClock final : public Clock
{
public:
    // The count is raised after use: the first reading gives kFixedNow, the second kFixedNow + 1.
    // Being atomic, it gives readings from different threads distinct times.
    Date now() const override { return kFixedNow + double(m_readings++); }

private:
    mutable std::atomic<int64_t> m_readings{0};
};

struct CaptureFixture : ArchiveFixture
{
    CaptureFixture()
        : store(ArchiveProtectionMode::localFile, false, archive, steppingClock, sleeper),
          preferences(std::make_unique<InMemorySettingsDomain>())
    {
        // Something another application copied before launch.
        pasteboard.copyFromOutside({pasteboardItem({{PasteboardTypes::plainText, "before launch"}})});
        workspace.setFrontmost(
            RunningApplication{7, 4242, QStringLiteral("org.example.Editor"), QStringLiteral("Editor")});
        monitor = std::make_unique<ClipboardMonitor>(pasteboard, workspace, store, preferences, scheduler,
                                                     steppingClock);
        monitor->setPasswordHandoff([this](const ClipItem& clip, bool enabled) {
            handoffs.push_back({QStringLiteral("passwords"), clip, enabled});
        });
        monitor->setRecognitionHandoff([this](const ClipItem& clip, bool isBackfill) {
            handoffs.push_back({QStringLiteral("recognition"), clip, isBackfill});
        });
        // Started last, so both handoffs are in place and the earlier copy is already on the
        // pasteboard when monitoring begins.
        monitor->start();
    }

    // Delivers the clipboard reads and the built clips until nothing is left in flight.
    void settle()
    {
        // The first event pass lets pending reads run, the wait finishes queued work, and the
        // second pass delivers its results. Further rounds handle work those results set off.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            monitor->waitForCaptureQueue();
            QCoreApplication::processEvents();
        }
    }

    // One poll of the running monitor, and everything it started.
    void poll()
    {
        scheduler.advance(ClipboardMonitor::pollInterval);
        settle();
    }

    // Only changes the pasteboard; call poll() afterwards to have the monitor look at it.
    void copyText(const QByteArray& text, bool concealed = false)
    {
        PasteboardWriteOptions options;
        options.concealed = concealed;
        pasteboard.copyFromOutside({pasteboardItem({{PasteboardTypes::plainText, text}})}, options);
    }

    struct Handoff
    {
        QString target;
        ClipItem clip;
        // Holds the enabled argument for "passwords" and isBackfill for "recognition", so check
        // target before reading it.
        bool flag = false;
    };

    // Members are built in declaration order, so the clock and sleeper must stay above the store
    // that receives them.
    SteppingClock steppingClock;
    ScriptedSleeper sleeper;
    ClipboardStore store;
    AppPreferences preferences;
    MemoryPasteboard pasteboard;
    MemoryWorkspace workspace;
    ManualMainThreadScheduler scheduler;
    std::vector<Handoff> handoffs;
    // Declared last so it is destroyed first, while the objects it was given and the handoffs list
    // its callbacks append to still exist.
    std::unique_ptr<ClipboardMonitor> monitor;
};

} // namespace tambrel::testing
