#include "client/cli/header_copy_notice.h"

#include <ostream>

void NoteHeaderCopy(const ContainerHeader& header, const std::string& path, const std::string& command,
                    std::ostream& err)
{
    if (header.copy == HeaderCopy::First) {
        return;
    }
    err << command << ": warning: the first header copy of " << path << " is damaged (" << header.firstCopyProblem
        << "); its second copy is used. Any key change writes both copies again (korvane key change, or korvane "
           "header restore from a backup).\n";
}
