// The search members of ClipItem, kept apart from the record itself because they need the query
// parser and the image-text rules.
#include "History/ClipItem.h"

#include "History/ImageTextRecognitionPolicy.h"
#include "History/SmartSearch.h"

namespace tambrel {

QStringList ClipItem::searchableFields() const
{
    return {
        title,
        preview,
        sourceAppName.value_or(QString()),
        sourceBundleIdentifier.value_or(QString()),
        ClipKinds::label(kind),
        recognizedText.value_or(QString()),
        ImageTextRecognitionPolicy::searchableCodeText(recognizedCodePayloads.value_or(QStringList())),
        textFormat ? TextContentFormats::label(*textFormat) : QString(),
    };
}

bool ClipItem::matches(QStringView query) const
{
    return matches(SmartSearch(query));
}

bool ClipItem::matches(const SmartSearch& search) const
{
    return search.isEmpty() || search.matches(searchableFields());
}

} // namespace tambrel
