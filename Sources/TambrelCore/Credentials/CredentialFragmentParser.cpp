/*
 * Reads login data out of copied text by fixed rules and keeps no state between calls.
 * parseRecords divides a JSON array or text with blank lines into candidates and passes each to
 * parse. There a JSON pass and a line pass store labelled values through field and assign, and
 * whole-text shapes such as an e-mail address or a password are tried afterwards. Evidence tags
 * record which rules applied, and a conflict tag makes parse reject the text. isInvalidDetection
 * applies some of the same tests to a finished suggestion.
 */
#include "Credentials/CredentialFragmentParser.h"

#include "Foundation/IcuRegex.h"
#include "Foundation/JsonCoding.h"
#include "Foundation/UnicodeText.h"
#include "Foundation/UrlReference.h"
#include "OneTimeCodes/OTPProvisioningParser.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <set>

#include <unicode/uchar.h>

namespace tambrel::CredentialFragmentParser {
namespace {

// Added when a user name, password or code is found twice with different values; parse looks for
// it at the end and drops the fragment.
const QString kConflictingFields = QStringLiteral("conflicting fields");
// CredentialCorrelationEngine.cpp recognizes this tag by its exact text, so both must change
// together.
const QString kStandaloneHexadecimal = QStringLiteral("standalone hexadecimal candidate");

// ---- Character tests ------------------------------------------------------------------------

bool isWhiteSpaceScalar(char32_t c)
{
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// Accepts letters of any script; combining marks are not in this category.
bool isLetter(char32_t c)
{
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}

// Any character with a Unicode numeric value counts, so '½' is a number here as well as '5'.
bool isNumber(char32_t c)
{
    return u_getNumericValue(static_cast<UChar32>(c)) != U_NO_NUMERIC_VALUE;
}

bool containsWhiteSpace(QStringView text)
{
    for (const char32_t c : text.toUcs4()) {
        if (isWhiteSpaceScalar(c)) {
            return true;
        }
    }
    return false;
}

// Rejects names made of punctuation alone, such as "---".
bool containsLetterOrNumber(QStringView text)
{
    const auto scalars = UnicodeText::leadingScalars(text);
    return std::any_of(scalars.begin(), scalars.end(), [](char32_t c) { return isLetter(c) || isNumber(c); });
}

// Trimming of tabs and space separators only (no line breaks).
QString trimmedOfWhiteSpace(QStringView text)
{
    const auto isSpace = [](QChar c) {
        return c == u'\t' || u_charType(c.unicode()) == U_SPACE_SEPARATOR;
    };
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && isSpace(text[b])) {
        ++b;
    }
    while (e > b && isSpace(text[e - 1])) {
        --e;
    }
    return text.sliced(b, e - b).toString();
}

// ---- Patterns ---------------------------------------------------------------------------------

const IcuRegex& mimeTypePattern()
{
    // Anchored at both ends: "text/plain" matches, while "text/plain; charset=utf-8" does not
    // because of its space.
    static const IcuRegex re(uR"re(^(?:application|text|image|audio|video|multipart)/[^\s]+$)re", IcuRegex::CaseInsensitive);
    return re;
}

const IcuRegex& validationMessagePattern()
{
    // Recognizes form messages such as "Password is required" or "Email must be", which would
    // otherwise pass for login values.
    static const IcuRegex re(
        uR"re(^(?:email|e-mail|username|user name|login|password|passwd|pwd|account)\s+(?:is (?:not (?:a )?valid|invalid|required|missing|incorrect)|cannot be|can't be|must (?:be|contain)|should (?:be|contain)|does not match)\b)re",
        IcuRegex::CaseInsensitive);
    return re;
}

const IcuRegex& drivePathPattern()
{
    // The slash is required: "C:/x" and "C:\x" match, "C:x" does not.
    static const IcuRegex re(uR"re(^[A-Za-z]:[\\/])re");
    return re;
}

const IcuRegex& webLinksPattern()
{
    // Stops at white space, brackets, double quotes, backticks and backslashes, so a link in
    // Markdown or in parentheses is captured without the closing sign.
    static const IcuRegex re(uR"re(https?://[^\s<>\[\]`"()\\]+)re", IcuRegex::CaseInsensitive);
    return re;
}

// The hash answers what a normalized label means; the list feeds the regular expression, which has
// to find labels as they are written, spaces included.
struct LabelTable
{
    QHash<QString, Field> fields;
    QStringList patternLabels; // the keys and the further labels, longest first
};

const LabelTable& labels()
{
    // Built once on first use; C++ makes the initialization of a local static thread-safe.
    static const LabelTable table = [] {
        LabelTable t;
        const std::pair<Field, std::vector<const char*>> byField[] = {
            {Field::service, {"site", "service", "app", "сайт", "сервис", "приложение", "seite", "dienst", "sitio"}},
            {Field::website,
             {"host", "url", "website", "ui", "uri", "link", "endpoint", "address", "адрес", "ссылка"}},
            {Field::username,
             {"user", "username", "login", "email", "u", "пользователь", "логин", "потребител", "benutzer", "usuario",
              "utilisateur"}},
            {Field::password,
             {"password", "passwd", "pass", "pwd", "p", "пароль", "парола", "passwort", "kennwort", "contraseña", "clave",
              "motdepasse"}},
            {Field::otp, {"o", "otp", "totp"}},
        };
        for (const auto& [field, words] : byField) {
            for (const char* word : words) {
                const QString label = QString::fromUtf8(word);
                t.fields.insert(label, field);
                t.patternLabels.push_back(label);
            }
        }
        // These go into the pattern only. field removes spaces and maps the joined forms, such as
        // "userid", by its own comparisons.
        for (const char* extra : {"user id", "account", "account name", "passcode", "user password", "service name",
                                  "site name"}) {
            t.patternLabels.push_back(QString::fromUtf8(extra));
        }
        // Alternation tries its branches in list order; this puts "username" ahead of "user" and
        // "u".
        std::stable_sort(t.patternLabels.begin(), t.patternLabels.end(), [](const QString& a, const QString& b) {
            return UnicodeText::characterCount(a) > UnicodeText::characterCount(b);
        });
        return t;
    }();
    return table;
}

const IcuRegex& labelledFieldsPattern()
{
    static const IcuRegex re = [] {
        QStringList alternatives;
        for (const QString& label : labels().patternLabels) {
            // Quoting with \Q and \E keeps characters of a label from acting as pattern syntax.
            alternatives.push_back(QStringLiteral("\\Q") + label + QStringLiteral("\\E"));
            // A label is found whichever canonically equivalent form the text writes it in; the
            // labels are composed, so their decomposed form is the only other one.
            if (const QString decomposed = label.normalized(QString::NormalizationForm_D); decomposed != label) {
                alternatives.push_back(QStringLiteral("\\Q") + decomposed + QStringLiteral("\\E"));
            }
        }
        // A label stands at the line start or after a separator, may be wrapped in Markdown marks
        // or quotes, and needs a colon or equals sign after it. Group 1 is the bare label. The
        // separators belong to the match, so in "user: bob; pass: x1" the second match starts at
        // the semicolon and the first value ends right after "bob".
        const QString pattern = QStringLiteral(R"((?:^|[;|,\t ]+)[*`_'"]*()") + alternatives.join(u'|') +
                                QStringLiteral(R"()[*`_'"]*\s*[:=：]\s*)");
        return IcuRegex(pattern, IcuRegex::CaseInsensitive);
    }();
    return re;
}

