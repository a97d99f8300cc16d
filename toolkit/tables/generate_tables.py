#!/usr/bin/env python3
"""Generates the toolkit's data dictionary and service tables.

Inputs, all committed in input/: the standard's data dictionary (dictionary.txt) and the service
and item lists.
Outputs: data/dicora3.dct (binary dictionary file), data/dicora.srv (services profile), the
compiled-in tables generated/DictionaryTable.cpp and generated/ServiceTable.cpp, and the tag names
the toolkit's sources use, ../core/src/DkTags.h.

  generate_tables.py            write the outputs in place
  generate_tables.py --check    regenerate into memory and compare; exit 1 on a difference
"""
import argparse
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLKIT = os.path.dirname(HERE)
SOURCE = os.path.join(HERE, "input", "dictionary.txt")
SOURCE_NAME = "toolkit/tables/input/dictionary.txt"
TAGS_HEADER = os.path.join(TOOLKIT, "core", "src", "DkTags.h")
FOREIGN_HEADER = os.path.join(TOOLKIT, "core", "src", "ForeignVrTags.h")
# VRs the toolkit has no code for: their elements are kept as UN beside the VR itself.
FOREIGN_VRS = ("OD", "OV", "SV", "UV", "UC", "UR")

VRS = ["AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UT", "UI",
       "SS", "US", "AT", "SL", "UL", "FL", "FD", "UN", "OB", "OW", "OL", "OF", "SQ"]
UN = VRS.index("UN")
CHAINS = 850
HEADER_TAG = 0xF005F005

COMMANDS = [("C_STORE_RQ", 0x1), ("C_STORE_RSP", 0x2), ("C_GET_RQ", 0x4), ("C_GET_RSP", 0x8),
            ("C_CANCEL_RQ", 0x10), ("C_FIND_RQ", 0x100), ("C_FIND_RSP", 0x200), ("C_MOVE_RQ", 0x400),
            ("C_MOVE_RSP", 0x800), ("C_ECHO_RQ", 0x1000), ("C_ECHO_RSP", 0x2000),
            ("N_EVENT_REPORT_RQ", 0x4000), ("N_EVENT_REPORT_RSP", 0x8000), ("N_GET_RQ", 0x10000),
            ("N_GET_RSP", 0x20000), ("N_SET_RQ", 0x40000), ("N_SET_RSP", 0x80000),
            ("N_ACTION_RQ", 0x100000), ("N_ACTION_RSP", 0x200000), ("N_CREATE_RQ", 0x400000),
            ("N_CREATE_RSP", 0x800000), ("N_DELETE_RQ", 0x1000000), ("N_DELETE_RSP", 0x2000000)]


