#include <korvat/toolboxes/glimora/handlers.h>

namespace korvat::toolboxes::glimora {

std::unique_ptr<PreviewHandlerRegistry> build_default_registry()
{
    auto registry = std::make_unique<PreviewHandlerRegistry>();
    // Each preview handler library registers here.
    return registry;
}

} // namespace korvat::toolboxes::glimora