bool hasEvidence(const CredentialFragment& fragment, const QString& tag)
{
    return std::find(fragment.evidence.begin(), fragment.evidence.end(), tag) != fragment.evidence.end();
}

bool allValuesAbsent(const CredentialFragment& f)
{
    return !f.serviceName && !f.website && !f.username && !f.password && !f.otp;
}

std::optional<QString> hostOf(QStringView urlText)
{
    const std::optional<UrlReference> url = UrlReference::parse(urlText);
    if (!url || !url->host || url->host->isEmpty()) {
        return std::nullopt;
    }
    return url->host;
}

// The first value stays. A canonically equal repeat changes nothing, and a different one marks the
// fragment for rejection.
void assignExact(std::optional<QString>& slot, const QString& value, CredentialFragment& fragment)
{
    if (!slot) {
        slot = value;
    } else if (!UnicodeText::canonicallyEqual(*slot, value)) {
        fragment.evidence.push_back(kConflictingFields);
    }
}

// Positions (UTF-16) in `line` that stand inside an open quote, answered for increasing positions
// in one pass: a backslash makes the next character ordinary; outside a quote, a double quote,
// apostrophe or backtick opens one; inside, the same character closes it.
class QuoteScanner
{
public:
    explicit QuoteScanner(QStringView line) : m_line(line) {}

