/*
 * Checks FolderTrust::check, which decides whether another account could change a folder or one of
 * those above it up to the home, and the advice that UntrustedFolder::message builds from such a
 * finding. The fixture lays out a private tree on disk; the tests then spoil it by mode, owner,
 * group or access list and compare the finding, or expect none where the folders are still
 * trusted. The path functions follow the latest tree, so makeTree must run before a case asks for
 * its paths. TestAccounts adds real accounts and groups for the parts that need root, which are
 * skipped otherwise.
 */
#include "Foundation/FolderTrust.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tambrel;

namespace {

// A user's home with the history folder in it, all private, as Harnix leaves them.
class FolderTrustTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.isValid());
        // Tests without a table on disk work in this tree; the others move on to a new one for
        // each case.
        makeTree(QStringLiteral("tree"));
    }

    // A fresh tree in a folder of its own.
    void makeTree(const QString& name)
    {
        // Links in the temporary path are resolved here because check reports folders by their
        // real path, and the tests compare those strings exactly. It must be set first: home(),
        // share() and data() are all built from it.
        m_root = QFileInfo(m_scratch.path()).canonicalFilePath() + u'/' + name;
        ASSERT_TRUE(QDir().mkpath(data()));
        // mkpath leaves modes that depend on the umask, so each level is set to 0700 explicitly. A
        // case that loosens one folder then has exactly one fault.
        for (const QString& folder : {m_root, home(), home() + QStringLiteral("/.local"), share(), data()}) {
            setMode(folder, 0700);
        }
    }

public:
    // Public, like setMode, because the cases' lambdas and member pointers reach them through
    // FolderTrustTest itself, where a test class derived from it may not use protected members.
    QString root() const { return m_root; }
    QString home() const { return root() + QStringLiteral("/home"); }
    QString share() const { return home() + QStringLiteral("/.local/share"); }
    QString data() const { return share() + QStringLiteral("/com.pelgrove.Tambrel"); }

    // A failed ASSERT returns from this helper only: the test is marked as failed, but the caller
    // runs on.
    static void setMode(const QString& path, mode_t mode)
    {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
    }

protected:
    // A group of -1 tells chown to leave the group as it is, so callers that pass only an owner
    // change nothing else. Giving a folder to another account needs root.
    static void setOwner(const QString& path, uid_t owner, gid_t group = static_cast<gid_t>(-1))
    {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, group), 0) << path.toStdString();
    }

    // The user is a parameter, so a tree can be judged through another account's eyes while the
    // process keeps its own identity.
    std::optional<UntrustedFolder> check(const QString& folder, uid_t user = ::geteuid()) const
    {
        return FolderTrust::check(folder, home(), user);
    }

    // Removes itself with all the trees in it when the fixture is destroyed.
    QTemporaryDir m_scratch;
    QString m_root;
};

// Only the number is needed: chown takes a uid that has no account behind it.
constexpr uid_t kOtherUser = 54321;

// Accounts and groups made for one test (as root) and removed after it.
class TestAccounts
{
public:
    // The process id keeps test programs that run side by side from using the same names; process
    // 4711 gets hxtrust4711o for the suffix "o".
    TestAccounts() : m_prefix(QStringLiteral("hxtrust%1").arg(::getpid())) {}
    ~TestAccounts()
    {
        // Users go before groups, since groupdel refuses a group that is still some account's
        // primary one. This also runs when an ASSERT leaves the test early.
        for (auto user = m_users.rbegin(); user != m_users.rend(); ++user) {
            run(QStringLiteral("userdel"), {*user});
        }
        for (auto group = m_groups.rbegin(); group != m_groups.rend(); ++group) {
            run(QStringLiteral("groupdel"), {*group});
        }
    }
    // A copy would remove the same accounts a second time.
    TestAccounts(const TestAccounts&) = delete;
    TestAccounts& operator=(const TestAccounts&) = delete;

