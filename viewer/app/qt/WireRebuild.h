// The rebuild switch at start-up: the store's files entered in the study index again before the
// viewer opens it, under a wait dialog whose Cancel ends the pass it is in.
#pragma once

namespace korvia::viewer::app {

void RebuildIndexFromStore();

}  // namespace korvia::viewer::app
