#pragma once

#include <QCoreApplication>
#include <QString>

#include <cstdint>

namespace tambrel::HistoryTexts {

// A user-visible text of the history windows, looked up in the application's translations with
// the English text as key (and fallback).
inline QString localized(const char* english)
{
    return QCoreApplication::translate("Harnix", english);
}

// A looked-up text with its "%ld" or "%@" placeholders filled in order.
QString localizedFormat(const char* english, std::initializer_list<QString> values);
QString number(int64_t value);

} // namespace tambrel::HistoryTexts
