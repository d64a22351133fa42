/*
 * Defines the logging category that the header declares, for the module's shared use.
 */
#include <korvat/toolboxes/glimora/handlers/grenlow/grenlow.h>

namespace korvat::toolboxes::glimora::handlers::grenlow {

Q_LOGGING_CATEGORY(lcGrenlow, "korvat.toolboxes.glimora.handlers.grenlow")

} // namespace korvat::toolboxes::glimora::handlers::grenlow
