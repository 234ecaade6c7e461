// Runs against a real gnome-keyring in a private D-Bus session (see run-with-keyring.sh).
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/QtKeychainSecretItemStore.h"
#include "Keychain/SecretServiceLockWatcher.h"
#include "Keychain/SecretServiceReader.h"
#include "TestSupport/FakeKeyringPrompter.h"
#include "TestSupport/FakeSecretService.h"
#include "TestSupport/SecretServiceTesting.h"

#include <QCoreApplication>
#include <QDBusMetaType>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

using namespace tambrel;
using namespace std::chrono_literals;

using namespace tambrel::testing;

TEST(SecretServiceTest, RoundTrip)
{
    auto secrets = std::make_shared<QtKeychainSecretItemStore>();
    const KeychainKeyStore item = KeychainKeyStore::archiveKey();

    // Nothing stored yet: the store says so, and only then is a key made.
    auto missing = secrets->read(item.service, item.account);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, SecretItemStoreErrorKind::notFound)
        << missing.error().message.toStdString();

    ArchiveKeyProvider provider(secrets);
    auto created = provider.loadOrCreate(item);
    ASSERT_TRUE(created.ok()) << created.error().message.toStdString();
    EXPECT_EQ(created->size(), 32);

    // A second store instance (a later start) reads the same bytes back.
    QtKeychainSecretItemStore later;
    auto read = later.read(item.service, item.account);
    ASSERT_TRUE(read.ok()) << read.error().message.toStdString();
    EXPECT_TRUE(*read == *created);
    auto again = ArchiveKeyProvider(std::make_shared<QtKeychainSecretItemStore>()).loadOrCreate(item);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(*again == *created);

    // Binary data with every byte value survives unchanged.
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i) {
        allBytes.append(static_cast<char>(i));
    }
    ASSERT_FALSE(secrets->write(item.service, QStringLiteral("binary"), allBytes).has_value());
    // The caller's bytes are its own again, so wiping them reaches them.
    EXPECT_TRUE(allBytes.isDetached());
    auto binary = later.read(item.service, QStringLiteral("binary"));
    ASSERT_TRUE(binary.ok());
    EXPECT_TRUE(*binary == allBytes);
}

TEST(SecretServiceTest, RemovingAnItemLeavesNoneAndAMissingOneIsNoError)
{
    auto secrets = std::make_shared<QtKeychainSecretItemStore>();
    const QString service = QStringLiteral("com.pelgrove.Tambrel.test-removal");
    ASSERT_FALSE(secrets->write(service, QStringLiteral("primary"), QByteArray(32, 'k')).has_value());
    ASSERT_FALSE(secrets->write(service, QStringLiteral("other"), QByteArray(32, 'o')).has_value());

    ArchiveKeyProvider provider(secrets);
    const auto removed = provider.remove({service, QStringLiteral("primary")});
    EXPECT_FALSE(removed.has_value()) << removed->message.toStdString();
    // A later start finds none, so that it would make a new key; the other account stays.
    auto gone = QtKeychainSecretItemStore().read(service, QStringLiteral("primary"));
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().kind, SecretItemStoreErrorKind::notFound) << gone.error().message.toStdString();
    EXPECT_TRUE(secrets->read(service, QStringLiteral("other")).ok());
    // Removing it again: nothing to do, no error.
    const auto again = secrets->remove(service, QStringLiteral("primary"));
    EXPECT_FALSE(again.has_value()) << again->message.toStdString();
}

TEST(SecretServiceTest, LockedKeyringIsAnErrorNotAMissingKey)
{
    auto secrets = std::make_shared<QtKeychainSecretItemStore>(5000ms);
    ArchiveKeyProvider provider(secrets);
    const KeychainKeyStore stored{QStringLiteral("com.pelgrove.Tambrel.test-stored"),
                                  QStringLiteral("primary")};
    auto original = provider.loadOrCreate(stored);
    ASSERT_TRUE(original.ok()) << original.error().message.toStdString();

    const QString collection = defaultCollectionPath();
    ASSERT_FALSE(collection.isEmpty());
    ASSERT_TRUE(lockCollection(collection));
    ASSERT_TRUE(collectionIsLocked(collection));

    // The stored key cannot be read and is reported as locked, not as missing.
    auto read = secrets->read(stored.service, stored.account);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, SecretItemStoreErrorKind::locked) << read.error().message.toStdString();

    // Neither an existing key nor a missing one may be answered with a new key while locked.
    for (const KeychainKeyStore& item : {stored, KeychainKeyStore::archiveKey()}) {
        auto result = provider.loadOrCreate(item);
        ASSERT_FALSE(result.ok()) << item.service.toStdString();
        EXPECT_NE(result.error().status, SecretItemStoreErrorKind::notFound);
    }
    EXPECT_TRUE(collectionIsLocked(collection));
}

