#include "App/AppDelegate.h"
#include "App/AppIcon.h"
#include "App/AppProfile.h"
#include "App/CommandLine.h"
#include "App/ProfileSecretItemStore.h"
#include "App/QuitController.h"
#include "App/SingleInstance.h"
#include "App/StartupFailure.h"
#include "App/TestProfileReport.h"
#include "App/UnixSignalWatcher.h"
#include "Capture/MainThreadScheduler.h"
#include "Clipboard/WaylandPasteboard.h"
#include "Clipboard/X11Pasteboard.h"
#include "Clipboard/XWaylandPasteboard.h"
#include "Foundation/CoreDumps.h"
#include "Foundation/FolderTrust.h"
#include "HistoryWindow/HistoryPanelRules.h"
#include "Keyboard/X11KeyGrabber.h"
#include "Keyboard/X11KeySynthesizer.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/KeychainKeyStore.h"
#include "Keychain/QtKeychainSecretItemStore.h"
#include "Recognition/ImageTextRecognizer.h"
#include "Shell/AppBrand.h"
#include "Shell/AppPreferences.h"
#include "Shell/BrandTransition.h"
#include "Shell/CheckableButtonAccessible.h"
#include "Settings/PrivacyPaneModel.h"
#include "Workspace/WaylandActiveWindow.h"
#include "Workspace/X11DesktopWindows.h"
#include "Workspace/X11Workspace.h"
#include "Workspace/XWaylandWorkspace.h"
#include "X11/DisplayLoss.h"

#include <QApplication>
#include <QClipboard>
#include <QSystemTrayIcon>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <malloc.h>
#include <cstdio>
#include <utility>
#include <vector>

using namespace tambrel;

