/*
 * Makes link objects that keep their target in the state, where LookupObjectName reads it.
 */
#include "ob/symbolic_link.h"

#include "ob/name_lookup.h"

namespace nt {

const ObjectKind SymbolicLinkKind = {"SymbolicLink", nullptr, nullptr};

NTSTATUS CreateSymbolicLinkObject(std::u16string_view name, std::u16string_view target)
{
    PVOID body = CreateObject(SymbolicLinkKind, sizeof(SymbolicLinkBody),
                              std::make_unique<SymbolicLink>(std::u16string(target)));
    HeaderOf(body)->permanent = true;
    NTSTATUS status = InsertNamedObject(body, name, nullptr);
    // After an insert the directory's reference keeps the link; after a failure this frees it.
    DereferenceObject(body);
    return status;
}

bool IsSymbolicLink(PVOID body)
{
    return KindOf(body) == &SymbolicLinkKind;
}

} // namespace nt