// Turns the event loop until `condition` holds or `limit` passes.
static bool turnUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s)
{
    const QDeadlineTimer deadline(limit);
    while (!condition() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return condition();
}

TEST(SecretServiceTest, TheWatcherTellsWhenTheKeyringIsUnlocked)
{
    auto secrets = std::make_shared<QtKeychainSecretItemStore>(5000ms);
    const KeychainKeyStore stored{QStringLiteral("com.pelgrove.Tambrel.test-watched"), QStringLiteral("primary")};
    ASSERT_TRUE(ArchiveKeyProvider(secrets).loadOrCreate(stored).ok());
    const QString collection = defaultCollectionPath();
    ASSERT_FALSE(collection.isEmpty());

    SecretServiceLockWatcher watcher;
    ASSERT_TRUE(watcher.isListening());
    int unlocks = 0;
    QObject::connect(&watcher, &SecretServiceLockWatcher::mayHaveUnlocked, [&unlocks] { ++unlocks; });

    // Locking is no reason to try again.
    ASSERT_TRUE(lockCollection(collection));
    ASSERT_TRUE(collectionIsLocked(collection));
    turnUntil([] { return false; }, 500ms);
    EXPECT_EQ(unlocks, 0);
    EXPECT_FALSE(secrets->read(stored.service, stored.account).ok());

    // Unlocking is, and by then the key reads again.
    ASSERT_TRUE(unlockCollection(collection));
    EXPECT_TRUE(turnUntil([&] { return unlocks > 0; })) << "no word of the unlock";
    EXPECT_FALSE(collectionIsLocked(collection));
    EXPECT_TRUE(secrets->read(stored.service, stored.account).ok());
}

// A key read on a thread of its own, as the application's queues read it, while this thread turns
// the event loop for the prompter.
static Expected<QByteArray, KeychainKeyStoreError> readOnItsOwnThread(ArchiveKeyProvider& provider,
                                                                      const KeychainKeyStore& item)
{
    auto reading = std::async(std::launch::async, [&] { return provider.load(item); });
    turnUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }, 30s);
    return reading.get();
}

