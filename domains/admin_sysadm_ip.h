// The client-address guard of administrator grants ("sysadm.ip"). Internal
// to the domains folder.
#pragma once

namespace tw::domains {

// True when the client (REMOTE_ADDR) may be granted functions on
// target_domain. The list is the target domain's "sysadm.ip", or the global
// one (root "/etc/sysadm.ip") when the domain has none or when system_admin
// is set. Refusals are logged.
bool SysadmIpAllows(const char *target_domain, bool system_admin);

}  // namespace tw::domains
