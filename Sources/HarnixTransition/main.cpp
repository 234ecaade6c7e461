// HarnixTransition: moves the application's bundle to the current brand's name, or retires older
// copies beside it, once the application that started it has ended, then starts the application
// again. Exit statuses: 0 reopened (or the reopen failed and was logged), 2 invalid command line or
// bundle, 3 the application did not end, 4 the bundle's signature check failed, 5 the reopen did
// not report. Its only message is the log line of a failed reopen, through the Qt logging
// category "com.pelgrove.Tambrel.transition".

#include "Transition/BrandTransitionHelper.h"
#include "Transition/CodeSignatureVerifier.h"
#include "Transition/LinuxTransitionSystem.h"

#include <QFile>
#include <QStringList>

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(i == 0 ? QFile::decodeName(argv[i]) : QString::fromLocal8Bit(argv[i]));
    }
    tambrel::LinuxTransitionSystem system;
    const tambrel::UnavailableCodeSignatureVerifier verifier;
    return tambrel::BrandTransitionHelper::run(arguments, system, verifier);
}
