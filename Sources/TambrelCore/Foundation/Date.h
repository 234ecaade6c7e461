#pragma once

#include <QDateTime>

namespace tambrel {

// A moment in time: seconds since 2001-01-01 00:00:00 UTC, fraction kept. This is the stored
// form of every date; QDateTime is used only for calendar arithmetic since it keeps milliseconds.
using Date = double;

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
inline constexpr double kUnixToReferenceDateOffset = 978307200.0;

// The current moment from the system clock.
Date currentDate();

inline Date dateFromUnixSeconds(double unixSeconds) { return unixSeconds - kUnixToReferenceDateOffset; }
inline double unixSecondsFromDate(Date date) { return date + kUnixToReferenceDateOffset; }

// Millisecond-precision conversions for calendar arithmetic only.
QDateTime toQDateTime(Date date);
Date dateFromQDateTime(const QDateTime& dateTime);

} // namespace tambrel
