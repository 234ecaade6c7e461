/*
 * Splits a URL or relative reference into its components, checks each against the RFC 3986
 * grammar, and writes them back as text. Parsing cuts the scheme off the front, then the fragment
 * and the query off the end, then the authority, and what remains is the path. Components are
 * stored still percent-encoded, and an absent one is kept apart from an empty one, so joining them
 * again restores the text. Decoding is a separate step that can fail by itself, and encoding
 * prepares raw text for use in a path or a query value.
 */
#include "Foundation/UrlReference.h"

#include "Foundation/UnicodeText.h"

#include <QList>

namespace tambrel {
namespace {

// ASCII only, unlike QChar::isLetter. The character tests below build on this, so a raw non-ASCII
// letter fails in every component and has to come as percent escapes.
bool isAlpha(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isHex(char16_t c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool isUnreserved(char16_t c)
{
    return isAlpha(c) || isDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~';
}

bool isSubDelim(char16_t c)
{
    switch (c) {
    case u'!': case u'$': case u'&': case u'\'': case u'(': case u')':
    case u'*': case u'+': case u',': case u';': case u'=':
        return true;
    default:
        return false;
    }
}

// Whether every character is allowed by `allowed` or starts a well-formed percent escape.
template <class Allowed>
bool validComponent(QStringView text, Allowed allowed)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'%') {
            // Both digits must lie inside the text: in "a%4" the escape starts at 1 and 1 + 2
            // reaches the size 3, so it is refused.
            if (i + 2 >= text.size() || !isHex(text[i + 1].unicode()) || !isHex(text[i + 2].unicode())) {
                return false;
            }
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

// Leaves out "%", because validComponent handles escapes before it asks the predicate.
bool isPchar(char16_t c)
{
    return isUnreserved(c) || isSubDelim(c) || c == u':' || c == u'@';
}

bool validScheme(QStringView s)
{
    if (s.isEmpty() || !isAlpha(s[0].unicode())) {
        return false;
    }
    for (QChar ch : s) {
        const char16_t c = ch.unicode();
        if (!(isAlpha(c) || isDigit(c) || c == u'+' || c == u'-' || c == u'.')) {
            return false;
        }
    }
    return true;
}

// dec-octet "." dec-octet "." dec-octet "." dec-octet, each 0 to 255 without leading zeros.
bool validIpv4(QStringView text)
{
    const QList<QStringView> octets = text.split(u'.');
    if (octets.size() != 4) {
        return false;
    }
    for (QStringView octet : octets) {
        // Three digits at most also keeps the sum below small: 999 is the largest value it can
        // reach.
        if (octet.isEmpty() || octet.size() > 3 || (octet.size() > 1 && octet[0] == u'0')) {
            return false;
        }
        int value = 0;
        for (QChar c : octet) {
            if (!isDigit(c.unicode())) {
                return false;
            }
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255) {
            return false;
        }
    }
    return true;
}

// IPv6address: eight 16-bit pieces of 1 to 4 hexadecimal digits, the last two of which may be
// written as an IPv4 address; one "::" stands for one or more zero pieces.
bool validIpv6(QStringView text)
{
    const qsizetype gap = text.indexOf(u"::");
    if (gap >= 0 && text.indexOf(u"::", gap + 1) >= 0) {
        return false; // a second "::", also overlapping as in ":::"
    }
    // The pieces on one side of the gap (or of the whole address); nothing when malformed.
    const auto countPieces = [](QStringView side, bool mayEndInIpv4) -> std::optional<int> {
        // An empty side is legal only next to a "::", as in "::1" or "fe80::". For an address
        // without a gap it gives 0 pieces, which fails the test for 8.
        if (side.isEmpty()) {
            return 0;
        }
        const QList<QStringView> groups = side.split(u':');
        int pieces = 0;
        for (qsizetype i = 0; i < groups.size(); ++i) {
            const QStringView group = groups[i];
            if (mayEndInIpv4 && i == groups.size() - 1 && group.contains(u'.')) {
                if (!validIpv4(group)) {
                    return std::nullopt;
                }
                // A dotted IPv4 tail fills 32 bits, the room of two 16-bit pieces.
                pieces += 2;
                continue;
            }
            // An empty group comes from a stray single colon at either end of a side, as in
            // "1:2:".
            if (group.isEmpty() || group.size() > 4) {
                return std::nullopt;
            }
            for (QChar c : group) {
                if (!isHex(c.unicode())) {
                    return std::nullopt;
                }
            }
            ++pieces;
        }
        return pieces;
    };
    if (gap < 0) {
        const std::optional<int> pieces = countPieces(text, true);
        return pieces && *pieces == 8;
    }
    const QStringView before = text.first(gap);
    const QStringView after = text.sliced(gap + 2);
    // Only the end of the whole address may be dotted, so the part before the gap may not be.
    const std::optional<int> head = countPieces(before, false);
    const std::optional<int> tail = countPieces(after, true);
    return head && tail && *head + *tail <= 7;
}

bool validIpLiteral(QStringView inner)
{
    if (inner.isEmpty()) {
        return false;
    }
    if (inner[0] == u'v' || inner[0] == u'V') {
        // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
        const qsizetype dot = inner.indexOf(u'.');
        // A position below 2 covers both a missing dot (-1) and a dot right after the "v" with no
        // digit between them.
        if (dot < 2 || dot == inner.size() - 1) {
            return false;
        }
        for (qsizetype i = 1; i < dot; ++i) {
            if (!isHex(inner[i].unicode())) {
                return false;
            }
        }
        for (qsizetype i = dot + 1; i < inner.size(); ++i) {
            const char16_t c = inner[i].unicode();
            if (!(isUnreserved(c) || isSubDelim(c) || c == u':')) {
                return false;
            }
        }
        return true;
    }
    return validIpv6(inner);
}

// Fills the user info, host and port of `out`. Fields may already be set when it returns false, so
// the caller must then drop `out`.
bool parseAuthority(QStringView authority, UrlReference& out)
{
    QStringView hostPort = authority;
    // The first "@" ends the user info. A second one falls into the host part, where it is not
    // allowed, so the authority is refused.
    const qsizetype at = authority.indexOf(u'@');
    if (at >= 0) {
        const QStringView userInfo = authority.first(at);
        if (!validComponent(userInfo, [](char16_t c) { return isUnreserved(c) || isSubDelim(c) || c == u':'; })) {
            return false;
        }
        out.userInfo = userInfo.toString();
        hostPort = authority.sliced(at + 1);
    }
    QStringView host = hostPort;
    std::optional<QStringView> port;
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0 || !validIpLiteral(hostPort.sliced(1, close - 1))) {
            return false;
        }
        // The host keeps its brackets, so toString can write it back without knowing that it is an
        // IP literal.
        host = hostPort.first(close + 1);
        const QStringView rest = hostPort.sliced(close + 1);
        if (!rest.isEmpty()) {
            if (rest[0] != u':') {
                return false;
            }
            port = rest.sliced(1);
        }
    } else {
        // With the last colon taken as the port's, any earlier one stays in the host and fails its
        // check: "a:b:80" leaves "a:b".
        const qsizetype colon = hostPort.lastIndexOf(u':');
        if (colon >= 0) {
            host = hostPort.first(colon);
            port = hostPort.sliced(colon + 1);
        }
        if (!validComponent(host, [](char16_t c) { return isUnreserved(c) || isSubDelim(c); })) {
            return false;
        }
    }
    if (port) {
        for (QChar c : *port) {
            if (!isDigit(c.unicode())) {
                return false;
            }
        }
        // An empty port is accepted and kept as present: "host:" gives a port of "", and toString
        // writes the colon again.
        out.port = port->toString();
    }
    out.host = host.toString();
    return true;
}

} // namespace

std::optional<UrlReference> UrlReference::parse(QStringView text)
{
    // Split as RFC 3986 appendix B does, then check each component against the grammar.
    UrlReference ref;
    QStringView rest = text;
    const qsizetype schemeEnd = rest.indexOf(u':');
    // A colon ends a scheme only when it comes before the first "/", "?" or "#". In "a/b:c" the
    // colon is at 3 and the slash at 1, so there is no scheme and the colon belongs to the path.
    const qsizetype firstDelimiter = [&] {
        for (qsizetype i = 0; i < rest.size(); ++i) {
            const char16_t c = rest[i].unicode();
            if (c == u'/' || c == u'?' || c == u'#') {
                return i;
            }
        }
        return rest.size();
    }();
    if (schemeEnd > 0 && schemeEnd < firstDelimiter) {
        const QStringView scheme = rest.first(schemeEnd);
        if (!validScheme(scheme)) {
            return std::nullopt; // a colon in the first segment of a relative path is not allowed either
        }
        ref.scheme = scheme.toString();
        rest = rest.sliced(schemeEnd + 1);
    } else if (schemeEnd == 0) {
        return std::nullopt;
    }

    // The fragment has to go first: it may itself hold "?" and "/", which would otherwise be taken
    // for the start of a query or a path.
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        const QStringView fragment = rest.sliced(hash + 1);
        if (!validComponent(fragment, [](char16_t c) { return isPchar(c) || c == u'/' || c == u'?'; })) {
            return std::nullopt;
        }
        ref.fragment = fragment.toString();
        rest = rest.first(hash);
    }
    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        const QStringView query = rest.sliced(question + 1);
        if (!validComponent(query, [](char16_t c) { return isPchar(c) || c == u'/' || c == u'?'; })) {
            return std::nullopt;
        }
        ref.query = query.toString();
        rest = rest.first(question);
    }
    if (rest.startsWith(u"//")) {
        const QStringView afterSlashes = rest.sliced(2);
        qsizetype pathStart = afterSlashes.indexOf(u'/');
        if (pathStart < 0) {
            pathStart = afterSlashes.size();
        }
        if (!parseAuthority(afterSlashes.first(pathStart), ref)) {
            return std::nullopt;
        }
        rest = afterSlashes.sliced(pathStart);
    }
    if (!validComponent(rest, [](char16_t c) { return isPchar(c) || c == u'/'; })) {
        return std::nullopt;
    }
    if (!ref.scheme && !ref.hasAuthority()) {
        // path-noscheme: the first segment of a relative path holds no colon.
        const qsizetype slash = rest.indexOf(u'/');
        if (rest.first(slash < 0 ? rest.size() : slash).contains(u':')) {
            return std::nullopt;
        }
    }
    ref.path = rest.toString();
    return ref;
}