namespace {

void say(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv)
{
    // Keys, the vault and the decrypted history live in this process's memory: no core file may
    // ever hold them.
    const bool dumpsOff = CoreDumps::disableForProcess();
    const int dumpsError = errno;

    QStringList given;
    for (int index = 0; index < argc; ++index) {
        given << QString::fromLocal8Bit(argv[index]);
    }
    const CommandLine commandLine = CommandLine::parse(given, QStringLiteral(HARNIX_VERSION));
    switch (commandLine.action) {
    case CommandLine::Action::printHelp:
    case CommandLine::Action::printVersion:
        std::fputs(commandLine.text.toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::usageError:
        std::fputs(commandLine.text.toLocal8Bit().constData(), stderr);
        return CommandLine::usageErrorStatus;
    case CommandLine::Action::run:
        break;
    }
    // Only the documented options go on, to the brand transition and to Qt (which would otherwise
    // take its own options from the command line).
    std::vector<QByteArray> kept;
    for (const QString& argument : commandLine.arguments) {
        kept.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> keptPointers;
    for (QByteArray& argument : kept) {
        keptPointers.push_back(argument.data());
    }
    keptPointers.push_back(nullptr);
    int keptCount = static_cast<int>(kept.size());

    if (BrandTransition::startIfNeeded(keptCount, keptPointers.data())) {
        return 0;
    }

    AppProfile profile = AppProfile::fromArguments(commandLine.arguments);
    // The key grabs, the active-window reading and the paste keystroke are X11's: the windows
    // live on the same display (XWayland on a Wayland desktop) unless the user chose otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    // Without a display Qt cannot start at all; say so instead of aborting.
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platform.startsWith(QLatin1String("xcb")) && qEnvironmentVariableIsEmpty("DISPLAY")) {
        return StartupFailure::report(
            QStringLiteral("needs an X11 display (set DISPLAY); nothing was started."), profile.isBackgroundLaunch);
    }

    QApplication application(keptCount, keptPointers.data());
    QApplication::setApplicationName(AppBrand::name.toString());
    QApplication::setApplicationVersion(QStringLiteral(HARNIX_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.pelgrove.Tambrel"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(AppIcon::make());
    CheckableButtonAccessible::install();
    profile.runsFromBuildFolder = AppProfile::isBuildFolder(QApplication::applicationDirPath());

    if (!dumpsOff) {
        say(QStringLiteral("Harnix: could not turn core dumps off (") +
            QString::fromLocal8Bit(std::strerror(dumpsError)) +
            QStringLiteral("); a crash may write secrets to disk."));
    }

    // Files in a folder another user can change could be read or replaced by that user: refuse to
    // start, as ssh and gpg do, before anything in them is read or written.
    const std::pair<QString, QString> folders[] = {
        {profile.dataFolder(),
         profile.qaDataFolder ? QStringLiteral("--qa-data-dir") : QStringLiteral("XDG_DATA_HOME")},
        {profile.settingsFolder(),
         profile.qaDataFolder ? QStringLiteral("--qa-data-dir") : QStringLiteral("XDG_CONFIG_HOME")},
    };
    for (const auto& [folder, chooser] : folders) {
        if (const std::optional<UntrustedFolder> untrusted = FolderTrust::check(folder)) {
            return StartupFailure::report(untrusted->message(chooser), profile.isBackgroundLaunch);
        }
    }

    // One running copy per data folder; a later launch hands over to it.
    SingleInstance instance(profile.instanceLockPath(), profile.instanceSocketPath());
    switch (instance.acquire(!profile.isBackgroundLaunch)) {
    case SingleInstance::Outcome::primary:
        break;
    case SingleInstance::Outcome::handedOver:
        return 0;
    case SingleInstance::Outcome::failed:
        return StartupFailure::report(instance.errorString(), profile.isBackgroundLaunch);
    }

    // Every way of quitting ends here, with any window open.
    QuitController quitter;
    UnixSignalWatcher terminationSignals({SIGTERM, SIGINT, SIGHUP});
    QObject::connect(&terminationSignals, &UnixSignalWatcher::received, &quitter, &QuitController::quit);

    // On a Wayland desktop copies made in Wayland programs never reach XWayland's clipboard; the
    // compositor's clipboard-manager interface sees them all, where it is offered.
    const bool waylandSession = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // Copies an X11 program makes while a Wayland window has the focus stay on XWayland's clipboard:
    // both are read there.
    std::unique_ptr<WaylandPasteboard> waylandPasteboard = WaylandPasteboard::create();
    std::unique_ptr<X11Pasteboard> x11Pasteboard = X11Pasteboard::create();
    std::unique_ptr<XWaylandPasteboard> bothPasteboards =
        waylandPasteboard && x11Pasteboard ? std::make_unique<XWaylandPasteboard>(*waylandPasteboard, *x11Pasteboard)
                                           : nullptr;
    Pasteboard* pasteboard = bothPasteboards     ? static_cast<Pasteboard*>(bothPasteboards.get())
                             : waylandPasteboard ? static_cast<Pasteboard*>(waylandPasteboard.get())
                                                 : static_cast<Pasteboard*>(x11Pasteboard.get());
    std::optional<QString> captureNotice;
    if (waylandSession && !waylandPasteboard) {
        captureNotice = HistoryPanelRules::x11OnlyCaptureNotice();
        say(QStringLiteral("Harnix: ") + *captureNotice);
    }
    std::unique_ptr<X11Workspace> workspace =
        X11Workspace::open({AppPreferences::ownBundleIdentifier, AppBrand::name.toString()});
    // Our windows are X11 windows only on Qt's X11 platform.
    std::unique_ptr<X11DesktopWindows> desktopWindows =
        QGuiApplication::platformName() == QLatin1String("xcb") ? X11DesktopWindows::open() : nullptr;
    std::unique_ptr<X11KeyGrabber> keyGrabber = X11KeyGrabber::open();
    std::unique_ptr<X11KeySynthesizer> keys = X11KeySynthesizer::open();
    if (!pasteboard || !workspace || !keyGrabber || !keys) {
        return StartupFailure::report(QStringLiteral("needs an X11 display (set DISPLAY); nothing was started."),
                                      profile.isBackgroundLaunch);
    }
    // Exclusions also name Wayland programs, where the compositor tells which window is in front;
    // where it does not, the Privacy settings say that only X11 programs are recognized.
    std::unique_ptr<WaylandActiveWindow> waylandActiveWindow = waylandSession ? WaylandActiveWindow::open() : nullptr;
    XWaylandWorkspace captureWorkspace(*workspace, waylandActiveWindow.get());
    std::optional<QString> exclusionNotice;
    if (waylandSession && !waylandActiveWindow) {
        exclusionNotice = PrivacyPaneModel::x11OnlyExclusionNotice();
    }
    QtMainThreadScheduler scheduler;

    auto keyring = std::make_shared<QtKeychainSecretItemStore>();
    keyring->setItemLabels([profile](const QString& service, const QString& account) {
        return service == profile.archiveKeyService() ? profile.archiveKeyLabel(account) : QString();
    });
    std::shared_ptr<SecretItemStore> secrets = keyring;
    if (profile.qaDataFolder) {
        // A test run keeps its key apart from the user's.
        secrets = std::make_shared<ProfileSecretItemStore>(secrets, KeychainKeyStore::archiveKey().service,
                                                           profile.archiveKeyService());
    }
    ArchiveKeyProvider archiveKeys(secrets);
    auto recognizer = std::make_shared<OCRWorkerRecognizer>(
        AppProfile::helperProgram(QApplication::applicationDirPath(), QStringLiteral("TambrelOCRWorker")));

    AppServices services{*pasteboard,
                         *workspace,
                         *keyGrabber,
                         *keys,
                         *keys,
                         scheduler,
                         archiveKeys,
                         recognizer,
                         profile.loginItem(),
                         [&quitter] { quitter.quit(); },
                         captureNotice,
                         waylandSession,
                         desktopWindows.get(),
                         waylandSession ? &captureWorkspace : nullptr,
                         exclusionNotice};
    AppDelegate delegate(profile, AppPreferences::openDomain(commandLine.arguments, profile.settingsFolder()),
                         std::move(services));

    if (profile.isQAProfile) {
        // End-to-end tests read what a test run shows through its socket.
        instance.setReport([&delegate] { return TestProfileReport::make(delegate); });
    }
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate,
                     [&delegate] { delegate.applicationShouldHandleReopen(); });
    if (waylandPasteboard) {
        waylandPasteboard->setChangeHandler([&delegate] { delegate.clipboardDidChange(); });
        // Without the compositor's clipboard access nothing is captured any more: the user hears of
        // it where the history is looked at, not by copies that silently go missing.
        waylandPasteboard->setLostHandler([&delegate] {
            const QString notice = HistoryPanelRules::captureStoppedNotice();
            say(QStringLiteral("Harnix: ") + notice);
            delegate.setCaptureNotice(notice);
        });
    } else {
        QObject::connect(
            QApplication::clipboard(), &QClipboard::changed, &delegate,
            [&delegate](QClipboard::Mode mode) {
                if (mode == QClipboard::Clipboard) {
                    delegate.clipboardDidChange();
                }
            },
            Qt::QueuedConnection);
    }
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &delegate,
                     [&delegate](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) {
                             delegate.applicationDidBecomeActive();
                         }
                     });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     [&delegate] { delegate.applicationWillTerminate(); });

    // What follows the event loop, however the program ends: no more reports, the last writes,
    // and the running copy's lock and socket given up.
    const auto end = [&instance, &delegate] {
        instance.setReport({});
        delegate.applicationWillTerminate();
        instance.release();
    };
    // The end of the desktop (the X server going away under the windows) ends the program the same
    // way, with status 0.
    DisplayLoss::install(end);

    delegate.applicationDidFinishLaunching();
    // Loading the history decrypted and parsed it in large temporary buffers; give the pages they
    // leave free back to the system instead of keeping them for the life of the process.
    ::malloc_trim(0);

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        say(QStringLiteral("Harnix: this desktop shows no tray icons; open the history with ") +
            delegate.preferences().shortcut().desktopText() +
            QStringLiteral(" or by starting Harnix again."));
    }
    say(delegate.readyLine());

    const int status = QApplication::exec();
    DisplayLoss::install({}); // the end below is the last; nothing after it runs it again
    end();
    return status;
}
