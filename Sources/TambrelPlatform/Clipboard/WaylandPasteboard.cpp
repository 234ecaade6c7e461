/*
 * Reads, watches and sets the Wayland clipboard through the wlr data-control protocol. A
 * Connection owns the display connection and one worker thread; callers hand it closures through a
 * locked queue and an eventfd, and its poll loop runs them, dispatches compositor events and moves
 * pipe data without blocking. A write comes back through a future the caller waits on for a
 * bounded time, and a read through a callback that WaylandPasteboard queues to its own thread. The
 * change count ties these together: a read is valid only while the count it was asked for is
 * current. The worker is joined before anything it uses is freed.
 */
#include "Clipboard/WaylandPasteboard.h"

#include "Clipboard/PasteboardTypeMap.h"
#include "Foundation/UnicodeText.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tambrel {

namespace {

using Clock = std::chrono::steady_clock;

// The secret hint is a word; anything larger is not what it claims to be.
constexpr int64_t smallFormatLimit = 64 * 1024;
// Bounds one read from an owner's pipe and one write to a reader's pipe.
constexpr qsizetype chunkSize = 64 * 1024;
// A program that asks for our contents and then stops reading them is given up on after this.
constexpr auto serveTimeout = std::chrono::seconds(10);

// Takes a pending SIGPIPE off the calling thread. That thread must have the signal blocked, as
// run() does, or it would be delivered before this is reached. The zero timeout makes sigtimedwait
// a poll: it returns the signal number while one is pending and -1 once there is none, which ends
// the loop.
void drainBrokenPipeSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec zero{0, 0};
    while (sigtimedwait(&set, nullptr, &zero) > 0) {
    }
}

} // namespace

// The worker side: the Wayland connection and everything that touches it.
class WaylandPasteboard::Connection
{
public:
    // Outcome of setSelection. No change count means the selection was not confirmed: the
    // connection was broken, or another program had already replaced our contents.
    struct WriteResult
    {
        std::optional<int64_t> changeCount;
        uint64_t source = 0; // 0 after a clear
    };

    // Null when there is no Wayland session, when the compositor offers no seat or no data-control
    // manager, or when a round trip fails.
    static std::unique_ptr<Connection> open(Timeouts timeouts);
    ~Connection();

    // Starts the worker; `changed` is called on the worker thread after each new selection, `lost`
    // once when the compositor ends the device or the connection breaks.
    void start(std::function<void()> changed, std::function<void()> lost);
    // This and activeSource() read atomics, so threads other than the worker may call them without
    // a lock.
    int64_t changeCount() const { return m_changeCount.load(); }
    uint64_t activeSource() const { return m_activeSource.load(); }
    const Timeouts& timeouts() const { return m_timeouts; }

    // `count` is the change count the caller saw. If the selection has moved on by the time the
    // worker gets to the job, or while it runs, `deliver` gets contents marked incomplete instead
    // of the newer ones.
    void read(const PasteboardReadRequest& request, int64_t count, std::function<void(PasteboardContents)> deliver);
    // From now on reads each new selection as soon as the compositor announces it, with
    // `request`; `deliver` gets each change read (on the worker thread), ours marked as ours.
    void readEachChange(const PasteboardReadRequest& request, std::function<void(PasteboardContents)> deliver);
    // Sets the selection to `formats` (a clear when empty); the future holds the outcome once the
    // compositor has confirmed it.
    std::future<WriteResult> setSelection(std::vector<std::pair<QByteArray, QByteArray>> formats);

private:
    // Owns its proxy. It is shared between m_newOffers, m_selection and the running read, so the
    // proxy is destroyed when the last of them lets go; that has to happen before the display is
    // disconnected.
    struct Offer
    {
        zwlr_data_control_offer_v1* proxy = nullptr;
        std::vector<QByteArray> types;
        ~Offer()
        {
            if (proxy)
                zwlr_data_control_offer_v1_destroy(proxy);
        }
    };

    // The bytes are kept for as long as the compositor may ask for them, since data is sent only
    // when some program pastes.
    struct Source
    {
        uint64_t id = 0;
        std::vector<std::pair<QByteArray, QByteArray>> formats;
    };

    // One paste being served. `offset` counts the bytes already written, and fd -1 marks a
    // finished transfer that dropExpired() will remove.
    struct Outgoing
    {
        int fd = -1;
        QByteArray data;
        qsizetype offset = 0;
        Clock::time_point deadline;
    };

    // One clipboard read, fetched a format at a time. Only the job at the front of m_reads makes
    // progress; the others wait with `started` false. An fd of 0 or more means that formats[next]
    // is being received into `buffer`.
    struct ReadJob
    {
        PasteboardReadRequest request;
        int64_t count = 0;
        std::function<void(PasteboardContents)> deliver;
        bool eachChange = false; // a read of a change as it happened
        // Set when a format other than the password manager hint went over its limit and was
        // skipped.
        bool leftOutForSize = false;
        bool started = false;
        std::shared_ptr<Offer> offer;
        std::vector<QByteArray> formats;
        size_t next = 0;
        std::map<QByteArray, QByteArray> fetched;
        std::optional<PasteboardTypeMap::FetchedSize> size; // set when the read starts
        int fd = -1; // the pipe of the format in flight
        QByteArray buffer;
        int64_t limit = 0;
        // Moves on with each chunk received, but never past `deadline`.
        Clock::time_point stepDeadline;
        // Fixed when the read starts, so time spent waiting in the queue does not count.
        Clock::time_point deadline;
    };

