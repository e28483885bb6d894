#pragma once

#include <QString>

#include <typeinfo>

// Demangled, namespace-free name of a dynamic type ("TDataCollector").
QString DemangledClassName(const std::type_info &type);
