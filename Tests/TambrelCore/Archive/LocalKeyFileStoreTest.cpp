/*
 * Runs LocalKeyFileStore against real temporary folders and compares what it returns with what is
 * left on disk: bytes, permission bits, links and folder entries. The tests begin with
 * loadOrCreate, then set load, which makes nothing, beside restore, which writes a key the caller
 * already holds. The last test drives replace through hooks that fail the exchange and look at the
 * disk after each reported step. A result holds either the key or an error variant, whose
 * alternative tells a bad key file from a failed file system call. Each test makes its own
 * temporary root, so no files pass from one to another.
 */
#include "Archive/LocalKeyFileStore.h"

#include "Foundation/SecureFiles.h"
#include "TestSupport/CoreDumpTesting.h"
#include "TestSupport/SampleClips.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// A failure is recorded without stopping the caller, since a fatal gtest assertion needs a
// function that returns void. The empty array returned then fails the caller's own comparison with
// 32 bytes or with an expected key.
QByteArray loadKey(const QString& path)
{
    auto key = LocalKeyFileStore::loadOrCreate(path);
    EXPECT_TRUE(key.ok());
    return key.ok() ? *key : QByteArray();
}

} // namespace

TEST(LocalKeyFileStoreTest, CreatesAPrivateKeyFileInPrivateFoldersAndReadsItBack)
{
    // With a umask of zero no permission bits are masked off, so the 0600 and 0700 expected below
    // must come from the store itself. Under a umask of 077 a file created with 0666 would also
    // end up as 0600 and prove nothing.
    const ScopedUmask permissive(0);
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath(QStringLiteral("data/com.pelgrove.Tambrel"));
    const QString path = folder + QStringLiteral("/archive.key");

    const QByteArray key = loadKey(path);
    ASSERT_EQ(key.size(), 32);
    EXPECT_NE(key, QByteArray(32, '\0'));
    EXPECT_EQ(readFile(path), key);
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(folder), 0700);
    // The parent was missing too, so the private mode has to reach each folder created on the way,
    // not just the innermost one.
    EXPECT_EQ(modeOf(root.filePath(QStringLiteral("data"))), 0700);
    // Nothing but the key is left in the folder.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("archive.key")});

    // The second call finds the file and must hand back the same bytes, while another path gets a
    // key of its own, so the key is neither remade on each call nor shared between paths.
    EXPECT_EQ(loadKey(path), key);
    EXPECT_NE(loadKey(root.filePath(QStringLiteral("other.key"))), key);
}

TEST(LocalKeyFileStoreTest, AFileOfAnyOtherLengthIsInvalidAndStaysAsItWas)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString path = root.filePath(QStringLiteral("archive.key"));
    // 31 and 33 sit on either side of the only accepted length, and 64 shows that a longer file is
    // not cut down to its first 32 bytes. Even an empty file counts as an invalid key, not as a
    // missing one to be created.
    for (const qsizetype length : {0, 1, 31, 33, 64, 4096}) {
        const QByteArray content(length, 'q');
        ASSERT_TRUE(writeFile(path, content));
        // The mode is deliberately open to others: finding 0644 again afterwards shows that a file
        // rejected for its length is not tightened either.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        auto key = LocalKeyFileStore::loadOrCreate(path);
        ASSERT_FALSE(key.ok()) << length;
        // std::get throws when the variant holds the other alternative, so a file system error in
        // this place fails the test as well.
        EXPECT_EQ(std::get<LocalKeyFileStoreError>(key.error()), LocalKeyFileStoreError::invalidKey())
            << length;
        EXPECT_EQ(readFile(path), content);
        EXPECT_EQ(modeOf(path), 0644);
    }
}

TEST(LocalKeyFileStoreTest, AKeyOrFolderOthersCanReadIsMadePrivate)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath(QStringLiteral("keys"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/archive.key");
    const QByteArray existing(32, '\x5a');
    const struct
    {
        // Each expected mode is the starting one with the group and other bits cleared: 0640 &
        // 0700 is 0600 and 0701 & 0700 is 0700. A file at 0400 stays at 0400 and is not widened to
        // 0600.
        int fileMode;
        int folderMode;
        int expectedFile;
        int expectedFolder;
    } cases[] = {
        {0644, 0755, 0600, 0700}, {0640, 0750, 0600, 0700}, {0604, 0701, 0600, 0700},
        {0600, 0700, 0600, 0700}, {0400, 0500, 0400, 0500}, // the owner's own bits are left alone
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(path, existing));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(c.fileMode)), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), static_cast<mode_t>(c.folderMode)), 0);
        EXPECT_EQ(loadKey(path), existing);
        EXPECT_EQ(modeOf(path), c.expectedFile) << std::oct << c.fileMode;
        EXPECT_EQ(modeOf(folder), c.expectedFolder) << std::oct << c.folderMode;
        // The last case leaves the folder at 0500. Without the write bit its entries cannot be
        // removed by an ordinary user, so the temporary root could not be cleaned up.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    }

    // A folder of others is tightened also when the key is created in it.
    const QString shared = root.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0755), 0);
    EXPECT_EQ(loadKey(shared + QStringLiteral("/archive.key")).size(), 32);
    EXPECT_EQ(modeOf(shared), 0700);
}