    explicit Connection(Timeouts timeouts) : m_timeouts(timeouts) {}

    // May be called from any thread; the job runs on the worker.
    void post(std::function<void()> job);
    void run();
    void runJobs();
    void advanceReads();
    // Removes the front job, so a reference to it must not be used afterwards. The same goes for
    // failRead().
    void finishRead(PasteboardContents contents);
    void failRead();
    void receiveData();
    void sendData(Outgoing& transfer);
    void dropExpired();
    // The device or the connection is gone: nothing is seen or set any more.
    void markBroken();

    static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void onGlobalRemove(void* data, wl_registry* registry, uint32_t name);
    static void onDataOffer(void* data, zwlr_data_control_device_v1* device, zwlr_data_control_offer_v1* offer);
    static void onSelection(void* data, zwlr_data_control_device_v1* device, zwlr_data_control_offer_v1* offer);
    static void onFinished(void* data, zwlr_data_control_device_v1* device);
    static void onPrimarySelection(void* data, zwlr_data_control_device_v1* device, zwlr_data_control_offer_v1* offer);
    static void onOfferType(void* data, zwlr_data_control_offer_v1* offer, const char* type);
    static void onSend(void* data, zwlr_data_control_source_v1* source, const char* type, int32_t fd);
    static void onCancelled(void* data, zwlr_data_control_source_v1* source);
    static void onSyncDone(void* data, wl_callback* callback, uint32_t serial);

    static const wl_registry_listener registryListener;
    static const zwlr_data_control_device_v1_listener deviceListener;
    static const zwlr_data_control_offer_v1_listener offerListener;
    static const zwlr_data_control_source_v1_listener sourceListener;
    static const wl_callback_listener syncListener;

    Timeouts m_timeouts;
    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    wl_seat* m_seat = nullptr;
    zwlr_data_control_manager_v1* m_manager = nullptr;
    zwlr_data_control_device_v1* m_device = nullptr;
    bool m_broken = false; // the connection failed or the seat went away

    std::atomic<int64_t> m_changeCount{0};
    // Set by setSelection, and zeroed when the source is cancelled or the connection breaks.
    std::atomic<uint64_t> m_activeSource{0}; // our contents the compositor still holds, else 0
    std::function<void()> m_changed;
    std::function<void()> m_lost;

    // Worker thread only (and the opening round trips before it starts).
    std::map<zwlr_data_control_offer_v1*, std::shared_ptr<Offer>> m_newOffers;
    // Null when the clipboard is empty or the device has ended.
    std::shared_ptr<Offer> m_selection;
    // Can hold more than one entry: a source we have replaced stays until the compositor cancels
    // it.
    std::map<zwlr_data_control_source_v1*, Source> m_sources;
    // Raised before use, so ids start at 1 and 0 is free to mean no source.
    uint64_t m_lastSourceID = 0;
    std::vector<Outgoing> m_outgoing;
    std::deque<ReadJob> m_reads;
    // What to do when the compositor answers each round trip started by setSelection.
    std::map<wl_callback*, std::function<void()>> m_syncs;
    std::optional<PasteboardReadRequest> m_eachChange;
    std::function<void(PasteboardContents)> m_eachChangeDelivery;
    // The counts of our own latest selections, newest last (a few are enough: a read of a change
    // ends as soon as the next one comes).
    std::deque<int64_t> m_ownCounts;

