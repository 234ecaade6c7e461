#pragma once

#include "Foundation/Date.h"
#include "Foundation/JsonCoding.h"

#include <QString>
#include <QUuid>

namespace tambrel {

// One earlier password of a saved login; every field is fixed at creation. `value` is sensitive.
struct SecretVersion
{
    QUuid id;
    QString value;
    Date capturedAt = 0; // the record's updatedAt when this password was replaced

    SecretVersion() = default;
    SecretVersion(QUuid id, QString value, Date capturedAt);

    bool operator==(const SecretVersion& other) const;

    Json toJson() const;
    // Throws JsonDecodeFailure (see JsonCoding.h).
    static SecretVersion fromJson(const Json& value, std::string context = "SecretVersion");
};

} // namespace tambrel
