#!/usr/bin/env python3
"""Builds a minimal Windows program with Vantorel's resources and reads them back.

    tst_windows_resources.py --source DIR --work DIR [--cmake CMAKE]

The program is cross-built with MinGW-w64 (x86_64-w64-mingw32-gcc and -windres)
through cmake/WindowsResources.cmake, next to a stand-in for the default
manifest some MinGW toolchains link into every program. wrestool and icotool
(icoutils) then read back the version information, the manifest and the icon
group, which must match the values below: these are what Windows shows and
obeys, written here independently of resources/windows. The probe's project
version is not Vantorel's, so that a version fixed in the resources shows.
"""

import argparse
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

NOTICE = ("Vantorel, par l'équipe Vantorel : la prochaine réservation d'un instrument, "
          "toujours à l'écran.")
AUTHOR = "L'équipe Vantorel"

# The probe project's VERSION: the file and product versions follow it.
PROJECT_VERSION = "2.3.4"
PROJECT_VERSION_FIELDS = (2, 3, 4, 0)

EXPECTED_STRINGS = {
    "FileVersion": "2.3.4.0",
    "ProductVersion": "3",
    "OriginalFilename": "Vantorel.exe",
    "Release": "Development",
    "LongVersion": "",
    "PackageInfo": NOTICE,
    "FileDescription": NOTICE,
    "CompanyName": AUTHOR,
    "LegalCopyright": AUTHOR,
    "ProductName": "",
    "InternalName": "",
}
STRING_TABLE = "040904B0"  # US English, UTF-16
TRANSLATIONS = [(0x0409, 1200)]

VS_FF_NONE = 0
VOS_NT_WINDOWS32 = 0x00040004
VFT_APP = 0x00000001
EXPECTED_FIXED = {
    "file version": PROJECT_VERSION_FIELDS,
    "product version": PROJECT_VERSION_FIELDS,
    "flags mask": VS_FF_NONE,
    "flags": VS_FF_NONE,
    "operating system": VOS_NT_WINDOWS32,
    "file type": VFT_APP,
}

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
EXPECTED_IDENTITY = {"type": "win32", "name": "Vantorel.exe", "version": "1.0.0.0"}
EXPECTED_EXECUTION_LEVEL = {"level": "asInvoker", "uiAccess": "false"}
EXPECTED_COMMON_CONTROLS = {
    "type": "win32",
    "name": "Microsoft.Windows.Common-Controls",
    "version": "6.0.0.0",
    "processorArchitecture": "*",
    "publicKeyToken": "6595b64144ccf1df",
}
EXPECTED_DPI = {
    f"{{{SETTINGS_2005}}}dpiAware": "True/pm",
    f"{{{SETTINGS_2016}}}dpiAwareness": "permonitorv2,permonitor",
}
EXPECTED_SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
}

# (width, height, bits per pixel, palette entries), in any order.
EXPECTED_ICONS = sorted([
    (16, 16, 8, 256), (32, 32, 8, 256), (48, 48, 8, 256),
    (16, 16, 32, 0), (32, 32, 32, 0), (48, 48, 32, 0), (256, 256, 32, 0),
])

# Resource types: one icon group, one version block, one manifest.
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2

# What the stand-in toolchain manifest looks like: the language of the real
# resources, so that a second manifest would land beside ours, not behind it.
TOOLCHAIN_MANIFEST_RC = """\
LANGUAGE 9, 1
1 24
BEGIN
  "<?xml version=""1.0"" encoding=""UTF-8"" standalone=""yes""?>"
  "<assembly xmlns=""urn:schemas-microsoft-com:asm.v1"" manifestVersion=""1.0"">"
  "<assemblyIdentity type=""win32"" name=""toolchain-default"" version=""1.0.0.0""/>"
  "</assembly>"
END
"""

MINGW = "x86_64-w64-mingw32"


class Failures:
    def __init__(self):
        self.messages = []

    def compare(self, what, actual, expected):
        if actual != expected:
            self.messages.append(f"{what}: {actual!r}, expected {expected!r}")

    def add(self, message):
        self.messages.append(message)


def run(arguments, **options):
    result = subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **options)
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {' '.join(map(str, arguments))}\n"
                 f"{result.stdout.decode(errors='replace')}")
    return result.stdout


