#include "Clipboard/X11SelectionReader.h"

#include "Clipboard/PasteboardTypeMap.h"

#include <xcb/xfixes.h>

#include <algorithm>
#include <set>

namespace tambrel {

namespace {

// TARGETS and the secret hint are small; anything larger is not what it claims to be.
constexpr int64_t smallFormatLimit = 64 * 1024;

// An owner that left this many requests unanswered is stuck: asking it again would only keep
// another window for it.
constexpr size_t mostUnansweredPerOwner = 3;

} // namespace

std::unique_ptr<X11SelectionReader> X11SelectionReader::open(const std::string& display, Timeouts timeouts)
{
    auto connection = XcbConnection::open(display);
    if (!connection)
        return nullptr;
    std::unique_ptr<X11SelectionReader> reader(new X11SelectionReader(std::move(connection), timeouts));
    if (!reader->createRequestor())
        return nullptr;
    return reader;
}

X11SelectionReader::X11SelectionReader(std::unique_ptr<XcbConnection> connection, Timeouts timeouts)
    : m_connection(std::move(connection)), m_timeouts(timeouts)
{
    m_clipboard = m_connection->atom("CLIPBOARD");
    m_targets = m_connection->atom("TARGETS");
    m_incr = m_connection->atom("INCR");
    m_property = m_connection->atom("TAMBREL_SELECTION");
    m_resourceIdMask = xcb_get_setup(m_connection->get())->resource_id_mask;
}

X11SelectionReader::~X11SelectionReader()
{
    xcb_connection_t* c = m_connection->get();
    for (const RetiredRequestor& retired : m_retired)
        xcb_destroy_window(c, retired.window);
    if (m_window != XCB_WINDOW_NONE)
        xcb_destroy_window(c, m_window);
    xcb_flush(c);
}

bool X11SelectionReader::createRequestor()
{
    xcb_connection_t* c = m_connection->get();
    m_window = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    const auto cookie = xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, m_window, m_connection->root(), -10, -10, 1,
                                                  1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                                  XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
        free(error);
        m_window = XCB_WINDOW_NONE;
        return false;
    }
    return true;
}

// An abandoned transfer may still deliver late answers or chunks to the old window; a fresh
// window keeps them apart from the next transfer. The old one stays until its owner is done with
// it: destroying it under an owner that is still answering makes that owner's writes fail.
void X11SelectionReader::retireRequestor(bool incremental)
{
    if (m_window != XCB_WINDOW_NONE)
        m_retired.push_back(RetiredRequestor{m_window, m_askedOwners, m_askedAt, Clock::now(), incremental});
    m_window = XCB_WINDOW_NONE;
    m_askedOwners = {};
    (void)createRequestor();
}

void X11SelectionReader::destroyRetired(std::deque<RetiredRequestor>::iterator retired)
{
    xcb_destroy_window(m_connection->get(), retired->window);
    xcb_flush(m_connection->get());
    m_retired.erase(retired);
}

// An owner's window lives as long as the owner serves the clipboard from it; once it is gone,
// nothing answers on its behalf any more. (A window id the server hands out again later only
// keeps a retired window longer.)
void X11SelectionReader::pruneRetired()
{
    if (m_retired.empty())
        return;
    xcb_connection_t* c = m_connection->get();
    std::map<xcb_window_t, xcb_get_window_attributes_cookie_t> asked;
    for (const RetiredRequestor& retired : m_retired) {
        for (const xcb_window_t owner : retired.askedOwners) {
            if (owner != XCB_WINDOW_NONE && !asked.count(owner))
                asked.emplace(owner, xcb_get_window_attributes(c, owner));
        }
    }
    std::set<xcb_window_t> gone;
    for (const auto& [owner, cookie] : asked) {
        xcb_generic_error_t* error = nullptr;
        xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(c, cookie, &error);
        // Only the server's word that the window does not exist counts: a lost connection proves
        // nothing (and ends every read anyway).
        if (!reply && error && error->error_code == XCB_WINDOW) // BadWindow
            gone.insert(owner);
        free(reply);
        free(error);
    }
    for (auto retired = m_retired.begin(); retired != m_retired.end();) {
        const bool answerable =
            std::any_of(retired->askedOwners.begin(), retired->askedOwners.end(),
                        [&](xcb_window_t owner) { return owner != XCB_WINDOW_NONE && !gone.count(owner); });
        if (answerable) {
            ++retired;
            continue;
        }
        xcb_destroy_window(c, retired->window);
        retired = m_retired.erase(retired);
    }
    xcb_flush(c);
}

