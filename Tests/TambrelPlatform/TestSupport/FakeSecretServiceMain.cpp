// A fake Secret Service as a program of its own, for runs of the real Harnix on a private bus:
//
//   FakeSecretService BEHAVIOUR SECRET-IN-BASE64 NAME=VALUE...
//
// owns org.freedesktop.secrets with one item of these attributes that holds the secret, behaving as
// named (see FakeSecretService::behaviourNamed), writes "ready" on standard output once it answers,
// then a line "call MEMBER" for each call it is sent, until it is ended. SIGUSR1 makes it answer
// nothing from then on; SIGUSR2 starts a flood of CollectionChanged signals (about 10,000 a second)
// and, sent again, ends it.
#include "TestSupport/FakeSecretService.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

std::atomic<bool> silenced{false};
std::atomic<bool> flooding{false};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    tambrel::testing::FakeSecretService::Behaviour behaviour{};
    if (arguments.size() < 3 ||
        !tambrel::testing::FakeSecretService::behaviourNamed(arguments.at(1), &behaviour)) {
        std::fprintf(stderr, "usage: FakeSecretService BEHAVIOUR SECRET-IN-BASE64 NAME=VALUE...\n");
        return 2;
    }
    QMap<QString, QString> attributes;
    for (const QString& pair : arguments.mid(3)) {
        attributes.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    }
    tambrel::testing::FakeSecretService service(
        attributes, QByteArray::fromBase64(arguments.at(2).toLatin1()), behaviour);
    if (!service.start()) {
        std::fprintf(stderr, "FakeSecretService: the name org.freedesktop.secrets could not be taken\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    qsizetype told = 0;
    QTimer calls;
    std::signal(SIGUSR1, [](int) { silenced = true; });
    std::signal(SIGUSR2, [](int) { flooding = !flooding; });
    QTimer flood;
    QObject::connect(&flood, &QTimer::timeout, [&] {
        if (flooding) {
            service.floodCollectionChanged(100);
        }
    });
    flood.start(10);
    QObject::connect(&calls, &QTimer::timeout, [&] {
        if (silenced.exchange(false)) {
            service.setBehaviour(tambrel::testing::FakeSecretService::Behaviour::neverAnswers);
        }
        const auto seen = service.calls();
        for (; told < seen.size(); ++told) {
            std::printf("call %s\n", qPrintable(seen.at(told).member));
        }
        std::fflush(stdout);
    });
    calls.start(20);
    return QCoreApplication::exec();
}
