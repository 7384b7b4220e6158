#pragma once

namespace lumora::run_agent {

class VEDriveClient;

// After the channel's stop(): waits for its last threads. A procedure that did not end in time must not run on
// while the process's static objects are destroyed under it: the process then ends here, its logs written.
void finish_channel(VEDriveClient& channel);

}  // namespace lumora::run_agent
