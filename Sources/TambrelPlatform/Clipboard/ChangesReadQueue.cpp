/*
 * Hands clipboard changes from the reading thread to the main thread: add() appends, trims the
 * oldest and posts a handler call, and take() empties the deque and resets the byte count under
 * the same mutex.
 */
#include "Clipboard/ChangesReadQueue.h"

#include <QMetaObject>
#include <QObject>

#include <iterator>

namespace tambrel {

namespace {

int64_t sizeOf(const PasteboardContents& contents)
{
    int64_t sum = 0;
    for (const ClipRepresentation& representation : contents.representations)
        sum += representation.data.size();
    return sum;
}

} // namespace

ChangesReadQueue::ChangesReadQueue(QObject* mainThread, size_t maxChanges, int64_t maxBytes)
    : m_mainThread(mainThread), m_maxChanges(maxChanges), m_maxBytes(maxBytes)
{
}

void ChangesReadQueue::add(PasteboardContents contents)
{
    {
        std::lock_guard lock(m_mutex);
        m_bytes += sizeOf(contents);
        m_changes.push_back(std::move(contents));
        // The byte bound spares the last remaining change: with maxBytes 10, sizes 4 then 8 drop
        // the 4, while a lone 12 stays.
        while (m_changes.size() > m_maxChanges || (m_changes.size() > 1 && m_bytes > m_maxBytes)) {
            m_bytes -= sizeOf(m_changes.front());
            m_changes.pop_front();
        }
    }
    // Calls are not merged: after two adds, the first call may take both changes and the second
    // find none.
    QMetaObject::invokeMethod(
        m_mainThread,
        [this] {
            if (m_handler)
                m_handler();
        },
        Qt::QueuedConnection);
}

std::vector<PasteboardContents> ChangesReadQueue::take()
{
    std::lock_guard lock(m_mutex);
    std::vector<PasteboardContents> taken(std::make_move_iterator(m_changes.begin()),
                                          std::make_move_iterator(m_changes.end()));
    m_changes.clear();
    m_bytes = 0;
    return taken;
}

} // namespace tambrel