    // A name of this test's own, `suffix` telling its accounts apart.
    QString name(const char* suffix) const { return m_prefix + QString::fromLatin1(suffix); }

    bool addGroup(const QString& group)
    {
        // Noted before the command runs, so the destructor tries to remove the group even if
        // groupadd reported a failure halfway.
        m_groups << group;
        return run(QStringLiteral("groupadd"), {group});
    }
    // `options` chooses the primary group ("--user-group" or "--gid", <group>).
    bool addUser(const QString& user, const QStringList& options)
    {
        // Noted first for the same reason as in addGroup.
        m_users << user;
        // A private group made by useradd goes with the user.
        return run(QStringLiteral("useradd"),
                   QStringList{QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
                               QStringLiteral("/usr/sbin/nologin")} +
                       options + QStringList{user});
    }
    // Sets the members a group lists.
    static bool setMembers(const QString& group, const QStringList& members)
    {
        // This replaces the whole list rather than adding to it, so an empty `members` clears the
        // group.
        return run(QStringLiteral("gpasswd"), {QStringLiteral("--members"), members.join(u','), group});
    }
    static bool setPrimaryGroup(const QString& user, const QString& group)
    {
        // Primary membership is kept in the user's own account entry. The group's member list does
        // not show it, which is what the `lodger` cases rely on.
        return run(QStringLiteral("usermod"), {QStringLiteral("--gid"), group, user});
    }
    // Changes a folder's access control list with setfacl (`arguments` before the folder).
    static bool setAccessList(const QString& folder, const QStringList& arguments)
    {
        // Run once, without the retries of run(), because setfacl does not touch the account
        // files. A setfacl that cannot be started gives a negative result and so false as well.
        return QProcess::execute(QStringLiteral("setfacl"), arguments + QStringList{folder}) == 0;
    }

    static uid_t uid(const QString& user)
    {
        // getpwnam returns storage that later calls overwrite, so the number is copied out at once
        // and no pointer is kept.
        const struct passwd* entry = ::getpwnam(QFile::encodeName(user).constData());
        return entry != nullptr ? entry->pw_uid : static_cast<uid_t>(-1);
    }
    static gid_t gid(const QString& group)
    {
        const struct group* entry = ::getgrnam(QFile::encodeName(group).constData());
        // As in uid(), -1 means not found. Callers must check for it, because chown reads -1 as
        // "leave unchanged".
        return entry != nullptr ? entry->gr_gid : static_cast<gid_t>(-1);
    }

private:
    // Other tests may change the account files at the same moment (their lock is then taken): tried
    // a few times.
    static bool run(const QString& program, const QStringList& arguments)
    {
        // Any exit code but 0 is tried again, so a command that can never succeed costs 20 pauses
        // of 100 ms, two seconds and more, before it gives false.
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (QProcess::execute(program, arguments) == 0) {
                return true;
            }
            QThread::msleep(100);
        }
        return false;
    }

    QString m_prefix;
    // In order of creation; the destructor walks both lists backwards. Private groups made by
    // useradd are not noted in m_groups.
    QStringList m_users;
    QStringList m_groups;
};

} // namespace

