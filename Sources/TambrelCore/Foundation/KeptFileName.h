#pragma once

#include "Foundation/Date.h"
#include "Foundation/Expected.h"
#include "Foundation/FileSystemError.h"

#include <QString>

#include <functional>
#include <optional>

// How files kept aside are named and moved there: every copy of a damaged or unopened file of the
// data folder, every key kept aside, carries the same date and time stamp, takes the first free
// name and is moved there without replacing anything. Stateless; any thread.
namespace tambrel::KeptFileName {

// The moment as kept names carry it: UTC, ISO 8601 to the second, every ':' written '-'
// ("2025-03-01T08-15-30Z").
QString stamp(Date at);

// Whether any entry is at `path`, a dangling link included.
bool entryExists(const QString& path);

// Whether `path` counts as taken: an entry at it (entryExists).
using Taken = std::function<bool(const QString& path)>;

// How many names firstFree tries before it gives up.
inline constexpr int kMostCandidates = 100;

// `base` + `suffix`, or `base` with "-2", "-3"… before the suffix: the first name `taken` leaves
// free (by default, the first without an entry). Nothing when the first kMostCandidates names are
// all taken: a `taken` that answers yes to every name (a keyring that finds an item for any
// account) must not keep the caller searching for ever.
std::optional<QString> firstFree(const QString& base, const QString& suffix, const Taken& taken = entryExists);

// Moves the entry at `from`, unread, to the first free name of `base` and `suffix` (firstFree),
// never replacing anything (SecureFiles::moveWithoutReplacing); a name taken in the meantime is
// passed over. Returns the new path; EEXIST when no name is free.
[[nodiscard]] Expected<QString, FileSystemError>
moveAside(const QString& from, const QString& base, const QString& suffix, const Taken& taken = entryExists);

} // namespace tambrel::KeptFileName
