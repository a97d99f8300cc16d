// Building and parsing the tag trees of stanzas and commands.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <gloox/tag.h>

namespace korvia::relay {

class TagBuilder {
public:
    explicit TagBuilder(gloox::Tag* root) : root_(root), current_(root), last_(root) {}
    void AddTag(const std::string& name, const std::string& text);
    void AddTag(const std::string& name, const char* text) { AddTag(name, std::string(text)); }
    void AddTag(const std::string& name, float value);
    void AddTag(const std::string& name, double value) { AddTag(name, static_cast<float>(value)); }
    void AddTag(const std::string& name, int value);
    void AddTag(const std::string& name);
    void AddAndSelectTag(const std::string& name);
    bool HasErrors() const { return error_; }
    gloox::Tag* Last() const { return last_; }

private:
    gloox::Tag* root_;
    gloox::Tag* current_;
    gloox::Tag* last_;
    bool error_ = false;
};

// Looks at what the server sends before the XML parser does: a document nested deeper than
// kMaxDepth, or a stanza (or text between stanzas) longer than kMaxStanza, is refused, where the
// parser would take it all in and its recursive clean-up could overflow the stack.
class StreamGuard {
public:
    static constexpr int kMaxDepth = 64;
    static constexpr std::size_t kMaxStanza = 8 * 1024 * 1024;
    explicit StreamGuard(std::size_t maxStanza = kMaxStanza) : maxStanza_(maxStanza) {}
    void Reset() { *this = StreamGuard(maxStanza_); }
    // False once the stream broke a bound; Reason() then says which.
    bool Feed(std::string_view data);
    const std::string& Reason() const { return reason_; }

private:
    enum class State { Text, Open, Name, Quote, Skip };
    State state_ = State::Text;
    int depth_ = 0;
    bool closing_ = false, slash_ = false, naming_ = false;
    char quote_ = 0;
    std::string name_;
    std::size_t maxStanza_;
    std::size_t run_ = 0;  // bytes since the last stanza boundary
    std::string reason_;
};

class TagParser {
public:
    // The last complete top-level element of `xml`, owned by the caller; null when there is none.
    static gloox::Tag* Parse(const std::string& xml);
};

// The user part of a JID ("alice" of "alice@host/res").
std::string UserOf(const std::string& jid);
// The JID without its resource.
std::string BareOf(const std::string& jid);
// The domain of a JID.
std::string DomainOf(const std::string& jid);
// The element at a path from the root ("message/Relayon/Ping"), or null.
const gloox::Tag* Find(const gloox::Tag* tag, const std::string& path);
// An element's text; "" when the path finds nothing.
std::string TextAt(const gloox::Tag* tag, const std::string& path);

}  // namespace korvia::relay
