/*
 * Runs the owner-only file helpers against real temporary folders and checks what they leave on
 * disk: modes, contents and full folder listings. A write is judged from both sides, since the new
 * content must be in place and no temporary name may stay beside it. Failures are compared by
 * errno code, and in places by operation and path too, so an error from the wrong step does not
 * pass. Each test makes its own folder and shares no files with the others, but the umask is
 * process-wide, so the tests that change it do so through a scoped object. Cases with files of
 * another user run only as root.
 */
#include "Foundation/SecureFiles.h"

#include "TestSupport/CreatedNames.h"
#include "TestSupport/SampleClips.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

using namespace std::chrono_literals;
using namespace tambrel;
using namespace tambrel::testing;

namespace {

// Hidden and system entries are asked for because a default listing leaves out dot-files and
// dangling links, the very leftovers these tests look for. Sorting by name lets callers compare
// with a fixed list.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace

TEST(SecureFilesTest, CreatesMissingFoldersPrivateAndLeavesExistingOnesAlone)
{
    // A umask of 0 takes no bits away, so the 0700 expected below has to come from the helper and
    // not from the environment.
    const ScopedUmask permissive(0);
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // QTemporaryDir makes its folder 0700, which would look the same as a folder the helper had
    // tightened. Widening it to 0755 makes such a change visible.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);

    // One call has to make three levels, each of them 0700 and not just the last, and the trailing
    // slash must not count as a further empty name.
    ASSERT_TRUE(SecureFiles::createPrivateFolders(root.filePath(QStringLiteral("a/b/c/"))).ok());
    for (const char* folder : {"a", "a/b", "a/b/c"}) {
        EXPECT_EQ(modeOf(root.filePath(QString::fromLatin1(folder))), 0700) << folder;
    }
    EXPECT_EQ(modeOf(root.path()), 0755);
    // Folders that already exist count as success, so callers may repeat the call.
    ASSERT_TRUE(SecureFiles::createPrivateFolders(root.filePath(QStringLiteral("a/b"))).ok());

    ASSERT_TRUE(writeFile(root.filePath(QStringLiteral("file")), "x"));
    // The regular file stands first as the folder itself, then one and two levels above it.
    // ENOTDIR is expected each time, although a plain mkdir on an existing file reports EEXIST.
    for (const char* blocked : {"file", "file/sub", "file/sub/deeper"}) {
        auto result = SecureFiles::createPrivateFolders(root.filePath(QString::fromLatin1(blocked)));
        ASSERT_FALSE(result.ok()) << blocked;
        EXPECT_EQ(result.error().code, ENOTDIR) << blocked;
    }
    EXPECT_EQ(readFile(root.filePath(QStringLiteral("file"))), QByteArray("x"));
}

TEST(SecureFilesTest, ReplacesAFileWholeWithAPrivateOne)
{
    const ScopedUmask permissive(0);
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString path = root.filePath(QStringLiteral("history.tmbrl"));
    ASSERT_TRUE(writeFile(path, "old content that is longer than the new"));
    // Starting from 0644 shows that the replacement does not inherit the mode of the file it
    // replaces.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);

    // "new" is shorter than the old text, so overwriting in place without truncating would leave a
    // tail. The empty array must give an empty file, and the last content is 3 << 20 = 3145728
    // bytes. Each pass replaces the file left by the one before.
    for (const QByteArray& content : {QByteArray("new"), QByteArray(), QByteArray(3 << 20, '\xab')}) {
        auto written = SecureFiles::writeAtomically(path, content);
        ASSERT_TRUE(written.ok()) << written.error().message().toStdString();
        EXPECT_EQ(*written, SecureFiles::WriteOutcome::written);
        EXPECT_EQ(readFile(path), content);
        EXPECT_EQ(modeOf(path), 0600);
        EXPECT_EQ(entriesOf(root.path()), QStringList{QStringLiteral("history.tmbrl")});
    }
}

TEST(SecureFilesTest, KeepExistingNeverReplacesWhatIsThere)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString path = root.filePath(QStringLiteral("archive.key"));