def read_source(path):
    """The dictionary's elements, {tag: (vr, vm, name, retired, keyword)}, and its repeating ones,
    {mask: (...)}, each in the file's order."""
    main, repeaters = {}, {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 6 or not re.fullmatch(r"[0-9A-Fx]{8}", fields[0]):
                raise SystemExit("%s:%d: not a dictionary line" % (path, number))
            tag, vr, vm, retired, keyword, name = fields
            entry = (vr, vm, name, retired == "R", keyword)
            if "x" in tag:
                repeaters[tag] = entry
            else:
                main[int(tag, 16)] = entry
    return main, repeaters


def pick_vr(text):
    # The toolkit keeps one VR per attribute: the first one the standard allows, but OW where it
    # allows OB or OW (pixel and overlay data). VRs the toolkit has no code for become UN.
    choices = [c.strip() for c in text.split(" or ")]
    vr = "OW" if "OB" in choices and "OW" in choices else choices[0]
    return VRS.index(vr) if vr in VRS else UN


def parse_vm(text):
    text = text.strip()
    if "-" not in text:
        n = 255 if text == "n" else int(text)
        return (1 if text == "n" else n, min(n, 255))
    low, high = text.split("-")
    return int(low), 255 if high.endswith("n") else min(int(high), 255)


def ascii_name(name):
    return "".join(c if 32 <= ord(c) < 127 else "?" for c in name)


def repeating_base(mask):
    """The first group's tag of a repeating overlay or curve element (60xx0010 -> 60000010), or
    None for the masks the toolkit keeps no entry for."""
    if mask[:4] in ("50xx", "60xx") and "x" not in mask[4:]:
        return int(mask[:2] + "00" + mask[4:], 16)
    return None


def dictionary_entries(main, repeaters):
    entries = {}

    def add(tag, vr, vm, name, retired):
        group = tag >> 16
        if group & 1 or group == 0xFFFE:
            return
        full = ascii_name(name) + (" RETIRED" if retired else "")
        entries[tag] = (pick_vr(vr), parse_vm(vm), full[:63])

    for tag, (vr, vm, name, retired, _keyword) in main.items():
        add(tag, vr, vm, name, retired)
    for mask, (vr, vm, name, retired, _keyword) in repeaters.items():
        base = repeating_base(mask)
        if base is not None:
            add(base, vr, vm, name, retired)
    for group in sorted({tag >> 16 for tag in entries}):
        entries[group << 16] = (VRS.index("UL"), (1, 1), "Group %04X Length" % group)
    return entries


def dct_bytes(entries):
    out = bytearray(struct.pack(">I", HEADER_TAG) + bytes(68))
    for tag in sorted(entries):
        vr, (low, high), name = entries[tag]
        out += struct.pack(">IhBB", tag, vr, low, high) + name.encode("ascii").ljust(64, b"\0")
    return bytes(out)


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def dictionary_source(entries, source_name):
    order = sorted(entries, key=lambda tag: (tag % CHAINS, tag))
    lines = [
        "// generated by toolkit/tables/generate_tables.py from %s; do not edit." % source_name,
        '#include "dicora/BuiltinTables.h"',
        "",
        "namespace {",
        "",
        "DK_Dict_Entry kEntries[] = {",
    ]
    for tag in order:
        vr, (low, high), name = entries[tag]
        lines.append("    {nullptr, 0x%08Xu, %d, %d, %d, %s, nullptr}," % (tag, vr, low, high, c_string(name)))
    lines += [
        "};",
        "",
        "DK_Dict_Entry* kChains[DK_DICT_CHAINS];",
        "DK_Dict_Source kSource = {DK_VERSION_TEXT, kChains};",
        "",
        "} // namespace",
        "",
        'extern "C" DK_Dict_Source* DicoraBuiltinDictionary(void) {',
        "    for (DK_Dict_Entry*& head : kChains) head = nullptr;",
        "    for (DK_Dict_Entry& entry : kEntries) {",
        "        DK_Dict_Entry*& head = kChains[entry.tag % DK_DICT_CHAINS];",
        "        entry.next = head;",
        "        head = &entry;",
        "    }",
        "    return &kSource;",
        "}",
        "",
        'extern "C" size_t DicoraBuiltinDictionarySize(void) { return sizeof kEntries / sizeof kEntries[0]; }',
        "",
    ]
    return "\n".join(lines)


def tags_header(main, repeaters, source_name):
    names = {tag: keyword for tag, (_vr, _vm, _name, _retired, keyword) in main.items() if keyword}
    for mask, (_vr, _vm, _name, _retired, keyword) in repeaters.items():
        base = repeating_base(mask)
        if base is not None and keyword:
            names[base] = keyword
    lines = [
        "// generated by toolkit/tables/generate_tables.py from %s; do not edit." % source_name,
        "// Each element of the data dictionary as DK_TAG_<the standard's keyword>; the repeating",
        "// overlay and curve elements (60xx, 50xx) by their first group.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
    ]
    for tag in sorted(names):
        if not re.fullmatch(r"[A-Za-z][A-Za-z0-9]*", names[tag]):
            raise SystemExit("keyword %r of %08X is no C++ name" % (names[tag], tag))
        lines.append("inline constexpr uint32_t DK_TAG_%s = 0x%08Xu;" % (names[tag], tag))
    return "\n".join(lines) + "\n"


def foreign_header(main, source_name):
    rows = []
    for tag in sorted(main):
        vr = main[tag][0].split(" or ")[0].strip()
        if vr in FOREIGN_VRS and not (tag >> 16) & 1:
            rows.append("    {0x%08Xu, {'%s', '%s'}}," % (tag, vr[0], vr[1]))
    lines = [
        "// generated by toolkit/tables/generate_tables.py from %s; do not edit." % source_name,
        "// The dictionary's elements whose VR the toolkit has no code for, with that VR, in tag order:",
        "// a value read without its VR (implicit VR) takes it from here.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "struct DKI_ForeignVrTag {",
        "    uint32_t tag;",
        "    char vr[2];",
        "};",
        "",
        "inline constexpr DKI_ForeignVrTag kForeignVrTags[] = {",
    ] + rows + ["};", ""]
    return "\n".join(lines)


def read_services():
    services = []
    for line in open(os.path.join(HERE, "input", "services.txt"), encoding="ascii"):
        line = line.split("#")[0].split()
        if not line:
            continue
        number, name, uid = int(line[0]), line[1], line[2]
        if line[3] == "META":
            services.append((number, name, uid, None, line[4:]))
        else:
            services.append((number, name, uid, int(line[3], 16), None))
    by_name = {s[1]: s[0] for s in services}
    return [(n, name, uid, cmds, [by_name[m] for m in members] if members else None)
            for n, name, uid, cmds, members in services]


def read_items():
    return [line.strip() for line in open(os.path.join(HERE, "input", "items.txt"), encoding="ascii")
            if line.strip() and not line.startswith("#")]


def services_profile(services, items):
    out = ["# generated by toolkit/tables/generate_tables.py from toolkit/tables/input; do not edit.",
           "[SERVICE_TABLE]", "NUMBER_OF_SERVICES_SUPPORTED = %d" % len(services)]
    out += ["%s = %04d" % (name, n) for n, name, _uid, _c, _m in services]
    for n, name, uid, commands, members in services:
        out += ["", "[%04d]" % n, "NAME = %s" % name, "UID = %s" % uid]
        if members is None:
            out.append("TYPE = BASE")
            k = 1
            for command, bit in COMMANDS:
                if commands & bit:
                    out.append("COMMAND_%d = %s" % (k, command))
                    k += 1
        else:
            out += ["TYPE = META", "SOP_CLASSES_INCLUDED = %d" % len(members)]
            out += ["SOP_CLASS_%d = %04d" % (k + 1, m) for k, m in enumerate(members)]
    out += ["", "[ITEM_TABLE]", "NUMBER_OF_ITEMS_SUPPORTED = %d" % len(items)]
    out += ["%s = %d" % (item, i + 1) for i, item in enumerate(items)]
    return "\n".join(out) + "\n"


def service_source(services, items):
    lines = ["// generated by toolkit/tables/generate_tables.py from toolkit/tables/input; do not edit.",
             '#include "dicora/BuiltinTables.h"', "", "namespace {", ""]
    for n, _name, _uid, _c, members in services:
        if members:
            lines.append("int32_t kMembers%d[] = {%s};" % (n, ", ".join(str(m) for m in members)))
    lines += ["", "const char* kNames[] = {"] + ["    %s," % c_string(s[1]) for s in services] + ["};"]
    lines += ["const char* kUids[] = {"] + ["    %s," % c_string(s[2]) for s in services] + ["};"]
    lines += ["int32_t kCommands[] = {"] + ["    0x%x," % (s[3] or 0) for s in services] + ["};"]
    lines += ["int32_t kNumbers[] = {"] + ["    %d," % s[0] for s in services] + ["};"]
    lines += ["int32_t kTypes[] = {"] + ["    %d," % (20 if s[4] else 30) for s in services] + ["};"]
    lines += ["int32_t kIncludedCounts[] = {"] + ["    %d," % (len(s[4]) if s[4] else 1) for s in services] + ["};"]
    lines += ["int32_t* kIncluded[] = {"] + [("    kMembers%d," % s[0]) if s[4] else "    nullptr," for s in services] + ["};"]
    lines += ["const char* kItemNames[] = {"] + ["    %s," % c_string(i) for i in items] + ["};"]
    lines += ["int32_t kItemNumbers[] = {"] + ["    %d," % (i + 1) for i in range(len(items))] + ["};"]
    lines += ["", "} // namespace", "",
              'extern "C" void DicoraBuiltinServices(DkConfigRecord* record) {',
              "    record->numberOfServices = %d;" % len(services),
              "    record->serviceNames = kNames;",
              "    record->serviceUIDs = kUids;",
              "    record->serviceCommands = kCommands;",
              "    record->serviceNumbers = kNumbers;",
              "    record->serviceTypes = kTypes;",
              "    record->serviceIncludedCounts = kIncludedCounts;",
              "    record->serviceIncluded = kIncluded;",
              "    record->numberOfItems = %d;" % len(items),
              "    record->itemNames = kItemNames;",
              "    record->itemNumbers = kItemNumbers;",
              "}", ""]
    return "\n".join(lines)


def outputs():
    services, items = read_services(), read_items()
    main, repeaters = read_source(SOURCE)
    entries = dictionary_entries(main, repeaters)
    return {
        os.path.join(TOOLKIT, "data", "dicora.srv"): services_profile(services, items).encode("ascii"),
        os.path.join(HERE, "generated", "ServiceTable.cpp"): service_source(services, items).encode("ascii"),
        os.path.join(TOOLKIT, "data", "dicora3.dct"): dct_bytes(entries),
        os.path.join(HERE, "generated", "DictionaryTable.cpp"): dictionary_source(entries, SOURCE_NAME).encode("ascii"),
        TAGS_HEADER: tags_header(main, repeaters, SOURCE_NAME).encode("ascii"),
        FOREIGN_HEADER: foreign_header(main, SOURCE_NAME).encode("ascii"),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    files = outputs()
    if args.check:
        stale = [path for path, data in files.items()
                 if not os.path.exists(path) or open(path, "rb").read() != data]
        for path in stale:
            print("differs from a fresh generation: %s" % os.path.relpath(path, TOOLKIT))
        return 1 if stale else 0
    for path, data in files.items():
        with open(path, "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
