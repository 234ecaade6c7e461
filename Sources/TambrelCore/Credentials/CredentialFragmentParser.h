#pragma once

#include "Credentials/CredentialFragment.h"
#include "Credentials/PasswordSuggestion.h"
#include "Foundation/Date.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUuid>

#include <optional>
#include <utility>
#include <vector>

namespace tambrel {

// Reads the parts of a login (service name, website, user name, password, one-time-code setup)
// out of one copied text. Stateless: the patterns and the label table are built once on first use
// and only read afterwards, so every function may be called from any thread.
// Fragments carry passwords: nothing here logs them.
namespace CredentialFragmentParser {

// Revision of the reading rules.
inline constexpr int currentVersion = 5;
// Longest text (characters after trimming) that is read.
inline constexpr qsizetype maximumCharacters = 65536;

// The fragment of one text, stamped with the clip's identity; nothing when the text holds no login
// part, looks like a form-validation message, or two of its sources disagree.
std::optional<CredentialFragment> parse(const QUuid& clipID, const QString& contentHash, Date capturedAt,
                                        const std::optional<QString>& sourceBundleIdentifier,
                                        const std::optional<QString>& text);

// The records of one text: the elements of a JSON array of objects (at most 128), or the blocks
// between empty lines when at least two of them are complete logins, or else the fragment of the
// whole text.
std::vector<CredentialFragment> parseRecords(const QUuid& clipID, const QString& contentHash, Date capturedAt,
                                             const std::optional<QString>& sourceBundleIdentifier,
                                             const QString& text);

// Whether a stored suggestion is not a real login: a service name that is punctuation, a path or a
// media type; a user name that reads as a form-validation message; a password that is a path
// copied on its own.
bool isInvalidDetection(const PasswordSuggestion& suggestion, const QStringList& sources);

// The value rules below are used by the parser and exposed for tests.
enum class Field
{
    service,
    website,
    username,
    password,
    otp,
};

std::optional<Field> field(QStringView label);
QString stripQuotes(QStringView text);
QString sourceValue(QStringView raw);
bool looksLikePath(QStringView text);
bool isPlausibleHost(QStringView text);
bool isEmail(QStringView text);
bool looksLikePassword(QStringView text);
bool looksLikeHexadecimalCandidate(QStringView text);
bool isPlausibleUsername(QStringView text);
std::optional<std::pair<QString, QString>> compactPair(QStringView text);
// The normalised absolute text of an http or https link (or of a bare host, taken as https):
// lower-case scheme and host, no user, password, query or fragment, no lone "/" path.
std::optional<QString> normalizedURL(QStringView text);
// Stores one value into the fragment under the rules of its field and appends the evidence tag.
void assign(QStringView raw, Field field, CredentialFragment& fragment, const QString& evidence, bool decodeLiteral);

} // namespace CredentialFragmentParser
} // namespace tambrel
