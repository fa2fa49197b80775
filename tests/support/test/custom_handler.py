#!/usr/bin/python3
"""A server built on https_server with a handler of its own, for the fixture's test."""
import https_server


def handle(request):
    if request.path == "/scripted":
        return None
    return https_server.Response(status=202, body=b"custom:" + request.body,
                                 content_type="text/xml")


parser = https_server.argument_parser("custom")
parser.add_argument("--prefix", default="")
https_server.serve(handle, parser.parse_args())
