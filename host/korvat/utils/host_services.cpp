/*
 * Holds the state behind bind(): failing modules, removed names, overrides and look-up counts,
 * together with the host settings. One mutex guards all of it, and the public methods take it
 * themselves.
 */
#include <korvat/utils/host_services.h>

namespace korvat::utils {

HostServices& HostServices::instance()
{
    static HostServices services;
    return services;
}

// bind() calls this with _mutex held; locking again here would deadlock, as the mutex is not
// recursive. It runs before the override is looked up, so a failing module fails even for a name
// that has an override, and its message wins over that of a removed name.
void HostServices::check_bindable(const QString& module, const QString& name) const
{
    if (const auto failing = _failing_modules.find(module); failing != _failing_modules.end())
        throw BindingError(failing->second.toStdString());
    if (_missing.contains(qualified(module, name)))
        throw BindingError(QStringLiteral("%1 has no %2").arg(module, name).toStdString());
}

void HostServices::fail_module(const QString& module, const QString& message)
{
    std::lock_guard lock(_mutex);
    _failing_modules[module] = message;
}

// A later provide() of the same name clears this mark, whereas a module failure lasts until
// reset().
void HostServices::remove(const QString& module, const QString& name)
{
    std::lock_guard lock(_mutex);
    _overrides.erase(qualified(module, name));
    _missing.insert(qualified(module, name));
}

int HostServices::lookup_count(const QString& module, const QString& name) const
{
    std::lock_guard lock(_mutex);
    const auto found = _lookups.find(qualified(module, name));
    return found == _lookups.end() ? 0 : found->second;
}

int HostServices::lookup_count() const
{
    std::lock_guard lock(_mutex);
    int total = 0;
    for (const auto& [key, count] : _lookups)
        total += count;
    return total;
}

void HostServices::set_setting(const QString& key, const QString& value)
{
    std::lock_guard lock(_mutex);
    _settings[key] = value;
}

QString HostServices::setting(const QString& key, const QString& fallback) const
{
    std::lock_guard lock(_mutex);
    const auto found = _settings.find(key);
    return found == _settings.end() ? fallback : found->second;
}

void HostServices::reset()
{
    std::lock_guard lock(_mutex);
    _overrides.clear();
    _failing_modules.clear();
    _missing.clear();
    _lookups.clear();
    _settings.clear();
}

} // namespace korvat::utils
