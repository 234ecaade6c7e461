#pragma once

#include "Foundation/Date.h"
#include "History/ClipItem.h"
#include "Vault/PasswordSearchResults.h"

#include <QString>

#include <variant>
#include <vector>

namespace tambrel {

// One row of the combined search list: a clip, a saved login or a suggestion. A plain value.
class HistorySearchEntry
{
public:
    using Payload = std::variant<ClipItem, PasswordRecord, PasswordSuggestion>;

    explicit HistorySearchEntry(Payload payload) : m_payload(std::move(payload)) {}

    const Payload& payload() const { return m_payload; }
    const ClipItem* clip() const { return std::get_if<ClipItem>(&m_payload); }
    const PasswordRecord* record() const { return std::get_if<PasswordRecord>(&m_payload); }
    const PasswordSuggestion* suggestion() const { return std::get_if<PasswordSuggestion>(&m_payload); }

    // "clip-", "record-" or "suggestion-" followed by the upper-case UUID.
    QString id() const;
    // A clip's last use, a login's last sighting, a suggestion's creation.
    Date date() const;

    bool operator==(const HistorySearchEntry&) const = default;

    // Clips, then logins, then suggestions, stably sorted: a favourite clip first, then the later
    // date, then the smaller id.
    static std::vector<HistorySearchEntry> merged(const std::vector<ClipItem>& clips,
                                                  const PasswordSearchResults& passwords);

private:
    Payload m_payload;
};

} // namespace tambrel
