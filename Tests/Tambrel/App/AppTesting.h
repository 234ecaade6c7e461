#pragma once

#include "App/AppDelegate.h"
#include "App/HistoryPanel.h"
#include "App/ProfileSecretItemStore.h"
#include "Capture/ClipboardMonitor.h"
#include "Capture/MainThreadScheduler.h"
#include "Clipboard/MemoryPasteboard.h"
#include "Clipboard/PasteboardTypeMap.h"
#include "Keyboard/KeyGrabber.h"
#include "Keyboard/KeySynthesizer.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/InMemorySecretItemStore.h"
#include "PasswordManager/PasswordManagerStore.h"
#include "Recognition/ImageTextRecognizer.h"
#include "Shell/InMemorySettingsDomain.h"
#include "Store/ClipboardStore.h"
#include "Workspace/MemoryWorkspace.h"
#include "TestSupport/HistoryStoreTesting.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

// The application on in-memory desktop services, with a history panel and password manager that
// record what they are asked, in one log with the start-up steps.
namespace tambrel::testing {

class FailingRecognizer final : public ImageTextRecognizer
{
public:
    Expected<ImageRecognitionResult, std::string> recognize(QByteArrayView) const override
    {
        return std::string("no recognition in these tests");
    }
    Expected<ImageRecognitionResult, std::string> recognizeCodes(QByteArrayView) const override
    {
        return std::string("no recognition in these tests");
    }
};

class RecordingHistoryPanel final : public HistoryPanel
{
public:
    explicit RecordingHistoryPanel(QStringList& log) : m_log(log) {}
    void show(bool preservingState) override
    {
        m_log << (preservingState ? QStringLiteral("panel.show(preserving)")
                                  : QStringLiteral("panel.show(fresh)"));
        visible = true;
    }
    bool isPanelVisible() const override { return visible; }
    bool isEditorVisible() const override { return editorVisible; }
    void setCaptureNotice(std::optional<QString> notice) override { captureNotice = std::move(notice); }

    bool visible = false;
    bool editorVisible = false;
    std::optional<QString> captureNotice;

private:
    QStringList& m_log;
};

struct AppFixture
{
    explicit AppFixture(QStringList arguments = {QStringLiteral("Harnix")}, Json settings = Json::object(),
                        bool recordingPanel = true)
        : recordingPanel(recordingPanel), secrets(std::make_shared<InMemorySecretItemStore>()),
          // The history's files ask for the test run's own item; the tests keep every key under the
          // standard one, as the vault asks for it.
          keyring(std::make_shared<GatedSecrets>(std::make_shared<ProfileSecretItemStore>(
              secrets, profileFor(arguments, dataFolder()).archiveKeyService(),
              KeychainKeyStore::archiveKey().service))),
          keys(keyring), profile(profileFor(arguments, dataFolder()))
    {
        // Something copied before launch.
        pasteboard.copyFromOutside({PasteboardItem{{{PasteboardTypes::plainText, "before launch"}}}});
        workspace.setFrontmost(
            RunningApplication{7, 4242, QStringLiteral("org.example.Editor"), QStringLiteral("Editor")});
        makeDelegate(std::move(settings));
    }

    QString dataFolder() const { return scratch.path() + QStringLiteral("/data"); }

    // The profile of `arguments`, in a test run of its own: tests never use the standard folder.
    static AppProfile profileFor(QStringList arguments, const QString& dataFolder)
    {
        if (!arguments.contains(QStringLiteral("--qa-data-dir")) &&
            arguments.contains(QStringLiteral("--qa-profile"))) {
            arguments << QStringLiteral("--qa-data-dir") << dataFolder;
        }
        AppProfile profile = AppProfile::fromArguments(arguments);
        if (!profile.qaDataFolder) {
            profile.qaDataFolder = dataFolder;
        }
        return profile;
    }
    QString autostartFolder() const { return scratch.path() + QStringLiteral("/autostart"); }

    void makeDelegate(Json settings) { makeDelegate(std::make_unique<InMemorySettingsDomain>(settings)); }

    // A delegate over a settings domain of the test's own (one whose storage failed, say).
    void makeDelegate(std::unique_ptr<SettingsDomain> settings)
    {
        AppServices services{pasteboard,
                             workspace,
                             grabber,
                             trust,
                             synthesizer,
                             scheduler,
                             keys,
                             std::make_shared<FailingRecognizer>(),
                             LaunchAtLoginManager(autostartFolder(), QStringLiteral("/usr/bin/Harnix")),
                             [this] { log << QStringLiteral("quit"); }};
        AppWindows windows;
        if (recordingPanel) {
            windows.makeHistoryPanel = [this](ClipboardStore&, ClipboardActions&,
                                              std::function<void()> openSettings, QList<QAction*>) {
                log << QStringLiteral("panel.created");
                openSettingsFromPanel = std::move(openSettings);
                auto made = std::make_unique<RecordingHistoryPanel>(log);
                panel = made.get();
                return made;
            };
        }
        windows.trayItem = trayItem;
        delegate = std::make_unique<AppDelegate>(profile, std::move(settings), services, windows);
        delegate->setStepObserver([this](const QString& step) { log << step; });
    }

    // Runs queued calls, clipboard reads and the openings of the history and the vault until
    // nothing is left in flight. The files are opened on the stores' save queues and taken in on
    // this thread; the openings are waited for unless the keyring holds their key back (the test's
    // own password prompt), when they cannot end.
    void settle()
    {
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::processEvents();
            // The monitor is made after both stores: before it, nothing was started.
            if (delegate->monitor() != nullptr) {
                delegate->monitor()->waitForCaptureQueue();
                if (keyring->isOpen()) {
                    delegate->store().waitForSaveQueue();
                    delegate->passwordStore().waitForSaveQueue();
                }
            }
            QCoreApplication::processEvents();
        }
    }

    // Settles again and again until `done` holds or a generous time has passed; whether it holds.
    bool settleUntil(const std::function<bool()>& done)
    {
        for (int round = 0; round < 3000 && !done(); ++round) {
            QThread::msleep(10);
            settle();
        }
        return done();
    }

    void copy(const QByteArray& text)
    {
        pasteboard.copyFromOutside({PasteboardItem{{{PasteboardTypes::plainText, text}}}});
    }

    bool recordingPanel;
    bool trayItem = false; // for the next makeDelegate
    QTemporaryDir scratch;
    std::shared_ptr<InMemorySecretItemStore> secrets;
    std::shared_ptr<GatedSecrets> keyring; // reads wait while it is closed, as at a password prompt
    ArchiveKeyProvider keys;
    MemoryPasteboard pasteboard;
    MemoryWorkspace workspace;
    MemoryKeyGrabber grabber;
    MemoryAccessibilityTrust trust{true};
    MemoryKeySynthesizer synthesizer;
    ManualMainThreadScheduler scheduler;
    AppProfile profile;
    QStringList log;
    RecordingHistoryPanel* panel = nullptr;
    std::function<void()> openSettingsFromPanel;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace tambrel::testing
