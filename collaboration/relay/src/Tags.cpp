/*
 * Builds, checks and reads gloox XML tags and splits XMPP addresses. TagBuilder hangs new tags
 * under the selected one and records a failure in a flag instead of throwing. StreamGuard scans
 * raw text for excessive nesting and stanza length, keeping its state between calls so that a tag
 * may arrive in pieces. TagParser passes a text through such a guard before gloox parses it.
 */
#include "korvia/relay/Tags.h"

#include <gloox/parser.h>
#include <gloox/taghandler.h>

#include <cstdio>

namespace korvia::relay {
namespace {

class KeepLast : public gloox::TagHandler {
public:
    // gloox frees its own tag after this call, so a clone is kept; of several top-level elements
    // the last one wins.
    void handleTag(gloox::Tag* tag) override { last.reset(tag ? tag->clone() : nullptr); }
    std::unique_ptr<gloox::Tag> last;
};

}  // namespace

void TagBuilder::AddTag(const std::string& name, const std::string& text) {
    try {
        // Given a parent, the gloox constructor attaches the new tag to it, and the parent then
        // owns it.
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
    // After a failure last_ is not the requested tag, so the selection stays where it was.
    if (!error_) current_ = last_;
}

bool StreamGuard::Feed(std::string_view data) {
    if (!reason_.empty()) return false;
    for (char c : data) {
        switch (state_) {
        case State::Text:
            if (c == '<') state_ = State::Open;
            break;
        case State::Open:
            if (c == '?' || c == '!') {
                state_ = State::Skip;
                break;
            }
            closing_ = c == '/';
            slash_ = false;
            naming_ = true;
            name_.clear();
            if (!closing_) name_ += c;
            state_ = State::Name;
            break;
        case State::Name:
            if (c == '"' || c == '\'') {
                // Inside quotes a '>' or '/' belongs to the attribute value and does not end the
                // tag.
                quote_ = c;
                naming_ = false;
                state_ = State::Quote;
            } else if (c == '>') {
                state_ = State::Text;
                if (closing_) {
                    // Depth 1 is the open stream. A message with a body takes it to 2 and 3, and
                    // the closing tags back to 1, where the stanza is over and the byte count
                    // restarts.
                    if (depth_ > 0) --depth_;
                    if (depth_ <= 1) run_ = 0;
                } else if (slash_) {
                    if (depth_ <= 1) run_ = 0;
                } else if (name_ == "stream:stream" || name_ == "stream") {
                    depth_ = 1;  // a new stream, also when it restarts after TLS and log-on
                    run_ = 0;
                } else if (++depth_ > kMaxDepth) {
                    reason_ = "elements nested more than " + std::to_string(kMaxDepth) + " deep";
                    return false;
                }
            } else {
                if (c == ' ' || c == '\t' || c == '\n' || c == '\r') naming_ = false;
                else if (naming_ && name_.size() < 32) name_ += c;
                // Overwritten by each further character in this branch, so it stays true only for
                // a '/' that ends the tag.
                slash_ = c == '/';
            }
            break;
        case State::Quote:
            if (c == quote_) state_ = State::Name;
            break;
        case State::Skip:
            if (c == '>') state_ = State::Text;
            break;
        }
        if (++run_ > maxStanza_) {
            reason_ = "a stanza of more than " + std::to_string(maxStanza_) + " bytes";
            return false;
        }
    }
    return true;
}

gloox::Tag* TagParser::Parse(const std::string& xml) {
    // the parser's tags are freed recursively: a text nested too deep is refused, not parsed
    StreamGuard depth(xml.size() + 1);
    if (!depth.Feed(xml)) return nullptr;
    KeepLast handler;
    gloox::Parser parser(&handler);
    std::string copy = xml;
    if (parser.feed(copy) >= 0) return nullptr;  // a parse error stops at its position
    // The caller owns the result, which is null when the text held no complete element.
    return handler.last.release();
}

std::string UserOf(const std::string& jid) {
    // A resource may itself contain '@', so it is cut off before the search.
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
    // The paths 'a/b' and '/a/b' therefore find the same tag.
    return tag->findTag(path.starts_with("/") ? path : "/" + path);
}

std::string TextAt(const gloox::Tag* tag, const std::string& path) {
    const gloox::Tag* found = Find(tag, path);
    // A missing tag and one without text both give an empty string.
    return found ? found->cdata() : std::string();
}

}  // namespace korvia::relay