TEST_F(FolderTrustTest, FoldersOthersCanChangeAreFoundUpToTheHome)
{
    using Reason = UntrustedFolder::Reason;
    // The faults are write permission for others: 0703 counts although others cannot read the
    // folder, while 0755 does not. The sticky bit in 01777 does not excuse a home, and it is part
    // of the mode reported. For a folder that does not exist yet, the existing ones above it
    // decide.
    const struct
    {
        // Also names the case's tree, so it must be unique in the table and usable as a folder
        // name.
        const char* name;
        std::function<void(const FolderTrustTest&)> arrange;
        QString folder;             // relative to the root; the history folder when empty
        std::optional<QString> bad; // the folder at fault, relative to the root
        unsigned badMode = 0;
    } cases[] = {
        {"all private", [](const FolderTrustTest&) {}, {}, std::nullopt},
        {"readable by all is fine",
         [](const FolderTrustTest& t) { setMode(t.data(), 0755); },
         {},
         std::nullopt},
        {"history folder open to all",
         [](const FolderTrustTest& t) { setMode(t.data(), 0777); },
         {},
         QStringLiteral("/home/.local/share/com.pelgrove.Tambrel"),
         0777},
        {"a folder above it open to others",
         [](const FolderTrustTest& t) { setMode(t.share(), 0703); },
         {},
         QStringLiteral("/home/.local/share"),
         0703},
        {"the home itself open to others",
         [](const FolderTrustTest& t) { setMode(t.home(), 01777); },
         {},
         QStringLiteral("/home"),
         01777},
        {"above the home is not judged",
         [](const FolderTrustTest& t) { setMode(t.root(), 0777); },
         {},
         std::nullopt},
        {"a missing folder in a private tree", [](const FolderTrustTest&) {},
         QStringLiteral("/home/.local/share/new/deeper"), std::nullopt},
        {"a missing folder under one open to others",
         [](const FolderTrustTest& t) { setMode(t.share(), 0777); },
         QStringLiteral("/home/.local/share/new/deeper"), QStringLiteral("/home/.local/share"), 0777},
        {"a link to a folder open to others is judged where it leads",
         [](const FolderTrustTest& t) {
             // The target lies outside the home and the link inside it. Judging only the folders
             // the link stands in would find nothing wrong; the fault has to carry the target's
             // real path.
             ASSERT_TRUE(QDir().mkpath(t.root() + QStringLiteral("/elsewhere/real")));
             setMode(t.root() + QStringLiteral("/elsewhere/real"), 0777);
             ASSERT_TRUE(QFile::link(t.root() + QStringLiteral("/elsewhere/real"),
                                     t.share() + QStringLiteral("/linked")));
         },
         QStringLiteral("/home/.local/share/linked"), QStringLiteral("/elsewhere/real"), 0777},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A tree of its own for each case, so that modes set by one cannot spoil the next.
        makeTree(QString::fromLatin1(c.name));
        c.arrange(*this);
        const std::optional<UntrustedFolder> found = check(c.folder.isEmpty() ? data() : root() + c.folder);
        if (!c.bad) {
            // The streamed part is evaluated only when the comparison fails, and then `found`
            // holds a folder, so reading it is valid here.
            EXPECT_EQ(found, std::nullopt) << found->folder.toStdString();
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->folder, root() + *c.bad);
        EXPECT_EQ(found->reason, Reason::writableByOthers);
        EXPECT_EQ(found->mode, c.badMode);
    }
}

