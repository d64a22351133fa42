#pragma once
// Helpers for fuzz targets that need Qt: one offscreen application for the whole process.

#include "fuzz_input.h"

#include <QApplication>

namespace korvat::fuzz {

/// Creates the process's QApplication (offscreen unless QT_QPA_PLATFORM says otherwise) on first call.
inline void ensure_application()
{
    if (QCoreApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "korvat-fuzz";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
}

} // namespace korvat::fuzz