    auto first = SecureFiles::writeAtomically(path, "first", SecureFiles::WriteMode::keepExisting);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, SecureFiles::WriteOutcome::written);
    // Keeping the old file is a success with its own outcome, not an error. A caller has to look
    // at the value, not just ok(), to learn whether its bytes were stored.
    auto second = SecureFiles::writeAtomically(path, "second", SecureFiles::WriteMode::keepExisting);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, SecureFiles::WriteOutcome::keptExisting);
    EXPECT_EQ(readFile(path), QByteArray("first"));

    // A dangling symbolic link is something too: it is not replaced and nothing is made at its target.
    const QString link = root.filePath(QStringLiteral("link.key"));
    // An existence test that follows links would call this path free, because the target is
    // missing.
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("elsewhere")), link));
    auto linked = SecureFiles::writeAtomically(link, "third", SecureFiles::WriteMode::keepExisting);
    ASSERT_TRUE(linked.ok());
    EXPECT_EQ(*linked, SecureFiles::WriteOutcome::keptExisting);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(entriesOf(root.path()),
              (QStringList{QStringLiteral("archive.key"), QStringLiteral("link.key")}));
}

TEST(SecureFilesTest, AFailedWriteLeavesThePathAndTheFolderAsTheyWere)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // A non-empty folder where the file should go cannot be replaced by a file.
    const QString occupied = root.filePath(QStringLiteral("occupied"));
    ASSERT_TRUE(QDir().mkpath(occupied + QStringLiteral("/inner")));
    auto replaced = SecureFiles::writeAtomically(occupied, "data");
    ASSERT_FALSE(replaced.ok());
    // The failure comes at the rename, when the temporary file already exists, so the listing
    // below also checks that it was cleaned up.
    EXPECT_EQ(replaced.error().operation, "rename");
    // The error names the path the caller passed, not the temporary one.
    EXPECT_EQ(replaced.error().path, occupied);
    EXPECT_TRUE(QFileInfo(occupied + QStringLiteral("/inner")).isDir());
    EXPECT_EQ(entriesOf(root.path()), QStringList{QStringLiteral("occupied")});

    // A missing folder: nothing is created.
    auto missing = SecureFiles::writeAtomically(root.filePath(QStringLiteral("absent/file")), "data");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(entriesOf(root.path()), QStringList{QStringLiteral("occupied")});
}

TEST(SecureFilesTest, RestrictToOwnerClearsOnlyGroupAndOtherBits)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString path = root.filePath(QStringLiteral("f"));
    ASSERT_TRUE(writeFile(path, "x"));
    const struct
    {
        int before;
        int after;
    } cases[] = {{0644, 0600}, {0777, 0700}, {0600, 0600}, {0444, 0400}, {0070, 0000}};
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(c.before)), 0);
        ASSERT_TRUE(SecureFiles::restrictToOwner(path).ok());
        EXPECT_EQ(modeOf(path), c.after) << std::oct << c.before;
    }
    EXPECT_EQ(SecureFiles::restrictToOwner(root.filePath(QStringLiteral("none"))).error().code, ENOENT);
}

TEST(SecureFilesTest, ReadsWholeFilesWithTheSpareCapacityAskedFor)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("file"));
    // An empty file, a single byte, a power of two and an odd larger length cover ends that fall
    // both on and off a round block.
    for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(65536), qsizetype(300001)}) {
        QByteArray content(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i) {
            // i * 7 alone repeats every 256 bytes, so a block read twice or out of place could go
            // unnoticed. The i / 251 term shifts the pattern: index 0 gives 0, but index 256 gives
            // 1792 + 1 = 1793, whose low byte is 1.
            content[i] = static_cast<char>(i * 7 + i / 251);
        }
        ASSERT_TRUE(SecureFiles::writeAtomically(path, content).ok());
        for (const qsizetype spare : {qsizetype(0), qsizetype(64)}) {
            const auto read = SecureFiles::readRegularFile(path, spare);
            ASSERT_TRUE(read.ok()) << size;
            EXPECT_EQ(*read, content) << size;
            // The spare bytes are capacity beyond the size, room to append without growing the
            // buffer; they must not show up in the content compared above.
            EXPECT_GE(read->capacity() - read->size(), spare) << size;
        }
    }
    const auto folderRead = SecureFiles::readRegularFile(folder.path());
    ASSERT_FALSE(folderRead.ok());
    // Opening a folder read-only succeeds on POSIX systems, so a successful open alone does not
    // prove there is a file to read.
    EXPECT_EQ(folderRead.error().code, EISDIR);
    EXPECT_FALSE(SecureFiles::readRegularFile(folder.filePath(QStringLiteral("missing"))).ok());
}

