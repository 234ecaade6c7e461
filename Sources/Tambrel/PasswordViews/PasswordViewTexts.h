#pragma once

#include <QString>

namespace tambrel::PasswordViewTexts {

// An English text looked up in the application's translations (the text is key and fallback).
QString translated(const char* english);
QString translated(const QString& english);
// "<first> — <second>": the option label of login and account pickers, one translated format.
QString pairLabel(const QString& first, const QString& second);
// "Choose a login": the option that stands for no choice.
QString noChoiceLabel();

} // namespace tambrel::PasswordViewTexts
