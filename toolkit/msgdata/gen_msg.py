#!/usr/bin/env python3
"""Build the message-information file dicora3.msg and the service inventories.

Inputs: the current edition's IOD, module, condition and SOP class tables
(input/standard) for the storage services; the module and macro tables of PS3.3
(Part3.xml) and the data element registry of PS3.6 (Part6.xml), committed in input/
as one Debian package ships them, plus the hand-kept source msgsource.txt for what those tables
do not hold (service to IOD mapping, PS3.4 service attribute sets, item types,
condition names).  See README.md.

    gen_msg.py [--tables DIR] [--source FILE] [--services-out FILE] [OUTPUT]
    gen_msg.py --tables /usr/share/gdcm-3.0/XML --copy-tables input
                                       (refresh the committed copies from the package)
"""

import argparse
import copy
import glob
import os
import re
import shutil
import struct
import sys
import xml.etree.ElementTree as ET

from std_tables import StdTables

HERE = os.path.dirname(os.path.abspath(__file__))
# Only committed inputs by default, so regenerating cannot change with an installed package.
DEFAULT_TABLES = os.path.join(HERE, "input")
TABLE_FILES = ("Part3.xml", "Part6.xml")
# The committed copies carry the volume numbers the standard's own names use.
COPY_NAMES = {"Part3.xml": "ps3.3.xml", "Part6.xml": "ps3.6.xml"}


def table_path(folder, name):
    """The package's file in its folder, or the committed copy of it."""
    path = os.path.join(folder, name)
    return path if os.path.isfile(path) else os.path.join(folder, COPY_NAMES[name])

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

# Commands that carry no data set of their own.
NO_DATA = {"C_STORE_RSP", "C_ECHO_RQ", "C_ECHO_RSP", "C_CANCEL_RQ", "N_DELETE_RQ",
           "N_DELETE_RSP", "N_GET_RQ", "N_EVENT_REPORT_RSP", "N_SET_RSP"}

# VR codes the toolkit knows; anything else gets no VR record.
TOOLKIT_VRS = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN",
               "SH", "ST", "TM", "UT", "UI", "SS", "US", "AT", "SL", "UL",
               "FL", "FD", "OB", "OW", "OL", "OF", "SQ"}
VR_CHOICE = {"OB_OW": "OW", "US_SS": "US", "US_OW": "US", "US_SS_OW": "US",
             "UR": "UT", "UC": "UT", "OD": "OB"}

TYPES = ("1", "1C", "2", "2C", "3")
RANK = {t: i for i, t in enumerate(TYPES)}

SIG_TAG = 0xF003F003
MARK_TAG = 0xF002F002
P_COND, P_VR, P_INIT, P_TYPE = 2000, 9500, 9600, 9999
P_COMMENT = 1   # comment record after the preamble; the reader never looks there


class SourceError(Exception):
    pass


# ---------------------------------------------------------------- tags

def parse_tag(text):
    m = re.fullmatch(r"\(?([0-9A-Fa-fx]{4}),([0-9A-Fa-fx]{4})\)?", text.strip())
    if not m:
        raise SourceError("bad tag %r" % text)
    g, e = m.group(1).lower(), m.group(2).lower()
    if "x" in e:
        return None
    if "x" in g:
        if g.startswith("50") or g.startswith("60"):
            g = g[:2] + "00"
        else:
            return None
    return (int(g, 16) << 16) | int(e, 16)


def tag_text(tag):
    return "%04X,%04X" % (tag >> 16, tag & 0xFFFF)


# ---------------------------------------------------------------- PS3.6

def read_dictionary(path):
    """tag -> (vr, vm text, keyword); repeating groups folded to 5000/6000."""
    dic = {}
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for m in re.finditer(r"<entry\s([^>]*?)/?>", text):
        attrs = dict(re.findall(r'(\w+)="([^"]*)"', m.group(1)))
        if "group" not in attrs or "element" not in attrs:
            continue
        try:
            tag = parse_tag("%s,%s" % (attrs["group"], attrs["element"]))
        except SourceError:
            continue
        if tag is None or tag in dic:
            continue
        dic[tag] = (attrs.get("vr", ""), attrs.get("vm", "1"),
                    attrs.get("keyword", ""))
    return dic


# ---------------------------------------------------------------- PS3.3

class Row:
    __slots__ = ("depth", "tag", "type", "text", "ref", "name", "origin", "inc", "terms",
                 "has_lists")

    def __init__(self, depth, tag=None, type_=None, text="", ref=None, name="", origin=None):
        self.depth, self.tag, self.type, self.text = depth, tag, type_, text
        self.ref, self.name, self.origin = ref, name, origin
        self.inc = None     # condition of the conditional include the row came in by
        self.terms = []     # (value number, [codes]) of the entry's defined-term lists
        self.has_lists = False  # the entry holds an enumerated-value element


def element_text(e):
    return "".join(e.itertext())


def read_part3(path):
    root = ET.parse(path).getroot()
    tables, by_ref, iods, order = {}, {}, {}, []
    for t in root:
        key = t.get("table")
        if t.tag == "iod":
            iods[key] = [(e.get("ref"), e.get("usage") or "M") for e in t]
            continue
        rows = []
        for e in t:
            name = e.get("name") or e.get("ref") or ""
            if e.tag == "include":
                ref = e.get("ref") or ""
                depth = len(ref) - len(ref.lstrip(">"))
                rows.append(Row(depth, ref=ref.lstrip("> "), name=ref))
                continue
            if e.tag != "entry" or e.get("group") is None:
                continue
            depth = len(name) - len(name.lstrip(">"))
            try:
                tag = parse_tag("%s,%s" % (e.get("group"), e.get("element")))
            except SourceError:
                continue
            if tag is None:
                continue
            typ = (e.get("type") or "3").strip().upper()
            if typ not in RANK:
                typ = "3"
            row = Row(depth, tag, typ, element_text(e), name=name.lstrip(">"))
            row.terms = term_lists(e)
            row.has_lists = any(x.tag == "enumerated-values" for x in e.iter())
            rows.append(row)
        tables[key] = (t.get("name"), rows)
        order.append(key)
        if t.get("ref"):
            by_ref.setdefault(t.get("ref"), key)
    return tables, by_ref, iods, order


# ---------------------------------------------------------------- values

CODE_LINE = re.compile(r"^\s*(-?[A-Z0-9][A-Z0-9_]*(?: [A-Z0-9][A-Z0-9_]*)*)"
                       r"(\s*$|\s{2,}|\t|\s*=|\s+-\s|:\s|\s+(?=[a-z(]))")