    // Whether the text before `position` leaves a quote open. Positions must not decrease.
    bool openBefore(qsizetype position)
    {
        // Continues where the previous call stopped, so all questions about a line cost a single
        // walk over it. This is why positions must not decrease.
        while (m_pos < position && m_pos < m_line.size()) {
            const QChar c = m_line[m_pos];
            if (m_escaped) {
                m_escaped = false;
            } else if (c == u'\\') {
                m_escaped = true;
            } else if (m_quote.isNull()) {
                if (c == u'"' || c == u'\'' || c == u'`') {
                    m_quote = c;
                }
            } else if (c == m_quote) {
                m_quote = QChar();
            }
            ++m_pos;
        }
        return !m_quote.isNull();
    }

private:
    QStringView m_line;
    qsizetype m_pos = 0;
    bool m_escaped = false;
    // Null while no quote is open.
    QChar m_quote;
};

// What the passes over the lines leave for the whole-text rules.
struct LinePassResult
{
    // A set, so the same normalized link on several lines counts once; parse uses a link only when
    // exactly one is left.
    std::set<QString> links;
    std::optional<QString> title;
};

// Cleans each line, tries it as a table row, then as labelled fields, and collects links. Field
// values go straight into the fragment, whereas links and the title are returned because parse can
// judge them only after every line has been read.
LinePassResult linePass(const QString& whole, CredentialFragment& fragment)
{
    LinePassResult result;
    const QStringList lines = UnicodeText::lines(whole);
    qsizetype continuations = 0;
    for (const QString& line : lines) {
        if (trimmedOfWhiteSpace(line).endsWith(u'\\')) {
            ++continuations;
        }
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = UnicodeText::trimmed(lines[i]);
        // A single trailing backslash may belong to a value and is kept. Two or more lines ending
        // in one are read as continued lines, so it is cut there, except on the last line.
        if (continuations > 1 && i != lines.size() - 1 && line.endsWith(u'\\')) {
            line.chop(1);
        }
        if (line.startsWith(u"- ") || line.startsWith(u"* ") || line.startsWith(u"> ")) {
            line.remove(0, 2);
        }
        if (line.isEmpty()) {
            continue;
        }

        if (line.size() >= 2 && line.startsWith(u'|') && line.endsWith(u'|')) {
            // "| user | bob |" gives the cells " user " and " bob ". A row with another number of
            // cells, or an unknown label, goes on to the label search.
            const QStringList cells = line.sliced(1, line.size() - 2).split(u'|');
            if (cells.size() == 2) {
                if (const std::optional<Field> f = field(cells[0])) {
                    assign(cells[1], *f, fragment, QStringLiteral("table field"), true);
                    continue;
                }
            }
        }

        std::vector<RegexMatch> kept;
        // Every label ends in ":", "=" or a full-width colon; lines without one cannot match.
        if (line.contains(u':') || line.contains(u'=') || line.contains(u'\uFF1A')) {
            QuoteScanner quotes(line);
            for (RegexMatch& match : labelledFieldsPattern().allMatches(line)) {
                // Drops labels inside a quoted value: in pass="a, user:b" the match for "user"
                // starts within the quote, so the password stays "a, user:b".
                if (!quotes.openBefore(match.start())) {
                    kept.push_back(std::move(match));
                }
            }
        }
        // In "my user: bob" the match starts at the space and "my" stands before it, so the line
        // is left. The link and title steps below are skipped for it too.
        if (!kept.empty() && kept.front().start() > 0 &&
            !UnicodeText::trimmed(QStringView(line).first(kept.front().start())).isEmpty()) {
            continue; // text before the first label: not a labelled line
        }
        bool namedPassword = false;
        for (size_t k = 0; k < kept.size(); ++k) {
            const QString label = kept[k].captured(line, 1);
            const std::optional<Field> f = field(label);
            if (!f) {
                continue;
            }
            namedPassword = namedPassword || *f == Field::password;
            // A value runs up to the next kept label, or to the end of the line for the last one.
            const qsizetype valueEnd = k + 1 < kept.size() ? kept[k + 1].start() : line.size();
            const QStringView value = QStringView(line).sliced(kept[k].end(), valueEnd - kept[k].end());
            assign(value, *f, fragment, QStringLiteral("label ") + UnicodeText::lowercased(label), true);
        }

        // On a line that names a password, a link may be part of the password, so it is not
        // collected as a website.
        if (!namedPassword) {
            for (const RegexMatch& link : webLinksPattern().allMatches(line)) {
                if (const std::optional<QString> url = normalizedURL(link.captured(line))) {
                    result.links.insert(*url);
                }
            }
        }

        // Only a short first line without a label, colon or equals sign can be a title. "# My
        // Bank" becomes "My Bank"; code fences and JSON objects are excluded.
        if (i == 0 && kept.empty() && !line.contains(u':') && !line.contains(u'=') &&
            !UnicodeText::hasMoreCharactersThan(line, 100) && !line.startsWith(u"```") && !line.startsWith(u'{')) {
            qsizetype b = 0;
            qsizetype e = line.size();
            const auto isTrimmed = [](QChar c) { return c == u'#' || c == u'*' || c == u' '; };
            while (b < e && isTrimmed(line[b])) {
                ++b;
            }
            while (e > b && isTrimmed(line[e - 1])) {
                --e;
            }
            const QString title = stripQuotes(QStringView(line).sliced(b, e - b));
            if (containsLetterOrNumber(title) && !looksLikePath(title) && !mimeTypePattern().matches(title)) {
                result.title = title;
            }
        }
    }
    return result;
}

