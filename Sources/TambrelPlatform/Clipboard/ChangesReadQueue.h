#pragma once

#include "Clipboard/Pasteboard.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

class QObject;

namespace tambrel {

// The changes a pasteboard's worker has read and the main thread has not yet taken, oldest first:
// at most `maxChanges` of them and, once there are two or more, at most `maxBytes` of data (the
// oldest go first). Each change kept posts a call of the handler to `mainThread`'s thread.
//
// Thread: add() and take() on any thread; setHandler(), the handler's calls and the destructor on
// the thread of `mainThread`, which outlives the queue (it owns it). Whoever calls add() stops
// before the queue is destroyed.
class ChangesReadQueue
{
public:
    ChangesReadQueue(QObject* mainThread, size_t maxChanges,
                     int64_t maxBytes = std::numeric_limits<int64_t>::max());

    void setHandler(std::function<void()> handler) { m_handler = std::move(handler); }
    void add(PasteboardContents contents);
    [[nodiscard]] std::vector<PasteboardContents> take();

private:
    QObject* const m_mainThread;
    const size_t m_maxChanges;
    const int64_t m_maxBytes;
    std::function<void()> m_handler; // main thread
    std::mutex m_mutex;
    std::deque<PasteboardContents> m_changes;
    int64_t m_bytes = 0; // of m_changes' representations
};

} // namespace tambrel