TEST(LocalKeyFileStoreTest, NeverTakesAKeyThroughALinkOrFromAnotherUser)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // A key someone else chose, reached through a link planted where the key file belongs.
    const QByteArray planted(32, '\x33');
    const QString real = root.filePath(QStringLiteral("real.key"));
    const QString link = root.filePath(QStringLiteral("link.key"));
    ASSERT_TRUE(writeFile(real, planted));
    ASSERT_TRUE(QFile::link(real, link));
    auto linked = LocalKeyFileStore::loadOrCreate(link);
    ASSERT_FALSE(linked.ok());
    // ELOOP is what open reports when it is told not to follow a symbolic link in the last path
    // component. The error carries the path of the link, not that of its target.
    EXPECT_EQ(std::get<FileSystemError>(linked.error()), (FileSystemError{"open", link, ELOOP}));
    // A dangling link is not followed to create a key where it points either.
    const QString dangling = root.filePath(QStringLiteral("dangling.key"));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("missing.key")), dangling));
    EXPECT_FALSE(LocalKeyFileStore::loadOrCreate(dangling).ok());
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("missing.key"))));

    // Giving a file to another user is reserved to root, so ordinary runs stop here. The link
    // checks above have been made by then, and their failures still count.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a key file of another user needs root to make";
    }
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0644), 0);
    // A group of -1 leaves the group as it is; only the owner changes.
    ASSERT_EQ(::chown(QFile::encodeName(real).constData(), 54321, static_cast<gid_t>(-1)), 0);
    auto foreign = LocalKeyFileStore::loadOrCreate(real);
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(std::get<FileSystemError>(foreign.error()),
              (FileSystemError{SecureFiles::kOwnerCheck, real, EPERM}));
    // The wrong owner is refused before anything is changed: the mode stays 0644, whereas the
    // user's own file with that mode is tightened to 0600 in the test before.
    EXPECT_EQ(readFile(real), planted);
    EXPECT_EQ(modeOf(real), 0644);
}

TEST(LocalKeyFileStoreTest, AKeyInUseIsWrittenBackPrivatelyWhereItsFileWentAndNeverOverAnything)
{
    const ScopedUmask permissive(0);
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath(QStringLiteral("Local Protection"));
    const QString path = folder + QStringLiteral("/archive.key");
    const QByteArray key = loadKey(path);

    // Gone, folder and all: load says so and makes nothing; restore puts the same key back.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    auto gone = LocalKeyFileStore::load(path);
    ASSERT_FALSE(gone.ok());
    // isMissing has to recognize an absent file even when its parent folder is absent too, as it
    // is here.
    EXPECT_TRUE(LocalKeyFileStore::isMissing(gone.error()));
    EXPECT_FALSE(QFileInfo::exists(folder));
    auto restored = LocalKeyFileStore::restore(path, key);
    ASSERT_TRUE(restored.ok());
    // restore returns the key that is on disk afterwards. Here that equals the argument; further
    // down, where another file has taken the place, it does not.
    EXPECT_EQ(*restored, key);
    EXPECT_EQ(readFile(path), key);
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(*LocalKeyFileStore::load(path), key);

    // What took its place meanwhile is never replaced: its key is what comes back.
    const QByteArray other(32, '\x44');
    ASSERT_TRUE(writeFile(path, other));
    auto kept = LocalKeyFileStore::restore(path, key);
    // This counts as success although nothing was written. A caller must therefore go on with the
    // returned key and not assume that its own was stored.
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*kept, other);
    EXPECT_EQ(readFile(path), other);

    // A dangling link in its place is neither followed nor replaced, and is no missing file.
    ASSERT_TRUE(QFile::remove(path));
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere.key"));
    ASSERT_TRUE(QFile::link(elsewhere, path));
    auto linked = LocalKeyFileStore::load(path);
    ASSERT_FALSE(linked.ok());
    // The link is itself an entry in the folder, so the failure must be told apart from an absent
    // file: the place is taken, even though nothing can be read through it.
    EXPECT_FALSE(LocalKeyFileStore::isMissing(linked.error()));
    EXPECT_FALSE(LocalKeyFileStore::restore(path, key).ok());
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
    // Only a whole key is written.
    EXPECT_FALSE(LocalKeyFileStore::restore(root.filePath(QStringLiteral("short.key")), key.left(31)).ok());
}

