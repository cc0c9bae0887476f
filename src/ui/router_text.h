#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace korbo::ui {

/// Text that came from a router or a file is bytes: valid UTF-8 is shown as
/// such, anything else as Latin-1, so a user never sees replacement characters
/// and every byte stays visible.
QString FromRouterBytes(std::string_view bytes);

/// A QString as UTF-8 bytes for the configuration records.
std::string ToUtf8(const QString& s);

}  // namespace korbo::ui