// Group write is accepted only when four things hold together: the group is the user's primary
// one, it bears the user's name, it lists no other member, and no other account has it as primary.
// The cases break these one at a time, and one adds write permission for everybody, which no group
// can excuse.
TEST_F(FolderTrustTest, GroupWriteIsTrustedOnlyThroughTheUsersOwnPrivateGroup)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making accounts and groups, and handing folders to them, needs root";
    }
    // `owner` has a private group of its own; `sharer`'s primary group is one for several users,
    // and a group named after it exists beside that.
    TestAccounts accounts;
    const QString owner = accounts.name("o");
    const QString sharer = accounts.name("s");
    const QString shared = accounts.name("g");
    // --user-group makes a group with the user's name and makes it the primary one, the
    // arrangement that may be trusted.
    ASSERT_TRUE(accounts.addUser(owner, {QStringLiteral("--user-group")}));
    ASSERT_TRUE(accounts.addGroup(shared));
    ASSERT_TRUE(
        accounts.addUser(sharer, {QStringLiteral("--no-user-group"), QStringLiteral("--gid"), shared}));
    // The name matches the user but the primary group is `shared`, so the name alone can be shown
    // not to be enough.
    ASSERT_TRUE(accounts.addGroup(sharer));
    // `lodger` is listed in no group, but its primary group may be made `owner`'s private one.
    const QString lodger = accounts.name("l");
    ASSERT_TRUE(
        accounts.addUser(lodger, {QStringLiteral("--no-user-group"), QStringLiteral("--gid"), shared}));

    const struct
    {
        const char* name;
        QString user;
        QString group;       // of the history folder and the folders above it, up to the home
        QStringList members; // the group's listed members
        // A member function rather than a path: the table is built before the loop calls makeTree,
        // and a path stored here would point into the tree from SetUp.
        QString (FolderTrustTest::*folder)() const; // the folder with `mode`, the others 0700
        mode_t mode;
        bool trusted;
        bool lodgerInGroup = false; // `group` is `lodger`'s primary group
    } cases[] = {
        {"a folder above, writable by the user's private group",
         owner,
         owner,
         {},
         &FolderTrustTest::share,
         0775,
         true},
        {"the history folder itself, writable by the private group",
         owner,
         owner,
         {},
         &FolderTrustTest::data,
         0770,
         true},
        {"the private group listing its user", owner, owner, {owner}, &FolderTrustTest::share, 0775, true},
        {"the private group listing another member",
         owner,
         owner,
         {sharer},
         &FolderTrustTest::share,
         0775,
         false},
        {"the private group, but others may write too",
         owner,
         owner,
         {},
         &FolderTrustTest::share,
         0777,
         false},
        {"the private group, another account's primary group too",
         owner,
         owner,
         {},
         &FolderTrustTest::share,
         0775,
         false,
         true},
        {"the history folder itself, writable by a private group another account has as primary",
         owner,
         owner,
         {},
         &FolderTrustTest::data,
         0770,
         false,
         true},
        {"a group the user is not alone in", owner, shared, {}, &FolderTrustTest::share, 0770, false},
        {"the primary group, not named after the user",
         sharer,
         shared,
         {},
         &FolderTrustTest::share,
         0775,
         false},
        {"a group named after the user, not its primary one",
         sharer,
         sharer,
         {},
         &FolderTrustTest::data,
         0770,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeTree(QString::fromLatin1(c.name));
        const uid_t user = TestAccounts::uid(c.user);
        const gid_t group = TestAccounts::gid(c.group);
        // Without these checks, chown would silently keep root as the owner or group, and the case
        // would judge a different tree.
        ASSERT_NE(user, static_cast<uid_t>(-1));
        ASSERT_NE(group, static_cast<gid_t>(-1));
        ASSERT_TRUE(TestAccounts::setMembers(c.group, c.members));
        // `lodger` now belongs to the group without being listed in it; only a look through the
        // accounts themselves can reveal that.
        if (c.lodgerInGroup) {
            ASSERT_TRUE(TestAccounts::setPrimaryGroup(lodger, c.group));
        }
        // The root of the tree keeps its owner: it lies above the home, where nothing is judged.
        for (const QString& folder : {home(), home() + QStringLiteral("/.local"), share(), data()}) {
            setOwner(folder, user, group);
        }
        const QString changed = (this->*c.folder)();
        // Set last, so this is the one folder whose mode differs from 0700.
        setMode(changed, c.mode);

        // The process is still root; only the `user` argument makes this the view of the case's
        // account.
        const std::optional<UntrustedFolder> found = check(data(), user);
        // Put back right after the check, before an expectation can end the test: later cases
        // count on `owner` being alone in its group.
        if (c.lodgerInGroup) {
            ASSERT_TRUE(TestAccounts::setPrimaryGroup(lodger, shared));
        }
        if (c.trusted) {
            EXPECT_EQ(found, std::nullopt) << found->folder.toStdString();
        } else {
            // The finding must name the very folder that was loosened, even when the check started
            // further down at the history folder.
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->folder, changed);
            EXPECT_EQ(found->reason, UntrustedFolder::Reason::writableByOthers);
            EXPECT_EQ(found->mode, c.mode);
        }
        ASSERT_TRUE(TestAccounts::setMembers(c.group, {}));
    }
}

