// The window's helpers that need Qt but no widgets: the order of the
// component lists on Qt's strings and the conversions between the engine's
// byte texts and Qt's strings. The components themselves are the core's
// (installer/core/components.h), and so is the window's behaviour
// (installer/core/window_model.h, FirstSelected included).
#pragma once

#include <string>

#include <QFile>
#include <QString>

#include "installer/core/components.h"
#include "installer/core/window_model.h"

namespace installer {

// Names and paths: the engine's bytes are the platform's local 8-bit text.
inline QString FromEnginePath(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }
inline std::string ToEnginePath(const QString& text) { return QFile::encodeName(text).toStdString(); }

// The order both lists keep, the core's ComponentNameLess on the names'
// engine bytes: alphabetical without regard to case; names that differ
// only in case keep a fixed order among themselves.
inline bool ComponentNameLess(const QString& a, const QString& b) {
  return ComponentNameLess(ToEnginePath(a), ToEnginePath(b));
}

// Values read from a databank (the core's Utf8FromDatabankValue).
inline QString FromDatabankValue(const std::string& text) {
  return QString::fromStdString(Utf8FromDatabankValue(text));
}

}  // namespace installer
