/*
 * Asks the window manager over its Unix socket where a window stands, and can have it focused.
 * exchange() carries one request and one reply; viewInTree() parses the tree reply and finds the
 * path from the root to the window, from which workspace, focus and visibility follow. The two
 * window methods join these steps, and bringForwardOnWorkspaceInUse() sends its command only after
 * a fresh tree shows the window hidden on the focused workspace. The JSON helpers hand out
 * pointers into the parsed tree, so they are valid only while that tree lives.
 */
#include "Workspace/TilingDesktopIpc.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tambrel {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr char magic[] = "i3-ipc";
// Leaves out the terminating NUL, which is not sent: 6 bytes of magic, then a 4-byte length and a
// 4-byte type make a header of 14.
constexpr size_t magicSize = sizeof magic - 1;
constexpr size_t headerSize = magicSize + 8;

// Waits until `fd` is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        // Worked out anew on each pass, so an interrupted poll() does not extend the deadline.
        // Less than a whole millisecond rounds down to 0 and counts as passed.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready > 0) {
            // A hang-up or an error counts as ready, so that the caller's next send or receive
            // meets it and reports the failure.
            return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

bool writeAll(int fd, const QByteArray& data, Clock::time_point deadline)
{
    qsizetype written = 0;
    while (written < data.size()) {
        if (!waitFor(fd, POLLOUT, deadline)) {
            return false;
        }
        // With MSG_NOSIGNAL a peer that closed the connection makes send() fail instead of raising
        // SIGPIPE, which would end the process by default.
        const ssize_t sent =
            ::send(fd, data.constData() + written, size_t(data.size() - written), MSG_NOSIGNAL);
        if (sent < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        }
        // An interrupted or not yet possible send returns -1 and must count as 0 bytes; the loop
        // then waits again under the same deadline.
        written += std::max<ssize_t>(sent, 0);
    }
    return true;
}

bool readExactly(int fd, char* into, size_t size, Clock::time_point deadline)
{
    size_t got = 0;
    while (got < size) {
        if (!waitFor(fd, POLLIN, deadline)) {
            return false;
        }
        const ssize_t read = ::recv(fd, into + got, size - got, 0);
        // 0 means the peer closed the connection before all bytes came. A `size` of 0 never gets
        // here: it succeeds at once, as an empty payload needs.
        if (read == 0 || (read < 0 && errno != EINTR && errno != EAGAIN)) {
            return false;
        }
        got += size_t(std::max<ssize_t>(read, 0));
    }
    return true;
}

