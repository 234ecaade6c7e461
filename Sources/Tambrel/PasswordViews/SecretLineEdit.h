#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace tambrel {

// A line edit for a secret (a password, a one-time-code setup) that is masked while secrets are to
// be hidden, with an eye button that shows it in clear on demand. With hiding off the text is in
// clear and there is no button. A change of the hiding flag conceals it again.
class SecretLineEdit final : public QWidget
{
    Q_OBJECT

public:
    SecretLineEdit(const QString& placeholder, bool masking, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return m_edit; }
    QToolButton* revealButton() const { return m_reveal; }
    QString text() const;
    void setText(const QString& text);
    // Whether secrets are to be hidden; a change conceals a revealed text again.
    void setMasking(bool masking);
    bool masked() const { return m_masking && !m_revealed; }

signals:
    void textEdited(const QString& text);

private:
    void refresh();

    QLineEdit* m_edit = nullptr;
    QToolButton* m_reveal = nullptr;
    bool m_masking = false;
    bool m_revealed = false;
};

} // namespace tambrel
