#pragma once
// The host's module binder. Modules that reach host services late (at each use rather than when they
// load) ask this registry for a function by module path and name. In the real host that loads the
// module and looks the function up, and either step may fail; here the stand-in modules are linked in,
// so a look-up returns the linked function unless an override or a failure has been installed.

#include <QString>

#include <any>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

namespace korvat::utils {

/// A host module could not be loaded, or it has no function of the requested name.
class BindingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HostServices {
public:
    /// The process-wide registry. Safe to use from any thread.
    static HostServices& instance();

    /// Binds `module`.`name`. Returns the installed override if there is one, else `linked`.
    /// Throws BindingError when the module was made to fail, or when the name was removed.
    /// Every call counts as one look-up, also a failing one.
    template <class Signature>
    std::function<Signature> bind(const QString& module, const QString& name, std::function<Signature> linked)
    {
        std::lock_guard lock(_mutex);
        const QString key = qualified(module, name);
        ++_lookups[key];
        check_bindable(module, name);
        const auto found = _overrides.find(key);
        if (found == _overrides.end())
            return linked;
        if (const auto* function = std::any_cast<std::function<Signature>>(&found->second))
            return *function;
        throw BindingError(QStringLiteral("%1 in %2 has an unexpected signature").arg(name, module).toStdString());
    }

    /// Makes `module`.`name` bind to `function` instead of the linked one.
    template <class Signature>
    void provide(const QString& module, const QString& name, std::function<Signature> function)
    {
        std::lock_guard lock(_mutex);
        _overrides[qualified(module, name)] = std::move(function);
        _missing.erase(qualified(module, name));
    }

    /// Makes loading `module` fail with `message` at every later look-up in it.
    void fail_module(const QString& module, const QString& message);
    /// Makes the look-up of `module`.`name` fail as if the module had no such function.
    void remove(const QString& module, const QString& name);

    /// Look-ups of `module`.`name` since the last reset, failed ones included.
    int lookup_count(const QString& module, const QString& name) const;
    /// All look-ups since the last reset.
    int lookup_count() const;

    /// Named host settings (for example where the documentation lives); `fallback` when unset.
    void set_setting(const QString& key, const QString& value);
    QString setting(const QString& key, const QString& fallback) const;

    /// Drops every override, failure, setting and count.
    void reset();

private:
    static QString qualified(const QString& module, const QString& name) { return module + u'.' + name; }
    void check_bindable(const QString& module, const QString& name) const;

    mutable std::mutex _mutex;
    std::map<QString, std::any> _overrides;
    std::map<QString, QString> _failing_modules;
    std::set<QString> _missing;
    std::map<QString, int> _lookups;
    std::map<QString, QString> _settings;
};

} // namespace korvat::utils
