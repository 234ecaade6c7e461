/*
 * Drives the password manager's controller over a recording archive, with a clock, a scheduler and
 * pauses that the tests control. Offers and captured clips become suggestions, the user's changes
 * become records, and both reach the archive through a save queue: detections after a short delay,
 * confirmations at once. Parsing and saving finish in the background, so tests call settle before
 * they look at results. Replacing the archive and calling make again stands for a fresh start. The
 * enabled, history and historyOpen values steer access and the history scan, usually followed by
 * reconcileAccess so that the controller takes them up.
 */
#include "PasswordManager/PasswordManagerStore.h"

#include "PasswordManagerTesting.h"
#include "TestSupport/OTPTestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// The seed fills the whole 20-byte secret, so two setups with the same texts but different seeds
// count as different setups.
OTPConfiguration totp(const QString& issuer, const QString& account, char seed = 'k')
{
    return OTPConfiguration(QByteArray(20, seed), issuer, account, OTPAlgorithm::sha1, 6, 30, OTPKind::totp,
                            0);
}

// Without batch, size and index the candidate is a single setup that waits for no other page.
OTPImportCandidate candidate(const OTPConfiguration& configuration,
                             std::optional<int64_t> batchID = std::nullopt,
                             std::optional<int64_t> size = std::nullopt,
                             std::optional<int64_t> index = std::nullopt)
{
    return OTPImportCandidate(QUuid::createUuid(), configuration, batchID, size, index);
}

// One page of a three-page export holding one account named after its page.
std::vector<OTPImportCandidate> page(int64_t index, int64_t size = 3, int64_t batchID = 77)
{
    // Indexes start at 0 while messages count from 1: page(2) holds the account "page2" and is
    // announced as page 3 of 3. The seed differs from page to page, so no two accounts share a
    // secret.
    return {candidate(totp(QStringLiteral("Bank"), QStringLiteral("page%1").arg(index), char('a' + index)),
                      batchID, size, index)};
}

PasswordRecord record(const QString& service, const QString& user, Date at = kFixedNow)
{
    return PasswordRecord(QUuid::createUuid(), service, std::nullopt, user, QStringLiteral("S3cret!pw"), {},
                          std::nullopt, QString(), at);
}

PasswordSuggestion loginSuggestion(const QString& service, const QString& user)
{
    return PasswordSuggestion(QUuid::createUuid(), PasswordSuggestionKind::newRecord(), service, std::nullopt,
                              user, QStringLiteral("S3cret!pw"), std::nullopt,
                              PasswordSuggestionConfidence::high, QStringLiteral("detected"), {}, kFixedNow);
}

std::vector<QString> accountsOf(const std::vector<PasswordSuggestion>& suggestions)
{
    // Oldest first: the order in which they were offered.
    std::vector<PasswordSuggestion> sorted = suggestions;
    // A copy is sorted, so the caller's order does not matter. The sort is stable, which keeps
    // suggestions of the same moment in the order in which they came.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
    std::vector<QString> accounts;
    for (const PasswordSuggestion& s : sorted) {
        accounts.push_back(s.username.value_or(QString()));
    }
    return accounts;
}

// With the default version the vault counts as scanned and no first scan starts. Passing no
// version gives a vault that does not say whether it was scanned.
PasswordVaultArchive vaultWith(std::vector<PasswordRecord> records, std::optional<int64_t> scanVersion = 5)
{
    PasswordVaultArchive vault;
    vault.records = std::move(records);
    vault.historyScanVersion = scanVersion;
    return vault;
}

class PasswordManagerStoreTest : public ::testing::Test, protected PasswordManagerFixture
{
};

} // namespace

// MARK: One-time codes

TEST_F(PasswordManagerStoreTest, AuthenticatorExportPagesInOrderOneThreeTwoAreOfferedInPageOrder)
{
    clock.setStep(0.001); // every reading a little later, so offers are ordered by creation
    auto store = make();
    const QUuid clip = QUuid::createUuid();

    store->offerOTP(page(0), clip);
    EXPECT_EQ(store->lastError(),
              QStringLiteral("Authenticator export page 1 of 3 received. Copy the remaining QR pages."));
    store->offerOTP(page(2), clip);
    EXPECT_EQ(store->lastError(),
              QStringLiteral("Authenticator export page 3 of 3 received. Copy the remaining QR pages."));
    // The same page again replaces it and repeats its message; nothing is offered yet.
    store->offerOTP(page(2), clip);
    // A repeated page must not count as a further one: after pages 1, 3 and 3 the batch still
    // waits for page 2.
    EXPECT_EQ(store->lastError(), PasswordManagerStore::pageReceivedMessage(2, 3));
    EXPECT_TRUE(store->suggestions().empty());

    store->offerOTP(page(1), clip);
    EXPECT_EQ(store->lastError(), std::nullopt);
    // Page 2 arrived last but stands in the middle: the accounts are offered by page index, not by
    // arrival.
    EXPECT_EQ(
        accountsOf(store->suggestions()),
        (std::vector<QString>{QStringLiteral("page0"), QStringLiteral("page1"), QStringLiteral("page2")}));
    for (const PasswordSuggestion& s : store->suggestions()) {
        // No saved login matches these accounts, so the offers name no login to attach to.
        EXPECT_EQ(s.kind, PasswordSuggestionKind::otpAttachment(std::nullopt));
        EXPECT_EQ(s.contributingClipIDs, std::vector<QUuid>{clip});
        EXPECT_EQ(s.sensitiveSourceClipIDs, std::vector<QUuid>{clip});
    }
    // The wording follows the size of the export, not the pages still to come: a two-page export
    // says "page", while with three pages it says "pages" even when a single one is left.
    EXPECT_EQ(PasswordManagerStore::pageReceivedMessage(1, 2),
              QStringLiteral("Authenticator export page 2 of 2 received. Copy the remaining QR page."));
}

TEST_F(PasswordManagerStoreTest, SetupsWithoutPagesOrOfASinglePageExportAreOfferedAtOnceEachOnItsOwn)
{
    auto store = make();
    store->offerOTP({candidate(totp(QStringLiteral("Bank"), QStringLiteral("amy"), 'a')),
                     candidate(totp(QStringLiteral("Mail"), QStringLiteral("bob"), 'b'))},
                    std::nullopt);
    EXPECT_EQ(store->suggestions().size(), 2u);
    // A page that is the whole export completes its batch at once, so no message asks for more.
    store->offerOTP(page(0, 1), std::nullopt);
    EXPECT_EQ(store->suggestions().size(), 3u);
    EXPECT_EQ(store->lastError(), std::nullopt);
}

TEST_F(PasswordManagerStoreTest, BadPagesStoreNothing)
{
    auto store = make();
    // Candidates of one page that name different pages.
    std::vector<OTPImportCandidate> mixed = page(0);
    // The second candidate names page 2 of the same batch. One call may hold candidates of one
    // page only, and the whole call is refused.
    mixed.push_back(page(1).front());
    store->offerOTP(mixed, std::nullopt);
    EXPECT_EQ(store->lastError(), PasswordManagerStore::inconsistentPagesMessage());
    store->offerOTP(page(1), std::nullopt);
    EXPECT_EQ(store->lastError(), PasswordManagerStore::pageReceivedMessage(1, 3));

    // A page that disagrees about the page count drops the batch.
    store->offerOTP(page(0, 4), std::nullopt);
    // The pending batch was started with three pages and this page claims four, so neither count
    // can be relied on and both are dropped.
    EXPECT_EQ(store->lastError(), PasswordManagerStore::pageCountMismatchMessage());
    store->offerOTP(page(0), std::nullopt);
    store->offerOTP(page(2), std::nullopt);
    // This shows that the batch was dropped: had page 2 survived the mismatch, pages 1 and 3 would
    // have completed the export here.
    EXPECT_EQ(store->lastError(), PasswordManagerStore::pageReceivedMessage(2, 3));
    EXPECT_TRUE(store->suggestions().empty());
}

TEST_F(PasswordManagerStoreTest, AnUnfinishedExportIsForgottenMoreThan300SecondsAfterItsLatestPage)
{
    struct Case
    {
        // Seconds between the two pages. Exactly 300 is still in time, as only a longer wait drops
        // the batch.
        double idle;
        bool completes;
    };
    for (const Case c : {Case{300.0, true}, Case{300.001, false}}) {
        SCOPED_TRACE(c.idle);
        // The case before has moved the clock on, so each one starts again from the same moment.
        clock.set(kFixedNow);
        auto store = make();
        store->offerOTP(page(0, 2), std::nullopt);
        clock.advance(c.idle);
        store->offerOTP(page(1, 2), std::nullopt);
        if (c.completes) {
            EXPECT_EQ(store->lastError(), std::nullopt);
            EXPECT_EQ(store->suggestions().size(), 2u);
        } else {
            // The second page started a new batch that waits for the first page again.
            EXPECT_EQ(store->lastError(), PasswordManagerStore::pageReceivedMessage(1, 2));
            EXPECT_TRUE(store->suggestions().empty());
            // Page 2 has become the first page of a new batch, so page 1 now completes it. The
            // order of arrival does not matter here either.
            store->offerOTP(page(0, 2), std::nullopt);
            EXPECT_EQ(store->suggestions().size(), 2u);
        }
    }
}

