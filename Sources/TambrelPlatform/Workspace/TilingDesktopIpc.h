#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace tambrel {

// The control socket of a tiling window manager that speaks i3's IPC protocol (i3 on X11, sway
// on Wayland): its own account of where a window is and whether the user can see it, and its
// commands. Every reply is outside input: sizes and JSON types are checked, and a reply that does
// not fit is no answer.
//
// Thread: main thread; each call is one short exchange on a fresh connection, bounded by a time-out.
class TilingDesktopIpc
{
public:
    // The socket named by SWAYSOCK or I3SOCK; nothing when neither is set.
    [[nodiscard]] static std::optional<TilingDesktopIpc> fromEnvironment();
    explicit TilingDesktopIpc(QString socketPath,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(500))
        : m_socketPath(std::move(socketPath)), m_timeout(timeout)
    {
    }

    [[nodiscard]] const QString& socketPath() const { return m_socketPath; }

    // Whether the X11 window `window` is on screen: on a workspace in view and not hidden by a
    // full-screen window. Nothing when the window manager does not answer or does not know the
    // window (not managed yet).
    [[nodiscard]] std::optional<bool> isWindowVisible(uint32_t window) const;
    // When the X11 window `window` is on the workspace in use but hidden there (by a full-screen
    // window), focuses it, which ends the full-screen window; whether the window manager did.
    // A window on another workspace is left where it is.
    bool bringForwardOnWorkspaceInUse(uint32_t window) const;

    // Parts of the protocol, public for the tests: the message types used here.
    enum class Message : uint32_t
    {
        runCommand = 0,
        getTree = 4,
    };
    // One request and its reply's payload (of the same type); nothing on any failure.
    [[nodiscard]] std::optional<QByteArray> exchange(Message type, const QByteArray& payload) const;
    // Where `window` stands according to a GET_TREE reply; nothing when the tree does not hold it
    // or the reply is not a tree.
    struct WindowView
    {
        bool visible = false;          // the user can see it
        bool onWorkspaceInUse = false; // on the workspace that holds the focus
    };
    [[nodiscard]] static std::optional<WindowView> viewInTree(const QByteArray& tree, uint32_t window);

    static constexpr qsizetype maxReplyBytes = 32 * 1024 * 1024;

private:
    QString m_socketPath;
    std::chrono::milliseconds m_timeout;
};

} // namespace tambrel