MARKER = re.compile(r"(Enumerated Values?|Defined Terms?)", re.I)
# "The following values are defined. Other values are permitted": defined
# terms, one "CODE = Description" line each, with prose between them.
VALUES_DEFINED = re.compile(r"^The following values are defined\b")
DEFINED_LINE = re.compile(r"^([A-Z][A-Z0-9_]*(?: [A-Z][A-Z0-9_]*)*) = [A-Z][a-z]")
INLINE_STOP = re.compile(r"^(SEE|NOTE|NOTES|THE|FOR|IF|A|AN)$")


def extract_values(text):
    """[(value number or 0, enumerated flag, code)] read from a description."""
    found = []
    lines = text.replace("\r", "").split("\n")
    for i, line in enumerate(lines):
        if VALUES_DEFINED.match(line.strip()):
            for nxt in lines[i + 1:]:
                dm = DEFINED_LINE.match(nxt.strip())
                if dm and len(dm.group(1)) <= 16:
                    found.append((0, False, dm.group(1)))
            continue
        m = MARKER.search(line)
        if not m:
            continue
        enum = m.group(1).lower().startswith("enum")
        vn = 0
        vm_ = re.search(r"Value (\d)", line)
        if vm_:
            vn = int(vm_.group(1))
        rest = line[m.end():]
        rest = re.sub(r"^\s*(for [^:]*?)?(are|is|of)?\s*:?", "", rest, count=1)
        codes = []
        inline = re.split(r"[,\s]+", rest.strip().rstrip("."))
        inline = [c for c in inline if c]
        if inline and all(re.fullmatch(r"[A-Z0-9_]+", c) for c in inline) \
                and not any(INLINE_STOP.match(c) for c in inline):
            codes.extend(inline)
        for nxt in lines[i + 1:]:
            if not nxt.strip():
                if codes:
                    break
                continue
            if codes and re.match(r"[a-z(]", nxt.strip()) and not MARKER.search(nxt) \
                    and not re.match(r"[a-z][.)]\s", nxt.strip()):
                continue    # the previous code's description, wrapped
            cm = CODE_LINE.match(nxt)
            if not cm or MARKER.search(nxt) or INLINE_STOP.match(cm.group(1)):
                break
            code = cm.group(1)
            if len(code) == 1 and not cm.group(2).strip() == "" and \
                    re.match(r"\s+[a-z]", cm.group(2) + nxt[cm.end():cm.end() + 1]):
                break
            codes.append(code)
        for c in codes:
            if len(c) <= 16:
                found.append((vn, enum, c))
    return found


TERM_CODE = re.compile(r"[A-Z0-9][A-Z0-9_]*(?: [A-Z0-9][A-Z0-9_]*)*")
# VRs whose values a list can constrain; the rest hold free text or numbers.
VALUE_VRS = {"CS", "US", "SS", "UL", "SL", "IS", "SH", "LO", "AE", "DS"}
BINARY_INT = {"US", "SS", "UL", "SL"}


def term_lists(entry):
    """The defined-term lists the tables keep as elements of their own:
    [(value number or 0, [codes])], the value number from the text before the
    list.  A list with a cell that is empty or holds no plain code lost cells
    in the conversion and is left out rather than read short; so are the
    enumerated-value lists, whose two-column rows the conversion garbled."""
    out = []
    for parent in entry.iter():
        before = parent.text or ""
        for e in parent:
            if e.tag == "defined-terms":
                codes, whole = [], True
                for t in e.findall("term"):
                    v = re.split(r"\t|\s+=\s*|\s+\(retired\)",
                                 (t.get("value") or "").strip())[0].strip()
                    if TERM_CODE.fullmatch(v) and len(v) <= 16:
                        codes.append(v)
                    else:
                        whole = False
                last = before.rstrip().rsplit("\n", 1)[-1]
                vm = re.search(r"Value (\d)", last)
                if whole and codes:
                    out.append((int(vm.group(1)) if vm else 0, codes))
            before = e.tail or ""
    return out


def hex_code(code):
    """0001H, as the tables write binary values, in the decimal form a value
    is set from."""
    m = re.fullmatch(r"([0-9A-F]+)H", code)
    return str(int(m.group(1), 16)) if m else code


def row_values(row, vr):
    """Enumerated values and defined terms of one table row for its VR."""
    if vr not in VALUE_VRS:
        return []
    if re.search(r"\bBits? \d", row.text):
        return []       # a bit field: the codes are bit patterns
    # text after an enumerated-value element is what the conversion left of it
    found = [] if row.has_lists else extract_values(row.text)
    found += [(vn, False, c) for vn, codes in row.terms for c in codes]
    return filter_values(found, vr)


# ---------------------------------------------------------------- model

class Attr:
    def __init__(self, tag, type_):
        self.tag = tag
        self.type = type_
        self.cond = None
        self.values = []          # (value number, enumerated, text)
        self.children = None      # dict tag -> Attr for sequences
        self.item = None          # item type name of a sequence
        self.context = None

    def add_values(self, vals):
        seen = set(self.values)
        for v in vals:
            if v not in seen:
                self.values.append(v)
                seen.add(v)
        # an enumerated list (a module's specialization) overrides the
        # defined terms of the general module for the same value
        strict = {vn for vn, en, _ in self.values if en}
        self.values = [v for v in self.values if v[1] or v[0] not in strict]


def merge(into, attr):
    """Merge attr into the dict `into`, keeping the strongest type."""
    old = into.get(attr.tag)
    if old is None:
        into[attr.tag] = attr
        return
    if RANK[attr.type] < RANK[old.type]:
        old.type, old.cond = attr.type, attr.cond
        old.src_cond = getattr(attr, "src_cond", None)
    elif attr.type == old.type and old.cond is None:
        old.cond = attr.cond
        old.src_cond = getattr(attr, "src_cond", getattr(old, "src_cond", None))
    old.add_values(attr.values)
    if attr.children is not None:
        if old.children is None:
            old.children = {}
        for c in attr.children.values():
            merge(old.children, c)
    if old.item is None:
        old.item = attr.item


ABBREV = {"REF": "REFERENCED", "SQ": "", "INFO": "INFORMATION",
          "ADMIN": "ADMINISTRATION", "STRUCT": "STRUCTURE", "PARMS": "PARAMETERS",
          "MOD": "MODIFIER", "SCHED": "SCHEDULED", "INTERV": "INTERVENTION",
          "PHARM": "PHARMACEUTICAL", "RADIOPHARM": "RADIOPHARMACEUTICAL",
          "VERIF": "VERIFICATION", "CONVENT": "CONVENTIONAL", "FUNC": "FUNCTIONAL",
          "SEQ": "", "MACRO": ""}