TEST_F(PasswordManagerStoreTest, HOTPSetupsAreNeverOfferedAndSavedCodesAreNotOfferedAgain)
{
    auto store = make();
    OTPConfiguration counter = totp(QStringLiteral("Bank"), QStringLiteral("amy"));
    counter.kind = OTPKind::hotp;
    store->offerOTP({candidate(counter)}, std::nullopt);
    EXPECT_EQ(store->lastError(), PasswordManagerStore::hotpMessage());
    EXPECT_TRUE(store->suggestions().empty());

    // Within a complete export the TOTP accounts are offered and the HOTP one sets the message.
    store->setLastError(std::nullopt);
    std::vector<OTPImportCandidate> first = page(0, 2);
    // The batch number, size and index repeat those of page(0, 2); with other values the call
    // would be refused as inconsistent.
    first.push_back(candidate(counter, 77, 2, 0));
    store->offerOTP(first, std::nullopt);
    store->offerOTP(page(1, 2), std::nullopt);
    // Both TOTP accounts are offered and the message is set all the same: the counter-based setup
    // is left out without spoiling the export.
    EXPECT_EQ(store->lastError(), PasswordManagerStore::hotpMessage());
    EXPECT_EQ(store->suggestions().size(), 2u);

    // A setup equal (ignoring case) to a saved login's code is ignored silently.
    PasswordRecord saved = record(QStringLiteral("Mail"), QStringLiteral("zoe"));
    // The same seed as the setup offered below, whose issuer and account differ only in case. With
    // another secret it would be a new setup.
    saved.otp = totp(QStringLiteral("Mail"), QStringLiteral("Zoe"));
    store->add(saved);
    store->setLastError(std::nullopt);
    store->offerOTP({candidate(totp(QStringLiteral("MAIL"), QStringLiteral("zoe")))}, std::nullopt);
    // Still the two from the export: the saved code adds no offer and sets no message.
    EXPECT_EQ(store->suggestions().size(), 2u);
    EXPECT_EQ(store->lastError(), std::nullopt);
}

TEST_F(PasswordManagerStoreTest, ASetupJoinsTheOneMatchingSuggestionOrTargetsTheOneMatchingLogin)
{
    struct Case
    {
        const char* name;
        QString service;
        QString user;
        QString issuer;
        QString account;
        bool matches;
    };
    // The service and the issuer match when one contains the other, but the account has to be
    // equal once case and accents are folded, so "bob" does not match "bobby". An empty service or
    // issuer is no match, although an empty text is contained in any other.
    const std::vector<Case> cases = {
        {"issuer inside the service", QStringLiteral("Example Mail"), QStringLiteral("bob"),
         QStringLiteral("Example"), QStringLiteral("bob"), true},
        {"service inside the issuer", QStringLiteral("Ex"), QStringLiteral("bob"), QStringLiteral("Example"),
         QStringLiteral("bob"), true},
        {"folded account", QStringLiteral("Example"), QStringLiteral("jose"), QStringLiteral("example"),
         QStringLiteral("José"), true},
        {"empty service", QString(), QStringLiteral("bob"), QStringLiteral("Example"), QStringLiteral("bob"),
         false},
        {"empty issuer", QStringLiteral("Example"), QStringLiteral("bob"), QString(), QStringLiteral("bob"),
         false},
        {"account only contained", QStringLiteral("Example"), QStringLiteral("bobby"),
         QStringLiteral("Example"), QStringLiteral("bob"), false},
    };
    // Joining: one matching pending suggestion takes the code.
    {
        archive = std::make_shared<RecordingArchiveStore>();
        PasswordVaultArchive vault;
        const PasswordSuggestion pending =
            loginSuggestion(QStringLiteral("Example Mail"), QStringLiteral("bob"));
        vault.suggestions = {pending};
        // Put straight into the archive's files, so the controller finds it when it loads and no
        // write is recorded for it.
        archive->files[ArchiveProtectionMode::localFile] = vault;
        auto store = make();
        const QUuid clip = QUuid::createUuid();
        store->offerOTP({candidate(totp(QStringLiteral("Example"), QStringLiteral("bob")))}, clip);
        ASSERT_EQ(store->suggestions().size(), 1u);
        const PasswordSuggestion& joined = store->suggestions().front();
        // The id is that of the pending suggestion: the code was added to it and no second
        // suggestion was made.
        EXPECT_EQ(joined.id, pending.id);
        EXPECT_TRUE(joined.otp.has_value());
        EXPECT_EQ(joined.reason,
                  QStringLiteral("Login, password, and OTP identity match the same service and account."));
        // The pending suggestion named no clips of its own, so the clip of the setup is the only
        // one listed.
        EXPECT_EQ(joined.contributingClipIDs, std::vector<QUuid>{clip});
        EXPECT_EQ(joined.sensitiveSourceClipIDs, std::vector<QUuid>{clip});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        archive = std::make_shared<RecordingArchiveStore>();
        const PasswordRecord saved = record(c.service, c.user);
        archive->files[ArchiveProtectionMode::localFile] = vaultWith({saved});
        auto store = make();
        store->offerOTP({candidate(totp(c.issuer, c.account))}, std::nullopt);
        ASSERT_EQ(store->suggestions().size(), 1u);
        const PasswordSuggestion& offered = store->suggestions().front();
        // With a match the offer names the login it belongs to and has high confidence. Without
        // one it is still made, but with medium confidence and no target.
        EXPECT_EQ(offered.kind,
                  PasswordSuggestionKind::otpAttachment(c.matches ? std::optional(saved.id) : std::nullopt));
        EXPECT_EQ(offered.confidence,
                  c.matches ? PasswordSuggestionConfidence::high : PasswordSuggestionConfidence::medium);
        // The setup was offered without a clip, and the list is then left unset rather than empty.
        EXPECT_FALSE(offered.sensitiveSourceClipIDs.has_value());
    }

    // Two matching pending suggestions: a separate attachment suggestion instead.
    {
        archive = std::make_shared<RecordingArchiveStore>();
        PasswordVaultArchive vault;
        vault.suggestions = {loginSuggestion(QStringLiteral("Example Mail"), QStringLiteral("bob")),
                             loginSuggestion(QStringLiteral("Example Shop"), QStringLiteral("bob"))};
        archive->files[ArchiveProtectionMode::localFile] = vault;
        auto store = make();
        store->offerOTP({candidate(totp(QStringLiteral("Example"), QStringLiteral("bob")))}, std::nullopt);
        // Both services contain "Example" and both accounts are "bob", so the choice is not clear.
        // The two stay untouched and the setup becomes a third suggestion.
        EXPECT_EQ(store->suggestions().size(), 3u);
    }
}

// MARK: Saving

TEST_F(PasswordManagerStoreTest, TenChangesWithinATenthOfASecondAreWrittenOnceAFifthOfASecondAfterTheLast)
{
    auto store = make();
    for (int i = 0; i < 10; ++i) {
        if (i > 0) {
            // Nine steps of 0.01 put the last change 0.09 seconds after the first.
            scheduler.advance(0.01);
        }
        store->offerOTP(
            {candidate(totp(QStringLiteral("Site%1").arg(i), QStringLiteral("u"), char('a' + i)))},
            std::nullopt);
    }
    scheduler.advance(0.19);
    settle(*store);
    // By now 0.28 seconds have passed since the first change but 0.19 since the last. A delay
    // counted from the first change would already have written.
    EXPECT_EQ(writeCount(), 0u);
    // Brings the time since the last change to 0.201 seconds, just past the delay of 0.2.
    scheduler.advance(0.011);
    settle(*store);
    ASSERT_EQ(writeCount(), 1u);
    EXPECT_EQ(archive->writes.front().vault.suggestions.size(), 10u);
    EXPECT_EQ(archive->writes.front().mode, ArchiveProtectionMode::localFile);
    // The nine earlier changes must not have left timers behind that write again.
    scheduler.advance(5);
    settle(*store);
    EXPECT_EQ(writeCount(), 1u);
}

TEST_F(PasswordManagerStoreTest, AConfirmationRightAfterADetectionIsOneImmediateWriteHoldingBoth)
{
    auto store = make();
    store->offerOTP({candidate(totp(QStringLiteral("Other"), QStringLiteral("u"), 'z'))}, std::nullopt);
    store->offerOTP({candidate(totp(QStringLiteral("Bank"), QStringLiteral("amy")))}, std::nullopt);
    PasswordRecord amy = record(QStringLiteral("Bank"), QStringLiteral("amy"));
    // A change made by the user does not wait for the delay: the write is recorded although the
    // scheduler has not moved.
    store->add(amy);
    settle(*store);
    ASSERT_EQ(writeCount(), 1u);
    EXPECT_EQ(archive->writes.front().vault.records, std::vector<PasswordRecord>{amy});
    // The write holds the whole vault, so the two detections still waiting for their delay go
    // along with it.
    EXPECT_EQ(archive->writes.front().vault.suggestions.size(), 2u);
    scheduler.advance(1);
    settle(*store);
    // The write that the detections had scheduled is no longer needed and must not follow as a
    // second one.
    EXPECT_EQ(writeCount(), 1u);
}

