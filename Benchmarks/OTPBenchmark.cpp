/*
 * Times three jobs around one-time codes: generating a code, finding setups in a long mixed text,
 * and decoding a migration link that carries 100 accounts. Each input is built before its timed
 * loop, so the loop measures little more than the generator or parser call. The parser benchmarks
 * also check their results and stop with an error when nothing usable comes back.
 */
#include "Foundation/Base64.h"
#include "OneTimeCodes/Base32.h"
#include "OneTimeCodes/OTPGenerator.h"
#include "OneTimeCodes/OTPProvisioningParser.h"
#include "TestSupport/ProtobufWriter.h"

#include <benchmark/benchmark.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

void BM_OTPCode(benchmark::State& state)
{
    // The argument is an index into allCases, so the DenseRange below must stay within that array.
    const auto algorithm = OTPAlgorithms::allCases[static_cast<size_t>(state.range(0))];
    const OTPConfiguration configuration(QByteArray(32, '\x42'), QStringLiteral("Example"), QStringLiteral("me"),
                                         algorithm, 6, 30, OTPKind::totp, 0);
    state.SetLabel(OTPAlgorithms::rawValue(algorithm).toStdString());
    Date date = 800000000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(OTPGenerator::code(configuration, date));
        // The date advances by one per iteration, so with a period of 30 the generator meets a new
        // time step once in 30 calls.
        date += 1;
    }
}
BENCHMARK(BM_OTPCode)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// 32,000 characters of a pasted page: mostly prose and form lines (with ":" so that the label
// pattern runs, and with digits so that key decoding is tried), and a few keys and links. Fewer
// than 100 setups, so every line is read.
QString freeText()
{
    QString text;
    int i = 0;
    while (text.size() < 32000) {
        // Of every 40 lines, three are special: a labelled key at 10, a link at 20 and a bare key
        // at 30. The other 37 rotate through four kinds of ordinary line.
        if (i % 40 == 10) {
            // The line number is part of the encoded bytes, so the keys differ from one another.
            text += QStringLiteral("Setup key: ") + Base32::encode(QByteArray("secret ") + QByteArray::number(i)) + u'\n';
        } else if (i % 40 == 20) {
            text += QStringLiteral("otpauth://totp/Example:user%1?secret=JBFHX9CSUMMI2IFV&issuer=Example\n").arg(i);
        } else if (i % 40 == 30) {
            text += Base32::encode(QByteArray("bare key number ") + QByteArray::number(i)) + u'\n';
        } else {
            switch (i % 4) {
            case 0: text += QStringLiteral("Welcome to your account settings. Turn on two-step verification.\n"); break;
            case 1: text += QStringLiteral("Name: Jane Doe  Phone: 555-0100  E-mail: jane@example.org\n"); break;
            case 2: text += QStringLiteral("ABCDEFGHABCDEFGHABCDEFGH 234567 ABCDEFGH\n"); break;
            default: text += QStringLiteral("Fußnote: Ключ настройки показан ниже; κωδικός ρύθμισης 2.\n"); break;
            }
        }
        ++i;
    }
    // The loop stops only after passing the limit, so the last line may be cut short here. Lengths
    // are in UTF-16 units, not bytes.
    return text.left(32000);
}

void BM_SetupCandidates(benchmark::State& state)
{
    const QString text = freeText();
    const bool imageText = state.range(0) != 0;
    state.SetLabel(imageText ? "recognized" : "typed");
    for (auto _ : state) {
        auto candidates = OTPProvisioningParser::setupCandidates(text, imageText);
        if (!candidates.ok()) {
            state.SkipWithError("no setup found");
            break;
        }
        state.counters["setups"] = static_cast<double>(candidates->size());
        benchmark::DoNotOptimize(candidates);
    }
}
BENCHMARK(BM_SetupCandidates)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A full page: 100 accounts with 20-byte secrets and realistic labels.
QString migrationLink()
{
    QByteArray page;
    for (int i = 0; i < 100; ++i) {
        // Field numbers are local to their message: field 1 holds the secret inside an account,
        // but a whole account inside the page. Account 7 gets twenty bytes of value 7, so no two
        // secrets match.
        const QByteArray account = bytesField(1, QByteArray(20, static_cast<char>(i))) +
                                   bytesField(2, "Example Service:user" + QByteArray::number(i) + "@example.org") +
                                   bytesField(3, "Example Service") + varintField(4, 1) + varintField(5, 1) +
                                   varintField(6, 2);
        page += bytesField(1, account);
    }
    page += varintField(2, 1) + varintField(3, 1) + varintField(4, 0) + varintField(5, 123456789);
    // A plus sign in a query can be read as a space, which would damage the Base64 data, so it is
    // percent-encoded.
    return QStringLiteral("otpauth-migration://offline?data=") +
           QString::fromStdString(Base64::encode(page)).replace(u'+', QStringLiteral("%2B"));
}

void BM_MigrationPage(benchmark::State& state)
{
    const QString link = migrationLink();
    for (auto _ : state) {
        auto candidates = OTPProvisioningParser::parse(link);
        if (!candidates.ok() || candidates->size() != 100) {
            state.SkipWithError("the page did not decode");
            break;
        }
        benchmark::DoNotOptimize(candidates);
    }
}
BENCHMARK(BM_MigrationPage)->Unit(benchmark::kMicrosecond);

} // namespace