// With an access list, the group bits of the mode show the list's mask. Giving `other` rwx on a
// 0700 folder turns the mode into 0770, which looks like harmless write permission for the owner's
// private group. The entries themselves have to be read to find the other account.
TEST_F(FolderTrustTest, AnAccessListEntryLettingOthersWriteIsNeverTrusted)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making accounts and groups, and handing folders to them, needs root";
    }
    // `owner` keeps the tree, with a private group of its own; `other` is any other account, in
    // `shared`.
    TestAccounts accounts;
    const QString owner = accounts.name("o");
    const QString other = accounts.name("x");
    const QString shared = accounts.name("g");
    ASSERT_TRUE(accounts.addUser(owner, {QStringLiteral("--user-group")}));
    ASSERT_TRUE(accounts.addGroup(shared));
    ASSERT_TRUE(
        accounts.addUser(other, {QStringLiteral("--no-user-group"), QStringLiteral("--gid"), shared}));

    const struct
    {
        const char* name;
        // The mask limits named users and groups: u:other:rwx with m::r-x leaves r-x, so no write
        // and no fault. A default list (-d) grants nothing on the folder itself, it is only copied
        // to what is created inside.
        QStringList setfacl; // applied to `folder`, every folder 0700
        QString (FolderTrustTest::*folder)() const;
        bool trusted;
    } cases[] = {
        {"another user may write in the history folder",
         {QStringLiteral("-m"), QStringLiteral("u:") + other + QStringLiteral(":rwx")},
         &FolderTrustTest::data,
         false},
        {"another user may write in a folder above it",
         {QStringLiteral("-m"), QStringLiteral("u:") + other + QStringLiteral(":rwx")},
         &FolderTrustTest::share,
         false},
        {"another user may write in the home",
         {QStringLiteral("-m"), QStringLiteral("u:") + other + QStringLiteral(":wx")},
         &FolderTrustTest::home,
         false},
        {"a group of others may write",
         {QStringLiteral("-m"), QStringLiteral("g:") + shared + QStringLiteral(":rwx")},
         &FolderTrustTest::share,
         false},
        {"the owning group may write through its entry",
         {QStringLiteral("-m"), QStringLiteral("g::rwx,u:") + other + QStringLiteral(":r-x")},
         &FolderTrustTest::share,
         true}, // the owning group is the owner's private one
        {"another user may only read",
         {QStringLiteral("-m"), QStringLiteral("u:") + other + QStringLiteral(":r-x")},
         &FolderTrustTest::data,
         true},
        {"the mask takes the write away",
         {QStringLiteral("-m"), QStringLiteral("u:") + other + QStringLiteral(":rwx,m::r-x")},
         &FolderTrustTest::share,
         true},
        {"an entry for the user itself",
         {QStringLiteral("-m"), QStringLiteral("u:") + owner + QStringLiteral(":rwx")},
         &FolderTrustTest::data,
         true},
        {"an entry for the user's private group",
         {QStringLiteral("-m"), QStringLiteral("g:") + owner + QStringLiteral(":rwx")},
         &FolderTrustTest::data,
         true},
        {"only a default list, for what is made inside later",
         {QStringLiteral("-d"), QStringLiteral("-m"), QStringLiteral("u:") + other + QStringLiteral(":rwx")},
         &FolderTrustTest::data,
         true},
    };
    // Looked up once, as each case here uses the same owner and no case changes the accounts.
    const uid_t user = TestAccounts::uid(owner);
    const gid_t group = TestAccounts::gid(owner);
    ASSERT_NE(user, static_cast<uid_t>(-1));
    ASSERT_NE(group, static_cast<gid_t>(-1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeTree(QString::fromLatin1(c.name));
        for (const QString& folder : {home(), home() + QStringLiteral("/.local"), share(), data()}) {
            setOwner(folder, user, group);
        }
        // Asked for after makeTree, so it lies in this case's tree.
        const QString changed = (this->*c.folder)();
        // Applied after the change of owner, so that "g::" means the owner's private group and not
        // root's.
        ASSERT_TRUE(TestAccounts::setAccessList(changed, c.setfacl));

        const std::optional<UntrustedFolder> found = check(data(), user);
        if (c.trusted) {
            EXPECT_EQ(found, std::nullopt) << found->folder.toStdString();
        } else {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->folder, changed);
            // A reason of its own, apart from writableByOthers, because chmod is not the remedy
            // the message gives for it.
            EXPECT_EQ(found->reason, UntrustedFolder::Reason::writableThroughAccessList);
            // False for the history folder itself, true for the share folder and the home; the
            // message picks its advice by this.
            EXPECT_EQ(found->above, changed != data());
        }
    }
}

