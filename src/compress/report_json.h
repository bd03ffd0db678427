// The compression report as a JSON value, for tools that show it: snake-case
// keys and enumeration names, null for what is absent.
#ifndef KESTRUNE_COMPRESS_REPORT_JSON_H_
#define KESTRUNE_COMPRESS_REPORT_JSON_H_

#include "compress/compression_report.h"
#include "json/value.h"

namespace kestrune {

json::Value ReportToJson(const CompressionReport& report);

}  // namespace kestrune

#endif  // KESTRUNE_COMPRESS_REPORT_JSON_H_
