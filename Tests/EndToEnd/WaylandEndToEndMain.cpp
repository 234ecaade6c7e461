// The Wayland end-to-end tests' program: a headless sway with XWayland of its own, then the tests.
// The test command runs it as an unprivileged user (run-as-desktop-user.sh: sway refuses root), in
// a private D-Bus session with a throwaway keyring and a scratch home.
//
// Started with "--hold-selection-silently TYPE" it plays a stalled clipboard owner instead: it
// offers TYPE as the Wayland selection and never answers a request for it, hanging until ended.
#include "EndToEndSupport.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>

#include <gtest/gtest.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

struct SilentOwner
{
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    std::vector<int> unanswered;
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* owner = static_cast<SilentOwner*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !owner->seat) {
        owner->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
        owner->manager = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

void onSend(void* data, zwlr_data_control_source_v1*, const char*, int32_t fd)
{
    // Kept open and never written: the reader waits for data that does not come.
    static_cast<SilentOwner*>(data)->unanswered.push_back(fd);
}

void onCancelled(void*, zwlr_data_control_source_v1*) {}

int holdSelectionSilently(const char* type)
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        return 1;
    }
    SilentOwner owner;
    static const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};
    static const zwlr_data_control_source_v1_listener sourceListener = {onSend, onCancelled};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &owner);
    if (wl_display_roundtrip(display) < 0 || !owner.seat || !owner.manager) {
        return 1;
    }
    zwlr_data_control_device_v1* device = zwlr_data_control_manager_v1_get_data_device(owner.manager, owner.seat);
    zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(owner.manager);
    zwlr_data_control_source_v1_add_listener(source, &sourceListener, &owner);
    zwlr_data_control_source_v1_offer(source, type);
    zwlr_data_control_device_v1_set_selection(device, source);
    // Hung, it holds the requests it got open (their readers see no end) until it is ended, also
    // once another copy replaced it.
    while (wl_display_dispatch(display) >= 0) {
    }
    for (const int fd : owner.unanswered) {
        close(fd);
    }
    zwlr_data_control_source_v1_destroy(source);
    zwlr_data_control_device_v1_destroy(device);
    zwlr_data_control_manager_v1_destroy(owner.manager);
    wl_seat_destroy(owner.seat);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}

// Whether argv[1] is `option`; when it is, it is taken out.
bool takeOption(int& argc, char** argv, const char* option)
{
    if (argc < 2 || std::strcmp(argv[1], option) != 0) {
        return false;
    }
    for (int index = 1; index < argc; ++index) {
        argv[index] = argv[index + 1];
    }
    --argc;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--hold-selection-silently") == 0) {
        return holdSelectionSilently(argv[2]);
    }
    // "--x11-application": the tests run in a Qt application on the desktop's XWayland, as Harnix
    // does. It needs the display when it is made, so it is a second run of this program
    // ("--in-x11-application") once the desktop is up.
    if (takeOption(argc, argv, "--in-x11-application")) {
        ::testing::InitGoogleTest(&argc, argv);
        qputenv("QT_QPA_PLATFORM", "xcb");
        QGuiApplication application(argc, argv);
        return RUN_ALL_TESTS();
    }
    const bool x11Application = takeOption(argc, argv, "--x11-application");
    QStringList forwarded{QStringLiteral("--in-x11-application")};
    for (int index = 1; index < argc; ++index) {
        forwarded << QString::fromLocal8Bit(argv[index]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    QCoreApplication application(argc, argv);
    tambrel::endtoend::WaylandDesktop desktop;
    if (!desktop.start()) {
        return 1;
    }
    if (x11Application) {
        QProcess tests;
        tests.setProcessChannelMode(QProcess::ForwardedChannels);
        tests.start(QCoreApplication::applicationFilePath(), forwarded);
        tests.waitForFinished(-1);
        return tests.exitStatus() == QProcess::NormalExit ? tests.exitCode() : 1;
    }
    return RUN_ALL_TESTS();
}