def keyword_key(kw):
    words = re.findall(r"[A-Z]+(?![a-z])|[A-Z][a-z]*|[a-z]+|\d+", kw)
    words = [w.upper() for w in words]
    if words and words[-1] == "SEQUENCE":
        words = words[:-1]
    return "_".join(words)


class Builder:
    def __init__(self, tables_dir, source_path):
        self.dic = read_dictionary(table_path(tables_dir, "Part6.xml"))
        self.tables, self.by_ref, self.iods, self.order = \
            read_part3(table_path(tables_dir, "Part3.xml"))
        self.src = Source(source_path)
        self.warnings = []
        self.seq_occ = {}   # tag -> [(context table, Attr)]
        self._index_sequences()

    # -- tables
    def resolve_table(self, ref):
        ref = self.src.alias.get(ref, ref)
        if ref in self.tables:
            return ref
        if ref in self.by_ref:
            return self.by_ref[ref]
        m = re.search(r"Table\s+([A-Z]?[\w.\-]*\d[a-z]?)", ref)
        if m:
            t = m.group(1).rstrip(".")
            t = self.src.alias.get(t, t)
            if t in self.tables:
                return t
        return None

    def expand(self, key, base=0, seen=()):
        """Flat rows of a table with includes resolved."""
        if key in seen:
            return []
        out = []
        for r in self.tables[key][1]:
            if r.tag is None:
                t = self.resolve_table(r.ref)
                if t is None:
                    continue
                sub = self.expand(t, base + r.depth, seen + (key,))
                c = self.src.inccond.get((t, key), self.src.inccond.get((t, None)))
                if c is not None:
                    for s in sub:
                        if s.depth == base + r.depth and s.inc is None:
                            s.inc = c
                out.extend(sub)
            else:
                tag = self.src.retag.get(r.tag, r.tag)
                row = Row(base + r.depth, tag, r.type, r.text, name=r.name, origin=key)
                row.terms, row.has_lists = r.terms, r.has_lists
                out.append(row)
        return out

    def vr(self, tag):
        d = self.dic.get(tag)
        if not d:
            return None
        return VR_CHOICE.get(d[0], d[0])

    def tree(self, key, type_map=None, cond=None):
        """dict tag -> Attr for the top level of a table."""
        rows = self.expand(key)
        top = {}
        stack = [(-1, top)]
        for r in rows:
            while stack and stack[-1][0] >= r.depth:
                stack.pop()
            if not stack:
                stack = [(-1, top)]
            level = stack[-1][1]
            if r.depth > stack[-1][0] + 1 and len(stack) > 1:
                pass    # skipped a level: attach to the nearest sequence
            typ = r.type
            if r.inc is not None and typ in ("1", "2"):
                typ += "C"
            a = Attr(r.tag, typ)
            a.context = key
            if r.inc is not None and typ != r.type:
                a.cond = None if r.inc == "-" else r.inc
            else:
                a.cond = self.src.condition_for(r.tag, key, typ, r.origin)
                # A condition that answers "no" forbids the value, which the standard
                # does not when the row may be present otherwise: such rows keep no name
                # and are checked at the highest validation level only.
                if a.cond and PRESENT_OTHERWISE.search(r.text or ""):
                    a.cond = None
            a.add_values(row_values(r, self.vr(r.tag)))
            if self.vr(r.tag) == "SQ":
                a.children = {}
            if len(stack) == 1 and type_map:
                a.type, a.cond = type_map(a.type, a.cond, cond)
            merge(level, a)
            if a.children is not None:
                stack.append((r.depth, level[r.tag].children))
        return top

    def _index_sequences(self):
        for key in self.order:
            self._walk_index(self.tree(key), key)

    def _walk_index(self, attrs, key):
        for a in attrs.values():
            if a.children is not None:
                self.seq_occ.setdefault(a.tag, []).append((key, a))
                self._walk_index(a.children, key)

    # -- usage of modules in an IOD
    @staticmethod
    def usage_map(usage):
        u = usage.strip().upper()[:1]
        if u == "M":
            return None
        if u == "C":
            def cmap(t, c, modcond):
                if t == "1":
                    return "1C", modcond
                if t == "2":
                    return "2C", modcond
                return t, c
            return cmap
        return lambda t, c, m: ("3", None)

    def iod(self, key):
        if key not in self.iods:
            raise SourceError("no IOD table %s" % key)
        out = {}
        for ref, usage in self.iods[key]:
            t = self.resolve_table(ref)
            if t is None:
                self.warnings.append("IOD %s: module %s not found" % (key, ref))
                continue
            modcond = self.src.modcond.get(ref) or self.src.modcond.get(t)
            for a in self.tree(t, self.usage_map(usage), modcond).values():
                merge(out, a)
        return out

    def seq_children(self, tag, ctx=None):
        occ = [o for o in self.seq_occ.get(tag, []) if o[1].children]
        if ctx:
            occ = [o for o in occ if o[0] == self.resolve_table(ctx)] or occ
        return occ[0][1].children if occ else None

    def all3(self, t, c, m):
        return "3", None

    def definition(self, parts):
        out = {}
        for kind, arg, mode in parts:
            if kind == "iod":
                attrs = self.iod(arg)
            elif kind == "module":
                t = self.resolve_table(arg)
                if t is None:
                    raise SourceError("no table %s" % arg)
                attrs = self.tree(t, self.all3 if mode == "3" else None)
            elif kind == "attr":
                # a copy: the source line is shared by every definition it is in
                attrs = {arg.tag: copy.deepcopy(arg)}
            elif kind == "seqof":
                attrs = self.seq_children(parse_tag(arg), mode)
                if attrs is None:
                    raise SourceError("no sequence %s in the tables" % arg)
                # a copy: the lines below must not change the shared index
                attrs = copy.deepcopy(attrs)
            else:
                raise SourceError(kind)
            for a in attrs.values():
                if kind == "attr" and a.tag in out:
                    # explicit lines replace what the tables gave
                    old = out[a.tag]
                    old.type, old.cond = a.type, a.cond
                    if a.values:
                        old.values = list(a.values)
                    if a.item:
                        old.item = a.item
                    continue
                merge(out, a)
        return out


# "Required if ... May be present otherwise." and its variants
PRESENT_OTHERWISE = re.compile(r"may\s+(also\s+)?be\s+present\s+otherwise|otherwise\s+may\s+be\s+present"
                               r"|may\s+be\s+present\s+(if|when|in\s+other)", re.I)


# ---------------------------------------------------------------- source

