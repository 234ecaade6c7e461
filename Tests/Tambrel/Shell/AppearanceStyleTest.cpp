#include "Shell/AppearanceCoordinator.h"
#include "Shell/AppearanceStyle.h"
#include "Style/BrelStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

// The control that has the keyboard wears a ring that stands out from what is around it, in the
// light and the dark appearance alike, and a default button does not look focused unless it is.
using namespace tambrel;

namespace {

double contrast(const QColor& a, const QColor& b)
{
    return BrelStyle::contrastRatio(a, b);
}

// The control drawn as it is, in a window of its own.
QImage drawn(QWidget& control)
{
    QCoreApplication::processEvents();
    return control.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Of the pixels that focus changes, the greatest contrast against `background`.
double strongestChange(const QImage& before, const QImage& after, const QColor& background)
{
    double strongest = 1;
    if (before.size() != after.size()) {
        return strongest;
    }
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            if (before.pixel(x, y) != after.pixel(x, y)) {
                strongest = std::max(strongest, contrast(QColor(after.pixel(x, y)), background));
            }
        }
    }
    return strongest;
}

// Of the pixels that focus changes, the greatest contrast against what stood there before: a ring
// drawn over a fill of its own colour changes pixels without being seen.
double strongestChangeOverWhatWasThere(const QImage& before, const QImage& after)
{
    double strongest = 1;
    if (before.size() != after.size()) {
        return strongest;
    }
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            strongest = std::max(strongest, contrast(QColor(after.pixel(x, y)), QColor(before.pixel(x, y))));
        }
    }
    return strongest;
}

struct Control
{
    const char* name;
    std::function<QWidget*(QWidget* parent)> make;
};

const Control controls[] = {
    {"push button", [](QWidget* parent) { return new QPushButton(QStringLiteral("Cancel"), parent); }},
    {"flat button (a copyable value, Dismiss)",
     [](QWidget* parent) {
         auto* button = new QPushButton(QStringLiteral("alice@example.com"), parent);
         button->setFlat(true);
         return button;
     }},
    {"default button (Save Login, Copy Edited Text)",
     [](QWidget* parent) {
         auto* button = new QPushButton(QStringLiteral("Save Login"), parent);
         button->setDefault(true);
         return button;
     }},
    {"toolbar-style button (the gear, the bin)",
     [](QWidget* parent) {
         auto* button = new QToolButton(parent);
         button->setText(QStringLiteral("Settings"));
         button->setAutoRaise(true);
         button->setFocusPolicy(Qt::TabFocus);
         return button;
     }},
    {"selected segment (a filter, the appearance)",
     [](QWidget* parent) {
         auto* button = new QPushButton(QStringLiteral("All"), parent);
         button->setCheckable(true);
         button->setChecked(true);
         return button;
     }},
    {"check box", [](QWidget* parent) { return new QCheckBox(QStringLiteral("Launch at login"), parent); }},
    {"line edit", [](QWidget* parent) { return new QLineEdit(QStringLiteral("mail"), parent); }},
    {"text area (the edit window)",
     [](QWidget* parent) { return new QPlainTextEdit(QStringLiteral("alex@example.org"), parent); }},
    {"combo box",
     [](QWidget* parent) {
         auto* box = new QComboBox(parent);
         box->addItems({QStringLiteral("System"), QStringLiteral("Dark")});
         return box;
     }},
};

} // namespace

TEST(AppearanceStyleTest, TheFocusedControlWearsARingOfAtLeastThreeToOneInLightAndDark)
{
    for (const AppearancePreference appearance : {AppearancePreference::light, AppearancePreference::dark}) {
        AppearanceCoordinator::applyToApplication(appearance);
        const char* appearanceName = appearance == AppearancePreference::dark ? "dark" : "light";
        ASSERT_NE(dynamic_cast<AppearanceStyle*>(QApplication::style()), nullptr);
        const QColor window = QApplication::palette().color(QPalette::Window);
        for (const Control& kind : controls) {
            QWidget holder;
            auto* layout = new QHBoxLayout(&holder);
            layout->setContentsMargins(12, 12, 12, 12);
            QWidget* control = kind.make(&holder);
            layout->addWidget(control);
            auto* elsewhere = new QLineEdit(&holder); // where the focus is before
            layout->addWidget(elsewhere);
            holder.resize(360, 60);
            holder.show();
            holder.activateWindow();
            QApplication::setActiveWindow(&holder);
            // As after a Tab: the base style shows focus only once the keyboard moved it.
            holder.setAttribute(Qt::WA_KeyboardFocusChange);
            elsewhere->setFocus(Qt::TabFocusReason);
            QCoreApplication::processEvents();
            ASSERT_TRUE(elsewhere->hasFocus()) << kind.name;
            const QImage before = drawn(*control);
            control->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(control->hasFocus()) << kind.name;
            const QImage after = drawn(*control);
            EXPECT_GE(strongestChange(before, after, window), 3.0) << appearanceName << ", " << kind.name;
            EXPECT_GE(strongestChangeOverWhatWasThere(before, after), 3.0)
                << appearanceName << ", " << kind.name
                << ": the ring does not stand out from what it is drawn on";
        }
    }
    AppearanceCoordinator::applyToApplication(AppearancePreference::light);
}

