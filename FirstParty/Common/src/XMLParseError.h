// The one ERROR line for a document the XML parser refused, shared by the
// loaders of AR::Common::XML and ConfigNode::setFromXMLString.
#ifndef AR_COMMON_SRC_XMLPARSEERROR_H
#define AR_COMMON_SRC_XMLPARSEERROR_H

#include "AR/Common/XML.h"

namespace AR {
namespace Common {

// Row and column are the parser's, counted from 1.
void reportXMLParseError(const XmlDocument& document);

}  // namespace Common
}  // namespace AR

#endif
