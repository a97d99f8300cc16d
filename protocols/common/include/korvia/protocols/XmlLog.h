// The XML log of the hanging-protocol components: documents saved into "Log Dir" under a fixed file
// name when "Hanging Protocol XML Logging" is on.
#pragma once

#include <string>

#include "korvia/protocols/Xml.h"

namespace korvia::protocols {

// Does nothing for a null document or with logging off. A missing log folder is reported to the
// MISC log and skipped; a failed save throws KorviaException "Failed to log XML file.".
void LogXML(const XmlDocument* document, const std::string& fileName);

}  // namespace korvia::protocols