TEST(SecureFilesTest, RefusesPipesAndDevicesAtOnceInsteadOfWaitingOnThem)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString fifo = folder.filePath(QStringLiteral("pipe"));
    const QString link = folder.filePath(QStringLiteral("link to pipe"));
    // A plain open of a pipe for reading blocks until someone opens it for writing, and this test
    // has no writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifo, link));
    // The link leads to the same pipe by another name. Without a check of the file type, /dev/null
    // would read as an empty file and /dev/zero would never end.
    for (const QString& path : {fifo, link, QStringLiteral("/dev/null"), QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(path.toStdString());
        // The read runs on its own thread so that a blocked one can be reported. The future from
        // std::async waits for its thread when destroyed, so leaving this scope with the read
        // still blocked would hang the test.
        auto read = std::async(std::launch::async, [path] { return SecureFiles::readRegularFile(path); });
        if (read.wait_for(20s) != std::future_status::ready) {
            // Waiting for a writer: give it one so that the test can end.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            read.wait();
            ::close(writer);
            ADD_FAILURE() << "the read waited on a pipe";
            continue;
        }
        const auto result = read.get();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, EINVAL);
    }
}

TEST(SecureFilesTest, NeitherFollowsLinksNorTakesWhatAnotherUserMade)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // A link planted where a private file belongs: the file it leads to keeps its mode.
    const QString target = root.filePath(QStringLiteral("theirs"));
    const QString link = root.filePath(QStringLiteral("link"));
    ASSERT_TRUE(writeFile(target, "x"));
    // Restricting would turn 0666 into 0600, so an unchanged mode shows that the link was not
    // followed.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0666), 0);
    ASSERT_TRUE(QFile::link(target, link));
    auto linked = SecureFiles::restrictToOwner(link);
    ASSERT_FALSE(linked.ok());
    // ELOOP is what open reports for a link when told not to follow it. The error carries the
    // link's own path, not the target's.
    EXPECT_EQ(linked.error(), (FileSystemError{"open", link, ELOOP}));
    EXPECT_EQ(modeOf(target), 0666);

    // Giving a file to another user takes root. The skip returns from the test here, after the
    // link checks above have already run.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of another user need root to make";
    }
    const QString folder = root.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& path : {target, folder}) {
        // chown takes plain numbers, so no account with this uid has to exist; -1 leaves the group
        // as it is.
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 54321, static_cast<gid_t>(-1)), 0);
    }
    auto theirFile = SecureFiles::restrictToOwner(target);
    ASSERT_FALSE(theirFile.ok());
    // Root could change the mode of this file, so EPERM here comes from the helper's own ownership
    // check. kOwnerCheck in place of a system call name lets callers tell the two apart.
    EXPECT_EQ(theirFile.error(), (FileSystemError{SecureFiles::kOwnerCheck, target, EPERM}));
    EXPECT_EQ(modeOf(target), 0666);
    // The folder exists and nothing needs making, yet the call must fail: an existing final folder
    // is accepted only if its owner is right.
    auto theirFolder = SecureFiles::createPrivateFolders(folder);
    ASSERT_FALSE(theirFolder.ok());
    EXPECT_EQ(theirFolder.error(), (FileSystemError{SecureFiles::kOwnerCheck, folder, EPERM}));
    // Made by another user but only above the folder asked for: that is not judged here.
    EXPECT_TRUE(SecureFiles::createPrivateFolders(folder + QStringLiteral("/mine")).ok());
}

TEST(SecureFilesTest, ATemporaryFileIsHiddenUnlessALabelSaysWhatItIs)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString path = root.filePath(QStringLiteral("history.tambrel-history"));
    // Watching has to start before the write, because the temporary name is gone again by the time
    // writeAtomically returns and a listing would miss it.
    CreatedNames created(root.path());
    ASSERT_TRUE(created.watching());

    ASSERT_TRUE(SecureFiles::writeAtomically(path, "hidden").ok());
    const QStringList hidden = created.take();
    // Two names in this order: the temporary file first, then the final name, which appears with
    // the rename.
    ASSERT_EQ(hidden.size(), 2) << hidden.join(u' ').toStdString();
    EXPECT_TRUE(SecureFiles::isHiddenTemporaryName(hidden[0])) << hidden[0].toStdString();
    EXPECT_EQ(hidden[1], QStringLiteral("history.tambrel-history"));

    ASSERT_TRUE(SecureFiles::writeAtomically(path, "labelled", SecureFiles::WriteMode::replaceExisting,
                                             QStringLiteral("unfinished-Harnix-export"))
                    .ok());
    const QStringList labelled = created.take();
    // Two again and not four, so take() hands over only the names seen since the last call.
    ASSERT_EQ(labelled.size(), 2) << labelled.join(u' ').toStdString();
    // A labelled name starts with the whole target name and has no leading dot, so a user can see
    // it and tell what it belongs to. After the label come a hyphen and 16 lowercase hex digits.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^history\\.tambrel-history\\.unfinished-Harnix-export-[0-9a-f]{16}$"))
                    .match(labelled[0])
                    .hasMatch())
        << labelled[0].toStdString();
    // This keeps labelled files out of the stale clean-up, which the next test checks with a name
    // of the same form.
    EXPECT_FALSE(SecureFiles::isHiddenTemporaryName(labelled[0]));
    EXPECT_EQ(readFile(path), "labelled");
    EXPECT_EQ(entriesOf(root.path()), QStringList{QStringLiteral("history.tambrel-history")});
}

