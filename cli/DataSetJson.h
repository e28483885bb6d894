#pragma once

// The data set of a collector as the JSON object that `tvexport dump`
// prints (the keys are listed in dump's help).

#include <nlohmann/json.hpp>

#include <QtGlobal>

class TCustomDataCollector;

// The object; "version" is the given save-file version (scaled by 10000).
nlohmann::ordered_json DescribeDataSet(TCustomDataCollector &collector, qint64 version);

// Prints the object to stdout, one value a line, followed by a line end.
void WriteDataSetJson(TCustomDataCollector &collector, qint64 version);
