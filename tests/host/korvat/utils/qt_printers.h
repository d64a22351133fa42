#pragma once
// Kept for the suites that still include it from here; the printers live in <support/qt_printers.h>.
#include <support/qt_printers.h>
