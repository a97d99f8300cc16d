"""Reader of the current edition's module, macro, IOD, condition, value-list
and SOP class tables (the template files under input/standard, see its
README.md and COPYRIGHT).

The tables name attributes by keyword; the data dictionary of the same
edition (elmdict-dicom3.tpl) gives their tags and VRs.
"""

import glob
import os
import re

ATTR_RE = re.compile(r'(\w+)="([^"]*)"')


class TableError(Exception):
    pass


def _lines(path):
    with open(path, encoding="latin-1") as f:
        for no, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if line:
                yield no, line


def _fields(line):
    return dict(ATTR_RE.findall(line))


def _first_key(line):
    m = re.match(r"(\w+)", line)
    return m.group(1) if m else ""


def _head(line):
    """The value of the line's first field; a quote the tables dropped, or a
    stray blank inside, is forgiven."""
    m = re.match(r'\w+="?\s*([\w.-]+)', line)
    if not m:
        raise TableError("no value in %r" % line)
    return m.group(1)


def _tag(text):
    """(gggg,eeee) with the repeating groups 50xx/60xx folded to 5000/6000."""
    g, e = text.strip("()").split(",")
    g, e = g.lower(), e.lower()
    if "x" in e:
        return None
    if "x" in g:
        if g[:2] in ("50", "60"):
            g = g[:2] + "00"
        else:
            return None
    return (int(g, 16) << 16) | int(e, 16)


class Element:
    """One row of a module or macro: an attribute, a sequence (with its rows)
    or the invocation of a macro."""
    __slots__ = ("kind", "name", "type", "cond", "mbpo", "values", "rows", "where")

    def __init__(self, kind, name, f, where):
        self.kind = kind            # "attr", "seq", "macro"
        self.name = name
        self.type = (f.get("Type") or "").strip().upper()
        self.cond = f.get("Condition")
        self.mbpo = f.get("mbpo", "").lower() == "true"
        self.values = []            # (value number or 0, enumerated, list name, binary)
        self.rows = []
        self.where = where
        self.add_values(f)

    def add_values(self, f):
        sel = f.get("ValueSelector")
        vn = int(sel) + 1 if sel is not None and sel.lstrip("-").isdigit() and int(sel) >= 0 else 0
        for key, enum, binary in (("StringEnumValues", True, False),
                                  ("StringDefinedTerms", False, False),
                                  ("BinaryEnumValues", True, True)):
            if f.get(key):
                self.values.append((vn, enum, f[key], binary))


class Iod:
    __slots__ = ("name", "cond", "modules", "retired")

    def __init__(self, name, cond, retired=False):
        self.name, self.cond, self.modules = name, cond, []   # (module, usage, condition)
        self.retired = retired


