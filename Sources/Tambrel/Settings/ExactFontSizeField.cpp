/*
 * Supplies the parsing, text form and help that turn the generic numeric field into one for font
 * points. The model built here goes to the base class, which feeds it the user's edits, and it
 * reads and writes the size through the caller's two functions.
 */
#include "Settings/ExactFontSizeField.h"

#include "Settings/ExactPositiveIntegerField.h"
#include "Settings/SettingsText.h"
#include "Shell/NumericPreferencePolicy.h"

#include <QLocale>

#include <cmath>

namespace tambrel {

namespace {

std::optional<double> parseFontPoints(QStringView text)
{
    return NumericPreferencePolicy::fontPoints(text);
}

} // namespace

// The model calls `get` while the base class is being set up, so whatever `get` reads must be
// ready before this constructor runs.
ExactFontSizeField::ExactFontSizeField(std::function<double()> get, std::function<void(double)> set,
                                       QWidget* parent)
    : ExactNumericField(makeModel(std::move(get), std::move(set)), SettingsText::localized("pt"),
                        SettingsText::localized("Text preview font size in points"),
                        ExactPositiveIntegerField::standardWidth, parent)
{
}

ExactFontSizeField::Model::Rules ExactFontSizeField::rules()
{
    return {&parseFontPoints, &ExactFontSizeField::formatted,
            SettingsText::localized("Enter an exact font size from 6 to 72 points."),
            SettingsText::localized("Enter a font size from 6 to 72 points.")};
}

std::unique_ptr<ExactFontSizeField::Model> ExactFontSizeField::makeModel(std::function<double()> get,
                                                                         std::function<void(double)> set)
{
    return std::make_unique<Model>(rules(), std::move(get), std::move(set));
}

QString ExactFontSizeField::formatted(double value)
{
    // 12.0 gives "12"; 12.5 rounds to 13, differs and keeps its fraction below. NaN and infinity
    // fail the test as well, which keeps them from an integer cast that is undefined for them.
    const double whole = std::round(value); // halves away from zero
    // Only a whole number that fits is written without the floating-point form.
    if (whole == value && std::fabs(whole) < 1e15) {
        return QString::number(static_cast<qint64>(whole));
    }
    // The model parses this text again, so a lost digit would be applied to the setting as a new
    // value.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace tambrel
