/*
 * Loads one JSON object from a file, then answers reads from memory and writes the whole object
 * out again after each change. The open function is the way in: it prepares the folder, reads and
 * parses the file, and moves content it cannot use out of the way before returning an empty
 * domain. Two strings hold what went wrong, one for a file set aside at open and one for the
 * latest write, and problem() builds its message from both.
 */
#include "Shell/JsonFileSettingsDomain.h"

#include "Foundation/KeptFileName.h"
#include "Foundation/SecureFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>

#include <cerrno>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace tambrel {
namespace {

Q_LOGGING_CATEGORY(lcSettings, "tambrel.settings")

bool ensureFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat st;
    if (::stat(path.constData(), &st) == 0) {
        // stat follows symbolic links, so a link to a folder is accepted; any other existing entry
        // is refused.
        return S_ISDIR(st.st_mode);
    }
    const QString parent = QFileInfo(folder).absolutePath();
    // Missing parents get the default permissions; only the last folder is created with mode 0700
    // below.
    if (parent != folder && !QFileInfo::exists(parent) && !QDir().mkpath(parent)) {
        return false;
    }
    // EEXIST counts as success because another process may have created the folder since the stat
    // above.
    return ::mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
}

} // namespace

JsonFileSettingsDomain::JsonFileSettingsDomain(QString filePath, const Clock& clock)
    : m_filePath(std::move(filePath)), m_clock(clock)
{
}

QString JsonFileSettingsDomain::asideName(const QString& label) const
{
    // The time has whole seconds, so two names with the same label made within one second are
    // equal. Users of this name must therefore be ready to find it taken.
    const QString time = toQDateTime(m_clock.now()).toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    return m_filePath + u'.' + label + u'-' + time;
}

Expected<std::unique_ptr<JsonFileSettingsDomain>, SettingsFileError>
JsonFileSettingsDomain::open(const QString& filePath, const Clock& clock)
{
    std::unique_ptr<JsonFileSettingsDomain> domain(new JsonFileSettingsDomain(filePath, clock));
    if (!ensureFolder(QFileInfo(filePath).absolutePath())) {
        qCWarning(lcSettings) << "settings folder unavailable:" << QFileInfo(filePath).absolutePath();
        return SettingsFileError::folderUnavailable;
    }
    QFile file(filePath);
    // No file yet is a normal start: the domain is empty, and the file appears with the first
    // change.
    if (!file.exists()) {
        return domain;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcSettings) << "settings file unreadable:" << filePath << file.errorString();
        return SettingsFileError::unreadable;
    }
    std::optional<Json> document;
    if (file.size() <= maximumFileSize) {
        // Asks for one byte over the limit, so a file that grew after the size check shows up as
        // too large instead of being cut off and parsed.
        const QByteArray bytes = file.read(maximumFileSize + 1);
        // A read error must leave before the parsing result is judged, or a passing disk fault
        // would get a good file moved aside as corrupt.
        if (file.error() != QFileDevice::NoError) {
            qCWarning(lcSettings) << "settings file unreadable:" << filePath << file.errorString();
            return SettingsFileError::unreadable;
        }
        if (bytes.size() <= maximumFileSize) {
            document = parseJson(bytes);
        }
    }
    file.close();
    if (document && document->is_object()) {
        domain->m_values = std::move(*document);
        return domain;
    }
    // Not a settings document: keep it for the user, start empty. Never replace an earlier copy.
    auto aside = KeptFileName::moveAside(filePath, domain->asideName(QStringLiteral("corrupt")), QString());
    // Without the move there is no domain to return: its first write would replace the file that
    // could not be kept.
    if (!aside) {
        qCWarning(lcSettings) << "cannot move the unreadable settings file aside:" << aside.error().message();
        return SettingsFileError::cannotMoveAside;
    }
    qCWarning(lcSettings) << "settings file was not readable; kept as" << *aside;
    domain->m_movedAsidePath = *aside;
    return domain;
}

std::optional<Json> JsonFileSettingsDomain::storedValue(const QString& key) const
{
    const auto it = m_values.find(key.toStdString());
    if (it == m_values.end()) {
        return std::nullopt;
    }
    return *it;
}

void JsonFileSettingsDomain::setValue(const QString& key, const Json& value)
{
    m_values[key.toStdString()] = value;
    write();
}

void JsonFileSettingsDomain::removeValue(const QString& key)
{
    m_values.erase(key.toStdString());
    write();
}

void JsonFileSettingsDomain::write()
{
    const auto written = SecureFiles::writeAtomically(m_filePath, serializeJson(m_values));
    const QString error = written.ok() ? QString() : written.error().message();
    // Logs only the first of a run of failures; m_writeError still holds the previous outcome
    // here.
    if (!error.isEmpty() && m_writeError.isEmpty()) {
        qCWarning(lcSettings) << "settings not saved:" << error;
    }
    // exchange stores the new outcome and returns the old one, so listeners hear of a first
    // failure, a different failure or a recovery, but not of the same failure repeated.
    if (std::exchange(m_writeError, error) != error) {
        problemChanged();
    }
}

void JsonFileSettingsDomain::keepCopyAside(const QString& reason)
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    // Copies the bytes on disk, not m_values, so the copy keeps the file's exact content.
    const QByteArray bytes = file.readAll();
    const QString aside = asideName(reason);
    const auto written = SecureFiles::writeAtomically(aside, bytes, SecureFiles::WriteMode::keepExisting);
    // With keepExisting a call can succeed without writing, when the name is taken, so the outcome
    // is checked as well as the error.
    if (!written.ok() || *written != SecureFiles::WriteOutcome::written) {
        qCWarning(lcSettings) << "cannot keep a copy of the settings file:"
                              << (written.ok() ? QStringLiteral("the name is taken") : written.error().message());
        return;
    }
    qCInfo(lcSettings) << "kept a copy of the settings file as" << aside;
}

QString JsonFileSettingsDomain::shownPath(const QString& path)
{
    const QString home = QDir::homePath();
    // The added slash keeps a sibling such as /home/u2 from matching the home /home/u, while
    // /home/u/a.json becomes ~/a.json. A home of just "/" is not shortened.
    const bool inHome = home.size() > 1 && path.startsWith(home + u'/');
    return inHome ? QStringLiteral("~") + path.mid(home.size()) : path;
}

QString JsonFileSettingsDomain::resetMessage(const QString& keptAs)
{
    return QStringLiteral("Harnix's settings could not be read and were reset to the defaults. The damaged "
                          "file was kept as “%1”.")
        .arg(shownPath(keptAs));
}

QString JsonFileSettingsDomain::saveFailedMessage(const QString& cause)
{
    return QStringLiteral("Harnix could not save its settings (%1). Your changes apply until Harnix quits; "
                          "each new change tries again.")
        .arg(cause);
}

std::optional<QString> JsonFileSettingsDomain::problem() const
{
    QStringList sentences;
    if (!m_movedAsidePath.isEmpty()) {
        sentences << resetMessage(m_movedAsidePath);
    }
    if (!m_writeError.isEmpty()) {
        sentences << saveFailedMessage(m_writeError);
    }
    if (sentences.isEmpty()) {
        return std::nullopt;
    }
    return sentences.join(u' ');
}

} // namespace tambrel
