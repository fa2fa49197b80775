# A small server for the fixture's own tests: listens on an ephemeral port of 127.0.0.1, writes
# the port on the first line of its output, and sends back whatever a connection sends.
#   spawn        also starts a long sleep in its process group and writes that child's pid
#   ignore-term  ignores SIGTERM, so only SIGKILL stops it
import signal
import socket
import subprocess
import sys

mode = sys.argv[1] if len(sys.argv) > 1 else ""
if mode == "ignore-term":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.bind(("127.0.0.1", 0))
server.listen(8)
print(server.getsockname()[1], flush=True)
if mode == "spawn":
    child = subprocess.Popen(["sleep", "300"])
    print(child.pid, flush=True)
while True:
    conn, _ = server.accept()
    with conn:
        data = conn.recv(4096)
        conn.sendall(data)