uint32_t nativeUint32(const char* bytes)
{
    uint32_t value = 0;
    // The protocol uses the machine's own byte order, so nothing is swapped. Copying avoids an
    // unaligned read, as the numbers follow 6 bytes of magic.
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

const Json* children(const Json& node, const char* key)
{
    const auto found = node.find(key);
    return found != node.end() && found->is_array() ? &*found : nullptr;
}

int64_t integerField(const Json& node, const char* key, int64_t fallback)
{
    const auto found = node.find(key);
    // A field of another JSON type is treated like an absent one, where get() could throw.
    return found != node.end() && found->is_number_integer() ? found->get<int64_t>() : fallback;
}

// A node's children, tiled and floating.
template <class Visit> void forEachChild(const Json& node, Visit visit)
{
    for (const char* key : {"nodes", "floating_nodes"}) {
        if (const Json* list = children(node, key)) {
            for (const Json& child : *list) {
                if (child.is_object()) {
                    visit(child);
                }
            }
        }
    }
}

// The path from `node` down to the first container for which `match` holds, `node` first.
template <class Match>
bool pathTo(const Json& node, const Match& match, std::vector<const Json*>& path, int depth = 0)
{
    // Bounds the recursion, since the nesting comes from outside; containers deeper than this are
    // not found.
    if (depth > 256) {
        return false;
    }
    path.push_back(&node);
    if (match(node)) {
        return true;
    }
    bool found = false;
    forEachChild(node, [&](const Json& child) {
        // forEachChild() cannot be stopped early, so after a hit the remaining children are passed
        // over.
        if (!found) {
            found = pathTo(child, match, path, depth + 1);
        }
    });
    if (!found) {
        // A node that leads nowhere takes itself off again. After a failure `path` is as it was on
        // entry; after a success its last element is the match.
        path.pop_back();
    }
    return found;
}

// Whether some container below `node`, other than those on `path`, is full screen in `mode`
// (1: on its workspace, 2: over every output).
bool holdsFullScreenBeside(const Json& node, const std::vector<const Json*>& path, int64_t mode,
                           int depth = 0)
{
    if (depth > 256) {
        return false;
    }
    // Nodes are told apart by address, so `path` must come from the same parsed tree. Containers
    // on the path are exempt because a full-screen window or a full-screen parent of it does not
    // hide that window; their other children are still searched.
    const bool onPath = std::find(path.begin(), path.end(), &node) != path.end();
    if (!onPath && integerField(node, "fullscreen_mode", 0) == mode) {
        return true;
    }
    bool found = false;
    forEachChild(node, [&](const Json& child) {
        if (!found) {
            found = holdsFullScreenBeside(child, path, mode, depth + 1);
        }
    });
    return found;
}

// The index of the workspace on `path`, or nothing.
std::optional<size_t> workspaceIndex(const std::vector<const Json*>& path)
{
    for (size_t index = 0; index < path.size(); ++index) {
        const auto type = path[index]->find("type");
        if (type != path[index]->end() && type->is_string() && *type == "workspace") {
            return index;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<TilingDesktopIpc> TilingDesktopIpc::fromEnvironment()
{
    // SWAYSOCK comes first, so it wins when both are set.
    for (const char* name : {"SWAYSOCK", "I3SOCK"}) {
        const QString path = qEnvironmentVariable(name);
        if (!path.isEmpty()) {
            return TilingDesktopIpc(path);
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> TilingDesktopIpc::exchange(Message type, const QByteArray& payload) const
{
    const QByteArray path = QFile::encodeName(m_socketPath);
    sockaddr_un address{};
    // The path must leave room for a terminating NUL, which the zeroed address supplies.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path) {
        return std::nullopt;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    // One deadline covers connecting, sending and receiving together, so a slow peer cannot use up
    // the time-out once per step.
    const auto deadline = Clock::now() + m_timeout;
    std::optional<QByteArray> reply;
    int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // On a non-blocking socket a connect may still be under way. It has ended once the socket is
    // writable, and SO_ERROR then tells whether it succeeded.
    if (connected != 0 && errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline)) {
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 ? 0 : -1;
    }
    if (connected == 0) {
        QByteArray request(magic, magicSize);
        const auto length = uint32_t(payload.size());
        const auto kind = uint32_t(type);
        request.append(reinterpret_cast<const char*>(&length), sizeof length);
        request.append(reinterpret_cast<const char*>(&kind), sizeof kind);
        request.append(payload);
        char header[headerSize];
        // The length is at offset 6 and the type at offset 10. A tree request with no payload is
        // the magic, 0 and 4, and its reply must carry type 4 again.
        if (writeAll(fd, request, deadline) && readExactly(fd, header, headerSize, deadline) &&
            std::memcmp(header, magic, magicSize) == 0 && nativeUint32(header + magicSize + 4) == kind) {
            const uint32_t size = nativeUint32(header + magicSize);
            // Checked before the buffer is allocated, as the size is the peer's word.
            if (size <= uint32_t(maxReplyBytes)) {
                QByteArray body(qsizetype(size), Qt::Uninitialized);
                if (readExactly(fd, body.data(), size, deadline)) {
                    reply = std::move(body);
                }
            }
        }
    }
    ::close(fd);
    return reply;
}

std::optional<TilingDesktopIpc::WindowView> TilingDesktopIpc::viewInTree(const QByteArray& tree,
                                                                         uint32_t window)
{
    // The last argument turns exceptions off: malformed text gives a discarded value instead.
    const Json root = Json::parse(tree.constBegin(), tree.constEnd(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        return std::nullopt;
    }
    std::vector<const Json*> path;
    // The fallback of -1 equals no window number, since a uint32_t widened to int64_t is never
    // negative.
    if (!pathTo(
            root, [window](const Json& node) { return integerField(node, "window", -1) == int64_t(window); },
            path)) {
        return std::nullopt;
    }
    const std::optional<size_t> workspace = workspaceIndex(path);
    // Index 0 is refused because the workspace's parent, one step up the path, is read below.
    if (!workspace || *workspace == 0) {
        return std::nullopt; // the scratchpad, or no workspace at all
    }
    WindowView view;
    std::vector<const Json*> focusPath;
    if (pathTo(
            root,
            [](const Json& node) {
                const auto focused = node.find("focused");
                return focused != node.end() && focused->is_boolean() && focused->get<bool>();
            },
            focusPath)) {
        const std::optional<size_t> focusedWorkspace = workspaceIndex(focusPath);
        // Both paths run through the same tree, so equal addresses mean the same workspace.
        // Without a focused container this stays false.
        view.onWorkspaceInUse = focusedWorkspace && focusPath[*focusedWorkspace] == path[*workspace];
    }
    // sway says whether the user sees the window.
    const Json& container = *path.back();
    if (const auto visible = container.find("visible"); visible != container.end() && visible->is_boolean()) {
        view.visible = visible->get<bool>();
        return view;
    }
    // i3 does not: the window is seen when its workspace is the one its output shows (the first
    // of the output's content in focus order) and no other window is full screen there or over
    // every output.
    const Json* content = path[*workspace - 1];
    // "focus" lists child ids, the most recently focused first. With [7, 3] the workspace with id
    // 7 is shown and the one with id 3 is not.
    const Json* focus = children(*content, "focus");
    const bool workspaceShown = focus != nullptr && !focus->empty() && focus->front().is_number_integer() &&
                                focus->front().get<int64_t>() == integerField(*path[*workspace], "id", -1);
    // Mode 1 covers only its own workspace, so the search starts there; mode 2 covers every
    // output, so it starts at the root.
    view.visible = workspaceShown && !holdsFullScreenBeside(*path[*workspace], path, 1) &&
                   !holdsFullScreenBeside(root, path, 2);
    return view;
}

std::optional<bool> TilingDesktopIpc::isWindowVisible(uint32_t window) const
{
    const std::optional<QByteArray> tree = exchange(Message::getTree, {});
    if (!tree) {
        return std::nullopt;
    }
    const std::optional<WindowView> view = viewInTree(*tree, window);
    if (!view) {
        return std::nullopt;
    }
    return view->visible;
}

bool TilingDesktopIpc::bringForwardOnWorkspaceInUse(uint32_t window) const
{
    const std::optional<QByteArray> tree = exchange(Message::getTree, {});
    const std::optional<WindowView> view = tree ? viewInTree(*tree, window) : std::nullopt;
    // A window already visible also gives false: the result tells whether this call brought it
    // forward, not whether it can be seen.
    if (!view || view->visible || !view->onWorkspaceInUse) {
        return false;
    }
    // Window 4194307 gives "[id=4194307] focus"; the criterion selects by X11 window id.
    const std::optional<QByteArray> reply =
        exchange(Message::runCommand, QStringLiteral("[id=%1] focus").arg(window).toUtf8());
    if (!reply) {
        return false;
    }
    // One outcome per command: [{"success": true}].
    const Json outcomes = Json::parse(reply->constBegin(), reply->constEnd(), nullptr, false);
    if (outcomes.is_discarded() || !outcomes.is_array() || outcomes.empty()) {
        return false;
    }
    for (const Json& outcome : outcomes) {
        // `success` is looked up only in an object, and the test below checks the type before
        // reading the value. One outcome without a true "success" fails the whole call.
        const auto success = outcome.is_object() ? outcome.find("success") : outcome.end();
        if (!outcome.is_object() || success == outcome.end() || !success->is_boolean() ||
            !success->get<bool>()) {
            return false;
        }
    }
    return true;
}

} // namespace tambrel