class Source:
    """The hand-kept source: see the head of msgsource.txt."""

    def __init__(self, paths):
        if isinstance(paths, str):
            paths = [paths]
        self.alias = {}
        self.retag = {}       # misprinted tags of the tables
        self.cond = []        # (tag, table or None, name)
        self.modcond = {}
        self.inccond = {}     # (included table, including table or None) -> name
        self.values = {}      # tag -> [(vn, enum, text)]
        self.defs = []        # (service, [commands], parts)
        self.items = {}       # item name -> parts or ("seq", tag, table)
        self.sqitem = {}      # (tag, table or None) -> item name
        self.item_src = {}
        for path in paths:
            self._read(path)

    def _read(self, path):
        cur = None
        with open(path, encoding="utf-8") as f:
            for no, raw in enumerate(f, 1):
                line = raw.split("#", 1)[0].rstrip()
                if not line.strip():
                    continue
                try:
                    cur = self._line(line.split(), cur)
                except (SourceError, ValueError, IndexError) as ex:
                    raise SourceError("%s:%d: %s" % (path, no, ex))

    def _attr(self, w):
        tag = parse_tag(w[1])
        typ = w[2].upper()
        if typ not in RANK:
            raise SourceError("bad type %s" % typ)
        a = Attr(tag, typ)
        for opt in w[3:]:
            k, _, v = opt.partition("=")
            if k == "cond":
                a.cond = v
            elif k == "item":
                a.item = v
            elif re.fullmatch(r"(enum|def)\d*", k):
                vn = int(k.lstrip("enumdf") or 0)
                for code in v.split("|"):
                    a.values.append((vn, k.startswith("enum"), code.replace("~", " ")))
            else:
                raise SourceError("bad option %s" % opt)
        return a

    def _line(self, w, cur):
        k = w[0]
        if k == "alias":
            self.alias[w[1]] = w[2]
        elif k == "retag":
            self.retag[parse_tag(w[1])] = parse_tag(w[2])
        elif k == "cond":
            self.cond.append((parse_tag(w[1]), w[3] if len(w) > 3 else None, w[2]))
        elif k == "modcond":
            self.modcond[w[1]] = w[2]
        elif k == "inccond":
            self.inccond[(w[1], w[3] if len(w) > 3 else None)] = w[2]
        elif k == "values":
            a = self._attr([k, w[1], "3"] + w[2:])
            self.values[a.tag] = a.values
        elif k == "def":
            cmds = w[2].split(",")
            for c in cmds:
                if c not in COMMANDS:
                    raise SourceError("unknown command %s" % c)
            cur = []
            for s in w[1].split(","):
                self.defs.append((s, cmds, cur))
            return cur
        elif k == "item":
            name = w[1]
            cur = []
            self.items[name] = cur
            if len(w) > 2 and w[2] == "seq":
                cur.append(("seqof", w[3], w[4] if len(w) > 4 else None))
                self.item_src[name] = parse_tag(w[3])
            return cur
        elif k == "sqitem":
            self.sqitem[(parse_tag(w[1]), w[3] if len(w) > 3 else None)] = w[2]
        elif k in ("iod", "module", "seqof"):
            cur.append((k, w[1], w[2] if len(w) > 2 else None))
        elif k == "attr":
            cur.append(("attr", self._attr(w), None))
        elif k == "store":
            self.defs.append((w[1], ["C_STORE_RQ"], [("iod", w[2], None)]))
        else:
            raise SourceError("unknown keyword %s" % k)
        return cur

    def condition_for(self, tag, table, typ, origin=None):
        """The condition of a row: a line naming the macro or module table that
        holds the row wins over one naming the table it is read through."""
        if typ not in ("1C", "2C"):
            return None
        for want in (origin, table):
            for t, ctx, name in self.cond:
                if want is not None and t == tag and ctx == want:
                    return None if name == "-" else name
        for t, ctx, name in self.cond:
            if t == tag and ctx is None:
                return name
        return None


# ---------------------------------------------------------------- services

def read_services(path):
    """[(number, name, uid, [commands])] from services.txt."""
    out = []
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            w = line.split()
            cmds = [] if w[3] == "-" else w[3].split(",")
            out.append((int(w[0]), w[1], w[2], cmds))
    for i, s in enumerate(out, 1):
        if s[0] != i:
            raise SourceError("services.txt: number %d out of order" % s[0])
    return out


def read_item_names(path):
    names = []
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if line:
                names.append(line)
    return names


# ---------------------------------------------------------------- current edition

STD_DIR = os.path.join(HERE, "input", "standard")
KEPT_SERVICES = os.path.join(HERE, "input", "services-kept.txt")
SERVICE_NAMES = os.path.join(HERE, "input", "service-names.txt")
CONDITION_MAP = os.path.join(HERE, "input", "condition-map.txt")
TABLES_SERVICES = os.path.join(HERE, "..", "tables", "input", "services.txt")
STANDARD_ROOT = "1.2.840.10008."
# Modules every composite IOD holds: the definition of a storage class whose
# IOD the tables do not (yet) transcribe.
COMMON_MODULES = ("Patient", "GeneralStudy", "GeneralEquipment", "SOPCommon")
STORE_COMMANDS = ["C_STORE_RQ", "C_STORE_RSP"]
NAME_WORDS = [("Optical Coherence Tomography", "OCT"), ("Softcopy Presentation State", "Softcopy PS"),
              ("Presentation State", "PS"), ("X-Ray", "XRAY"), ("Electroencephalogram", "EEG"),
              ("Electromyogram", "EMG"), ("Electrooculogram", "EOG"), ("Intravascular", "IV"),
              ("B-scan", "BSCAN"), ("Multi-frame", "MULTIFRAME"), ("Multi-Frame", "MULTIFRAME"),
              ("- For Presentation", "PRESENT"), ("- For Processing", "PROCESS")]
MAX_SERVICE_NAME = 49
QUERY_CLASS = re.compile(r"(\w+)InformationModel(Find|Move|Get)")
QUERY_COMMANDS = {"Find": ["C_CANCEL_RQ", "C_FIND_RQ", "C_FIND_RSP"],
                  "Move": ["C_CANCEL_RQ", "C_MOVE_RQ", "C_MOVE_RSP"],
                  "Get": ["C_GET_RQ", "C_GET_RSP", "C_CANCEL_RQ"]}


def storage_service_name(desc):
    """A service name in the toolkit's style from a SOP class description:
    "Enhanced PET Image Storage" gives ENHANCED_PET_IMAGE."""
    for a, b in NAME_WORDS:
        desc = desc.replace(a, b)
    desc = re.sub(r"\bStorage\b", "", desc)
    return re.sub(r"[^A-Za-z0-9]+", "_", desc).strip("_").upper()