// The clear button of a search field with text stands 3:1 against the field in either appearance,
// and follows a change of appearance while the field is open; also where the desktop's icon theme
// draws it in a pale grey (as the common ones do).
TEST(AppearanceStyleTest, ATextFieldsClearButtonStandsOutInLightAndDark)
{
    QTemporaryDir themes;
    ASSERT_TRUE(themes.isValid());
    const QString theme = themes.path() + QStringLiteral("/pale");
    ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/scalable")));
    const auto write = [](const QString& path, const QByteArray& content) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    };
    ASSERT_TRUE(write(theme + QStringLiteral("/index.theme"),
                      "[Icon Theme]\nName=pale\nDirectories=scalable\n\n"
                      "[scalable]\nSize=16\nMinSize=8\nMaxSize=256\nType=Scalable\n"));
    const QByteArray pale = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
                            "<circle cx=\"8\" cy=\"8\" r=\"7\" fill=\"#c8c8c8\"/></svg>";
    for (const char* name : {"edit-clear", "edit-clear-locationbar-rtl", "edit-clear-locationbar-ltr"}) {
        ASSERT_TRUE(
            write(theme + QStringLiteral("/scalable/") + QLatin1String(name) + QStringLiteral(".svg"), pale));
    }
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(QStringLiteral("pale"));
    struct ThemeAfterwards
    {
        QStringList paths;
        QString name;
        ~ThemeAfterwards()
        {
            QIcon::setThemeSearchPaths(paths);
            QIcon::setThemeName(name);
        }
    } restoreTheme{searchPaths, themeName};

    AppearanceCoordinator::applyToApplication(AppearancePreference::light);
    QLineEdit field(QStringLiteral("example"));
    field.setClearButtonEnabled(true);
    field.resize(240, 30);
    field.show();
    for (const AppearancePreference appearance : {AppearancePreference::light, AppearancePreference::dark}) {
        AppearanceCoordinator::applyToApplication(appearance);
        QCoreApplication::processEvents();
        const QImage image = drawn(field);
        const QColor base = field.palette().color(QPalette::Base);
        // The button stands at the right end of the field, clear of its text and frame.
        const QRect button(image.width() - 28, 6, 22, image.height() - 12);
        double strongest = 1;
        for (int y = button.top(); y <= button.bottom(); ++y) {
            for (int x = button.left(); x <= button.right(); ++x) {
                strongest = std::max(strongest, contrast(QColor(image.pixel(x, y)), base));
            }
        }
        EXPECT_GE(strongest, 3.0) << (appearance == AppearancePreference::dark ? "dark" : "light");
    }
    AppearanceCoordinator::applyToApplication(AppearancePreference::light);
}

TEST(AppearanceStyleTest, TheRingColourStandsOutFromEveryBackgroundItIsDrawnBetween)
{
    QPalette odd; // a pale highlight in a light palette, a dark one in a dark palette
    odd.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    odd.setColor(QPalette::WindowText, Qt::black);
    odd.setColor(QPalette::Base, Qt::white);
    odd.setColor(QPalette::Button, QColor(0xE8, 0xE8, 0xE8));
    odd.setColor(QPalette::Highlight, QColor(0xCC, 0xE4, 0xF7));
    QPalette night = odd;
    night.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
    night.setColor(QPalette::WindowText, Qt::white);
    night.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    night.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
    night.setColor(QPalette::Highlight, QColor(0x1A, 0x3A, 0x6A));
    for (const QPalette& palette : {odd, night}) {
        const QColor ring = AppearanceStyle::focusRingColor(palette);
        for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
            EXPECT_GE(contrast(ring, palette.color(role)), 3.0)
                << ring.name().toStdString() << " on " << palette.color(role).name().toStdString();
        }
    }
}
