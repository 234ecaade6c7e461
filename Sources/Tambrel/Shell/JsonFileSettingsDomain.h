#pragma once

#include "Foundation/Clock.h"
#include "Foundation/Expected.h"
#include "Shell/SettingsDomain.h"

#include <QString>

#include <memory>

namespace tambrel {

enum class SettingsFileError
{
    folderUnavailable, // the settings folder does not exist and cannot be created
    unreadable,        // the file exists but cannot be read
    cannotMoveAside,   // the file is not a settings document and could not be moved out of the way
};

// A settings domain stored as one JSON object in a file (mode 0600, folder 0700). Every change
// rewrites the whole file atomically: a new file created exclusively beside it, synced, renamed
// over the old one, and the folder synced. A failed write keeps the values in memory, is reported
// by problem() and the log, and the next change writes everything again.
//
// A file that is not a JSON object (or is implausibly large) is never overwritten: open() moves it
// aside under "<file name>.corrupt-<UTC time>" and starts empty. Main thread only.
class JsonFileSettingsDomain final : public SettingsDomain
{
public:
    // Largest settings file that is read; a larger one is treated as not a settings document.
    static constexpr qint64 maximumFileSize = 16 * 1024 * 1024;

    [[nodiscard]] static Expected<std::unique_ptr<JsonFileSettingsDomain>, SettingsFileError>
    open(const QString& filePath, const Clock& clock = SystemClock::shared());

    std::optional<Json> storedValue(const QString& key) const override;
    void setValue(const QString& key, const Json& value) override;
    void removeValue(const QString& key) override;
    // Copies the file as it is now to "<file name>.<reason>-<UTC time>" (mode 0600).
    void keepCopyAside(const QString& reason) override;
    std::optional<QString> problem() const override;

    // The messages of problem(): a file set aside at open ("Harnix's settings could not be read and
    // were reset to the defaults. The damaged file was kept as “~/…”."), and a failed write.
    static QString resetMessage(const QString& keptAs);
    static QString saveFailedMessage(const QString& cause);
    // A path as messages show it: the home folder written "~".
    static QString shownPath(const QString& path);

    const QString& filePath() const { return m_filePath; }
    // Where an unreadable file was moved at open; empty when none was.
    const QString& movedAsidePath() const { return m_movedAsidePath; }

private:
    JsonFileSettingsDomain(QString filePath, const Clock& clock);
    void write();
    QString asideName(const QString& label) const;

    QString m_filePath;
    const Clock& m_clock;
    Json m_values = Json::object();
    QString m_movedAsidePath;
    QString m_writeError;
};

} // namespace tambrel
