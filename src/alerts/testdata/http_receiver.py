#!/usr/bin/python3
"""A webhook receiver for the alert tests: records every POST and answers
by a plan.

    http_receiver.py PORT RECORD PLAN [CERT KEY]

PLAN is a comma-separated list of answers to successive requests, the last
one repeated: an HTTP status ("200", "500") or "hang" (never answer). Each
request is appended to RECORD as one JSON line, before it is answered:
{"path", "headers": {name: value}, "body", "answer"}. With CERT and KEY the
receiver speaks HTTPS. It runs until it is terminated.
"""
import http.server
import json
import ssl
import sys
import threading

port, record, plan = int(sys.argv[1]), sys.argv[2], sys.argv[3].split(",")
lock = threading.Lock()
count = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        global count
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with lock:
            answer = plan[min(count, len(plan) - 1)]
            count += 1
            with open(record, "a", encoding="utf-8") as f:
                f.write(json.dumps({"path": self.path,
                                    "headers": dict(self.headers.items()),
                                    "body": body.decode("utf-8", "replace"),
                                    "answer": answer}) + "\n")
        if answer == "hang":
            threading.Event().wait()
        self.send_response(int(answer))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
server.daemon_threads = True
if len(sys.argv) > 5:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[4], sys.argv[5])
    server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
