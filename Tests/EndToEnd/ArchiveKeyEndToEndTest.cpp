#include "EndToEndSupport.h"

#include "Archive/ArchiveProtectionMode.h"
#include "TestSupport/SecretServiceTesting.h"

#include <QCryptographicHash>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

// The history's key removed by hand: while Harnix runs it is written back from the key in use, so
// every clip opens at the next start; removed before a start, the history stays closed, nothing is
// moved or written and no other key is made.
using namespace tambrel;
using namespace tambrel::endtoend;

namespace {

// The program's keyring items: those of its archive key (a test run's carries its data folder's
// suffix, so this matches every one of the throwaway keyring).
const QString kKeyService = QStringLiteral("com.pelgrove.Tambrel.archive-key.production");

QVariant property(const QString& path, const QString& interface, const QString& name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(tambrel::testing::kSecretService, path,
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << interface << name;
    QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(call);
    return reply.isValid() ? reply.value().variant() : QVariant();
}

// The attributes of a keyring item.
QMap<QString, QString> attributesOf(const QDBusObjectPath& item)
{
    return qdbus_cast<QMap<QString, QString>>(
        property(item.path(), QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Attributes"))
            .value<QDBusArgument>());
}

// The default collection's items that hold the archive key.
QList<QDBusObjectPath> keyItems()
{
    const QString collection = tambrel::testing::defaultCollectionPath();
    QList<QDBusObjectPath> found;
    if (collection.isEmpty()) {
        return found;
    }
    const auto items = qdbus_cast<QList<QDBusObjectPath>>(
        property(collection, QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Items"))
            .value<QDBusArgument>());
    for (const QDBusObjectPath& item : items) {
        for (const QString& value : attributesOf(item)) {
            if (value.startsWith(kKeyService)) {
                found.append(item);
                break;
            }
        }
    }
    return found;
}

// The secret service's answer to a call on an item, or an invalid message.
QDBusMessage callItem(const QDBusObjectPath& item, const QString& method, const QList<QVariant>& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(tambrel::testing::kSecretService, item.path(),
                                                       QStringLiteral("org.freedesktop.Secret.Item"), method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call);
}

// Deletes the archive key's items, as the user could in a keyring manager; how many went.
int deleteKeyItems()
{
    int deleted = 0;
    for (const QDBusObjectPath& item : keyItems()) {
        deleted += callItem(item, QStringLiteral("Delete"), {}).type() == QDBusMessage::ReplyMessage ? 1 : 0;
    }
    return deleted;
}

QString keyFile(const QString& data)
{
    return data + QStringLiteral("/Local Protection/archive.key");
}

// Whether the mode's key is stored (key file or keyring item).
bool keyStored(ArchiveProtectionMode mode, const QString& data)
{
    return mode == ArchiveProtectionMode::keychain ? !keyItems().isEmpty() : QFile::exists(keyFile(data));
}

// The history's and the vault's files, the key file among them, with a digest of their bytes.
std::map<std::string, std::string> sealedFiles(const QString& data)
{
    std::map<std::string, std::string> result;
    QDirIterator it(data, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = QDir(data).relativeFilePath(it.next());
        if (!name.startsWith(QStringLiteral("history")) && !name.startsWith(QStringLiteral("passwords")) &&
            !name.startsWith(QStringLiteral("Local Protection"))) {
            continue;
        }
        // Not sealed: the number of clips a quit could not save, said at the next start.
        if (name.startsWith(QStringLiteral("history-unsaved-count"))) {
            continue;
        }
        QFile file(it.filePath());
        if (file.open(QIODevice::ReadOnly)) {
            result[name.toStdString()] =
                QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
        }
    }
    return result;
}

QStringList historyTitles(const QJsonObject& report)
{
    return titles(report.value(QStringLiteral("history")).toArray());
}

void copyAndWait(const QString& data, const QString& text)
{
    const QJsonObject stored = copyIntoHistory(data, text);
    ASSERT_TRUE(historyTitles(stored).contains(text)) << QJsonDocument(stored).toJson().constData();
}

// A start that opens every one of `copies` and the vault, with nothing set aside as damaged and
// nothing to say (or, with `saying`, a history message that says it).
void expectEveryClipAtTheNextStart(const QString& data, const QStringList& copies, const QString& saying = {})
{
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
    const QJsonObject opened = waitForReport(data, [&](const QJsonObject& report) {
        return historyOpened(report) && historyTitles(report).size() >= copies.size() &&
               report.value(QStringLiteral("vaultOpen")).toBool();
    });
    QStringList shown = historyTitles(opened);
    shown.sort();
    QStringList expected = copies;
    expected.sort();
    EXPECT_EQ(shown.join(u'|').toStdString(), expected.join(u'|').toStdString());
    const QString message = opened.value(QStringLiteral("historyMessage")).toString();
    if (saying.isEmpty()) {
        EXPECT_EQ(message.toStdString(), "");
    } else {
        EXPECT_TRUE(message.contains(saying)) << message.toStdString();
    }
    EXPECT_EQ(opened.value(QStringLiteral("passwordMessage")).toString().toStdString(), "");
    EXPECT_TRUE(QDir(data).entryList({QStringLiteral("*corrupt*")}, QDir::Files).isEmpty());
    harnix.signal(SIGTERM);
    ASSERT_TRUE(harnix.waitForEnd());
}

// The secret of an item as the secret service holds it (the program's own encoding of the key).
std::optional<QByteArray> itemSecret(const QDBusObjectPath& item)
{
    const QDBusMessage reply = callItem(item, QStringLiteral("GetSecret"),
                                        {QVariant::fromValue(tambrel::testing::openPlainSession())});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    const QDBusArgument secret = reply.arguments().at(0).value<QDBusArgument>();
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
    secret.beginStructure();
    secret >> session >> parameters >> value >> contentType;
    secret.endStructure();
    return value;
}

// Gives an item another secret, as a keyring manager or a restored keyring does.
bool setItemSecret(const QDBusObjectPath& item, const QByteArray& value)
{
    const QDBusArgument secret = tambrel::testing::plainSecret(tambrel::testing::openPlainSession(), value);
    return callItem(item, QStringLiteral("SetSecret"), {QVariant::fromValue(secret)}).type() ==
           QDBusMessage::ReplyMessage;
}

// The account ("user" attribute) of each archive key item.
QStringList keyItemAccounts()
{
    QStringList accounts;
    for (const QDBusObjectPath& item : keyItems()) {
        accounts.append(attributesOf(item).value(QStringLiteral("user")));
    }
    return accounts;
}

// The primary key item.
std::optional<QDBusObjectPath> primaryKeyItem()
{
    for (const QDBusObjectPath& item : keyItems()) {
        if (attributesOf(item).value(QStringLiteral("user")) == QStringLiteral("primary")) {
            return item;
        }
    }
    return std::nullopt;
}

// A data folder in `scratch` for runs in `mode`: in keychain mode the setting names it, and the
// throwaway keyring holds no key of an earlier case.
QString dataFolderFor(const QTemporaryDir& scratch, ArchiveProtectionMode mode)
{
    const QString data = scratch.path() + QStringLiteral("/harnix");
    if (mode == ArchiveProtectionMode::keychain) {
        deleteKeyItems();
        writeSetting(data, QStringLiteral("archiveProtectionMode"), QStringLiteral("keychain"));
    }
    return data;
}

} // namespace

TEST(ArchiveKeyEndToEndTest, AKeyRemovedWhileHarnixRunsIsWrittenBackAndAStartWithoutItOpensNothing)
{
    for (const ArchiveProtectionMode mode : ArchiveProtectionModes::allCases) {
        const bool keychain = mode == ArchiveProtectionMode::keychain;
        SCOPED_TRACE(ArchiveProtectionModes::rawValue(mode).toStdString());
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const QString data = dataFolderFor(scratch, mode);
        const QStringList copies = {QStringLiteral("first before the key went"),
                                    QStringLiteral("second before the key went"),
                                    QStringLiteral("copied after the key went")};
        {
            HarnixProgram harnix(data, {QStringLiteral("--background")});
            ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
            copyAndWait(data, copies[0]);
            copyAndWait(data, copies[1]);
            // Written: the key is stored.
            waitForReport(data, [&](const QJsonObject&) { return keyStored(mode, data); });
            ASSERT_TRUE(keyStored(mode, data));

            if (keychain) {
                ASSERT_EQ(deleteKeyItems(), 1);
            } else {
                ASSERT_TRUE(QFile::remove(keyFile(data)));
            }
            ASSERT_FALSE(keyStored(mode, data));
            copyAndWait(data, copies[2]);
            const QJsonObject told = waitForReport(data, [](const QJsonObject& report) {
                return !report.value(QStringLiteral("historyMessage")).toString().isEmpty();
            });
            const QString message = told.value(QStringLiteral("historyMessage")).toString();
            std::printf("after the key was removed: \"%s\"\n", qPrintable(message));
            EXPECT_TRUE(message.contains(keychain ? QStringLiteral("stored it there again")
                                                  : QStringLiteral("wrote it back")))
                << QJsonDocument(told).toJson().constData();
            EXPECT_TRUE(keyStored(mode, data));
            harnix.signal(SIGTERM);
            ASSERT_TRUE(harnix.waitForEnd());
            EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
        }

        // The next start opens every clip; nothing was set aside.
        ASSERT_NO_FATAL_FAILURE(expectEveryClipAtTheNextStart(data, copies));

        // Removed before a start: the history stays closed and says what is missing; nothing is
        // moved or written and no other key is made.
        if (keychain) {
            ASSERT_EQ(deleteKeyItems(), 1);
        } else {
            ASSERT_TRUE(QFile::remove(keyFile(data)));
        }
        const std::map<std::string, std::string> before = sealedFiles(data);
        {
            HarnixProgram harnix(data, {QStringLiteral("--background")});
            ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
            const QJsonObject closed = waitForReport(data, [](const QJsonObject& report) {
                return report.value(QStringLiteral("historyMessage"))
                    .toString()
                    .contains(QStringLiteral("missing"));
            });
            const QString message = closed.value(QStringLiteral("historyMessage")).toString();
            std::printf("started without the key: \"%s\"\n", qPrintable(message));
            EXPECT_TRUE(message.contains(keychain ? QStringLiteral("missing from the keyring")
                                                  : QStringLiteral("Local Protection/archive.key")))
                << QJsonDocument(closed).toJson().constData();
            EXPECT_TRUE(historyTitles(closed).isEmpty());
            // A copy meanwhile is shown but cannot be sealed: still no key and no file changes.
            copyAndWait(data, QStringLiteral("copied while the key is missing"));
            pause(1000ms);
            harnix.signal(SIGTERM);
            ASSERT_TRUE(harnix.waitForEnd());
            EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
        }
        EXPECT_EQ(sealedFiles(data), before);
        EXPECT_FALSE(keyStored(mode, data));
        // The copy that could not be sealed is counted, so the next start says it was lost.
        EXPECT_FALSE(
            QDir(data).entryList({QStringLiteral("history-unsaved-count-*")}, QDir::Files).isEmpty());
    }
}

TEST(ArchiveKeyEndToEndTest, AKeyReplacedOrEmptiedWhileHarnixRunsIsPutBackAndEveryClipOpensAtTheNextStart)
{
    struct Case
    {
        ArchiveProtectionMode mode;
        bool emptied; // otherwise replaced by another valid key
    };
    const Case cases[] = {{ArchiveProtectionMode::localFile, false},
                          {ArchiveProtectionMode::localFile, true},
                          {ArchiveProtectionMode::keychain, false},
                          {ArchiveProtectionMode::keychain, true}};
    for (const Case& c : cases) {
        const bool keychain = c.mode == ArchiveProtectionMode::keychain;
        SCOPED_TRACE(ArchiveProtectionModes::rawValue(c.mode).toStdString() +
                     (c.emptied ? " emptied" : " replaced"));
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const QString data = dataFolderFor(scratch, c.mode);
        const QStringList copies = {QStringLiteral("first before the key changed"),
                                    QStringLiteral("second before the key changed"),
                                    QStringLiteral("copied after the key changed")};
        QByteArray standIn;
        {
            HarnixProgram harnix(data, {QStringLiteral("--background")});
            ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
            copyAndWait(data, copies[0]);
            copyAndWait(data, copies[1]);
            waitForReport(data, [&](const QJsonObject&) { return keyStored(c.mode, data); });
            ASSERT_TRUE(keyStored(c.mode, data));

            if (keychain) {
                const auto item = primaryKeyItem();
                ASSERT_TRUE(item.has_value());
                const auto held = itemSecret(*item);
                ASSERT_TRUE(held.has_value());
                // Another key in the program's own encoding of it: raw, or its Base64 text.
                const QByteArray other(32, '\x42');
                standIn = c.emptied ? QByteArray() : held->size() == 32 ? other : other.toBase64();
                ASSERT_TRUE(setItemSecret(*item, standIn));
                ASSERT_EQ(itemSecret(*item), standIn);
            } else {
                standIn = c.emptied ? QByteArray() : QByteArray(32, '\x42');
                QFile file(keyFile(data));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                ASSERT_EQ(file.write(standIn), standIn.size());
                file.close();
            }
            copyAndWait(data, copies[2]);
            const QJsonObject told = waitForReport(data, [](const QJsonObject& report) {
                return !report.value(QStringLiteral("historyMessage")).toString().isEmpty();
            });
            const QString message = told.value(QStringLiteral("historyMessage")).toString();
            std::printf("after the key was %s: \"%s\"\n", c.emptied ? "emptied" : "replaced",
                        qPrintable(message));
            EXPECT_TRUE(message.contains(keychain ? (c.emptied ? QStringLiteral("emptied in the keyring")
                                                               : QStringLiteral("changed in the keyring"))
                                                  : QStringLiteral("had been replaced")))
                << QJsonDocument(told).toJson().constData();
            harnix.signal(SIGTERM);
            ASSERT_TRUE(harnix.waitForEnd());
            EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
        }
        // The next start opens every clip; nothing was set aside as damaged.
        ASSERT_NO_FATAL_FAILURE(expectEveryClipAtTheNextStart(data, copies));
        // What stood in the key's place is kept: the file beside the key file, the item's secret
        // in an item of its own (an emptied item held nothing).
        if (keychain) {
            const QStringList accounts = keyItemAccounts();
            EXPECT_EQ(accounts.filter(QStringLiteral("primary-other-key-")).size(), c.emptied ? 0 : 1)
                << accounts.join(u' ').toStdString();
        } else {
            const QStringList kept = QDir(data + QStringLiteral("/Local Protection"))
                                         .entryList({c.emptied ? QStringLiteral("archive-damaged-*.key")
                                                               : QStringLiteral("archive-other-key-*.key")},
                                                    QDir::Files);
            EXPECT_EQ(kept.size(), 1);
            if (!kept.isEmpty()) {
                QFile file(data + QStringLiteral("/Local Protection/") + kept.front());
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                EXPECT_EQ(file.readAll(), standIn);
            }
        }
    }
}

namespace {

// Puts `key` in the mode's stored place, as a dotfile restore or a sync from another computer
// does while Harnix is stopped: the key file's bytes, or the primary item's secret in the
// program's own encoding of it (raw, or its Base64 text, as the item held before).
void putStoredKey(ArchiveProtectionMode mode, const QString& data, const QByteArray& key, bool base64)
{
    if (mode == ArchiveProtectionMode::keychain) {
        const auto item = primaryKeyItem();
        ASSERT_TRUE(item.has_value());
        ASSERT_TRUE(setItemSecret(*item, base64 ? key.toBase64() : key));
        return;
    }
    QFile file(keyFile(data));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(key), key.size());
}

// The mode's stored key, decoded; and whether the item holds it as Base64 text.
QByteArray storedKey(ArchiveProtectionMode mode, const QString& data, bool* base64 = nullptr)
{
    if (mode == ArchiveProtectionMode::keychain) {
        const auto item = primaryKeyItem();
        const auto held = item ? itemSecret(*item) : std::nullopt;
        if (!held) {
            return {};
        }
        const bool encoded = held->size() != 32;
        if (base64) {
            *base64 = encoded;
        }
        return encoded ? QByteArray::fromBase64(*held) : *held;
    }
    QFile file(keyFile(data));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(ArchiveKeyEndToEndTest, AKeyThatDidNotSealTheHistoryKeepsItClosedUntilTheRightKeyIsBack)
{
    // Another key put in the key's place while Harnix is stopped is the wrong key, not damage:
    // every file stays where it is, closed, and the message line says which key does not open the
    // history and what to do. With the right key back, everything opens.
    for (const ArchiveProtectionMode mode : ArchiveProtectionModes::allCases) {
        const bool keychain = mode == ArchiveProtectionMode::keychain;
        SCOPED_TRACE(ArchiveProtectionModes::rawValue(mode).toStdString());
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const QString data = dataFolderFor(scratch, mode);
        const QStringList copies = {QStringLiteral("first under the right key"),
                                    QStringLiteral("second under the right key"),
                                    QStringLiteral("third under the right key")};
        {
            HarnixProgram harnix(data, {QStringLiteral("--background")});
            ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
            for (const QString& copy : copies) {
                copyAndWait(data, copy);
            }
            harnix.signal(SIGTERM);
            ASSERT_TRUE(harnix.waitForEnd());
            EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
        }
        ASSERT_TRUE(QFile::exists(data + (keychain ? QStringLiteral("/passwords-keychain.tmbrl")
                                                   : QStringLiteral("/passwords-local.tmbrl"))))
            << "the quit wrote the vault beside the history";
        bool base64 = false;
        const QByteArray right = storedKey(mode, data, &base64);
        ASSERT_EQ(right.size(), 32);
        ASSERT_NO_FATAL_FAILURE(putStoredKey(mode, data, QByteArray(32, '\x42'), base64));
        const std::map<std::string, std::string> before = sealedFiles(data);
        {
            HarnixProgram harnix(data, {QStringLiteral("--background")});
            ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
            const QJsonObject closed = waitForReport(data, [](const QJsonObject& report) {
                return report.value(QStringLiteral("historyMessage"))
                           .toString()
                           .contains(QStringLiteral("does not open it")) &&
                       !report.value(QStringLiteral("passwordMessage")).toString().isEmpty();
            });
            const QString message = closed.value(QStringLiteral("historyMessage")).toString();
            std::printf("started with another key: \"%s\"\n", qPrintable(message));
            EXPECT_TRUE(
                message.contains(keychain ? kKeyService : QStringLiteral("Local Protection/archive.key")))
                << QJsonDocument(closed).toJson().constData();
            EXPECT_TRUE(message.contains(QStringLiteral("start afresh"))) << message.toStdString();
            EXPECT_TRUE(historyTitles(closed).isEmpty());
            EXPECT_FALSE(closed.value(QStringLiteral("vaultOpen")).toBool());
            EXPECT_TRUE(closed.value(QStringLiteral("passwordMessage"))
                            .toString()
                            .contains(QStringLiteral("does not open it")))
                << QJsonDocument(closed).toJson().constData();
            // A copy meanwhile is shown but sealed under nothing.
            copyAndWait(data, QStringLiteral("copied under the wrong key"));
            pause(1000ms);
            harnix.signal(SIGTERM);
            ASSERT_TRUE(harnix.waitForEnd());
            EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
        }
        EXPECT_EQ(sealedFiles(data), before) << "nothing set aside, sealed or made";
        EXPECT_TRUE(QDir(data).entryList({QStringLiteral("*corrupt*")}, QDir::Files).isEmpty());

        // The right key back: every clip opens; the copy that could not be sealed is counted.
        ASSERT_NO_FATAL_FAILURE(putStoredKey(mode, data, right, base64));
        ASSERT_NO_FATAL_FAILURE(expectEveryClipAtTheNextStart(
            data, copies,
            QStringLiteral("1 clip copied or changed before Harnix last quit could not be saved.")));
    }
}
