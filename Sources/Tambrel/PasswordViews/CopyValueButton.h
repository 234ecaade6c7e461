#pragma once

#include "PasswordViews/CopyValueModel.h"

#include <QPushButton>

#include <memory>

class QLabel;

namespace tambrel {

// Shows one copyable value (CopyValueModel): the value or its bullets, at most three lines, and a
// copy symbol that turns into a check mark for a moment after a click. Help text and accessible
// name say "Copy <label>"; the accessible description is the model's accessibility value, so a
// masked value never reaches the accessibility tree.
class CopyValueButton final : public QPushButton
{
    Q_OBJECT

public:
    // How far the value's text stands inside the button's edges: room for the focus ring, which is
    // drawn just inside them, to stand clear of the text. Neighbours indent by as much to line up.
    static constexpr int textInset = 4;

    CopyValueButton(const QString& value, const QString& label, bool masked,
                    CopyValueModel::CopyAction onCopy, MainThreadScheduler& scheduler,
                    QWidget* parent = nullptr);

    CopyValueModel& model() { return *m_model; }
    // The font of the value text (the card sets it per row).
    void setValueFont(const QFont& font);
    void setValueColor(const QColor& color);
    void setMasked(bool masked);
    void setValue(const QString& value);

    // The size the value and its symbol need (a push button would measure only its own text,
    // which is empty, and clip the value).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

private:
    void refresh();

    std::unique_ptr<CopyValueModel> m_model;
    QLabel* m_text = nullptr;
    QLabel* m_symbol = nullptr;
};

} // namespace tambrel
