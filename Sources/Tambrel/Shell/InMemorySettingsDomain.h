#pragma once

#include "Shell/SettingsDomain.h"

#include <QStringList>

#include <map>

namespace tambrel {

// A settings domain held in memory only: for tests, and for a run whose settings file cannot be
// used at all. Main thread only.
class InMemorySettingsDomain final : public SettingsDomain
{
public:
    InMemorySettingsDomain() = default;
    // Starts with `stored` as the stored values (keys that are not objects' keys are ignored).
    explicit InMemorySettingsDomain(const Json& stored);

    std::optional<Json> storedValue(const QString& key) const override;
    void setValue(const QString& key, const Json& value) override;
    void removeValue(const QString& key) override;
    void keepCopyAside(const QString& reason) override;
    std::optional<QString> problem() const override { return m_problem; }

    // Stands for a storage that failed (or works again): announced like a failed write.
    void setProblem(std::optional<QString> problem)
    {
        if (m_problem != problem) {
            m_problem = std::move(problem);
            problemChanged();
        }
    }

    // Every stored value, in key order.
    Json storedValues() const;
    // The reasons given to keepCopyAside, in order.
    const QStringList& copiesKeptAside() const { return m_copies; }

private:
    std::map<QString, Json> m_values;
    QStringList m_copies;
    std::optional<QString> m_problem;
};

} // namespace tambrel
