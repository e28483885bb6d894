/*
 * Turns a type_info into a short class name. It demangles with the C++ ABI call, falls back to the
 * raw mangled name when that fails, and then cuts off everything up to the last "::" that comes
 * before any template arguments.
 */
#include "ClassName.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

QString DemangledClassName(const std::type_info &type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                 std::free);
    QString result = QString::fromLatin1(status == 0 && name ? name.get() : type.name());
    // Drop any namespace or enclosing-class qualification.
    const qsizetype template_start = result.indexOf(QLatin1Char('<'));
    // The search starts before the first '<', so "ns::T<ns::U>" gives "T<ns::U>".
    const qsizetype last_scope = result.lastIndexOf(QLatin1String("::"), template_start < 0 ? -1 : template_start);
    if (last_scope >= 0)
        result = result.mid(last_scope + 2);
    return result;
}
