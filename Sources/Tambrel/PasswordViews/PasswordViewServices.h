#pragma once

#include "PasswordViews/OTPImport.h"

#include <QString>

#include <functional>

namespace tambrel {

class Clock;
class MainThreadScheduler;

// What the password views' widgets need from the application besides the controller and the
// preferences: delayed jobs (copy confirmations), the time (one-time codes, new logins), and the
// imports of one-time-code setups. All must outlive the views.
struct PasswordViewServices
{
    MainThreadScheduler& scheduler;
    const Clock& clock;
    // The clipboard import (OTPImageImporter::clipboardOperation()); none disables pasting.
    std::function<OTPImportOperation()> clipboardImport;
    // The import of a chosen image file (OTPImageImporter::fileOperation(path)).
    std::function<OTPImportOperation(const QString& path)> fileImport;
};

} // namespace tambrel
