#include "accounts/nss/ShadowEntries.h"

namespace quendry {

// A system without shadow entries: every status stays unknown.
TShadowEntries ReadShadowEntries() {
    return {};
}

} // namespace quendry