class StdTables:
    def __init__(self, folder):
        self.folder = folder
        self.tags, self.vrs = {}, {}        # keyword -> tag, tag -> VR text
        self.modules, self.macros = {}, {}  # name -> [Element]
        self.iods = {}                      # name -> Iod, in file order
        self.conditions = {}                # name -> [condition lines as dicts]
        self.strings, self.binaries = {}, {}   # value-list name -> [codes]
        self.sop_classes = []               # (Name, Desc, Uid, Type or None)
        self._read_dictionary(os.path.join(folder, "elmdict-dicom3.tpl"))
        for path in sorted(glob.glob(os.path.join(folder, "module", "*.tpl"))):
            self._read_modules(path)
        for path in sorted(glob.glob(os.path.join(folder, "iodcomp", "*.tpl"))):
            self._read_iods(path)
        self._read_conditions(os.path.join(folder, "condn.tpl"))
        for path in sorted(glob.glob(os.path.join(folder, "strval", "*.tpl"))):
            self._read_values(path, self.strings)
        self._read_values(os.path.join(folder, "binval.tpl"), self.binaries)
        self._read_sop_classes(os.path.join(folder, "sopcl.tpl"))

    # -- files
    def _read_dictionary(self, path):
        for _, line in _lines(path):
            m = re.match(r"(\([0-9A-Fa-fx]{4},[0-9A-Fa-fx]{4}\))", line)
            if not m:
                continue
            f = _fields(line)
            tag = _tag(m.group(1))
            kw = f.get("Keyword")
            if tag is None or not kw:
                continue
            self.tags.setdefault(kw, tag)
            self.vrs.setdefault(tag, f.get("VR", ""))

    def _read_modules(self, path):
        stack, top = [], None
        for no, line in _lines(path):
            where = "%s:%d" % (os.path.basename(path), no)
            key = _first_key(line)
            f = _fields(line)
            if key in ("Module", "DefineMacro"):
                top = []
                (self.modules if key == "Module" else self.macros)[_head(line)] = top
                stack = [top]
            elif key in ("ModuleEnd", "MacroEnd"):
                if len(stack) != 1:
                    raise TableError("%s: unbalanced sequence" % where)
                stack, top = [], None
            elif not stack:
                continue
            elif key == "Name":
                stack[-1].append(Element("attr", _head(line), f, where))
            elif key == "Sequence":
                e = Element("seq", _head(line), f, where)
                stack[-1].append(e)
                stack.append(e.rows)
            elif key == "SequenceEnd":
                stack.pop()
                if not stack:
                    raise TableError("%s: SequenceEnd without Sequence" % where)
            elif key == "InvokeMacro":
                stack[-1].append(Element("macro", _head(line), f, where))
            elif key == "Verify":
                # extra value lists of an attribute of the same level
                for e in stack[-1]:
                    if e.name == _head(line) and e.kind == "attr":
                        e.add_values(f)

    def _read_iods(self, path):
        cur = None
        for _, line in _lines(path):
            key = _first_key(line)
            f = _fields(line)
            if key == "CompositeIOD":
                cur = Iod(_head(line), f.get("Condition"), f.get("Retired") == "true")
                self.iods[cur.name] = cur
            elif key == "CompositeIODEnd":
                cur = None
            elif key == "Module" and cur is not None:
                cur.modules.append((_head(line), f.get("Usage", "M"), f.get("Condition")))

    def _read_conditions(self, path):
        cur = None
        for _, line in _lines(path):
            key = _first_key(line)
            if key == "Condition":
                cur = []
                self.conditions[_head(line)] = cur
            elif key == "ConditionEnd":
                cur = None
            elif cur is not None:
                cur.append(_fields(line))

    def _read_values(self, path, into):
        cur = None
        with open(path, encoding="latin-1") as f:
            for raw in f:
                line = raw.split("#", 1)[0].strip()
                m = re.match(r'(String|Binary)Values="([^"]*)"\s*\{', line)
                if m:
                    cur = into.setdefault(m.group(2), [])
                    continue
                if line.startswith("}"):
                    cur = None
                    continue
                if cur is None or not line:
                    continue
                code = line.rstrip(",").split("=", 1)[0].strip()
                if code:
                    cur.append(code)

    def _read_sop_classes(self, path):
        for _, line in _lines(path):
            f = _fields(line)
            if "Uid" in f and "Name" in f:
                self.sop_classes.append((f["Name"], f.get("Desc", f["Name"]), f["Uid"],
                                         f.get("Type")))

    # -- queries
    def tag(self, keyword):
        return self.tags.get(keyword)

    def value_codes(self, list_name, binary, signed_bits=0):
        """The codes of a value list, binary ones as decimal text (read as
        signed numbers of signed_bits bits when that is not 0)."""
        if binary:
            out = []
            for c in self.binaries.get(list_name, []):
                try:
                    v = int(c, 0)
                except ValueError:
                    continue
                if signed_bits and v >= 1 << (signed_bits - 1):
                    v -= 1 << signed_bits
                out.append(str(v))
            return out
        # ***EMPTYVALUE*** and the like stand for "no value", which no list holds
        return [c for c in self.strings.get(list_name, []) if len(c) <= 16 and "*" not in c]

    def condition_sop_classes(self, name):
        """SOP class names a 'this IOD' condition names (SOPClassUID equal to a
        constant, no Not modifier)."""
        out = []
        for line in self.conditions.get(name, []):
            if line.get("Element") == "SOPClassUID" and line.get("Modifier") != "Not":
                c = line.get("StringConstantFromRootAttribute", "")
                if c.endswith("SOPClassUID"):
                    out.append(c[:-len("SOPClassUID")])
        return out
