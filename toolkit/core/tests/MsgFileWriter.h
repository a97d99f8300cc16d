// Writes a small message-information file for tests: one service command and any items, every
// other service and item pointing at an empty definition.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace dicora::test {

struct MsgRecord {
    uint32_t tag;
    uint16_t parm;
    std::string data;
};

class MsgFileWriter {
public:
    // Records of one definition, in tag order.
    using Definition = std::vector<MsgRecord>;

    void service(int number, uint16_t command, Definition records) { services_[number][command] = std::move(records); }
    void item(int number, Definition records) { items_[number] = std::move(records); }

    void write(const std::string& path, int serviceCount, int itemCount) const {
        std::string defs, commands;
        auto addDefinition = [&defs](const Definition& records) {
            uint32_t at = static_cast<uint32_t>(defs.size());
            header(defs, 0xF002F002u, 0, 0);
            for (const MsgRecord& r : records) {
                header(defs, r.tag, r.parm, static_cast<uint16_t>(r.data.size()));
                defs += r.data;
            }
            return at;
        };
        uint32_t empty = addDefinition({});
        // command table 0 is empty: a single end entry
        entry(commands, 0, 0);
        std::map<int, uint32_t> tableOf;
        for (const auto& [number, byCommand] : services_) {
            tableOf[number] = static_cast<uint32_t>(commands.size());
            for (const auto& [command, records] : byCommand) entry(commands, command, addDefinition(records));
            entry(commands, 0, 0);
        }
        std::string serviceTable, itemTable;
        for (int n = 1; n <= serviceCount; ++n) entry(serviceTable, static_cast<uint16_t>(n), tableOf.count(n) ? tableOf[n] : 0);
        for (int n = 1; n <= itemCount; ++n)
            entry(itemTable, static_cast<uint16_t>(n), items_.count(n) ? addDefinition(items_.at(n)) : empty);
        const uint32_t head = 28;
        uint32_t serviceAt = head, commandAt = serviceAt + static_cast<uint32_t>(serviceTable.size());
        uint32_t itemAt = commandAt + static_cast<uint32_t>(commands.size());
        uint32_t defsAt = itemAt + static_cast<uint32_t>(itemTable.size());
        std::string out;
        header(out, 0xF003F003u, 0, 0);
        u32(out, serviceAt);
        u16(out, static_cast<uint16_t>(serviceCount));
        u32(out, commandAt);
        u32(out, itemAt);
        u16(out, static_cast<uint16_t>(itemCount));
        u32(out, defsAt);
        out += serviceTable + commands + itemTable + defs;
        std::ofstream(path, std::ios::binary) << out;
    }

private:
    static void u16(std::string& s, uint16_t v) {
        s += static_cast<char>(v >> 8);
        s += static_cast<char>(v & 0xFF);
    }
    static void u32(std::string& s, uint32_t v) {
        u16(s, static_cast<uint16_t>(v >> 16));
        u16(s, static_cast<uint16_t>(v & 0xFFFF));
    }
    static void header(std::string& s, uint32_t tag, uint16_t parm, uint16_t length) {
        u32(s, tag);
        u16(s, parm);
        u16(s, length);
    }
    static void entry(std::string& s, uint16_t key, uint32_t offset) {
        u16(s, key);
        u32(s, offset);
    }
    std::map<int, std::map<uint16_t, Definition>> services_;
    std::map<int, Definition> items_;
};

} // namespace dicora::test