def read_pairs(path):
    out = {}
    with open(path, encoding="utf-8") as f:
        for raw in f:
            w = raw.split("#", 1)[0].split()
            if w:
                out[w[0]] = w[1]
    return out


def storage_classes(std):
    """[(sop class keyword, description, uid, iod or None)] of the standard's
    storage SOP classes, retired ones included, in the order of sopcl.tpl."""
    iod_of = {}
    for iod in std.iods.values():
        for sop in std.condition_sop_classes(iod.cond or ""):
            iod_of.setdefault(sop, iod.name)
    out, seen = [], set()
    for name, desc, uid, typ in std.sop_classes:
        if typ or "Storage" not in name or "Commitment" in name \
                or not uid.startswith(STANDARD_ROOT) or uid in seen:
            continue
        seen.add(uid)
        out.append((name, desc, uid, iod_of.get(name)))
    return out


def service_inventory(std, kept_path=KEPT_SERVICES, names_path=SERVICE_NAMES):
    """The kept services unchanged, then a storage service for every storage
    SOP class none of them has, then the query/retrieve classes they lack,
    numbered on.  Returns the inventory as read_services gives it and, for
    every storage service defined from the current tables, service name -> its
    IOD there (None: the modules every composite IOD holds)."""
    kept = read_services(kept_path)
    fixes = read_pairs(names_path)
    by_uid = {s[2]: s[1] for s in kept}
    names = {s[1] for s in kept}
    services, current = list(kept), {}
    for sop, desc, uid, iod in storage_classes(std):
        name = by_uid.get(uid)
        if name is None:
            name = fixes.get(uid) or storage_service_name(desc)
            if name in names or len(name) > MAX_SERVICE_NAME:
                raise SourceError("service name %s for %s clashes or is too long; "
                                  "name it in service-names.txt" % (name, uid))
            names.add(name)
            services.append((len(services) + 1, name, uid, list(STORE_COMMANDS)))
            current[name] = iod
        elif iod is not None and not std.iods[iod].retired:
            # a kept retired service keeps its hand-kept definition
            current[name] = iod
    # query/retrieve classes of the tables the kept inventory lacks; their
    # identifiers are hand-kept like those of the other queries
    for sop, desc, uid, typ in std.sop_classes:
        m = QUERY_CLASS.fullmatch(sop)
        if typ or not m or not uid.startswith(STANDARD_ROOT) or uid in by_uid:
            continue
        name = storage_service_name(desc.replace("Information Model", ""))
        if name in names or len(name) > MAX_SERVICE_NAME:
            raise SourceError("service name %s for %s clashes or is too long" % (name, uid))
        names.add(name)
        by_uid[uid] = name
        services.append((len(services) + 1, name, uid, list(QUERY_COMMANDS[m.group(2)])))
    return services, current


def services_text(services, kept_path=KEPT_SERVICES):
    """msgdata/services.txt: the kept file as it stands, the added lines after it."""
    with open(kept_path, encoding="utf-8") as f:
        text = f.read()
    kept = len(read_services(kept_path))
    lines = ["%d %s %s %s" % (n, name, uid, ",".join(cmds)) for n, name, uid, cmds in services[kept:]]
    if lines:
        text += ("# storage and query/retrieve SOP classes of the current edition (sopcl.tpl)\n"
                 + "\n".join(lines) + "\n")
    return text


def tables_services_text(services, kept_path=KEPT_SERVICES):
    """toolkit/tables/input/services.txt: the same inventory with command bits."""
    sys.path.insert(0, os.path.join(HERE, "..", "tables"))
    try:
        from generate_tables import COMMANDS as BITS
    finally:
        sys.path.pop(0)
    bit = dict(BITS)
    members = {}
    with open(kept_path, encoding="utf-8") as f:
        for raw in f:
            w = raw.split("#", 1)[0].split()
            if len(w) > 4 and w[4].startswith("META:"):
                members[w[1]] = w[4][5:].split(",")
    out = ["# Services the toolkit knows: number, name, SOP class UID, then the DIMSE command bits",
           "# of a base service, or META and the member services in their stored order.",
           "# generated by toolkit/msgdata/gen_msg.py from msgdata/input/services-kept.txt and",
           "# the storage SOP classes of sopcl.tpl; do not edit."]
    for n, name, uid, cmds in services:
        if name in members:
            out.append("%d %s %s META %s" % (n, name, uid, " ".join(members[name])))
        else:
            mask = 0
            for c in cmds:
                mask |= bit[c]
            out.append("%d %s %s 0x%x" % (n, name, uid, mask))
    return "\n".join(out) + "\n"


