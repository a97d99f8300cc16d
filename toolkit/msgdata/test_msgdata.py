#!/usr/bin/env python3
"""Checks of the committed message-information file dicora3.msg.

Run as: python3 toolkit/msgdata/test_msgdata.py
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MSG = os.path.join(HERE, "dicora3.msg")
INPUT = os.path.join(HERE, "input")
PACKAGE_TABLES = "/usr/share/gdcm-3.0/XML"

COMMANDS = {
    "C_STORE_RQ": 0x0001, "C_STORE_RSP": 0x8001, "C_GET_RQ": 0x0010,
    "C_GET_RSP": 0x8010, "C_CANCEL_RQ": 0x0FFF, "C_FIND_RQ": 0x0020,
    "C_FIND_RSP": 0x8020, "C_MOVE_RQ": 0x0021, "C_MOVE_RSP": 0x8021,
    "C_ECHO_RQ": 0x0030, "C_ECHO_RSP": 0x8030, "N_EVENT_REPORT_RQ": 0x0100,
    "N_EVENT_REPORT_RSP": 0x8100, "N_GET_RQ": 0x0110, "N_GET_RSP": 0x8110,
    "N_SET_RQ": 0x0120, "N_SET_RSP": 0x8120, "N_ACTION_RQ": 0x0130,
    "N_ACTION_RSP": 0x8130, "N_CREATE_RQ": 0x0140, "N_CREATE_RSP": 0x8140,
    "N_DELETE_RQ": 0x0150, "N_DELETE_RSP": 0x8150,
}
MARK = 0xF002F002
TYPES = {b"1", b"1C", b"2", b"2C", b"3"}
VRS = {b"AE", b"AS", b"CS", b"DA", b"DS", b"DT", b"IS", b"LO", b"LT", b"PN",
       b"SH", b"ST", b"TM", b"UT", b"UI", b"SS", b"US", b"AT", b"SL", b"UL",
       b"FL", b"FD", b"OB", b"OW", b"OL", b"OF", b"SQ"}


class Attr:
    def __init__(self, tag):
        self.tag = tag
        self.type = None
        self.vr = None
        self.cond = None
        self.enum = {}      # value number -> [text]
        self.terms = {}     # value number -> [text]
        self.items = []     # item-type names of a sequence


class MsgFile:
    """Reads the file as the toolkit does: tables at the head, definitions
    located through them, records in tag order up to the next marker."""

    def __init__(self, data):
        self.d = data
        tag, parm, length = self.header(0)
        if (tag, parm, length) != (0xF003F003, 0, 0):
            raise ValueError("bad signature")
        (self.svc_off, self.svc_count, self.cmd_base, self.item_off,
         self.item_count, self.def_base) = struct.unpack_from(">IHIIHI", data, 8)

    def header(self, pos):
        if pos + 8 > len(self.d):
            raise ValueError("header past end at %d" % pos)
        return struct.unpack_from(">IHH", self.d, pos)

    def commands(self, number):
        if not 1 <= number <= self.svc_count:
            raise ValueError("service %d not in table" % number)
        n, off = struct.unpack_from(">HI", self.d, self.svc_off + (number - 1) * 6)
        if n != number:
            raise ValueError("service entry %d holds %d" % (number, n))
        pos = self.cmd_base + off
        out = {}
        while True:
            cmd, doff = struct.unpack_from(">HI", self.d, pos)
            if cmd == 0:
                return out
            out[cmd] = self.def_base + doff
            pos += 6

    def item(self, number):
        if not 1 <= number <= self.item_count:
            raise ValueError("item %d not in table" % number)
        _, off = struct.unpack_from(">HI", self.d, self.item_off + (number - 1) * 6)
        return self.def_base + off

    def definition(self, pos):
        tag, parm, length = self.header(pos)
        if (tag, parm, length) != (MARK, 0, 0):
            raise ValueError("no start marker at %d" % pos)
        pos += 8
        attrs, cur = {}, None
        while pos < len(self.d):
            tag, parm, length = self.header(pos)
            if (tag, parm, length) == (MARK, 0, 0):
                break
            data = self.d[pos + 8:pos + 8 + length]
            if len(data) != length:
                raise ValueError("short data at %d" % pos)
            pos += 8 + length
            if cur is not None and tag < cur.tag:
                raise ValueError("not in tag order at %08X" % tag)
            if cur is None or tag != cur.tag:
                if tag in attrs:
                    raise ValueError("records of %08X apart" % tag)
                cur = attrs[tag] = Attr(tag)
            if 1 <= parm <= 1000:
                cur.enum.setdefault(parm, []).append(data.decode("latin-1"))
                cur.items.append(data.decode("latin-1"))
            elif 1001 <= parm <= 1999:
                cur.terms.setdefault(parm - 1000, []).append(data.decode("latin-1"))
            elif parm == 2000:
                cur.cond = data.decode("latin-1")
            elif parm == 9500:
                if length not in (1, 2) or data not in VRS:
                    raise ValueError("bad VR record for %08X" % tag)
                cur.vr = data.decode()
            elif parm == 9999:
                if length not in (1, 2) or data not in TYPES:
                    raise ValueError("bad type record for %08X" % tag)
                cur.type = data.decode()
        for a in attrs.values():
            if a.type is None:
                raise ValueError("no type for %08X" % a.tag)
        return attrs


def read_services():
    out = []
    with open(os.path.join(HERE, "services.txt")) as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if line:
                cmds = [] if line[3] == "-" else line[3].split(",")
                out.append((int(line[0]), line[1], line[2], cmds))
    return out


TABLES = os.path.join(HERE, "..", "tables", "input")


def read_items():
    # The item table is the toolkit's own: the file's item entries are positional.
    with open(os.path.join(TABLES, "items.txt")) as f:
        return [l.strip() for l in f if l.strip() and not l.startswith("#")]


def condition_names():
    """The condition names the validator binds, from the toolkit's list."""
    path = os.path.join(INPUT, "conditions.txt")
    with open(path) as f:
        return {l.strip() for l in f if l.strip() and not l.startswith("#")}