size_t X11SelectionReader::unansweredBy(xcb_window_t owner) const
{
    return static_cast<size_t>(
        std::count_if(m_retired.begin(), m_retired.end(), [&](const RetiredRequestor& r) {
            return std::any_of(r.askedOwners.begin(), r.askedOwners.end(), [&](xcb_window_t asked) {
                return asked != XCB_WINDOW_NONE && programOf(asked) == programOf(owner);
            });
        }));
}

bool X11SelectionReader::watchOwners()
{
    xcb_connection_t* c = m_connection->get();
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!extension || !extension->present)
        return false;
    xcb_xfixes_query_version_reply_t* version =
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 1, 0), nullptr);
    if (!version)
        return false;
    free(version);
    const auto cookie = xcb_xfixes_select_selection_input_checked(
        c, m_connection->root(), m_clipboard, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
        free(error);
        return false;
    }
    m_ownerEvent = static_cast<uint8_t>(extension->first_event + XCB_XFIXES_SELECTION_NOTIFY);
    return true;
}

bool X11SelectionReader::takeOwnerEvent(const xcb_generic_event_t* event)
{
    if (m_ownerEvent == 0 || (event->response_type & 0x7f) != m_ownerEvent)
        return false;
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->selection == m_clipboard) {
        m_ownerChanges.push_back(OwnerChange{notify->owner, notify->selection_timestamp});
        noteOwnerChange(notify->sequence);
    }
    return true;
}

void X11SelectionReader::noteOwnerChange(uint16_t sequence)
{
    if (m_readChangedAt)
        return;
    if (m_readAsReported || (m_readFrom && static_cast<int16_t>(sequence - *m_readFrom) >= 0))
        m_readChangedAt = sequence;
}

std::optional<X11SelectionReader::ChangeRead>
X11SelectionReader::readChange(const PasteboardReadRequest& request, std::chrono::milliseconds wait,
                               const Cancelled& cancelled)
{
    if (m_ownerChanges.empty()) {
        // Only the reports are waited for (the wait ends with the first); every other event is
        // taken as usual.
        free(waitForEvent(
            Clock::now() + wait, [](const xcb_generic_event_t*) { return false; },
            [&] { return !m_ownerChanges.empty() || cancelled(); }));
    }
    if (m_ownerChanges.empty() || cancelled())
        return std::nullopt;
    // An owner already followed by another no longer holds the clipboard: what it offered is gone.
    // Reports that come while the newest is read wait for the next call.
    const OwnerChange change = m_ownerChanges.back();
    m_ownerChanges.clear();
    if (change.owner == XCB_WINDOW_NONE)
        return std::nullopt;
    if (m_standInProgram && programOf(change.owner) == *m_standInProgram)
        return std::nullopt;
    if (m_ownProgram && programOf(change.owner) == *m_ownProgram) {
        // Ours: not asked (our own thread that would answer may be busy), only reported.
        PasteboardContents own;
        own.ownContents = true;
        own.ownerSince = change.since;
        return ChangeRead{change.owner, std::move(own)};
    }
    std::optional<PasteboardContents> contents = readOwner(request, cancelled, change.owner);
    if (!contents)
        return std::nullopt;
    contents->ownerSince = change.since;
    return ChangeRead{change.owner, std::move(*contents)};
}

bool X11SelectionReader::takeGoneEvent(const xcb_generic_event_t* event)
{
    if ((event->response_type & 0x7f) == XCB_DESTROY_NOTIFY) {
        // Only the owners we asked are watched for it.
        const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        ownerGone(destroyed->window, destroyed->sequence);
        return true;
    }
    if (event->response_type == 0) {
        // The owner was gone before it could be watched.
        const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
        if (error->error_code == XCB_WINDOW && error->major_code == XCB_CHANGE_WINDOW_ATTRIBUTES) {
            ownerGone(error->resource_id, error->sequence);
            return true;
        }
    }
    return false;
}