TEST_F(PasswordManagerStoreTest, ThreeFailedWritesShowAMessageAndTheNextChangeWritesEverything)
{
    auto store = make();
    archive->failingSaves = 3;
    const PasswordRecord first = record(QStringLiteral("Bank"), QStringLiteral("amy"));
    store->add(first);
    settle(*store);
    EXPECT_EQ(archive->failedSaves, 3);
    // Three attempts have two pauses between them, and none follows the last. The pauses are
    // recorded, so the test does not wait for them.
    EXPECT_EQ(sleeper.pauses(), (std::vector<double>{0.15, 0.6}));
    EXPECT_EQ(store->lastError(), PasswordManagerStore::saveFailedMessage());
    EXPECT_EQ(writeCount(), 0u);

    const PasswordRecord second = record(QStringLiteral("Mail"), QStringLiteral("bob"));
    store->add(second);
    settle(*store);
    ASSERT_EQ(writeCount(), 1u);
    // Each write holds the full state, so the login whose own write failed is saved together with
    // the second one.
    EXPECT_EQ(archive->writes.front().vault.records.size(), 2u);
    // A write that succeeds takes the message about the failed one away.
    EXPECT_EQ(store->lastError(), std::nullopt);
}

TEST_F(PasswordManagerStoreTest, TheTerminationFlushWritesSynchronouslyEvenWithoutChanges)
{
    archive->files[ArchiveProtectionMode::keychain] =
        vaultWith({record(QStringLiteral("Bank"), QStringLiteral("amy"))});
    auto store = make(ArchiveProtectionMode::keychain);
    store->offerOTP({candidate(totp(QStringLiteral("Mail"), QStringLiteral("bob")))}, std::nullopt);
    store->flushPersistence();
    ASSERT_EQ(writeCount(), 1u);
    EXPECT_EQ(archive->writes.back().mode, ArchiveProtectionMode::keychain);
    // The offer was still waiting for its delay, and the flush writes it without waiting any
    // longer.
    EXPECT_EQ(archive->writes.back().vault.suggestions.size(), 1u);
    // The debounced write was cancelled by the flush.
    scheduler.advance(1);
    settle(*store);
    EXPECT_EQ(writeCount(), 1u);
    store->flushPersistence();
    // Nothing has changed since the last flush, yet a flush writes again.
    EXPECT_EQ(writeCount(), 2u);
}

TEST_F(PasswordManagerStoreTest, TheTerminationFlushDoesNotAskAgainForAKeyTheKeyringDidNotGive)
{
    archive->files[ArchiveProtectionMode::keychain] =
        vaultWith({record(QStringLiteral("Bank"), QStringLiteral("amy"))});
    auto store = make(ArchiveProtectionMode::keychain);
    settle(*store);
    struct Case
    {
        PasswordArchiveStoreError::Kind failure;
        int attempts;
        std::vector<double> pauses;
    };
    // Each key read may wait for the keyring (its prompt, its time-out): at quit one is enough.
    // Other failures are tried three times.
    for (const Case& c : {Case{PasswordArchiveStoreError::Kind::keyUnavailable, 1, {}},
                          Case{PasswordArchiveStoreError::Kind::writeFailed, 3, {0.15, 0.6}}}) {
        SCOPED_TRACE(static_cast<int>(c.failure));
        // The recorded pauses add up over both cases, so only those after this point belong to the
        // current one.
        const size_t pausesBefore = sleeper.pauses().size();
        {
            // Writes run on another thread, so the archive's switches are changed under its lock.
            auto locked = archive->lock();
            archive->failingSaves = 3;
            archive->failingKind = c.failure;
            archive->failedSaves = 0;
        }
        store->flushPersistence();
        // One attempt when the key could not be had, three when the write itself failed, which is
        // where the two pauses come from.
        EXPECT_EQ(archive->failedSaves, c.attempts);
        const std::vector<double> pauses = sleeper.pauses();
        EXPECT_EQ(
            std::vector<double>(pauses.begin() + static_cast<std::ptrdiff_t>(pausesBefore), pauses.end()),
            c.pauses);
    }
}

// The lines the password manager writes to the log (standard error) while it lives.
class PasswordLogLines
{
public:
    PasswordLogLines()
    {
        // Qt takes a plain function as its message handler, so the lambda can capture nothing and
        // finds the list through this static pointer. Two of these objects must therefore not live
        // at the same time.
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            // The category may be null and is then read as an empty text. Messages of other
            // categories are dropped, not passed on to the earlier handler.
            if (s_lines && QLatin1String(context.category ? context.category : "").contains(QLatin1String("password"))) {
                s_lines->push_back(text);
            }
        });
    }
    ~PasswordLogLines()
    {
        // The earlier handler comes back before the pointer is cleared and the list goes away.
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    // A copy would put the handler back a second time when it is destroyed.
    PasswordLogLines(const PasswordLogLines&) = delete;
    PasswordLogLines& operator=(const PasswordLogLines&) = delete;
    const QStringList& lines() const { return m_lines; }

private:
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// A quit whose vault write fails (at a logout the keyring may already be going) says so only when
// a change waited for it: with nothing changed since the last write, the vault on disk is whole and
// nothing is said.
TEST_F(PasswordManagerStoreTest, AFailedQuitWriteIsSaidOnlyWhenAChangeWaited)
{
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "a change waits" : "nothing changed");
        archive->files[ArchiveProtectionMode::keychain] =
            vaultWith({record(QStringLiteral("Bank"), QStringLiteral("amy"))});
        auto store = make(ArchiveProtectionMode::keychain);
        settle(*store);
        {
            auto locked = archive->lock();
            // Far more failures than one round can use up, as the write started by the deletion
            // and the flush both draw on this number.
            archive->failingSaves = 1000;
            archive->failingKind = PasswordArchiveStoreError::Kind::keyUnavailable;
        }
        if (changed) {
            ASSERT_FALSE(store->records().empty());
            // The deletion is a change that has to reach the disk, and its write cannot succeed
            // now.
            store->deleteRecord(store->records().front().id);
        }
        // Starts listening only here, so lines from loading the vault do not count.
        PasswordLogLines log;
        // The write fails in both rounds; the result is true only in the round where a change was
        // waiting for it.
        EXPECT_EQ(store->flushPersistence(), changed);
        const bool said = std::any_of(log.lines().begin(), log.lines().end(), [](const QString& line) {
            return line.contains(QStringLiteral("could not be flushed")) ||
                   line.contains(QStringLiteral("write attempt failed"));
        });
        // The lines themselves are printed on a failure, as the flag alone would not show what was
        // logged.
        EXPECT_EQ(said, changed) << log.lines().join(u'\n').toStdString();
        {
            auto locked = archive->lock();
            archive->failingSaves = 0;
        }
    }
}

TEST_F(PasswordManagerStoreTest, AQuitFlushPausesOnlyUntilTheQuitsRetryDeadline)
{
    archive->files[ArchiveProtectionMode::keychain] =
        vaultWith({record(QStringLiteral("Bank"), QStringLiteral("amy"))});
    auto store = make(ArchiveProtectionMode::keychain);
    settle(*store);
    {
        auto locked = archive->lock();
        archive->failingSaves = 3;
        archive->failingKind = PasswordArchiveStoreError::Kind::writeFailed;
        archive->failedSaves = 0;
    }
    // The disk takes nothing and the quit's retry time is used up: one attempt, no pause.
    store->flushPersistence(std::chrono::steady_clock::now());
    EXPECT_EQ(archive->failedSaves, 1);
    EXPECT_TRUE(sleeper.pauses().empty());
}

TEST(PasswordManagerStoreMessageTest, AVaultWhoseKeyIsGoneForGoodIsToldWhatToMoveAsideToStartAfresh)
{
    // Without the vault an empty one opens only under a key that exists: the key of the protection
    // in use when the vault was left behind in the other one, else none until the history that key
    // sealed goes as well.
    using Mode = ArchiveProtectionMode;
    struct Case
    {
        // The protection whose key is gone; the next field is the protection in use now.
        Mode keyMode;
        Mode current;
        const char* vault;
        bool historyToo;
    };
    for (const Case& c : {Case{Mode::keychain, Mode::localFile, "passwords-keychain.tmbrl", false},
                          Case{Mode::localFile, Mode::keychain, "passwords-local.tmbrl", false},
                          Case{Mode::localFile, Mode::localFile, "passwords-local.tmbrl", true},
                          Case{Mode::keychain, Mode::keychain, "passwords-keychain.tmbrl", true}}) {
        const QString message = PasswordManagerStore::keyMissingMessage(
            {c.keyMode, QStringLiteral("/data/Local Protection/archive.key")}, c.current);
        EXPECT_TRUE(message.contains(QLatin1String(c.vault))) << message.toStdString();
        // Both modes are the same in the last two cases: the lost key also sealed the current
        // history, so the message has to name the history files as well.
        EXPECT_EQ(message.contains(QStringLiteral("history*.tmbrl")), c.historyToo) << message.toStdString();
        // An empty vault can be promised only where the mode in use still has its own key, that is
        // when the two modes differ.
        EXPECT_EQ(message.contains(QStringLiteral("start an empty vault")), !c.historyToo) << message.toStdString();
    }
}

