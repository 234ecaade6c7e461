#include "Clipboard/X11Pasteboard.h"

#include "Clipboard/PasteboardTypeMap.h"
#include "Foundation/UnicodeText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <future>

namespace tambrel {

std::unique_ptr<X11Pasteboard> X11Pasteboard::create(X11SelectionReader::Timeouts timeouts)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto probe = XcbConnection::open();
    auto reader = X11SelectionReader::open({}, timeouts);
    if (!probe || !reader)
        return nullptr;
    return std::unique_ptr<X11Pasteboard>(
        new X11Pasteboard(QGuiApplication::clipboard(), std::move(probe), std::move(reader)));
}

X11Pasteboard::X11Pasteboard(QClipboard* clipboard, std::unique_ptr<XcbConnection> probe,
                             std::unique_ptr<X11SelectionReader> reader)
    : m_clipboard(clipboard), m_probe(std::move(probe)), m_reader(std::move(reader)),
      m_changesRead(this, maxKeptChanges, maxKeptBytes)
{
    m_clipboardAtom = m_probe->atom("CLIPBOARD");
    connect(m_clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            ++m_changeCount;
    });
    m_worker = std::thread([this] { runWorker(); });
}

X11Pasteboard::~X11Pasteboard()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    m_worker.join();
}

void X11Pasteboard::runWorker()
{
    // How long the worker listens for new owners before it looks for jobs again.
    constexpr std::chrono::milliseconds listen{50};
    for (;;) {
        std::function<void()> job;
        std::optional<PasteboardReadRequest> eachChange;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty() || m_eachChangeRequest; });
            if (m_stopping)
                return;
            if (!m_jobs.empty()) {
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            } else {
                eachChange = m_eachChangeRequest;
            }
        }
        if (job) {
            job();
            continue;
        }
        // One change at a time, each handed over as soon as it is read: copies that keep coming
        // faster than they can be read neither hold back the ones read nor the jobs.
        std::optional<X11SelectionReader::ChangeRead> change =
            m_reader->readChange(*eachChange, listen, [this] { return m_stopping.load(); });
        if (!change)
            continue;
        change->contents.changeCount = m_changeCount.load();
        m_changesRead.add(std::move(change->contents));
    }
}

bool X11Pasteboard::readEachChange(const PasteboardReadRequest& request, std::function<void()> changesRead)
{
    // The server reports new owners to the worker's connection; the worker asks for the reports
    // itself, as it alone uses that connection.
    auto watching = std::make_shared<std::promise<bool>>();
    std::future<bool> watched = watching->get_future();
    xcb_window_t ownProgram = XCB_WINDOW_NONE;
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        ownProgram = xcb_get_setup(x11->connection())->resource_id_base;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back([this, watching, ownProgram, request] {
            if (ownProgram != XCB_WINDOW_NONE)
                m_reader->setOwnProgram(ownProgram);
            const bool ok = m_reader->watchOwners();
            if (ok) {
                std::lock_guard lock(m_mutex);
                m_eachChangeRequest = request;
            }
            watching->set_value(ok);
        });
    }
    m_wake.notify_one();
    if (!watched.get())
        return false;
    m_changesRead.setHandler(std::move(changesRead));
    return true;
}

bool X11Pasteboard::leaveCompositorCopiesOut()
{
    const auto check = m_probe->cardinalProperty(m_probe->root(), m_probe->atom("_NET_SUPPORTING_WM_CHECK"),
                                                 XCB_ATOM_WINDOW);
    if (!check || *check == XCB_WINDOW_NONE)
        return false;
    const xcb_window_t standIn = *check;
    m_standInProgram = standIn & ~xcb_get_setup(m_probe->get())->resource_id_mask;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back([this, standIn] { m_reader->setStandInProgram(standIn); });
    }
    m_wake.notify_one();
    return true;
}