    // An eventfd that wakes the worker out of poll() when a job is posted.
    int m_wake = -1;
    // Guards m_jobs only. The rest is atomic, used by the worker alone, or set before the worker
    // starts.
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// The entries follow the order of the events in each protocol interface. libwayland keeps the
// pointer to a table rather than a copy, so the tables must outlive the proxies.
const wl_registry_listener WaylandPasteboard::Connection::registryListener = {onGlobal, onGlobalRemove};
const zwlr_data_control_device_v1_listener WaylandPasteboard::Connection::deviceListener = {
    onDataOffer, onSelection, onFinished, onPrimarySelection};
const zwlr_data_control_offer_v1_listener WaylandPasteboard::Connection::offerListener = {onOfferType};
const zwlr_data_control_source_v1_listener WaylandPasteboard::Connection::sourceListener = {onSend, onCancelled};
const wl_callback_listener WaylandPasteboard::Connection::syncListener = {onSyncDone};

std::unique_ptr<WaylandPasteboard::Connection> WaylandPasteboard::Connection::open(Timeouts timeouts)
{
    // With no name given, libwayland would otherwise fall back to its default socket name; an
    // unset or empty variable is taken here as no Wayland session.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return nullptr;
    // Each early return below leaves the cleanup to the destructor, which copes with a half-opened
    // connection because it checks which members were set and whether the thread was started.
    std::unique_ptr<Connection> connection(new Connection(timeouts));
    connection->m_display = wl_display_connect(nullptr);
    if (!connection->m_display)
        return nullptr;
    connection->m_registry = wl_display_get_registry(connection->m_display);
    wl_registry_add_listener(connection->m_registry, &registryListener, connection.get());
    // The round trip returns once the compositor has announced its globals, so onGlobal has bound
    // the manager and the seat by then if they exist.
    if (wl_display_roundtrip(connection->m_display) < 0 || !connection->m_manager || !connection->m_seat)
        return nullptr;
    // onSelection already runs during the next round trip, on the opening thread. No handler and
    // no m_eachChange are set yet, so it just stores the offer and raises the count.
    connection->m_device = zwlr_data_control_manager_v1_get_data_device(connection->m_manager, connection->m_seat);
    zwlr_data_control_device_v1_add_listener(connection->m_device, &deviceListener, connection.get());
    // The current selection arrives now: it is the starting point, not a change to capture.
    if (wl_display_roundtrip(connection->m_display) < 0 || connection->m_broken)
        return nullptr;
    // Non-blocking, so that neither a post nor the worker's read of the counter can hang.
    connection->m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (connection->m_wake < 0)
        return nullptr;
    return connection;
}

// Ends the worker first, after which the members can be touched without a lock. Reads that have
// not finished are dropped without calling their `deliver`.
WaylandPasteboard::Connection::~Connection()
{
    if (m_thread.joinable()) {
        // Set before the empty job is posted: the post wakes poll(), and the loop then finds the
        // flag set at its next check.
        m_stopping = true;
        post([] {});
        m_thread.join();
    }
    for (ReadJob& job : m_reads) {
        if (job.fd >= 0)
            ::close(job.fd);
    }
    // Jobs can hold the last reference to an offer, so they go while the display still exists, as
    // do the two offer members below.
    m_reads.clear();
    // Finished transfers have no entry here, because each pass of run() ends by removing them; the
    // descriptors left are open ones.
    for (Outgoing& transfer : m_outgoing)
        ::close(transfer.fd);
    m_newOffers.clear();
    m_selection.reset();
    for (auto& [proxy, source] : m_sources)
        zwlr_data_control_source_v1_destroy(proxy);
    for (auto& [callback, done] : m_syncs)
        wl_callback_destroy(callback);
    if (m_device)
        zwlr_data_control_device_v1_destroy(m_device);
    if (m_manager)
        zwlr_data_control_manager_v1_destroy(m_manager);
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display) {
        // The destroy requests above are only buffered until they are flushed.
        wl_display_flush(m_display);
        wl_display_disconnect(m_display);
    }
    if (m_wake >= 0)
        ::close(m_wake);
}

// Binds the first seat and the first manager announced; further ones are ignored, so on a
// compositor with several seats only the first one's clipboard is used.
void WaylandPasteboard::Connection::onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                                             uint32_t /*version*/)
{
    auto* self = static_cast<Connection*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->m_seat) {
        self->m_seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !self->m_manager) {
        // Version 1 is all we use: the regular selection.
        self->m_manager = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
}

// Needed although it does nothing, because libwayland aborts when an event has no handler. The end
// of the device is reported through onFinished.
void WaylandPasteboard::Connection::onGlobalRemove(void*, wl_registry*, uint32_t) {}

void WaylandPasteboard::Connection::onDataOffer(void* data, zwlr_data_control_device_v1*,
                                                zwlr_data_control_offer_v1* proxy)
{
    auto* self = static_cast<Connection*>(data);
    auto offer = std::make_shared<Offer>();
    offer->proxy = proxy;
    // The listener gets the raw Offer, which stays at its address while a shared_ptr holds it.
    // Destroying the Offer destroys the proxy too, so no type event can reach a freed one.
    zwlr_data_control_offer_v1_add_listener(proxy, &offerListener, offer.get());
    self->m_newOffers[proxy] = std::move(offer);
}

void WaylandPasteboard::Connection::onOfferType(void* data, zwlr_data_control_offer_v1*, const char* type)
{
    auto* offer = static_cast<Offer*>(data);
    const QByteArray name(type);
    // Keeps the order in which the types were announced and drops repeats.
    if (std::find(offer->types.begin(), offer->types.end(), name) == offer->types.end())
        offer->types.push_back(name);
}

// Runs for each new regular selection, our own included. A null proxy means the clipboard is now
// empty, and that counts as a change too.
void WaylandPasteboard::Connection::onSelection(void* data, zwlr_data_control_device_v1*,
                                                zwlr_data_control_offer_v1* proxy)
{
    auto* self = static_cast<Connection*>(data);
    std::shared_ptr<Offer> offer;
    if (proxy) {
        const auto found = self->m_newOffers.find(proxy);
        if (found != self->m_newOffers.end())
            offer = found->second;
    }
    // Offers are announced right before the selection that carries them; others are spent.
    self->m_newOffers.clear();
    // A read in progress keeps its own reference to the old offer until advanceReads() sees that
    // the count has moved and fails it.
    self->m_selection = std::move(offer);
    ++self->m_changeCount;
    // The new job goes behind older ones, but does not wait for them. If the count goes from 7 to
    // 8 while the read for 7 is in flight, the next advanceReads() fails that one as incomplete
    // and starts the read for 8.
    if (self->m_eachChange) {
        ReadJob job;
        job.request = *self->m_eachChange;
        job.count = self->m_changeCount.load();
        job.deliver = self->m_eachChangeDelivery;
        job.eachChange = true;
        self->m_reads.push_back(std::move(job));
    }
    if (self->m_changed)
        self->m_changed();
}

