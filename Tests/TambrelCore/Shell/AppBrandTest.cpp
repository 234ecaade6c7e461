/*
 * Checks how an app bundle path is turned into its renamed destination, and how the path helpers
 * and distribution kinds behave. The relocation test runs a table of path, bundle identifier and
 * display name, and an empty result means the bundle stays where it is. The second test pins down
 * the path splitting and the text form of each distribution kind.
 */
#include "Shell/AppBrand.h"
#include "Shell/DistributionKind.h"

#include <gtest/gtest.h>

using namespace tambrel;

TEST(AppBrandTest, RelocationDestination)
{
    const std::optional<QString> id = QStringLiteral("com.pelgrove.Tambrel");
    const std::optional<QString> harnix = QStringLiteral("Harnix");
    const std::optional<QString> none;
    struct Case
    {
        QString path;
        std::optional<QString> identifier;
        std::optional<QString> displayName;
        std::optional<QString> destination;
    };
    // A move needs an absolute path whose last component is one of the recognised bundle names,
    // the expected identifier, and a new display name. The parent folder is kept and the last
    // component is replaced, so /home/u/Apps/Tambrel.app becomes /home/u/Apps/Harnix.app. A
    // trailing slash does not matter, but a path into the bundle gives no destination.
    const Case cases[] = {
        {"/Applications/Tambrel.app", id, harnix, "/Applications/Harnix.app"},
        {"/Applications/Wistral.app", id, harnix, "/Applications/Harnix.app"},
        {"/Applications/Dorvane.app/", id, harnix, "/Applications/Harnix.app"},
        {"/home/u/Apps/Tambrel.app", id, harnix, "/home/u/Apps/Harnix.app"},
        {"/Tambrel.app", id, harnix, "/Harnix.app"},
        {"/Applications/Harnix.app", id, harnix, none},  // already under the current name
        {"/Applications/tambrel.app", id, harnix, none}, // names compare exactly
        {"/Applications/Other.app", id, harnix, none},
        {"Applications/Tambrel.app", id, harnix, none}, // not an absolute path
        {"", id, harnix, none},
        {"/Applications/Tambrel.app", none, harnix, none},
        {"/Applications/Tambrel.app", QStringLiteral("com.pelgrove.Other"), harnix, none},
        {"/Applications/Tambrel.app", id, none, none},
        {"/Applications/Tambrel.app", id, QStringLiteral("Tambrel"), none}, // an earlier release
        {"/Applications/Tambrel.app/Contents", id, harnix, none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppBrand::relocationDestination(c.path, c.identifier, c.displayName), c.destination)
            << c.path.toStdString();
    }
}

TEST(AppBrandTest, PathPartsAndDistributionKinds)
{
    // Trailing and doubled slashes count as separators and not as empty components, and the parent
    // of a top-level item is the root itself.
    EXPECT_EQ(AppBrand::lastPathComponent(u"/a/b.app/"), QStringLiteral("b.app"));
    EXPECT_EQ(AppBrand::parentPath(u"/a/b.app/"), QStringLiteral("/a"));
    EXPECT_EQ(AppBrand::parentPath(u"/b.app"), QStringLiteral("/"));
    EXPECT_EQ(AppBrand::parentPath(u"/a//b.app"), QStringLiteral("/a"));
    for (DistributionKind kind : DistributionKinds::allCases) {
        EXPECT_EQ(DistributionKinds::fromRawValue(DistributionKinds::rawValue(kind)), kind);
    }
    EXPECT_EQ(DistributionKinds::rawValue(DistributionKind::internalDevelopment),
              QStringLiteral("internalDevelopment"));
    // Raw values are case-sensitive and unknown text gives no kind, with no fallback.
    EXPECT_EQ(DistributionKinds::fromRawValue(u"Direct"), std::nullopt);
}