bool X11Pasteboard::passedOnToWayland() const
{
    const xcb_window_t owner = currentOwner();
    if (owner == XCB_WINDOW_NONE)
        return false;
    if (m_standInProgram && (owner & ~xcb_get_setup(m_probe->get())->resource_id_mask) == *m_standInProgram)
        return false;
    const auto active =
        m_probe->cardinalProperty(m_probe->root(), m_probe->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    return active && *active != XCB_WINDOW_NONE;
}

std::vector<PasteboardContents> X11Pasteboard::takeChangesRead()
{
    return m_changesRead.take();
}

void X11Pasteboard::read(const PasteboardReadRequest& request, QObject* context,
                         std::function<void(PasteboardContents)> done)
{
    const int64_t count = m_changeCount.load();
    QPointer<QObject> guard(context);
    auto job = [this, request, count, guard, done = std::move(done)]() mutable {
        PasteboardContents contents =
            m_reader->read(request, [this, count] { return m_stopping.load() || m_changeCount.load() != count; });
        contents.changeCount = count;
        // Posted to this object, which outlives the worker; the caller's context is checked on the
        // main thread, where it lives.
        QMetaObject::invokeMethod(
            this,
            [guard, done = std::move(done), contents = std::move(contents)]() mutable {
                if (guard)
                    done(std::move(contents));
            },
            Qt::QueuedConnection);
    };
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

std::optional<int64_t> X11Pasteboard::write(const std::vector<PasteboardItem>& items,
                                            const PasteboardWriteOptions& options, std::vector<bool>* acceptedItems)
{
    PasteboardTypeMap::WritePlan plan = PasteboardTypeMap::formatsForWrite(items, options);
    if (acceptedItems)
        *acceptedItems = plan.acceptedItems;
    if (std::find(plan.acceptedItems.begin(), plan.acceptedItems.end(), true) == plan.acceptedItems.end())
        return std::nullopt;
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : plan.formats)
        data->setData(format, bytes);
    return take(data);
}

std::optional<int64_t> X11Pasteboard::take(QMimeData* data)
{
    const int64_t before = m_changeCount;
    const xcb_window_t ownerBefore = currentOwner();
    m_clipboard->setMimeData(data, QClipboard::Clipboard); // takes ownership
    const xcb_window_t ownerAfter = currentOwner();
    // Qt's owner window is the one that took over from another owner; once known, it is checked.
    const bool took = ownerAfter != XCB_WINDOW_NONE &&
                      (m_ownerWindow != XCB_WINDOW_NONE ? ownerAfter == m_ownerWindow : ownerAfter != ownerBefore);
    if (!took) {
        m_written = nullptr;
        return std::nullopt;
    }
    m_ownerWindow = ownerAfter;
    m_written = data;
    if (m_changeCount == before) // the platform reports its own changes synchronously; be sure
        ++m_changeCount;
    return m_changeCount;
}

std::optional<int64_t> X11Pasteboard::clear()
{
    const int64_t before = m_changeCount;
    // Qt gives up only what it owns; while another application owns the clipboard it ignores the
    // clear, and that application's contents would stay. Then the clipboard is taken with nothing
    // in it: an owner that offers no data is an empty clipboard, also for clipboard managers that
    // refill a clipboard left without an owner.
    if (weOwn() || currentOwner() == XCB_WINDOW_NONE) {
        m_clipboard->clear(QClipboard::Clipboard);
        m_written = nullptr;
        if (m_changeCount == before)
            ++m_changeCount;
        return m_changeCount;
    }
    const std::optional<int64_t> taken = take(new QMimeData);
    m_written = nullptr;
    return taken;
}

xcb_window_t X11Pasteboard::currentOwner() const
{
    xcb_connection_t* c = m_probe->get();
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, m_clipboardAtom), nullptr);
    const xcb_window_t owner = reply ? reply->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    free(reply);
    return owner;
}

bool X11Pasteboard::weOwn() const
{
    return m_ownerWindow != XCB_WINDOW_NONE && currentOwner() == m_ownerWindow;
}

bool X11Pasteboard::holdsOwnContents() const
{
    // Qt learns that another program took the clipboard from the same events that move the change
    // count, so the answer is as current as the count.
    return m_clipboard->ownsClipboard();
}

std::optional<QString> X11Pasteboard::ownedPlainText() const
{
    if (!m_written || !weOwn() || m_clipboard->mimeData(QClipboard::Clipboard) != m_written)
        return std::nullopt;
    if (!m_written->hasFormat(QStringLiteral("text/plain")))
        return std::nullopt;
    return UnicodeText::fromUtf8(m_written->data(QStringLiteral("text/plain")));
}

} // namespace tambrel