TEST_F(FolderTrustTest, AFolderOfAnotherUserIsNeverTrusted)
{
    // As another user sees it: the history folder is not theirs.
    const std::optional<UntrustedFolder> notMine = check(data(), kOtherUser);
    ASSERT_TRUE(notMine.has_value());
    EXPECT_EQ(notMine->folder, data());
    EXPECT_EQ(notMine->reason, UntrustedFolder::Reason::otherOwner);
    EXPECT_EQ(notMine->owner, ::geteuid());

    if (::geteuid() != 0) {
        GTEST_SKIP() << "handing folders to another user needs root";
    }
    // Made by another account: the history folder itself, or a folder above it.
    for (const QString& folder : {data(), share()}) {
        // Only the owner changes; the mode stays 0700, so ownership is the only possible fault.
        setOwner(folder, kOtherUser);
        const std::optional<UntrustedFolder> found = check(data());
        ASSERT_TRUE(found.has_value()) << folder.toStdString();
        EXPECT_EQ(found->folder, folder);
        EXPECT_EQ(found->reason, UntrustedFolder::Reason::otherOwner);
        EXPECT_EQ(found->owner, kOtherUser);
        EXPECT_EQ(found->above, folder != data());
        // Given back before the next round, otherwise the history folder would still be at fault
        // when the share folder's turn comes.
        setOwner(folder, ::geteuid());
    }
    // With both folders returned the tree is trusted again, so nothing but the owner caused the
    // findings.
    EXPECT_EQ(check(data()), std::nullopt);
}

TEST_F(FolderTrustTest, ASharedFolderOfRootWithTheStickyBitEndsTheWalk)
{
    // /tmp: others may write there, but cannot move or delete what is ours.
    QTemporaryDir inTmp(QStringLiteral("/tmp/harnix-trust-XXXXXX"));
    ASSERT_TRUE(inTmp.isValid());
    struct stat tmp;
    // The result depends on the machine's /tmp being root's and sticky, so this is asserted first;
    // a different setup fails here rather than with a puzzling finding below.
    ASSERT_EQ(::stat("/tmp", &tmp), 0);
    ASSERT_EQ(tmp.st_uid, 0u);
    ASSERT_NE(tmp.st_mode & S_ISVTX, 0u);
    // The home given is not above the folder, so the walk cannot end there and has to stop at
    // /tmp. The data folder does not exist, which leaves the private temporary folder to be judged
    // before it.
    EXPECT_EQ(FolderTrust::check(inTmp.path() + QStringLiteral("/data"), QStringLiteral("/nonexistent"),
                                 ::geteuid()),
              std::nullopt);
}

