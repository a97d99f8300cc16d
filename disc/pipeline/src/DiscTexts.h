// The export manager's user-visible texts: the base build's texts, replaced by the DiscPipeline
// table of the user's language when one is installed.
#pragma once

#include <string>

namespace korvia::disc {

std::string PipelineText(unsigned id);

}  // namespace korvia::disc
