/*
 * Keeps handlers in registration order and finds one for a path by asking each in turn until one
 * accepts.
 */
#include <korvat/toolboxes/glimora/handler_registry.h>

namespace korvat::toolboxes::glimora {

// `handler` must not be null, since get_handler() dereferences each entry.
void PreviewHandlerRegistry::register_handler(std::unique_ptr<BasePreviewHandler> handler)
{
    _handlers.push_back(std::move(handler));
}

// The registry keeps ownership; the result is valid while the registry lives.
BasePreviewHandler* PreviewHandlerRegistry::get_handler(const QString& file_path) const
{
    for (const auto& handler : _handlers) {
        if (handler->supports(file_path))
            return handler.get();
    }
    return nullptr;
}

} // namespace korvat::toolboxes::glimora
