// The study index's context and the program's installed one (see IndexContext.h).
#include "korvia/studyindex/IndexContext.h"

#include <atomic>

#include "IndexParts.h"

namespace korvia::studyindex {

namespace {
std::atomic<IndexContext*> g_installed{nullptr};
}

IndexContext::IndexContext() : m_parts(std::make_unique<IndexParts>()) {}

IndexContext::~IndexContext() = default;

ProgramIndexContext::ProgramIndexContext(IndexContext& context) { g_installed.store(&context); }

ProgramIndexContext::~ProgramIndexContext() { g_installed.store(nullptr); }

IndexContext* ProgramIndexContext::Installed() { return g_installed.load(); }

}  // namespace korvia::studyindex