class MsgDataFixture(unittest.TestCase):
    """The file read once a class; the other test files' classes start from it, so that the
    checks below run once, not again in each of them."""

    @classmethod
    def setUpClass(cls):
        with open(MSG, "rb") as f:
            cls.data = f.read()
        cls.msg = MsgFile(cls.data)
        cls.services = read_services()
        cls.by_name = {s[1]: s for s in cls.services}
        cls.items = read_items()

    def defn(self, service, command):
        cmds = self.msg.commands(self.by_name[service][0])
        return self.msg.definition(cmds[COMMANDS[command]])

    def item_defn(self, name):
        return self.msg.definition(self.msg.item(self.items.index(name) + 1))



class MsgDataTest(MsgDataFixture):
    def test_regenerating_gives_the_committed_files(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "dicora3.msg")
            svc = os.path.join(tmp, "services.txt")
            tab = os.path.join(tmp, "tables-services.txt")
            subprocess.run([sys.executable, os.path.join(HERE, "gen_msg.py"),
                            "--tables", INPUT, "--services-out", svc,
                            "--tables-services-out", tab, out], check=True)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), self.data)
            for made, committed in ((svc, os.path.join(HERE, "services.txt")),
                                    (tab, os.path.join(TABLES, "services.txt"))):
                with open(made, "rb") as a, open(committed, "rb") as b:
                    self.assertEqual(a.read(), b.read(), committed)

    @unittest.skipUnless(os.path.isdir(PACKAGE_TABLES), "table package not installed")
    def test_committed_tables_match_the_package(self):
        for name, copy in (("Part3.xml", "ps3.3.xml"), ("Part6.xml", "ps3.6.xml")):
            with open(os.path.join(INPUT, copy), "rb") as a, \
                    open(os.path.join(PACKAGE_TABLES, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_every_service_and_command_is_in_the_file(self):
        # the kept services first, unchanged, then the storage classes added
        with open(os.path.join(INPUT, "services-kept.txt")) as f:
            kept = [l.split("#", 1)[0].split() for l in f]
        kept = [(int(w[0]), w[1], w[2], [] if w[3] == "-" else w[3].split(",")) for w in kept if w]
        self.assertEqual(len(kept), 155)
        self.assertEqual(self.services[:155], kept)
        self.assertEqual(len(self.services), 256)
        self.assertEqual(self.msg.svc_count, 256)
        added = self.services[155:]
        for _, name, _, cmds in added[:97]:
            self.assertEqual(cmds, ["C_STORE_RQ", "C_STORE_RSP"], name)
            self.assertLessEqual(len(name), 49)
        self.assertEqual([s[1] for s in added[97:]], ["HANGING_PROTOCOL_GET", "COLOR_PALETTE_FIND",
                                                      "COLOR_PALETTE_MOVE", "COLOR_PALETTE_GET"])
        self.assertEqual(len({s[2] for s in self.services}), 256)     # one service per UID
        self.assertEqual(len(self.items), 522)
        self.assertEqual(self.msg.item_count, 522)
        pairs = 0
        for number, name, _, cmds in self.services:
            table = self.msg.commands(number)
            self.assertEqual(set(table), {COMMANDS[c] for c in cmds}, name)
            for pos in table.values():
                self.msg.definition(pos)
                pairs += 1
        self.assertGreater(pairs, 300)
        for n in range(1, 523):
            self.msg.definition(self.msg.item(n))

    def test_services_agree_with_the_toolkit_service_table(self):
        ours = [(n, name, uid) for n, name, uid, _ in read_services()]
        toolkit = []
        with open(os.path.join(TABLES, "services.txt")) as f:
            for line in f:
                line = line.split("#", 1)[0].split()
                if line:
                    toolkit.append((int(line[0]), line[1], line[2]))
        self.assertEqual(ours, toolkit)

    def test_every_definition_names_known_items_and_conditions(self):
        known = condition_names()
        items = set(self.items)
        seen = set()
        positions = [p for s in self.services for p in self.msg.commands(s[0]).values()]
        positions += [self.msg.item(n) for n in range(1, 523)]
        for pos in set(positions):
            for a in self.msg.definition(pos).values():
                if a.cond:
                    self.assertIn(a.cond, known, "%08X" % a.tag)
                    self.assertIn(a.type, ("1C", "2C"))
                    seen.add(a.cond)
                if a.vr == "SQ":
                    for name in a.items:
                        self.assertIn(name, items, "%08X" % a.tag)
        self.assertGreater(len(seen), 40)

    def test_ct_image_storage(self):
        d = self.defn("STANDARD_CT", "C_STORE_RQ")
        it = d[0x00080008]
        self.assertEqual((it.type, it.vr), ("1", "CS"))
        self.assertEqual(it.enum[1], ["ORIGINAL", "DERIVED"])
        self.assertEqual(it.enum[2], ["PRIMARY", "SECONDARY"])
        self.assertEqual(it.terms[3], ["AXIAL", "LOCALIZER"])
        self.assertEqual(d[0x00080018].type, "1")
        self.assertEqual(d[0x00080016].type, "1")
        self.assertEqual(d[0x00100010].type, "2")
        self.assertEqual(d[0x00280004].enum[1], ["MONOCHROME1", "MONOCHROME2"])
        self.assertNotIn(0x00000100, d)   # the command group is the toolkit's own
        par = d[0x00280034]
        self.assertEqual(par.type, "1C")
        self.assertEqual(par.cond,
                         "ASPECT_RATIO_NOT_1_TO_1_AND_IMAGE_PLANE_MODULE_NOT_APPLICABLE_TO_IMAGE")
        # a conditional module: Contrast/Bolus Agent becomes 2C with the module's condition
        cb = d[0x00180010]
        self.assertEqual((cb.type, cb.cond), ("2C", "CONTRAST_ADMINISTERED"))
        # a user-optional module turns into type 3
        self.assertEqual(d[0x00281050].type, "3")

    def test_query_retrieve_levels(self):
        f = self.defn("PATIENT_ROOT_QR_FIND", "C_FIND_RQ")
        lvl = f[0x00080052]
        self.assertEqual(lvl.type, "1")
        self.assertEqual(lvl.enum[1], ["PATIENT", "STUDY", "SERIES", "IMAGE"])
        self.assertEqual((f[0x0020000D].type, f[0x0020000D].cond),
                         ("2C", "STUDY_LEVEL_QUERY_OR_BELOW"))
        m = self.defn("STUDY_ROOT_QR_MOVE", "C_MOVE_RQ")
        self.assertEqual(m[0x00080052].enum[1], ["STUDY", "SERIES", "IMAGE"])
        self.assertEqual(m[0x0020000D].type, "1")
        self.assertEqual((m[0x0020000E].type, m[0x0020000E].cond),
                         ("1C", "SERIES_LEVEL_QUERY_OR_BELOW"))
        self.assertEqual(m[0x00080018].cond, "IMAGE_LEVEL_QUERY")
        self.assertEqual(self.defn("PATIENT_STUDY_ONLY_QR_GET", "C_GET_RQ")[0x00080052].enum[1],
                         ["PATIENT", "STUDY"])

    def test_print_and_items(self):
        fb = self.defn("BASIC_FILM_BOX", "N_CREATE_RQ")
        self.assertEqual(fb[0x20100010].type, "1")
        seq = fb[0x20100500]
        self.assertEqual((seq.type, seq.vr, seq.items), ("1", "SQ", ["REF_FILM_SESSION"]))
        ref = self.item_defn("REF_FILM_SESSION")
        self.assertEqual(ref[0x00081150].type, "1")
        self.assertEqual(ref[0x00081155].type, "1")
        ib = self.defn("BASIC_GRAYSCALE_IMAGE_BOX", "N_SET_RQ")
        self.assertEqual(ib[0x20200110].items, ["PREFORMATTED_GRAYSCALE_IMAGE"])
        img = self.item_defn("PREFORMATTED_GRAYSCALE_IMAGE")
        self.assertEqual(img[0x00280004].enum[1], ["MONOCHROME1", "MONOCHROME2"])
        self.assertIn(0x7FE00010, img)
        fs = self.defn("BASIC_FILM_SESSION", "N_CREATE_RQ")
        self.assertEqual(fs[0x20000020].enum[1], ["HIGH", "MED", "LOW"])
        code = self.item_defn("CODE_SEQUENCE_MACRO")
        self.assertEqual([code[t].type for t in (0x00080100, 0x00080102, 0x00080103,
                                                 0x00080104)], ["1", "1", "1C", "1"])
        self.assertEqual(self.item_defn("DIR_REC_PATIENT")[0x00100020].type, "1")
        self.assertEqual(self.item_defn("DIR_REC_PATIENT")[0x00041430].type, "1")

    def test_commands_without_data_sets_are_empty(self):
        self.assertEqual(self.defn("STANDARD_CT", "C_STORE_RSP"), {})
        self.assertEqual(self.defn("STANDARD_ECHO", "C_ECHO_RQ"), {})

    def test_meta_services_have_no_commands(self):
        self.assertEqual(self.msg.commands(self.by_name["STUDY_MANAGEMENT"][0]), {})

    def test_comment_record_names_the_generator(self):
        tag, parm, length = self.msg.header(28)
        self.assertEqual((tag, parm), (0xF003F003, 1))
        self.assertTrue(self.data[36:36 + length].startswith(b"generated by gen_msg.py from "))


if __name__ == "__main__":
    unittest.main()