class CurrentTables:
    """Definitions of storage services from the current edition's IOD, module
    and macro tables, with the conditions of their 1C/2C rows bound to the
    validator's names through condition-map.txt."""

    def __init__(self, std, builder, condmap_path=CONDITION_MAP):
        self.std = std
        self.b = builder
        self.warnings = []
        self.map = {}          # table condition -> (toolkit name, IODs it does not hold in)
        self.otherwise = set()  # table conditions whose name never answers no
        self.bound, self.unbound = set(), {}   # rows: (iod, tag) ; condition -> rows
        with open(condmap_path, encoding="utf-8") as f:
            for no, raw in enumerate(f, 1):
                w = raw.split("#", 1)[0].split()
                if not w:
                    continue
                if len(w) < 2 or w[0] in self.map:
                    raise SourceError("%s:%d: bad or repeated line" % (condmap_path, no))
                if w[0] not in std.conditions:
                    raise SourceError("%s:%d: no condition %s in condn.tpl" % (condmap_path, no, w[0]))
                # "otherwise": the name never answers no, so it may bind a row that may be
                # present otherwise
                if "otherwise" in w[2:]:
                    self.otherwise.add(w[0])
                self.map[w[0]] = (w[1], set(x.lstrip("!") for x in w[2:] if x != "otherwise"))
        self.uids = {}          # IOD -> UIDs of its SOP classes
        self.uid_of = {n: u for n, _, u, _ in std.sop_classes}
        for sop, _, uid, iod in storage_classes(std):
            if iod:
                self.uids.setdefault(iod, set()).add(uid)
        self.resolved = set()
        self.kept = set()       # rows without an expression that keep the hand-kept name
        self._codes = {}
        # the current dictionary gives the VRs the older registry lacks
        for tag, vr in std.vrs.items():
            if tag not in builder.dic:
                builder.dic[tag] = (vr.replace(" or ", "_"), "1", "")

    def names(self):
        return {n for n, _ in self.map.values()}


    def bind(self, cond, iod):
        m = self.map.get(cond)
        return None if m is None or iod in m[1] else m[0]

    def codes(self, name, binary, vr):
        """The codes of a value list that a value of this VR can hold."""
        key = (name, binary, vr)
        if key not in self._codes:
            codes = self.std.value_codes(name, binary, {"SS": 16, "SL": 32}.get(vr, 0))
            self._codes[key] = [c for _, _, c in filter_values([(0, False, c) for c in codes], vr)]
        return self._codes[key]

    STATIC_KEYS = {"Element", "Operator", "Modifier", "StringValue", "StringConstantFromRootAttribute"}

    def static(self, cond, iod):
        """The answer of a condition that tests nothing but the SOP class, for
        every SOP class of the IOD alike; None when it tests more or differs."""
        lines = self.std.conditions.get(cond)
        uids = self.uids.get(iod)
        if not lines or not uids:
            return None
        answers = set()
        for uid in sorted(uids):
            r = None
            for ln in lines:
                if ln.get("Element") != "SOPClassUID" or not set(ln) <= self.STATIC_KEYS:
                    return None
                const = ln.get("StringConstantFromRootAttribute", "")
                want = ln.get("StringValue") or self.uid_of.get(const[:-len("SOPClassUID")])
                if want is None:
                    return None
                t = (uid == want) != (ln.get("Modifier") == "Not")
                r = t if r is None else ((r and t) if ln.get("Operator") == "And" else (r or t))
            answers.add(r)
        return answers.pop() if len(answers) == 1 else None

    def count(self, iod, attrs):
        """Rows of the file: the top-level 1C/2C attributes of a definition."""
        for a in attrs.values():
            if (a.tag >> 16) <= 0x0002:
                continue        # the file meta group is not in the file's definitions
            if getattr(a, "resolved", False):
                self.resolved.add((iod, a.tag))
            if a.type not in ("1C", "2C"):
                continue
            if a.cond and getattr(a, "kept", False):
                self.kept.add((iod, a.tag))
            elif a.cond:
                self.bound.add((iod, a.tag))
            else:
                self.unbound.setdefault(getattr(a, "src_cond", None), set()).add((iod, a.tag))

    def _flat(self, elements, inc, seen):
        """Rows of one level with the macros invoked there spread out; a macro
        invoked under a condition lends it to its rows."""
        for e in elements:
            if e.kind != "macro":
                yield e, inc, seen
                continue
            rows = self.std.macros.get(e.name)
            if rows is None:
                self.warnings.append("%s: no macro %s" % (e.where, e.name))
            elif e.name not in seen:
                yield from self._flat(rows, e.cond or inc, seen + (e.name,))

    def level(self, elements, iod, seen=(), top=True):
        """One level of rows; a macro that holds itself through a sequence (the
        content tree of a report) is spread out once on each path.  Value lists
        count at the top only: items have definitions of their own."""
        out = {}
        for e, inc_cond, path in self._flat(elements, None, seen):
            tag = self.std.tag(e.name)
            if tag is None:
                self.warnings.append("%s: no tag for %s" % (e.where, e.name))
                continue
            typ = e.type if e.type in RANK else "3"
            cond, mbpo = (e.cond if typ in ("1C", "2C") else None), e.mbpo
            if inc_cond and typ in ("1", "2"):
                typ, cond, mbpo = typ + "C", inc_cond, False
            resolved = False
            if cond:
                # a condition on the SOP class alone is known for this IOD
                st = self.static(cond, iod)
                if st is True or (st is False and mbpo):
                    typ, cond, resolved = (typ[0] if st else "3"), None, True
            a = Attr(tag, typ)
            a.resolved = resolved
            # "may be present otherwise": a name answering no would forbid the value
            free = mbpo and cond not in self.otherwise
            a.cond = self.bind(cond, iod) if cond and not free else None
            a.src_cond = "(may be present otherwise)" if cond and free else cond
            if top:
                vr = self.b.vr(tag)
                for vn, enum, name, binary in e.values:
                    a.add_values([(vn, enum, c) for c in self.codes(name, binary, vr)])
            if e.kind == "seq":
                a.children = self.level(e.rows, iod, path, False)
            merge(out, a)
        return out

    def definition(self, iod_name):
        out = {}
        if iod_name is None:
            mods = [(m, "M", None) for m in COMMON_MODULES]
        else:
            mods = self.std.iods[iod_name].modules
        for mod, usage, mcond in mods:
            rows = self.std.modules.get(mod)
            if rows is None:
                raise SourceError("IOD %s: no module %s" % (iod_name, mod))
            attrs = self.level(rows, iod_name)
            u = usage.strip().upper()[:1]
            if u == "C" and mcond:
                st = self.static(mcond, iod_name)
                u = {True: "M", False: "U"}.get(st, u)
            for a in attrs.values():
                if u == "U":
                    a.type, a.cond = "3", None
                elif u == "C" and a.type in ("1", "2"):
                    a.type = a.type + "C"
                    a.cond = self.bind(mcond, iod_name) if mcond else None
                    a.src_cond = mcond
                    a.module_cond = True
                old = out.get(a.tag)
                enum = None if old is None else intersect_enumerated(old.values, a.values)
                # held by two conditional modules of different conditions (Rows in Image Pixel
                # and in Floating Point Image Pixel): needed when either module is, which one
                # name cannot say, so no condition forbids the value
                either = (old is not None and old.type == a.type and a.type.endswith("C") and
                          getattr(old, "module_cond", False) and getattr(a, "module_cond", False) and
                          (old.cond is not None or a.cond is not None) and old.cond != a.cond)
                if either:
                    either = "%s or %s" % (getattr(old, "src_cond", None), getattr(a, "src_cond", None))
                merge(out, a)
                if either:
                    out[a.tag].cond, out[a.tag].src_cond = None, either
                if enum is not None:
                    out[a.tag].values = enum
        return out


def intersect_enumerated(a, b):
    """Every module's list holds for a value: where two modules both enumerate
    one value, only the codes both allow remain (the shorter list if none)."""
    out, changed = [v for v in a if not v[1]], False
    for v in b:
        if not v[1] and v not in out:
            out.append(v)
    for vn in sorted({v[0] for v in a if v[1]} | {v[0] for v in b if v[1]}):
        la = [v for v in a if v[1] and v[0] == vn]
        lb = [v for v in b if v[1] and v[0] == vn]
        if la and lb:
            both = [v for v in la if v in lb]
            out.extend(both or min(la, lb, key=len))
            changed = True
        else:
            out.extend(la or lb)
    if not changed:
        return None
    strict = {v[0] for v in out if v[1]}
    return [v for v in out if v[1] or v[0] not in strict]