void WaylandPasteboard::Connection::onPrimarySelection(void* data, zwlr_data_control_device_v1*,
                                                       zwlr_data_control_offer_v1* proxy)
{
    // Not asked for (version 1); should one come, the regular selection is unchanged.
    auto* self = static_cast<Connection*>(data);
    // Drops the only reference, which destroys the offer's proxy.
    if (proxy)
        self->m_newOffers.erase(proxy);
}

// The change count stays as it is. Reads that have not started yet fail because m_broken is set.
void WaylandPasteboard::Connection::onFinished(void* data, zwlr_data_control_device_v1*)
{
    auto* self = static_cast<Connection*>(data);
    self->markBroken();
    self->m_selection.reset();
}

// Another program is pasting our contents. The descriptor is ours from here on: it either goes
// into m_outgoing or is closed at the end, so that a reader asking for an unknown type sees an
// immediate end of data.
void WaylandPasteboard::Connection::onSend(void* data, zwlr_data_control_source_v1* proxy, const char* type,
                                           int32_t fd)
{
    auto* self = static_cast<Connection*>(data);
    const auto source = self->m_sources.find(proxy);
    if (source != self->m_sources.end()) {
        for (const auto& [format, bytes] : source->second.formats) {
            if (format == type) {
                // A slow reader must not block the worker, which also serves the compositor and
                // the reads.
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
                // The byte array is shared, not duplicated, and keeps the data alive if the source
                // is cancelled during the transfer. The deadline is set once and progress does not
                // move it, so the whole transfer has to fit in serveTimeout.
                self->m_outgoing.push_back({fd, bytes, 0, Clock::now() + serveTimeout});
                return;
            }
        }
    }
    ::close(fd);
}

void WaylandPasteboard::Connection::onCancelled(void* data, zwlr_data_control_source_v1* proxy)
{
    auto* self = static_cast<Connection*>(data);
    const auto source = self->m_sources.find(proxy);
    if (source != self->m_sources.end()) {
        uint64_t expected = source->second.id;
        // Clears the id only if it is still this source's. When source 5 has replaced source 4,
        // the cancel for 4 arrives with m_activeSource already 5; the exchange expects 4, fails
        // and leaves 5 in place.
        self->m_activeSource.compare_exchange_strong(expected, 0);
        self->m_sources.erase(source);
    }
    zwlr_data_control_source_v1_destroy(proxy);
}

void WaylandPasteboard::Connection::onSyncDone(void* data, wl_callback* callback, uint32_t)
{
    auto* self = static_cast<Connection*>(data);
    const auto found = self->m_syncs.find(callback);
    std::function<void()> done;
    if (found != self->m_syncs.end()) {
        // Moved out and erased before it is called, so the map no longer refers to the callback
        // that is destroyed below.
        done = std::move(found->second);
        self->m_syncs.erase(found);
    }
    wl_callback_destroy(callback);
    if (done)
        done();
}

// Call once, after open(). The handlers are stored before the thread is created, so the worker
// sees them without a lock.
void WaylandPasteboard::Connection::start(std::function<void()> changed, std::function<void()> lost)
{
    m_changed = std::move(changed);
    m_lost = std::move(lost);
    m_thread = std::thread([this] { run(); });
}

void WaylandPasteboard::Connection::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    // The eventfd adds writes up, so several posts may cause a single wake-up; runJobs() therefore
    // empties the whole queue.
    const uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
}

void WaylandPasteboard::Connection::runJobs()
{
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(m_mutex);
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Run outside the lock, so other threads can post meanwhile and a job may itself post.
        job();
    }
}

void WaylandPasteboard::Connection::read(const PasteboardReadRequest& request, int64_t count,
                                         std::function<void(PasteboardContents)> deliver)
{
    post([this, request, count, deliver = std::move(deliver)]() mutable {
        ReadJob job;
        job.request = request;
        job.count = count;
        job.deliver = std::move(deliver);
        m_reads.push_back(std::move(job));
    });
}

// The selection held at the time is not read, only those announced after the job has run. A later
// call replaces both the request and the receiver.
void WaylandPasteboard::Connection::readEachChange(const PasteboardReadRequest& request,
                                                   std::function<void(PasteboardContents)> deliver)
{
    post([this, request, deliver = std::move(deliver)]() mutable {
        m_eachChange = request;
        m_eachChangeDelivery = std::move(deliver);
    });
}

