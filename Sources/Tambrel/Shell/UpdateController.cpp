/*
 * Each request is answered with a log line at most, and since no field changes from its initial
 * false, no change signal is emitted.
 */
#include "Shell/UpdateController.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace tambrel {
namespace {

// Logging rules match this name: "tambrel.updates.info=false" silences the messages below.
Q_LOGGING_CATEGORY(lcUpdates, "tambrel.updates")

} // namespace

UpdateController::UpdateController(QObject* parent) : QObject(parent) {}

bool UpdateController::checkForUpdates()
{
    qCInfo(lcUpdates) << "no update check on this system: updates come with the installed package";
    return false;
}

void UpdateController::setAutomaticallyChecksForUpdates(bool on)
{
    // The updater keeps no setting; the mirror keeps its answer.
    if (on) {
        qCInfo(lcUpdates) << "automatic update checks are not available on this system";
    }
}

void UpdateController::setAutomaticallyDownloadsUpdates(bool on)
{
    // Off needs no message, as it already matches what the getter returns.
    if (on) {
        qCInfo(lcUpdates) << "automatic update downloads are not available on this system";
    }
}

QString UpdateController::unavailableExplanation()
{
    // The context and text together form the translation lookup key, so changing either without
    // the catalogues shows the English sentence.
    return QCoreApplication::translate(
        "Harnix",
        "Harnix is updated with the package it was installed from, through your system's software updates.");
}

} // namespace tambrel
