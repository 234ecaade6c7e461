/*
 * Fills the placeholders of a translated text in one left-to-right pass and writes numbers in the
 * default locale's format.
 */
#include "HistoryWindow/HistoryTexts.h"

#include <QLocale>

namespace tambrel::HistoryTexts {

QString localizedFormat(const char* english, std::initializer_list<QString> values)
{
    QString text = localized(english);
    QString result;
    auto value = values.begin();
    for (qsizetype index = 0; index < text.size(); ++index) {
        const QStringView rest = QStringView(text).mid(index);
        const qsizetype placeholder = rest.startsWith(u"%ld") ? 3 : rest.startsWith(u"%@") ? 2 : 0;
        // A filled-in value is not scanned again, so "%@" inside one stays text; placeholders left
        // after the last value are copied unchanged.
        if (placeholder > 0 && value != values.end()) {
            result += *value++;
            index += placeholder - 1;
        } else {
            result += text[index];
        }
    }
    return result;
}

QString number(int64_t value)
{
    return QLocale().toString(qlonglong(value));
}

} // namespace tambrel::HistoryTexts
