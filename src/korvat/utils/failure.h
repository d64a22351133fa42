#pragma once
// How a caught failure is written into a log line. C++ exceptions carry no trace; their dynamic type
// and message are the next best, so "with the failure's trace" means both.

#include <QString>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace korvat::utils {

/// The failure's dynamic type name, demangled ("std::runtime_error").
inline QString failure_type(const std::exception& failure)
{
    const char* mangled = typeid(failure).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                          &std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

/// "<type>: <message>".
inline QString failure_trace(const std::exception& failure)
{
    return failure_type(failure) + QStringLiteral(": ") + QString::fromUtf8(failure.what());
}

} // namespace korvat::utils
