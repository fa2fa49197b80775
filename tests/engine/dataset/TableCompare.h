// Two tables compared as a person would: their structure (columns with type, size, required,
// default, range, autoincrement and BLOB settings; indexes with their columns and options) and
// their rows as a multiset of texts, whatever the order they come in or the database they live in.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "engine/dataset/Table.h"
#include "platform/rtl/Text.h"

namespace qor::testing_compare {

// Wide texts stay whole (UTF-8), not cut down to Windows-1252.
inline std::string ValueText(const TQorVariant& v) {
  if (v.IsNull()) return "<null>";
  try {
    return std::to_string(v.DataType()) + ":" + v.AsVariant().AsString();
  } catch (const std::exception&) {
    return std::to_string(v.DataType()) + ":" + v.AsAnsiString();
  }
}

// One line per column and per index (names upper-cased: the engine matches them ignoring case).
inline std::vector<std::string> Structure(TQorTable& table) {
  const bool wasOpen = table.Active();
  if (!wasOpen) table.Open();
  std::vector<std::string> out;
  TQorAdvFieldDefs& fields = table.RestructureFieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TQorAdvFieldDef& f = fields.Defs(i);
    std::string line = "column " + f.Name + " type " + std::to_string(f.DataType) + " size " +
                       std::to_string(f.Size) + (f.Required ? " required" : "") + " default " +
                       ValueText(f.DefaultValue) + " min " + ValueText(f.MinValue) + " max " +
                       ValueText(f.MaxValue);
    if (IsBLOBAdvancedFieldType(f.DataType))
      line += " blob " + std::to_string(f.BLOBBlockSize) + "/" +
              std::to_string(static_cast<int>(f.BLOBCompressionAlgorithm)) + "/" +
              std::to_string(f.BLOBCompressionMode);
    out.push_back(line);
  }
  TQorAdvIndexDefs& indexes = table.RestructureIndexDefs();
  std::vector<std::string> indexLines;
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TQorAdvIndexDef& x = indexes.Defs(i);
    if (x.Temporary) continue;
    indexLines.push_back(
        "index " + rtl::AnsiUpperCase(x.Name) + " on " + rtl::AnsiUpperCase(x.Fields) + " desc " +
        rtl::AnsiUpperCase(x.DescFields) + " nocase " + rtl::AnsiUpperCase(x.CaseInsFields) +
        " options " + std::to_string(x.Options));
  }
  std::sort(indexLines.begin(), indexLines.end());
  out.insert(out.end(), indexLines.begin(), indexLines.end());
  if (!wasOpen) table.Close();
  return out;
}

// Every row as "name=value|..." (BLOBs as their bytes), sorted.
inline std::vector<std::string> Rows(TQorTable& table) {
  const bool wasOpen = table.Active();
  if (!wasOpen) table.Open();
  std::vector<std::string> out;
  for (table.First(); !table.Eof(); table.Next()) {
    std::string row;
    for (int i = 0; i < table.FieldCount(); ++i) {
      const db::TField& f = table.Fields(i);
      row += f.FieldName() + "=" + (f.IsNull() ? std::string("<null>") : f.AsString()) + "|";
    }
    out.push_back(row);
  }
  std::sort(out.begin(), out.end());
  if (!wasOpen) table.Close();
  return out;
}

}  // namespace qor::testing_compare
