#pragma once

#include "Foundation/JsonCoding.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace tambrel {

// One settings domain: stored values by key, plus registered defaults that are kept in memory
// only and answer for keys that hold no stored value. Values are JSON values (booleans, numbers,
// strings, objects). The typed getters follow the rules of a user-defaults store: a missing key
// gives the registered default, and a value of another type gives what the getter makes of it, or
// false, 0 or 0.0.
//
// Implementations write every change through to their storage at once. Owned by the preferences
// object; main thread only.
class SettingsDomain
{
public:
    virtual ~SettingsDomain() = default;

    // The stored value, ignoring registered defaults.
    virtual std::optional<Json> storedValue(const QString& key) const = 0;
    virtual void setValue(const QString& key, const Json& value) = 0;
    virtual void removeValue(const QString& key) = 0;

    // Keeps a copy of the domain's current storage aside (before a change the storage's reader may
    // not undo, such as reading a settings file written by a newer release). `reason` becomes part
    // of the copy's name. The default does nothing.
    virtual void keepCopyAside(const QString& reason);

    // A sentence for the user when the domain's storage could not be read and was replaced by an
    // empty one, or when a write failed; nothing when all is well.
    virtual std::optional<QString> problem() const;
    // Called (on the main thread) after problem() changed: a write failed, or one succeeded again.
    void setProblemObserver(std::function<void()> observer) { m_problemObserver = std::move(observer); }

    // Registered defaults (memory only, never written). Later registrations replace earlier ones.
    void registerDefault(const QString& key, const Json& value);

    // Stored value, else registered default.
    std::optional<Json> value(const QString& key) const;

    bool boolValue(const QString& key) const;
    int64_t integerValue(const QString& key) const;
    double doubleValue(const QString& key) const;
    // Strings as such, numbers as their decimal text; nothing for other values.
    std::optional<QString> stringValue(const QString& key) const;

    void setBool(const QString& key, bool value) { setValue(key, Json(value)); }
    void setInteger(const QString& key, int64_t value) { setValue(key, Json(value)); }
    void setDouble(const QString& key, double value) { setValue(key, Json(value)); }
    void setString(const QString& key, const QString& value) { setValue(key, JsonWrite::string(value)); }

protected:
    void problemChanged() const
    {
        if (m_problemObserver) {
            m_problemObserver();
        }
    }

private:
    std::map<QString, Json> m_registered;
    std::function<void()> m_problemObserver;
};

} // namespace tambrel