TEST(LocalKeyFileStoreTest, TheKeyIsLeftOutOfCoreDumps)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString path = root.filePath(QStringLiteral("archive.key"));
    const QByteArray created = loadKey(path);
    ASSERT_EQ(created.size(), 32);
    // The check is about the address of the bytes, so it matters that no deep copy is made on the
    // way: loadKey passes the array on by implicit sharing and constData does not detach. A copy
    // would lie in a different buffer from the one the store prepared.
    EXPECT_TRUE(excludedFromCoreDumps(created.constData()));
    const QByteArray read = loadKey(path);
    ASSERT_EQ(read, created);
    // The key read from the file arrives in a buffer of its own, so this path needs the same check
    // as the created key.
    EXPECT_TRUE(excludedFromCoreDumps(read.constData()));
}

TEST(LocalKeyFileStoreTest, FileSystemFailuresArePassedOnAndNothingIsReplaced)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // A folder where the key file should be: reading it fails.
    const QString folderInstead = root.filePath(QStringLiteral("archive.key"));
    ASSERT_TRUE(QDir().mkpath(folderInstead));
    auto read = LocalKeyFileStore::loadOrCreate(folderInstead);
    ASSERT_FALSE(read.ok());
    // A folder can be opened for reading, so the open passes and the failure shows up in the read,
    // as EISDIR.
    EXPECT_EQ(std::get<FileSystemError>(read.error()), (FileSystemError{"read", folderInstead, EISDIR}));
    EXPECT_TRUE(QFileInfo(folderInstead).isDir());

    // A file where a folder should be: creating the folders fails.
    const QString fileInstead = root.filePath(QStringLiteral("plain"));
    ASSERT_TRUE(writeFile(fileInstead, "data"));
    auto created = LocalKeyFileStore::loadOrCreate(fileInstead + QStringLiteral("/sub/archive.key"));
    ASSERT_FALSE(created.ok());
    const auto& error = std::get<FileSystemError>(created.error());
    // Just the code is compared here, which leaves open which call met the plain file and which
    // part of the path it names.
    EXPECT_EQ(error.code, ENOTDIR);
    EXPECT_EQ(readFile(fileInstead), QByteArray("data"));
}

TEST(LocalKeyFileStoreTest, RacingCreatorsAllEndWithTheOneKeyOnDisk)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Whether the creators really collide depends on scheduling, so the race is repeated, each
    // round in a folder that does not exist yet. That way they compete to create the folder as
    // well as the key.
    constexpr int kRounds = 40;
    constexpr int kCreators = 4;
    for (int round = 0; round < kRounds; ++round) {
        const QString folder = root.filePath(QStringLiteral("round%1").arg(round));
        const QString path = folder + QStringLiteral("/archive.key");
        std::vector<QByteArray> keys(kCreators);
        // The latch holds each thread back until all four have arrived, so that the calls start as
        // close together as possible instead of one after another as the threads are launched.
        std::latch start(kCreators);
        std::vector<std::thread> creators;
        for (int i = 0; i < kCreators; ++i) {
            creators.emplace_back([&, i] {
                start.arrive_and_wait();
                auto key = LocalKeyFileStore::loadOrCreate(path);
                // The vector has its full size before the threads start and each writes only its
                // own element, so no lock is needed. A failed call leaves an empty array, which
                // the comparison with the file then catches.
                keys[static_cast<size_t>(i)] = key.ok() ? *key : QByteArray();
            });
        }
        for (std::thread& creator : creators) {
            creator.join();
        }
        // The file and the keys are read only after the joins, when no creator can still be
        // writing.
        const QByteArray onDisk = readFile(path);
        ASSERT_EQ(onDisk.size(), 32) << "round " << round;
        for (const QByteArray& key : keys) {
            ASSERT_TRUE(key == onDisk) << "round " << round;
        }
        // Those who lost the race must clean up after themselves: one entry means that no
        // temporary file stayed beside the key.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
    }
}

