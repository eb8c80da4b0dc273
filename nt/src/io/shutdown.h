// The system's shutdown notification.
#pragma once

namespace nt {

// Sends IRP_MJ_SHUTDOWN to every registered device, last registered first.
void NotifyShutdown();
void ForgetShutdownRegistrations();

} // namespace nt
