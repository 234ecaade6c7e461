/*
 * Maps each filter to its raw text and back, and decides which clips a filter lets through.
 * Reading back compares against rawValue for each entry of allCases, so the texts are written in
 * one place only.
 */
#include "HistoryWindow/HistoryFilter.h"

namespace tambrel::HistoryFilters {

QString rawValue(HistoryFilter filter)
{
    switch (filter) {
    case HistoryFilter::all:
        return QStringLiteral("All");
    case HistoryFilter::text:
        return QStringLiteral("Text");
    case HistoryFilter::links:
        return QStringLiteral("Links");
    case HistoryFilter::images:
        return QStringLiteral("Images");
    case HistoryFilter::files:
        return QStringLiteral("Files");
    case HistoryFilter::credentials:
        return QStringLiteral("Credentials");
    case HistoryFilter::passwordManager:
        return QStringLiteral("Password Manager");
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // about an unhandled case.
    return {};
}

std::optional<HistoryFilter> fromRawValue(QStringView raw)
{
    for (const HistoryFilter filter : allCases) {
        // The comparison is exact and case-sensitive: "Links" is found, "links" gives nullopt.
        if (raw == rawValue(filter)) {
            return filter;
        }
    }
    return std::nullopt;
}

bool includes(HistoryFilter filter, const ClipItem& clip)
{
    switch (filter) {
    case HistoryFilter::all:
        return true;
    case HistoryFilter::text:
        return clip.kind == ClipKind::text || clip.kind == ClipKind::richText || clip.kind == ClipKind::color;
    case HistoryFilter::links:
        return clip.kind == ClipKind::link;
    case HistoryFilter::images:
        return clip.kind == ClipKind::image;
    case HistoryFilter::files:
        return clip.kind == ClipKind::file;
    case HistoryFilter::credentials:
        // Asks the clip itself rather than its kind, so a clip can pass both this filter and the
        // one for its kind.
        return clip.isCredential();
    case HistoryFilter::passwordManager:
        return false;
    }
    return false;
}

} // namespace tambrel::HistoryFilters
