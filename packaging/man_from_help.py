#!/usr/bin/env python3
"""Writes a program's manual page from its own --help text, so the two never say different things.
    man_from_help.py PROGRAM VERSION OUT.1

The help text is laid out as a manual: section names alone on a line in capitals, everything
else indented by four spaces. Within a section, blank lines separate blocks:
  - prose (every line at the base indent, no column gap): one filled paragraph;
  - entries (lines at the base indent of the form "TAG  text", deeper lines continuing the
    text): one tagged paragraph each; lines deeper than the text's column stay as laid out;
  - anything else (examples): kept line for line.
NAME's line "name - summary" becomes the page's whatis line."""

import re
import subprocess
import sys

BASE = 4
GAP = re.compile(r"\S( {2,})\S")
# A continuation line that starts a sentence of its own where the one before had no stop.
NEW_SENTENCE = re.compile(r"^[A-Z][A-Za-z]*\s+[a-z]")


def escape(text, all_hyphens=False):
    """Text safe for troff; option names keep plain hyphens (\\-) so they can be copied."""
    text = text.replace("\\", "\\e")
    if all_hyphens:
        return text.replace("-", "\\-")
    return re.sub(r"(?<![\w-])-[\w-]*", lambda m: m.group().replace("-", "\\-"), text)


def line(text):
    """A text line that troff will not take for a request."""
    return "\\&" + text if text[:1] in (".", "'") else text


def indent_of(s):
    return len(s) - len(s.lstrip(" "))


def preformatted(lines, base):
    out = [".nf"]
    out += [line(escape(" " * (indent_of(s) - base) + s.strip(), all_hyphens=True)) for s in lines]
    out.append(".fi")
    return out


def entries(block):
    out = []
    column = None
    deep = []
    text_before = False  # the entry's text has begun

    def flush_deep():
        if deep:
            out.extend(preformatted(deep, column))
            deep.clear()

    for s in block:
        depth = indent_of(s)
        if depth == BASE:
            flush_deep()
            gap = GAP.search(s)
            tag, text = (s[:gap.start(1)], s[gap.end(1):]) if gap else (s, "")
            column = gap.end(1) if gap else None
            out += [".TP", line(escape(tag.strip(), all_hyphens=True))]
            text_before = bool(text)
            if text:
                out.append(line(escape(text.strip())))
        elif column is None or depth == column:
            flush_deep()
            column = depth
            if text_before and NEW_SENTENCE.match(s.strip()) and re.search(r"\w$", out[-1]):
                out.append(".br")
            text_before = True
            out.append(line(escape(s.strip())))
        else:
            deep.append(s)
    flush_deep()
    return out


def block_to_troff(block):
    at_base = all(indent_of(s) == BASE for s in block)
    if at_base and not any(GAP.search(s) for s in block):
        return [".PP"] + [line(escape(s.strip())) for s in block]
    if GAP.search(block[0]) or block[0].strip().startswith("-"):
        return entries(block)
    return [".PP"] + preformatted(block, BASE)


def to_troff(help_text, name, version):
    sections = []
    for raw in help_text.splitlines():
        if raw and not raw.startswith(" "):
            sections.append((raw.strip(), []))
        elif sections:
            sections[-1][1].append(raw.rstrip())
        elif raw.strip():
            raise SystemExit(f"help text starts with an indented line: {raw!r}")
    if not sections or sections[0][0] != "NAME":
        raise SystemExit("help text does not start with a NAME section")

    out = [f'.TH {name.upper()} 1 "" "{name} {version}" "User Commands"', ".nh", ".ad l"]
    for title, body in sections:
        out.append(f'.SH "{title}"')
        if title == "NAME":
            whatis = " ".join(s.strip() for s in body if s.strip())
            program, _, summary = whatis.partition(" - ")
            out.append(f"{escape(program, all_hyphens=True)} \\- {escape(summary)}")
            continue
        block = []
        for s in body + [""]:
            if s:
                block.append(s)
            elif block:
                out += block_to_troff(block)
                block = []
    return "\n".join(out) + "\n"


def main():
    program, version, out_path = sys.argv[1:4]
    text = subprocess.run([program, "--help"], check=True, capture_output=True, text=True).stdout
    name = program.rsplit("/", 1)[-1]
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(to_troff(text, name, version))


if __name__ == "__main__":
    main()
