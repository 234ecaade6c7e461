/*
 * Checks the codes of OTPGenerator::code against published tables, against hand-picked edge cases
 * and against the separate program oathtool. totp() and hotp() build the configurations, and
 * codeAtUnix() turns Unix seconds into the generator's own date scale before asking for a code.
 * Counter-based codes also serve as the yardstick for time-based ones: a time-based code must
 * equal the counter-based code whose counter is the number of the time step.
 */
#include "OneTimeCodes/OTPGenerator.h"

#include "Foundation/Crypto.h"
#include "TestSupport/OTPTestSupport.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <random>

using namespace tambrel;

namespace {

// The lengths of 20, 32 and 64 bytes equal the output sizes of SHA-1, SHA-256 and SHA-512. Each
// seed repeats the digits 1234567890 and is cut at its length.
const QByteArray kSeed20 = "12345678901234567890";
const QByteArray kSeed32 = "12345678901234567890123456789012";
const QByteArray kSeed64 = "1234567890123456789012345678901234567890123456789012345678901234";

OTPConfiguration totp(QByteArray secret, OTPAlgorithm algorithm, int64_t digits, int64_t period = 30)
{
    return OTPConfiguration(std::move(secret), {}, {}, algorithm, digits, period, OTPKind::totp, 0);
}

// The period has no effect on these codes; it is a parameter so that tests can pass values a
// time-based configuration would be refused for.
OTPConfiguration hotp(QByteArray secret, uint64_t counter, int64_t digits = 6, int64_t period = 30)
{
    return OTPConfiguration(std::move(secret), {}, {}, OTPAlgorithm::sha1, digits, period, OTPKind::hotp, counter);
}

// A refusal is recorded as a test failure and gives an empty string, so the caller's comparison
// fails too and no missing value is read. ASSERT_TRUE can't be used here, because it returns
// without a value.
QString codeAtUnix(const OTPConfiguration& configuration, double unixSeconds)
{
    auto code = OTPGenerator::code(configuration, dateFromUnixSeconds(unixSeconds));
    EXPECT_TRUE(code.ok());
    return code.ok() ? *code : QString();
}

} // namespace

TEST(OTPGeneratorTest, HotpMatchesThePublishedCodes)
{
    // RFC 4226, Appendix D.
    const std::vector<const char*> expected = {"755224", "287082", "359152", "969429", "338314",
                                               "254676", "287922", "162583", "399871", "520489"};
    for (uint64_t counter = 0; counter < expected.size(); ++counter) {
        // The moment 1e9 lies in time step 33333333, so a generator that used the clock instead of
        // the counter would miss every expected code.
        EXPECT_EQ(codeAtUnix(hotp(kSeed20, counter), 1e9), QString::fromLatin1(expected[counter])) << counter;
    }
}

