#include "installer/components.h"

#include <QFile>
#include <QStringDecoder>

#include "databank/databank.h"

namespace installer {

bool ComponentNameLess(const QString& a, const QString& b) { return ComponentNameLess(ToEnginePath(a), ToEnginePath(b)); }

FailureText DescribeFailure(const QString& action, const std::string& component, const std::exception& failure,
                            const std::string& fallback_file) {
  FailureText text;
  text.summary = component.empty()
                     ? QStringLiteral("Could not %1.").arg(action)
                     : QStringLiteral("Could not %1 of the component \"%2\".").arg(action, FromEnginePath(component));

  std::string file = fallback_file;
  QString cause = QString::fromLocal8Bit(failure.what());
  if (const auto* error = dynamic_cast<const databank::Error*>(&failure)) {
    if (!error->path().empty()) file = error->path();
    cause = FromEnginePath(error->step());
    if (!error->reason().empty()) cause += QStringLiteral(": ") + FromEnginePath(error->reason());
    if (!error->operation().empty()) cause += QStringLiteral(" (in %1)").arg(FromEnginePath(error->operation()));
  }
  text.details = QStringLiteral("File: %1\nCause: %2").arg(FromEnginePath(file), cause);
  return text;
}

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
