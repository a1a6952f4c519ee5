// The page's account server connection: none yet. The page keeps its account and balances on
// the device (the embedded default); reaching tanks-server from the page is a later step.
#include "platform/account_server.h"
#include "platform/log.h"

namespace platform {

AccountServer ConnectAccountServer(const std::string& serverUrl, const std::filesystem::path&, std::string,
                                   MainThreadQueue&) {
  LogWarning("The account server " + serverUrl + " is not reached from the page yet; the account stays on this device.");
  return {};
}

}  // namespace platform
