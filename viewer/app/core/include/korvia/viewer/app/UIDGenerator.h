// New DICOM UIDs for what the viewer makes itself: root.kind.date.time.counter.sequence, where
// the root carries this machine and process so that two workstations sharing an organisation
// root never collide in the same second.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace korvia::viewer::app {

class CUIDGenerator {
public:
    explicit CUIDGenerator(std::int16_t kind) : kind_(kind) {}

    void NewUID(std::string& out) const { NewUIDWithSequence(out, 1); }
    void NewUIDWithSequence(std::string& out, unsigned sequence) const;
    void NewChildUID(std::string& out) const;
    static void MakeChildUID(std::string& out, const std::string& parent, std::uint16_t number);

    // The organisation root (Settings value "UID Root" of up to 14 characters, else a default)
    // followed by a machine part and a process part, so every UID and child fits 64 characters.
    static std::string Root();
    // The date and time components of a local time: "yyyymmdd.hhmmss" without leading zeros.
    static std::string StampComponents(const std::tm& local);

private:
    std::int16_t kind_;
};

}  // namespace korvia::viewer::app