// Looks only at what stands before the first colon, so it also answers for text that parse would
// refuse further on. The result is a view into `text` and must not outlive it.
std::optional<QStringView> UrlReference::leadingScheme(QStringView text)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon <= 0 || !validScheme(text.first(colon))) {
        return std::nullopt;
    }
    return text.first(colon);
}

std::optional<QString> UrlReference::percentDecode(QStringView text)
{
    if (!text.contains(u'%')) {
        return text.toString();
    }
    // Escapes stand for bytes, not characters, so the bytes are gathered first and decoded as one
    // UTF-8 text: "%C3%A9" becomes C3 A9 and then "é", while "%C3" alone gives nothing.
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') {
            continue;
        }
        if (i + 2 >= text.size() || !isHex(text[i + 1].unicode()) || !isHex(text[i + 2].unicode())) {
            return std::nullopt;
        }
        bytes += text.sliced(runStart, i - runStart).toUtf8();
        bytes += static_cast<char>(text.sliced(i + 1, 2).toUInt(nullptr, 16));
        // Stops on the last digit, and the loop's own step passes it. In "a%20b" the escape at 1
        // moves `i` to 3, and the next plain run starts at 4.
        i += 2;
        runStart = i + 1;
    }
    bytes += text.sliced(runStart).toUtf8();
    return UnicodeText::decodeUtf8(bytes);
}