// Reads only the top-level members of a JSON object. Nested objects, arrays and nulls are passed
// over, and text that is not a JSON object leaves the fragment unchanged, so parse can try this on
// any input.
void jsonObjectPass(const QString& whole, CredentialFragment& fragment)
{
    const std::optional<Json> document = parseJson(whole.toUtf8());
    if (!document || !document->is_object()) {
        return;
    }
    for (auto it = document->begin(); it != document->end(); ++it) {
        const QString key = UnicodeText::fromUtf8(it.key());
        const std::optional<Field> f = field(key);
        if (!f) {
            continue;
        }
        QString value;
        const Json& v = it.value();
        if (v.is_string()) {
            value = UnicodeText::fromUtf8(v.get_ref<const std::string&>());
        } else if (v.is_boolean()) {
            value = v.get<bool>() ? QStringLiteral("1") : QStringLiteral("0");
        } else if (v.is_number()) {
            // Numbers are taken as their JSON text, so a numeric password or user name becomes a
            // string.
            value = UnicodeText::fromUtf8(v.dump());
        } else {
            continue;
        }
        // The JSON parser has already removed the quoting, so quotes and commas left in the value
        // are its own and must not be stripped.
        assign(value, *f, fragment, QStringLiteral("structured ") + key, false);
    }
}

// Used to decide whether a block of text stands as a login by itself; a website can take the place
// of the service name.
bool isCompleteRecord(const CredentialFragment& f)
{
    return f.username && f.password && (f.serviceName || f.website);
}

} // namespace

// ---- Value rules ------------------------------------------------------------------------------

std::optional<Field> field(QStringView label)
{
    // Spellings meet in one key: "User_Name", "user-name" and a quoted "user name" all become
    // "username".
    QString key = UnicodeText::lowercased(stripQuotes(UnicodeText::trimmed(label)));
    key.remove(u'_').remove(u'-').remove(u' ').remove(u'.');
    // Labels are equal when canonically equivalent: the table holds composed (NFC) keys.
    key = UnicodeText::toNfc(key);
    const auto& table = labels().fields;
    if (auto it = table.find(key); it != table.end()) {
        return it.value();
    }
    // "userid/email" is not among the pattern's labels, so it can arrive only as a JSON key or a
    // table cell.
    if (key == u"userid" || key == u"userid/email" || key == u"account" || key == u"accountname") {
        return Field::username;
    }
    if (key == u"passcode" || key == u"userpassword") {
        return Field::password;
    }
    if (key == u"servicename" || key == u"sitename") {
        return Field::service;
    }
    return std::nullopt;
}

QString stripQuotes(QStringView text)
{
    // Empty text gives a null character, which fails the quote test first, so back() is not called
    // on it.
    const QChar first = text.isEmpty() ? QChar() : text.front();
    if ((first != u'"' && first != u'\'' && first != u'`') || text.back() != first) {
        return text.toString();
    }
    // The first and the last character (grapheme cluster) must each be the quote alone: a
    // combining mark after it makes another character.
    const std::vector<qsizetype> boundaries = UnicodeText::characterBoundaries(text);
    // The boundaries include both ends, so n characters give n + 1 entries. A quoted "ab" has 4
    // characters and boundaries 0 to 4, and passes. A lone quote is one character and is returned
    // as it is.
    const size_t characters = boundaries.size() - 1;
    if (characters > 1 && boundaries[1] == 1 && boundaries[characters - 1] == text.size() - 1) {
        return text.sliced(1, text.size() - 2).toString();
    }
    return text.toString();
}