// The keyring is locked and its unlock prompt waits longer than a read waits for it, then the user
// cancels it. The reads made meanwhile (a save's retries, the vault, the panel shown) and a write
// put up no prompt of their own and leave nothing queued behind it; the cancel holds every later
// read back without a prompt until an unlock is asked for; an unlock made elsewhere is used as is.
TEST(SecretServiceTest, ALockedKeyringShowsOnePromptAtATimeAndNoneAfterACancel)
{
    FakeKeyringPrompter prompter;
    ASSERT_TRUE(prompter.start());
    auto secrets = std::make_shared<QtKeychainSecretItemStore>(1000ms);
    ArchiveKeyProvider provider(secrets);
    const KeychainKeyStore item{QStringLiteral("com.pelgrove.Tambrel.test-prompted"), QStringLiteral("primary")};
    const KeychainKeyStore other{QStringLiteral("com.pelgrove.Tambrel.test-written"), QStringLiteral("primary")};
    auto key = provider.loadOrCreate(item);
    ASSERT_TRUE(key.ok()) << key.error().message.toStdString();
    const QString collection = defaultCollectionPath();
    ASSERT_FALSE(collection.isEmpty());
    ASSERT_TRUE(lockCollection(collection));

    // The first read puts the prompt up and stops waiting for it after its time limit.
    auto first = readOnItsOwnThread(provider, item);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().status, SecretItemStoreErrorKind::timedOut) << first.error().message.toStdString();
    ASSERT_TRUE(turnUntil([&] { return prompter.shown() == 1; })) << "no unlock prompt";
    for (int i = 0; i < 4; ++i) {
        auto later = readOnItsOwnThread(provider, item);
        ASSERT_FALSE(later.ok());
        EXPECT_EQ(later.error().status, SecretItemStoreErrorKind::timedOut);
    }
    auto writing = std::async(std::launch::async, [&] {
        return secrets->write(other.service, other.account, QByteArray(32, 'w'));
    });
    turnUntil([&] { return writing.wait_for(0s) == std::future_status::ready; }, 30s);
    EXPECT_TRUE(writing.get().has_value()) << "a write went through a locked keyring";
    EXPECT_EQ(prompter.shown(), 1);

    // Cancelled: nothing more is asked of the keyring, and later reads are held back at once.
    prompter.cancelWaiting();
    EXPECT_TRUE(turnUntil([&] { return provider.isHoldingBack(); }, 10s)) << "the cancel went unnoticed";
    turnUntil([] { return false; }, 3s);
    EXPECT_EQ(prompter.shown(), 1) << "prompts came after the cancel";
    auto held = readOnItsOwnThread(provider, item);
    ASSERT_FALSE(held.ok());
    EXPECT_EQ(held.error().status, SecretItemStoreErrorKind::locked);
    EXPECT_EQ(prompter.shown(), 1);

    // "Unlock…": asked once more, with one prompt, cancelled again.
    prompter.setCancelAtOnce(true);
    provider.askAgain();
    auto asked = readOnItsOwnThread(provider, item);
    ASSERT_FALSE(asked.ok());
    EXPECT_EQ(asked.error().status, SecretItemStoreErrorKind::locked);
    EXPECT_EQ(prompter.shown(), 2);
    EXPECT_TRUE(provider.isHoldingBack());

    // Unlocked elsewhere (the watcher asks again): the key, without a prompt.
    ASSERT_TRUE(unlockCollection(collection));
    provider.askAgain();
    auto unlocked = readOnItsOwnThread(provider, item);
    ASSERT_TRUE(unlocked.ok()) << unlocked.error().message.toStdString();
    EXPECT_TRUE(*unlocked == *key);
    EXPECT_EQ(prompter.shown(), 2);
    EXPECT_EQ(prompter.mostWaitingAtOnce(), 1);
    // The write refused while the prompt waited never reached the keyring afterwards.
    turnUntil([] { return false; }, 1s);
    auto unwritten = secrets->read(other.service, other.account);
    ASSERT_FALSE(unwritten.ok());
    EXPECT_EQ(unwritten.error().kind, SecretItemStoreErrorKind::notFound);
}