// No query and an empty one both give an empty list; one piece that cannot be decoded fails the
// whole call. A "+" stays a plus and is not read as a space.
std::optional<std::vector<UrlReference::QueryItem>> UrlReference::queryItems() const
{
    std::vector<QueryItem> items;
    if (!query || query->isEmpty()) {
        return items;
    }
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of its name or
    // value.
    for (QStringView piece : QStringView(*query).split(u'&')) {
        // Only the first "=" separates: "a=b=c" has the value "b=c". A piece without one has no
        // value, whereas "a=" has an empty value.
        const qsizetype eq = piece.indexOf(u'=');
        QueryItem item;
        const std::optional<QString> name = percentDecode(eq < 0 ? piece : piece.first(eq));
        if (!name) {
            return std::nullopt;
        }
        item.name = *name;
        if (eq >= 0) {
            item.value = percentDecode(piece.sliced(eq + 1));
            if (!item.value) {
                return std::nullopt;
            }
        }
        items.push_back(std::move(item));
    }
    return items;
}

// An escaped "%2F" becomes a plain "/" here, so code that needs the path's segments must split
// `path` before decoding it.
std::optional<QString> UrlReference::decodedPath() const
{
    return percentDecode(path);
}

QString UrlReference::toString() const
{
    QString out;
    if (scheme) {
        out += *scheme + u':';
    }
    // The host decides whether there is an authority: without it, user info and port are not
    // written either.
    if (host) {
        out += QStringLiteral("//");
        if (userInfo) {
            out += *userInfo + u'@';
        }
        out += *host;
        if (port) {
            out += u':' + *port;
        }
    }
    out += path;
    if (query) {
        out += u'?' + *query;
    }
    if (fragment) {
        out += u'#' + *fragment;
    }
    return out;
}

// Works on the UTF-8 bytes of `text`, which must be raw text: a "%" is escaped too, so "50%"
// becomes "50%25" and text already encoded would be encoded twice.
QString UrlReference::percentEncode(QStringView text, Component component)
{
    const auto allowed = [component](char c) {
        // Going through unsigned char keeps bytes from 0x80 up at their own value where char is
        // signed; none of them is allowed, so each is escaped.
        const char16_t u = static_cast<unsigned char>(c);
        if (isUnreserved(u)) {
            return true;
        }
        switch (component) {
        case Component::path:
            return isSubDelim(u) || u == u':' || u == u'@' || u == u'/';
        case Component::queryValue:
            // "&" and "=" would break the value apart in queryItems, and many form decoders read
            // "+" as a space, so these three are escaped although the grammar allows them in a
            // query.
            return (isSubDelim(u) && u != u'&' && u != u'=' && u != u'+') || u == u':' || u == u'@' || u == u'/' ||
                   u == u'?';
        }
        return false;
    };
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char c : text.toUtf8()) {
        if (allowed(c)) {
            out += QLatin1Char(c);
        } else {
            const auto b = static_cast<unsigned char>(c);
            out += u'%';
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0xF]);
        }
    }
    return out;
}

} // namespace tambrel
