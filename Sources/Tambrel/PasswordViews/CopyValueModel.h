#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>

namespace tambrel {

class MainThreadScheduler;

// The rules of one copyable value on a login card or in the login editor: what it shows (ten
// bullets while masked, whatever the value's length; else the value without control characters,
// line breaks kept only in "Notes"), its help and accessibility texts (never the value
// while masked), and the copy confirmation that lasts 1.2 s after the last click, which copies the
// value as it is stored.
//
// Thread: main thread only. The scheduler must outlive the model; a confirmation still pending
// when the model goes is dropped.
class CopyValueModel
{
public:
    static constexpr double confirmationSeconds = 1.2;
    static constexpr int maximumLines = 3;
    static const QString maskedText; // ten U+2022 bullets

    using CopyAction = std::function<void(const QString&)>;

    // `label` is the untranslated field name ("Password"); it names the value in help texts.
    CopyValueModel(QString value, QString label, bool masked, CopyAction onCopy,
                   MainThreadScheduler& scheduler);

    const QString& value() const { return m_value; }
    const QString& label() const { return m_label; }
    bool masked() const { return m_masked; }
    bool copied() const { return m_copied; }

    void setValue(const QString& value) { m_value = value; }
    void setMasked(bool masked) { m_masked = masked; }

    // The bullets or the value as shown.
    QString displayText() const;
    // "Copy <label>", the label translated: help text and accessibility label.
    QString helpText() const;
    // "Copied", else "Hidden" while masked, else the value as shown.
    QString accessibleValue() const;
    // "checkmark" while copied, else "doc.on.doc": which symbol the button shows.
    bool showsCheckmark() const { return m_copied; }

    // Copies the real value (never the bullets) and shows the confirmation.
    void click();

    // Told whenever `copied` changes.
    std::function<void()> onChange;

private:
    QString shownValue() const;

    QString m_value;
    QString m_label;
    bool m_masked = false;
    CopyAction m_onCopy;
    MainThreadScheduler& m_scheduler;
    bool m_copied = false;
    QUuid m_token = QUuid::createUuid();
    // Context of the delayed reset: it goes with the model, and the reset with it.
    QObject m_lifetime;
};

} // namespace tambrel
