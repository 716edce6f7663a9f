#!/usr/bin/env python3
"""The layer check passes on a well-layered tree and names file and line of an include that points up, of a
"../" include in src/ and of a .cpp of src/ without its own header, and refuses the files of one folder that
include each other in a circle, naming each include of the circle. The trees carry the project's own layer
table (src/README.md), so the table the check reads is the one tested."""
import os
import subprocess
import sys
import tempfile

script = sys.argv[1]
readme = os.path.join(os.path.dirname(os.path.abspath(script)), "..", "src", "README.md")
with open(readme, encoding="utf-8") as handle:
    table = handle.read()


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
    "src/README.md": table,
    "src/platform/Clock.h": '#include "platform/Uuid.h"\n',
    "src/platform/x11/Traits.h": "#pragma once\n",
    "src/platform/x11/Traits.cpp": '#include "platform/x11/Traits.h"\n#include "platform/Clock.h"\n',
    # A subfolder with a row of its own stands above its folder's root and may include it.
    "src/platform/pulse/Loop.h": '#include "platform/Clock.h"\n',
    "src/codex/A.h": "#pragma once\n",
    "src/codex/A.cpp": '#include "codex/A.h"\n#include "l10n/Localization.h"\n#include "A.moc"\n',
    "src/island/B.h": "#pragma once\n",
    "src/island/B.cpp": '#include "island/B.h"\n#include "reply/ReplyDrafts.h"\n#include <content/X.h>\n',
    # The rows after settings: update and system sit below the island.
    "src/system/S.h": '#include "update/U.h"\n#include "settings/W.h"\n',
    "src/island/C.h": '#include "system/S.h"\n#include <QtCore/QObject>\n',
    "src/app/C.h": "#pragma once\n",
    "src/app/C.cpp": '#include "app/C.h"\n#include "island/B.h"\n',
    "src/main.cpp": '#include "app/C.h"\n',
    "tools/marlune-codex/main.cpp": ('#include "platform/ChildProcess.h"\n#include "platform/codex/CodexPaths.h"\n'
                                     '#include "Bridge.h"\n'),
}
failures = []
code, out = run(tree(good))
if code != 0:
    failures.append(f"a well-layered tree failed: {out}")

cases = [
    ("src/codex/Bad.h", '#include "QtCore"\n\n#include "app/MarluneApp.h"\n', "src/codex/Bad.h:3"),
    ("src/platform/x11/Bad.h", '#include "ui/Surfaces.h"\n', "src/platform/x11/Bad.h:1"),
    ("src/reply/Bad.h", '#include "island/Panel.h"\n', "src/reply/Bad.h:1"),
    ("src/reply/Angled.h", "#include <island/Panel.h>\n", "src/reply/Angled.h:1"),
    ("src/update/Bad.h", '#include "system/S.h"\n', "src/update/Bad.h:1"),
    ("src/system/Bad.h", '#include "island/B.h"\n', "src/system/Bad.h:1"),
    ("src/codex/Up.h", '#include "../l10n/Localization.h"\n', "src/codex/Up.h:1"),
    ("src/codex/Alone.cpp", '#include "codex/A.h"\n', "src/codex/Alone.cpp"),
    ("tools/marlune-codex/Bad.cpp", '#include "codex/CodexRecords.h"\n', "tools/marlune-codex/Bad.cpp:1"),
    ("src/platform/Reach.h", '#include "platform/pulse/Loop.h"\n', "src/platform/Reach.h:1"),
    ("src/platform/Chooses.h", '#include "platform/x11/Traits.h"\n', "src/platform/Chooses.h:1"),
    ("tools/marlune-codex/Sound.cpp", '#include "platform/pulse/Loop.h"\n', "tools/marlune-codex/Sound.cpp:1"),
    ("src/unlisted/U.h", "#pragma once\n", "src/unlisted/: holds sources but is no row of the layer table"),
]
for path, text, where in cases:
    files = dict(good)
    files[path] = text
    code, out = run(tree(files))
    if code != 1 or where not in out:
        failures.append(f"{path}: expected a failure naming {where}, got {code}: {out!r}")

# A .cpp whose header is there but not included.
files = dict(good)
files["src/codex/Other.h"] = "#pragma once\n"
files["src/codex/Other.cpp"] = '#include "codex/A.h"\n'
code, out = run(tree(files))
if code != 1 or "src/codex/Other.cpp: does not include its own header codex/Other.h" not in out:
    failures.append(f"a .cpp without its own include: got {code}: {out!r}")

# Units of one folder may include each other along a line; in a circle they are refused, whether the circle
# closes through a header or a .cpp, and each include of it is named. A subfolder (src/content/media) is a folder
# of its own: includes between it and content/ make no circle.
files = dict(good)
files["src/reply/Owner.h"] = '#pragma once\n#include "reply/Part.h"\n'
files["src/reply/Owner.cpp"] = '#include "reply/Owner.h"\n'
files["src/reply/Part.h"] = "#pragma once\n"
files["src/reply/Part.cpp"] = '#include "reply/Part.h"\n#include "reply/Helper.h"\n'
files["src/reply/Helper.h"] = "#pragma once\n"
files["src/platform/x11/Traits.h"] = '#include "platform/Clock.h"\n'
code, out = run(tree(files))
if code != 0:
    failures.append(f"a folder whose files include each other along a line failed: {out}")
files["src/reply/Helper.h"] = '#pragma once\n\n#include "Owner.h"\n'
code, out = run(tree(files))
expected = [
    "src/reply: an include cycle between Helper, Owner, Part",
    "src/reply/Helper.h:3: Owner.h",
    "src/reply/Owner.h:2: reply/Part.h",
    "src/reply/Part.cpp:2: reply/Helper.h",
]
if code != 1 or any(line not in out for line in expected) or "Clock" in out:
    failures.append(f"a same-folder include cycle: expected a failure naming {expected}, got {code}: {out!r}")
files = dict(good)
files["src/content/media/Player.h"] = '#include "content/Card.h"\n'
files["src/content/Card.h"] = '#include "content/media/Player.h"\n'
code, out = run(tree(files))
if code != 0:
    failures.append(f"includes between a folder and its subfolder count as a cycle: {out}")

# Without the table nothing can be checked: said, not passed.
files = dict(good)
del files["src/README.md"]
code, out = run(tree(files))
if code != 2:
    failures.append(f"a tree without src/README.md: expected 2, got {code}: {out!r}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
