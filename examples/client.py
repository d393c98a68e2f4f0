#!/usr/bin/env python3
"""A minimal Varnix client in the standard library only, written from docs/protocol.md.

It listens on a loopback port, starts varnix_server so that it connects back, answers
the byte-order handshake, reads the ready value, sends "set data type", "set file path"
and "read casefile" for the sample case, prints the replies, and ends the server with
"Exit". Run from the top of the source tree:

    python3 examples/client.py [--server build/varnix_server]
"""
import argparse
import socket
import struct
import subprocess
import sys

ORDER = "<" if sys.byteorder == "little" else ">"  # this client's own byte order


class Link:
    def __init__(self, sock):
        self.sock = sock

    def read(self, n):
        data = b""
        while len(data) < n:
            piece = self.sock.recv(n - len(data))
            if not piece:
                raise EOFError("the server closed the link")
            data += piece
        return data

    def handshake(self):
        # Send ours first: length 4, the int 0x12345678, length 4, the float 12345678.0,
        # each in this machine's own byte order.
        self.sock.sendall(b"\x04" + struct.pack(ORDER + "i", 0x12345678) +
                          b"\x04" + struct.pack(ORDER + "f", 12345678.0))
        # The server's ten bytes, in its order. Matching words mean raw native values.
        theirs = self.read(10)
        same_ints = theirs[0] == 4 and struct.unpack(ORDER + "i", theirs[1:5])[0] == 0x12345678
        same_floats = theirs[5] == 4 and struct.unpack(ORDER + "f", theirs[6:10])[0] == 12345678.0
        if not (same_ints and same_floats):
            raise RuntimeError("this client speaks only to a server of its own byte order")

    # Typed values: every int, float and count is 4 bytes in the shared order.
    def send_int(self, v):
        self.sock.sendall(struct.pack(ORDER + "i", v))

    def send_str(self, text):
        data = text.encode() + b"\x00"  # counted, with its terminator
        self.sock.sendall(struct.pack(ORDER + "i", len(data)) + data)

    def command(self, text):
        self.send_str(text)

    def recv_int(self):
        return struct.unpack(ORDER + "i", self.read(4))[0]

    def recv_float(self):
        return struct.unpack(ORDER + "f", self.read(4))[0]

    def recv_str(self):
        n = self.recv_int()
        return self.read(n).split(b"\x00", 1)[0].decode(errors="replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", default="build/varnix_server")
    parser.add_argument("--data", default="examples/sample")
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(20)
    port = listener.getsockname()[1]
    # The server's chatter goes to our standard error, away from the replies.
    server = subprocess.Popen([args.server, "-c", "127.0.0.1", "-ports", str(port)],
                              stdout=sys.stderr, stderr=sys.stderr)
    conn, _ = listener.accept()
    listener.close()
    conn.settimeout(30)
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    link = Link(conn)
    link.handshake()
    print("ready", link.recv_int())

    link.command("set data type")  # no reply
    link.send_int(10)
    link.command("set file path")  # no reply
    link.send_str(args.data)
    link.command("read casefile")
    link.send_str("duct.case")
    print("status", link.recv_int())
    print("model", link.recv_str())
    print("measured", repr(link.recv_str()))

    link.command("send undef value")
    print("undef", "%g" % link.recv_float())

    link.command("Exit")
    status = server.wait(timeout=30)
    print("exit", status)
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
