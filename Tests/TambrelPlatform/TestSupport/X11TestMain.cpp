/*
 * Hands the whole test run to runTestsOnOwnDisplay, with QGuiApplication as the application type.
 */
#include "TestSupport/DesktopTestMain.h"

#include <QGuiApplication>

int main(int argc, char** argv)
{
    return tambrel::testing::runTestsOnOwnDisplay<QGuiApplication>(argc, argv, false);
}