void X11SelectionReader::ownerGone(xcb_window_t window, uint16_t sequence)
{
    if (window == XCB_WINDOW_NONE)
        return;
    // The server numbers our requests; an event carries the number of our last request it had
    // taken when the event happened. News from before an owner was watched is of an earlier window
    // that had the same id (the server hands the ids of a program that quit to the next one).
    const auto whileWatched = [sequence](uint16_t watchedFrom) {
        return static_cast<int16_t>(sequence - watchedFrom) >= 0;
    };
    const auto forget = [window](AskedOwners& owners) {
        const bool asked = std::find(owners.begin(), owners.end(), window) != owners.end();
        std::replace(owners.begin(), owners.end(), window, static_cast<xcb_window_t>(XCB_WINDOW_NONE));
        return asked && owners[0] == XCB_WINDOW_NONE && owners[1] == XCB_WINDOW_NONE;
    };
    if (whileWatched(m_askedAt) && forget(m_askedOwners))
        m_askedGone = true;
    // The owner being read quit: whatever is asked after that reaches the next owner, which may
    // have been given the same window id.
    if (window == m_readOwner && m_readWatchedFrom && whileWatched(*m_readWatchedFrom))
        noteOwnerChange(sequence);
    xcb_connection_t* c = m_connection->get();
    for (auto retired = m_retired.begin(); retired != m_retired.end();) {
        if (whileWatched(retired->askedAt) && forget(retired->askedOwners)) {
            // Nobody is left to answer into it.
            xcb_destroy_window(c, retired->window);
            retired = m_retired.erase(retired);
        } else {
            ++retired;
        }
    }
    xcb_flush(c);
}

bool X11SelectionReader::takeRetiredEvent(const xcb_generic_event_t* event)
{
    const uint8_t type = event->response_type & 0x7f;
    xcb_window_t window = XCB_WINDOW_NONE;
    if (type == XCB_SELECTION_NOTIFY)
        window = reinterpret_cast<const xcb_selection_notify_event_t*>(event)->requestor;
    else if (type == XCB_PROPERTY_NOTIFY)
        window = reinterpret_cast<const xcb_property_notify_event_t*>(event)->window;
    const auto retired = std::find_if(m_retired.begin(), m_retired.end(),
                                      [window](const RetiredRequestor& r) { return r.window == window; });
    if (window == XCB_WINDOW_NONE || retired == m_retired.end())
        return false;
    xcb_connection_t* c = m_connection->get();

    if (type == XCB_SELECTION_NOTIFY) {
        // The late answer. A refusal or the data itself ends the owner's part; an incremental
        // transfer starts when its announcement is deleted, and its chunks are then dropped.
        if (reinterpret_cast<const xcb_selection_notify_event_t*>(event)->property == XCB_ATOM_NONE) {
            destroyRetired(retired);
            return true;
        }
        xcb_get_property_reply_t* probe = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
        const bool incremental = probe && probe->type == m_incr;
        free(probe);
        if (!incremental) {
            destroyRetired(retired);
            return true;
        }
        retired->incremental = true;
        retired->lastHeard = Clock::now();
        xcb_delete_property(c, window, m_property);
        xcb_flush(c);
        return true;
    }

    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (!retired->incremental || notify->atom != m_property || notify->state != XCB_PROPERTY_NEW_VALUE)
        return true;
    xcb_get_property_reply_t* probe = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
    const bool last = !probe || probe->bytes_after == 0; // the empty chunk ends the transfer
    free(probe);
    if (last) {
        destroyRetired(retired);
        return true;
    }
    retired->lastHeard = Clock::now();
    xcb_delete_property(c, window, m_property);
    xcb_flush(c);
    return true;
}