TEST_F(PasswordManagerStoreTest, WithPersistenceOffNothingIsReadOrWritten)
{
    // A vault is there to be found, so the empty records below show that it was not looked for.
    archive->files[ArchiveProtectionMode::localFile] =
        vaultWith({record(QStringLiteral("Bank"), QStringLiteral("amy"))});
    auto store = make(ArchiveProtectionMode::localFile, false);
    EXPECT_TRUE(store->records().empty());
    store->add(record(QStringLiteral("Mail"), QStringLiteral("bob")));
    store->flushPersistence();
    bool moved = false;
    store->migrateProtection(ArchiveProtectionMode::keychain, [&](auto result) { moved = result.ok(); });
    // Checked before settle: with nothing to move on disk the answer comes during the call itself.
    EXPECT_TRUE(moved);
    EXPECT_EQ(store->protectionMode(), ArchiveProtectionMode::keychain);
    settle(*store);
    // Neither the load at the start, the added login, the flush nor the change of mode touched the
    // archive.
    EXPECT_EQ(archive->loads, 0);
    EXPECT_EQ(writeCount(), 0u);
}

// MARK: Opening the vault

TEST_F(PasswordManagerStoreTest, ALoadedVaultWithoutAScanVersionCountsAsScannedAndIsWrittenBack)
{
    archive->files[ArchiveProtectionMode::localFile] =
        vaultWith({record(QStringLiteral("Bank"), QStringLiteral("amy"))}, std::nullopt);
    auto store = make();
    EXPECT_EQ(store->records().size(), 1u);
    // Recorded as soon as the controller exists, without settle: the version is filled in while
    // the vault is being opened.
    ASSERT_EQ(writeCount(), 1u);
    EXPECT_EQ(archive->writes.front().vault.historyScanVersion, 5);

    // A vault that does not exist is marked as never scanned, so the first access scans the history.
    archive = std::make_shared<RecordingArchiveStore>();
    auto fresh = make();
    EXPECT_EQ(fresh->engine().historyScanVersion, PasswordManagerStore::neverScannedVersion);
    // The mark lives in memory only; an absent vault is not created just by starting.
    EXPECT_EQ(writeCount(), 0u);
}

// A vault whose key the keyring did not give says what the keyring did: only a refusal points at a
// lock. The line goes once the vault opens.
TEST_F(PasswordManagerStoreTest, AVaultClosedByTheKeyringSaysWhatTheKeyringDid)
{
    struct Case
    {
        SecretItemStoreErrorKind kind;
        const char* said;
    };
    const std::vector<Case> cases = {
        {SecretItemStoreErrorKind::timedOut, "waits for it to be unlocked"},
        {SecretItemStoreErrorKind::failed, "answered in a way Harnix cannot read"},
        {SecretItemStoreErrorKind::locked, "is the keyring locked?"},
    };
    archive->files[ArchiveProtectionMode::keychain] = vaultWith({record(QStringLiteral("Bank"), QStringLiteral("amy"))});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        PasswordArchiveStoreError failure{PasswordArchiveStoreError::Kind::keyUnavailable, "keyring", true};
        // The same kind of failure in each case, with only the keyring's own reason changed, so a
        // difference in the message has to come from that reason.
        failure.keyring = KeychainKeyStoreError{KeychainKeyStoreError::Kind::unexpectedStatus, c.kind, {}};
        archive->loadFailure = failure;
        auto store = make(ArchiveProtectionMode::keychain);
        EXPECT_FALSE(store->isVaultOpen());
        const QString said = store->lastError().value_or(QString());
        EXPECT_TRUE(said.contains(QString::fromLatin1(c.said))) << said.toStdString();
        // "unlocked" (what Harnix waits for) is no claim that the keyring is locked.
        EXPECT_EQ(said.contains(QRegularExpression(QStringLiteral("\\blocked\\b"))),
                  c.kind == SecretItemStoreErrorKind::locked)
            << said.toStdString();
        archive->loadFailure.reset();
        // Opening the vault again is not done by itself here; reconciling access is what makes the
        // next attempt.
        store->reconcileAccess();
        settle(*store);
        EXPECT_TRUE(store->isVaultOpen());
        EXPECT_EQ(store->lastError(), std::nullopt);
    }
}

TEST_F(PasswordManagerStoreTest, ALockedKeyringAtLaunchMovesNothingWritesNothingAndIsRetriedOnReconcile)
{
    const PasswordRecord saved = record(QStringLiteral("Bank"), QStringLiteral("amy"));
    archive->files[ArchiveProtectionMode::keychain] = vaultWith({saved});
    archive->loadFailure =
        PasswordArchiveStoreError{PasswordArchiveStoreError::Kind::keyUnavailable, "locked", true};
    // One clip in the history, so the count at the end shows that it was taken into account once
    // the vault opened.
    history = {settledClip(QStringLiteral("a note"))};
    auto store = make(ArchiveProtectionMode::keychain);
    EXPECT_FALSE(store->isVaultOpen());
    EXPECT_FALSE(store->hasAccess());
    EXPECT_EQ(store->lastError(), PasswordManagerStore::keyUnavailableMessage());

    // Nothing may replace the vault that could not be opened.
    store->offerOTP({candidate(totp(QStringLiteral("Mail"), QStringLiteral("bob")))}, std::nullopt);
    store->add(record(QStringLiteral("Mail"), QStringLiteral("bob")));
    store->deleteRecord(saved.id);
    store->flushPersistence();
    bool refused = false;
    // The move asks for the key once more first (the user asked for it), and is refused.
    store->migrateProtection(ArchiveProtectionMode::localFile, [&](auto result) { refused = !result.ok(); });
    settle(*store);
    EXPECT_TRUE(refused);
    store->reconcileAccess(); // still locked
    settle(*store);
    EXPECT_EQ(writeCount(), 0u);
    // Nothing was set aside either: a key that cannot be had says nothing about the state of the
    // file.
    EXPECT_TRUE(archive->setAsideVaults.empty());
    EXPECT_EQ(archive->files.at(ArchiveProtectionMode::keychain).records, std::vector<PasswordRecord>{saved});
    EXPECT_FALSE(store->isVaultOpen());

    // Unlocked later: the next reconciliation opens it and access is granted.
    archive->loadFailure.reset();
    store->reconcileAccess();
    settle(*store);
    EXPECT_TRUE(store->isVaultOpen());
    EXPECT_TRUE(store->hasAccess());
    // The login added while the vault was closed does not turn up, and the one deleted then is
    // still there.
    EXPECT_EQ(store->records(), std::vector<PasswordRecord>{saved});
    EXPECT_EQ(store->lastError(), std::nullopt);
    EXPECT_TRUE(store->hasScannedHistory());
    EXPECT_EQ(store->historyScanTotal(), 1);
}

TEST_F(PasswordManagerStoreTest, AnAskToOpenWhileAnAttemptIsUnderWayIsNotLost)
{
    // The keyring is unlocked while an attempt that found it locked is still on its way back: the
    // unlock's ask runs one more attempt after it.
    const PasswordRecord saved = record(QStringLiteral("Bank"), QStringLiteral("amy"));
    archive->files[ArchiveProtectionMode::keychain] = vaultWith({saved});
    archive->loadFailure =
        PasswordArchiveStoreError{PasswordArchiveStoreError::Kind::keyUnavailable, "locked", true};
    auto store = make(ArchiveProtectionMode::keychain);
    settle(*store);
    ASSERT_FALSE(store->isVaultOpen());
    store->reconcileAccess();
    // Waiting for the queue lets the attempt finish in the background, but no events are
    // processed, so its answer has not arrived and the attempt still counts as running.
    store->waitForSaveQueue(); // that attempt read "locked"; its answer waits for the main thread
    {
        auto lock = archive->lock();
        archive->loadFailure.reset();
    }
    // Falls into that gap. If it were ignored because an attempt is running, the vault would stay
    // closed although the keyring is open by now.
    store->reconcileAccess();
    settle(*store);
    EXPECT_TRUE(store->isVaultOpen());
    EXPECT_EQ(store->records(), std::vector<PasswordRecord>{saved});
    EXPECT_EQ(store->lastError(), std::nullopt);
}

TEST_F(PasswordManagerStoreTest, AnUnreadVaultIsSetAsideBeforeTheFirstWriteAndNeverOverwritten)
{
    const PasswordVaultArchive original = vaultWith({record(QStringLiteral("Bank"), QStringLiteral("amy"))});
    for (const auto kind :
         {PasswordArchiveStoreError::Kind::unreadable, PasswordArchiveStoreError::Kind::undecipherable}) {
        SCOPED_TRACE(static_cast<int>(kind));
        archive = std::make_shared<RecordingArchiveStore>();
        archive->files[ArchiveProtectionMode::localFile] = original;
        archive->loadFailure = PasswordArchiveStoreError{kind, "damaged", true};
        auto store = make();
        // Unlike a vault without its key, one that is damaged or unreadable gives way to an empty
        // vault that can be used at once.
        EXPECT_TRUE(store->isVaultOpen());
        EXPECT_EQ(store->lastError(), PasswordManagerStore::unreadableVaultMessage());
        EXPECT_TRUE(store->records().empty());

        // While the file cannot be moved aside, the write fails rather than replace it.
        archive->setAsideFails = true;
        // The first change forces a write, and the file that could not be read still stands where
        // that write has to go.
        const PasswordRecord added = record(QStringLiteral("Mail"), QStringLiteral("bob"));
        store->add(added);
        settle(*store);
        EXPECT_EQ(writeCount(), 0u);
        // The old vault has to be unchanged: losing the new login for now is better than
        // destroying a vault that might still be recovered.
        EXPECT_EQ(archive->files.at(ArchiveProtectionMode::localFile), original);
        EXPECT_EQ(store->lastError(), PasswordManagerStore::saveFailedMessage());

        archive->setAsideFails = false;
        // The flush tries the renaming again as well, not just the write, and it saves the login
        // left over from the failed one.
        store->flushPersistence();
        ASSERT_EQ(archive->setAsideVaults.size(), 1u);
        // What was set aside is the original, and the new file holds only the login added since.
        EXPECT_EQ(archive->setAsideVaults.front(), original);
        EXPECT_EQ(archive->files.at(ArchiveProtectionMode::localFile).records,
                  std::vector<PasswordRecord>{added});
    }
}