// Callable from any thread; the work is done in a posted job and finished in the sync callback.
// The promise is shared because std::function needs closures that can be copied.
std::future<WaylandPasteboard::Connection::WriteResult>
WaylandPasteboard::Connection::setSelection(std::vector<std::pair<QByteArray, QByteArray>> formats)
{
    auto promise = std::make_shared<std::promise<WriteResult>>();
    std::future<WriteResult> result = promise->get_future();
    post([this, promise, formats = std::move(formats)]() mutable {
        if (m_broken) {
            promise->set_value({});
            return;
        }
        // Compared with the count after the round trip to tell whether the compositor announced
        // our change.
        const int64_t before = m_changeCount;
        zwlr_data_control_source_v1* proxy = nullptr;
        uint64_t id = 0;
        if (!formats.empty()) {
            proxy = zwlr_data_control_manager_v1_create_data_source(m_manager);
            zwlr_data_control_source_v1_add_listener(proxy, &sourceListener, this);
            for (const auto& [format, bytes] : formats)
                zwlr_data_control_source_v1_offer(proxy, format.constData());
            id = ++m_lastSourceID;
            m_sources[proxy] = Source{id, std::move(formats)};
        }
        // A null source is the protocol's way to empty the selection.
        zwlr_data_control_device_v1_set_selection(m_device, proxy);
        // Set before the compositor confirms, so that a cancel arriving ahead of the round trip's
        // answer zeroes it and the check in the sync callback notices.
        m_activeSource = id;
        // The compositor announces the new selection to every device, this one included, before
        // it answers the round trip: the count then includes our own change.
        wl_callback* callback = wl_display_sync(m_display);
        wl_callback_add_listener(callback, &syncListener, this);
        m_syncs[callback] = [this, promise, before, id] {
            // For a clear there is no source to lose, so only a broken connection makes it fail.
            if (m_broken || (id != 0 && m_activeSource != id)) {
                promise->set_value({});
                return;
            }
            // A confirmed change must give a new count even if no selection event came. With 4
            // before the request, an announced change has already made it 5; without one it is
            // raised to 5 here, which also ends reads asked for under 4.
            if (m_changeCount == before)
                ++m_changeCount;
            // Our request and this round trip came one right after the other, so the last
            // selection announced before it is ours.
            if (id != 0) {
                m_ownCounts.push_back(m_changeCount.load());
                while (m_ownCounts.size() > 8)
                    m_ownCounts.pop_front();
            }
            promise->set_value({m_changeCount.load(), id});
        };
    });
    return result;
}

// Ends the front job, which must exist, and hands over its result. `deliver` is moved out and the
// job removed before the call, so the queue is already in order when it runs.
void WaylandPasteboard::Connection::finishRead(PasteboardContents contents)
{
    ReadJob& job = m_reads.front();
    if (job.fd >= 0)
        ::close(job.fd);
    contents.changeCount = job.count;
    if (job.eachChange) {
        contents.ownContents =
            std::find(m_ownCounts.begin(), m_ownCounts.end(), job.count) != m_ownCounts.end();
    }
    std::function<void(PasteboardContents)> deliver = std::move(job.deliver);
    m_reads.pop_front();
    deliver(std::move(contents));
}

// Used for a changed selection, a broken connection, a stalled owner and pipe errors alike; the
// receiver sees one status for all of them.
void WaylandPasteboard::Connection::failRead()
{
    PasteboardContents incomplete;
    incomplete.status = PasteboardContents::Status::incomplete;
    finishRead(std::move(incomplete));
}

// Pushes the front read forward until a format is in flight or the queue is empty. Jobs that end
// at once, by failing or finding nothing to fetch, are taken off and the next is tried in the same
// call.
void WaylandPasteboard::Connection::advanceReads()
{
    while (!m_reads.empty()) {
        ReadJob& job = m_reads.front();
        if (job.count != m_changeCount.load()) {
            // The selection changed under the read: what it would give may already be the next
            // owner's, and an old owner that stalls must not hold up the read of the new one.
            failRead();
            continue;
        }
        if (job.fd >= 0)
            return; // a format is in flight
        if (!job.started) {
            job.started = true;
            job.deadline = Clock::now() + m_timeouts.total;
            if (m_broken) {
                failRead();
                continue;
            }
            // The count matched just above, so this is the selection the caller asked about.
            job.offer = m_selection;
            if (!job.offer) {
                // An empty clipboard is a complete answer, not a failure.
                finishRead({});
                continue;
            }
            job.formats = PasteboardTypeMap::formatsToFetch(job.offer->types, job.request.types);
            job.size.emplace(job.request.totalLimit);
        }
        // Also reached straight away when none of the offered types is wanted.
        if (job.next == job.formats.size()) {
            PasteboardContents contents = PasteboardTypeMap::assemble(job.offer->types, job.fetched, job.request);
            contents.leftOutForSize = contents.leftOutForSize || job.leftOutForSize;
            finishRead(std::move(contents));
            continue;
        }
        int fds[2];
        // Non-blocking so that receiveData() can stop at EAGAIN, and close-on-exec so that a child
        // process does not hold the writing end open and keep the transfer from ending.
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            failRead();
            continue;
        }
        const QByteArray& format = job.formats[job.next];
        // The request carries a copy of the writing end; ours is closed so that the owner's close
        // ends the transfer.
        zwlr_data_control_offer_v1_receive(job.offer->proxy, format.constData(), fds[1]);
        ::close(fds[1]);
        // The receive request may still sit in libwayland's buffer; run() flushes it before it
        // polls this descriptor.
        job.fd = fds[0];
        job.buffer.clear();
        job.limit = format == PasteboardTypes::passwordManagerHint ? smallFormatLimit : job.request.perRepresentationLimit;
        // With a step of 2 s and 1 s left of the total, the step ends after 1 s.
        job.stepDeadline = std::min(Clock::now() + m_timeouts.step, job.deadline);
        return;
    }
}

