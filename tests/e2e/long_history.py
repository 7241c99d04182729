"""A long conversation made from one real turn: the turn (ten read-only tool calls, then a
Markdown answer with a table, a code block, a list and a formula) is made through the interface,
then its rows (messages, run, tool records, transcript) are copied into new conversations of
many turns in the database the application reads. Used by the long-conversation suite and the
conversation benchmark."""
import json
import os
import re
import sqlite3
import time

from test_sign_in_backend import APP_ID

TEMPLATE_CALLS = 10
# The template answer: the kinds of Markdown a long conversation holds.
ANSWER = """Here is what the workspace holds.

| file | lines | note |
|------|------:|------|
| a.txt | 1 | plain text |
| b.txt | 1 | plain text |

Both files are short. To read them again:

```sh
cat a.txt b.txt
```

- the first file names itself
- the second file too, with **emphasis** and `code`

The sum over the files is $\\sum_i n_i = 2$ lines."""


def app_db(home):
    """The database file the application reads under `home`."""
    return os.path.join(home, ".config", APP_ID, "vek-agent.db")


def make_template(b):
    """Makes the template turn through the interface of the running case `b` and answers its
    conversation id once the turn is stored."""
    b.sign_in_and_pick_model()
    calls = [{"calls": [{"name": "list_dir" if i % 2 == 0 else "read_file",
                         "arguments": json.dumps({"path": "." if i % 2 == 0 else "a.txt"}), "id": f"call_{i + 1}"}]}
             for i in range(TEMPLATE_CALLS)]
    b.script(*calls, {"text": ANSWER})
    b.send("list the files and read a.txt, ten times")
    if not b.session.wait_until(
            "return document.querySelectorAll('[data-testid=tool-card], [data-testid=group-card]').length > 0"
            " && document.body.innerText.includes('The sum over the files')", 90):
        seen = b.session.execute("return [document.querySelectorAll('[data-testid=tool-card]').length,"
                                 " document.querySelectorAll('[data-testid=group-card]').length, location.hash,"
                                 " document.body.innerText.slice(-1500)]")
        raise RuntimeError(f"the template turn did not finish: {seen}")
    b.session.wait_until("return location.hash.startsWith('#/chat/') && location.hash !== '#/chat/new'", 10)
    time.sleep(1.5)  # the last checkpoint lands
    return b.session.execute("return location.hash").split("/")[-1]


def copy_conversation(home, template, copies, pairs):
    """Writes `copies` conversations of `pairs` copies of the template's turn (its message pair,
    run, tool records and transcripts). Ids are the template's with a suffix; times advance a
    minute per turn. Returns [(id, first message key, last message key)]."""
    con = sqlite3.connect(app_db(home))
    con.row_factory = sqlite3.Row
    try:
        conv = dict(con.execute("SELECT * FROM local_conversations WHERE id = ?", (template,)).fetchone())
        tables = {}
        for table in ("local_messages", "agent_runs", "tool_events", "message_transcripts"):
            try:
                tables[table] = [dict(r) for r in con.execute(f"SELECT * FROM {table} WHERE conversation_id = ?", (template,))]
            except sqlite3.OperationalError:
                pass
        messages = sorted(tables["local_messages"], key=lambda r: r["sequence"])
        if len(messages) != 2 or len(tables["tool_events"]) != TEMPLATE_CALLS:
            raise RuntimeError(f"the template holds {len(messages)} messages and {len(tables['tool_events'])} tool records")
        ids = [m["id"] for m in messages] + [r["id"] for r in tables["agent_runs"]] + [e["id"] for e in tables["tool_events"]]
        pattern = re.compile("|".join(re.escape(i) for i in sorted(set(ids) | {template}, key=len, reverse=True)))
        base = min(m["created_at"] for m in messages)
        out = []
        for c in range(copies):
            cid = f"bench-long-{c + 1}"
            con.execute("DELETE FROM local_conversations WHERE id = ?", (cid,))
            row = dict(conv, id=cid, title=f"Long conversation {c + 1}: {2 * pairs:,} messages",
                       created_at=base - pairs * 60_000, updated_at=base + c)
            con.execute(f"INSERT INTO local_conversations ({','.join(row)}) VALUES ({','.join('?' * len(row))})",
                        list(row.values()))
            for k in range(pairs):
                shift = (k - pairs) * 60_000

                names = {old: f"{old}-{c}-{k}" for old in ids}
                names.setdefault(template, cid)

                def renamed(value):
                    # One pass, longest id first: ids may contain one another (a message id
                    # made of the conversation's).
                    return pattern.sub(lambda m: names[m.group(0)], value) if isinstance(value, str) else value

                for table, rows in tables.items():
                    for r in rows:
                        new = {key: renamed(v) for key, v in r.items()}
                        if table == "local_messages":
                            new["sequence"] = 2 * k + (r["sequence"] - messages[0]["sequence"])
                        for key in ("created_at", "updated_at", "started_at", "completed_at"):
                            if isinstance(new.get(key), int) and key in r:
                                new[key] = r[key] + shift
                        con.execute(f"INSERT INTO {table} ({','.join(new)}) VALUES ({','.join('?' * len(new))})",
                                    list(new.values()))
            out.append((cid, f"{messages[0]['id']}-{c}-0", f"{messages[1]['id']}-{c}-{pairs - 1}"))
        con.commit()
        counts = con.execute("SELECT (SELECT COUNT(*) FROM local_messages WHERE conversation_id = ?1),"
                             " (SELECT COUNT(*) FROM tool_events WHERE conversation_id = ?1)", (out[0][0],)).fetchone()
        return out, tuple(counts)
    finally:
        con.close()
