#pragma once

#include <cstdint>

namespace talir {

// Stored on the server as its ordinal; only urMO may log on.
enum class TUserRole : std::uint8_t { urNone = 0, urMO = 1, urAdmin = 2, urAuditor = 3, urProvizor = 4 };

} // namespace talir
