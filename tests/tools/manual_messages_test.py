"""The tester's manual names every message the run-time can show: each text
of the message table stands in "The messages" of ReadMe.txt, in the entry of
the exception code whose fault gives it. A fault row or a message added to
the run-time without its entry in the manual fails here.

usage: manual_messages_test.py SOURCE_DIR
"""
import re
import sys

SOURCE = sys.argv[1] if len(sys.argv) > 1 else "."

# "%x", "%0:p", "%1:s": the run-time's format arguments, which the manual
# writes as a letter or XXXXXXXX.
ARGUMENT = re.compile(r"%(?:\d+:)?[a-z]")


def read(path):
    with open(f"{SOURCE}/{path}", encoding="utf-8-sig") as f:
        return f.read()


def entries():
    """Each string-table entry's name and text."""
    texts = dict(re.findall(r'^\s*(RUNTIME_MSG_\w+),\s*"(.*)"\s*$', read("runtime/messages.rc"), re.M))
    names = re.findall(r"^#define (RUNTIME_MSG_\w+) \d+", read("runtime/messages.h"), re.M)
    if set(names) != set(texts):
        sys.exit(f"the header and the table name different entries: {sorted(set(names) ^ set(texts))}")
    return texts


def rows():
    """Each fault row's code (8 hexadecimal digits, or "any other"), its
    entry and how its text is made."""
    table = read("runtime/fault_table.h")
    codes = dict(re.findall(r"\b(k\w+) = 0x([0-9A-Fa-f]{8}),", table))
    found = [(codes[code].upper(), message, how) for code, message, how in re.findall(
        r"\{fault_code::(k\w+),\s*\w+::kClass,\s*(RUNTIME_MSG_\w+),\s*FaultText::(k\w+)\}", table)]
    unlisted = re.search(r"kUnlistedFault = \{0,\s*\w+::kClass,\s*(RUNTIME_MSG_\w+),\s*FaultText::(k\w+)\}",
                         table)
    if len(found) != len(re.findall(r"\{fault_code::k\w+,", table)) or not unlisted:
        sys.exit("fault_table.h: a row of the table was not understood")
    return found + [("any other", unlisted.group(1), unlisted.group(2))]


def manual_entries():
    """The entries of the manual's table of messages: the first word of
    each (a code, or "any other"), and its lines."""
    text = read("docs/ReadMe.txt.in")
    section = re.search(r"^The messages\n-+\n(.*?)^\S[^\n]*\n-+\n", text, re.M | re.S)
    if not section:
        sys.exit('ReadMe.txt has no section "The messages"')
    blocks = {}
    current = None
    for line in section.group(1).splitlines():
        start = re.match(r"^  ([0-9A-F]{8}|any other)\s", line)
        if start:
            current = start.group(1)
            blocks.setdefault(current, []).append(line)
        elif current and line.startswith("   "):
            blocks[current].append(line)
        else:
            current = None
    return section.group(1), blocks


def pattern(text):
    return re.compile(r"\S+".join(re.escape(part) for part in ARGUMENT.split(text)))


def main():
    texts = entries()
    section, blocks = manual_entries()
    access_entries = set(re.findall(r"RUNTIME_MSG_\w+", read("runtime/fault_table.cpp")))
    failures = []
    placed = set()
    for code, message, how in rows():
        wanted = [message] + (sorted(access_entries) if how == "kAccess" else [])
        block = "\n".join(blocks.get(code, []))
        if not block:
            failures.append(f"{code}: no entry in the manual's messages")
            continue
        for name in wanted:
            placed.add(name)
            if not pattern(texts[name]).search(block):
                failures.append(f"{code}: the entry does not show {name} \"{texts[name]}\"")
    for name, text in texts.items():
        if name not in placed and not pattern(text).search(section):
            failures.append(f"{name} \"{text}\" is not in the manual's messages")
    for failure in failures:
        print("FAIL", failure)
    print(f"{len(texts)} messages, {len(blocks)} entries in the manual: "
          f"{'all there' if not failures else f'{len(failures)} missing'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
