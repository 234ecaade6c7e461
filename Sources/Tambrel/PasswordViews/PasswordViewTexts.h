#pragma once

#include "Credentials/PasswordRecord.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace tambrel::PasswordViewTexts {

// An English text looked up in the application's translations (the text is key and fallback).
QString translated(const char* english);
QString translated(const QString& english);
// "<first> — <second>": the option label of login and account pickers, one translated format; the
// names show without control characters.
QString pairLabel(const QString& first, const QString& second);
// "Choose a login": the option that stands for no choice.
QString noChoiceLabel();
// The options of a login picker: "Choose a login", then "<service> — <user name>" per login.
std::vector<QString> loginOptions(const std::vector<PasswordRecord>& records);
// The login an option of that picker stands for (none for the first option or one out of range).
std::optional<QUuid> loginAtOption(const std::vector<PasswordRecord>& records, int index);
// The option that stands for `id` (0 when none).
int optionOfLogin(const std::vector<PasswordRecord>& records, const std::optional<QUuid>& id);

} // namespace tambrel::PasswordViewTexts
