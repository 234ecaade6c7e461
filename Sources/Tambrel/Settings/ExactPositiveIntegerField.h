#pragma once

#include "Settings/ExactNumericField.h"
#include "Settings/ExactNumericFieldModel.h"

#include <cstdint>
#include <functional>

namespace tambrel {

// An exact field for a whole-number setting of at least 1 (days, items, lines, minutes, seconds).
// The caller reports every change of the bound value with valueChanged(). Main thread only.
class ExactPositiveIntegerField final : public ExactNumericField
{
    Q_OBJECT

public:
    using Model = ExactNumericFieldModel<int64_t>;
    // Every caller uses this width.
    static constexpr int standardWidth = 76;

    ExactPositiveIntegerField(std::function<int64_t()> get, std::function<void(int64_t)> set,
                              const QString& unit, const QString& accessibleLabel, QWidget* parent = nullptr);

    // Parsing by NumericPreferencePolicy::positiveInteger, plain decimal text, and the help texts.
    static Model::Rules rules();
    static std::unique_ptr<Model> makeModel(std::function<int64_t()> get, std::function<void(int64_t)> set);

    Model& model() { return static_cast<Model&>(state()); }
    void valueChanged(int64_t value) { model().valueChanged(value); }
};

} // namespace tambrel