def build(source, work, cmake):
    tools = [f"{MINGW}-gcc", f"{MINGW}-windres", "wrestool", "icotool", "ninja"]
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        sys.exit(f"missing tools: {', '.join(missing)} (scripts/install-deps installs them)")

    if work.exists():
        shutil.rmtree(work)
    toolchain = work / "toolchain"
    toolchain.mkdir(parents=True)
    (toolchain / "default-manifest.rc").write_text(TOOLCHAIN_MANIFEST_RC)
    run([f"{MINGW}-windres", "-O", "coff", toolchain / "default-manifest.rc",
         toolchain / "default-manifest.o"])

    binary = work / "build"
    run([cmake, "-S", source / "tests" / "windows", "-B", binary, "-G", "Ninja",
         "-DCMAKE_SYSTEM_NAME=Windows",
         f"-DCMAKE_C_COMPILER={MINGW}-gcc",
         f"-DCMAKE_RC_COMPILER={MINGW}-windres",
         f"-DVANTOREL_SOURCE_DIR={source}",
         f"-DVANTOREL_PROBE_VERSION={PROJECT_VERSION}",
         f"-DVANTOREL_TOOLCHAIN_OBJECTS={toolchain}"])
    run([cmake, "--build", binary])
    return binary / "Vantorel.exe"


