/*
 * Formats a failed call as one line, reading the code as an errno through generic_category.
 */
#include "Foundation/FileSystemError.h"

#include <system_error>

namespace tambrel {

QString FileSystemError::message() const
{
    return QString::fromStdString(operation) + u' ' + path + QStringLiteral(": ") +
           QString::fromStdString(std::error_code(code, std::generic_category()).message());
}

} // namespace tambrel
