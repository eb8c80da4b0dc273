/*
 * Examines the header copies separately instead of stopping at the first sound one, so that damage
 * to either can be reported. FindHeaderCopies reads the start of the file once and turns each
 * decoding error into a finding's text. The findings then answer whether the copies differ and
 * which one is in use, and SlotsOpenedBy tries a secret on a header's slots.
 */
#include "client/container/header_check.h"

#include "client/container/file_start.h"
#include "client/container/key_slots.h"
#include "client/error/client_error.h"

namespace {

CopyFinding Examine(const uint8_t* bytes, size_t length, const std::string& path)
{
    CopyFinding finding;
    try {
        finding.header = ContainerHeader::Decode(bytes, length, path);
    } catch (const ClientError& error) {
        finding.problem = error.what();
    }
    return finding;
}

} // namespace

bool HeaderFindings::CopiesDiffer() const
{
    // A difference is reported only between two sound copies; a damaged or absent one is described
    // by its own finding.
    if (!second || !first.header || !second->header) {
        return false;
    }
    return first.header->EncodeCopy() != second->header->EncodeCopy();
}

const ContainerHeader* HeaderFindings::Used() const
{
    if (first.header) {
        return &*first.header;
    }
    return second && second->header ? &*second->header : nullptr;
}

HeaderFindings FindHeaderCopies(const std::string& path)
{
    std::vector<uint8_t> start(ContainerHeader::CopiesEnd);
    const size_t length = ReadFileStart(path, "container", ClientFault::NotContainer, start.data(), start.size());
    HeaderFindings findings;
    findings.first = Examine(start.data(), length, path);
    // An undecodable first copy does not count as format 1, so the second is still examined.
    const bool formatOne = findings.first.header && !findings.first.header->HasSlots();
    if (!formatOne && length >= ContainerHeader::CopiesEnd) {
        findings.second = Examine(start.data() + ContainerHeader::SecondCopyOffset, ContainerHeader::CopySize, path);
        // A format 1 header found at this offset is no second copy, so its decoded header is
        // dropped and a problem recorded.
        if (findings.second->header && !findings.second->header->HasSlots()) {
            findings.second->header.reset();
            findings.second->problem = "it holds no format 2 header";
        }
    } else if (!formatOne) {
        findings.second = CopyFinding{std::nullopt, "the file ends before it"};
    }
    return findings;
}

std::vector<size_t> SlotsOpenedBy(const ContainerHeader& header, const SecretBytes& secret, SecretBytes* key)
{
    // The search goes on after a match: a secret that opens slots 0 and 3 gives both indexes, and
    // `key` ends with the one from slot 3. When none opens, `key` is left untouched.
    std::vector<size_t> opened;
    for (size_t i = 0; i < header.slots.size(); ++i) {
        if (!header.slots[i].InUse()) {
            continue;
        }
        SecretBytes found = OpenKeySlot(header.slots[i], secret, header.keyLength);
        if (!found.Empty()) {
            opened.push_back(i);
            *key = std::move(found);
        }
    }
    return opened;
}
