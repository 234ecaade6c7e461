// Runs on a private bus whose Secret Service is the tests' own fake (see CMakeLists.txt): no
// gnome-keyring. Any process of the user can own org.freedesktop.secrets when no keyring does.
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/QtKeychainSecretItemStore.h"
#include "Keychain/SecretServiceLockWatcher.h"
#include "TestSupport/FakeSecretService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;
using namespace std::chrono_literals;

namespace {

using Behaviour = FakeSecretService::Behaviour;

const KeychainKeyStore kItem{QStringLiteral("com.pelgrove.Tambrel.test-hostile"), QStringLiteral("primary")};
const QByteArray kKey =
    QByteArray::fromHex("00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210");

// The attributes QtKeychain files the item under.
QMap<QString, QString> attributesOf(const KeychainKeyStore& item)
{
    return {{QStringLiteral("server"), item.service},
            {QStringLiteral("user"), item.account},
            {QStringLiteral("type"), QStringLiteral("base64")}};
}

bool turnUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    while (!condition() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return condition();
}

} // namespace

// Replies of the wrong type, wrong secrets and silence: each read fails within the caller's time,
// said like any keyring failure; none crashes or hangs the process, none is taken for a missing
// item, so no key is made and nothing is written into the service.
TEST(HostileSecretServiceTest, AMisfitOrSilentServiceIsAFailedReadNeverACrashAHangOrAMissingKey)
{
    struct Case
    {
        const char* name;
        Behaviour behaviour;
        QByteArray secret;              // the text the item holds, sent as the service sends it
        QMap<QString, QString> matches; // the item's attributes
        SecretItemStoreErrorKind kind;
    };
    const QMap<QString, QString> item = attributesOf(kItem);
    // An item the read does not find: QtKeychain answers "not found", which is then confirmed.
    const QMap<QString, QString> otherItem =
        attributesOf({QStringLiteral("another"), QStringLiteral("item")});
    const auto failed = SecretItemStoreErrorKind::failed;
    const Case cases[] = {
        {"GetSecrets typed ao", Behaviour::secretsTypedPaths, kKey.toBase64(), item, failed},
        {"SearchItems typed (a(oo), ao)", Behaviour::searchTypedPairs, kKey.toBase64(), item, failed},
        {"the not-found confirmation typed (a(oo), a(oo))", Behaviour::confirmationTypedPairs,
         kKey.toBase64(), otherItem, failed},
        {"an empty GetSecrets map", Behaviour::emptySecrets, kKey.toBase64(), item, failed},
        {"the public key 1", Behaviour::publicKeyOne, kKey.toBase64(), item, failed},
        {"a text for the public key", Behaviour::publicKeyTypedText, kKey.toBase64(), item, failed},
        {"a secret that is no Base64 text", Behaviour::honest, QByteArray("a?c"), item, failed},
        {"no answer at all", Behaviour::neverAnswers, kKey.toBase64(), item,
         SecretItemStoreErrorKind::timedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSecretService service(c.matches, c.secret, c.behaviour);
        ASSERT_TRUE(service.start());
        auto store = std::make_shared<QtKeychainSecretItemStore>(1000ms);

        QElapsedTimer clock;
        clock.start();
        auto read = store->read(kItem.service, kItem.account);
        // Within the caller's second, with room for a sanitized build; far from a hang, or from
        // the ten seconds each call of a read once waited on its own.
        EXPECT_LT(clock.elapsed(), 2500);
        ASSERT_FALSE(read.ok()) << "read: " << read->toHex().constData();
        EXPECT_EQ(read.error().kind, c.kind) << read.error().message.toStdString();

        auto key = ArchiveKeyProvider(store).loadOrCreate(kItem);
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error().status, c.kind) << key.error().message.toStdString();
        for (const auto& call : service.calls()) {
            EXPECT_NE(call.member, QStringLiteral("CreateItem")) << "a key was written into the service";
        }
    }
    // The process still reads from a service that answers as it should, over one encrypted
    // session: the cases above failed for what they sent, not for the fake.
    FakeSecretService honest(item, kKey.toBase64());
    ASSERT_TRUE(honest.start());
    QtKeychainSecretItemStore store(1000ms);
    for (int i = 0; i < 2; ++i) {
        auto read = store.read(kItem.service, kItem.account);
        ASSERT_TRUE(read.ok()) << read.error().message.toStdString();
        EXPECT_EQ(read->toHex(), kKey.toHex());
    }
    QStringList algorithms;
    for (const auto& call : honest.calls()) {
        if (call.member == QLatin1String("OpenSession")) {
            algorithms << call.argument;
        }
    }
    EXPECT_EQ(algorithms, QStringList{QStringLiteral("dh-ietf1024-sha256-aes128-cbc-pkcs7")});
}

