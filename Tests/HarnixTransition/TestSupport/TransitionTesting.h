/*
 * Creates small application bundles on disk for the transition tests. A BundleSpec chooses the
 * values of the information file, makeBundle writes them with a program and a helper through
 * writeFile, and helperPath gives the path under which that helper is started.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <optional>

namespace tambrel::testing {

// The defaults describe a bundle that the helper accepts; a test changes one field to spoil it.
// Resetting a field leaves its key out of the file altogether.
struct BundleSpec
{
    std::optional<QString> identifier = QStringLiteral("com.pelgrove.Tambrel");
    std::optional<QString> name = QStringLiteral("Harnix");
    std::optional<QString> version = QStringLiteral("120");
    std::optional<QString> distribution = QStringLiteral("direct");
    std::optional<QString> executable = QStringLiteral("Harnix");
};

// A failed ASSERT returns from this function alone: the test is marked as failed, but its caller
// runs on.
inline void writeFile(const QString& path, const QByteArray& bytes, bool executable = false)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    if (executable) {
        ASSERT_TRUE(file.setPermissions(file.permissions() | QFile::ExeOwner));
    }
}

// A bundle folder "<path>/Contents" with its information, program and helper.
inline void makeBundle(const QString& path, const BundleSpec& spec = {})
{
    QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
    // Values go in unescaped, so they must not hold '&' or '<'.
    const auto add = [&](const char* key, const std::optional<QString>& value) {
        if (value) {
            plist += "<key>" + QByteArray(key) + "</key><string>" + value->toUtf8() + "</string>\n";
        }
    };
    add("CFBundleIdentifier", spec.identifier);
    add("CFBundleName", spec.name);
    add("CFBundleVersion", spec.version);
    add("TambrelDistribution", spec.distribution);
    add("CFBundleExecutable", spec.executable);
    plist += "</dict></plist>\n";
    writeFile(path + "/Contents/Info.plist", plist);
    writeFile(path + "/Contents/MacOS/Harnix", "#!/bin/sh\n", true);
    writeFile(path + "/Contents/Helpers/HarnixTransition", "", true);
}

inline QString helperPath(const QString& bundle)
{
    return bundle + QStringLiteral("/Contents/Helpers/HarnixTransition");
}

} // namespace tambrel::testing
