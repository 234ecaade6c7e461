/*
 * Checks both halves of TilingDesktopIpc without a running window manager: reading a window's
 * state out of a JSON tree, and exchanging one message over a Unix socket. The tree cases go to
 * viewInTree as text. For the exchange, OneAnswerSocket plays the server on a thread of its own:
 * it accepts one client, records the request, sends prepared bytes and closes. header and message
 * build those bytes, so a test can send a proper reply or one broken in a chosen place.
 */
#include "Workspace/TilingDesktopIpc.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace tambrel {
namespace {

// A workspace of a tree as sway or i3 tell it; `windows` are its containers.
QByteArray tree(const QByteArray& workspaces, const QByteArray& contentFocus = "[]")
{
    // Wraps the workspaces in a root, an output and a content container. contentFocus is that
    // container's focus list, with the shown workspace first: "[20,10]" means workspace 20 is
    // shown and 10 is behind it. The sway cases leave it empty, as their windows carry a visible
    // flag.
    return R"({"id":1,"type":"root","nodes":[{"id":2,"type":"output","name":"HEADLESS-1","nodes":[)"
           R"({"id":3,"type":"con","name":"content","focus":)" +
           contentFocus + R"(,"nodes":[)" + workspaces + "]}]}]}";
}

TEST(TilingDesktopIpcTest, TellsWhereAWindowStandsFromTheTreesOfSwayAndI3)
{
    struct Case
    {
        const char* name;
        QByteArray tree;
        // Nothing here means that no view at all is expected; onWorkspaceInUse is then not
        // compared.
        std::optional<bool> visible;
        bool onWorkspaceInUse;
    };
    // Being visible and standing on the workspace in use are separate answers. Behind a
    // full-screen window the first is false and the second true; on a workspace the user left,
    // both are false. The window looked for is 4242 in each case, and in one i3 case it sits a
    // level deeper, inside a floating container.
    const Case cases[] = {
        // sway says it of every window.
        {"sway, in view and focused",
         tree(R"({"id":10,"type":"workspace","name":"1","nodes":[],"floating_nodes":[)"
              R"({"id":11,"type":"floating_con","window":4242,"visible":true,"focused":true}]})"),
         true, true},
        {"sway, behind a full-screen window where the user is",
         tree(R"({"id":10,"type":"workspace","name":"1","nodes":[)"
              R"({"id":12,"type":"con","app_id":"foot","fullscreen_mode":1,"visible":true,"focused":true}],)"
              R"("floating_nodes":[{"id":11,"type":"floating_con","window":4242,"visible":false}]})"),
         false, true},
        {"sway, on a workspace the user left",
         tree(R"({"id":10,"type":"workspace","name":"1","floating_nodes":[)"
              R"({"id":11,"type":"floating_con","window":4242,"visible":false}]},)"
              R"({"id":20,"type":"workspace","name":"2","focused":true,"nodes":[]})"),
         false, false},
        // i3 does not: its workspace must be the one shown, with no other window full screen.
        {"i3, on the workspace shown",
         tree(R"({"id":10,"type":"workspace","name":"1","nodes":[)"
              R"({"id":11,"type":"con","window":4242,"focused":true}]})",
              "[10]"),
         true, true},
        {"i3, on a workspace not shown",
         tree(
             R"({"id":10,"type":"workspace","name":"1","nodes":[{"id":11,"type":"con","window":4242}]},)"
             R"({"id":20,"type":"workspace","name":"2","nodes":[{"id":21,"type":"con","window":7,"focused":true}]})",
             "[20,10]"),
         false, false},
        {"i3, behind a full-screen window",
         tree(
             R"({"id":10,"type":"workspace","name":"1","nodes":[)"
             R"({"id":12,"type":"con","window":7,"fullscreen_mode":1,"focused":true}],)"
             R"("floating_nodes":[{"id":13,"type":"floating_con","nodes":[{"id":11,"type":"con","window":4242}]}]})",
             "[10]"),
         false, true},
        {"i3, full screen itself",
         tree(R"({"id":10,"type":"workspace","name":"1","nodes":[)"
              R"({"id":11,"type":"con","window":4242,"fullscreen_mode":1,"focused":true}]})",
              "[10]"),
         true, true},
        {"a window the tree does not hold", tree(R"({"id":10,"type":"workspace","name":"1","nodes":[]})"),
         std::nullopt, false},
        {"a window number of the wrong type",
         tree(
             R"({"id":10,"type":"workspace","name":"1","nodes":[{"id":11,"window":"4242","visible":true}]})"),
         std::nullopt, false},
        {"not JSON", "{\"nodes\":[", std::nullopt, false},
        {"not a tree", "[1,2,3]", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto view = TilingDesktopIpc::viewInTree(c.tree, 4242);
        // Has to stop the case on a mismatch, because c.visible is dereferenced below whenever
        // there is a view.
        ASSERT_EQ(view.has_value(), c.visible.has_value());
        if (view) {
            EXPECT_EQ(view->visible, *c.visible);
            EXPECT_EQ(view->onWorkspaceInUse, c.onWorkspaceInUse);
        }
    }
}

// A window manager's socket that answers one request with `reply` (raw bytes) and keeps what it
// was sent.
class OneAnswerSocket
{
public:
    // Binds and listens before the thread starts and before the constructor returns, so a client
    // can connect at once; the system queues it until accept runs.
    explicit OneAnswerSocket(QByteArray reply) : m_reply(std::move(reply))
    {
        m_path = m_folder.filePath(QStringLiteral("ipc.sock"));
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the path copied in below is followed by a null byte.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = m_path.toLocal8Bit();
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0) {
            ADD_FAILURE() << "cannot listen";
        }
        m_server = std::thread([this] {
            // Blocks until a client connects or the destructor shuts the listener down; the second
            // case returns an error and ends the thread.
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            char buffer[4096];
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got > 0) {
                m_received = QByteArray(buffer, qsizetype(got));
            }
            (void)::send(client, m_reply.constData(), size_t(m_reply.size()), MSG_NOSIGNAL);
            ::close(client);
        });
    }
    ~OneAnswerSocket()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        // The shutdown above wakes an accept that no client ever reached, so this join ends. The
        // listener is closed after it, when the thread can no longer be using the descriptor.
        if (m_server.joinable()) {
            m_server.join();
        }
        ::close(m_listener);
    }

    [[nodiscard]] const QString& path() const { return m_path; }
    // What the one request sent, once it was answered.
    [[nodiscard]] QByteArray received()
    {
        // Joining makes the thread's write to m_received complete and visible here. It would block
        // for good if no client had connected, so call it after an exchange.
        if (m_server.joinable()) {
            m_server.join();
        }
        return m_received;
    }

