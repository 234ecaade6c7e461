#include "PasswordViews/PasswordViewTexts.h"

#include <QCoreApplication>

namespace tambrel::PasswordViewTexts {

namespace {
constexpr const char* context = "PasswordViews";
}

QString translated(const char* english)
{
    return QCoreApplication::translate(context, english);
}

QString translated(const QString& english)
{
    return QCoreApplication::translate(context, english.toUtf8().constData());
}

QString pairLabel(const QString& first, const QString& second)
{
    return QCoreApplication::translate(context, "%1 — %2").arg(first, second);
}

QString noChoiceLabel()
{
    return QCoreApplication::translate(context, "Choose a login");
}

} // namespace tambrel::PasswordViewTexts
