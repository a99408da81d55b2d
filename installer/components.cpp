/*
 * Out-of-line definitions of the Qt conversions. Engine bytes pass through QFile's local 8-bit
 * encoding, and databank values pass through UTF-8.
 */
#include "installer/components.h"

#include <QFile>

namespace installer {

bool ComponentNameLess(const QString& a, const QString& b) { return ComponentNameLess(ToEnginePath(a), ToEnginePath(b)); }

QString FromEnginePath(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }

std::string ToEnginePath(const QString& text) { return QFile::encodeName(text).toStdString(); }

QString FromDatabankValue(const std::string& text) { return QString::fromStdString(Utf8FromDatabankValue(text)); }

}  // namespace installer
