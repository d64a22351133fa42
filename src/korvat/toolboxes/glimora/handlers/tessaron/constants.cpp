/*
 * Defines the logging category that the header declares, exactly once.
 */
#include "constants.h"

namespace korvat::toolboxes::glimora::handlers::tessaron {

Q_LOGGING_CATEGORY(lcTessaron, "korvat.toolboxes.glimora.handlers.tessaron")

} // namespace korvat::toolboxes::glimora::handlers::tessaron
