#!/usr/bin/env python3
"""The layer check passes on a well-layered tree and names file and line of an include that points up."""
import os
import subprocess
import sys
import tempfile

script = sys.argv[1]


def tree(files):
    root = tempfile.mkdtemp(prefix="check-layers-")
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as handle:
            handle.write(text)
    return root


def run(root):
    result = subprocess.run([sys.executable, script, root], capture_output=True, text=True)
    return result.returncode, result.stdout


good = {
    "src/platform/Clock.h": '#include "platform/Uuid.h"\n',
    "src/platform/x11/Traits.cpp": '#include "platform/Clock.h"\n',
    "src/codex/A.cpp": '#include "l10n/Localization.h"\n#include "A.moc"\n',
    "src/island/B.cpp": '#include "reply/ReplyDrafts.h"\n#include "content/X.h"\n',
    "src/app/C.cpp": '#include "island/B.h"\n',
    "src/main.cpp": '#include "app/C.h"\n',
    "tools/marlune-codex/main.cpp": '#include "platform/ChildProcess.h"\n#include "Bridge.h"\n',
}
failures = []
code, out = run(tree(good))
if code != 0:
    failures.append(f"a well-layered tree failed: {out}")

cases = [
    ("src/codex/Bad.cpp", '#include "QtCore"\n\n#include "app/MarluneApp.h"\n', "src/codex/Bad.cpp:3"),
    ("src/platform/x11/Bad.cpp", '#include "ui/Surfaces.h"\n', "src/platform/x11/Bad.cpp:1"),
    ("src/reply/Bad.cpp", '#include "island/Panel.h"\n', "src/reply/Bad.cpp:1"),
    ("tools/marlune-codex/Bad.cpp", '#include "codex/CodexRecords.h"\n', "tools/marlune-codex/Bad.cpp:1"),
]
for path, text, where in cases:
    files = dict(good)
    files[path] = text
    code, out = run(tree(files))
    if code != 1 or where not in out:
        failures.append(f"{path}: expected a failure naming {where}, got {code}: {out!r}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
