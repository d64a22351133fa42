// The window's unit tests link no handler: a window made without a registry factory gets an empty
// registry, and every fixture installs its own fake handlers through the factory.
#include <korvat/toolboxes/glimora/handler_registry.h>

namespace korvat::toolboxes::glimora {

std::unique_ptr<PreviewHandlerRegistry> build_default_registry()
{
    return std::make_unique<PreviewHandlerRegistry>();
}

} // namespace korvat::toolboxes::glimora
