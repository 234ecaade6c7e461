#pragma once

#include "Foundation/Date.h"
#include "Foundation/Expected.h"
#include "Foundation/JsonCoding.h"
#include "OneTimeCodes/OTPConfiguration.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace tambrel {

// The partial login read from one copied text, stamped with the clip it came from. A transient
// value handed from the fragment parser to the correlation engine; never stored. The four stamps
// are fixed at construction; the value fields and `evidence` are filled while reading and merging.
// `password` and `otp` are sensitive.
struct CredentialFragment
{
    QUuid clipID;                                  // fixed
    QString contentHash;                           // fixed: the clip's content hash
    Date capturedAt = 0;                           // fixed
    std::optional<QString> sourceBundleIdentifier; // fixed; absent when unknown
    std::optional<QString> serviceName;
    std::optional<QString> website;
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<OTPConfiguration> otp;
    QStringList evidence; // tags of the rules that filled the fragment, in the order they applied

    CredentialFragment() = default;
    CredentialFragment(QUuid clipID, QString contentHash, Date capturedAt, std::optional<QString> sourceBundleIdentifier,
                       std::optional<QString> serviceName, std::optional<QString> website,
                       std::optional<QString> username, std::optional<QString> password,
                       std::optional<OTPConfiguration> otp, QStringList evidence);

    // True when no value field is present; stamps and evidence do not count.
    bool isEmpty() const;

    // Every field equal; texts by canonical equivalence, evidence in order.
    bool operator==(const CredentialFragment& other) const;

    Json toJson() const;
    // Throws JsonDecodeFailure (see JsonCoding.h).
    static CredentialFragment fromJson(const Json& value);
    static Expected<CredentialFragment, JsonError> decode(QByteArrayView bytes);
    QByteArray encode() const { return serializeJson(toJson()); }
};

} // namespace tambrel
