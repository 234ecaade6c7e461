#include "Shell/FocusNavigation.h"

#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

// A window with a button that turns itself off while it works, a destructive button after it in
// the chain, and a field to move to.
struct BusyWindow
{
    BusyWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        work = new QPushButton(QStringLiteral("Export"), &window);
        clear = new QPushButton(QStringLiteral("Clear"), &window);
        other = new QPushButton(QStringLiteral("Other"), &window);
        for (QWidget* control : {static_cast<QWidget*>(work), static_cast<QWidget*>(clear), static_cast<QWidget*>(other)}) {
            layout->addWidget(control);
        }
        window.show();
        QApplication::setActiveWindow(&window);
        window.activateWindow();
        work->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
    }

    QWidget window;
    QPushButton* work = nullptr;
    QPushButton* clear = nullptr;
    QPushButton* other = nullptr;
};

} // namespace

// While a busy control is off, the keyboard stays with its window (not on the next control), and
// comes back to it when it is on again, unless the user moved it meanwhile.
TEST(FocusNavigationTest, AControlOffForItsWorkKeepsTheKeyboardInItsWindowAndHasItBack)
{
    {
        BusyWindow busy;
        ASSERT_EQ(busy.window.focusWidget(), busy.work);
        FocusNavigation::setEnabledKeepingFocus(busy.work, false);
        EXPECT_FALSE(busy.work->isEnabled());
        EXPECT_EQ(busy.window.focusWidget(), &busy.window) << "the keyboard passed on to the next control";
        FocusNavigation::setEnabledKeepingFocus(busy.work, false); // a refresh while still busy
        FocusNavigation::setEnabledKeepingFocus(busy.work, true);
        EXPECT_EQ(busy.window.focusWidget(), busy.work);
        EXPECT_TRUE(busy.work->hasFocus());
    }
    {
        // Moved away while busy: it stays where the user put it.
        BusyWindow busy;
        FocusNavigation::setEnabledKeepingFocus(busy.work, false);
        busy.other->setFocus(Qt::TabFocusReason);
        FocusNavigation::setEnabledKeepingFocus(busy.work, true);
        EXPECT_EQ(busy.window.focusWidget(), busy.other);
    }
    {
        // Without the keyboard, turning off and on moves nothing.
        BusyWindow busy;
        busy.other->setFocus(Qt::TabFocusReason);
        FocusNavigation::setEnabledKeepingFocus(busy.work, false);
        EXPECT_EQ(busy.window.focusWidget(), busy.other);
        FocusNavigation::setEnabledKeepingFocus(busy.work, true);
        EXPECT_EQ(busy.window.focusWidget(), busy.other);
    }
}