QString sourceValue(QStringView raw)
{
    const QString trimmed = UnicodeText::trimmed(raw);
    // Handles a line copied from source code or JSON: a quoted value followed by a comma loses
    // both. An unquoted "secret," keeps its comma, which may belong to the value.
    if (trimmed.endsWith(u',')) {
        const QString beforeComma = trimmedOfWhiteSpace(QStringView(trimmed).chopped(1));
        const QString unquoted = stripQuotes(beforeComma);
        if (unquoted != beforeComma) {
            return unquoted;
        }
    }
    return stripQuotes(trimmed);
}

// Looks at the beginning only, so a password starting with "/" also counts as a path.
bool looksLikePath(QStringView text)
{
    return text.startsWith(u'/') || text.startsWith(u"./") || text.startsWith(u"../") || text.startsWith(u"~/") ||
           text.startsWith(u"\\\\") || drivePathPattern().matches(text);
}

bool isPlausibleHost(QStringView text)
{
    const QString host = UnicodeText::lowercased(text);
    if (UnicodeText::hasMoreCharactersThan(host, 253)) {
        return false;
    }
    // An inner dot is required, so "localhost" is refused.
    if (!host.contains(u'.') || host.contains(u' ') || host.startsWith(u'.') || host.endsWith(u'.')) {
        return false;
    }
    for (const QString& piece : host.split(u'.', Qt::SkipEmptyParts)) {
        if (UnicodeText::hasMoreCharactersThan(piece, 63) || piece.startsWith(u'-') || piece.endsWith(u'-')) {
            return false;
        }
        for (const char32_t c : UnicodeText::leadingScalars(piece)) {
            if (!(isLetter(c) || isNumber(c) || c == U'-')) {
                return false;
            }
        }
    }
    return true;
}

// Needs exactly one "@", something before it and a plausible host after it; a name at "localhost"
// is therefore no address here.
bool isEmail(QStringView text)
{
    if (UnicodeText::hasMoreCharactersThan(text, 254) || containsWhiteSpace(text)) {
        return false;
    }
    const QList<QStringView> pieces = text.split(u'@');
    return pieces.size() == 2 && !pieces[0].isEmpty() && isPlausibleHost(pieces[1]);
}

// Accepts 8 to 512 characters without white space that mix at least three of four kinds: lower
// case, upper case, number, other. "Summer2024" has three and passes; "summer2024" has two and
// fails.
bool looksLikePassword(QStringView text)
{
    if (!UnicodeText::hasMoreCharactersThan(text, 7) || UnicodeText::hasMoreCharactersThan(text, 512) ||
        containsWhiteSpace(text)) {
        return false;
    }
    if (UrlReference::leadingScheme(text)) {
        return false; // a letter-first word and a colon: read as a link, whatever follows
    }
    bool lower = false;
    bool upper = false;
    bool number = false;
    bool other = false;
    for (const char32_t c : UnicodeText::leadingScalars(text)) {
        const auto scalar = static_cast<UChar32>(c);
        lower = lower || u_hasBinaryProperty(scalar, UCHAR_LOWERCASE);
        upper = upper || u_hasBinaryProperty(scalar, UCHAR_UPPERCASE);
        number = number || isNumber(c);
        // A letter without case, as in many scripts, counts toward none of the four kinds.
        other = other || (!isLetter(c) && !isNumber(c));
    }
    return int(lower) + int(upper) + int(number) + int(other) >= 3;
}

// Accepts 32 to 512 hexadecimal digits that include both a decimal digit and a letter. At least
// eight different digits are needed, so "0a" repeated sixteen times is long enough but fails with
// two.
bool looksLikeHexadecimalCandidate(QStringView text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() < 32 || bytes.size() > 512) {
        return false;
    }
    bool digit = false;
    bool letter = false;
    std::set<char> distinct;
    for (const char b : bytes) {
        if (b >= '0' && b <= '9') {
            digit = true;
        } else if ((b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F')) {
            letter = true;
        } else {
            return false;
        }
        // Letters are lowered first, so "A" and "a" count as one digit.
        distinct.insert(static_cast<char>(b >= 'A' && b <= 'F' ? b - 'A' + 'a' : b));
    }
    return digit && letter && distinct.size() >= 8;
}

