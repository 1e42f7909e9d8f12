/*
 * Fills a file-name pattern with a number or a name. The pattern itself serves as the format
 * string, so isSafeFilenameTemplate must accept it for that argument type first; on refusal out
 * keeps its old text.
 */
#include "VIO/common/FilenameTemplate.h"

namespace VIO {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

bool formatFilenameTemplate(const AR::Common::String& pattern, int index, AR::Common::String& out) {
    if (!isSafeFilenameTemplate(pattern, TemplateArgument::Integer)) return false;
    out.format(pattern.c_str(), index);
    return true;
}

bool formatFilenameTemplate(const AR::Common::String& pattern, const char* name, AR::Common::String& out) {
    if (!name || !isSafeFilenameTemplate(pattern, TemplateArgument::Text)) return false;
    out.format(pattern.c_str(), name);
    return true;
}

#pragma GCC diagnostic pop

}  // namespace VIO
