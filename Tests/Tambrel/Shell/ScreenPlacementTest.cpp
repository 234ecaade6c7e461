#include "Shell/ScreenPlacement.h"

#include <QCoreApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <ostream>

// Rectangles in failure messages (found by argument lookup, so beside QRect).
inline void PrintTo(const QRect& rect, std::ostream* os)
{
    *os << rect.x() << ',' << rect.y() << ' ' << rect.width() << 'x' << rect.height();
}

namespace tambrel {
namespace {

// Two monitors side by side (the left one primary, with a panel at the top), and a third above
// the right one, smaller.
const QRect left(0, 27, 1920, 1053);
const QRect right(1920, 0, 2560, 1440);
const QRect above(2240, -1080, 1280, 1080);

TEST(ScreenPlacementTest, TheWorkAreaIsTheScreenThatHoldsThePointerElseTheNearestOne)
{
    struct Case
    {
        const char* name;
        QList<QRect> screens;
        QPoint pointer;
        QRect expected;
    };
    const Case cases[] = {
        {"pointer on the primary", {left, right}, {400, 600}, left},
        {"pointer on the second screen", {left, right}, {3000, 100}, right},
        {"the second screen listed first", {right, left}, {100, 900}, left},
        {"pointer on the first pixel of the second", {left, right}, {1920, 500}, right},
        {"pointer on the last pixel of the first", {left, right}, {1919, 500}, left},
        {"pointer above both, nearest the right", {left, right, above}, {3000, -10}, above},
        {"pointer in the primary's panel strip", {left, right}, {100, 5}, left},
        {"pointer past the right edge", {left, right}, {9000, 700}, right},
        {"one screen", {left}, {5000, 5000}, left},
        {"no screen", {}, {10, 10}, QRect()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScreenPlacement::workArea(c.screens, c.pointer), c.expected) << c.name;
    }
}

TEST(ScreenPlacementTest, AWindowStandsCentredAndWhollyInsideItsArea)
{
    struct Case
    {
        const char* name;
        QSize size;
        QRect area;
        int lift;
        QRect expected;
    };
    const Case cases[] = {
        {"centred on the second screen", {720, 560}, right, 0, QRect(1920 + 920, 440, 720, 560)},
        {"lifted 35 above the middle", {720, 560}, right, 35, QRect(1920 + 920, 405, 720, 560)},
        {"a lift past the top stops at the top", {720, 1000}, left, 200, QRect(600, 27, 720, 1000)},
        {"larger than the area: shrunk to it", {3000, 2000}, left, 0, left},
        {"on a screen above the primary", {640, 580}, above, 0, QRect(2240 + 320, -1080 + 251, 640, 580)},
    };
    for (const Case& c : cases) {
        const QRect frame = ScreenPlacement::centred(c.size, c.area, c.lift);
        EXPECT_EQ(frame, c.expected) << c.name;
        EXPECT_TRUE(c.area.contains(frame)) << c.name;
    }
}

// A window shown for the first time (the About window) takes the size of its layout only as it is
// shown: it is centred at that size, not at the size it had before.
TEST(ScreenPlacementTest, AWindowShownTheFirstTimeStandsCentredAtItsLaidOutSize)
{
    const QRect area = ScreenPlacement::currentWorkArea();
    ASSERT_FALSE(area.isEmpty());
    for (const QSize content : {QSize(300, 180), QSize(700, 520)}) {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* inside = new QWidget(&window);
        inside->setFixedSize(content);
        layout->addWidget(inside);
        ScreenPlacement::centreOnWorkArea(window);
        window.show();
        QCoreApplication::processEvents();
        // The frame the window manager adds is known only once the window is shown: up to half of
        // it is left over.
        const QSize frame = window.frameGeometry().size() - window.geometry().size();
        EXPECT_LE((window.frameGeometry().center() - area.center()).manhattanLength(),
                  2 + (frame.width() + frame.height()) / 2)
            << content.width() << 'x' << content.height() << ": " << window.frameGeometry().center().x()
            << ',' << window.frameGeometry().center().y() << " in " << area.center().x() << ','
            << area.center().y();
    }
}

} // namespace
} // namespace tambrel
