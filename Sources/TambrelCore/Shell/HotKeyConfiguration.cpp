/*
 * Builds a shortcut from a key press, writes it as symbols or in desktop wording, and converts it
 * to and from JSON. make() derives the stored modifier mask and the symbol text together from the
 * event flags and asks displayKey for the key part. desktopText starts again from the mask and key
 * code, and takes the key from the stored text only when the code has no fixed name. fromJson
 * fills the fields directly, so the conditions make() sets on keys and modifiers are not applied
 * to decoded values.
 */
#include "Shell/HotKeyConfiguration.h"

#include "Foundation/UnicodeText.h"
#include "Shell/ShortcutDeliveryPolicy.h"

#include <QStringList>

#include <algorithm>
#include <bit>
#include <limits>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tambrel {
namespace {

uint32_t requiredUInt32(const JsonObjectReader& r, std::string_view key)
{
    const uint64_t value = r.requiredUInt64(key);
    // Checked before the cast, which would silently turn 4294967296 into 0.
    if (value > std::numeric_limits<uint32_t>::max()) {
        r.fail(key, "does not fit in 32 bits");
    }
    return static_cast<uint32_t>(value);
}

} // namespace

HotKeyConfiguration HotKeyConfiguration::optionShiftW()
{
    // The same value that make() gives for key code 13 with option and shift held and the text
    // "w", so a recorded default compares equal to this one.
    return {13, optionMask | shiftMask, QStringLiteral("⌥⇧W")};
}

HotKeyConfiguration HotKeyConfiguration::shiftCommandV()
{
    return {9, shiftMask | commandMask, QStringLiteral("⇧⌘V")};
}

std::optional<HotKeyConfiguration> HotKeyConfiguration::make(uint16_t keyCode, uint64_t eventModifiers,
                                                             QStringView keyText)
{
    if ((eventModifiers & (eventShiftFlag | eventControlFlag | eventOptionFlag | eventCommandFlag)) == 0) {
        return std::nullopt;
    }
    if (std::find(modifierKeyCodes.begin(), modifierKeyCodes.end(), keyCode) != modifierKeyCodes.end()) {
        return std::nullopt;
    }
    QString text;
    uint32_t mask = 0;
    // The order of these four blocks fixes the symbol order. Equality compares the text too, so
    // another order would make a newly recorded shortcut differ from a stored one with the same
    // keys.
    if (eventModifiers & eventControlFlag) {
        text += QStringLiteral("⌃");
        mask |= controlMask;
    }
    if (eventModifiers & eventOptionFlag) {
        text += QStringLiteral("⌥");
        mask |= optionMask;
    }
    if (eventModifiers & eventShiftFlag) {
        text += QStringLiteral("⇧");
        mask |= shiftMask;
    }
    if (eventModifiers & eventCommandFlag) {
        text += QStringLiteral("⌘");
        mask |= commandMask;
    }
    const QString key = displayKey(keyCode, keyText);
    // Without this check, a key that has no text would be stored as bare modifier symbols.
    if (key.isEmpty()) {
        return std::nullopt;
    }
    return HotKeyConfiguration{keyCode, mask, text + key};
}

QString HotKeyConfiguration::displayKey(uint32_t keyCode, QStringView fallback)
{
    // These keys are recognized by code alone, and whatever text came with them is ignored.
    switch (keyCode) {
    case 36:
        return QStringLiteral("↩");
    case 48:
        return QStringLiteral("⇥");
    case 49:
        return QStringLiteral("Space");
    case 51:
        return QStringLiteral("⌫");
    case 53:
        return QStringLiteral("⎋");
    case 117:
        return QStringLiteral("⌦");
    case 123:
        return QStringLiteral("←");
    case 124:
        return QStringLiteral("→");
    case 125:
        return QStringLiteral("↓");
    case 126:
        return QStringLiteral("↑");
    default:
        break;
    }
    // Full Unicode upper-casing, independent of the user's locale.
    icu::UnicodeString upper = UnicodeText::icuAlias(fallback);
    // The root locale avoids language-specific mappings such as the Turkish one, where "i" becomes
    // a dotted capital.
    upper.toUpper(icu::Locale::getRoot());
    return UnicodeText::fromIcu(upper);
}