def filter_values(found, vr):
    """Keep the codes a value of this VR can hold."""
    if vr not in VALUE_VRS:
        return []
    if vr in BINARY_INT or vr == "IS":
        found = [(vn, en, hex_code(c)) for vn, en, c in found]
        return [(vn, en, str(int(c))) for vn, en, c in found if re.fullmatch(r"-?\d+", c)]
    if vr == "DS":
        return [(vn, en, c) for vn, en, c in found if re.fullmatch(r"-?\d+(\.\d+)?", c)]
    return found


# ---------------------------------------------------------------- encoding

def record(tag, parm, data=b""):
    if isinstance(data, str):
        data = data.encode("latin-1")
    if len(data) > 0xFFFF:
        raise SourceError("record data too long")
    return struct.pack(">IHH", tag, parm, len(data)) + data


class Writer:
    def __init__(self, builder, services, item_names, current=None, cur=None):
        self.b = builder
        self.services = services
        self.current = current or {}    # storage service -> IOD of the current tables
        self.cur = cur
        self.item_names = item_names
        self.item_of_tag = self._item_index()

    def _item_index(self):
        """Which item type a sequence tag names: hand-kept sources first, then
        item names matched against sequence keywords."""
        idx, self.auto = {}, {}
        by_key = {}
        for tag, (vr, _, kw) in self.b.dic.items():
            if vr == "SQ" and kw:
                by_key.setdefault(keyword_key(kw), tag)
        for name in self.item_names:
            if name in self.b.src.item_src:
                idx.setdefault(self.b.src.item_src[name], name)
        exact = []
        for name in self.item_names:
            if name in self.b.src.items:
                continue
            toks = [ABBREV.get(t, t) for t in name.split("_")]
            toks = [t for t in toks if t]
            for n in range(len(toks), 0, -1):
                tag = by_key.get("_".join(toks[:n]))
                if tag is not None and self.b.seq_children(tag):
                    self.auto[name] = tag
                    if n == len(toks):
                        exact.append((name, tag))
                    break
        for name, tag in exact:
            idx.setdefault(tag, name)
        for name, tag in self.auto.items():
            idx.setdefault(tag, name)
        return idx

    def item_for(self, a, ctx):
        src = self.b.src.sqitem
        name = src.get((a.tag, ctx)) or src.get((a.tag, None)) or a.item \
            or self.item_of_tag.get(a.tag)
        if name is None and a.children:
            keys = set(a.children)
            if keys <= {0x00080100, 0x00080102, 0x00080103, 0x00080104,
                        0x00080105, 0x00080106, 0x0008010B, 0x0008010D,
                        0x0008010F, 0x00080117}:
                name = "CODE_SEQUENCE_MACRO"
            elif keys <= {0x00081150, 0x00081155, 0x00081160}:
                name = "REF_SOP"
        return name

    def attr_records(self, a, ctx):
        tag = a.tag
        if a.cond and a.cond not in self.b.conditions:
            raise SourceError("unknown condition name %s" % a.cond)
        out = []
        vr = self.b.vr(tag)
        vals = self.b.src.values.get(tag, a.values)
        if vr == "SQ":
            item = self.item_for(a, ctx)
            # "A|B": a sequence whose items may be of several types, the first naming untyped ones
            for name in (item.split("|") if item else []):
                out.append(record(tag, 1, name))
        elif vr not in ("OB", "OW", "OL", "OF", "UN", None):
            seen = set()
            for vn, enum, code in vals:
                if not code or (vn, enum, code) in seen:
                    continue
                seen.add((vn, enum, code))
                p = max(vn, 1) if enum else 1000 + max(vn, 1)
                out.append((p, code))
            out.sort(key=lambda x: x[0])
            out = [record(tag, p, c) for p, c in out]
        if a.cond and a.type in ("1C", "2C"):
            out.append(record(tag, P_COND, a.cond))
        if vr in TOOLKIT_VRS:
            out.append(record(tag, P_VR, vr))
        out.append(record(tag, P_TYPE, a.type.strip()))
        return out

    def definition_bytes(self, attrs, ctx=None):
        out = [record(MARK_TAG, 0)]
        for tag in sorted(attrs):
            if (tag >> 16) <= 0x0002:
                continue
            a = attrs[tag]
            out.extend(self.attr_records(a, a.context or ctx))
        return b"".join(out)

    def item_attrs(self, name):
        src = self.b.src.items.get(name)
        if src is not None:
            return self.b.definition(src)
        if name in self.auto:
            return self.b.seq_children(self.auto[name])
        return None

    def current_definition(self, name, old_parts):
        """A storage service's data set from the current tables.  Its sequences
        name the item types the older definition of the service gave them."""
        iod = self.current[name]
        attrs = self.cur.definition(iod)
        old = self.b.definition(old_parts) if old_parts else {}
        for a in attrs.values():
            if a.children is not None and a.tag in old and old[a.tag].children is not None:
                a.item = self.item_for(old[a.tag], old[a.tag].context)
            if a.type in ("1C", "2C") and a.cond is None and getattr(a, "src_cond", "") is None:
                # The tables give no expression for this row: the name the hand-kept
                # source gave the same row stays, else the one it gives the tag anywhere.
                was = old.get(a.tag)
                if was is not None and was.type == a.type and was.cond:
                    a.cond = was.cond
                else:
                    a.cond = self.b.src.condition_for(a.tag, None, a.type)
                a.kept = a.cond is not None
        self.cur.count(iod, attrs)
        return attrs

    def build(self, comment):
        b = self.b
        defs = {}
        for svc, cmds, parts in b.src.defs:
            for c in cmds:
                defs.setdefault((svc, c), []).extend(parts)
        known = self.b.conditions
        for tag, ctx, name in b.src.cond:
            if name not in known and not (name == "-" and ctx):
                raise SourceError("unknown condition name %s" % name)
        for name in list(b.src.modcond.values()) + list(b.src.inccond.values()):
            if name not in known and name != "-":
                raise SourceError("unknown condition name %s" % name)
        names = {s[1] for s in self.services}
        for svc, c in defs:
            if svc not in names:
                raise SourceError("definition for unknown service %s" % svc)

        blobs = []        # definition blobs, deduplicated
        blob_at = {}

        def add_blob(data):
            if data not in blob_at:
                blob_at[data] = sum(len(x) for x in blobs)
                blobs.append(data)
            return blob_at[data]

        self.empty = []
        cmd_tables = []
        for num, name, uid, cmds in self.services:
            entries = []
            for c in sorted(cmds, key=lambda x: COMMANDS[x]):
                parts = defs.get((name, c))
                if c == "C_STORE_RQ" and name in self.current:
                    attrs = self.current_definition(name, parts)
                    parts = True
                else:
                    attrs = b.definition(parts) if parts else {}
                if parts is None and c not in NO_DATA:
                    self.empty.append("%s %s" % (name, c))
                entries.append((COMMANDS[c], add_blob(self.definition_bytes(attrs))))
            cmd_tables.append(entries)

        self.empty_items = []
        item_offsets = []
        for name in self.item_names:
            attrs = self.item_attrs(name)
            if not attrs:
                self.empty_items.append(name)
                attrs = {}
            item_offsets.append(add_blob(self.definition_bytes(attrs)))

        head = record(SIG_TAG, 0)
        note = record(SIG_TAG, P_COMMENT, comment)
        pre_len = 20
        svc_off = len(head) + pre_len + len(note)
        svc_tab = b""
        cmd_blob = b""
        for n, entries in enumerate(cmd_tables, 1):
            svc_tab += struct.pack(">HI", n, len(cmd_blob))
            for cmd, off in entries:
                cmd_blob += struct.pack(">HI", cmd, off)
            cmd_blob += struct.pack(">HI", 0, 0)
        cmd_base = svc_off + len(svc_tab)
        item_off = cmd_base + len(cmd_blob)
        item_tab = b"".join(struct.pack(">HI", n, off)
                            for n, off in enumerate(item_offsets, 1))
        def_base = item_off + len(item_tab)
        pre = struct.pack(">IHIIHI", svc_off, len(self.services), cmd_base,
                          item_off, len(item_offsets), def_base)
        assert len(pre) == pre_len
        return head + pre + note + svc_tab + cmd_blob + item_tab + b"".join(blobs)


