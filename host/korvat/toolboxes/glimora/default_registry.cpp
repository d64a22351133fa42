/*
 * Builds a new registry with the text, Markdown, image, table and volume handlers and passes its
 * ownership to the caller. The handlers are created anew at each call, so two registries share
 * none.
 */
#include <korvat/toolboxes/glimora/handler_registry.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/grenlow.h>
#include <korvat/toolboxes/glimora/handlers/notarel/notarel.h>
#include <korvat/toolboxes/glimora/handlers/pallimo/pallimo.h>
#include <korvat/toolboxes/glimora/handlers/scrivane/scrivane.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/viewer/volume_handler.h>

namespace korvat::toolboxes::glimora {

std::unique_ptr<PreviewHandlerRegistry> build_default_registry()
{
    // The order below is the order of preference: get_handler() returns the first handler that
    // supports a path, so of two that accept the same file the earlier one gets it.
    auto registry = std::make_unique<PreviewHandlerRegistry>();
    // Each preview handler library registers here.
    registry->register_handler(std::make_unique<handlers::scrivane::TextPreviewHandler>());
    registry->register_handler(std::make_unique<handlers::notarel::MarkdownPreviewHandler>());
    registry->register_handler(std::make_unique<handlers::pallimo::ImagePreviewHandler>());
    registry->register_handler(std::make_unique<handlers::grenlow::TablePreviewHandler>());
    registry->register_handler(std::make_unique<handlers::tessaron::VolumePreviewHandler>());
    return registry;
}

} // namespace korvat::toolboxes::glimora