QString HotKeyConfiguration::desktopText() const
{
    QStringList parts;
    if (modifiers & controlMask) {
        parts << QStringLiteral("Ctrl");
    }
    if (modifiers & optionMask) {
        parts << QStringLiteral("Alt");
    }
    if (modifiers & shiftMask) {
        parts << QStringLiteral("Shift");
    }
    if (modifiers & commandMask) {
        parts << QStringLiteral("Super");
    }
    QString key;
    switch (keyCode) {
    case 36:
        key = QStringLiteral("Return");
        break;
    case 48:
        key = QStringLiteral("Tab");
        break;
    case 49:
        key = QStringLiteral("Space");
        break;
    case 51:
        key = QStringLiteral("Backspace");
        break;
    case 53:
        key = QStringLiteral("Esc");
        break;
    case 117:
        key = QStringLiteral("Del");
        break;
    case 123:
        key = QStringLiteral("Left");
        break;
    case 124:
        key = QStringLiteral("Right");
        break;
    case 125:
        key = QStringLiteral("Down");
        break;
    case 126:
        key = QStringLiteral("Up");
        break;
    default:
        // The stored text is the modifier symbols followed by the key.
        key = displayText;
        // The modifiers are already in the list from the mask, so their symbols must go: "⌥⇧W"
        // loses two characters and leaves "W". The emptiness test comes first because front()
        // needs a character.
        while (!key.isEmpty() && QStringView(u"⌃⌥⇧⌘").contains(key.front())) {
            key.remove(0, 1);
        }
        break;
    }
    parts << key;
    return parts.join(u'+');
}

bool HotKeyConfiguration::requiresAccessibilityInterception() const
{
    // Other bits are cleared so that they cannot add to the count: option with shift gives 2,
    // command alone gives 1.
    const uint32_t fourModifiers = modifiers & (controlMask | optionMask | shiftMask | commandMask);
    return ShortcutDeliveryPolicy::requiresAccessibility(std::popcount(fourModifiers));
}

bool HotKeyConfiguration::operator==(const HotKeyConfiguration& other) const
{
    // Canonical comparison lets "É" match whether it is stored as one code point or as a letter
    // with a combining accent.
    return keyCode == other.keyCode && modifiers == other.modifiers &&
           UnicodeText::canonicallyEqual(displayText, other.displayText);
}

Json HotKeyConfiguration::toJson() const
{
    Json j = Json::object();
    j["keyCode"] = keyCode;
    // Written as the raw mask, so option with shift is stored as 2560 (0x0A00). Changing a mask
    // constant would change what stored shortcuts mean.
    j["modifiers"] = modifiers;
    j["displayText"] = JsonWrite::string(displayText);
    return j;
}

HotKeyConfiguration HotKeyConfiguration::fromJson(const Json& value)
{
    JsonObjectReader r(value, "HotKeyConfiguration");
    HotKeyConfiguration configuration;
    // A missing or unfit value leaves by exception, so the caller does not get a half-filled
    // configuration.
    configuration.keyCode = requiredUInt32(r, "keyCode");
    configuration.modifiers = requiredUInt32(r, "modifiers");
    configuration.displayText = r.requiredString("displayText");
    return configuration;
}

QByteArray HotKeyConfiguration::encode() const
{
    return serializeJson(toJson());
}

Expected<HotKeyConfiguration, JsonError> HotKeyConfiguration::decode(QByteArrayView data)
{
    return decodeJsonDocument<HotKeyConfiguration>(data, &HotKeyConfiguration::fromJson);
}

} // namespace tambrel