// Owners such as xclip serve one requestor at a time and drop what is asked of them while an
// incremental transfer of theirs runs: an old transfer still under way is taken to its end first.
// One whose owner has said nothing for a step is not waited for (that owner is gone or stuck).
void X11SelectionReader::awaitRetiredTransfers(Clock::time_point deadline, const Cancelled& cancelled)
{
    const auto transferRuns = [this] {
        const Clock::time_point now = Clock::now();
        return std::any_of(m_retired.begin(), m_retired.end(), [&](const RetiredRequestor& retired) {
            return retired.incremental && now - retired.lastHeard < m_timeouts.step;
        });
    };
    (void)m_connection->waitForEvent(
        deadline,
        [&](const xcb_generic_event_t* e) {
            if (!takeRetiredEvent(e) && !takeOwnerEvent(e))
                (void)takeGoneEvent(e);
            return false;
        },
        [&] { return transferRuns() && !cancelled(); });
}

xcb_generic_event_t* X11SelectionReader::waitForEvent(Clock::time_point deadline,
                                                      const std::function<bool(const xcb_generic_event_t*)>& accept,
                                                      const Cancelled& cancelled)
{
    return m_connection->waitForEvent(
        deadline,
        [&](xcb_generic_event_t* e) {
            return !takeRetiredEvent(e) && !takeOwnerEvent(e) && !takeGoneEvent(e) && accept(e);
        },
        [&] { return !cancelled(); });
}

QByteArray X11SelectionReader::nameOf(xcb_atom_t atom)
{
    auto found = m_atomNames.find(atom);
    if (found == m_atomNames.end())
        found = m_atomNames.emplace(atom, m_connection->atomName(atom)).first;
    return found->second;
}

PasteboardContents X11SelectionReader::read(const PasteboardReadRequest& request, const Cancelled& cancelled)
{
    std::optional<PasteboardContents> contents = readOwner(request, cancelled, std::nullopt);
    if (contents)
        return std::move(*contents);
    PasteboardContents incomplete;
    incomplete.status = PasteboardContents::Status::incomplete;
    return incomplete;
}

std::optional<PasteboardContents> X11SelectionReader::readOwner(const PasteboardReadRequest& request,
                                                                const Cancelled& cancelled,
                                                                std::optional<xcb_window_t> expectedOwner)
{
    PasteboardContents incomplete;
    incomplete.status = PasteboardContents::Status::incomplete;
    if (m_connection->hasError() || (m_window == XCB_WINDOW_NONE && !createRequestor()) || cancelled())
        return incomplete;
    xcb_connection_t* c = m_connection->get();
    const Clock::time_point deadline = Clock::now() + m_timeouts.total;
    // Every change of owner reported while a change is read came after the one read; otherwise
    // only those from the read's first question on count.
    m_readChangedAt.reset();
    m_readFrom.reset();
    m_readAsReported = expectedOwner.has_value();
    m_readOwner = XCB_WINDOW_NONE;
    m_readWatchedFrom.reset();
    // What owners sent to retired windows since the last read is taken first, so a window still
    // in use is not taken for an old one.
    awaitRetiredTransfers(std::min(deadline, Clock::now() + m_timeouts.step), cancelled);
    pruneRetired();

    const xcb_get_selection_owner_cookie_t ownerAsked = xcb_get_selection_owner(c, m_clipboard);
    m_readFrom = static_cast<uint16_t>(ownerAsked.sequence);
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, ownerAsked, nullptr);
    if (!owner)
        return incomplete;
    const xcb_window_t ownerWindow = owner->owner;
    free(owner);
    if (expectedOwner && ownerWindow != *expectedOwner)
        return std::nullopt;
    if (ownerWindow == XCB_WINDOW_NONE)
        return PasteboardContents{};
    if (unansweredBy(ownerWindow) >= mostUnansweredPerOwner)
        return incomplete;
    // Every request of this read must reach this owner: what another answers belongs to another
    // copy, and mixed into this one would make a clip nobody copied.
    m_readOwner = ownerWindow;
    m_ownerMoved = false;
    // Nothing of a change read as it happened is handed over when its owner moved or is gone.
    const auto lost = [&]() -> std::optional<PasteboardContents> {
        if (expectedOwner)
            return std::nullopt;
        return incomplete;
    };

    QByteArray targetData;
    const Fetch targets = fetch(m_targets, smallFormatLimit, deadline, cancelled, targetData);
    if (m_ownerMoved || targets == Fetch::ownerGone)
        return lost();
    if (targets != Fetch::ok)
        return incomplete;
    std::vector<QByteArray> offered;
    std::map<QByteArray, xcb_atom_t> atomsByName;
    const auto* atoms = reinterpret_cast<const xcb_atom_t*>(targetData.constData());
    for (qsizetype i = 0; i < targetData.size() / static_cast<qsizetype>(sizeof(xcb_atom_t)); ++i) {
        const QByteArray name = nameOf(atoms[i]);
        if (!name.isEmpty() && atomsByName.emplace(name, atoms[i]).second)
            offered.push_back(name);
    }

    std::map<QByteArray, QByteArray> fetched;
    bool leftOutForSize = false;
    PasteboardTypeMap::FetchedSize size(request.totalLimit);
    for (const QByteArray& format : PasteboardTypeMap::formatsToFetch(offered, request.types)) {
        const int64_t limit =
            format == PasteboardTypes::passwordManagerHint ? smallFormatLimit : request.perRepresentationLimit;
        QByteArray data;
        const Fetch outcome = fetch(atomsByName.at(format), limit, deadline, cancelled, data);
        if (m_ownerMoved || outcome == Fetch::ownerGone)
            return lost();
        switch (outcome) {
        case Fetch::ok:
            if (!size.add(format, data.size())) {
                PasteboardContents over;
                over.status = PasteboardContents::Status::overTotalLimit;
                return over;
            }
            fetched.emplace(format, std::move(data));
            break;
        case Fetch::unavailable:
            break;
        case Fetch::tooLarge:
            leftOutForSize = leftOutForSize || format != PasteboardTypes::passwordManagerHint;
            break;
        case Fetch::failed:
        case Fetch::ownerGone:
            return incomplete;
        }
    }
    PasteboardContents contents = PasteboardTypeMap::assemble(offered, fetched, request);
    contents.leftOutForSize = contents.leftOutForSize || leftOutForSize;
    return contents;
}