TEST_F(FolderTrustTest, TheMessageNamesTheFolderAndTheFixThatFitsWhoseItIs)
{
    using Reason = UntrustedFolder::Reason;
    // The chown advice must name the account running the test, so the name is looked up rather
    // than fixed.
    const QString me = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
    const QString folder = data();
    const QString quotedFolder = u'\'' + folder + u'\'';
    const QString chooser = QStringLiteral("XDG_DATA_HOME");
    // Root's, or when the test runs as root (whose own folders they are) another user's.
    const uid_t sharer = ::geteuid() == 0 ? kOtherUser : 0;
    // The findings are filled in by hand as folder, reason, owner, mode and `above`; nothing on
    // disk is changed for them. Advice depends on whose folder it is: the user's own needs chmod
    // or setfacl without sudo, a history folder of somebody else needs sudo, and a foreign folder
    // above it can only be avoided by choosing another place.
    const struct
    {
        const char* name;
        UntrustedFolder untrusted;
        QStringList advice; // all of them in the message
        // Advice for a different situation must not slip in: telling a user to chmod a folder
        // owned by root, for example, would simply fail.
        QStringList wrong;  // none of them in it
    } cases[] = {
        {"the history folder left to root by a run with sudo",
         {folder, Reason::otherOwner, 0, 0755, false},
         {QStringLiteral("belongs to root"),
          QStringLiteral("sudo chown -R ") + me + QStringLiteral(": ") + quotedFolder},
         {QStringLiteral("sudo mv"), chooser}},
        {"the history folder made by another user",
         {folder, Reason::otherOwner, kOtherUser, 0777, false},
         {QStringLiteral("sudo mv ") + quotedFolder + QStringLiteral(" '") + folder +
              QStringLiteral(".untrusted'"),
          QStringLiteral("sudo chown -R ") + me + QStringLiteral(": ") + quotedFolder},
         {chooser}},
        {"a folder above it of another user, shared or theirs",
         {folder, Reason::otherOwner, kOtherUser, 0755, true},
         {QStringLiteral("set XDG_DATA_HOME to one")},
         {QStringLiteral("sudo"), QStringLiteral("chmod")}},
        {"a folder of the user's that others can change",
         {folder, Reason::writableByOthers, ::geteuid(), 0777, false},
         {QStringLiteral("(mode 0777)"), QStringLiteral("chmod go-w ") + quotedFolder},
         {QStringLiteral("sudo"), chooser}},
        {"a folder above it of the user's that others can change",
         {folder, Reason::writableByOthers, ::geteuid(), 0757, true},
         {QStringLiteral("chmod go-w ") + quotedFolder},
         {chooser}},
        {"a folder of the user's with an access list letting others change it",
         {folder, Reason::writableThroughAccessList, ::geteuid(), 0770, false},
         {QStringLiteral("access control list"), QStringLiteral("setfacl -b ") + quotedFolder},
         {QStringLiteral("sudo"), chooser}},
        {"a shared folder above it with an access list letting others change it",
         {folder, Reason::writableThroughAccessList, sharer, 0755, true},
         {QStringLiteral("access control list"), QStringLiteral("set XDG_DATA_HOME to one")},
         {QStringLiteral("sudo"), QStringLiteral("setfacl")}},
        {"a shared folder of root above it that others can change",
         {folder, Reason::writableByOthers, sharer, 0775, true},
         {QStringLiteral("(mode 0775)"), QStringLiteral("set XDG_DATA_HOME to one")},
         {QStringLiteral("sudo"), QStringLiteral("chmod")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The variable's name is passed in, and it may appear only where moving the data elsewhere
        // is the remedy.
        const QString message = c.untrusted.message(chooser);
        // The sentence shows the path in typographic quotes, while the commands use plain single
        // quotes that a shell understands.
        EXPECT_TRUE(message.contains(QStringLiteral("“") + folder + QStringLiteral("”")))
            << message.toStdString();
        for (const QString& advice : c.advice) {
            EXPECT_TRUE(message.contains(advice)) << advice.toStdString() << " in " << message.toStdString();
        }
        for (const QString& wrong : c.wrong) {
            EXPECT_FALSE(message.contains(wrong)) << wrong.toStdString() << " in " << message.toStdString();
        }
        // It follows "Harnix cannot start", on standard error and in the window.
        EXPECT_FALSE(message.contains(QStringLiteral("start:"))) << message.toStdString();
        EXPECT_TRUE(message.endsWith(QStringLiteral("then start Harnix again."))) << message.toStdString();
    }
}
