/*
 * Carries out native file calls for a test inside the machine's system process and returns what
 * they reported. Each method hands RunAsSystem a lambda that captures locals by reference, so the
 * results are in place once that call returns. The status starts as STATUS_UNSUCCESSFUL, so a call
 * that did not run cannot pass for a success. Open yields a kernel handle, which the other methods
 * take until Close gives it up.
 */
#include "tests/nt/system_files.h"

namespace test {

Outcome SystemFiles::Open(const std::u16string& path, ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options,
                          HANDLE& handle)
{
    IO_STATUS_BLOCK block{};
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    machine_.RunAsSystem([&] {
        // The string points into the caller's path without copying it and ends at the first null
        // character, so the path must stay unchanged during the call.
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path.c_str());
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        status = ZwCreateFile(&handle, access, &attributes, &block, nullptr, 0, share, disposition, options, nullptr,
                              0);
    });
    return {status, block.Information};
}

Outcome SystemFiles::Read(HANDLE handle, void* buffer, ULONG length, LONGLONG offset)
{
    IO_STATUS_BLOCK block{};
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    machine_.RunAsSystem([&] {
        // The explicit position makes a read independent of the file's current one and of earlier
        // calls.
        LARGE_INTEGER position;
        position.QuadPart = offset;
        status = ZwReadFile(handle, nullptr, nullptr, nullptr, &block, buffer, length, &position, nullptr);
    });
    return {status, block.Information};
}

Outcome SystemFiles::Write(HANDLE handle, const void* buffer, ULONG length, LONGLONG offset)
{
    IO_STATUS_BLOCK block{};
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    machine_.RunAsSystem([&] {
        LARGE_INTEGER position;
        position.QuadPart = offset;
        // The service takes a non-const pointer although a write just reads the buffer.
        status = ZwWriteFile(handle, nullptr, nullptr, nullptr, &block, const_cast<void*>(buffer), length, &position,
                             nullptr);
    });
    return {status, block.Information};
}

Outcome SystemFiles::Flush(HANDLE handle)
{
    IO_STATUS_BLOCK block{};
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    machine_.RunAsSystem([&] { status = ZwFlushBuffersFile(handle, &block); });
    return {status, block.Information};
}

// The length is passed apart from the structure, so a test can claim a shorter buffer. It must not
// exceed the structure's real size.
Outcome SystemFiles::QueryStandard(HANDLE handle, FILE_STANDARD_INFORMATION& information, ULONG length)
{
    IO_STATUS_BLOCK block{};
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    machine_.RunAsSystem(
        [&] { status = ZwQueryInformationFile(handle, &block, &information, length, FileStandardInformation); });
    return {status, block.Information};
}

Outcome SystemFiles::FsControl(HANDLE handle, ULONG code, const void* input, ULONG inputLength, void* output,
                               ULONG outputLength)
{
    IO_STATUS_BLOCK block{};
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    machine_.RunAsSystem([&] {
        // Input and output may each be null with a length of zero, as for a removal or a plain
        // query.
        status = ZwFsControlFile(handle, nullptr, nullptr, nullptr, &block, code, const_cast<void*>(input), inputLength,
                                 output, outputLength);
    });
    return {status, block.Information};
}

Outcome SystemFiles::DeviceControl(HANDLE handle, ULONG code, void* output, ULONG outputLength)
{
    IO_STATUS_BLOCK block{};
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    machine_.RunAsSystem([&] {
        status = ZwDeviceIoControlFile(handle, nullptr, nullptr, nullptr, &block, code, nullptr, 0, output,
                                       outputLength);
    });
    return {status, block.Information};
}

// Closing fills no status block, so there is a bare status and no Outcome.
NTSTATUS SystemFiles::Close(HANDLE handle)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    machine_.RunAsSystem([&] { status = ZwClose(handle); });
    return status;
}

} // namespace test
