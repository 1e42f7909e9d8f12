// Debug file-name templates come from the configuration text and are handed to
// printf with one argument. They are checked when the configuration is read and
// again whenever a name is made from one, so that no refused text ever reaches
// the formatter.
#ifndef VIO_FILENAMETEMPLATE_H
#define VIO_FILENAMETEMPLATE_H

#include "AR/Common/String.h"
#include "AR/Common/StringTool.h"

namespace VIO {

using TemplateArgument = AR::Common::StringTool::TemplateArgument;

inline bool isSafeFilenameTemplate(const AR::Common::String& text, TemplateArgument kind) {
    return AR::Common::StringTool::isSingleArgumentTemplate(text.c_str(), kind);
}

// The template applied to its one argument; false, with out untouched, when the
// template is refused for that kind of argument.
bool formatFilenameTemplate(const AR::Common::String& pattern, int index, AR::Common::String& out);
bool formatFilenameTemplate(const AR::Common::String& pattern, const char* name, AR::Common::String& out);

}  // namespace VIO

#endif