TEST_F(PasswordManagerStoreTest, AVaultLeftInTheOtherModesFileIsOpenedFromThereAndMovedToThisMode)
{
    const PasswordRecord saved = record(QStringLiteral("Bank"), QStringLiteral("amy"));
    archive->files[ArchiveProtectionMode::keychain] = vaultWith({saved});
    auto store = make(ArchiveProtectionMode::localFile);
    // The preferred mode has no file, so the other mode's file is read. By the time the controller
    // exists it has been moved, and the old file is gone.
    EXPECT_EQ(store->records(), std::vector<PasswordRecord>{saved});
    EXPECT_EQ(store->lastError(), std::nullopt);
    EXPECT_TRUE(archive->files.contains(ArchiveProtectionMode::localFile));
    EXPECT_FALSE(archive->files.contains(ArchiveProtectionMode::keychain));

    // When the move fails the vault stays there, and later writes go where it is.
    archive = std::make_shared<RecordingArchiveStore>();
    archive->files[ArchiveProtectionMode::keychain] = vaultWith({saved});
    // Writing to the preferred mode fails while the other one still works.
    archive->failingModes = {ArchiveProtectionMode::localFile};
    auto stuck = make(ArchiveProtectionMode::localFile);
    EXPECT_EQ(stuck->records(), std::vector<PasswordRecord>{saved});
    stuck->add(record(QStringLiteral("Mail"), QStringLiteral("bob")));
    settle(*stuck);
    // The new login joins the old one in the file that holds the vault. Writing it to the
    // preferred mode would have split the vault over two files.
    EXPECT_EQ(archive->files.at(ArchiveProtectionMode::keychain).records.size(), 2u);
    EXPECT_FALSE(archive->files.contains(ArchiveProtectionMode::localFile));
}

// MARK: Protection changes

TEST_F(PasswordManagerStoreTest, AMoveToTheCurrentModeSucceedsWithoutWritingAndAFailedMoveChangesNothing)
{
    archive->files[ArchiveProtectionMode::localFile] =
        vaultWith({record(QStringLiteral("Bank"), QStringLiteral("amy"))});
    auto store = make();
    std::vector<bool> outcomes;
    store->migrateProtection(ArchiveProtectionMode::localFile,
                             [&](auto result) { outcomes.push_back(result.ok()); });
    // The answer is there without settle, as nothing has to be moved.
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    settle(*store);
    EXPECT_EQ(writeCount(), 0u);

    const PasswordVaultArchive before = archive->files.at(ArchiveProtectionMode::localFile);
    archive->failingModes = {ArchiveProtectionMode::keychain};
    store->migrateProtection(ArchiveProtectionMode::keychain,
                             [&](auto result) { outcomes.push_back(result.ok()); });
    settle(*store);
    EXPECT_EQ(outcomes, (std::vector<bool>{true, false}));
    // The mode changes only once the vault has been written in the new one, so after a failure
    // later saves still go to the old file.
    EXPECT_EQ(store->protectionMode(), ArchiveProtectionMode::localFile);
    EXPECT_EQ(archive->files.at(ArchiveProtectionMode::localFile).records, before.records);
    EXPECT_FALSE(archive->files.contains(ArchiveProtectionMode::keychain));
}

TEST_F(PasswordManagerStoreTest, AFailedRollbackIsReportedAndTheNextStartFindsTheVault)
{
    const PasswordRecord saved = record(QStringLiteral("Bank"), QStringLiteral("amy"));
    archive->files[ArchiveProtectionMode::localFile] = vaultWith({saved});
    {
        auto store = make(ArchiveProtectionMode::localFile);
        std::optional<bool> moved;
        store->migrateProtection(ArchiveProtectionMode::keychain, [&](auto result) { moved = result.ok(); });
        settle(*store);
        EXPECT_EQ(moved, true);
        EXPECT_EQ(store->protectionMode(), ArchiveProtectionMode::keychain);

        // The history's move failed; the move back fails too.
        archive->failingModes = {ArchiveProtectionMode::localFile};
        std::optional<bool> restored;
        store->rollbackProtection(ArchiveProtectionMode::localFile,
                                  [&](auto result) { restored = result.ok(); });
        settle(*store);
        EXPECT_EQ(restored, false);
        EXPECT_EQ(store->lastError(), PasswordManagerStore::rollbackFailedMessage());
        // The mode stays with the file that really holds the vault; going back to the old one
        // would point the next save and load at a file that is not there.
        EXPECT_EQ(store->protectionMode(), ArchiveProtectionMode::keychain);
        store->flushPersistence();
    }
    // The preference kept the old mode, whose file is missing: the vault is found in the other one.
    archive->failingModes.clear();
    auto next = make(ArchiveProtectionMode::localFile);
    EXPECT_EQ(next->records(), std::vector<PasswordRecord>{saved});
    EXPECT_TRUE(archive->files.contains(ArchiveProtectionMode::localFile));
    EXPECT_FALSE(archive->files.contains(ArchiveProtectionMode::keychain));
}

TEST_F(PasswordManagerStoreTest, ASaveScheduledWhileAMoveWaitsGoesToTheNewMode)
{
    auto store = make(ArchiveProtectionMode::localFile);
    std::mutex gate;
    std::condition_variable opened;
    bool release = false;
    bool blocking = true;
    // Runs on the thread of the save queue and holds up the first save alone: the flag is cleared
    // before the wait, so the saves after it pass.
    archive->beforeSave = [&] {
        std::unique_lock lock(gate);
        if (blocking) {
            blocking = false;
            // The condition is tested before and after waiting, so neither an early release nor a
            // wake-up without cause lets the save pass at the wrong moment.
            opened.wait(lock, [&] { return release; });
        }
    };
    const PasswordRecord first = record(QStringLiteral("Bank"), QStringLiteral("amy"));
    store->add(first); // its write holds the save queue
    std::optional<bool> moved;
    store->migrateProtection(ArchiveProtectionMode::keychain, [&](auto result) { moved = result.ok(); });
    const PasswordRecord second = record(QStringLiteral("Mail"), QStringLiteral("bob"));
    // When this is called the mode is still the old one. The write has to use the mode in force
    // when its turn comes, after the move.
    store->add(second); // scheduled while the move waits
    {
        // Set under the mutex that the waiting save uses; otherwise the signal could fall between
        // its test and its wait and be lost.
        std::lock_guard lock(gate);
        release = true;
    }
    opened.notify_all();
    settle(*store);
    EXPECT_EQ(moved, true);
    // A second save sent to the old mode would have brought this file back after the move removed
    // it.
    EXPECT_FALSE(archive->files.contains(ArchiveProtectionMode::localFile));
    ASSERT_TRUE(archive->files.contains(ArchiveProtectionMode::keychain));
    EXPECT_EQ(archive->files.at(ArchiveProtectionMode::keychain).records.size(), 2u);
    EXPECT_EQ(archive->writes.back().mode, ArchiveProtectionMode::keychain);
    // The hook refers to the mutex and flags of this function, which are destroyed before the
    // store because they were declared after it.
    archive->beforeSave = nullptr;
}

// MARK: Captured clips and the user's changes

namespace {

ClipItem clipAt(const QString& text, Date at)
{
    return settledClip(text, at);
}

const QString kLogin = QStringLiteral("GitHub\nlogin: octo\npassword: S3cret!pw");

} // namespace

TEST_F(PasswordManagerStoreTest, ACapturedLoginBecomesASuggestionOnlyWhileThePasswordManagerIsOn)
{
    // An empty vault that counts as scanned, so a suggestion can come only from the clips handed
    // over here and not from a first scan.
    archive->files[ArchiveProtectionMode::localFile] = vaultWith({});
    auto store = make();
    const ClipItem login = clipAt(kLogin, kFixedNow);

    // Two ways to be ignored: first the caller passes false, then the password manager is off
    // while the caller passes true.
    store->process(login, false);
    enabled = false;
    store->process(login, true);
    settle(*store);
    EXPECT_TRUE(store->suggestions().empty());

    enabled = true;
    store->process(login, true);
    settle(*store);
    ASSERT_EQ(store->suggestions().size(), 1u);
    const PasswordSuggestion& s = store->suggestions().front();
    EXPECT_EQ(s.username, QStringLiteral("octo"));
    EXPECT_EQ(s.contributingClipIDs, std::vector<QUuid>{login.id});
    // Detections wait 0.2 seconds before they are written, so the scheduler has to move before a
    // write can be seen.
    scheduler.advance(0.2);
    settle(*store);
    ASSERT_EQ(writeCount(), 1u);
    EXPECT_EQ(archive->writes.front().vault.suggestions.size(), 1u);
}