X11SelectionReader::Fetch X11SelectionReader::fetch(xcb_atom_t target, int64_t maxBytes, Clock::time_point deadline,
                                                    const Cancelled& cancelled, QByteArray& out)
{
    xcb_connection_t* c = m_connection->get();
    out.clear();
    // The owner is watched, so that the wait for its answer ends when it quits without one.
    const uint32_t watch = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    m_askedAt = static_cast<uint16_t>(
        xcb_change_window_attributes(c, m_readOwner, XCB_CW_EVENT_MASK, &watch).sequence);
    m_askedGone = false;
    if (!m_readWatchedFrom)
        m_readWatchedFrom = m_askedAt;
    // Asked before and after the request, in one exchange: whoever owned the clipboard when the
    // server passed the request on is one of the two.
    const xcb_get_selection_owner_cookie_t ownerBefore = xcb_get_selection_owner(c, m_clipboard);
    xcb_delete_property(c, m_window, m_property);
    const auto convertedAt =
        static_cast<uint16_t>(xcb_convert_selection(c, m_window, m_clipboard, target, m_property, XCB_CURRENT_TIME).sequence);
    const xcb_get_selection_owner_cookie_t ownerAfter = xcb_get_selection_owner(c, m_clipboard);
    xcb_flush(c);
    const auto ownerOf = [c](xcb_get_selection_owner_cookie_t cookie) {
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(c, cookie, nullptr);
        const xcb_window_t owner = reply ? reply->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
        free(reply);
        return owner;
    };
    m_askedOwners = {ownerOf(ownerBefore), ownerOf(ownerAfter)};
    if (m_askedOwners[0] != m_readOwner || m_askedOwners[1] != m_readOwner)
        m_ownerMoved = true;

    const xcb_window_t window = m_window;
    const xcb_atom_t selection = m_clipboard;
    xcb_generic_event_t* event = waitForEvent(
        std::min(deadline, Clock::now() + m_timeouts.step),
        [&](const xcb_generic_event_t* e) {
            if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                return false;
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
            return notify->requestor == window && notify->selection == selection && notify->target == target;
        },
        [&] { return cancelled() || m_askedGone; });
    if (!event) {
        // What an owner sent before it quit came before the news that it quit: nothing more can
        // reach the window, which stays in use.
        if (m_askedGone)
            return Fetch::ownerGone;
        retireRequestor(false);
        return Fetch::failed;
    }
    const xcb_atom_t property = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
    free(event);
    // News of a change that happened before the server passed the request on came before the
    // answer. The window ids of the owners cannot tell it: a program that quit leaves its ids to
    // the next.
    if (m_readChangedAt && static_cast<int16_t>(*m_readChangedAt - convertedAt) < 0)
        m_ownerMoved = true;
    if (property == XCB_ATOM_NONE)
        return Fetch::unavailable;

    bool incremental = false;
    const Fetch result = readProperty(maxBytes, out, incremental);
    if (result != Fetch::ok || !incremental)
        return result;
    return readIncremental(maxBytes, deadline, cancelled, out);
}

