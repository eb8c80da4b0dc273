// The NT kernel interface that the driver is written against: standard type
// names, status values, records and kernel routines, one header a component.
// Everything here is implemented by this platform; the driver includes
// nothing else.
#pragma once

#include "ntkernel/ex.h"
#include "ntkernel/io.h"
#include "ntkernel/ke.h"
#include "ntkernel/mm.h"
#include "ntkernel/ob.h"
#include "ntkernel/ps.h"
#include "ntkernel/rtl.h"
#include "ntkernel/se.h"
#include "ntkernel/status.h"
#include "ntkernel/storage.h"
#include "ntkernel/types.h"
