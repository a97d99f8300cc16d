// Text values in the data set's Specific Character Set, shown and entered as UTF-8. Only the
// sets the site base's converter reads are converted; values of any other set stay raw bytes
// both ways, so what is shown is always what would be written back.
#pragma once

#include <string>

namespace korvia::taginspector {

// The VRs whose values follow Specific Character Set (the others are the default repertoire).
bool FollowsCharacterSet(const std::string& vrName);

class CharacterSet {
public:
    // `specific` is the value of (0008,0005) as stored, values joined by backslashes.
    explicit CharacterSet(const std::string& specific = {});
    // False when a named set is one these texts do not convert.
    bool Converts() const { return converts_; }
    std::string Shown(const std::string& bytes) const;
    // The bytes of `text` in this set; false with `refused` the first character it cannot hold.
    bool Stored(const std::string& text, std::string& bytes, std::string& refused) const;
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    bool converts_ = true;
};

}  // namespace korvia::taginspector