// Two to 254 characters without white space or slashes, which keeps paths and sentences out.
bool isPlausibleUsername(QStringView text)
{
    return UnicodeText::hasMoreCharactersThan(text, 1) && !UnicodeText::hasMoreCharactersThan(text, 254) &&
           !containsWhiteSpace(text) && !text.contains(u'/') && !text.contains(u'\\');
}

// Splits "bob:Summer2024" into user and password. Exactly one colon is allowed, "//" rules out
// links, and the second part has to pass the password shape test, so ordinary "word: word" text
// gives nothing.
std::optional<std::pair<QString, QString>> compactPair(QStringView text)
{
    if (text.contains(u'\n') || text.contains(u"//")) {
        return std::nullopt;
    }
    const QList<QStringView> pieces = text.split(u':');
    if (pieces.size() != 2) {
        return std::nullopt;
    }
    QString user = UnicodeText::trimmed(pieces[0]);
    QString password = UnicodeText::trimmed(pieces[1]);
    if (isPlausibleUsername(user) && !looksLikePath(password) && looksLikePassword(password)) {
        return std::make_pair(std::move(user), std::move(password));
    }
    return std::nullopt;
}

// Reduces a web link or bare host to a form in which spellings of one address agree: scheme and
// host in lower case, and no user information, query, fragment or lone "/" path. Other schemes and
// implausible hosts give nothing.
std::optional<QString> normalizedURL(QStringView text)
{
    QString candidate = stripQuotes(UnicodeText::trimmed(text));
    if (containsWhiteSpace(candidate)) {
        return std::nullopt;
    }
    // Only a bare host gets a scheme; a host followed by a path has none and is refused below.
    if (!candidate.contains(u"://") && isPlausibleHost(candidate)) {
        candidate.prepend(QStringLiteral("https://"));
    }
    std::optional<UrlReference> url = UrlReference::parse(candidate);
    if (!url || !url->scheme || !url->host) {
        return std::nullopt;
    }
    const QString scheme = url->scheme->toLower();
    if ((scheme != u"http" && scheme != u"https") || !isPlausibleHost(*url->host)) {
        return std::nullopt;
    }
    url->scheme = scheme;
    url->host = url->host->toLower();
    url->userInfo.reset();
    url->query.reset();
    url->fragment.reset();
    if (url->path == u"/") {
        url->path.clear();
    }
    return url->toString();
}

// Checks a value against the rules of its field and stores it. Leaving by return records no
// evidence, while break reaches the last line, which adds the tag. Callers set decodeLiteral for
// raw text, where quotes and a trailing comma still need removing.
void assign(QStringView raw, Field f, CredentialFragment& fragment, const QString& evidence, bool decodeLiteral)
{
    const QString value = decodeLiteral ? sourceValue(raw) : raw.toString();
    if (value.isEmpty() || UnicodeText::hasMoreCharactersThan(value, 1024)) {
        return;
    }
    switch (f) {
    case Field::service:
        if (!containsLetterOrNumber(value) || looksLikePath(value) || mimeTypePattern().matches(value)) {
            return;
        }
        // The first service or website is kept and a later, different one is ignored. Unlike a
        // second user name or password, it is no conflict.
        if (!fragment.serviceName) {
            fragment.serviceName = value;
        }
        // A service given as a link or bare host supplies the website as well.
        if (const std::optional<QString> url = normalizedURL(value); url && !fragment.website) {
            fragment.website = *url;
        }
        break;
    case Field::website: {
        // The link may sit inside other text, such as Markdown, so the first one found is used
        // instead of the whole value.
        const std::optional<RegexMatch> link = webLinksPattern().firstMatch(value);
        const QString candidate = link ? link->captured(value) : value;
        if (const std::optional<QString> url = normalizedURL(candidate)) {
            if (!fragment.website) {
                fragment.website = *url;
            }
        } else if (isPlausibleHost(value)) {
            if (!fragment.website) {
                fragment.website = QStringLiteral("https://") + UnicodeText::lowercased(value);
            }
        }
        break;
    }
    case Field::username:
        assignExact(fragment.username, value, fragment);
        break;
    case Field::password:
        assignExact(fragment.password, value, fragment);
        break;
    case Field::otp: {
        std::optional<OTPConfiguration> configuration;
        // A provisioning link brings its own issuer and account, and its first entry is taken.
        // Anything else is tried as a setup key with both left empty, which parse fills in later.
        if (UnicodeText::lowercased(value).startsWith(u"otpauth://")) {
            auto candidates = OTPProvisioningParser::parse(value);
            if (!candidates.ok() || candidates->empty()) {
                return;
            }
            configuration = candidates->front().configuration;
        } else {
            auto parsed = OTPProvisioningParser::parseSetupKey(value, QString(), QString());
            if (!parsed.ok()) {
                return;
            }
            configuration = std::move(parsed).value();
        }
        // Counter-based codes are not kept and leave no evidence.
        if (configuration->kind == OTPKind::hotp) {
            return;
        }
        if (!fragment.otp) {
            fragment.otp = std::move(configuration);
        } else if (!(*fragment.otp == *configuration)) {
            fragment.evidence.push_back(kConflictingFields);
        }
        break;
    }
    }
    fragment.evidence.push_back(evidence);
}

