// File objects: one per open of a device (or of a file on a volume).
#pragma once

#include "ob/object.h"

#include <string>

namespace nt {

class FileState final : public ObjectState {
public:
    std::u16string fileName; // backs FILE_OBJECT.FileName
    ACCESS_MASK grantedAccess = 0;
    bool opened = false; // the create request succeeded
};

// A file object on `device` (referenced by the file), not yet opened.
PFILE_OBJECT CreateFileObject(PDEVICE_OBJECT device, std::u16string_view fileName);
FileState& FileStateOf(PFILE_OBJECT file);
bool IsFileObject(PVOID body);

// Builds an IRP for `major` on a file object, with the stack location filled
// in by the caller through IoGetNextIrpStackLocation.
struct IrpRecord;
IrpRecord* AllocateFileIrp(PFILE_OBJECT file, UCHAR major, KPROCESSOR_MODE mode);

// Opens the image file of the current process, when it exists, as its image
// section holds it on NT: shared for reading only, so that nobody can open
// it for writing or deletion (STATUS_SHARING_VIOLATION) while the process runs. The handle
// is the process's own and goes when the process ends.
void HoldProcessImage(const std::u16string& imageFileName);

} // namespace nt