TEST_F(PasswordManagerStoreTest, AResultParsedWhileAccessWasLostIsDroppedAndOnlyAForcedScanFindsIt)
{
    archive->files[ArchiveProtectionMode::localFile] = vaultWith({});
    auto store = make();
    store->reconcileAccess();
    const ClipItem login = clipAt(kLogin, kFixedNow);
    history = {login};

    store->process(login, true);
    // Access goes while the clip is still being parsed or its result is on the way back. Access is
    // back only after settle has delivered that result, so it has to have been dropped on arrival.
    enabled = false;
    store->reconcileAccess();
    settle(*store);
    enabled = true;
    store->reconcileAccess();
    settle(*store);
    EXPECT_TRUE(store->suggestions().empty());
    EXPECT_TRUE(store->hasScannedHistory());

    // The vault counts as scanned, so an unforced scan does not even start; a forced one reads the
    // history again and finds the login.
    store->scanHistory(false);
    EXPECT_FALSE(store->isScanningHistory());
    store->scanHistory(true);
    settle(*store);
    EXPECT_EQ(store->suggestions().size(), 1u);
}

TEST_F(PasswordManagerStoreTest, ASetupInACapturedClipIsOfferedWithTheClipAsItsSource)
{
    auto store = make();
    const ClipItem setup =
        clipAt(QStringLiteral("otpauth://totp/Bank:amy?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer=Bank"),
               kFixedNow);
    store->process(setup, true);
    settle(*store);
    ASSERT_EQ(store->suggestions().size(), 1u);
    EXPECT_EQ(store->suggestions().front().sensitiveSourceClipIDs, std::vector<QUuid>{setup.id});

    // The recognition coordinator's hand-off reaches the same path.
    auto handoff = store->recognitionHandoff();
    handoff({candidate(totp(QStringLiteral("Shop"), QStringLiteral("bob")))}, setup.id);
    EXPECT_EQ(store->suggestions().size(), 2u);
    store.reset();
    handoff({candidate(totp(QStringLiteral("Late"), QStringLiteral("bob")))}, setup.id); // does nothing
}

// The message of a refused confirmation or attachment goes once the code is attached or the login
// saved: it asked for exactly that. Other messages stay.
TEST_F(PasswordManagerStoreTest, TheIncompleteMessageGoesOnceTheCodeIsAttachedOrTheLoginSaved)
{
    const PasswordRecord saved = record(QStringLiteral("Bank"), QStringLiteral("amy"));
    PasswordVaultArchive vault = vaultWith({saved});
    const PasswordSuggestion complete = loginSuggestion(QStringLiteral("Shop"), QStringLiteral("eve"));
    vault.suggestions = {complete};
    archive->files[ArchiveProtectionMode::localFile] = vault;
    auto store = make();

    // This suggestion was never in the vault, so it cannot be confirmed and the message is set.
    EXPECT_EQ(store->confirm(loginSuggestion(QStringLiteral("Gone"), QStringLiteral("x"))), std::nullopt);
    ASSERT_EQ(store->lastError(), PasswordManagerStore::incompleteSuggestionMessage());
    EXPECT_TRUE(store->attach(totp(QStringLiteral("Bank"), QStringLiteral("amy")), saved.id));
    EXPECT_EQ(store->lastError(), std::nullopt);

    // No login has this id. The message differs from the first one, but a later success clears it
    // just the same.
    EXPECT_FALSE(store->attach(totp(QStringLiteral("Bank"), QStringLiteral("amy")), QUuid::createUuid()));
    ASSERT_EQ(store->lastError(), PasswordManagerStore::missingLoginMessage());
    EXPECT_TRUE(store->confirm(complete).has_value());
    EXPECT_EQ(store->lastError(), std::nullopt);

    store->setLastError(QStringLiteral("earlier"));
    EXPECT_TRUE(store->attach(totp(QStringLiteral("Bank"), QStringLiteral("amy")), saved.id));
    // A success takes away only the messages about a refused confirmation or attachment; an
    // unrelated one outlasts it.
    EXPECT_EQ(store->lastError(), QStringLiteral("earlier"));
}

// A setup attached from the sheet leaves the offers to attach that same setup; offers of other
// setups, and logins that only share the account, stay.
TEST_F(PasswordManagerStoreTest, AnAttachedSetupLeavesTheOffersToAttachIt)
{
    const PasswordRecord saved = record(QStringLiteral("Bank"), QStringLiteral("amy"));
    archive->files[ArchiveProtectionMode::localFile] = vaultWith({saved});
    auto store = make();
    const OTPConfiguration setup = totp(QStringLiteral("Work"), QStringLiteral("amy@work"), 'w');
    // The texts are the same as above and only the secret differs, so an attachment matched by
    // issuer and account alone would wrongly drop this offer too.
    const OTPConfiguration other = totp(QStringLiteral("Work"), QStringLiteral("amy@work"), 'o');
    store->offerOTP({candidate(setup), candidate(other)}, QUuid::createUuid());
    ASSERT_EQ(store->suggestions().size(), 2u);

    // The same setup with its texts in other cases is the same setup.
    OTPConfiguration typed = setup;
    typed.issuer = QStringLiteral("WORK");
    ASSERT_TRUE(store->attach(typed, saved.id));
    ASSERT_EQ(store->suggestions().size(), 1u);
    EXPECT_EQ(store->suggestions().front().otp, other);
    ASSERT_EQ(store->records().size(), 1u);
    // The login gets the setup as it was typed, with "WORK", although it was matched without
    // regard to case.
    EXPECT_EQ(store->records().front().otp, typed);

    // A refused attachment drops nothing.
    EXPECT_FALSE(store->attach(other, QUuid::createUuid()));
    EXPECT_EQ(store->suggestions().size(), 1u);
}

TEST_F(PasswordManagerStoreTest, TheUsersChangesNeedAccessAndReportEngineRefusals)
{
    const PasswordRecord saved = record(QStringLiteral("Bank"), QStringLiteral("amy"));
    PasswordVaultArchive vault = vaultWith({saved});
    const PasswordSuggestion pending = loginSuggestion(QStringLiteral("Mail"), QStringLiteral("bob"));
    const PasswordSuggestion complete = loginSuggestion(QStringLiteral("Shop"), QStringLiteral("eve"));
    vault.suggestions = {pending, complete};
    archive->files[ArchiveProtectionMode::localFile] = vault;
    auto store = make();

    // Access is looked up at each change, so switching this takes effect without reconciling
    // first.
    enabled = false;
    store->setLastError(QStringLiteral("earlier"));
    EXPECT_EQ(store->confirm(complete), std::nullopt);
    EXPECT_FALSE(store->attach(totp(QStringLiteral("Bank"), QStringLiteral("amy")), saved.id));
    store->add(record(QStringLiteral("New"), QStringLiteral("x")));
    store->updateSuggestion(complete);
    // Changes without access are ignored in silence: the earlier message stays and nothing is
    // added, confirmed or attached.
    EXPECT_EQ(store->lastError(), QStringLiteral("earlier"));
    EXPECT_EQ(store->records().size(), 1u);
    EXPECT_EQ(store->suggestions().size(), 2u);

    enabled = true;
    // A suggestion the vault no longer holds.
    EXPECT_EQ(store->confirm(loginSuggestion(QStringLiteral("Gone"), QStringLiteral("x"))), std::nullopt);
    EXPECT_EQ(store->lastError(), PasswordManagerStore::incompleteSuggestionMessage());
    EXPECT_FALSE(store->attach(totp(QStringLiteral("Bank"), QStringLiteral("amy")), QUuid::createUuid()));
    EXPECT_EQ(store->lastError(), PasswordManagerStore::missingLoginMessage());

    // Confirming returns the new login and removes its suggestion, which is why a single
    // suggestion is left further down.
    const std::optional<PasswordRecord> confirmed = store->confirm(complete);
    ASSERT_TRUE(confirmed.has_value());
    EXPECT_EQ(confirmed->username, QStringLiteral("eve"));
    EXPECT_EQ(store->records().size(), 2u);
    EXPECT_TRUE(store->attach(totp(QStringLiteral("Bank"), QStringLiteral("amy")), saved.id));
    PasswordSuggestion edited = pending;
    edited.password = QStringLiteral("typed");
    store->updateSuggestion(edited);
    ASSERT_EQ(store->suggestions().size(), 1u);
    // A changed suggestion is marked as edited by the user; that mark matters later, as a scan
    // leaves such suggestions alone.
    EXPECT_TRUE(store->suggestions().front().isUserEdited());
    store->deleteRecord(saved.id);
    EXPECT_EQ(store->records().size(), 1u);
    store->flushPersistence();
    // After the flush the file holds what memory holds, so the confirmation, the edit and the
    // deletion have all arrived.
    EXPECT_EQ(archive->files.at(ArchiveProtectionMode::localFile).records, store->records());
    EXPECT_EQ(archive->files.at(ArchiveProtectionMode::localFile).suggestions, store->suggestions());
}