// ---- Parsing ----------------------------------------------------------------------------------

std::optional<CredentialFragment> parse(const QUuid& clipID, const QString& contentHash, Date capturedAt,
                                        const std::optional<QString>& sourceBundleIdentifier,
                                        const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    QString whole = UnicodeText::trimmed(*text);
    if (whole.isEmpty() || UnicodeText::hasMoreCharactersThan(whole, maximumCharacters)) {
        return std::nullopt;
    }
    // Removes a Markdown code fence: the whole opening line, with any language word on it, and the
    // three closing backticks.
    if (whole.startsWith(u"```") && whole.endsWith(u"```") && whole.contains(u'\n')) {
        whole = UnicodeText::trimmed(QStringView(whole).sliced(whole.indexOf(u'\n') + 1).chopped(3));
    }

    CredentialFragment fragment;
    fragment.clipID = clipID;
    fragment.contentHash = contentHash;
    fragment.capturedAt = capturedAt;
    fragment.sourceBundleIdentifier = sourceBundleIdentifier;

    // Runs before the line pass, which may then meet the same members again in a JSON object
    // written over several lines. sourceValue strips the quotes and comma there, so a plain value
    // repeats equally and raises no conflict.
    jsonObjectPass(whole, fragment);
    const LinePassResult lines = linePass(whole, fragment);
    // Whatever the structured passes stored already explains the text; the whole-value rules below
    // would only re-read a label and its value ("Login=Octo1", "pass=x@example.com") as an e-mail
    // address, a password or a user/password pair.
    const bool structuredPassStored = !allValuesAbsent(fragment);

    // Whole-text rules. A text that is itself the website is not read again as an e-mail address,
    // a password or a user/password pair either.
    const std::optional<QString> wholeAsURL = normalizedURL(whole);
    bool wholeIsWebsite = false;
    // With several different links, none is preferred and the website stays open.
    if (!fragment.website && lines.links.size() == 1) {
        fragment.website = *lines.links.begin();
        wholeIsWebsite = wholeAsURL && *wholeAsURL == *fragment.website;
    }
    // A title is a weak hint, so it names the service only if both a user name and a password were
    // found.
    if (fragment.username && fragment.password && lines.title && !fragment.serviceName) {
        fragment.serviceName = lines.title;
    }
    // Reached mainly by a bare host, since the line pass has already collected a full link.
    if (!fragment.website && wholeAsURL) {
        fragment.website = wholeAsURL;
        if (!fragment.serviceName) {
            fragment.serviceName = hostOf(*wholeAsURL);
        }
        fragment.evidence.push_back(QStringLiteral("standalone URL"));
        wholeIsWebsite = true;
    }
    if (!wholeIsWebsite && !structuredPassStored) {
        if (!fragment.username && isEmail(whole)) {
            fragment.username = whole;
            fragment.evidence.push_back(QStringLiteral("standalone email"));
        }
        // The hexadecimal test is the fallback for an otherwise empty fragment. Digits in one
        // letter case show only two kinds, fail the password shape and end up there; mixed-case
        // digits show three and count as an ordinary password.
        if (!fragment.password && !whole.contains(u':') && !looksLikePath(whole) && looksLikePassword(whole) &&
            !isEmail(whole)) {
            fragment.password = whole;
            fragment.evidence.push_back(QStringLiteral("standalone password shape"));
        } else if (allValuesAbsent(fragment) && looksLikeHexadecimalCandidate(whole)) {
            fragment.password = whole;
            fragment.evidence.push_back(kStandaloneHexadecimal);
        }
        // The password rule above refuses any colon, which leaves "bob:Summer2024" to this one.
        if (!fragment.username && !fragment.password) {
            if (auto pair = compactPair(whole)) {
                fragment.username = std::move(pair->first);
                fragment.password = std::move(pair->second);
                fragment.evidence.push_back(QStringLiteral("compact user/password pair"));
            }
        }
    }

    // Completion.
    if (!fragment.serviceName && fragment.website) {
        fragment.serviceName = hostOf(*fragment.website);
    }
    if (fragment.otp) {
        // Needs the completed service name, so it has to follow the step above.
        if (fragment.otp->issuer.isEmpty()) {
            fragment.otp->issuer = fragment.serviceName.value_or(QString());
        }
        if (fragment.otp->accountName.isEmpty()) {
            fragment.otp->accountName = fragment.username.value_or(QString());
        }
    }
    // The password is checked only when there is no user name. A form message in the checked field
    // rejects the whole text.
    const std::optional<QString>& checked = fragment.username ? fragment.username : fragment.password;
    if (checked && validationMessagePattern().matches(*checked)) {
        return std::nullopt;
    }
    // Conflicts are judged last, so a single contradictory value discards everything else that was
    // read.
    if (allValuesAbsent(fragment) || hasEvidence(fragment, kConflictingFields)) {
        return std::nullopt;
    }
    return fragment;
}

