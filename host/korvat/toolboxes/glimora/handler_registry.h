#pragma once
// The host's handler registry: an ordered, owning list of preview handlers.

#include <korvat/toolboxes/glimora/base.h>

#include <memory>
#include <vector>

namespace korvat::toolboxes::glimora {

class PreviewHandlerRegistry {
public:
    void register_handler(std::unique_ptr<BasePreviewHandler> handler);
    /// The first registered handler whose `supports` is true, or nullptr.
    BasePreviewHandler* get_handler(const QString& file_path) const;
    const std::vector<std::unique_ptr<BasePreviewHandler>>& handlers() const { return _handlers; }

private:
    std::vector<std::unique_ptr<BasePreviewHandler>> _handlers;
};

/// The registry of every preview handler this build has. Called once per window.
std::unique_ptr<PreviewHandlerRegistry> build_default_registry();

} // namespace korvat::toolboxes::glimora
