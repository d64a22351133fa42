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
    // Never destroyed: at exit the application would outlive Qt's own registries (of input devices,
    // made once events are processed), whose objects it deletes.
    static auto* app = new QApplication(argc, argv);
    Q_UNUSED(app);
}

} // namespace korvat::fuzz
