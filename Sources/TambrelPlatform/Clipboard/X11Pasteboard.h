#pragma once

#include "Clipboard/ChangesReadQueue.h"
#include "Clipboard/Pasteboard.h"
#include "Clipboard/X11SelectionReader.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class QClipboard;
class QMimeData;

namespace tambrel {

// The X11 CLIPBOARD selection. Writes go through QClipboard, which then serves other
// applications (incremental transfers included); reads go through an X11SelectionReader on a
// worker thread, so an owner that stalls or sends too much never holds up the main thread. The
// change counter moves on every QClipboard change notification (ours and other applications').
//
// Once readEachChange() is called, the worker also hears of every new owner from the server
// (XFixes) and reads it at once, between the reads asked for, while the main thread may be busy:
// a copy is lost only when the next one replaces it before it could be read. What was read waits
// for takeChangesRead(), at most maxKeptChanges changes and maxKeptBytes (the oldest go first).
//
// Thread: create, use and destroy on the main thread of a QGuiApplication running on the xcb
// platform. The destructor waits for a running read to notice cancellation (under 50 ms).
class X11Pasteboard final : public QObject, public Pasteboard
{
public:
    // Nothing when the application does not run on X11.
    [[nodiscard]] static std::unique_ptr<X11Pasteboard> create(X11SelectionReader::Timeouts timeouts = {});
    ~X11Pasteboard() override;

    int64_t changeCount() const override { return m_changeCount.load(); }
    void read(const PasteboardReadRequest& request, QObject* context,
              std::function<void(PasteboardContents)> done) override;
    std::optional<int64_t> write(const std::vector<PasteboardItem>& items, const PasteboardWriteOptions& options,
                                 std::vector<bool>* acceptedItems = nullptr) override;
    std::optional<int64_t> clear() override;
    bool holdsOwnContents() const override;
    std::optional<QString> ownedPlainText() const override;
    bool readEachChange(const PasteboardReadRequest& request, std::function<void()> changesRead) override;
    std::vector<PasteboardContents> takeChangesRead() override;

    // On XWayland beside the compositor's clipboard-manager interface: the compositor's window
    // manager holds the X11 clipboard as a stand-in for every copy made in a Wayland program, which
    // the Wayland side reads; from now on those are left out here. False when no window manager
    // names itself (then nothing is left out).
    bool leaveCompositorCopiesOut();
    // Whether the compositor has passed the X11 clipboard on to the Wayland one: an X11 program
    // holds it (a program other than the stand-in leaveCompositorCopiesOut() found, this one
    // included) while an X11 window is active. It does so only then.
    [[nodiscard]] bool passedOnToWayland() const;

    static constexpr size_t maxKeptChanges = 64;
    static constexpr int64_t maxKeptBytes = 0x4000000; // 64 MiB

private:
    X11Pasteboard(QClipboard* clipboard, std::unique_ptr<XcbConnection> probe,
                  std::unique_ptr<X11SelectionReader> reader);
    void runWorker();
    // Makes `data` the clipboard's contents; the change count, or nothing when the server kept
    // the previous owner.
    [[nodiscard]] std::optional<int64_t> take(QMimeData* data);
    [[nodiscard]] xcb_window_t currentOwner() const;
    [[nodiscard]] bool weOwn() const;

    QClipboard* m_clipboard;
    // Moved on the main thread; read by the worker too, which ends a read the clipboard changed
    // under (what it would give may already belong to the next owner, and an owner that quit
    // mid-transfer would hold up every read behind it until the step timeout).
    std::atomic<int64_t> m_changeCount{0};
    QPointer<QMimeData> m_written; // owned by QClipboard while it holds our contents
    // Asks the server who owns the clipboard: QClipboard cannot tell whether a write took effect
    // (the server ignores it when Qt's last known time predates the current owner's).
    std::unique_ptr<XcbConnection> m_probe;
    xcb_atom_t m_clipboardAtom = XCB_ATOM_NONE;
    xcb_window_t m_ownerWindow = XCB_WINDOW_NONE; // Qt's selection owner window, once seen
    std::optional<uint32_t> m_standInProgram;     // the compositor's window manager, on XWayland

    std::unique_ptr<X11SelectionReader> m_reader; // used on the worker thread only
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    // While set, the worker reads each change between jobs with this request.
    std::optional<PasteboardReadRequest> m_eachChangeRequest;
    ChangesReadQueue m_changesRead; // read by the worker, not yet taken
    std::atomic<bool> m_stopping{false};
    std::thread m_worker;
};

} // namespace tambrel
