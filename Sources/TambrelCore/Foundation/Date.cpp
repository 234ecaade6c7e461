/*
 * Converts the system clock and QDateTime to Date, and Date back to QDateTime, going through Unix
 * seconds each time.
 */
#include "Foundation/Date.h"

#include <chrono>
#include <cmath>

namespace tambrel {

Date currentDate()
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return dateFromUnixSeconds(static_cast<double>(sinceEpoch) / 1e9);
}

QDateTime toQDateTime(Date date)
{
    // Rounds to the nearest millisecond instead of truncating: Date 0.0006 gives 978307200001, not
    // 978307200000.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(unixSecondsFromDate(date) * 1000.0)),
                                          Qt::UTC);
}

Date dateFromQDateTime(const QDateTime& dateTime)
{
    return dateFromUnixSeconds(static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

} // namespace tambrel
