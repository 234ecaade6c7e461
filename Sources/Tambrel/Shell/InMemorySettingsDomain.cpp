/*
 * Keeps settings in a sorted map that nothing here writes to disk, so they last only as long as
 * the object. Changes act on the map directly, and storedValues builds a separate JSON object from
 * it.
 */
#include "Shell/InMemorySettingsDomain.h"

#include "Foundation/UnicodeText.h"

namespace tambrel {

InMemorySettingsDomain::InMemorySettingsDomain(const Json& stored)
{
    if (!stored.is_object()) {
        return;
    }
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        m_values[UnicodeText::fromUtf8(it.key())] = it.value();
    }
}

std::optional<Json> InMemorySettingsDomain::storedValue(const QString& key) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end()) {
        return std::nullopt;
    }
    return it->second;
}

void InMemorySettingsDomain::setValue(const QString& key, const Json& value)
{
    m_values[key] = value;
}

void InMemorySettingsDomain::removeValue(const QString& key)
{
    m_values.erase(key);
}

void InMemorySettingsDomain::keepCopyAside(const QString& reason)
{
    // Records only the reason; the values themselves are not copied.
    m_copies.append(reason);
}

Json InMemorySettingsDomain::storedValues() const
{
    Json j = Json::object();
    for (const auto& [key, value] : m_values) {
        j[key.toStdString()] = value;
    }
    return j;
}

} // namespace tambrel