// Reads and deletes our property. Sets `incremental` when the owner announced an incremental
// transfer instead of sending the data.
X11SelectionReader::Fetch X11SelectionReader::readProperty(int64_t maxBytes, QByteArray& out, bool& incremental)
{
    xcb_connection_t* c = m_connection->get();
    xcb_get_property_reply_t* probe = xcb_get_property_reply(
        c, xcb_get_property(c, 0, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
    if (!probe)
        return Fetch::failed;
    const xcb_atom_t type = probe->type;
    const int64_t size = probe->bytes_after;
    free(probe);
    if (type == XCB_ATOM_NONE)
        return Fetch::unavailable;
    if (type == m_incr) {
        incremental = true;
        // Deleting the announcement asks the owner for the first chunk.
        xcb_delete_property(c, m_window, m_property);
        xcb_flush(c);
        return Fetch::ok;
    }
    if (out.size() + size > maxBytes) {
        xcb_delete_property(c, m_window, m_property);
        return Fetch::tooLarge;
    }
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, static_cast<uint32_t>((size + 3) / 4)),
        nullptr);
    if (!reply)
        return Fetch::failed;
    // The length is in bytes already, whatever the format.
    out.append(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    free(reply);
    xcb_flush(c);
    return Fetch::ok;
}

X11SelectionReader::Fetch X11SelectionReader::readIncremental(int64_t maxBytes, Clock::time_point deadline,
                                                              const Cancelled& cancelled, QByteArray& out)
{
    xcb_connection_t* c = m_connection->get();
    const xcb_window_t window = m_window;
    const xcb_atom_t property = m_property;
    // Once the data outgrows the bound, the remaining chunks are still taken (deleted unread), so
    // the owner finishes its transfer normally: some owners give up, or even exit, when the
    // requestor vanishes mid-transfer.
    bool discarding = false;
    for (;;) {
        xcb_generic_event_t* event = waitForEvent(
            std::min(deadline, Clock::now() + m_timeouts.step),
            [&](const xcb_generic_event_t* e) {
                if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(e);
                return notify->window == window && notify->atom == property &&
                       notify->state == XCB_PROPERTY_NEW_VALUE;
            },
            [&] { return cancelled() || m_askedGone; });
        if (!event) {
            if (m_askedGone)
                return Fetch::ownerGone;
            retireRequestor(true);
            return discarding ? Fetch::tooLarge : Fetch::failed;
        }
        free(event);

        xcb_get_property_reply_t* probe = xcb_get_property_reply(
            c, xcb_get_property(c, 0, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
        if (!probe)
            return Fetch::failed;
        const int64_t size = probe->bytes_after;
        free(probe);
        if (size == 0) {
            // The empty chunk ends the transfer.
            xcb_delete_property(c, m_window, m_property);
            xcb_flush(c);
            return discarding ? Fetch::tooLarge : Fetch::ok;
        }
        if (!discarding && out.size() + size > maxBytes) {
            discarding = true;
            out.clear();
        }
        if (discarding) {
            xcb_delete_property(c, m_window, m_property);
            xcb_flush(c);
            continue;
        }
        bool ignored = false;
        const Fetch chunk = readProperty(maxBytes, out, ignored);
        if (chunk != Fetch::ok)
            return chunk;
    }
}

} // namespace tambrel
