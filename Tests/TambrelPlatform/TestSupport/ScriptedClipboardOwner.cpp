/*
 * Plays the owner of an X selection step by step over its own xcb connection. Events are read only
 * while the test polls or waits: takeEvent() sorts them into queued requests and recorded property
 * deletions, which pollRequest(), nextRequest() and waitUntilTaken() consume. A reply is a
 * property written on the requestor's window, then a SelectionNotify, and each write is checked so
 * that its X error comes back as text. An incremental transfer runs announceIncremental(),
 * waitUntilTaken(), then sendChunk() and waitUntilTaken() in turn until an empty chunk.
 */
#include "TestSupport/ScriptedClipboardOwner.h"

#include "TestSupport/XTestEnvironment.h"

#include <algorithm>
#include <cstdlib>

namespace tambrel::testing {

ScriptedClipboardOwner::ScriptedClipboardOwner() : m_connection(XcbConnection::open())
{
    // Without a connection take() returns false; the methods that talk to the server do not test
    // for it, so take() must succeed first.
    if (!m_connection)
        return;
    xcb_connection_t* c = m_connection->get();
    m_window = xcb_generate_id(c);
    // Never mapped: the window only gives the selection an owner and requests an address.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, m_connection->root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    m_clipboard = m_connection->atom("CLIPBOARD");
    m_targets = m_connection->atom("TARGETS");
    m_utf8 = m_connection->atom("UTF8_STRING");
    m_incr = m_connection->atom("INCR");
}

bool ScriptedClipboardOwner::take()
{
    if (!m_connection)
        return false;
    xcb_connection_t* c = m_connection->get();
    xcb_set_selection_owner(c, m_window, m_clipboard, XCB_CURRENT_TIME);
    // SetSelectionOwner has no reply, so ownership is confirmed by asking; the server handles both
    // requests in order.
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, m_clipboard), nullptr);
    const bool owned = reply && reply->owner == m_window;
    free(reply);
    return owned;
}

bool ScriptedClipboardOwner::takeEvent()
{
    xcb_generic_event_t* event = xcb_poll_for_event(m_connection->get());
    if (!event)
        return false;
    // The top bit marks events sent by another client with SendEvent: 0x9e becomes 0x1e (30),
    // SelectionRequest.
    const uint8_t type = event->response_type & 0x7f;
    // The busy test happens when the event is read, not when it arrived, so a request still unread
    // when the transfer ends is queued.
    if (type == XCB_SELECTION_REQUEST) {
        if (m_busy)
            ++m_dropped;
        else
            m_requests.push_back(*reinterpret_cast<Request*>(event));
    } else if (type == XCB_PROPERTY_NOTIFY) {
        const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (notify->state == XCB_PROPERTY_DELETE)
            m_deletions.emplace_back(notify->window, notify->atom);
    }
    free(event);
    return true;
}

std::optional<ScriptedClipboardOwner::Request> ScriptedClipboardOwner::pollRequest()
{
    // Stops at the first request, leaving later events unread on the connection.
    while (m_requests.empty() && takeEvent()) {
    }
    if (m_requests.empty())
        return std::nullopt;
    const Request request = m_requests.front();
    m_requests.pop_front();
    return request;
}

std::optional<ScriptedClipboardOwner::Request> ScriptedClipboardOwner::nextRequest(std::chrono::milliseconds timeout)
{
    std::optional<Request> request;
    (void)waitUntil(
        [&] {
            request = pollRequest();
            return request.has_value();
        },
        timeout);
    return request;
}

std::string ScriptedClipboardOwner::errorOf(xcb_void_cookie_t cookie, const char* request) const
{
    // Flushes and waits for the server's verdict, so the request has been processed on return and
    // needs no flush of its own.
    xcb_generic_error_t* error = xcb_request_check(m_connection->get(), cookie);
    if (!error)
        return {};
    const std::string text = "X error " + std::to_string(error->error_code) + " on " + request + "; ";
    free(error);
    return text;
}

