#!/usr/bin/env python3
"""Misbehaving peers on 127.0.0.1 for the check measurements, one port each, all served by one
thread: a silent peer accepts, reads and never answers; an endless peer answers every request
with status 200 and a body that never ends. Prints "silent PORT" and "endless PORT" lines, then
serves until it is killed.

Usage: raw_peers.py SILENT ENDLESS
"""
import selectors
import socket
import sys

HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<Report>"
BLOCK = b"x" * 65536


def listen():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1024)
    listener.setblocking(False)
    return listener


def main():
    silent, endless = int(sys.argv[1]), int(sys.argv[2])
    selector = selectors.DefaultSelector()
    for kind, count in (("silent", silent), ("endless", endless)):
        for _ in range(count):
            listener = listen()
            selector.register(listener, selectors.EVENT_READ, ("listener", kind))
            print(kind, listener.getsockname()[1])
    sys.stdout.flush()
    pending = {}  # endless connections: bytes of the head still to send
    while True:
        for key, events in selector.select():
            role, kind = key.data
            if role == "listener":
                try:
                    connection, _ = key.fileobj.accept()
                except BlockingIOError:
                    continue
                connection.setblocking(False)
                selector.register(connection, selectors.EVENT_READ, ("connection", kind))
                continue
            connection = key.fileobj
            try:
                if events & selectors.EVENT_READ:
                    if not connection.recv(65536):
                        raise ConnectionError
                    if kind == "endless" and connection not in pending:
                        pending[connection] = HEAD
                        selector.modify(connection, selectors.EVENT_READ | selectors.EVENT_WRITE,
                                        key.data)
                if events & selectors.EVENT_WRITE:
                    data = pending[connection] or BLOCK
                    sent = connection.send(data)
                    if pending[connection]:
                        pending[connection] = pending[connection][sent:]
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                selector.unregister(connection)
                pending.pop(connection, None)
                connection.close()


if __name__ == "__main__":
    main()
