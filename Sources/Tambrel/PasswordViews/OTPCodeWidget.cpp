/*
 * Shows the live code and its countdown, recomputed from the clock by refresh(). A timer calls
 * refresh() while the widget is shown; showing starts it and hiding stops it, so a hidden widget
 * does no work. The clock is held by reference and must outlive the widget.
 */
#include "PasswordViews/OTPCodeWidget.h"

#include "Foundation/Clock.h"
#include "PasswordViews/CopyValueButton.h"
#include "PasswordViews/OTPCodeDisplay.h"
#include "PasswordViews/PasswordWidgetLook.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tambrel {

OTPCodeWidget::OTPCodeWidget(OTPConfiguration configuration, CopyValueModel::CopyAction onCopy,
                             MainThreadScheduler& scheduler, const Clock& clock, QWidget* parent)
    : QWidget(parent), m_configuration(std::move(configuration)), m_clock(clock)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    layout->addWidget(PasswordWidgetLook::caption(OTPCodeDisplay::caption(), 10, this), 0, Qt::AlignVCenter);
    // Starts empty; the refresh() at the end of the constructor fills in the first code.
    m_code = new CopyValueButton(QString(), QStringLiteral("One-time code"), false, std::move(onCopy),
                                 scheduler, this);
    m_code->setValueFont(PasswordWidgetLook::font(12, QFont::DemiBold, true));
    m_code->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    layout->addWidget(m_code, 0, Qt::AlignVCenter);
    m_seconds = PasswordWidgetLook::caption(QString(), 10, this);
    layout->addWidget(m_seconds, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    m_timer.setInterval(OTPCodeDisplay::refreshIntervalMilliseconds);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &OTPCodeWidget::refresh);
    refresh();
}

void OTPCodeWidget::setConfiguration(const OTPConfiguration& configuration)
{
    m_configuration = configuration;
    // Redrawn at once, so the old code does not stand until the next tick.
    refresh();
}

void OTPCodeWidget::refresh()
{
    const OTPCodeDisplay::Frame frame = OTPCodeDisplay::at(m_configuration, m_clock.now());
    // Without a code the button is hidden and its value emptied, so no earlier code is left in it
    // to copy.
    m_code->setVisible(frame.code.has_value());
    m_code->setValue(frame.code.value_or(QString()));
    m_seconds->setText(OTPCodeDisplay::secondsText(frame.secondsLeft));
}

QString OTPCodeWidget::codeText() const
{
    // isVisibleTo() asks whether the button would show along with this widget, so the answer holds
    // even while the widget itself is not on screen.
    return m_code->isVisibleTo(this) ? m_code->model().value() : QString();
}

QString OTPCodeWidget::secondsText() const
{
    return m_seconds->text();
}

void OTPCodeWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The text may be stale after a time hidden, and the timer's first tick comes a full interval
    // later.
    refresh();
    m_timer.start();
}

void OTPCodeWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

} // namespace tambrel
