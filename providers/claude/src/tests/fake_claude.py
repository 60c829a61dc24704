#!/usr/bin/env python3
# A stand-in for Claude Code's streaming JSON mode. Beside it, "script.json" says what to do;
# it appends what it saw (arguments, environment, working folder, input lines) to "log.jsonl".
#
# script.json: {"catalog": [...], "context": {...}, "ack": "ok" | "wrong" | "turns",
#               "replay_event": bool, "answer": [steps], "answers": [[steps], ...],
#               "version": text, "logged_in": bool, "auth_exit": code}
# "answers" gives the answer of each query in turn, counted over every run ("answer" is used
# once they are used up).
# A step is a message to write, {"expect": request_id} to wait for the reply to a control
# request, {"exit": code} to end at once, or {"sleep": seconds}.
import json
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "script.json")) as f:
    script = json.load(f)
log = open(os.path.join(here, "log.jsonl"), "a")


def note(entry):
    entry["at"] = time.time()
    entry["pid"] = os.getpid()
    log.write(json.dumps(entry) + "\n")
    log.flush()


def send(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


if "--version" in sys.argv[1:]:
    note({"version": sys.argv[1:]})
    print(script.get("version", "2.1.280 (Claude Code)"))
    sys.exit(0)

note({"argv": sys.argv[1:], "env": dict(os.environ), "cwd": os.getcwd()})
if sys.argv[1:] == ["auth", "status"]:
    logged_in = script.get("logged_in", True)
    print(json.dumps({"loggedIn": logged_in, "authMethod": "claude.ai"}))
    sys.exit(0 if logged_in else 1)
if sys.argv[1:2] == ["auth"]:
    sys.exit(script.get("auth_exit", 0))
lines = iter(sys.stdin)


def read():
    for line in lines:
        message = json.loads(line)
        note({"in": message})
        return message
    sys.exit(0)


def steps():
    answers = script.get("answers", [])
    counter = os.path.join(here, "queries")
    count = int(open(counter).read()) if os.path.exists(counter) else 0
    with open(counter, "w") as f:
        f.write(str(count + 1))
    return answers[count] if count < len(answers) else script.get("answer", [])


def answer():
    for step in steps():
        if "expect" in step:
            while True:
                message = read()
                if message.get("type") == "control_response" and \
                        message["response"].get("request_id") == step["expect"]:
                    break
        elif "exit" in step:
            sys.exit(step["exit"])
        elif "sleep" in step:
            time.sleep(step["sleep"])
        else:
            send(step)


while True:
    message = read()
    kind = message.get("type")
    if kind == "control_request":
        subtype = message["request"]["subtype"]
        if subtype == "initialize":
            send({"type": "control_response",
                  "response": {"subtype": "success", "request_id": "initialize",
                               "response": {"models": script.get("catalog", [])}}})
        elif subtype == "get_context_usage":
            model = next((a[len("--model="):] for a in sys.argv if a.startswith("--model=")), "")
            time.sleep(script.get("context_delay", 0))
            send({"type": "control_response",
                  "response": {"subtype": "success", "request_id": "context",
                               "response": script.get("context", {}).get(model, {})}})
    elif kind == "user" and not message.get("shouldQuery"):
        if script.get("replay_event"):
            send({"type": "stream_event", "event": {"type": "ping"}})
        ack = script.get("ack", "ok")
        uuid = message["uuid"] if ack != "wrong" else "00000000-0000-4000-8000-0000000000ff"
        send({"type": "result", "subtype": "success", "is_error": False,
              "num_turns": 1 if ack == "turns" else 0, "user_message_uuid": uuid})
        note({"acked": uuid})
    elif kind == "user":
        answer()
