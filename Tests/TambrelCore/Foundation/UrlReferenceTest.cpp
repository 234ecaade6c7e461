/*
 * Checks a URL parser that splits a reference into raw parts, refuses text outside the grammar,
 * and decodes percent escapes when a decoding method is called. The tests go from parsing whole
 * references to bracketed hosts, then to query items, and end by encoding text and reading it back
 * through the same parser. Parts stay undecoded in the parsed object, so separators can be told
 * from escaped characters.
 */
#include "Foundation/UrlReference.h"

#include <gtest/gtest.h>

using namespace tambrel;

TEST(UrlReferenceTest, SplitsValidReferences)
{
    // The path holds %40 and the query both + and %20, to show that the fields keep the spelling
    // of the input and that toString can rebuild it exactly.
    auto u = UrlReference::parse(u"otpauth://totp/Example:alice%40example.com?secret=JBSW&issuer=Ex+a%20mple#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, QStringLiteral("otpauth"));
    EXPECT_EQ(u->host, QStringLiteral("totp"));
    EXPECT_EQ(u->path, QStringLiteral("/Example:alice%40example.com"));
    EXPECT_EQ(u->decodedPath(), QStringLiteral("/Example:alice@example.com"));
    EXPECT_EQ(u->query, QStringLiteral("secret=JBSW&issuer=Ex+a%20mple"));
    EXPECT_EQ(u->fragment, QStringLiteral("frag"));
    EXPECT_EQ(u->toString(), QStringLiteral("otpauth://totp/Example:alice%40example.com?secret=JBSW&issuer=Ex+a%20mple#frag"));

    auto full = UrlReference::parse(u"https://bob:pw@[2001:db8::1]:8443/a/b");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->userInfo, QStringLiteral("bob:pw"));
    EXPECT_EQ(full->host, QStringLiteral("[2001:db8::1]"));
    EXPECT_EQ(full->port, QStringLiteral("8443"));

    // Edge cases that count as valid: an empty reference, a port left empty after its colon, and
    // a/b:c, where the slash before the colon rules out a scheme.
    for (const char16_t* ok : {u"mailto:a@b.c", u"example.com", u"", u"/abs/path", u"a/b:c", u"file:///tmp/x",
                               u"http://host:", u"?q", u"#f", u"urn:isbn:0451450523", u"HTTP://EXAMPLE.COM"}) {
        EXPECT_TRUE(UrlReference::parse(ok).has_value()) << QString::fromUtf16(ok).toStdString();
    }
}

TEST(UrlReferenceTest, RefusesWhatTheGrammarRefuses)
{
    // Among these are escapes with too few or wrong digits, an unclosed bracket, a second @ before
    // the host, and characters such as é that have to be escaped first.
    for (const char16_t* bad : {u"http://exa mple.com", u"http://a/%zz", u"http://a/%4", u"1http://a", u":x",
                                u"a:b:c/d e", u"http://[::1", u"http://a:80x/", u"http://a@b@c/", u"http://a/\u00E9",
                                u"http://a/<x>", u"x y", u"ab:c\nd", u"http://a/?q=\"", u"http://[zz::1]/"}) {
        EXPECT_FALSE(UrlReference::parse(bad).has_value()) << QString::fromUtf16(bad).toStdString();
    }
    // A colon in the first segment of a relative path would read as a scheme.
    EXPECT_FALSE(UrlReference::parse(u"1a:b").has_value());
}

