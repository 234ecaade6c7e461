#pragma once

#include "Settings/ExactNumericFieldModel.h"

#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;

namespace tambrel {

// Shows an exact number field: a right-aligned text field outlined in red while its text is not a
// number, followed by the unit. The rules are the model's; this widget forwards edits, Return and
// focus loss to it and shows its text, mark and help. Main thread only.
class ExactNumericField : public QWidget
{
    Q_OBJECT

public:
    // The widget owns `state`. `unit` and `accessibleLabel` are shown as given.
    ExactNumericField(std::unique_ptr<ExactNumericFieldState> state, const QString& unit,
                      const QString& accessibleLabel, int fieldWidth, QWidget* parent = nullptr);
    ~ExactNumericField() override;

    ExactNumericFieldState& state() { return *m_state; }
    QLineEdit& lineEdit() { return *m_edit; }
    QLabel& unitLabel() { return *m_unit; }

signals:
    // The text was committed (Return, or the focus left the field): the value in force is final.
    void committed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    std::unique_ptr<ExactNumericFieldState> m_state;
    QLineEdit* m_edit; // child widget
    QLabel* m_unit;    // child widget
};

} // namespace tambrel
