// The window's helpers that need Qt but no widgets: the order of the
// component lists on Qt's strings, the scan of the moving loop and the
// conversions between the engine's byte texts and Qt's strings. The
// components themselves are the core's (installer/core/components.h), and
// so are the texts shown for a failed step (installer/core/failure.h).
#pragma once

#include <string>
#include <vector>

#include <QString>

#include "installer/core/components.h"

namespace installer {

// The order both lists keep, the core's ComponentNameLess on the names'
// engine bytes: alphabetical without regard to case; names that differ
// only in case keep a fixed order among themselves.
bool ComponentNameLess(const QString& a, const QString& b);

// The scan of the moving loop: the index of the first of `count` entries,
// from index 0 upwards, for which `selected(index)` holds; -1 when none.
template <typename Selected>
int FirstSelected(int count, Selected&& selected) {
  for (int i = 0; i < count; ++i)
    if (selected(i)) return i;
  return -1;
}

// Names and paths: the engine's bytes are the platform's local 8-bit text.
QString FromEnginePath(const std::string& text);
std::string ToEnginePath(const QString& text);

// Values read from a databank: UTF-8 when the bytes are valid UTF-8, else
// the single-byte Windows-1252 code page older databanks were written in.
QString FromDatabankValue(const std::string& text);

}  // namespace installer
