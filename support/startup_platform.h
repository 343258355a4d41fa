// What each platform's start-up unit supplies to the portable one.
#pragma once

namespace startup_platform {

// Creates the process lock and registers the exit handler that deletes it.
void CreateSupportLock();

// The platform's steps of the one-time set-up, in their order.
void SetUpProcess();

}  // namespace startup_platform
