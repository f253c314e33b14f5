#include "accounts/directory/DcDiscovery.h"

namespace quendry {

std::string DcSrvName(const std::string& realm) {
    return "_ldap._tcp.dc._msdcs." + realm;
}

} // namespace quendry