TEST(UrlReferenceTest, BracketedHostsFollowTheAddressGrammar)
{
    struct Case
    {
        const char16_t* host;
        bool valid;
    };
    const Case cases[] = {
        {u"::", true},
        {u"::1", true},
        {u"1::", true},
        {u"1:2:3:4:5:6:7:8", true},
        {u"1:2:3:4:5:6:7::", true},
        {u"::2:3:4:5:6:7:8", true},
        {u"2001:DB8::abcd", true},
        {u"::ffff:192.168.0.255", true},
        {u"1:2:3:4:5:6:1.2.3.4", true},
        {u"::0.0.0.0", true},
        {u"v1.x", true},
        {u"vF.a:b!", true},
        {u"1::2::3", false},            // two gaps
        {u"12345::1", false},           // a piece of five digits
        {u"::1.2", false},              // not a dotted quad
        {u"::ffff:192.168.0.256", false}, // an octet above 255
        {u"::ffff:192.168.00.1", false},  // a leading zero
        {u"1:2:3:4:5:6:7", false},      // seven pieces, no gap
        {u"1:2:3:4:5:6:7:8:9", false},  // nine pieces
        {u"1:2:3:4:5:6:7:8::", false},  // a gap beside eight pieces
        {u"1:2:3:4:5:6:7:1.2.3.4", false},
        {u":::", false},
        {u":1::2", false},
        {u"1::2:", false},
        {u"1.2.3.4::", false},          // the dotted quad only at the end
        {u"1.2.3.4", false},            // not inside brackets
        {u"::1%25eth0", false},
        {u"v.x", false},
        {u"v1.", false},
        {u"", false},
    };
    for (const Case& c : cases) {
        const QString url = QStringLiteral("http://[") + QString::fromUtf16(c.host) + QStringLiteral("]/");
        EXPECT_EQ(UrlReference::parse(url).has_value(), c.valid) << url.toStdString();
    }
}

TEST(UrlReferenceTest, QueryItemsSplitAtAmpersandThenFirstEquals)
{
    auto u = UrlReference::parse(u"x://h/?a=1&b&c=&d=e=f&%C3%A9=%E2%82%AC&&g=%2B");
    ASSERT_TRUE(u);
    auto items = u->queryItems();
    ASSERT_TRUE(items);
    using Q = UrlReference::QueryItem;
    // Splitting comes before decoding. b without an equals sign has no value, c= has an empty one,
    // and the && leaves an item with an empty name.
    const std::vector<Q> expected = {
        {QStringLiteral("a"), QStringLiteral("1")},
        {QStringLiteral("b"), std::nullopt},
        {QStringLiteral("c"), QString(QStringLiteral(""))},
        {QStringLiteral("d"), QStringLiteral("e=f")},
        {QString::fromUtf8("é"), QString::fromUtf8("€")},
        {QString(), std::nullopt},
        {QStringLiteral("g"), QStringLiteral("+")},
    };
    EXPECT_EQ(*items, expected);
    EXPECT_EQ(items->at(1).value, std::nullopt);
    EXPECT_EQ(items->at(2).value, QString(""));

    // A missing query and an empty one both give an empty list, not a failure.
    EXPECT_TRUE(UrlReference::parse(u"x://h")->queryItems()->empty());
    EXPECT_TRUE(UrlReference::parse(u"x://h?")->queryItems()->empty());
    // An escape that is not UTF-8 fails the whole list.
    EXPECT_FALSE(UrlReference::parse(u"x://h?a=%FF")->queryItems().has_value());
    EXPECT_FALSE(UrlReference::percentDecode(u"%C3").has_value());
    EXPECT_FALSE(UrlReference::percentDecode(u"100%").has_value());
    // Decoding runs once: %25 becomes a percent sign, and the resulting %41 is not decoded again
    // to A.
    EXPECT_EQ(UrlReference::percentDecode(u"%2541"), QStringLiteral("%41"));
}

TEST(UrlReferenceTest, EncodingReadsBack)
{
    // Holds characters that would split or end a query value if left bare, such as &, # and %, so
    // the value survives only if they are escaped.
    const QString value = QString::fromUtf8("a b&c=d+e/f?g:h@i#j%k€");
    const QString encoded = UrlReference::percentEncode(value, UrlReference::Component::queryValue);
    auto u = UrlReference::parse(QStringLiteral("x://h/?v=") + encoded);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->queryItems()->at(0).value, value);
    // In a path the slash and colon stay, while the space becomes %20 and the percent sign %25. A
    // bare %c would not be a valid escape.
    const QString path = UrlReference::percentEncode(QString::fromUtf8("/Iss uer:ac%c"), UrlReference::Component::path);
    EXPECT_EQ(path, QStringLiteral("/Iss%20uer:ac%25c"));
    EXPECT_EQ(UrlReference::parse(QStringLiteral("x://h") + path)->decodedPath(), QString::fromUtf8("/Iss uer:ac%c"));
}