// Takes what the pipe holds for the format in flight, until it is empty, closed, over the limit or
// broken. The front job must have an open fd. When a format ends, the next one is started by
// advanceReads() in the loop's next pass.
void WaylandPasteboard::Connection::receiveData()
{
    ReadJob& job = m_reads.front();
    char chunk[chunkSize];
    for (;;) {
        const ssize_t got = ::read(job.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return;
        if (got < 0) {
            failRead();
            return;
        }
        if (got == 0) {
            // The owner closed its end: the format is complete.
            ::close(job.fd);
            job.fd = -1;
            // The total over all formats is exceeded, which ends the whole read, unlike the limit
            // for a single format below.
            if (!job.size->add(job.formats[job.next], job.buffer.size())) {
                PasteboardContents over;
                over.status = PasteboardContents::Status::overTotalLimit;
                finishRead(std::move(over));
                return;
            }
            job.fetched.emplace(job.formats[job.next], std::move(job.buffer));
            job.buffer = QByteArray();
            ++job.next;
            return;
        }
        // Exactly the limit is still accepted. For the hint, 65536 bytes pass, since 0 + 65536 is
        // not greater than 65536; one more byte makes 65537 and the format is dropped.
        if (job.buffer.size() + got > job.limit) {
            // Over the bound: abandoned, and left out like a format that is not offered.
            ::close(job.fd);
            job.fd = -1;
            // An oversized hint is ignored and not reported, since no contents were lost.
            job.leftOutForSize = job.leftOutForSize || job.formats[job.next] != PasteboardTypes::passwordManagerHint;
            job.buffer = QByteArray();
            ++job.next;
            return;
        }
        job.buffer.append(chunk, got);
        // The owner is answering: the step time counts from its latest data.
        job.stepDeadline = std::min(Clock::now() + m_timeouts.step, job.deadline);
    }
}

// Writes until the pipe is full or the data is out, and carries on from `offset` when poll()
// reports room again. Closing the descriptor tells the reader that the data is complete; empty
// data is closed at once.
void WaylandPasteboard::Connection::sendData(Outgoing& transfer)
{
    while (transfer.offset < transfer.data.size()) {
        const qsizetype left = transfer.data.size() - transfer.offset;
        const ssize_t put = ::write(transfer.fd, transfer.data.constData() + transfer.offset,
                                    static_cast<size_t>(std::min(left, chunkSize)));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno == EAGAIN)
            return;
        if (put < 0) {
            // The failed write left a blocked SIGPIPE pending on this thread; it is consumed here
            // rather than left behind.
            if (errno == EPIPE)
                drainBrokenPipeSignal();
            break; // the reader went away
        }
        transfer.offset += put;
    }
    ::close(transfer.fd);
    // Only marked, not erased, because run() is walking m_outgoing by index; dropExpired() removes
    // it.
    transfer.fd = -1;
}

// Ends transfers past their deadline, removes these and the finished ones, and fails a read whose
// owner has gone quiet. The next read then starts in the loop's next pass.
void WaylandPasteboard::Connection::dropExpired()
{
    const Clock::time_point now = Clock::now();
    for (Outgoing& transfer : m_outgoing) {
        if (transfer.fd >= 0 && now >= transfer.deadline) {
            ::close(transfer.fd);
            transfer.fd = -1;
        }
    }
    m_outgoing.erase(std::remove_if(m_outgoing.begin(), m_outgoing.end(),
                                    [](const Outgoing& transfer) { return transfer.fd < 0; }),
                     m_outgoing.end());
    if (!m_reads.empty() && m_reads.front().fd >= 0 && now >= m_reads.front().stepDeadline)
        failRead(); // the owner stalled
}

// May be called repeatedly; m_lost runs the first time only. During opening no handler is set yet,
// and open() checks m_broken instead.
void WaylandPasteboard::Connection::markBroken()
{
    const bool first = !m_broken;
    m_broken = true;
    m_activeSource = 0;
    if (first && m_lost)
        m_lost();
}

