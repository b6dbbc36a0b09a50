#!/usr/bin/env python3
"""Reads a Windows program's resources as Explorer does and checks zornik.exe's.

    tests/win/exe_properties.py EXE VERSION

Prints the icon group (each size, its colour depth, whether it is stored as PNG) and the version
resource (the fixed file and product versions, the language, every string), then checks them:
the icon group IDI_ICON1 (the name Qt's windows platform gives the windows' class icon) with the
sizes 16 to 256 pixels, each icon it lists present and of the size it lists; FILEVERSION and
PRODUCTVERSION VERSION.0.0; the strings ProductName "ЗОРНИК Monitor", FileVersion and
ProductVersion VERSION, a FileDescription, OriginalFilename zornik.exe. Exit status 1 when a check
fails, 2 when the file is no PE program or has no resources.
"""
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
PRODUCT = "ЗОРНИК Monitor"


class Pe:
    """The resource tree of a PE file: {type: {name: {language: bytes}}}."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.rsrc_rva, self.rsrc_size = struct.unpack_from("<II", data, directories + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            vsize, vaddr, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((vaddr, max(vsize, raw_size), raw))
        if self.rsrc_rva == 0:
            raise ValueError("no resource section")
        self.base = self.offset(self.rsrc_rva)
        self.tree = self.directory(0, 0)

    def offset(self, rva):
        for vaddr, size, raw in self.sections:
            if vaddr <= rva < vaddr + size:
                return raw + rva - vaddr
        raise ValueError(f"RVA {rva:#x} in no section")

    def directory(self, at, depth):
        named, ids = struct.unpack_from("<12xHH", self.data, self.base + at)
        entries = {}
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", self.data, self.base + at + 16 + 8 * i)
            if name & 0x80000000:
                where = self.base + (name & 0x7FFFFFFF)
                length = struct.unpack_from("<H", self.data, where)[0]
                key = self.data[where + 2:where + 2 + 2 * length].decode("utf-16-le")
            else:
                key = name
            if target & 0x80000000:
                entries[key] = self.directory(target & 0x7FFFFFFF, depth + 1)
            else:
                rva, size = struct.unpack_from("<II", self.data, self.base + target)
                start = self.offset(rva)
                entries[key] = self.data[start:start + size]
        return entries


def version_node(data, at):
    """One node of VS_VERSIONINFO: (key, value, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    size = value_length * 2 if kind == 1 else value_length
    value = data[pos:pos + size]
    if kind == 1:
        value = value.decode("utf-16-le").rstrip("\0")
    pos = (pos + size + 3) & ~3
    children = []
    while pos < end:
        child = version_node(data, pos)
        children.append(child)
        pos = (child[3] + 3) & ~3
    return key, value, children, end


def four(ms, ls):
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    path, version = sys.argv[1], sys.argv[2]
    try:
        with open(path, "rb") as f:
            pe = Pe(f.read())
    except (OSError, ValueError, struct.error) as e:
        print(f"{path}: {e}", file=sys.stderr)
        return 2
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    print(f"{path}: resources as Explorer reads them")
    icons = pe.tree.get(RT_ICON, {})
    groups = pe.tree.get(RT_GROUP_ICON, {})
    check("IDI_ICON1" in groups, f"no icon group IDI_ICON1 (groups: {list(groups)})")
    for name, languages in groups.items():
        for language, data in languages.items():
            count = struct.unpack_from("<4xH", data)[0]
            sizes = []
            for i in range(count):
                w, h, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
                w, h = w or 256, h or 256
                body = next(iter(icons.get(icon_id, {}).values()), b"")
                png = body[:8] == b"\x89PNG\r\n\x1a\n"
                print(f"  icon {name} ({language:#06x}) #{icon_id}: {w}x{h}, {bits} bits"
                      f"{', PNG' if png else ''}, {size} bytes")
                check(len(body) == size, f"icon #{icon_id} has {len(body)} bytes, its group says {size}")
                check(w == h, f"icon #{icon_id} is {w}x{h}")
                sizes.append(w)
            if name == "IDI_ICON1":
                check(sorted(sizes) == ICON_SIZES, f"IDI_ICON1 has sizes {sorted(sizes)}, not {ICON_SIZES}")

    versions = pe.tree.get(RT_VERSION, {})
    check(len(versions) == 1, f"{len(versions)} version resources")
    strings = {}
    for languages in versions.values():
        for language, data in languages.items():
            key, fixed, children, _ = version_node(data, 0)
            check(key == "VS_VERSION_INFO", f"version resource named {key!r}")
            signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
            check(signature == 0xFEEF04BD, "no VS_FIXEDFILEINFO")
            print(f"  version resource ({language:#06x}): file {four(file_ms, file_ls)},"
                  f" product {four(product_ms, product_ls)}")
            wanted = version + ".0" * (3 - version.count("."))
            check(four(file_ms, file_ls) == wanted, f"FILEVERSION {four(file_ms, file_ls)}, not {wanted}")
            check(four(product_ms, product_ls) == wanted,
                  f"PRODUCTVERSION {four(product_ms, product_ls)}, not {wanted}")
            for child in children:
                if child[0] == "StringFileInfo":
                    for table in child[2]:
                        print(f"    strings {table[0]}:")
                        for name, value, _, _ in table[2]:
                            print(f"      {name}: {value}")
                            strings[name] = value
                elif child[0] == "VarFileInfo":
                    for var in child[2]:
                        pairs = struct.iter_unpack("<HH", var[1])
                        print(f"    {var[0]}: " + ", ".join(f"{l:#06x} {c}" for l, c in pairs))
    check(strings.get("ProductName") == PRODUCT, f"ProductName {strings.get('ProductName')!r}")
    check(strings.get("ProductVersion") == version, f"ProductVersion {strings.get('ProductVersion')!r}")
    check(strings.get("FileVersion") == version, f"FileVersion {strings.get('FileVersion')!r}")
    check(bool(strings.get("FileDescription")), "no FileDescription")
    check(strings.get("OriginalFilename") == "zornik.exe",
          f"OriginalFilename {strings.get('OriginalFilename')!r}")

    for failure in failures:
        print(f"exe properties FAILED: {failure}", file=sys.stderr)
    if not failures:
        print(f"exe properties: icon IDI_ICON1 in {len(ICON_SIZES)} sizes and version {version} all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
