// The XML log of the hanging-protocol components (the viewer's included): documents saved under a
// fixed file name into "Log Dir", else the data root's log folder, when "Hanging Protocol XML
// Logging" is on.
#pragma once

#include <string>

#include "korvia/protocols/Xml.h"

namespace korvia::protocols {

// "Log Dir", or the data root's log folder (made when missing) where it is not set.
std::string LogFolder();

// Does nothing for a null document or with logging off. A missing log folder is reported to the
// MISC log and skipped; a failed save throws KorviaException "Failed to log XML file.".
void LogXML(const XmlDocument* document, const std::string& fileName);

}  // namespace korvia::protocols
