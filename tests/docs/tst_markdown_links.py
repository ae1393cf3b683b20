#!/usr/bin/env python3
"""Every link of the repository's Markdown lands somewhere.

    tst_markdown_links.py --source DIR      the repository's own files
    tst_markdown_links.py --self-check      the checker against files of its own

For each Markdown file that git tracks (or would: new files not ignored count
too), every inline link and image, `](target)`, and every reference
definition, `[name]: target`, is checked: the file or folder it names exists,
and a `#anchor` on a Markdown file (or on the file itself, `](#anchor)`) is a
heading's anchor as GitHub makes it, or an HTML `id`/`name`. Addresses with a
scheme (https:, mailto:) are not followed. Code blocks and code spans are not
links. Exit status 1 lists each broken link with its file and line.
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unicodedata
import urllib.parse

FENCE = re.compile(r"^\s*(`{3,}|~{3,})")
ATX_HEADING = re.compile(r"^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$")
SETEXT_UNDERLINE = re.compile(r"^ {0,3}(=+|-+)[ \t]*$")
HTML_ANCHOR = re.compile(r"<[a-zA-Z][^>]*?\s(?:id|name)\s*=\s*[\"']([^\"']+)[\"']")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
# ](target) or ](<target>), with an optional "title" after the target.
INLINE_LINK = re.compile(r"\]\(\s*(<[^>]*>|[^\s)]*)(?:\s+(?:\"[^\"]*\"|'[^']*'|\([^)]*\)))?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def heading_text(markdown):
    """The heading as GitHub renders it to text: code spans keep their
    content, links and images their text, HTML tags go."""
    text = CODE_SPAN.sub(lambda m: m.group(2).strip(), markdown)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"!?\[([^\]]*)\]\[[^\]]*\]", r"\1", text)
    text = re.sub(r"<[^>]+>", "", text)
    return text


def slug(text):
    """GitHub's anchor for a heading's text: lower case, punctuation out
    (letters and digits of any script, '-' and '_' stay), each space a '-'."""
    text = heading_text(text).strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in "-_ " or _is_mark(c))
    return text.replace(" ", "-")


def _is_mark(character):
    # Combining marks belong to the letter before them (a decomposed é).
    return unicodedata.category(character).startswith("M")


def without_code_spans(line):
    return CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)


def scan(text):
    """(anchors, links) of a Markdown text; links as (line number, target)."""
    anchors, links = set(), []
    counts = {}

    def add_heading(raw):
        base = slug(raw)
        n = counts.get(base, 0)
        counts[base] = n + 1
        anchors.add(base if n == 0 else f"{base}-{n}")

    fence = None
    previous = None  # the previous line, when it could be a setext heading's text
    for number, line in enumerate(text.splitlines(), 1):
        match = FENCE.match(line)
        if fence:
            if match and match.group(1)[0] == fence[0] and len(match.group(1)) >= len(fence) \
                    and not line.strip()[len(match.group(1)):].strip():
                fence = None
            previous = None
            continue
        if match:
            fence = match.group(1)
            previous = None
            continue
        heading = ATX_HEADING.match(line)
        if heading:
            add_heading(heading.group(2) or "")
            previous = None
        elif previous is not None and SETEXT_UNDERLINE.match(line):
            add_heading(previous)
            previous = None
            continue
        else:
            previous = line if line.strip() and not line.lstrip().startswith(("|", ">", "-", "*", "+")) else None
        for anchor in HTML_ANCHOR.findall(line):
            anchors.add(anchor)
        plain = without_code_spans(line)
        for target in INLINE_LINK.findall(plain):
            links.append((number, target))
        definition = REFERENCE_DEFINITION.match(plain)
        if definition:
            links.append((number, definition.group(1)))
    return anchors, links


def markdown_files(source):
    try:
        listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard", "--", "*.md"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
        names = sorted({n for n in listed.decode().split("\0") if n})
        return [source / n for n in names if (source / n).is_file()]
    except (OSError, subprocess.CalledProcessError):
        # Not a git checkout (an unpacked archive): every Markdown file outside build trees.
        found = []
        for folder, subfolders, files in os.walk(source):
            subfolders[:] = [s for s in subfolders if s not in (".git", "build")]
            found += [pathlib.Path(folder) / f for f in files if f.endswith(".md")]
        return sorted(found)


def broken_links(source, files):
    source = source.resolve()
    cache = {}

    def anchors_of(path):
        if path not in cache:
            cache[path] = scan(path.read_text(encoding="utf-8"))[0]
        return cache[path]

    problems = []
    for path in files:
        path = path.resolve()
        _, links = scan(path.read_text(encoding="utf-8"))
        where = path.relative_to(source)
        for number, target in links:
            target = target[1:-1] if target.startswith("<") and target.endswith(">") else target
            if not target or SCHEME.match(target) or target.startswith("//"):
                continue
            file_part, _, anchor = target.partition("#")
            file_part = urllib.parse.unquote(file_part)
            anchor = urllib.parse.unquote(anchor)
            if file_part.startswith("/"):
                linked = (source / file_part.lstrip("/")).resolve()
            elif file_part:
                linked = (path.parent / file_part).resolve()
            else:
                linked = path
            if not linked.exists():
                problems.append(f"{where}:{number}: {target}: no {linked.relative_to(source) if linked.is_relative_to(source) else linked}")
                continue
            if not linked.is_relative_to(source):
                problems.append(f"{where}:{number}: {target}: outside the repository")
                continue
            if anchor and linked.is_file() and linked.suffix == ".md" and anchor not in anchors_of(linked):
                problems.append(f"{where}:{number}: {target}: no heading or anchor '{anchor}' in "
                                f"{linked.relative_to(source)}")
    return problems


def self_check():
    """The checker against known cases: GitHub's anchors, and a small tree
    with sound links and broken ones."""
    failures = []
    slugs = {
        "Using Vantorel": "using-vantorel",
        "Debian and Ubuntu: preseeding the package": "debian-and-ubuntu-preseeding-the-package",
        "First frame (`bench/compare`)": "first-frame-benchcompare",
        "Where the idle minute goes (`bench/compare/wakeups.py`)": "where-the-idle-minute-goes-benchcomparewakeupspy",
        "The page's accessibility and idle CPU": "the-pages-accessibility-and-idle-cpu",
        "Quick start for a lab (Debian and Ubuntu)": "quick-start-for-a-lab-debian-and-ubuntu",
        "Choix de l'app, « Configuer »": "choix-de-lapp--configuer-",
        "Déjà vu — état": "déjà-vu--état",
        "snake_case and kebab-case": "snake_case-and-kebab-case",
        "A [link](x.md) in it": "a-link-in-it",
        "*Emphasis* **strong**": "emphasis-strong",
        "Version 1.0.0": "version-100",
    }
    for text, expected in slugs.items():
        if slug(text) != expected:
            failures.append(f"slug({text!r}) = {slug(text)!r}, expected {expected!r}")

    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        (root / "docs").mkdir()
        (root / "docs" / "picture.png").write_bytes(b"")
        (root / "README.md").write_text(
            "# Title\n\n## Install\n\n## Install\n\n"
            "[ok](#install) [ok](#install-1) [ok](docs/guide.md#the-guide) [ok](docs/picture.png)\n"
            "![ok](docs/picture.png) [ok](https://example.org/#nothing) [ok](docs/)\n"
            "[broken](#install-2)\n"
            "[broken](docs/guide.md#missing)\n"
            "[broken](docs/other.md)\n"
            "`[not a link](#nowhere)`\n"
            "```\n[not a link](#nowhere-either)\n# not a heading\n```\n"
            "[broken](#not-a-heading)\n"
            "[ref]: docs/gone.md\n",
            encoding="utf-8")
        (root / "docs" / "guide.md").write_text(
            "The guide\n=========\n\n<a id=\"kept\"></a>\n[ok](../README.md#title) [ok](#kept)\n"
            "[broken](../README.md#guide)\n", encoding="utf-8")
        problems = broken_links(root, [root / "README.md", root / "docs" / "guide.md"])
        expected = [
            "README.md:9: #install-2",
            "README.md:10: docs/guide.md#missing",
            "README.md:11: docs/other.md",
            "README.md:17: #not-a-heading",  # the heading was in a code block
            "README.md:18: docs/gone.md",
            "docs/guide.md:6: ../README.md#guide",
        ]
        said = [p.split(": ", 2)[0] + ": " + p.split(": ", 2)[1] for p in problems]
        if said != expected:
            failures.append("broken links found:\n  " + "\n  ".join(problems) +
                            "\nexpected:\n  " + "\n  ".join(expected))
    for failure in failures:
        print(failure)
    print("self-check: " + ("FAILED" if failures else "the checker finds what it should"))
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--source", type=pathlib.Path)
    group.add_argument("--self-check", action="store_true")
    arguments = parser.parse_args()
    if arguments.self_check:
        return self_check()
    source = arguments.source.resolve()
    files = markdown_files(source)
    if not files:
        print(f"no Markdown files under {source}")
        return 1
    problems = broken_links(source, files)
    for problem in problems:
        print(problem)
    links = sum(len(scan(f.read_text(encoding="utf-8"))[1]) for f in files)
    print(f"{len(files)} Markdown files, {links} links: "
          + (f"{len(problems)} broken" if problems else "every one lands"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
