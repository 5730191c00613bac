#pragma once
// The startup subsystem's state, one per App
// (app.states->get<StartupState>()): what listings share.
#include <mutex>

#include "storage/startup/package_owners.h"

namespace vm {

struct StartupState {
  // Listings read and rewrite startup-seen.json one at a time.
  std::mutex seenMu;
  // Package owners kept from one listing to the next.
  PackageOwnerCache owners;
};

}  // namespace vm
