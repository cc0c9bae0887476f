#include "ui/router_text.h"

#include "base/text.h"

namespace korbo::ui {

QString FromRouterBytes(std::string_view bytes) {
  const auto size = static_cast<qsizetype>(bytes.size());
  if (base::IsValidUtf8(bytes)) return QString::fromUtf8(bytes.data(), size);
  return QString::fromLatin1(bytes.data(), size);
}

std::string ToUtf8(const QString& s) {
  QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

}  // namespace korbo::ui
