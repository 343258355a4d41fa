# Reads a Windows executable's load-time imports, delay imports and manifest, and checks them.
#
# Usage: pe_image_check.py EXE --bound a.dll,b.dll --delayed c.dll,d.dll [--manifest]
#                          [--oldest 0x0501 --cc CC --crt-exports LIB [--newer A,B]]
#   --bound    the only DLLs the load-time import table may name (case is ignored)
#   --delayed  DLLs that must be in the delay-import table
#   --manifest the image must carry a well-formed application manifest with the tool's settings
#   --oldest   the oldest Windows version the image must load on, as _WIN32_WINNT; with it, no
#              function bound at load time may be newer than that system, by these lists:
#   --cc       a C compiler of the image's toolchain. The functions its headers declare only for
#              systems newer than --oldest (declared with _WIN32_WINNT at the newest version the
#              headers know, not with it at --oldest) are newer than the oldest system.
#   --crt-exports  the import library of the C runtime the oldest system ships as msvcrt.dll
#              (version 7.0): every function bound from msvcrt.dll must be one of its exports.
#   --newer    further functions known to be newer that the headers declare for every version
# Prints both tables; exits 1 naming each failed check. The linker of this toolchain leaves the
# delay-import data directory empty, so the delay descriptors are found by scanning the sections
# for records whose fields all check out.
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


class Image:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        n_sections, opt_size = struct.unpack_from("<H12xH", data, pe + 6)
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        self.wide = magic == 0x20B  # PE32+
        self.ptr = 8 if self.wide else 4
        self.base = struct.unpack_from("<Q" if self.wide else "<I", data, opt + (24 if self.wide else 28))[0]
        self.size = struct.unpack_from("<I", data, opt + 56)[0]
        dirs = opt + (112 if self.wide else 96)
        n_dirs = struct.unpack_from("<I", data, dirs - 4)[0]
        self.dirs = [struct.unpack_from("<II", data, dirs + 8 * k) for k in range(n_dirs)]
        self.sections = []
        self.code = []  # executable ranges, as RVAs
        for k in range(n_sections):
            s = opt + opt_size + 40 * k
            vsize, va, raw_size, raw = struct.unpack_from("<IIII", data, s + 8)
            flags = struct.unpack_from("<I", data, s + 36)[0]
            self.sections.append((va, max(vsize, raw_size), raw, raw_size))
            if flags & 0x20000000:  # IMAGE_SCN_MEM_EXECUTE
                self.code.append((va, va + max(vsize, raw_size)))

    def offset(self, rva):
        for va, span, raw, raw_size in self.sections:
            if va <= rva < va + span and rva - va < raw_size:
                return raw + rva - va
        return None

    def u32(self, rva):
        off = self.offset(rva)
        return None if off is None else struct.unpack_from("<I", self.data, off)[0]

    def pointer(self, rva):
        off = self.offset(rva)
        return None if off is None else struct.unpack_from("<Q" if self.wide else "<I", self.data, off)[0]

    def text(self, rva, limit=256):
        off = self.offset(rva)
        if off is None:
            return None
        end = self.data.find(b"\0", off, off + limit)
        return None if end < 0 else self.data[off:end].decode("latin-1")

    def thunk_names(self, rva):
        """Names (or #ordinals) of an import name table."""
        names = []
        ordinal_flag = 1 << (63 if self.wide else 31)
        while rva and len(names) < 100000:
            entry = self.pointer(rva)
            if not entry:
                break
            if entry & ordinal_flag:
                names.append("#%d" % (entry & 0xFFFF))
            else:
                names.append(self.text(entry + 2) or "?")
            rva += self.ptr
        return names

    def imports(self):
        rva, size = self.dirs[1]
        result = []
        while rva and size:
            desc = self.offset(rva)
            lookup, _, _, name, first = struct.unpack_from("<IIIII", self.data, desc)
            if not (lookup or name or first):
                break
            result.append((self.text(name), self.thunk_names(lookup or first)))
            rva += 20
        return result

    def in_image(self, rva):
        return 0 < rva < self.size

    def in_code(self, address):
        rva = address - self.base
        return any(start <= rva < end for start, end in self.code)

    def delay_imports(self):
        rva, size = self.dirs[13] if len(self.dirs) > 13 else (0, 0)
        candidates = []
        if rva and size:
            candidates = range(rva, rva + size, 32)
        else:
            for va, _, _, raw_size in self.sections:
                candidates.extend(range(va, va + raw_size - 31, 4))
        result, seen = [], set()
        for at in candidates:
            off = self.offset(at)
            if off is None or off + 32 > len(self.data):
                continue
            attrs, name, module, iat, int_ = struct.unpack_from("<IIIII", self.data, off)
            if attrs not in (0, 1):
                continue
            if attrs == 0:  # the old form holds addresses, not RVAs
                if min(name, module, iat, int_) < self.base:
                    continue
                name, module, iat, int_ = (x - self.base for x in (name, module, iat, int_))
            if not all(self.in_image(x) for x in (name, module, iat, int_)) or name in seen:
                continue
            dll = self.text(name, 64)
            if not dll or not re.fullmatch(r"[A-Za-z0-9_.\-]+\.dll", dll, re.IGNORECASE):
                continue
            functions = self.thunk_names(int_)
            if not functions or not all(re.fullmatch(r"#\d+|[A-Za-z_][\w@?$]*", f) for f in functions):
                continue
            seen.add(name)
            # Until the first call, each slot of the delay IAT must hold the address of the stub
            # that loads the DLL; a slot the linker left 0 would crash that call.
            slots = [self.pointer(iat + self.ptr * k) for k in range(len(functions))]
            unready = [f for f, slot in zip(functions, slots) if not slot or not self.in_code(slot)]
            result.append((dll, functions, unready))
        return result

    def manifest(self):
        rva, size = self.dirs[2]
        if not rva:
            return None
        root = rva

        def entries(dir_rva):
            off = self.offset(dir_rva)
            named, ids = struct.unpack_from("<HH", self.data, off + 12)
            for k in range(named + ids):
                ident, target = struct.unpack_from("<II", self.data, off + 16 + 8 * k)
                yield ident, target

        def child(dir_rva, wanted):
            for ident, target in entries(dir_rva):
                if wanted is None or ident == wanted:
                    return target
            return None

        level = root
        for wanted in (24, 1, None):  # RT_MANIFEST, resource 1, any language
            target = child(level, wanted)
            if target is None:
                return None
            level = root + (target & 0x7FFFFFFF)
        data_rva, data_size = struct.unpack_from("<II", self.data, self.offset(level))
        off = self.offset(data_rva)
        return self.data[off:off + data_size]