def pe_subsystem(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit("not a PE file")
    optional_header = pe + 4 + 20
    return struct.unpack_from("<H", data, optional_header + 68)[0]


def resource_inventory(exe):
    """{(type, name): [language, ...]} from wrestool's listing."""
    inventory = {}
    for line in run(["wrestool", "--list", exe]).decode().splitlines():
        match = re.match(r"--type=(\S+) --name=(\S+) --language=(\S+)", line)
        if match:
            kind, name, language = match.groups()
            inventory.setdefault((kind, name), []).append(language)
    return inventory


def version_node(data, offset):
    """One node of a VS_VERSIONINFO tree: (key, value bytes, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_start = offset + 6
    key_end = key_start
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_start:key_end].decode("utf-16-le")
    value_start = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[value_start:value_start + value_size]
    children = []
    child = (value_start + value_size + 3) & ~3
    while child < end:
        node = version_node(data, child)
        children.append(node)
        child = (node[3] + 3) & ~3
    return key, value, children, end


def check_version(data, failures):
    key, fixed, blocks, _ = version_node(data, 0)
    failures.compare("version root", key, "VS_VERSION_INFO")
    if len(fixed) != 52:
        failures.add(f"fixed file information is {len(fixed)} bytes, expected 52")
        return
    (signature, _, file_ms, file_ls, product_ms, product_ls, mask, flags, os_, file_type,
     _, _, _) = struct.unpack("<13I", fixed)
    failures.compare("fixed information signature", hex(signature), hex(0xFEEF04BD))

    def quad(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    actual_fixed = {
        "file version": quad(file_ms, file_ls),
        "product version": quad(product_ms, product_ls),
        "flags mask": mask,
        "flags": flags,
        "operating system": os_,
        "file type": file_type,
    }
    for what, expected in EXPECTED_FIXED.items():
        failures.compare(what, actual_fixed[what], expected)

    by_key = {}
    for block in blocks:
        by_key.setdefault(block[0], []).append(block)
    failures.compare("version blocks", sorted(by_key), ["StringFileInfo", "VarFileInfo"])

    for string_file_info in by_key.get("StringFileInfo", []):
        tables = string_file_info[2]
        failures.compare("string tables", [table[0] for table in tables], [STRING_TABLE])
        for table in tables:
            strings = {}
            for name, value, _, _ in table[2]:
                if name in strings:
                    failures.add(f"{name} appears twice")
                strings[name] = value.decode("utf-16-le").rstrip("\0")
            # The whole table: a missing, extra or different string each fails.
            failures.compare("version strings missing", sorted(EXPECTED_STRINGS.keys() - strings.keys()), [])
            failures.compare("version strings not expected", sorted(strings.keys() - EXPECTED_STRINGS.keys()), [])
            for name in sorted(EXPECTED_STRINGS.keys() & strings.keys()):
                failures.compare(f"version string {name}", strings[name], EXPECTED_STRINGS[name])

    for var_file_info in by_key.get("VarFileInfo", []):
        variables = {name: value for name, value, _, _ in var_file_info[2]}
        failures.compare("VarFileInfo entries", sorted(variables), ["Translation"])
        if "Translation" in variables:
            words = struct.unpack(f"<{len(variables['Translation']) // 2}H", variables["Translation"])
            failures.compare("Translation", list(zip(words[::2], words[1::2])), TRANSLATIONS)


def check_manifest(data, failures):
    try:
        root = ET.fromstring(data)
    except ET.ParseError as error:
        failures.add(f"manifest is not XML: {error}")
        return
    failures.compare("manifest root", root.tag, f"{{{ASM_V1}}}assembly")
    failures.compare("manifestVersion", root.get("manifestVersion"), "1.0")

    identity = root.find(f"{{{ASM_V1}}}assemblyIdentity")
    failures.compare("assembly identity",
                     None if identity is None else {k: identity.get(k) for k in EXPECTED_IDENTITY},
                     EXPECTED_IDENTITY)

    levels = root.findall(f"{{{ASM_V3}}}trustInfo/{{{ASM_V3}}}security/"
                          f"{{{ASM_V3}}}requestedPrivileges/{{{ASM_V3}}}requestedExecutionLevel")
    failures.compare("execution levels", [dict(level.attrib) for level in levels],
                     [EXPECTED_EXECUTION_LEVEL])

    dependencies = root.findall(f"{{{ASM_V1}}}dependency/{{{ASM_V1}}}dependentAssembly/"
                                f"{{{ASM_V1}}}assemblyIdentity")
    failures.compare("dependencies",
                     [{k: d.get(k) for k in EXPECTED_COMMON_CONTROLS} for d in dependencies],
                     [EXPECTED_COMMON_CONTROLS])

    settings = root.findall(f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings/*")
    failures.compare("DPI settings", {s.tag: (s.text or "").strip() for s in settings}, EXPECTED_DPI)
    failures.compare("DPI settings count", len(settings), len(EXPECTED_DPI))

    supported = root.findall(f"{{{COMPATIBILITY}}}compatibility/{{{COMPATIBILITY}}}application/"
                             f"{{{COMPATIBILITY}}}supportedOS")
    ids = [os_.get("Id") for os_ in supported]
    failures.compare("supported systems", sorted(ids), sorted(EXPECTED_SUPPORTED_OS))


def check_icons(exe, work, failures):
    group = work / "group.ico"
    run(["wrestool", "--extract", f"--type={RT_GROUP_ICON}", "--name=1", f"--output={group}", exe])
    images = []
    for line in run(["icotool", "--list", group]).decode().splitlines():
        fields = dict(re.findall(r"--([a-z-]+)=(\d+)", line))
        images.append((int(fields["width"]), int(fields["height"]),
                       int(fields["bit-depth"]), int(fields["palette-size"])))
    failures.compare("icon images (width, height, bits, palette)", sorted(images), EXPECTED_ICONS)


def check_notice_matches_app(source, failures):
    # The About data a Windows user sees and the one the program reports are one text.
    app = (source / "src" / "app" / "app.cpp").read_text(encoding="utf-8")
    match = re.search(r'QString App::PackageInfo\(\)\s*\{\s*return QStringLiteral\("([^"]*)"\);', app)
    failures.compare("App::PackageInfo()", match.group(1) if match else None, NOTICE)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=pathlib.Path, required=True)
    parser.add_argument("--work", type=pathlib.Path, required=True)
    parser.add_argument("--cmake", default="cmake")
    arguments = parser.parse_args()
    source, work = arguments.source.resolve(), arguments.work.resolve()

    exe = build(source, work, arguments.cmake)
    failures = Failures()

    failures.compare("PE subsystem", pe_subsystem(exe.read_bytes()), IMAGE_SUBSYSTEM_WINDOWS_GUI)

    inventory = resource_inventory(exe)
    for kind in (RT_GROUP_ICON, RT_VERSION, RT_MANIFEST):
        entries = {name: languages for (k, name), languages in inventory.items() if k == str(kind)}
        failures.compare(f"resources of type {kind} (name: languages)",
                         {name: len(languages) for name, languages in entries.items()}, {"1": 1})
    icon_count = sum(len(languages) for (k, _), languages in inventory.items() if k == str(RT_ICON))
    failures.compare("icon images stored", icon_count, len(EXPECTED_ICONS))

    check_version(run(["wrestool", "--extract", "--raw", f"--type={RT_VERSION}", exe]), failures)
    check_manifest(run(["wrestool", "--extract", "--raw", f"--type={RT_MANIFEST}", exe]), failures)
    check_icons(exe, work, failures)
    check_notice_matches_app(source, failures)

    if failures.messages:
        print(f"{exe}: {len(failures.messages)} difference(s)")
        for message in failures.messages:
            print(f"  {message}")
        return 1
    print(f"{exe}: version information, manifest and icons as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