// Each write in keyring mode reads the key afresh, so what a read costs counts: a stored key of an
// unlocked keyring is read with one search for its item and one GetSecrets, without a search for a
// plain-text entry of the same name first (the calls seen on the session bus by dbus-monitor). The
// key never crosses the bus in the clear: the store opens one session with the service's encrypted
// algorithm for all its reads, and closes it when it goes.
TEST(SecretServiceTest, AnUnlockedKeyIsReadWithOneSearchAndOneGetSecrets)
{
    const KeychainKeyStore item{QStringLiteral("com.pelgrove.Tambrel.test-counted"), QStringLiteral("primary")};
    auto key = ArchiveKeyProvider(std::make_shared<QtKeychainSecretItemStore>(5000ms)).loadOrCreate(item);
    ASSERT_TRUE(key.ok()) << key.error().message.toStdString();

    qDBusRegisterMetaType<QMap<QString, QString>>();
    QProcess monitor;
    monitor.start(QStringLiteral("dbus-monitor"),
                  {QStringLiteral("--session"),
                   QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Service'"),
                   QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Session'"),
                   QStringLiteral("type='method_return',sender='org.freedesktop.secrets'")});
    ASSERT_TRUE(monitor.waitForStarted(5000));
    QByteArray seen;
    // Listening once it saw a search of this test's own.
    ASSERT_TRUE(turnUntil([&] {
        QDBusMessage probe = QDBusMessage::createMethodCall(kSecretService, QStringLiteral("/org/freedesktop/secrets"),
                                                            QStringLiteral("org.freedesktop.Secret.Service"),
                                                            QStringLiteral("SearchItems"));
        probe << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("probe"), QStringLiteral("1")}});
        QDBusConnection::sessionBus().call(probe);
        monitor.waitForReadyRead(100);
        seen += monitor.readAllStandardOutput();
        return seen.contains("member=SearchItems");
    }, 10s));
    turnUntil([] { return false; }, 300ms);
    monitor.readAllStandardOutput();
    seen.clear();
    constexpr int kReads = 5;
    {
        ArchiveKeyProvider provider(std::make_shared<QtKeychainSecretItemStore>(5000ms));
        for (int i = 0; i < kReads; ++i) {
            auto read = provider.load(item);
            ASSERT_TRUE(read.ok()) << read.error().message.toStdString();
            EXPECT_TRUE(*read == *key);
        }
    }
    const auto count = [&](const QByteArray& member) { return int(seen.count("member=" + member)); };
    turnUntil([&] {
        monitor.waitForReadyRead(20);
        seen += monitor.readAllStandardOutput();
        return count("GetSecrets") >= kReads && count("Close") >= 1;
    }, 5s);
    turnUntil([] { return false; }, 300ms);
    seen += monitor.readAllStandardOutput();
    monitor.kill();
    monitor.waitForFinished(5000);
    EXPECT_EQ(count("SearchItems"), kReads);
    EXPECT_EQ(count("GetSecrets"), kReads);
    // The service's answers were watched too: every search's, every read's and the session's.
    EXPECT_GE(int(seen.count("method return ")), 2 * kReads + 1);

    // One session for all the reads, opened with the encrypted algorithm, none in the clear.
    const QList<QByteArray> lines = seen.split('\n');
    std::vector<std::string> algorithms;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].contains("member=OpenSession")) {
            algorithms.push_back(lines[i + 1].trimmed().toStdString());
        }
    }
    EXPECT_EQ(algorithms, std::vector<std::string>{"string \"dh-ietf1024-sha256-aes128-cbc-pkcs7\""});
    // The key's bytes appear nowhere: neither as the Base64 text QtKeychain stores nor as bytes,
    // however dbus-monitor shows an array of bytes.
    QByteArray compact = seen;
    compact.replace(' ', "").replace('\n', "").replace('"', "");
    const QByteArray base64 = key->toBase64();
    EXPECT_FALSE(compact.contains(base64)) << "the key crossed the bus as its Base64 text";
    EXPECT_FALSE(compact.contains(base64.toHex())) << "the key's Base64 text crossed the bus as bytes";
    EXPECT_FALSE(compact.contains(key->toHex())) << "the key crossed the bus as bytes";

    // The store's going closed its session.
    const QRegularExpression sessionPath(QStringLiteral("object path \"(/org/freedesktop/secrets/session/[^\"]+)\""));
    const auto match = sessionPath.match(QString::fromUtf8(seen));
    ASSERT_TRUE(match.hasMatch());
    EXPECT_TRUE(seen.contains("path=" + match.captured(1).toUtf8() +
                              "; interface=org.freedesktop.Secret.Session; member=Close"));
}

