#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace tambrel {

// A URI reference split into its components by the strict grammar of RFC 3986. Only ASCII text
// that follows the grammar parses; percent escapes must be well formed. Components are kept as
// written (still percent-encoded); the decoding helpers say when an escape does not decode to
// UTF-8. A plain value type; pure and thread-safe.
struct UrlReference
{
    std::optional<QString> scheme;   // as written, without ":"
    std::optional<QString> userInfo; // without "@"; only with an authority
    std::optional<QString> host;     // present exactly when there is an authority ("//")
    std::optional<QString> port;     // digits as written (may be empty after ":")
    QString path;
    std::optional<QString> query;    // without "?"
    std::optional<QString> fragment; // without "#"

    bool hasAuthority() const { return host.has_value(); }

    // One item of the query: split at "&", then at the first "=". "x" has no value, "x=" an
    // empty one. Names and values are percent-decoded.
    struct QueryItem
    {
        QString name;
        std::optional<QString> value;
        bool operator==(const QueryItem&) const = default;
    };

    // Nothing when the text is not a URI reference.
    static std::optional<UrlReference> parse(QStringView text);

    // The items of the query (none without a query or with an empty one); nothing when an escape
    // does not decode to UTF-8.
    std::optional<std::vector<QueryItem>> queryItems() const;

    // The percent-decoded path; nothing when an escape does not decode to UTF-8.
    std::optional<QString> decodedPath() const;

    // The scheme the text starts with: a letter, then letters, digits, "+", "-" or ".", up to the
    // first ":". Only the shape counts; the rest of the text need not be a valid reference.
    static std::optional<QStringView> leadingScheme(QStringView text);

    // Reassembles the reference from its components.
    QString toString() const;

    // Decodes percent escapes; nothing when an escape is malformed or the bytes are not UTF-8.
    static std::optional<QString> percentDecode(QStringView text);

    // What may stay unescaped when encoding one component.
    enum class Component
    {
        path,       // unreserved, sub-delims, ":", "@", "/"
        queryValue, // unreserved and sub-delims except "&", "=", "+", plus ":", "@", "/", "?"
    };
    // Percent-encodes the UTF-8 bytes of `text` that the component does not allow as they are.
    static QString percentEncode(QStringView text, Component component);

    bool operator==(const UrlReference&) const = default;
};

} // namespace tambrel
