#pragma once

#include "Credentials/SecretVersion.h"
#include "Foundation/Date.h"
#include "Foundation/Expected.h"
#include "Foundation/JsonCoding.h"
#include "OneTimeCodes/OTPConfiguration.h"

#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace tambrel {

// One saved login of the password vault: a plain value. `id` and `createdAt` are fixed at
// creation; every other field is assignable without side effects (the vault engine and the login
// editor keep updatedAt and previousPasswords in step). `password`, `previousPasswords` and `otp`
// are sensitive and never searched or logged.
struct PasswordRecord
{
    QUuid id;
    QString serviceName;
    std::optional<QString> website;
    QString username;
    QString password;
    std::vector<SecretVersion> previousPasswords; // oldest first
    std::optional<OTPConfiguration> otp;
    QString notes;
    Date createdAt = 0;
    Date updatedAt = 0;  // last change; the vault orders records by it, newest first
    Date lastSeenAt = 0; // last time the login was seen in copied values
    QSet<QString> sourceBundleIdentifiers;

    PasswordRecord() = default;
    // An absent updatedAt or lastSeenAt takes the value of createdAt.
    PasswordRecord(QUuid id, QString serviceName, std::optional<QString> website, QString username, QString password,
                   std::vector<SecretVersion> previousPasswords, std::optional<OTPConfiguration> otp, QString notes,
                   Date createdAt, std::optional<Date> updatedAt = std::nullopt,
                   std::optional<Date> lastSeenAt = std::nullopt, QSet<QString> sourceBundleIdentifiers = {});

    // Whether a smart search built from `query` matches the service name, website (or ""), user name
    // and notes, in this order. Passwords, earlier passwords and the one-time-code generator are
    // never searched.
    bool matches(QStringView query) const;

    // Every field equal: texts by canonical equivalence, earlier passwords in order, the bundle
    // identifiers as a set.
    bool operator==(const PasswordRecord& other) const;

    Json toJson() const;
    // Throws JsonDecodeFailure (see JsonCoding.h).
    static PasswordRecord fromJson(const Json& value, std::string context = "PasswordRecord");
    static Expected<PasswordRecord, JsonError> decode(QByteArrayView bytes);
    QByteArray encode() const { return serializeJson(toJson()); }
};

} // namespace tambrel