NS = {
    "asm1": "urn:schemas-microsoft-com:asm.v1",
    "asm3": "urn:schemas-microsoft-com:asm.v3",
    "compat": "urn:schemas-microsoft-com:compatibility.v1",
    "ws2005": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
    "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
}
SYSTEMS = {  # Vista, 7, 8, 8.1, 10
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}


def manifest_faults(text):
    """What the loader or the tool would miss in the manifest; empty when it is right."""
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:  # Windows refuses to start a program with a malformed manifest
        return ["manifest is not well-formed XML: %s" % e]
    faults = []
    found = {e.get("Id") for e in root.iterfind(".//compat:supportedOS", NS)}
    if found != SYSTEMS:
        faults.append("supported systems %s, expected %s" % (sorted(found), sorted(SYSTEMS)))
    controls = [e for e in root.iterfind(".//asm1:dependentAssembly/asm1:assemblyIdentity", NS)
                if e.get("name") == "Microsoft.Windows.Common-Controls"]
    if not controls or controls[0].get("version") != "6.0.0.0":
        faults.append("no dependency on common controls 6.0.0.0")
    levels = [e.get("level") for e in root.iterfind(".//asm3:requestedExecutionLevel", NS)]
    if levels != ["asInvoker"]:
        faults.append("execution level %s, expected asInvoker" % levels)
    for tag in ("ws2005:dpiAware", "ws2016:longPathAware"):
        values = [(e.text or "").strip().lower() for e in root.iterfind(".//" + tag, NS)]
        if values != ["true"]:
            faults.append("%s is %s, expected true" % (tag.split(":")[1], values))
    return faults


NEWEST = "0x0A00"  # the newest _WIN32_WINNT of this toolchain's headers (_mingw.h's default)


def declared_functions(cc, version):
    """Functions the Windows headers declare when a program targets the given _WIN32_WINNT."""
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "api.c")
        listing = os.path.join(tmp, "api.txt")
        with open(source, "w") as f:
            f.write("#include <windows.h>\n#include <wintrust.h>\n")
        # -aux-info writes one prototype a line for every function the unit declares.
        subprocess.run([cc, "-fsyntax-only", "-D_WIN32_WINNT=" + version, "-DWINVER=" + version,
                        "-aux-info", listing, source], check=True)
        names = set()
        with open(listing) as f:
            for line in f:
                declaration = line.partition("*/")[2]
                # The first name followed by a parameter list; "(*" opens a declarator instead.
                found = re.search(r"([A-Za-z_]\w*) \((?!\*)", declaration)
                if found:
                    names.add(found.group(1))
        return names


