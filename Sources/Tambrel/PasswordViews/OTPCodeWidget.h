#pragma once

#include "OneTimeCodes/OTPConfiguration.h"
#include "PasswordViews/CopyValueModel.h"

#include <QTimer>
#include <QWidget>

class QLabel;

namespace tambrel {

class Clock;
class CopyValueButton;
class MainThreadScheduler;

// The live one-time code: "OTP", the current code as a copyable value (absent when the generator
// cannot make one) and the seconds left, redrawn once a second while shown. Each redraw takes one
// reading of the clock for both figures.
class OTPCodeWidget final : public QWidget
{
    Q_OBJECT

public:
    OTPCodeWidget(OTPConfiguration configuration, CopyValueModel::CopyAction onCopy,
                  MainThreadScheduler& scheduler, const Clock& clock, QWidget* parent = nullptr);

    void setConfiguration(const OTPConfiguration& configuration);
    // Redraws from the clock now (the timer does this every second while the widget is shown).
    void refresh();

    // For tests: the code shown (empty when none) and the seconds text.
    QString codeText() const;
    QString secondsText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    OTPConfiguration m_configuration;
    const Clock& m_clock;
    QTimer m_timer;
    CopyValueButton* m_code = nullptr;
    QLabel* m_seconds = nullptr;
};

} // namespace tambrel
