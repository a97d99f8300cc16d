#include "korvia/relay/Tags.h"

#include <gloox/parser.h>
#include <gloox/taghandler.h>

#include <cstdio>

namespace korvia::relay {
namespace {

class KeepLast : public gloox::TagHandler {
public:
    void handleTag(gloox::Tag* tag) override { last.reset(tag ? tag->clone() : nullptr); }
    std::unique_ptr<gloox::Tag> last;
};

}  // namespace

void TagBuilder::AddTag(const std::string& name, const std::string& text) {
    try {
        last_ = new gloox::Tag(current_, name, text);
    } catch (...) {
        error_ = true;
    }
}

void TagBuilder::AddTag(const std::string& name, float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    AddTag(name, std::string(text));
}

void TagBuilder::AddTag(const std::string& name, int value) { AddTag(name, std::to_string(value)); }

void TagBuilder::AddTag(const std::string& name) { AddTag(name, std::string()); }

void TagBuilder::AddAndSelectTag(const std::string& name) {
    AddTag(name);
    if (!error_) current_ = last_;
}

gloox::Tag* TagParser::Parse(const std::string& xml) {
    KeepLast handler;
    gloox::Parser parser(&handler);
    std::string copy = xml;
    if (parser.feed(copy) >= 0) return nullptr;  // a parse error stops at its position
    return handler.last.release();
}

std::string UserOf(const std::string& jid) {
    std::string bare = BareOf(jid);
    auto at = bare.find('@');
    return at == std::string::npos ? std::string() : bare.substr(0, at);
}

std::string BareOf(const std::string& jid) { return jid.substr(0, jid.find('/')); }

std::string DomainOf(const std::string& jid) {
    std::string bare = BareOf(jid);
    auto at = bare.find('@');
    return at == std::string::npos ? bare : bare.substr(at + 1);
}

const gloox::Tag* Find(const gloox::Tag* tag, const std::string& path) {
    if (!tag) return nullptr;
    return tag->findTag(path.starts_with("/") ? path : "/" + path);
}

std::string TextAt(const gloox::Tag* tag, const std::string& path) {
    const gloox::Tag* found = Find(tag, path);
    return found ? found->cdata() : std::string();
}

}  // namespace korvia::relay
