/*
 * Checks which features call for the accessibility permission and how one permission request moves
 * from presentation to its outcome. The readiness policy turns feature flags into a normalised
 * list of purposes, with a signature that identifies it. The state machine holds a single phase,
 * and its operations return an effect telling the caller to commit, roll back or do nothing. Its
 * full transition table is tested first, then typical sequences of calls.
 */
#include "Shell/PermissionReadinessPolicy.h"
#include "Shell/PermissionRequestStateMachine.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tambrel;

namespace {
using Purpose = AccessibilityPurpose;
using Phase = PermissionRequestPhase;
using Effect = PermissionRequestEffect;
} // namespace

TEST(PermissionReadinessPolicyTest, RequirementsAreNormalisedAndSigned)
{
    // Given out of order and with a duplicate on purpose. Duplicates are removed and a fixed order
    // is applied, so the same set of purposes produces the same signature however it was
    // collected.
    const PermissionReadinessRequirements mixed(
        {Purpose::instantPaste, Purpose::singleModifierShortcut, Purpose::instantPaste});
    EXPECT_EQ(mixed.accessibilityPurposes,
              (std::vector<Purpose>{Purpose::singleModifierShortcut, Purpose::instantPaste}));
    EXPECT_EQ(mixed.signature(), QStringLiteral("accessibility:singleModifierShortcut,instantPaste"));
    EXPECT_TRUE(mixed.requiresAccessibility());

    // An empty list has no signature at all, which differs from an empty text, and equals the
    // default-constructed requirements.
    const PermissionReadinessRequirements none(std::vector<Purpose>{});
    EXPECT_FALSE(none.requiresAccessibility());
    EXPECT_EQ(none.signature(), std::nullopt);
    EXPECT_EQ(none, PermissionReadinessRequirements());

    EXPECT_EQ(AccessibilityPurposes::fromRawValue(u"instantPaste"), Purpose::instantPaste);
    EXPECT_EQ(AccessibilityPurposes::fromRawValue(u"singleModifierShortcut"),
              Purpose::singleModifierShortcut);
    EXPECT_EQ(AccessibilityPurposes::fromRawValue(u"InstantPaste"), std::nullopt);
    EXPECT_EQ(AccessibilityPurposes::fromRawValue(u""), std::nullopt);
}

TEST(PermissionReadinessPolicyTest, OnlyAOneModifierShortcutAsksForThePermission)
{
    struct Case
    {
        bool instantPaste;
        bool shortcutRequiresAccessibility;
        std::optional<QString> signature;
    };
    // Instant paste alone does not ask for the permission. It is listed as a purpose only once a
    // shortcut already requires it, as the second and fourth rows show.
    const Case cases[] = {
        {false, false, std::nullopt},
        {true, false, std::nullopt},
        {false, true, QStringLiteral("accessibility:singleModifierShortcut")},
        {true, true, QStringLiteral("accessibility:singleModifierShortcut,instantPaste")},
    };
    for (const Case& c : cases) {
        const auto requirements =
            PermissionReadinessPolicy::requirements(c.instantPaste, c.shortcutRequiresAccessibility);
        EXPECT_EQ(requirements.signature(), c.signature);
        EXPECT_EQ(requirements.requiresAccessibility(), c.signature.has_value());
    }
}