std::vector<CredentialFragment> parseRecords(const QUuid& clipID, const QString& contentHash, Date capturedAt,
                                             const std::optional<QString>& sourceBundleIdentifier,
                                             const QString& text)
{
    std::vector<CredentialFragment> result;
    if (UnicodeText::hasMoreCharactersThan(text, maximumCharacters)) {
        return result;
    }
    // An empty array also satisfies all_of, so "[]" returns no records and is not read as plain
    // text.
    if (const std::optional<Json> document = parseJson(text.toUtf8()); document && document->is_array() &&
        std::all_of(document->begin(), document->end(), [](const Json& e) { return e.is_object(); })) {
        size_t taken = 0;
        for (const Json& element : *document) {
            // At most 128 elements are examined; those that give no fragment count too.
            if (taken++ == 128) {
                break;
            }
            // Each object is written back to text so that parse can read it as a document of its
            // own.
            const std::optional<QString> elementText = UnicodeText::decodeUtf8(serializeJson(element));
            if (!elementText) {
                continue;
            }
            if (auto fragment = parse(clipID, contentHash, capturedAt, sourceBundleIdentifier, *elementText)) {
                result.push_back(std::move(*fragment));
            }
        }
        return result;
    }

    QString normalized = text;
    // Without this, blank lines in text with Windows line endings would not be found by the split
    // below.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList blocks = normalized.split(QStringLiteral("\n\n"));
    if (blocks.size() == 1) {
        // One block is the whole text: read it once.
        if (auto fragment = parse(clipID, contentHash, capturedAt, sourceBundleIdentifier, text)) {
            result.push_back(std::move(*fragment));
        }
        return result;
    }
    for (const QString& block : blocks) {
        // Only whole logins count as blocks, so notes between records are passed over.
        if (auto fragment = parse(clipID, contentHash, capturedAt, sourceBundleIdentifier, block);
            fragment && isCompleteRecord(*fragment)) {
            result.push_back(std::move(*fragment));
        }
    }
    // The split is accepted only if two or more blocks are whole logins. Otherwise the blank lines
    // may merely separate the parts of one login, and the text is read again as a whole.
    if (result.size() >= 2) {
        return result;
    }
    // Drops a single block result, which would otherwise be returned next to the fragment read
    // from the whole text.
    result.clear();
    if (auto fragment = parse(clipID, contentHash, capturedAt, sourceBundleIdentifier, text)) {
        result.push_back(std::move(*fragment));
    }
    return result;
}

// Applies the service and message tests again to a suggestion, whose values may have been joined
// from several fragments; sources are the texts to compare its password with.
bool isInvalidDetection(const PasswordSuggestion& suggestion, const QStringList& sources)
{
    if (suggestion.serviceName) {
        const QString& service = *suggestion.serviceName;
        if (!containsLetterOrNumber(service) || looksLikePath(service) || mimeTypePattern().matches(service)) {
            return true;
        }
    }
    if (suggestion.username && validationMessagePattern().matches(sourceValue(*suggestion.username))) {
        return true;
    }
    // A password shaped like a path is refused only if it makes up an entire source text. One that
    // was found behind a label is part of a longer text and stays.
    if (suggestion.password && looksLikePath(*suggestion.password)) {
        for (const QString& source : sources) {
            if (UnicodeText::canonicallyEqual(UnicodeText::trimmed(source), *suggestion.password)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace tambrel::CredentialFragmentParser