def archive_imports(path):
    """The functions and data an import library imports, from its archive symbol table."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"!<arch>\n" or data[8:9] != b"/":
        raise ValueError("%s: not an archive with a symbol table" % path)
    start = 8 + 60  # the first member, the symbol table: count, offsets, names (big-endian)
    count = struct.unpack_from(">I", data, start)[0]
    names = data[start + 4 + 4 * count:].split(b"\0", count)[:count]
    # i686 C names carry a leading underscore that the DLL's export names do not.
    strip = 1 if archive_machine(data) == 0x14C else 0
    return {n[len("__imp_") + strip:] for n in (x.decode("latin-1") for x in names)
            if n.startswith("__imp_")}


def archive_machine(data):
    """The COFF machine of an archive's first object member (0x14C: i386)."""
    at = 8
    while at + 60 <= len(data):
        size = int(data[at + 48:at + 58].strip())
        if data[at:at + 16].rstrip() not in (b"/", b"//", b"/SYM64/"):  # not a symbol or name table
            return struct.unpack_from("<H", data, at + 60)[0]
        at += 60 + size + (size & 1)
    return None


def too_new_faults(bound, delayed, cc, oldest, crt_exports, newer):
    """Faults for load-time functions that the oldest system lacks; notes on delayed ones."""
    too_new = (declared_functions(cc, NEWEST) - declared_functions(cc, oldest)) | newer
    crt = archive_imports(crt_exports)
    faults, notes = [], []
    # A list that lost what it must hold would pass every image: refuse it instead.
    if not {"GetTickCount64", "InitializeSRWLock"} <= too_new:
        faults.append("the headers of %s gave no list of functions newer than %s" % (cc, oldest))
    if not {"malloc", "__getmainargs"} <= crt:
        faults.append("%s gave no list of the 7.0 runtime's functions" % crt_exports)
    for dll, functions in bound:
        for function in functions:
            if function in too_new:
                faults.append("%s!%s is bound when the process loads and is newer than %s"
                              % (dll, function, oldest))
            elif dll.lower() == "msvcrt.dll" and function not in crt:
                faults.append("msvcrt.dll!%s is bound when the process loads and is not in the "
                              "7.0 runtime" % function)
    for dll, functions, _ in delayed:
        late = sorted(f for f in functions if f in too_new)
        if late:
            notes.append("%s: newer than %s, so loaded only on first call: %s"
                         % (dll, oldest, " ".join(late)))
    return faults, notes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--bound", default="")
    parser.add_argument("--delayed", default="")
    parser.add_argument("--manifest", action="store_true")
    parser.add_argument("--oldest")
    parser.add_argument("--cc")
    parser.add_argument("--crt-exports")
    parser.add_argument("--newer", default="")
    args = parser.parse_args()
    if args.oldest and not (args.cc and args.crt_exports):
        parser.error("--oldest needs --cc and --crt-exports")
    with open(args.exe, "rb") as f:
        image = Image(f.read())

    faults = []
    bound = image.imports()
    delayed = image.delay_imports()
    print("bound at load:")
    for dll, functions in bound:
        print("  %s (%d functions): %s" % (dll, len(functions), " ".join(sorted(functions))))
    print("delay-loaded:")
    for dll, functions, _ in delayed:
        print("  %s: %s" % (dll, " ".join(functions)))

    allowed = {d.lower() for d in args.bound.split(",") if d}
    for dll, _ in bound:
        if dll.lower() not in allowed:
            faults.append("%s is bound when the process loads" % dll)
    delayed_names = {dll.lower() for dll, _, _ in delayed}
    for dll, _, unready in delayed:
        for function in unready:
            faults.append("%s!%s: its delay IAT slot does not point to a loading stub" % (dll, function))
    for dll in filter(None, args.delayed.lower().split(",")):
        if dll not in delayed_names:
            faults.append("%s is not delay-loaded" % dll)
    if args.manifest:
        text = image.manifest()
        if text is None:
            faults.append("no application manifest (resource 1 of type 24)")
        else:
            faults.extend(manifest_faults(text))
    if args.oldest:
        newer = {f for f in args.newer.split(",") if f}
        found, notes = too_new_faults(bound, delayed, args.cc, args.oldest, args.crt_exports, newer)
        faults.extend(found)
        for note in notes:
            print("note: " + note)

    for fault in faults:
        print("FAULT: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