# ---------------------------------------------------------------- main

def default_sources():
    folder = os.path.join(HERE, "input")
    return [os.path.join(folder, "msgsource.txt")] + sorted(
        glob.glob(os.path.join(folder, "msgsource-*.txt")))


def generate(tables, source, items, conditions, std_dir=STD_DIR, kept=KEPT_SERVICES):
    """The message-information file and the two service inventories."""
    std = StdTables(std_dir)
    services, current = service_inventory(std, kept)
    b = Builder(tables, source)
    b.conditions = set(read_item_names(conditions))
    cur = CurrentTables(std, b)
    unknown = cur.names() - b.conditions
    if unknown:
        raise SourceError("condition-map.txt: unknown condition names %s" % " ".join(sorted(unknown)))
    w = Writer(b, services, read_item_names(items), current, cur)
    comment = ("generated by gen_msg.py from the current edition's IOD, module, condition and "
               "SOP class tables (input/standard) for storage services, Part3.xml and Part6.xml "
               "(libgdcm3.0 tables) and msgsource.txt for the others, condition-map.txt, "
               "conditions.txt, services-kept.txt and items.txt")
    # the tables' licence travels with what is derived from them
    with open(os.path.join(std_dir, "COPYRIGHT"), encoding="utf-8") as f:
        comment += ".\n\nThe storage definitions derive from those tables:\n\n" + f.read()
    outputs = {"msg": w.build(comment),
               "services": services_text(services, kept).encode("utf-8"),
               "tables_services": tables_services_text(services, kept).encode("utf-8")}
    return outputs, w


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tables", default=DEFAULT_TABLES,
                    help="folder with Part3.xml and Part6.xml")
    ap.add_argument("--source", action="append",
                    help="hand-kept source file (default: input/msgsource.txt, then "
                         "input/msgsource-*.txt in name order)")
    ap.add_argument("--standard", default=STD_DIR,
                    help="folder with the current edition's template tables")
    ap.add_argument("--kept-services", default=KEPT_SERVICES,
                    help="the kept service inventory the storage classes are added to")
    ap.add_argument("--services-out", default=os.path.join(HERE, "services.txt"),
                    help="where the full inventory goes")
    ap.add_argument("--tables-services-out", default=TABLES_SERVICES,
                    help="where the inventory with command bits goes")
    ap.add_argument("--items", default=os.path.join(HERE, "..", "tables", "input", "items.txt"))
    ap.add_argument("--conditions", default=os.path.join(HERE, "input", "conditions.txt"))
    ap.add_argument("--copy-tables", metavar="DEST",
                    help="copy the table files used from --tables to DEST and stop")
    ap.add_argument("--report", action="store_true",
                    help="list empty definitions and table warnings")
    ap.add_argument("output", nargs="?", default=os.path.join(HERE, "dicora3.msg"))
    a = ap.parse_args(argv)
    if not a.source:
        a.source = default_sources()
    if a.copy_tables:
        if os.path.abspath(a.tables) == os.path.abspath(DEFAULT_TABLES):
            print("gen_msg: --copy-tables copies from --tables, the package's folder "
                  "(e.g. /usr/share/gdcm-3.0/XML)", file=sys.stderr)
            return 2
        os.makedirs(a.copy_tables, exist_ok=True)
        for f in TABLE_FILES:
            shutil.copyfile(table_path(a.tables, f), os.path.join(a.copy_tables, COPY_NAMES[f]))
        return 0
    for f in TABLE_FILES:
        if not os.path.isfile(table_path(a.tables, f)):
            print("gen_msg: %s not found in %s" % (f, a.tables), file=sys.stderr)
            return 2
    try:
        out, w = generate(a.tables, a.source, a.items, a.conditions, a.standard, a.kept_services)
    except SourceError as ex:
        print("gen_msg: %s" % ex, file=sys.stderr)
        return 1
    for key, path in (("msg", a.output), ("services", a.services_out),
                      ("tables_services", a.tables_services_out)):
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(out[key])
        os.replace(tmp, path)
    if a.report:
        for x in w.b.warnings:
            print("warning:", x)
        print("empty command definitions: %d" % len(w.empty))
        for x in w.empty:
            print("  ", x)
        print("empty item definitions: %d" % len(w.empty_items))
        for x in w.empty_items:
            print("  ", x)
        for x in w.cur.warnings:
            print("warning:", x)
        rows = sum(len(v) for v in w.cur.unbound.values())
        print("1C/2C rows of the current tables bound to a condition name: %d, rows without "
              "an expression keeping the hand-kept name: %d, unbound: %d (%d conditions); "
              "conditions on the SOP class resolved: %d"
              % (len(w.cur.bound), len(w.cur.kept), rows, len(w.cur.unbound), len(w.cur.resolved)))
        for cond, where in sorted(w.cur.unbound.items(), key=lambda x: (-len(x[1]), str(x[0]))):
            print("  unbound %5d %s" % (len(where), cond))
    return 0


if __name__ == "__main__":
    sys.exit(main())