void WaylandPasteboard::Connection::run()
{
    // A reader that goes away while we serve it must not end the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // The mask applies to this thread alone, so the rest of the process keeps its own SIGPIPE
    // handling.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    while (!m_stopping) {
        // Jobs and reads come first because they queue requests, and the flush below must send
        // those before poll() goes to sleep.
        runJobs();
        advanceReads();

        bool reading = false;
        if (!m_broken) {
            bool prepared = true;
            // Fails while events are still queued, so these are dispatched until the queue is
            // empty. Polling with events left undispatched could sleep on data that has already
            // been read.
            while (wl_display_prepare_read(m_display) != 0) {
                if (wl_display_dispatch_pending(m_display) < 0) {
                    prepared = false;
                    markBroken();
                    break;
                }
            }
            // From here a prepared read must be matched by either wl_display_read_events or
            // wl_display_cancel_read.
            reading = prepared;
            // EAGAIN means the socket is full; what is left stays buffered for a later pass.
            if (prepared && wl_display_flush(m_display) < 0 && errno != EAGAIN) {
                wl_display_cancel_read(m_display);
                reading = false;
                markBroken();
            }
        }
        if (m_broken) {
            // Whatever was waiting for the compositor gets no answer any more.
            std::map<wl_callback*, std::function<void()>> syncs;
            // Each closure finds m_broken set and resolves its promise without a count, so a
            // caller waiting in write() or clear() returns now instead of at its timeout. The map
            // is swapped out first, so it is not changed while being walked.
            syncs.swap(m_syncs);
            for (auto& [callback, done] : syncs)
                done();
        }

        // The order matters below: the wake descriptor at 0, the display at 1 when reading, then
        // one entry per transfer from firstTransfer on, and the read pipe last.
        std::vector<pollfd> fds;
        fds.push_back({m_wake, POLLIN, 0});
        if (reading)
            fds.push_back({wl_display_get_fd(m_display), POLLIN, 0});
        const size_t firstTransfer = fds.size();
        for (const Outgoing& transfer : m_outgoing)
            fds.push_back({transfer.fd, POLLOUT, 0});
        const bool receiving = !m_reads.empty() && m_reads.front().fd >= 0;
        if (receiving)
            fds.push_back({m_reads.front().fd, POLLIN, 0});

        Clock::time_point wakeAt = Clock::time_point::max();
        for (const Outgoing& transfer : m_outgoing)
            wakeAt = std::min(wakeAt, transfer.deadline);
        if (receiving)
            wakeAt = std::min(wakeAt, m_reads.front().stepDeadline);
        int timeout = -1;
        if (wakeAt != Clock::time_point::max()) {
            // Rounded up: with 0.4 ms left, rounding down would give 0 and the loop would spin
            // until the deadline. A deadline already past gives 0, and a long wait is cut at 60000
            // ms, after which the loop simply works it out again.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<int64_t>(left, 0, 60000));
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout);

        if (reading) {
            if (ready > 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP))) {
                if (wl_display_read_events(m_display) < 0) {
                    markBroken();
                }
            } else {
                // On a timeout or a wake-up for something else, the prepared read has to be given
                // back.
                wl_display_cancel_read(m_display);
            }
            // Runs the event handlers. They may append to m_outgoing and m_reads but do not remove
            // from them, so the positions polled above still match.
            if (!m_broken && wl_display_dispatch_pending(m_display) < 0) {
                markBroken();
            }
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            // Resets the eventfd's counter. A post made before this is not lost, since runJobs()
            // looks at the queue itself at the start of the next pass.
            uint64_t count = 0;
            (void)!::read(m_wake, &count, sizeof count);
        }
        if (ready > 0) {
            // onSend may have added transfers that were not polled. With one transfer and the read
            // pipe polled and one transfer added, this gives 2; the new entry then lines up with
            // the pipe's slot, and comparing the descriptors skips it.
            const size_t transfers = std::min(m_outgoing.size(), fds.size() - firstTransfer);
            for (size_t i = 0; i < transfers; ++i) {
                if (fds[firstTransfer + i].revents && m_outgoing[i].fd == fds[firstTransfer + i].fd)
                    sendData(m_outgoing[i]);
            }
            if (receiving && (fds.back().revents & (POLLIN | POLLERR | POLLHUP)) && !m_reads.empty() &&
                m_reads.front().fd == fds.back().fd)
                receiveData();
        }
        dropExpired();
    }
}

std::unique_ptr<WaylandPasteboard> WaylandPasteboard::create(Timeouts timeouts)
{
    std::unique_ptr<Connection> connection = Connection::open(timeouts);
    if (!connection)
        return nullptr;
    return std::unique_ptr<WaylandPasteboard>(new WaylandPasteboard(std::move(connection)));
}

WaylandPasteboard::WaylandPasteboard(std::unique_ptr<Connection> connection)
    : m_connection(std::move(connection)), m_changesRead(this, maxKeptChanges)
{
    // The worker's notices run the handler set at that moment, on the main thread.
    const auto onMainThread = [this](std::function<void()> WaylandPasteboard::*handler) {
        return [this, handler] {
            QMetaObject::invokeMethod(
                this,
                [this, handler] {
                    if (this->*handler)
                        (this->*handler)();
                },
                Qt::QueuedConnection);
        };
    };
    // Started last, when the members its notices refer to exist.
    m_connection->start(onMainThread(&WaylandPasteboard::m_changeHandler),
                        onMainThread(&WaylandPasteboard::m_lostHandler));
}

