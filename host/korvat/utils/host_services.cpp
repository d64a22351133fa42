#include <korvat/utils/host_services.h>

namespace korvat::utils {

HostServices& HostServices::instance()
{
    static HostServices services;
    return services;
}

void HostServices::check_bindable(const QString& module, const QString& name) const
{
    if (const auto failing = m_failing_modules.find(module); failing != m_failing_modules.end())
        throw BindingError(failing->second.toStdString());
    if (m_missing.contains(qualified(module, name)))
        throw BindingError(QStringLiteral("%1 has no %2").arg(module, name).toStdString());
}

void HostServices::fail_module(const QString& module, const QString& message)
{
    std::lock_guard lock(m_mutex);
    m_failing_modules[module] = message;
}

void HostServices::remove(const QString& module, const QString& name)
{
    std::lock_guard lock(m_mutex);
    m_overrides.erase(qualified(module, name));
    m_missing.insert(qualified(module, name));
}

int HostServices::lookup_count(const QString& module, const QString& name) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_lookups.find(qualified(module, name));
    return found == m_lookups.end() ? 0 : found->second;
}

int HostServices::lookup_count() const
{
    std::lock_guard lock(m_mutex);
    int total = 0;
    for (const auto& [key, count] : m_lookups)
        total += count;
    return total;
}

void HostServices::set_setting(const QString& key, const QString& value)
{
    std::lock_guard lock(m_mutex);
    m_settings[key] = value;
}

QString HostServices::setting(const QString& key, const QString& fallback) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_settings.find(key);
    return found == m_settings.end() ? fallback : found->second;
}

void HostServices::reset()
{
    std::lock_guard lock(m_mutex);
    m_overrides.clear();
    m_failing_modules.clear();
    m_missing.clear();
    m_lookups.clear();
    m_settings.clear();
}

} // namespace korvat::utils