TEST(OTPGeneratorTest, TotpMatchesThePublishedCodes)
{
    // RFC 6238, Appendix B: 8 digits, 30 s steps, one seed per hash.
    struct Row
    {
        double time;
        const char* sha1;
        const char* sha256;
        const char* sha512;
    };
    // 59 falls in step 59 / 30 = 1. The times 1111111109 and 1111111111 are two seconds apart but
    // lie on both sides of a boundary, in steps 37037036 and 37037037. The last time no longer
    // fits in 32 bits.
    const std::vector<Row> rows = {
        {59, "94287082", "46119246", "90693936"},
        {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"},
        {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"},
        {20000000000, "65353130", "77737706", "47863826"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.time);
        EXPECT_EQ(codeAtUnix(totp(kSeed20, OTPAlgorithm::sha1, 8), row.time), QString::fromLatin1(row.sha1));
        EXPECT_EQ(codeAtUnix(totp(kSeed32, OTPAlgorithm::sha256, 8), row.time), QString::fromLatin1(row.sha256));
        EXPECT_EQ(codeAtUnix(totp(kSeed64, OTPAlgorithm::sha512, 8), row.time), QString::fromLatin1(row.sha512));
    }
}

TEST(OTPGeneratorTest, TimeStepsAndClamping)
{
    const OTPConfiguration config = totp(kSeed20, OTPAlgorithm::sha1, 6);
    // The reference codes for steps 0 and 1; the time passed with them plays no part.
    const QString step0 = codeAtUnix(hotp(kSeed20, 0), 0);
    const QString step1 = codeAtUnix(hotp(kSeed20, 1), 0);
    // Steps are cut down, not rounded: 59.9 / 30 gives 1, and 29.999 / 30 gives 0. Rounding the
    // seconds first would move both into the next step.
    EXPECT_EQ(codeAtUnix(config, 59.9), step1);
    EXPECT_EQ(codeAtUnix(config, 29.999), step0);
    EXPECT_EQ(codeAtUnix(config, 30), step1);
    // Before 1970 (including the stored reference date's negative range) the factor is 0.
    EXPECT_EQ(codeAtUnix(config, -1), step0);
    EXPECT_EQ(codeAtUnix(config, -1e12), step0);
    // NaN needs its own case, because it fails every ordered comparison and converting it to an
    // integer is undefined in C++.
    EXPECT_EQ(codeAtUnix(config, std::nan("")), step0);
    // Moments past the 64-bit range give the last time step instead of undefined arithmetic.
    const QString last = codeAtUnix(hotp(kSeed20, UINT64_MAX / 60), 0);
    // The expected step is 18446744073709551615 / 60 = 307445734561825860, for a huge finite time
    // and for infinity alike.
    EXPECT_EQ(codeAtUnix(totp(kSeed20, OTPAlgorithm::sha1, 6, 60), 1e300), last);
    EXPECT_EQ(codeAtUnix(totp(kSeed20, OTPAlgorithm::sha1, 6, 60), INFINITY), last);
    // Period 60 halves the step count.
    EXPECT_EQ(codeAtUnix(totp(kSeed20, OTPAlgorithm::sha1, 6, 60), 119), step1);
}

TEST(OTPGeneratorTest, KeepsLeadingZeros)
{
    // As a plain number this code would print as 26920, one digit short.
    EXPECT_EQ(codeAtUnix(hotp(kSeed20, 30), 0), QStringLiteral("026920"));
    EXPECT_EQ(codeAtUnix(hotp(kSeed20, 36), 0), QStringLiteral("003784"));
}

TEST(OTPGeneratorTest, RefusesUnsupportedParameters)
{
    struct Row
    {
        OTPConfiguration configuration;
        // Empty when the configuration must give a code.
        std::optional<OTPError> error;
    };
    // The digit rule holds for both kinds, the period rule only for time-based configurations: 45
    // and 0 are refused there and pass with a counter.
    const std::vector<Row> rows = {
        {totp(kSeed20, OTPAlgorithm::sha1, 7), OTPError::unsupportedDigits},
        {totp(kSeed20, OTPAlgorithm::sha1, 0), OTPError::unsupportedDigits},
        {totp(kSeed20, OTPAlgorithm::sha1, -6), OTPError::unsupportedDigits},
        {totp(kSeed20, OTPAlgorithm::sha1, 10), OTPError::unsupportedDigits},
        {hotp(kSeed20, 0, 7), OTPError::unsupportedDigits},
        {totp(kSeed20, OTPAlgorithm::sha1, 6, 45), OTPError::unsupportedPeriod},
        {totp(kSeed20, OTPAlgorithm::sha1, 6, 0), OTPError::unsupportedPeriod},
        {totp(kSeed20, OTPAlgorithm::sha1, 7, 45), OTPError::unsupportedDigits}, // digits are checked first
        {hotp(kSeed20, 5, 6, 45), std::nullopt},
        {hotp(kSeed20, 5, 8, 0), std::nullopt},
        {totp(QByteArray(), OTPAlgorithm::sha256, 6), std::nullopt}, // HMAC takes any key, the empty one too
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        // This 0 is on the generator's own date scale, not Unix time. Only the outcome and the
        // length are checked, so the moment doesn't matter.
        auto code = OTPGenerator::code(rows[i].configuration, 0);
        if (rows[i].error) {
            ASSERT_FALSE(code.ok()) << i;
            EXPECT_EQ(code.error(), *rows[i].error) << i;
        } else {
            ASSERT_TRUE(code.ok()) << i;
            EXPECT_EQ(code->size(), rows[i].configuration.digits) << i;
        }
    }
    // A counter-based generator ignores its period but not its counter.
    EXPECT_EQ(codeAtUnix(hotp(kSeed20, 5, 6, 45), 0), QStringLiteral("254676"));
}

// The codes agree with the reference tool over generated secrets, times, hashes and digit counts.
// Keys go to the tool on standard input, never on its command line.
TEST(OTPGeneratorTest, AgreesWithOathtool)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("oathtool"));
    // A machine without the tool fails this test; it isn't skipped.
    ASSERT_FALSE(tool.isEmpty()) << "oathtool is not installed (scripts/packages-test.txt)";

    // The fixed seed gives the same 48 cases on each run. Adding, removing or reordering a
    // random() call below changes the cases that follow it.
    std::mt19937_64 random(0x7A3B);
    for (int i = 0; i < 48; ++i) {
        const bool counterBased = i % 4 == 3; // the tool computes counter-based codes with SHA-1 only
        const OTPAlgorithm algorithm = counterBased ? OTPAlgorithm::sha1 : OTPAlgorithms::allCases[i % 3];
        // The hash changes with each case, the digits every 3 cases and the period every 6. Case
        // 8, for example, is SHA-512 with 6 digits and period 60.
        const int64_t digits = (i / 3) % 2 == 0 ? 6 : 8;
        const int64_t period = (i / 6) % 2 == 0 ? 30 : 60;
        // Gives 10 to 64 bytes. The loop below fills each of them, so the buffer may start
        // uninitialized.
        QByteArray secret(static_cast<qsizetype>(10 + random() % 55), Qt::Uninitialized);
        for (char& byte : secret) {
            byte = static_cast<char>(random());
        }
        const uint64_t counter = random() % (uint64_t{1} << 48);
        // Times below 2^34 are exact in a double, so the cast further down loses nothing.
        const auto unixTime = static_cast<qint64>(random() % (uint64_t{1} << 34));

        QStringList arguments = {QStringLiteral("--digits=%1").arg(digits)};
        OTPConfiguration configuration = hotp(secret, counter, digits);
        if (counterBased) {
            arguments << QStringLiteral("--hotp") << QStringLiteral("--counter=%1").arg(counter);
        } else {
            configuration = totp(secret, algorithm, digits, period);
            // The tool is given the hash name in capitals, such as SHA256, while rawValue gives it
            // in lower case.
            arguments << QStringLiteral("--totp=%1").arg(OTPAlgorithms::rawValue(algorithm).toUpper())
                      << QStringLiteral("--time-step-size=%1s").arg(period)
                      << QStringLiteral("--now=@%1").arg(unixTime);
        }
        // The dash makes the tool read the key from standard input.
        arguments << QStringLiteral("-");

        QProcess process;
        process.start(tool, arguments);
        ASSERT_TRUE(process.waitForStarted(5000));
        // Without an option for Base32 the tool expects the key in hexadecimal.
        process.write(Crypto::hexLower(secret).toLatin1() + '\n');
        // Sends end of input once the key is written, so the tool doesn't wait for more.
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(10000));
        ASSERT_EQ(process.exitCode(), 0) << "case " << i;
        const QString expected = QString::fromLatin1(process.readAllStandardOutput()).trimmed();

        EXPECT_EQ(codeAtUnix(configuration, static_cast<double>(unixTime)), expected)
            << "case " << i << ": " << OTPAlgorithms::rawValue(algorithm).toStdString() << ", " << digits
            << " digits, " << (counterBased ? "counter-based" : "time-based") << ", period " << period;
    }
}