TEST(SecureFilesTest, OnlyHiddenTemporaryFilesOfThisUserAreRemovedAsStale)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString outside = root.filePath(QStringLiteral("outside"));
    // The link entry below points here, so a clean-up that followed links would damage this file.
    ASSERT_TRUE(writeFile(outside, "kept"));
    const bool rootUser = ::geteuid() == 0;

    // One planted name, what it is on disk and whether the clean-up should take it. Kind is
    // separate from the name because a matching name alone must not be enough for removal.
    struct Entry
    {
        QString name;
        enum Kind
        {
            file,
            link,
            folder,
            othersFile
        } kind;
        bool removed;
    };
    // Removed names have a leading dot, a base name and ".tmp-" followed by 16 lowercase hex
    // digits or by two numbers as in 4242-7. The near misses each break one part: uppercase
    // digits, only four digits, no leading dot, or nothing before ".tmp-". The last two names
    // match fully but belong to a link and a folder, so they stay.
    std::vector<Entry> entries = {
        {QStringLiteral(".history-local.tmbrl.tmp-0123456789abcdef"), Entry::file, true},
        {QStringLiteral(".passwords-local.tmbrl.tmp-4242-7"), Entry::file, true},
        {QStringLiteral(".archive.key.tmp-fedcba9876543210"), Entry::file, true},
        {QStringLiteral("history-local.tmbrl"), Entry::file, false},
        {QStringLiteral(".history-local.tmbrl.tmp-0123456789ABCDEF"), Entry::file, false},
        {QStringLiteral(".history-local.tmbrl.tmp-0123"), Entry::file, false},
        {QStringLiteral("notes.tmp-0123456789abcdef"), Entry::file, false},
        {QStringLiteral(".tmp-0123456789abcdef"), Entry::file, false},
        {QStringLiteral("out.tambrel-history.unfinished-Harnix-export-0123456789abcdef"), Entry::file, false},
        {QStringLiteral(".x.tmp-0123456789abcdef"), Entry::link, false},
        {QStringLiteral(".y.tmp-0123456789abcdef"), Entry::folder, false},
    };
    if (rootUser) {
        // Name and type both fit here, so only the owner can save this file.
        entries.push_back({QStringLiteral(".z.tmp-0123456789abcdef"), Entry::othersFile, false});
    }
    for (const Entry& entry : entries) {
        const QString path = folder + u'/' + entry.name;
        switch (entry.kind) {
        case Entry::file:
            ASSERT_TRUE(writeFile(path, "partial"));
            break;
        case Entry::othersFile:
            ASSERT_TRUE(writeFile(path, "partial"));
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 54321, static_cast<gid_t>(-1)), 0);
            break;
        case Entry::link:
            ASSERT_TRUE(QFile::link(outside, path));
            break;
        case Entry::folder:
            // The inner folder makes this one non-empty.
            ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
            break;
        }
    }

    QStringList expectedRemoved;
    QStringList expectedKept;
    for (const Entry& entry : entries) {
        (entry.removed ? expectedRemoved : expectedKept).append(entry.name);
    }
    // Sorted to line up with entriesOf, which lists by name.
    expectedKept.sort();
    QStringList removed = SecureFiles::removeStaleTemporaries(folder);
    // The order of removal is left open, so both lists are sorted before they are compared.
    removed.sort();
    expectedRemoved.sort();
    EXPECT_EQ(removed, expectedRemoved);
    EXPECT_EQ(entriesOf(folder), expectedKept);
    EXPECT_EQ(readFile(outside), "kept");

    // A folder reached through a link is not cleaned, nor one that is missing.
    const QString linkedFolder = root.filePath(QStringLiteral("linked"));
    // This name would be removed if the folder were passed directly, so its survival shows that
    // the call through the link did nothing.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/.again.tmp-0123456789abcdef"), "partial"));
    ASSERT_TRUE(QFile::link(folder, linkedFolder));
    EXPECT_TRUE(SecureFiles::removeStaleTemporaries(linkedFolder).isEmpty());
    // A missing folder gives an empty list, the same answer as a folder with nothing stale in it.
    EXPECT_TRUE(SecureFiles::removeStaleTemporaries(root.filePath(QStringLiteral("missing"))).isEmpty());
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/.again.tmp-0123456789abcdef")));
}
