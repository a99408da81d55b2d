#include "installer/components.h"

#include <QFile>
#include <QStringDecoder>

namespace installer {

bool ComponentNameLess(const QString& a, const QString& b) { return ComponentNameLess(ToEnginePath(a), ToEnginePath(b)); }

QString FromEnginePath(const std::string& text) {
  return QFile::decodeName(QByteArray::fromStdString(text));
}

std::string ToEnginePath(const QString& text) { return QFile::encodeName(text).toStdString(); }

QString FromDatabankValue(const std::string& text) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = utf8.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  if (!utf8.hasError()) return decoded;
  QStringDecoder cp1252("windows-1252");
  if (cp1252.isValid()) return cp1252.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace installer
