/*
 * Lays out a login card once from its content, leaving out rows that have no value. Afterwards
 * only the password's masking, the reveal button and the live code change: each setter updates the
 * model and then calls refresh(), which applies the model's state to those widgets. Copy buttons
 * share one copy action, and the code widget is created and deleted as the card comes and goes on
 * screen.
 */
#include "PasswordViews/LoginCardWidget.h"

#include "PasswordViews/CopyValueButton.h"
#include "PasswordViews/OTPCodeWidget.h"
#include "PasswordViews/PasswordViewTexts.h"
#include "PasswordViews/PasswordWidgetLook.h"
#include "Shell/FocusNavigation.h"
#include "Style/BrelRowBackground.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace tambrel {

namespace Look = PasswordWidgetLook;

LoginCardWidget::LoginCardWidget(LoginCardContent content, bool hidePasswords, bool refreshOTP,
                                 CopyValueModel::CopyAction onCopy, MainThreadScheduler& scheduler,
                                 const Clock& clock, QWidget* parent)
    : QWidget(parent), m_model(std::move(content), hidePasswords, refreshOTP), m_onCopy(std::move(onCopy)),
      m_scheduler(scheduler), m_clock(clock)
{
    // Read from the model, because the `content` parameter has already been moved from.
    const LoginCardContent& c = m_model.content();
    auto* column = new QVBoxLayout(this);
    // 8 inside the background, 8 more for the card's content; the values' text stands a little
    // inside their buttons, and what is not a value is indented by as much.
    constexpr int inset = CopyValueButton::textInset;
    // The button's own inset makes up the difference, so the text of a value begins 16 from the
    // card's edge.
    column->setContentsMargins(16 - inset, 16, 16 - inset, 16);
    column->setSpacing(9);

    auto* title = new QHBoxLayout;
    // The button gets the untranslated label, which its help text translates. Captions are
    // translated here instead.
    auto* service =
        new CopyValueButton(c.service, QStringLiteral("Service"), false, m_onCopy, m_scheduler, this);
    service->setValueFont(Look::font(14, QFont::DemiBold));
    title->addWidget(service, 1, Qt::AlignTop);
    auto* status = new QLabel(c.status, this);
    status->setTextFormat(Qt::PlainText);
    Look::setFont(status, 10, QFont::DemiBold);
    Look::setTextColor(status, Look::accentSoft(this));
    // The status is a plain label without a button's inset, so it adds the same space on the right
    // to line up with the values.
    status->setContentsMargins(0, 0, inset, 0);
    title->addWidget(status, 0, Qt::AlignTop);
    column->addLayout(title);

    if (m_model.showsWebsite()) {
        // The optional may be dereferenced because showsWebsite() has just confirmed that it holds
        // text; the user name and password below rely on the same kind of check.
        auto* website =
            new CopyValueButton(*c.website, QStringLiteral("Website"), false, m_onCopy, m_scheduler, this);
        website->setValueFont(Look::font(11));
        website->setValueColor(Look::secondaryText(this));
        column->addWidget(website);
    }

    if (m_model.showsUsername() || m_model.showsPassword()) {
        // User name and password each take stretch 1 and share the row; if one is absent, the
        // other fills it.
        auto* credentials = new QHBoxLayout;
        credentials->setSpacing(10);
        if (m_model.showsUsername()) {
            addField(credentials, QStringLiteral("User name"), *c.username);
        }
        if (m_model.showsPassword()) {
            auto* block = new QVBoxLayout;
            block->setSpacing(4);
            block->addWidget(caption(PasswordViewTexts::translated("Password")));
            auto* value = new QHBoxLayout;
            // Made here rather than through addField(), since this value needs masking and a
            // reveal button beside it. Both pointers are kept for refresh().
            m_password = new CopyValueButton(*c.password, QStringLiteral("Password"),
                                             m_model.passwordMasked(), m_onCopy, m_scheduler, this);
            m_password->setValueFont(Look::font(12, QFont::Normal, true));
            value->addWidget(m_password, 1, Qt::AlignTop);
            m_reveal = new QToolButton(this);
            m_reveal->setAutoRaise(true);
            connect(m_reveal, &QToolButton::clicked, this, [this] {
                m_model.toggleReveal();
                refresh();
            });
            value->addWidget(m_reveal, 0, Qt::AlignTop);
            block->addLayout(value);
            credentials->addLayout(block, 1);
        }
        column->addLayout(credentials);
    }

    if (m_model.showsNotes()) {
        auto* notes = new QHBoxLayout;
        addField(notes, QStringLiteral("Notes"), c.notes);
        column->addLayout(notes);
    }

    m_bottom = new QHBoxLayout;
    m_bottom->setContentsMargins(inset, 0, inset, 0);
    m_bottom->setSpacing(10);
    // The stretch divides the row: action buttons are appended after it and stand at the right,
    // while the code is inserted before it at the left.
    m_bottom->addStretch(1);
    column->addLayout(m_bottom);
    // Gives the reveal button its symbol and texts. The card starts off screen, so no code is made
    // yet.
    refresh();
}