TEST_F(PasswordManagerStoreTest, ADismissedLoginIsRememberedAndNotSuggestedAgain)
{
    archive->files[ArchiveProtectionMode::localFile] = vaultWith({});
    auto store = make();
    history = {clipAt(kLogin, kFixedNow)};
    store->reconcileAccess();
    store->scanHistory(true);
    settle(*store);
    ASSERT_EQ(store->suggestions().size(), 1u);

    store->dismiss(store->suggestions().front());
    EXPECT_TRUE(store->suggestions().empty());
    settle(*store);
    // Dismissing leaves an entry that remembers the login. Removing the suggestion alone would let
    // the next scan offer it again.
    EXPECT_EQ(store->engine().suppressions.size(), 1u);

    store->scanHistory(true);
    settle(*store);
    EXPECT_TRUE(store->suggestions().empty());
    store->flushPersistence();
    // The entry is written with the vault, so the dismissal outlives the program.
    EXPECT_EQ(archive->files.at(ArchiveProtectionMode::localFile).suppressions.size(), 1u);
}

// MARK: History scans

namespace {

// 300 notes a second apart; the 128th and 129th hold the two halves of one login.
std::vector<ClipItem> historyWithSplitLogin()
{
    std::vector<ClipItem> clips;
    for (int i = 0; i < 300; ++i) {
        QString text = QStringLiteral("shopping list entry number %1").arg(i);
        // Index 127 is the last clip of the first batch of 128 and index 128 the first clip of the
        // second, so the login can be found only if the scan carries its state from one batch to
        // the next.
        if (i == 127) {
            text = QStringLiteral("site: Example");
        } else if (i == 128) {
            text = QStringLiteral("user: bob\npassword: S3cret!pw");
        }
        clips.push_back(clipAt(text, 700000000.0 + i));
    }
    // The history lists the newest first; the scan reads in order of capture.
    std::reverse(clips.begin(), clips.end());
    return clips;
}

} // namespace

TEST_F(PasswordManagerStoreTest, AScanOf300ClipsGoesInBatchesOf128AndJoinsALoginSplitAcrossTwoBatches)
{
    history = historyWithSplitLogin();
    auto store = make();
    std::vector<int64_t> progress;
    QObject::connect(store.get(), &PasswordManagerStore::scanProgressChanged, [&] {
        // Counts reported once the scan has ended are left out, so the list holds only the steps
        // made while it ran.
        if (store->isScanningHistory()) {
            progress.push_back(store->scannedHistoryCount());
        }
    });
    store->reconcileAccess(); // a new vault: the first access scans
    EXPECT_TRUE(store->isScanningHistory());
    EXPECT_EQ(store->historyScanTotal(), 300);
    settle(*store);

    // Two full batches and a rest of 44 make 300. The leading 0 is the report made when the scan
    // starts.
    EXPECT_EQ(progress, (std::vector<int64_t>{0, 128, 256, 300}));
    EXPECT_FALSE(store->isScanningHistory());
    EXPECT_TRUE(store->hasScannedHistory());
    ASSERT_EQ(store->suggestions().size(), 1u);
    const PasswordSuggestion& joined = store->suggestions().front();
    EXPECT_EQ(joined.serviceName, QStringLiteral("Example"));
    EXPECT_EQ(joined.username, QStringLiteral("bob"));
    // The list is reversed, so clip i stands at 299 - i: index 172 is clip 127 with the site and
    // index 171 is clip 128 with the login. The older clip comes first.
    EXPECT_EQ(joined.contributingClipIDs, (std::vector<QUuid>{history[300 - 128].id, history[300 - 129].id}));
    ASSERT_FALSE(archive->writes.empty());
    EXPECT_EQ(archive->writes.back().vault.historyScanVersion, 5);
    EXPECT_EQ(archive->writes.back().vault.suggestions.size(), 1u);

    // Scanned with the current version: an unforced scan changes nothing, progress included.
    progress.clear();
    const size_t writes = writeCount();
    store->scanHistory(false);
    settle(*store);
    EXPECT_TRUE(progress.empty());
    // Not even the scan version is written again when there is nothing to do.
    EXPECT_EQ(writeCount(), writes);
}

TEST_F(PasswordManagerStoreTest, AnEmptyHistoryIsScannedAtOnce)
{
    auto store = make();
    store->reconcileAccess();
    settle(*store);
    EXPECT_EQ(store->historyScanTotal(), 0);
    EXPECT_TRUE(store->hasScannedHistory());
    // The version is saved although no clip was read, so the next start does not take the vault
    // for one never scanned.
    ASSERT_EQ(writeCount(), 1u);
    EXPECT_EQ(archive->writes.front().vault.historyScanVersion, 5);
}

TEST_F(PasswordManagerStoreTest, LosingAccessStopsTheFirstScanAndRegainingItStartsItAgainFromTheStart)
{
    history = historyWithSplitLogin();
    auto store = make();
    store->reconcileAccess();
    // Let the repair step and the first batch come back.
    for (int i = 0; i < 2; ++i) {
        // Each round lets one background step finish and delivers its result, which in turn starts
        // the next step. Using settle here would run the whole scan.
        store->waitForParseQueue();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(store->scannedHistoryCount(), 128);
    enabled = false;
    store->reconcileAccess();
    EXPECT_FALSE(store->isScanningHistory());
    settle(*store);
    // The second batch may already be parsed when access goes; its result is dropped and the count
    // does not move on.
    EXPECT_EQ(store->scannedHistoryCount(), 128);
    // An interrupted scan leaves no version behind, which is why access regained starts it again.
    EXPECT_EQ(store->engine().historyScanVersion, PasswordManagerStore::neverScannedVersion);
    // The first batch ends with the site, and the user name and password stand in the second, so
    // no login could be put together yet.
    EXPECT_TRUE(store->suggestions().empty());

    std::vector<int64_t> progress;
    QObject::connect(store.get(), &PasswordManagerStore::scanProgressChanged,
                     [&] { progress.push_back(store->scannedHistoryCount()); });
    enabled = true;
    store->reconcileAccess();
    settle(*store);
    // The scan begins again at 0 and does not go on from 128, so both halves of the login pass
    // through the same run.
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(store->scannedHistoryCount(), 300);
    EXPECT_EQ(store->engine().historyScanVersion, 5);
    EXPECT_EQ(store->suggestions().size(), 1u);
}

TEST_F(PasswordManagerStoreTest, StartingAScanWhileOneRunsRestartsTheProgressAndDropsTheFirst)
{
    history = historyWithSplitLogin();
    auto store = make();
    store->reconcileAccess();
    // One round only: the first scan is under way and has more to do when the second one starts.
    store->waitForParseQueue();
    QCoreApplication::processEvents();
    store->scanHistory(true);
    EXPECT_EQ(store->scannedHistoryCount(), 0);
    settle(*store);
    EXPECT_EQ(store->scannedHistoryCount(), 300);
    // Results of the abandoned scan must not be added to those of the new one, or the login could
    // turn up twice.
    EXPECT_EQ(store->suggestions().size(), 1u);
}

TEST_F(PasswordManagerStoreTest, ClipsOfTheSameMomentAreScannedInTheOrderOfTheirIdsText)
{
    // The two ids differ in their first character, "0" against "f", which decides their order as
    // text.
    const QUuid low = QUuid::fromString(QStringLiteral("0a000000-0000-4000-8000-000000000000"));
    const QUuid high = QUuid::fromString(QStringLiteral("f0000000-0000-4000-8000-000000000000"));
    struct Case
    {
        QUuid siteID;
        QUuid loginID;
    };
    for (const Case c : {Case{low, high}, Case{high, low}}) {
        archive = std::make_shared<RecordingArchiveStore>();
        // Both clips carry the same date, so the date cannot decide and the id has to.
        ClipItem site = clipAt(QStringLiteral("site: Example"), 700000000.0);
        ClipItem login = clipAt(QStringLiteral("user: bob\npassword: S3cret!pw"), 700000000.0);
        site.id = c.siteID;
        login.id = c.loginID;
        // The order in this list is the same in both cases while the ids change places, so the
        // outcome cannot come from the list.
        history = {site, login};
        auto store = make();
        store->reconcileAccess();
        settle(*store);
        ASSERT_EQ(store->suggestions().size(), 1u);
        // Whichever half it holds, the clip with the smaller id text is read first.
        EXPECT_EQ(store->suggestions().front().contributingClipIDs, (std::vector<QUuid>{low, high}));
    }
}

TEST_F(PasswordManagerStoreTest, TheScanRepairsDetectedSuggestionsButKeepsAnEditMadeMeanwhile)
{
    const ClipItem clip =
        clipAt(QStringLiteral("site: GitHub\nuser: octo\npassword: \"S3cret!pw\","), 700000000.0);
    // The password here still carries the quotes and the comma of the copied line. Reading the
    // clip again gives the bare password, which the scan is to put in its place.
    PasswordSuggestion stale(
        QUuid::createUuid(), PasswordSuggestionKind::newRecord(), QStringLiteral("GitHub"), std::nullopt,
        QStringLiteral("octo"), QStringLiteral("\"S3cret!pw\","), std::nullopt,
        PasswordSuggestionConfidence::high, QStringLiteral("Recognized together in one copied value."),
        {clip.id}, kFixedNow);
    PasswordVaultArchive vault = vaultWith({});
    vault.suggestions = {stale};
    history = {clip};

    for (const bool editMeanwhile : {false, true}) {
        SCOPED_TRACE(editMeanwhile);
        archive = std::make_shared<RecordingArchiveStore>();
        archive->files[ArchiveProtectionMode::localFile] = vault;
        auto store = make();
        // Forced, because a vault that counts as scanned would not be read again.
        store->scanHistory(true);
        if (editMeanwhile) {
            PasswordSuggestion edited = stale;
            edited.password = QStringLiteral("typed by hand");
            // Called before settle, so the edit comes after the scan has started but before its
            // repair is taken over. The repair must not write over it.
            store->updateSuggestion(edited);
        }
        settle(*store);
        // Searched by id: a repair changes the suggestion in place, while a replacement would have
        // another id.
        const auto kept = std::find_if(store->suggestions().begin(), store->suggestions().end(),
                                       [&](const PasswordSuggestion& s) { return s.id == stale.id; });
        ASSERT_NE(kept, store->suggestions().end());
        EXPECT_EQ(kept->password,
                  editMeanwhile ? QStringLiteral("typed by hand") : QStringLiteral("S3cret!pw"));
    }
}

// MARK: The first scan

namespace {

// Eight clips, the newest first as the history lists them: a website, its user name and its
// password, copied together as one clip or one line at a time, among everyday copies.
std::vector<ClipItem> historyWithLogin(bool oneClip)
{
    QStringList texts = {QStringLiteral("Meeting moved to 3 pm"), QStringLiteral("git status"),
                         QStringLiteral("Remember to buy milk"), QStringLiteral("The quick brown fox"),
                         QStringLiteral("42 Wallaby Way, Sydney")};
    const QStringList login = {QStringLiteral("https://accounts.example.com/login"),
                               QStringLiteral("alice.walker@example.com"), QStringLiteral("Tr0ub4dor&3x!q")};
    // Both forms make eight clips: five everyday ones, the login and two more, or five and the
    // login's three lines. The tests can therefore expect the same count for both.
    if (oneClip) {
        texts << login.join(u'\n') << QStringLiteral("See you tomorrow") << QStringLiteral("ls -la");
    } else {
        texts << login;
    }
    std::vector<ClipItem> clips;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // One second apart and oldest first, so the order of capture is clear before the list is
        // turned round.
        clips.push_back(clipAt(texts[i], 700000000.0 + double(i)));
    }
    std::reverse(clips.begin(), clips.end());
    return clips;
}

} // namespace

