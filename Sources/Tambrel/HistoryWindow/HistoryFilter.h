#pragma once

#include "History/ClipItem.h"

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace tambrel {

// The history panel's content filter; stored and shown as its raw text ("All", "Text", …).
enum class HistoryFilter
{
    all,
    text,
    links,
    images,
    files,
    credentials,
    passwordManager,
};

namespace HistoryFilters {

// Every case in the order of the filter bar.
inline constexpr std::array<HistoryFilter, 7> allCases = {
    HistoryFilter::all,   HistoryFilter::text,        HistoryFilter::links,           HistoryFilter::images,
    HistoryFilter::files, HistoryFilter::credentials, HistoryFilter::passwordManager,
};

[[nodiscard]] QString rawValue(HistoryFilter filter);
// Exactly the seven raw texts; nothing for any other text.
[[nodiscard]] std::optional<HistoryFilter> fromRawValue(QStringView raw);
// Whether the filter admits the clip: All every clip, Text text, rich text and colours, Links,
// Images and Files their kind, Credentials clips classified as credentials, Password Manager none.
[[nodiscard]] bool includes(HistoryFilter filter, const ClipItem& clip);

} // namespace HistoryFilters
} // namespace tambrel
