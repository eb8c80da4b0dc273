// Dispatcher objects (events, threads, processes) and waits on them. One
// dispatcher lock guards every wait list; a signal state says whether
// anybody waits, so that a set with nobody waiting, and a wait that finds
// the object signalled, do without the lock.
#pragma once

#include "ntkernel.h"

namespace nt {

constexpr UCHAR EventNotificationObject = 0;
constexpr UCHAR EventSynchronizationObject = 1;
constexpr UCHAR ThreadObjectType = 6;

void InitializeDispatcherHeader(DISPATCHER_HEADER* header, UCHAR type);
// Signals a thread or process object for good and releases all its waiters.
void SignalObject(DISPATCHER_HEADER* header);
// Wakes every waiting thread so that it notices the power going off.
void WakeAllWaiters();

} // namespace nt