// A secret too short for a key (emptied, or cut to a few bytes) crosses the bus as it is: the key's
// custody, which knows whether anything was sealed under the item, decides what it is. The reader
// neither pads it into a key nor writes anything over it.
TEST(HostileSecretServiceTest, ASecretTooShortForAKeyIsReadAsItIsAndNothingIsWrittenOverIt)
{
    for (const QByteArray& secret : {QByteArray(), QByteArray("abc")}) {
        SCOPED_TRACE(secret.size());
        FakeSecretService service(attributesOf(kItem), secret.toBase64());
        ASSERT_TRUE(service.start());
        auto store = std::make_shared<QtKeychainSecretItemStore>(1000ms);
        auto read = store->read(kItem.service, kItem.account);
        ASSERT_TRUE(read.ok()) << read.error().message.toStdString();
        EXPECT_EQ(*read, secret);
        auto key = ArchiveKeyProvider(store).loadOrCreate(kItem);
        ASSERT_TRUE(key.ok());
        EXPECT_EQ(*key, secret);
        for (const auto& call : service.calls()) {
            EXPECT_NE(call.member, QStringLiteral("CreateItem")) << "a key was written into the service";
        }
    }
}

// A collection's PropertiesChanged typed as the Secret Service never types it is passed over; the
// one that says the collection was unlocked still counts.
TEST(HostileSecretServiceTest, TheLockWatcherPassesOverMisfitSignals)
{
    FakeSecretService service(attributesOf(kItem), kKey.toBase64());
    ASSERT_TRUE(service.start());
    SecretServiceLockWatcher watcher;
    ASSERT_TRUE(watcher.isListening());
    int unlocks = 0;
    QObject::connect(&watcher, &SecretServiceLockWatcher::mayHaveUnlocked, [&unlocks] { ++unlocks; });
    // The watcher heard the service start; from now on only the signals count.
    turnUntil([] { return false; }, 300ms);
    unlocks = 0;
    service.announceUnlockAfterMisfits();
    EXPECT_TRUE(turnUntil([&] { return unlocks > 0; }, 5s)) << "no word of the unlock";
    turnUntil([] { return false; }, 300ms);
    EXPECT_EQ(unlocks, 1);
}

// Any program of the user can own the service's name and announce changed collections by the
// thousand. The watcher asks one question at a time about a collection's lock, folding the signals
// that come meanwhile into the next one, and says an unlock once, not for every signal.
TEST(HostileSecretServiceTest, AFloodOfCollectionSignalsAsksOneQuestionAtATimeAndSaysAnUnlockOnce)
{
    FakeSecretService service(attributesOf(kItem), kKey.toBase64());
    ASSERT_TRUE(service.start());
    SecretServiceLockWatcher watcher;
    ASSERT_TRUE(watcher.isListening());
    int unlocks = 0;
    QObject::connect(&watcher, &SecretServiceLockWatcher::mayHaveUnlocked, [&unlocks] { ++unlocks; });
    turnUntil([] { return false; }, 300ms);
    unlocks = 0;
    const auto questions = [&service] {
        qsizetype asked = 0;
        for (const auto& call : service.calls()) {
            asked += call.member == QLatin1String("Get") ? 1 : 0;
        }
        return asked;
    };

    constexpr int kSignals = 5000;
    service.floodCollectionChanged(kSignals);
    // A question of the test's own on the watcher's connection, answered by the service after
    // every signal of the flood and every question the watcher asked before it; once its answer is
    // in, so are theirs. On a busy machine the watcher's answers wait behind the flood for seconds:
    // a pause in its questions says nothing about them.
    const auto roundTrip = [] {
        QDBusMessage probe = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
        probe << QStringLiteral("org.freedesktop.Secret.Service");
        QDBusPendingCallWatcher call(QDBusConnection::sessionBus().asyncCall(probe));
        bool answered = false;
        QObject::connect(&call, &QDBusPendingCallWatcher::finished, [&answered] { answered = true; });
        return turnUntil([&answered] { return answered; }, 60s);
    };
    // The flood taken in; then the question in flight answered; then the one signals folded into
    // meanwhile, asked after that answer. Nothing is left to ask.
    for (int trip = 0; trip < 3; ++trip) {
        ASSERT_TRUE(roundTrip()) << "the service did not answer the test's own question";
    }
    const qsizetype asked = questions();
    EXPECT_GT(asked, 0);
    EXPECT_LT(asked, kSignals / 10) << "one question per signal";
    EXPECT_EQ(unlocks, 1);
}

// Another program filed an item of its own under the key's names (secret-tool store ... user
// primary), with another schema, and the service lists it first. Only the item QtKeychain wrote,
// under its schema, is read for the key, by every fresh store.
TEST(HostileSecretServiceTest, AnotherProgramsItemUnderTheKeysNamesIsNeverReadForTheKey)
{
    QMap<QString, QString> own = attributesOf(kItem);
    own.insert(QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain"));
    QMap<QString, QString> foreign = attributesOf(kItem);
    foreign.insert(QStringLiteral("xdg:schema"), QStringLiteral("org.freedesktop.Secret.Generic"));
    FakeSecretService service(own, kKey.toBase64());
    service.addForeignItem(foreign, QByteArray(KeychainKeyStore::keySize, 'f').toBase64());
    ASSERT_TRUE(service.start());
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        auto store = std::make_shared<QtKeychainSecretItemStore>(2000ms);
        auto read = store->read(kItem.service, kItem.account);
        ASSERT_TRUE(read.ok()) << read.error().message.toStdString();
        EXPECT_EQ(*read, kKey);
    }
}

