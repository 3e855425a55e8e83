"""What the installed program's queue and the stand-in service hold, for
installed_journey_drive.sh. Exits 0 when the condition holds.

  installed_journey_queue.py QUEUE.json UPLOADS CONDITION [ARG]

  signed-in       the queue names the order's production
  clips N         N clips in the list
  in-part         a clip in Torvan, and one whose upload the service holds
                  in part
  all-done N      N clips, all in Torvan
  save-held FILE  keeps what the service holds (upload, bytes) in FILE
  sent-once FILE  one upload a clip, each whole and of the clip's proxy,
                  and the uploads of FILE (held at the close) kept, the one
                  in part then taken up and finished, not begun again
"""
import json
import os
import sys


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def upload_id(item):
    location = item.get("location", "")
    return location.rsplit("/", 1)[-1] if "/files/" in location else ""


def held(uploads):
    """Bytes the service holds, by upload (one file an upload: ID.upload)."""
    try:
        return {name[: -len(".upload")]: os.path.getsize(os.path.join(uploads, name))
                for name in os.listdir(uploads) if name.endswith(".upload")}
    except OSError:
        return {}


def main():
    queue, uploads, condition = load(sys.argv[1]), sys.argv[2], sys.argv[3]
    arg = sys.argv[4] if len(sys.argv) > 4 else ""
    items = queue.get("items", [])
    done = [it for it in items if it.get("stage") == "done"]
    files = held(uploads)
    if condition == "signed-in":
        return (queue.get("settings") or {}).get("production_id", 0) > 0
    if condition == "clips":
        return len(items) == int(arg)
    part = [it for it in items if it.get("stage") != "done" and 0 < files.get(upload_id(it), 0) < it.get("proxy_size", 0)]
    if condition == "in-part":
        return bool(done) and bool(part)
    if condition == "all-done":
        return len(items) == int(arg) and len(done) == len(items)
    if condition == "save-held":
        with open(arg, "w", encoding="utf-8") as f:
            json.dump({"uploads": files, "part": {upload_id(it): it["proxy_size"] for it in part}}, f)
        return True
    if condition == "sent-once":
        # (A clip in Torvan no longer names its upload: its bytes are matched
        # by size.)
        before = load(arg)
        ok = True
        if len(files) != len(items):
            print(f"{len(files)} uploads for {len(items)} clips: {files}")
            ok = False
        if sorted(files.values()) != sorted(it.get("proxy_size") for it in items):
            print(f"the uploads hold {sorted(files.values())} bytes, the clips' proxies "
                  f"{sorted(it.get('proxy_size') for it in items)}")
            ok = False
        for uid, size in before.get("uploads", {}).items():
            if uid not in files:
                print(f"upload {uid}, held at the close, is gone")
                ok = False
        for uid, size in before.get("part", {}).items():
            if files.get(uid) != size:
                print(f"upload {uid}, in part at the close, holds {files.get(uid)} of {size} bytes")
                ok = False
        return ok
    raise SystemExit(f"unknown condition {condition}")


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