private:
    // Holds the socket file and removes it together with the folder on destruction.
    QTemporaryDir m_folder;
    QString m_path;
    QByteArray m_reply;
    QByteArray m_received;
    int m_listener = -1;
    std::thread m_server;
};

// Builds the 14 bytes in front of a payload: six of magic without its terminating null, then
// length and type as four bytes each in the machine's own byte order. The length is whatever the
// caller claims, which lets a test announce more than it sends.
QByteArray header(uint32_t size, uint32_t type, const char* magic = "i3-ipc")
{
    QByteArray bytes(magic);
    bytes.append(reinterpret_cast<const char*>(&size), 4);
    bytes.append(reinterpret_cast<const char*>(&type), 4);
    return bytes;
}

// Takes the length from the payload itself, so the frame is consistent unless another magic is
// asked for.
QByteArray message(uint32_t type, const QByteArray& payload, const char* magic = "i3-ipc")
{
    return header(uint32_t(payload.size()), type, magic) + payload;
}

TEST(TilingDesktopIpcTest, SpeaksTheProtocolAndTakesNoReplyThatDoesNotFit)
{
    {
        // A command and its outcome.
        OneAnswerSocket socket(message(0, R"([{"success":true}])"));
        TilingDesktopIpc ipc(socket.path());
        const auto reply = ipc.exchange(TilingDesktopIpc::Message::runCommand, "[id=5] focus");
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, QByteArray(R"([{"success":true}])"));
        // Compares the request byte for byte: a 14-byte header of type 0 with length 12, then the
        // 12 characters of the command.
        EXPECT_EQ(socket.received(), message(0, "[id=5] focus"));
    }
    struct Case
    {
        const char* name;
        QByteArray reply;
    };
    // All of these answer a getTree request, whose type is 4, and each breaks one rule. A header
    // of 0xffff promises 65535 bytes while two follow before the server closes. The next announces
    // one byte more than maxReplyBytes, and "i3-ip" stops after 5 of the 14 header bytes.
    const Case misfits[] = {
        {"another protocol's magic", message(4, "{}", "x3-ipc")},
        {"a reply of another type", message(0, "{}")},
        {"a length past what it sends", header(0xffff, 4) + "{}"},
        {"a length past the limit", header(uint32_t(TilingDesktopIpc::maxReplyBytes) + 1, 4) + "{}"},
        {"an end in the middle of the header", QByteArray("i3-ip")},
    };
    for (const Case& c : misfits) {
        SCOPED_TRACE(c.name);
        // A fresh server for each case, since one answers a single connection and then ends.
        OneAnswerSocket socket(c.reply);
        TilingDesktopIpc ipc(socket.path(), std::chrono::milliseconds(2000));
        EXPECT_FALSE(ipc.exchange(TilingDesktopIpc::Message::getTree, {}));
    }
    // Nobody listening.
    QTemporaryDir empty;
    EXPECT_FALSE(TilingDesktopIpc(empty.filePath(QStringLiteral("none.sock")))
                     .exchange(TilingDesktopIpc::Message::getTree, {}));
}

} // namespace
} // namespace tambrel
