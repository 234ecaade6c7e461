#pragma once

#include "Foundation/Crypto.h"
#include "History/ClipItem.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QUuid>

#include <sys/stat.h>

// Small helpers shared by the persistence tests.
namespace tambrel::testing {

inline ClipItem textClip(const QString& text, Date at = 700000000.5)
{
    const QByteArray bytes = text.toUtf8();
    return ClipItem(QUuid::createUuid(), at, std::nullopt, ClipKind::text, false, text.left(40),
                    text.left(80), QStringLiteral("Editor"), QStringLiteral("org.example.editor"),
                    Crypto::hexLower(Crypto::sha256(bytes)), bytes.size(),
                    {{0, QStringLiteral("public.utf8-plain-text"), bytes}});
}

inline ClipItem imageClip(const QByteArray& png, Date at = 700000100.25)
{
    ClipItem clip(QUuid::createUuid(), at, at + 5, ClipKind::image, true, QStringLiteral("Image"),
                  QStringLiteral("Image"), std::nullopt, std::nullopt, Crypto::hexLower(Crypto::sha256(png)),
                  png.size(), {{0, QStringLiteral("public.png"), png}});
    clip.imagePixelWidth = 64;
    clip.imagePixelHeight = 48;
    clip.thumbnailData = png.left(16);
    return clip;
}

// Permission bits of the file or folder (symbolic links followed); -1 when it is missing.
inline int modeOf(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return -1;
    }
    return static_cast<int>(st.st_mode & 07777);
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Sets the process umask for one scope, so tests can show that modes do not depend on it.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_previous;
};

} // namespace tambrel::testing
