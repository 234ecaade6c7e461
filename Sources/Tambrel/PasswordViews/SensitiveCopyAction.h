#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace tambrel {

class AppPreferences;
class ClipboardActions;

// The copy action for every value of the password views (passwords, user names, codes, the login
// editor's draft): written with the secret hint for other clipboard tools and cleared after the
// user's delay when clearing is on. The history panel hands the same action to the views as its
// action for copying sensitive text.
namespace SensitiveCopyAction {

// `sensitiveClipboardClearSeconds` while clearing is on, otherwise 0 (never cleared).
int64_t clearDelay(const AppPreferences& preferences);

// The action; the preference is read at every copy. Both objects must outlive it.
std::function<void(const QString&)> make(ClipboardActions& actions, const AppPreferences& preferences);

} // namespace SensitiveCopyAction
} // namespace tambrel