// A fresh session each time agrees on its key with the service: the Diffie-Hellman secret keeps
// its leading zero bytes as the service's does (about one session in 256 has one).
TEST(SecretServiceTest, EveryFreshSessionDecryptsTheKey)
{
    const KeychainKeyStore item{QStringLiteral("com.pelgrove.Tambrel.test-sessions"), QStringLiteral("primary")};
    auto key = ArchiveKeyProvider(std::make_shared<QtKeychainSecretItemStore>(5000ms)).loadOrCreate(item);
    ASSERT_TRUE(key.ok()) << key.error().message.toStdString();
    const QMap<QString, QString> attributes{{QStringLiteral("server"), item.service},
                                            {QStringLiteral("user"), item.account},
                                            {QStringLiteral("type"), QStringLiteral("base64")}};
    constexpr int kSessions = 800;
    int wrong = 0;
    for (int i = 0; i < kSessions; ++i) {
        SecretServiceReader reader;
        const auto read = reader.read(attributes, std::chrono::steady_clock::now() + 5s);
        if (read.kind != SecretServiceReader::Outcome::Kind::read ||
            QByteArray::fromBase64(read.secret) != *key) {
            ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// A Secret Service that offers only plain sessions (see CMakeLists.txt: a private bus with a fake
// service, no gnome-keyring): the store never reads the key over a plain session of its own. It
// asks for the encrypted session once, is refused, and from then on lets QtKeychain read.
TEST(SecretServiceTest, AServiceOfferingOnlyPlainSessionsIsReadThroughQtKeychain)
{
    const KeychainKeyStore item{QStringLiteral("com.pelgrove.Tambrel.test-plain"), QStringLiteral("primary")};
    const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210");
    FakeSecretService service({{QStringLiteral("server"), item.service},
                               {QStringLiteral("user"), item.account},
                               {QStringLiteral("type"), QStringLiteral("base64")}},
                              key.toBase64(), FakeSecretService::Behaviour::plainSessionsOnly);
    ASSERT_TRUE(service.start());

    QtKeychainSecretItemStore secrets(5000ms);
    for (int i = 0; i < 2; ++i) {
        auto read = secrets.read(item.service, item.account);
        ASSERT_TRUE(read.ok()) << read.error().message.toStdString();
        EXPECT_EQ(read->toHex(), key.toHex());
    }

    const QString own = QDBusConnection::sessionBus().baseService();
    std::vector<std::string> ownSessions;
    int ownSecretReads = 0;
    int otherSecretReads = 0;
    for (const auto& call : service.calls()) {
        const bool secretRead = call.member.startsWith(QLatin1String("GetSecret"));
        if (call.sender == own) {
            if (call.member == QLatin1String("OpenSession")) {
                ownSessions.push_back(call.argument.toStdString());
            }
            ownSecretReads += secretRead ? 1 : 0;
        } else {
            otherSecretReads += secretRead ? 1 : 0;
        }
    }
    EXPECT_EQ(ownSessions, std::vector<std::string>{"dh-ietf1024-sha256-aes128-cbc-pkcs7"});
    EXPECT_EQ(ownSecretReads, 0);
    EXPECT_GE(otherSecretReads, 2) << "QtKeychain did not read the item";
}

// The key's item was removed and the keyring then locked: a read finds nothing and shows no
// prompt, but writing the key in use back puts the unlock prompt up. Cancelled, it is followed by
// no other (one for every write, as each copied clip tries again) until an unlock is asked for.
TEST(SecretServiceTest, AWriteBackTheUserCancelledPutsUpNoOtherPrompt)
{
    FakeKeyringPrompter prompter;
    ASSERT_TRUE(prompter.start());
    prompter.setCancelAtOnce(true);
    auto secrets = std::make_shared<QtKeychainSecretItemStore>(5000ms);
    ArchiveKeyProvider provider(secrets);
    const KeychainKeyStore item{QStringLiteral("com.pelgrove.Tambrel.test-written-back"),
                                QStringLiteral("primary")};
    auto key = provider.loadOrCreate(item);
    ASSERT_TRUE(key.ok()) << key.error().message.toStdString();
    ASSERT_FALSE(secrets->remove(item.service, item.account).has_value());
    const QString collection = defaultCollectionPath();
    ASSERT_FALSE(collection.isEmpty());
    ASSERT_TRUE(lockCollection(collection));

    auto missing = readOnItsOwnThread(provider, item);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(ArchiveKeyProvider::isMissing(missing.error())) << missing.error().message.toStdString();
    EXPECT_EQ(prompter.shown(), 0);
    const auto writeBack = [&] {
        auto writing = std::async(std::launch::async, [&] { return provider.restore(item, *key); });
        turnUntil([&] { return writing.wait_for(0s) == std::future_status::ready; }, 30s);
        return writing.get();
    };
    for (int i = 0; i < 3; ++i) {
        const auto refused = writeBack();
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->status, SecretItemStoreErrorKind::locked) << refused->message.toStdString();
    }
    turnUntil([] { return false; }, 500ms);
    EXPECT_EQ(prompter.shown(), 1) << "prompts came after the cancel";

    // Unlocked elsewhere (the watcher asks again): written back without a prompt.
    ASSERT_TRUE(unlockCollection(collection));
    provider.askAgain();
    EXPECT_FALSE(writeBack().has_value());
    auto stored = readOnItsOwnThread(provider, item);
    ASSERT_TRUE(stored.ok()) << stored.error().message.toStdString();
    EXPECT_TRUE(*stored == *key);
    EXPECT_EQ(prompter.shown(), 1);
}

// Run without a reachable session bus (see CMakeLists.txt): an error, never "not found".
TEST(SecretServiceTest, AbsentServiceIsAnErrorNotAMissingKey)
{
    auto secrets = std::make_shared<QtKeychainSecretItemStore>(5000ms);
    auto read = secrets->read(QStringLiteral("com.pelgrove.Tambrel.test"), QStringLiteral("primary"));
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().kind, SecretItemStoreErrorKind::notFound);
    auto key = ArchiveKeyProvider(secrets).loadOrCreate(KeychainKeyStore::archiveKey());
    ASSERT_FALSE(key.ok());
    EXPECT_NE(key.error().status, SecretItemStoreErrorKind::notFound);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
