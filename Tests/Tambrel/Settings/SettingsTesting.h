#pragma once

#include "Capture/MainThreadScheduler.h"
#include "History/ContentClassifier.h"
#include "PasswordManager/EncryptedPasswordArchiveStore.h"
#include "PasswordManager/PasswordManagerStore.h"
#include "Settings/TransferFileDialogs.h"
#include "Shell/AppPreferences.h"
#include "Shell/InMemorySettingsDomain.h"
#include "Store/ClipboardStore.h"
#include "TestSupport/HistoryStoreTesting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>
#include <memory>
#include <optional>
#include <set>

// Fixtures shared by the settings tests.
namespace tambrel::testing {

inline std::unique_ptr<AppPreferences> makePreferences()
{
    return std::make_unique<AppPreferences>(std::make_unique<InMemorySettingsDomain>());
}

// Runs the main thread's event loop until `done` holds; completions arrive through it.
inline bool waitUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(60000);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A clip as capture makes it, with the content hash computed from its representations.
inline ClipItem capturedClip(const QString& text, Date at = 700000000.5)
{
    ClipItem clip = settledClip(text, at);
    clip.contentHash = ContentClassifier::hash(clip.representations);
    return clip;
}

// Dialogs that answer with a path set by the test (none: cancelled) and remember what they were
// asked.
class FakeTransferFileDialogs final : public TransferFileDialogs
{
public:
    void chooseExportLocation(const QString& suggestedName, const QString& extension,
                              Completion completion) override
    {
        ++exportRequests;
        lastSuggestedName = suggestedName;
        lastExtension = extension;
        completion(answer);
    }
    void chooseImportFile(Completion completion) override
    {
        ++importRequests;
        completion(answer);
    }

    std::optional<QString> answer;
    int exportRequests = 0;
    int importRequests = 0;
    QString lastSuggestedName;
    QString lastExtension;
};

// A history store on scratch files with the fastest key derivation the codec accepts.
struct StoreFixture : ArchiveFixture
{
    std::unique_ptr<ClipboardStore> makeStore(ArchiveProtectionMode mode = ArchiveProtectionMode::localFile)
    {
        auto store = std::make_unique<ClipboardStore>(mode, true, archive, clock, sleeper);
        store->setTransferRounds(HistoryTransferCodec::minimumPBKDF2Rounds);
        return store;
    }

    // The password-manager controller over the same files (its vault beside the history).
    std::unique_ptr<PasswordManagerStore>
    makePasswords(ArchiveProtectionMode mode = ArchiveProtectionMode::localFile)
    {
        auto vault = std::make_shared<EncryptedPasswordArchiveStore>(archive);
        return std::make_unique<PasswordManagerStore>(mode, true, vault, scheduler, clock, sleeper);
    }

    ScriptedSleeper sleeper;
    ManualMainThreadScheduler scheduler;
};

// The services of the vault's saved logins.
inline std::set<QString> servicesOf(const PasswordManagerStore& passwords)
{
    std::set<QString> services;
    for (const PasswordRecord& record : passwords.records()) {
        services.insert(record.serviceName);
    }
    return services;
}

} // namespace tambrel::testing
