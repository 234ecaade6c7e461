#pragma once

#include "Settings/ExactNumericField.h"
#include "Settings/ExactNumericFieldModel.h"

#include <functional>

namespace tambrel {

// The exact field of the preview font size in points (6 to 72, a comma or a point as the decimal
// separator). The caller reports every change of the bound value with valueChanged(). Main thread
// only.
class ExactFontSizeField final : public ExactNumericField
{
    Q_OBJECT

public:
    using Model = ExactNumericFieldModel<double>;

    ExactFontSizeField(std::function<double()> get, std::function<void(double)> set,
                       QWidget* parent = nullptr);

    // Parsing by NumericPreferencePolicy::fontPoints, formatted(), and the help texts.
    static Model::Rules rules();
    static std::unique_ptr<Model> makeModel(std::function<double()> get, std::function<void(double)> set);
    // A whole number of points without a fraction ("12"), otherwise the shortest text that reads
    // back as the same value ("12.5"); always with a point, whatever the locale.
    static QString formatted(double value);

    Model& model() { return static_cast<Model&>(state()); }
    void valueChanged(double value) { model().valueChanged(value); }
};

} // namespace tambrel
