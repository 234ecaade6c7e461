/*
 * Looks up the password views' texts under one translation context and builds the login pickers
 * from them. The picker functions share one numbering: option 0 is no choice, and option n is the
 * login at position n - 1.
 */
#include "PasswordViews/PasswordViewTexts.h"

#include "Foundation/UnicodeText.h"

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
    // The two-argument `arg` fills both places in one pass, so a service name that itself contains
    // "%2" stays as it is.
    return QCoreApplication::translate(context, "%1 — %2")
        .arg(UnicodeText::withoutControlCharacters(first), UnicodeText::withoutControlCharacters(second));
}

QString noChoiceLabel()
{
    return QCoreApplication::translate(context, "Choose a login");
}

std::vector<QString> loginOptions(const std::vector<PasswordRecord>& records)
{
    std::vector<QString> options{noChoiceLabel()};
    for (const PasswordRecord& record : records) {
        options.push_back(pairLabel(record.serviceName, record.username));
    }
    return options;
}

std::optional<QUuid> loginAtOption(const std::vector<PasswordRecord>& records, int index)
{
    // With three logins, options 1 to 3 give positions 0 to 2; 0, -1 and 4 give none.
    if (index <= 0 || index > static_cast<int>(records.size())) {
        return std::nullopt;
    }
    return records[static_cast<size_t>(index - 1)].id;
}

int optionOfLogin(const std::vector<PasswordRecord>& records, const std::optional<QUuid>& id)
{
    for (size_t i = 0; id && i < records.size(); ++i) {
        if (records[i].id == *id) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

} // namespace tambrel::PasswordViewTexts
