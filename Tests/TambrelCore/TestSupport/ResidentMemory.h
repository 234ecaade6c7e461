#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace tambrel::testing {

// A figure of the process's memory from /proc/self/status in bytes ("VmRSS": resident now,
// "VmHWM": the peak since the start or the last restartPeakResident); 0 when it cannot be read.
inline int64_t residentBytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ':', 0) == 0) {
            return std::stoll(line.substr(field.size() + 1)) * 1024;
        }
    }
    return 0;
}

// Restarts the peak figure (VmHWM) from the resident one; false when the system does not offer it.
inline bool restartPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

} // namespace tambrel::testing
