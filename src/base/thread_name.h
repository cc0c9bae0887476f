#pragma once

#include <string_view>

namespace korbo::base {

/// Names the calling thread for debuggers, top -H and /proc. Linux keeps at
/// most 15 bytes; a longer name is cut. Does nothing where names are not kept.
void NameThisThread(std::string_view name);

}  // namespace korbo::base
