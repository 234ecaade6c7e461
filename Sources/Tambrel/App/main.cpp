#include "App/AppDelegate.h"
#include "App/AppIcon.h"
#include "App/AppProfile.h"
#include "App/ProfileSecretItemStore.h"
#include "App/SingleInstance.h"
#include "App/TestProfileReport.h"
#include "App/UnixSignalWatcher.h"
#include "Capture/MainThreadScheduler.h"
#include "Clipboard/X11Pasteboard.h"
#include "Keyboard/X11KeyGrabber.h"
#include "Keyboard/X11KeySynthesizer.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/KeychainKeyStore.h"
#include "Keychain/QtKeychainSecretItemStore.h"
#include "Recognition/ImageTextRecognizer.h"
#include "Shell/AppBrand.h"
#include "Shell/AppPreferences.h"
#include "Shell/BrandTransition.h"
#include "Workspace/X11Workspace.h"

#include <QApplication>
#include <QClipboard>
#include <QSystemTrayIcon>

#include <csignal>
#include <malloc.h>
#include <cstdio>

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
    if (BrandTransition::startIfNeeded(argc, argv)) {
        return 0;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(AppBrand::name.toString());
    QApplication::setApplicationVersion(QStringLiteral(HARNIX_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.pelgrove.Tambrel"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(AppIcon::make());

    const AppProfile profile = AppProfile::fromArguments(QApplication::arguments());

    // One running copy per data folder; a later launch hands over to it.
    SingleInstance instance(profile.instanceLockPath(), profile.instanceSocketPath());
    switch (instance.acquire(!profile.isBackgroundLaunch)) {
    case SingleInstance::Outcome::primary:
        break;
    case SingleInstance::Outcome::handedOver:
        return 0;
    case SingleInstance::Outcome::failed:
        say(QStringLiteral("Harnix: ") + instance.errorString());
        return 1;
    }

    UnixSignalWatcher terminationSignals({SIGTERM, SIGINT, SIGHUP});
    QObject::connect(&terminationSignals, &UnixSignalWatcher::received, &application,
                     &QCoreApplication::quit);

    std::unique_ptr<X11Pasteboard> pasteboard = X11Pasteboard::create();
    std::unique_ptr<X11Workspace> workspace =
        X11Workspace::open({AppPreferences::ownBundleIdentifier, AppBrand::name.toString()});
    std::unique_ptr<X11KeyGrabber> keyGrabber = X11KeyGrabber::open();
    std::unique_ptr<X11KeySynthesizer> keys = X11KeySynthesizer::open();
    if (!pasteboard || !workspace || !keyGrabber || !keys) {
        say(QStringLiteral("Harnix: needs an X11 display (set DISPLAY); nothing was started."));
        return 1;
    }
    QtMainThreadScheduler scheduler;

    std::shared_ptr<SecretItemStore> secrets = std::make_shared<QtKeychainSecretItemStore>();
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
                         LaunchAtLoginManager::standard(),
                         [] { QCoreApplication::quit(); }};
    AppDelegate delegate(
        profile,
        AppPreferences::openDomain(QApplication::arguments(), AppPreferences::standardSettingsFolder()),
        std::move(services));

    if (profile.isQAProfile) {
        // End-to-end tests read what a test run shows through its socket.
        instance.setReport([&delegate] { return TestProfileReport::make(delegate); });
    }
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate,
                     [&delegate] { delegate.applicationShouldHandleReopen(); });
    QObject::connect(
        QApplication::clipboard(), &QClipboard::changed, &delegate,
        [&delegate](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard) {
                delegate.clipboardDidChange();
            }
        },
        Qt::QueuedConnection);
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &delegate,
                     [&delegate](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) {
                             delegate.applicationDidBecomeActive();
                         }
                     });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     [&delegate] { delegate.applicationWillTerminate(); });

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
    instance.setReport({});
    delegate.applicationWillTerminate();
    return status;
}
