// The rebuild switch at start-up: the store's files entered in the study index again before the
// viewer opens it, under a wait dialog whose Cancel ends the pass it is in.
#pragma once

namespace korvia::studyindex {
class IndexContext;
}

namespace korvia::viewer::app {

// Writes with the host's `index`.
void RebuildIndexFromStore(studyindex::IndexContext& index);

}  // namespace korvia::viewer::app
