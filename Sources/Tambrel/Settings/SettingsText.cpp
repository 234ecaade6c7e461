/*
 * Supplies the settings window's translated texts and locale-formatted numbers.
 */
#include "Settings/SettingsText.h"

#include <QCoreApplication>
#include <QLocale>

namespace tambrel::SettingsText {

QString localized(const char* english)
{
    return QCoreApplication::translate("Settings", english);
}

QString number(int64_t value)
{
    return QLocale().toString(static_cast<qlonglong>(value));
}

QString byteCount(int64_t bytes)
{
    // SI units step by 1000: 1500 bytes become 1.5 kB.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace tambrel::SettingsText
