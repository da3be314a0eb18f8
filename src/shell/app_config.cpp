/*
 * Builds the page's security policy and the application context that points at the page assets.
 */
#include "app_config.hpp"

namespace fennow::shell {

std::string page_security_policy(std::string_view script_hash_sources) {
  std::string policy(kSecurityPolicy);
  policy += "; script-src 'self'";
  if (!script_hash_sources.empty()) {
    policy += ' ';
    policy += script_hash_sources;
  }
  return policy;
}

AppContext build_app_context(const PageAssets& assets) {
  AppContext context;
  context.content_security_policy = page_security_policy(assets.script_hash_sources);
  // Only the address is kept, so the assets must outlive the returned context.
  context.assets = &assets;
  return context;
}

}  // namespace fennow::shell