// The password manager is switched on for the first time, whether or not Harnix ran (and quit,
// writing its vault) with it off before: the scan runs over every clip and finds the login copied
// line by line either way.
TEST_F(PasswordManagerStoreTest, TheFirstScanFindsALoginCopiedAsOneClipOrLineByLine)
{
    for (const bool oneClip : {true, false}) {
        for (const bool ranBefore : {false, true}) {
            SCOPED_TRACE(std::string(oneClip ? "one clip" : "three clips") +
                         (ranBefore ? ", ran with it off before" : ", first run"));
            archive = std::make_shared<RecordingArchiveStore>();
            history = historyWithLogin(oneClip);
            enabled = false;
            // The earlier controller lives only inside this block, so it is gone before the next
            // one loads what it wrote.
            if (ranBefore) {
                auto earlier = make();
                earlier->reconcileAccess();
                settle(*earlier);
                earlier->flushPersistence();
                // The flush is the only write: with the password manager off no scan ran, and the
                // vault has to be saved as not yet scanned.
                ASSERT_EQ(writeCount(), 1u);
            }
            auto store = make();
            // Still off, so this changes nothing; the scan starts with the second call, after the
            // switch.
            store->reconcileAccess();
            enabled = true;
            store->reconcileAccess();
            EXPECT_TRUE(store->isScanningHistory());
            settle(*store);

            EXPECT_TRUE(store->hasScannedHistory());
            // Counted in both forms, as reading a clip and finding a login in it are separate
            // matters.
            EXPECT_EQ(store->scannedHistoryCount(), 8);
            EXPECT_EQ(store->historyScanTotal(), 8);
            if (oneClip) {
                // The three unlabelled lines in one clip are read as the website alone: the scan
                // reads every clip, but this form makes no login.
                continue;
            }
            ASSERT_EQ(store->suggestions().size(), 1u);
            const PasswordSuggestion& found = store->suggestions().front();
            EXPECT_EQ(found.serviceName, QStringLiteral("accounts.example.com"));
            EXPECT_EQ(found.username, QStringLiteral("alice.walker@example.com"));
            EXPECT_EQ(found.password, QStringLiteral("Tr0ub4dor&3x!q"));
            // The website, the user name and the password each came from a clip of their own.
            EXPECT_EQ(found.contributingClipIDs.size(), 3u);
        }
    }
}

// Once the history has been checked, every clip read as it arrives counts as checked too.
TEST_F(PasswordManagerStoreTest, TheCheckedCountFollowsArrivingClips)
{
    history = historyWithLogin(true);
    auto store = make();
    store->reconcileAccess();
    settle(*store);
    ASSERT_EQ(store->scannedHistoryCount(), 8);

    for (int i = 0; i < 2; ++i) {
        const ClipItem arriving = clipAt(QStringLiteral("copied later %1").arg(i), 700000100.0 + i);
        // The history lists the newest first, so an arriving clip goes to the front before it is
        // handed over.
        history.insert(history.begin(), arriving);
        store->process(arriving, true);
    }
    settle(*store);
    // Eight from the scan and two that arrived. Total and count move together, so the history goes
    // on counting as fully checked.
    EXPECT_EQ(store->scannedHistoryCount(), 10);
    EXPECT_EQ(store->historyScanTotal(), 10);
    EXPECT_TRUE(store->hasScannedHistory());

    // Clips that arrive while the password manager is off are not read, and not counted.
    enabled = false;
    store->reconcileAccess();
    const ClipItem unread = clipAt(QStringLiteral("copied while off"), 700000200.0);
    history.insert(history.begin(), unread);
    store->process(unread, true);
    settle(*store);
    // The history holds eleven clips now, but the one copied while off was not read.
    EXPECT_EQ(store->scannedHistoryCount(), 10);
    // Switched on again: the whole history counts as checked, as the scan version is current.
    enabled = true;
    store->reconcileAccess();
    // This clip is counted without being read: with a current scan version the count is taken from
    // the size of the history.
    EXPECT_EQ(store->scannedHistoryCount(), 11);
    EXPECT_EQ(store->historyScanTotal(), 11);
}

// The vault usually opens before the history (a vault is small): until the history's files have
// been read, the clips in memory are only those copied since the start. A scan over them would find
// nothing and count the vault as scanned, so it waits for the history, forced or not, and runs when
// access is reconciled after the history has opened.
TEST_F(PasswordManagerStoreTest, TheScanOfAVaultNotYetScannedWaitsForTheStoredHistoryToOpen)
{
    history = historyWithLogin(false);
    // The list is already filled, so it is this flag that holds the scan back and not a lack of
    // clips.
    historyOpen = false;
    auto store = make();
    store->reconcileAccess();
    settle(*store);
    // A forced scan has to wait as well, or it would mark the vault as scanned without having seen
    // the stored clips.
    store->scanHistory(true);
    settle(*store);
    EXPECT_FALSE(store->isScanningHistory());
    EXPECT_FALSE(store->hasScannedHistory());
    // The version has to stay at never scanned, as it is what starts the scan once the history has
    // opened.
    EXPECT_EQ(store->engine().historyScanVersion, PasswordManagerStore::neverScannedVersion);
    EXPECT_TRUE(store->suggestions().empty());

    historyOpen = true;
    store->reconcileAccess();
    // No further request is needed: reconciling access starts the scan that was held back.
    EXPECT_TRUE(store->isScanningHistory());
    settle(*store);
    EXPECT_TRUE(store->hasScannedHistory());
    EXPECT_EQ(store->engine().historyScanVersion, 5);
    EXPECT_EQ(store->historyScanTotal(), 8);
    ASSERT_EQ(store->suggestions().size(), 1u);
    EXPECT_EQ(store->suggestions().front().username, QStringLiteral("alice.walker@example.com"));
    // Scanned once: a later reconcile starts nothing.
    store->reconcileAccess();
    EXPECT_FALSE(store->isScanningHistory());
    store->flushPersistence();

    // At the next start the vault is scanned; it counts the history as checked once it has opened.
    historyOpen = false;
    auto next = make();
    next->reconcileAccess();
    settle(*next);
    // The vault is known to be scanned, but while the history is closed there is no number of
    // clips to show.
    EXPECT_EQ(next->historyScanTotal(), 0);
    historyOpen = true;
    next->reconcileAccess();
    // Only the numbers are filled in: the version came from the saved vault, so the eight clips
    // are not read a second time.
    EXPECT_FALSE(next->isScanningHistory());
    EXPECT_TRUE(next->hasScannedHistory());
    EXPECT_EQ(next->scannedHistoryCount(), 8);
    EXPECT_EQ(next->historyScanTotal(), 8);
}
