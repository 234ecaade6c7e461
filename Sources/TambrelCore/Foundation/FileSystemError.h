#pragma once

#include <QString>

#include <string>

namespace tambrel {

// A failed file-system call: what was attempted, on which path, and the errno it returned.
// Paths are not secret; file contents never appear here.
struct FileSystemError
{
    std::string operation; // the call that failed, for example "open" or "rename"
    QString path;
    int code = 0; // errno

    bool operator==(const FileSystemError&) const = default;

    // "rename /path/to/file: No such file or directory"
    QString message() const;
};

} // namespace tambrel