TEST(LocalKeyFileStoreTest, WhereEntriesCannotBeExchangedTheKeyStaysOnDiskAtEveryStepAndIsCheckedBeforeDone)
{
    // NFS answers EINVAL to an exchange of two entries: the entry in the key's place is moved
    // aside and the key written there instead. No step may leave the key only in memory, and a
    // place that does not read back as the key is no success.
    const QByteArray key(32, '\x6b');
    struct Case
    {
        const char* name;
        std::function<void(const QString& at)> put; // what stands in the key's place
        bool takenMeanwhile = false; // another writer fills the place once the entry is moved aside
    };
    const std::vector<Case> cases = {
        {"another key", [](const QString& at) { ASSERT_TRUE(writeFile(at, QByteArray(32, '\x33'))); }},
        {"a folder", [](const QString& at) { ASSERT_TRUE(QDir().mkpath(at + QStringLiteral("/inside"))); }},
        {"a dangling link",
         [](const QString& at) { ASSERT_TRUE(QFile::link(at + QStringLiteral(".gone"), at)); }},
        {"another key, the place taken meanwhile",
         [](const QString& at) { ASSERT_TRUE(writeFile(at, QByteArray(32, '\x33'))); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString folder = root.filePath(QStringLiteral("Local Protection"));
        ASSERT_TRUE(SecureFiles::createPrivateFolders(folder).ok());
        const QString at = folder + QStringLiteral("/archive.key");
        const QString keptAs = folder + QStringLiteral("/archive-other-key-x.key");
        const QString keyCopy = folder + QStringLiteral("/archive-key-in-use-x.key");
        c.put(at);
        // Both facts are recorded before replace moves the entry away, for comparison with what
        // ends up under keptAs.
        const bool wasFolder = QFileInfo(at).isDir();
        const bool wasLink = QFileInfo(at).isSymLink();

        // Whether some file in the folder holds the key (read as the key files are).
        const auto keyOnDisk = [&] {
            // Every file name is tried, so the key counts as present under a temporary name, as
            // the copy or in its place.
            for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
                // load makes nothing, so the probe cannot bring about the key it is looking for. A
                // file that fails to load, such as one of another length, is passed over.
                auto found = LocalKeyFileStore::load(folder + u'/' + name);
                if (found && *found == key) {
                    return true;
                }
            }
            return false;
        };
        std::vector<std::string> steps;
        LocalKeyFileStore::ReplaceHooks hooks;
        // Setting errno and returning -1 is how a failed system call answers, so the fallback runs
        // whatever file system the temporary folder is on.
        hooks.exchange = [](const QByteArray&, const QByteArray&) {
            errno = EINVAL;
            return -1;
        };
        // The hook runs while replace is still under way, so the disk is inspected between steps
        // and not only at the end.
        hooks.step = [&](std::string_view step) {
            steps.emplace_back(step);
            EXPECT_TRUE(keyOnDisk()) << "after " << step;
            // At this step the old entry has been moved aside and the key is not yet in place,
            // which is the gap another writer could fill.
            if (step == "entryKeptAside" && c.takenMeanwhile) {
                ASSERT_TRUE(writeFile(at, "another writer's"));
            }
        };
        auto replaced = LocalKeyFileStore::replace(at, key, keptAs, keyCopy, hooks);
        EXPECT_TRUE(keyOnDisk());
        if (c.takenMeanwhile) {
            EXPECT_FALSE(replaced.ok());
            EXPECT_EQ(readFile(at), "another writer's") << "never replaced";
            auto copy = LocalKeyFileStore::load(keyCopy);
            ASSERT_TRUE(copy.ok()) << "the key stays on disk as its copy";
            EXPECT_EQ(*copy, key);
            // Three contents survive in this case: the other writer's file in place, the key as
            // its copy, and the earlier key under keptAs.
            EXPECT_EQ(readFile(keptAs), QByteArray(32, '\x33'));
            continue;
        }
        ASSERT_TRUE(replaced.ok());
        // The order matters: the key has been copied before the old entry is moved aside, so
        // emptying the place never leaves the disk without it.
        EXPECT_EQ(steps,
                  (std::vector<std::string>{"keyWritten", "keyCopied", "entryKeptAside", "keyInPlace"}));
        auto inPlace = LocalKeyFileStore::load(at);
        ASSERT_TRUE(inPlace.ok());
        EXPECT_EQ(*inPlace, key);
        EXPECT_EQ(modeOf(at), 0600);
        EXPECT_FALSE(QFileInfo::exists(keyCopy)) << "the copy goes once the key is in place";
        // What stood there is kept, as it was.
        EXPECT_EQ(QFileInfo(keptAs).isDir(), wasFolder);
        EXPECT_EQ(QFileInfo(keptAs).isSymLink(), wasLink);
        // Only the plain file has content to compare; a folder or a dangling link is recognized by
        // its kind alone.
        if (!wasFolder && !wasLink) {
            EXPECT_EQ(readFile(keptAs), QByteArray(32, '\x33'));
        }
    }
}
