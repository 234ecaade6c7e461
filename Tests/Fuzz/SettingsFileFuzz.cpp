/*
 * The same bytes are tried twice: first as a stored shortcut, which must survive encoding and
 * decoding, then as a JSON settings object loaded into preferences. After loading, the getters and
 * the stored schema number are checked, and a violation traps.
 */
#include "Shell/AppPreferences.h"
#include "Shell/HotKeyConfiguration.h"
#include "Shell/InMemorySettingsDomain.h"

#include <cstddef>
#include <cstdint>

// Whatever a settings file holds, loading must end with validated values and schema 4, and a
// stored shortcut must decode cleanly or not at all.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tambrel;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    auto shortcut = HotKeyConfiguration::decode(bytes);
    if (shortcut.ok()) {
        auto again = HotKeyConfiguration::decode(shortcut->encode());
        if (!again.ok() || !(*again == *shortcut)) {
            __builtin_trap();
        }
    }

    const std::optional<Json> document = parseJson(bytes);
    // The domain is built from a JSON object, so other input ends here.
    if (!document || !document->is_object()) {
        return 0;
    }
    auto domain = std::make_unique<InMemorySettingsDomain>(*document);
    // Taken before the move, because the preferences then own the domain; it lets the check read
    // the schema number that loading left in storage.
    InMemorySettingsDomain* stored = domain.get();
    AppPreferences preferences(std::move(domain));
    const bool valid = preferences.previewFontSize() >= 6.0 && preferences.previewFontSize() <= 72.0 &&
                       preferences.sensitiveClipboardClearSeconds() >= 5 &&
                       preferences.sensitiveClipboardClearSeconds() <= 600 &&
                       AppPreferences::settingsPaneIDs.contains(preferences.selectedSettingsTabID()) &&
                       stored->storedValue(PreferenceKeys::preferencesSchema) == Json(4);
    if (!valid) {
        __builtin_trap();
    }
    (void)preferences.excludedSet();
    (void)preferences.lastProvenShortcut();
    return 0;
}
