/*
 * Times how long the password list takes to open over a fake controller with 1,000 logins. The
 * controller, preferences, scheduler and clock are made once and shared by all iterations, while
 * the view is built anew in each, so every pass pays for creating its cards.
 */
#include "Capture/MainThreadScheduler.h"
#include "PasswordViews/LoginCardWidget.h"
#include "PasswordViews/PasswordsView.h"
#include "Shell/AppPreferences.h"
#include "Shell/InMemorySettingsDomain.h"
#include "PasswordViews/TestSupport/PasswordViewsTesting.h"

#include <QApplication>

#include <benchmark/benchmark.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// Opening the password list on 1,000 saved logins, half of them with a one-time code: from
// creating the view to its first cards on screen. Goal: at most 100 ms.
void BM_OpenPasswordListOf1000Logins(benchmark::State& state)
{
    FakePasswordListController controller;
    for (int index = 0; index < 1000; ++index) {
        PasswordRecord record = sampleRecord(QStringLiteral("Service %1").arg(index),
                                             QStringLiteral("user%1@example.com").arg(index),
                                             QStringLiteral("not-a-real-password-%1").arg(index));
        record.website = QStringLiteral("https://service%1.example.com").arg(index);
        // Even indices get a one-time code, which makes 500 of the 1,000.
        if (index % 2 == 0) {
            record.otp = totp();
        }
        controller.recordList.push_back(record);
    }
    AppPreferences preferences(std::make_unique<InMemorySettingsDomain>());
    // Set before the first view is built, so each view finds the password manager already enabled.
    preferences.setPasswordManagerEnabled(true);
    ManualMainThreadScheduler scheduler;
    ManualClock clock;
    for (auto _ : state) {
        PasswordsView view(controller, preferences, {}, PasswordViewServices{scheduler, clock, {}, {}});
        view.resize(640, 520);
        view.show();
        // show() alone does not paint; this handles the pending events, so that layout and
        // painting fall within the measured time.
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(view.cards().size());
        // Hiding the view is not part of opening it, so the clock stands still meanwhile.
        state.PauseTiming();
        view.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenPasswordListOf1000Logins)->Unit(benchmark::kMillisecond);

} // namespace
