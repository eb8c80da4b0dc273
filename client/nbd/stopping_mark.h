// A file that tells others the server has been asked to stop: made the
// moment SIGTERM, SIGINT or SIGQUIT arrives, before nbdkit's own handler
// runs, since the server may take a while yet (its clients' requests end,
// every disk is unmounted and flushed) and stays alive meanwhile.
#pragma once

#include <string>

// Installs the handlers in front of nbdkit's; the mark is `folder`/PID.stopping.
void MarkStoppingIn(const std::string& folder);

// The mark of server `pid` in `folder`.
inline std::string StoppingMarkOf(const std::string& folder, long pid)
{
    return folder + "/" + std::to_string(pid) + ".stopping";
}