QLabel* LoginCardWidget::caption(const QString& text)
{
    QLabel* label = Look::caption(text, 10, this);
    label->setIndent(CopyValueButton::textInset);
    return label;
}

CopyValueButton* LoginCardWidget::addField(QLayout* row, const QString& label, const QString& value)
{
    auto* block = new QVBoxLayout;
    block->setSpacing(4);
    block->addWidget(caption(PasswordViewTexts::translated(label)));
    auto* button = new CopyValueButton(value, label, false, m_onCopy, m_scheduler, this);
    button->setValueFont(Look::font(12));
    block->addWidget(button);
    // The cast is unchecked, so `row` must be a box layout; the callers here pass a QHBoxLayout.
    static_cast<QBoxLayout*>(row)->addLayout(block, 1);
    return button;
}

void LoginCardWidget::addAction(QWidget* action)
{
    m_bottom->addWidget(action, 0, Qt::AlignVCenter);
}

void LoginCardWidget::setHidePasswords(bool hide)
{
    m_model.setHidePasswords(hide);
    refresh();
}

void LoginCardWidget::setOnScreen(bool onScreen)
{
    // Repeated reports of the same state, as may come while scrolling, cause no redraw.
    if (onScreen == m_model.isVisible()) {
        return;
    }
    m_model.setVisible(onScreen);
    refresh();
}

void LoginCardWidget::refresh()
{
    // The reveal button is created together with the password button, so this one check covers
    // both.
    if (m_password) {
        m_password->setMasked(m_model.passwordMasked());
        m_reveal->setVisible(m_model.showsRevealButton());
        Look::applySymbol(m_reveal, m_model.revealed() ? QStringLiteral("eye.slash") : QStringLiteral("eye"));
        m_reveal->setToolTip(m_model.revealButtonText());
        m_reveal->setAccessibleName(m_model.revealButtonText());
    }
    // Only a change between shown and not shown acts here. A running code is left untouched when,
    // for instance, the password is revealed, and it needs no new generator because the card's
    // content never changes.
    if (m_model.showsOTPCode() && !m_code) {
        m_code = new OTPCodeWidget(*m_model.content().otp, m_onCopy, m_scheduler, m_clock, this);
        m_bottom->insertWidget(0, m_code, 0, Qt::AlignVCenter);
        // Made once the card comes on screen, after the list's buttons: Tab reaches the code where
        // it stands, before them.
        FocusNavigation::chainInLayoutOrder(this);
    } else if (!m_model.showsOTPCode() && m_code) {
        // Deleted rather than hidden, so no code widget exists off screen. Clearing the pointer
        // lets the next setOnScreen(true) create a new one.
        delete m_code;
        m_code = nullptr;
    }
}

void LoginCardWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Painted from the current palette each time, across the whole card and beneath its child
    // widgets.
    BrelRowBackground::look(BrelAppearance{palette(), false}, false, false).paint(painter, QRectF(rect()));
}

} // namespace tambrel
