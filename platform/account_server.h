// The account services of a tanks-server: the sign-in state and the player database kept by
// the backend instead of on this device, behind the same AuthService and Database interfaces
// as the embedded default.
//
// The device signs in with the server's local provider: the first run creates an account and
// keeps its id and key in `credentialsFile` (readable by this user only); later runs sign in
// with them. Until the sign-in completes there is no current account and database calls
// complete as faults; stateChanged is raised when it completes. SignIn() with a Google ID
// token or a Facebook access token has the server check it; the account it answers with
// replaces the current one for this run (stateChanged raised, then `done`), and a refusal
// completes `done` as faulted with the server's reason, leaving the current account as it was.
// Reads, writes and increments go through an HTTP client on a worker thread, one at a time in
// the order issued. Each listener holds one server-sent event stream on a thread of its own
// and reconnects after a dropped connection (0.5 s, doubling to 30 s), resuming from the last
// version it saw. Every completion and listener call is posted to `mainThread`.
// Ownership: the caller keeps both services for the World's life; the database must be
// destroyed before the queue. Threading: main thread only, like the interfaces.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/auth.h"
#include "platform/database.h"
#include "platform/engine/main_thread_queue.h"

namespace platform {

struct AccountServer {
  std::unique_ptr<AuthService> auth;
  std::unique_ptr<Database> database;
};

// `serverUrl` is "http://host:port" (or https). `displayName` is the name the game shows.
AccountServer ConnectAccountServer(const std::string& serverUrl,
                                   const std::filesystem::path& credentialsFile,
                                   std::string displayName, MainThreadQueue& mainThread);

}  // namespace platform
