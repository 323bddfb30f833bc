#!/usr/bin/env python3
"""Writes stand-in bases for WebView2 interfaces from the SDK's own header.

    stubs.py WebView2.h OUT.h INTERFACE...

For each interface I, `Stub<I>` derives from I and answers every method of I and of the
interfaces I extends (IUnknown aside) with E_NOTIMPL, so that a stand-in overrides only what it
serves and the header decides every signature.
"""

import re
import sys


def interfaces(text):
    """{name: (base, [(method, parameters)])} for every C++ interface declaration."""
    found = {}
    pattern = re.compile(r"^    (\w+) : public (\w+)\n    \{\n    public:\n(.*?)^    \};",
                         re.S | re.M)
    method = re.compile(r"virtual\s+(?:/\*.*?\*/\s*)?HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\((.*?)\)"
                        r"\s*=\s*0;", re.S)
    for match in pattern.finditer(text):
        name, base, body = match.groups()
        methods = []
        for m in method.finditer(body):
            params = re.sub(r"/\*.*?\*/", "", m.group(2))
            params = " ".join(params.split())
            methods.append((m.group(1), "" if params == "void" else params))
        found[name] = (base, methods)
    return found


def main():
    header, out, *names = sys.argv[1:]
    with open(header, encoding="utf-8", errors="replace") as f:
        known = interfaces(f.read())
    lines = ["// Written by host/tests/windows/standin/stubs.py from WebView2.h; not edited by hand.",
             "#pragma once", "#include <WebView2.h>", "namespace mirvane_standin {"]
    for name in names:
        chain, current = [], name
        while current != "IUnknown":
            base, methods = known[current]
            chain = methods + chain
            current = base
        lines.append(f"struct Stub{name} : public {name} {{")
        for method, params in chain:
            lines.append(f"  HRESULT STDMETHODCALLTYPE {method}({params}) override "
                         "{ return E_NOTIMPL; }")
        lines.append("};")
    lines.append("}  // namespace mirvane_standin")
    text = "\n".join(lines) + "\n"
    try:
        with open(out, encoding="utf-8") as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