std::string ScriptedClipboardOwner::notify(const Request& request, xcb_atom_t property)
{
    xcb_selection_notify_event_t event{};
    event.response_type = XCB_SELECTION_NOTIFY;
    event.time = request.time;
    event.requestor = request.requestor;
    event.selection = request.selection;
    event.target = request.target;
    event.property = property;
    return errorOf(xcb_send_event_checked(m_connection->get(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                                          reinterpret_cast<const char*>(&event)),
                   "SendEvent");
}

std::string ScriptedClipboardOwner::answer(const Request& request, const QByteArray& text)
{
    xcb_connection_t* c = m_connection->get();
    xcb_void_cookie_t written;
    if (request.target == m_targets) {
        std::vector<xcb_atom_t> formats = {m_targets, m_utf8};
        formats.insert(formats.end(), m_alsoOffered.begin(), m_alsoOffered.end());
        // The length counts 32-bit atoms, not bytes: one extra format makes 3, which is 12 bytes.
        written = xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                              XCB_ATOM_ATOM, 32, static_cast<uint32_t>(formats.size()),
                                              formats.data());
    } else if (request.target == m_utf8) {
        written = xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, m_utf8,
                                              8, static_cast<uint32_t>(text.size()), text.constData());
    } else {
        // No property means refusal. Formats from offerAlso() are listed under TARGETS, but a
        // request for one ends here.
        return notify(request, XCB_ATOM_NONE);
    }
    // The property must be in place before the notification tells the requestor to read it. Both
    // are sent even if the first fails, so a destroyed window yields "X error 3 on ChangeProperty;
    // X error 3 on SendEvent; ".
    std::string errors = errorOf(written, "ChangeProperty");
    return errors + notify(request, request.property);
}

std::string ScriptedClipboardOwner::announceIncremental(const Request& request, uint32_t size)
{
    xcb_connection_t* c = m_connection->get();
    // The requestor's deletions tell when to send the next chunk.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Selected before the property is written, or a quick deletion could go unreported. Event
    // masks are kept per client, so the requestor's own stays as it was.
    std::string errors = errorOf(
        xcb_change_window_attributes_checked(c, request.requestor, XCB_CW_EVENT_MASK, &mask), "ChangeWindowAttributes");
    errors += errorOf(xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                                  m_incr, 32, 1, &size),
                      "ChangeProperty");
    m_busy = true;
    return errors + notify(request, request.property);
}

std::string ScriptedClipboardOwner::sendChunk(const Request& request, const QByteArray& chunk)
{
    // The zero-length property is the end mark; requests read from now on are queued again.
    if (chunk.isEmpty())
        m_busy = false;
    return errorOf(xcb_change_property_checked(m_connection->get(), XCB_PROP_MODE_REPLACE, request.requestor,
                                               request.property, m_utf8, 8, static_cast<uint32_t>(chunk.size()),
                                               chunk.constData()),
                   "ChangeProperty");
}

bool ScriptedClipboardOwner::waitUntilTaken(const Request& request, std::chrono::milliseconds timeout)
{
    const std::pair<xcb_window_t, xcb_atom_t> wanted{request.requestor, request.property};
    // Event by event: what comes after the deletion is not yet seen, as for an owner that sends the
    // next chunk as soon as it hears of it.
    const auto taken = [&] {
        const auto found = std::find(m_deletions.begin(), m_deletions.end(), wanted);
        if (found == m_deletions.end())
            return false;
        // Each deletion satisfies one wait, including one recorded earlier while polling for
        // requests.
        m_deletions.erase(found);
        return true;
    };
    return waitUntil(
        [&] {
            while (!taken()) {
                if (!takeEvent())
                    return false;
            }
            return true;
        },
        timeout);
}

bool ScriptedClipboardOwner::windowExists(xcb_window_t window) const
{
    xcb_connection_t* c = m_connection->get();
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    // A destroyed window gives an error instead of a reply, hence null.
    const bool exists = reply != nullptr;
    free(reply);
    return exists;
}

} // namespace tambrel::testing
