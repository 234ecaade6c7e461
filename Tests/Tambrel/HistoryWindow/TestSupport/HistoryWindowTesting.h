#pragma once

#include "Capture/MainThreadScheduler.h"
#include "Credentials/PasswordRecord.h"
#include "HistoryWindow/HistoryViewModel.h"
#include "PasswordManager/EncryptedPasswordArchiveStore.h"
#include "PasswordManager/PasswordManagerStore.h"
#include "Store/ClipboardStore.h"
#include "TestSupport/HistoryStoreTesting.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QElapsedTimer>

#include <memory>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// A history store in memory, a scheduler moved by hand and the panel's view model over them.
namespace tambrel::testing {

inline ClipItem clipOfKind(ClipKind kind, const QString& text, Date at = 700000000.5)
{
    ClipItem clip = textClip(text, at);
    clip.kind = kind;
    if (kind == ClipKind::image || kind == ClipKind::file) {
        clip.representations = {{0, QStringLiteral("public.png"), text.toUtf8()}};
    }
    return clip;
}

// A PNG picture of one colour.
inline QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline ClipItem credentialClip(const QString& text, Date at = 700000000.5)
{
    ClipItem clip = textClip(text, at);
    clip.credentialClassification = CredentialClassification{1, true};
    return clip;
}

inline PasswordRecord savedLogin(const QString& service, const QString& user, Date at = 700000500)
{
    return PasswordRecord(QUuid::createUuid(), service, std::nullopt, user, QStringLiteral("hunter2"), {},
                          std::nullopt, QString(), at);
}

struct HistoryModelFixture : ArchiveFixture
{
    HistoryModelFixture()
        : store(ArchiveProtectionMode::localFile, false, archive, clock),
          passwords(ArchiveProtectionMode::localFile, false,
                    std::make_shared<EncryptedPasswordArchiveStore>(archive), scheduler, clock)
    {
        passwords.setCanModify([] { return true; });
    }

    void addLogin(const PasswordRecord& record) { passwords.add(record); }

    // Adds clips; the last one added ends up first (newer last-use dates).
    void add(std::initializer_list<ClipItem> clips)
    {
        for (const ClipItem& clip : clips) {
            (void)store.ingest(clip, 0);
        }
    }

    // The id of the stored clip with this title, or a null id.
    QUuid idOf(const QString& title)
    {
        for (const ClipItem& clip : store.engine().items()) {
            if (clip.title == title) {
                return clip.id;
            }
        }
        return QUuid();
    }

    HistoryViewModel& model()
    {
        if (!m_model) {
            m_model = std::make_unique<HistoryViewModel>(store, passwords, scheduler);
        }
        return *m_model;
    }

    // Lets the debounce pass and waits until the newest search is applied.
    void settle()
    {
        model();
        scheduler.advance(HistoryViewModel::queryDebounceSeconds);
        waitWhileSearching();
        // What the last outcome started at once (a list's layout of its new rows) runs too.
        QCoreApplication::processEvents();
    }

    // Waits, without letting the debounce pass, until the model's outputs belong to its inputs;
    // false when they did not within the time-out.
    bool waitWhileSearching()
    {
        QElapsedTimer timer;
        timer.start();
        while (model().isSearching() && timer.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return !model().isSearching();
    }

    ManualMainThreadScheduler scheduler;
    ClipboardStore store;
    PasswordManagerStore passwords;

private:
    std::unique_ptr<HistoryViewModel> m_model;
};

} // namespace tambrel::testing