TEST(PermissionRequestStateMachineTest, TransitionTable)
{
    // Wraps each call in one common signature so the table can drive them all. Operations that
    // return void yield an empty optional, which is not equal to Effect::none and so keeps the two
    // cases apart.
    struct Operation
    {
        const char* name;
        std::function<std::optional<Effect>(PermissionRequestStateMachine&)> run;
    };
    const Operation present0{"present(false)", [](auto& m) { return std::optional(m.present(false)); }};
    const Operation present1{"present(true)", [](auto& m) { return std::optional(m.present(true)); }};
    const Operation begin{"beginSystemRequest", [](auto& m) {
                              m.beginSystemRequest();
                              return std::optional<Effect>();
                          }};
    const Operation trust1{"observeTrust(true)", [](auto& m) { return std::optional(m.observeTrust(true)); }};
    const Operation trust0{"observeTrust(false)",
                           [](auto& m) { return std::optional(m.observeTrust(false)); }};
    const Operation decline{"declineExplicitly",
                            [](auto& m) { return std::optional(m.declineExplicitly()); }};
    const Operation reset{"reset", [](auto& m) {
                              m.reset();
                              return std::optional<Effect>();
                          }};

    // The expected phase after the call, together with the effect it returned.
    struct Cell
    {
        Phase phase;
        std::optional<Effect> effect; // nothing for operations without an effect
    };
    struct Row
    {
        const Operation* operation;
        Cell fromIdle, fromPresented, fromAwaiting, fromGranted, fromDeclined;
    };
    using enum PermissionRequestPhase;
    const auto none = Effect::none, commit = Effect::commit, rollback = Effect::rollback;
    const std::optional<Effect> noEffect;
    // Presenting restarts the request from any phase, and commits at once if trust already exists.
    // The other operations, apart from reset, act only on an open request, meaning presented or
    // awaiting. There, observed trust commits and an explicit decline rolls back, while observing
    // no trust leaves the phase alone, since the user may still be deciding. Granted and declined
    // hold until the next present or reset.
    const Row rows[] = {
        {&present0,
         {presented, none},
         {presented, none},
         {presented, none},
         {presented, none},
         {presented, none}},
        {&present1,
         {granted, commit},
         {granted, commit},
         {granted, commit},
         {granted, commit},
         {granted, commit}},
        {&begin,
         {idle, noEffect},
         {awaitingSystem, noEffect},
         {awaitingSystem, noEffect},
         {granted, noEffect},
         {declined, noEffect}},
        {&trust1, {idle, none}, {granted, commit}, {granted, commit}, {granted, none}, {declined, none}},
        {&trust0, {idle, none}, {presented, none}, {awaitingSystem, none}, {granted, none}, {declined, none}},
        {&decline,
         {idle, none},
         {declined, rollback},
         {declined, rollback},
         {granted, none},
         {declined, none}},
        {&reset, {idle, noEffect}, {idle, noEffect}, {idle, noEffect}, {idle, noEffect}, {idle, noEffect}},
    };
    // The order must match the cells array below, because one index selects both the start phase
    // and its expected result.
    const Phase starts[] = {idle, presented, awaitingSystem, granted, declined};
    for (const Row& row : rows) {
        const Cell cells[] = {row.fromIdle, row.fromPresented, row.fromAwaiting, row.fromGranted,
                              row.fromDeclined};
        for (int i = 0; i < 5; ++i) {
            // A new machine for each cell keeps the cases independent. Its phase is set directly,
            // so a start such as declined does not rely on the transitions being tested.
            PermissionRequestStateMachine machine;
            machine.phase = starts[i];
            const std::optional<Effect> effect = row.operation->run(machine);
            EXPECT_EQ(machine.phase, cells[i].phase) << row.operation->name << " from " << i;
            EXPECT_EQ(effect, cells[i].effect) << row.operation->name << " from " << i;
        }
    }
}

TEST(PermissionRequestStateMachineTest, RequestLifecycles)
{
    PermissionRequestStateMachine machine;
    // Nothing has been presented yet, so there is nothing to undo and the phase stays idle.
    EXPECT_EQ(machine.declineExplicitly(), Effect::none);
    EXPECT_EQ(machine.phase, Phase::idle);
    EXPECT_EQ(machine.present(false), Effect::none);
    EXPECT_EQ(machine.declineExplicitly(), Effect::rollback);
    // The rollback is reported once. A repeated decline must not make the caller undo its change a
    // second time.
    EXPECT_EQ(machine.declineExplicitly(), Effect::none);

    machine.reset();
    machine.beginSystemRequest();
    EXPECT_EQ(machine, PermissionRequestStateMachine()); // no request started from idle
    EXPECT_EQ(machine.present(false), Effect::none);
    // Runs the path through the system prompt: presented, then awaiting, then granted with a
    // single commit.
    machine.beginSystemRequest();
    EXPECT_EQ(machine.observeTrust(true), Effect::commit);
    machine.reset();
    // After a reset, trust that is still present belongs to no open request, so it must not commit
    // again.
    EXPECT_EQ(machine.observeTrust(true), Effect::none);
}
