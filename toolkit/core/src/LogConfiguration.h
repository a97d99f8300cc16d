#pragma once

namespace dicora {

// Writes the whole configuration to the log at level T6 (start-up, when T6 has a destination).
void DKI_LogConfiguration();

} // namespace dicora
