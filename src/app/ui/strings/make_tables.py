#!/usr/bin/env python3
"""Turns the interface texts (one file per language, `key = text` per line, every file with the
French file's keys in the same order) into one C++ source of read-only tables.

Usage: make_tables.py OUTPUT.cpp STRINGS_DIR CODE...   (the codes in language-index order)
"""
import os
import sys


def read_table(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip():
                continue
            key, sep, text = line.partition(" = ")
            if not sep or not key or " " in key:
                sys.exit(f"{path}:{number}: expected 'key = text'")
            if not text.strip():
                sys.exit(f"{path}:{number}: empty text for {key}")
            entries.append((key, text))
    return entries


def literal(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    output, folder, codes = sys.argv[1], sys.argv[2], sys.argv[3:]
    tables = {code: read_table(os.path.join(folder, code + ".txt")) for code in codes}
    keys = [key for key, _ in tables["fr"]]
    for code, entries in tables.items():
        if [key for key, _ in entries] != keys:
            sys.exit(f"{code}.txt: its keys differ from fr.txt's keys or their order")

    out = ["// Generated from src/app/ui/strings by make_tables.py at build time: edit the text files.",
           '#include "app/ui/translations.hpp"', "", "namespace zanur::ui {", "", "namespace {", ""]
    for code in codes:
        out.append(f"constexpr TranslationEntry table_{code}[] = {{")
        out.extend(f"    {{{literal(key)}, {literal(text)}}}," for key, text in tables[code])
        out.append("};")
        out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append(f"const std::array<LanguageTable, {len(codes)}> translation_tables{{{{")
    out.extend(f'    {{"{code}", table_{code}}},' for code in codes)
    out.append("}};")
    out.append("")
    out.append("}  // namespace zanur::ui")
    text = "\n".join(out) + "\n"
    # Rewrite only on change, so that an unchanged text set does not recompile anything.
    if not os.path.exists(output) or open(output, encoding="utf-8").read() != text:
        with open(output, "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
