/*
 * Keeps a value apart from the forms in which it is shown, read out and copied. A click hands over
 * the stored value, then marks it as copied until a scheduled call takes the mark back.
 */
#include "PasswordViews/CopyValueModel.h"

#include "Capture/MainThreadScheduler.h"
#include "Foundation/UnicodeText.h"
#include "PasswordViews/PasswordViewTexts.h"

#include <QCoreApplication>

namespace tambrel {

// The length is fixed, so the bullets do not tell how long the value is: 4 characters and 40 look
// the same.
const QString CopyValueModel::maskedText = QString(10, QChar(0x2022));

CopyValueModel::CopyValueModel(QString value, QString label, bool masked, CopyAction onCopy,
                               MainThreadScheduler& scheduler)
    : m_value(std::move(value)), m_label(std::move(label)), m_masked(masked), m_onCopy(std::move(onCopy)),
      m_scheduler(scheduler)
{
}

QString CopyValueModel::displayText() const
{
    return m_masked ? maskedText : shownValue();
}

// The label is compared untranslated, so callers must pass the English "Notes" for line breaks to
// be kept; helpText() translates it separately.
QString CopyValueModel::shownValue() const
{
    // Notes are the only value of several lines.
    return UnicodeText::withoutControlCharacters(m_value, m_label == u"Notes");
}

QString CopyValueModel::helpText() const
{
    const QString label = PasswordViewTexts::translated(m_label);
    return QCoreApplication::translate("PasswordViews", "Copy %1").arg(label);
}

// "Copied" comes before "Hidden", so a masked value confirms its copy too.
QString CopyValueModel::accessibleValue() const
{
    if (m_copied) {
        return QCoreApplication::translate("PasswordViews", "Copied");
    }
    if (m_masked) {
        return QCoreApplication::translate("PasswordViews", "Hidden");
    }
    return shownValue();
}

// Copies the value as stored, even while masked, and not the filtered text on show.
void CopyValueModel::click()
{
    if (m_onCopy) {
        m_onCopy(m_value);
    }
    m_copied = true;
    // Each click has its own token. After a second click the first one's timer finds a different
    // token and does nothing, so the mark lasts its full time from the latest click.
    const QUuid token = QUuid::createUuid();
    m_token = token;
    if (onChange) {
        onChange();
    }
    m_scheduler.scheduleOnce(confirmationSeconds, &m_lifetime, [this, token] {
        if (m_token != token) {
            return;
        }
        m_copied = false;
        if (onChange) {
            onChange();
        }
    });
}

} // namespace tambrel
