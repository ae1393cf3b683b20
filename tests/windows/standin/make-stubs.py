#!/usr/bin/env python3
"""Writes, from the WebView2 SDK's own header, a class for each interface
named on the command line that implements every method of it and of the
interfaces it extends (IUnknown aside) by answering E_NOTIMPL. The stand-in
runtime derives from these and overrides only what the page module calls.

    make-stubs.py WebView2.h OUTPUT INTERFACE...
"""

import re
import sys


def interfaces(header):
    """Each interface's base and methods (name, parameter list), from the
    header's C++ declarations."""
    found = {}
    pattern = re.compile(r'MIDL_INTERFACE\("[^"]+"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};',
                         re.S)
    for match in pattern.finditer(header):
        name, base, body = match.groups()
        body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
        methods = re.findall(r"virtual\s+HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0\s*;", body, re.S)
        found[name] = (base, [(method, " ".join(parameters.split())) for method, parameters in methods])
    return found


def main():
    header_path, output, *wanted = sys.argv[1:]
    with open(header_path, encoding="utf-8", errors="replace") as header:
        known = interfaces(header.read())
    lines = ["// Made by make-stubs.py from the WebView2 SDK's header: do not edit.", "#pragma once",
             '#include "WebView2.h"', ""]
    for name in wanted:
        if name not in known:
            raise SystemExit(f"make-stubs.py: no interface {name} in {header_path}")
        chain, current = [], name
        while current in known:
            chain.append(current)
            current = known[current][0]
        lines.append(f"class Stub{name} : public {name}")
        lines.append("{")
        lines.append("public:")
        seen = set()
        for interface in reversed(chain):
            for method, parameters in known[interface][1]:
                if method in seen:
                    continue
                seen.add(method)
                lines.append(f"    HRESULT STDMETHODCALLTYPE {method}({parameters}) override {{ return E_NOTIMPL; }}")
        lines.append("};")
        lines.append("")
    with open(output, "w", encoding="utf-8") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    main()
