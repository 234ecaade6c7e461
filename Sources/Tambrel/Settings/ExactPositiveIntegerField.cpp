/*
 * Fits the generic numeric field to 64-bit whole numbers by giving its model a parser, a text form
 * and help texts; the bound value stays with the caller, behind `get` and `set`.
 */
#include "Settings/ExactPositiveIntegerField.h"

#include "Settings/SettingsText.h"
#include "Shell/NumericPreferencePolicy.h"

namespace tambrel {

namespace {

std::optional<int64_t> parsePositiveInteger(QStringView text)
{
    return NumericPreferencePolicy::positiveInteger(text);
}

// QString::number() ignores the locale, so no group separators appear: 1500 gives "1500".
QString decimalText(int64_t value)
{
    return QString::number(value);
}

} // namespace

ExactPositiveIntegerField::ExactPositiveIntegerField(std::function<int64_t()> get,
                                                     std::function<void(int64_t)> set, const QString& unit,
                                                     const QString& accessibleLabel, QWidget* parent)
    : ExactNumericField(makeModel(std::move(get), std::move(set)), unit, accessibleLabel, standardWidth,
                        parent)
{
}

ExactPositiveIntegerField::Model::Rules ExactPositiveIntegerField::rules()
{
    // The order is that of the members of Rules: parse, format, help while valid, help while
    // invalid. Swapped help texts would still compile.
    return {&parsePositiveInteger, &decimalText, SettingsText::localized("Enter any positive whole number."),
            SettingsText::localized("Enter a positive whole number.")};
}

std::unique_ptr<ExactPositiveIntegerField::Model>
ExactPositiveIntegerField::makeModel(std::function<int64_t()> get, std::function<void(int64_t)> set)
{
    return std::make_unique<Model>(rules(), std::move(get), std::move(set));
}

} // namespace tambrel