bool WaylandPasteboard::readEachChange(const PasteboardReadRequest& request, std::function<void()> changesRead)
{
    m_changesRead.setHandler(std::move(changesRead));
    // This callback runs on the worker, whereas takeChangesRead() runs on the caller's thread.
    m_connection->readEachChange(request, [this](PasteboardContents contents) {
        // A read the next copy cut short gave nothing of this one.
        if (contents.status == PasteboardContents::Status::incomplete)
            return;
        m_changesRead.add(std::move(contents));
    });
    return true;
}

std::vector<PasteboardContents> WaylandPasteboard::takeChangesRead()
{
    return m_changesRead.take();
}

WaylandPasteboard::~WaylandPasteboard()
{
    m_connection.reset(); // the worker ends before anything it posts to is gone
}

int64_t WaylandPasteboard::changeCount() const
{
    return m_connection->changeCount();
}

// Asks for the selection current at the time of the call. `done` is not called if `context` is
// null or destroyed before the result arrives.
void WaylandPasteboard::read(const PasteboardReadRequest& request, QObject* context,
                             std::function<void(PasteboardContents)> done)
{
    QPointer<QObject> guard(context);
    m_connection->read(request, changeCount(), [this, guard, done = std::move(done)](PasteboardContents contents) {
        // Posted to this object, which outlives the worker; the caller's context is checked on the
        // main thread, where it lives.
        QMetaObject::invokeMethod(
            this,
            [guard, done, contents = std::move(contents)]() mutable {
                if (guard)
                    done(std::move(contents));
            },
            Qt::QueuedConnection);
    });
}

// Blocks the caller until the compositor confirms or the confirm timeout passes. `acceptedItems`
// is filled in even when the write fails.
std::optional<int64_t> WaylandPasteboard::write(const std::vector<PasteboardItem>& items,
                                                const PasteboardWriteOptions& options, std::vector<bool>* acceptedItems)
{
    PasteboardTypeMap::WritePlan plan = PasteboardTypeMap::formatsForWrite(items, options);
    if (acceptedItems)
        *acceptedItems = plan.acceptedItems;
    // With nothing accepted the clipboard is left alone, and so is the record of our previous
    // write.
    if (std::find(plan.acceptedItems.begin(), plan.acceptedItems.end(), true) == plan.acceptedItems.end())
        return std::nullopt;
    std::vector<std::pair<QByteArray, QByteArray>> formats;
    std::optional<QString> text;
    for (const auto& [format, bytes] : plan.formats) {
        formats.emplace_back(format.toUtf8(), bytes);
        if (format == QLatin1String("text/plain"))
            text = UnicodeText::fromUtf8(bytes);
    }
    // Some Wayland programs look for text under its X11 name. Only the UTF-8 one: "STRING" is
    // Latin-1 to X11 programs (XWayland hands the name on as it stands) and "TEXT" names no
    // encoding; XWayland offers our UTF-8 text types to X11 programs as UTF8_STRING itself.
    if (text)
        formats.emplace_back("UTF8_STRING", text->toUtf8());
    // Forgotten before the attempt, so that after a failed write holdsWritten() does not answer
    // for the old contents.
    m_writtenSource = 0;
    m_writtenText.reset();
    std::future<Connection::WriteResult> pending = m_connection->setSelection(std::move(formats));
    // Giving up here does not withdraw the request: the worker holds its own reference to the
    // promise, and the selection may still take effect. It just is not recorded as ours.
    if (pending.wait_for(m_connection->timeouts().confirm) != std::future_status::ready)
        return std::nullopt;
    const Connection::WriteResult result = pending.get();
    if (!result.changeCount)
        return std::nullopt;
    m_writtenSource = result.source;
    m_writtenText = text;
    return result.changeCount;
}

std::optional<int64_t> WaylandPasteboard::clear()
{
    m_writtenSource = 0;
    m_writtenText.reset();
    // An empty selection set through the manager empties the clipboard whoever owned it; without
    // the compositor's word it may still hold what it held.
    std::future<Connection::WriteResult> pending = m_connection->setSelection({});
    if (pending.wait_for(m_connection->timeouts().confirm) == std::future_status::ready) {
        // Confirmed, but the count can still be absent if the connection broke.
        if (const auto count = pending.get().changeCount)
            return *count;
    }
    return std::nullopt;
}

bool WaylandPasteboard::holdsWritten() const
{
    // The test for 0 is needed because activeSource() is 0 as well when nothing is ours. After a
    // write recorded as source 5, a copy elsewhere cancels it, activeSource() becomes 0 and this
    // turns false.
    return m_writtenSource != 0 && m_connection->activeSource() == m_writtenSource;
}

bool WaylandPasteboard::holdsOwnContents() const
{
    if (holdsWritten())
        return true;
    // Our windows copy through Qt's own clipboard (on XWayland); without an application object to
    // ask, the contents may be ours.
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return application == nullptr || QGuiApplication::clipboard()->ownsClipboard();
}

// Answers from memory, without a read through the compositor. Also empty when our last write had
// no text/plain format.
std::optional<QString> WaylandPasteboard::ownedPlainText() const
{
    if (!holdsWritten())
        return std::nullopt;
    return m_writtenText;
}

} // namespace tambrel
