#pragma once
// Entry points of the toolkit's event handling (slots, event handlers, shortcuts) must let no error
// escape into the event loop: a callee that breaks its contract is logged there instead.

#include <QLoggingCategory>

#include <exception>

namespace korvat::utils {

/// Runs `fn`; a std::exception it throws is logged as the warning "<what> failed: <message>" in
/// `category` (a function declared by Q_DECLARE_LOGGING_CATEGORY).
template <typename Fn>
void guarded(const QLoggingCategory& (*category)(), const char* what, Fn&& fn) noexcept
{
    try {
        fn();
    } catch (const std::exception& error) {
        qCWarning(category, "%s failed: %s", what, error.what());
    }
}

} // namespace korvat::utils
