#pragma once

#include "PasswordViews/CopyValueModel.h"
#include "PasswordViews/LoginCardModel.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace tambrel {

class Clock;
class CopyValueButton;
class MainThreadScheduler;
class OTPCodeWidget;

// One login card (LoginCardModel): title and status, website, user name, password with its
// reveal button, notes, and a bottom row with the live code and the list's action buttons. Every
// value is a copyable value. The live code exists only while the card is on screen and the list
// allows it.
class LoginCardWidget final : public QWidget
{
    Q_OBJECT

public:
    LoginCardWidget(LoginCardContent content, bool hidePasswords, bool refreshOTP,
                    CopyValueModel::CopyAction onCopy, MainThreadScheduler& scheduler, const Clock& clock,
                    QWidget* parent = nullptr);

    const LoginCardModel& model() const { return m_model; }
    // The list's action buttons, added at the bottom right.
    void addAction(QWidget* action);
    void setHidePasswords(bool hide);
    // The list tells the card when it comes on screen and when it leaves.
    void setOnScreen(bool onScreen);
    QToolButton* revealButton() const { return m_reveal; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // A field's caption, lined up with the text of the value below it.
    QLabel* caption(const QString& text);
    CopyValueButton* addField(QLayout* row, const QString& label, const QString& value);
    void refresh();

    LoginCardModel m_model;
    CopyValueModel::CopyAction m_onCopy;
    MainThreadScheduler& m_scheduler;
    const Clock& m_clock;
    CopyValueButton* m_password = nullptr;
    QToolButton* m_reveal = nullptr;
    QHBoxLayout* m_bottom = nullptr;
    OTPCodeWidget* m_code = nullptr;
};

} // namespace tambrel
