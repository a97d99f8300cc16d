// Building and parsing the tag trees of stanzas and commands.
#pragma once

#include <memory>
#include <string>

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
