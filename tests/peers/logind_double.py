#!/usr/bin/python3
"""Speaks as logind on a test D-Bus bus: sends one signal of org.freedesktop.login1.Manager from
/org/freedesktop/login1, under logind's bus name unless --impostor is given, then exits.

  logind_double.py --address ADDR PrepareForSleep true
  logind_double.py --address ADDR PrepareForShutdown false
  logind_double.py --address ADDR SessionRemoved c7
"""
import argparse

import dbus
import dbus.lowlevel


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--address", required=True)
    ap.add_argument("--impostor", action="store_true", help="send without owning logind's name")
    ap.add_argument("member", choices=["PrepareForShutdown", "PrepareForSleep", "SessionRemoved"])
    ap.add_argument("value")
    args = ap.parse_args()
    bus = dbus.bus.BusConnection(args.address)
    if not args.impostor:
        reply = bus.request_name("org.freedesktop.login1", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        if reply not in (dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER, dbus.bus.REQUEST_NAME_REPLY_ALREADY_OWNER):
            raise SystemExit("could not own org.freedesktop.login1")
    message = dbus.lowlevel.SignalMessage("/org/freedesktop/login1", "org.freedesktop.login1.Manager", args.member)
    if args.member == "SessionRemoved":
        message.append(args.value, dbus.ObjectPath("/org/freedesktop/login1/session/" + args.value), signature="so")
    else:
        message.append(args.value == "true", signature="b")
    bus.send_message(message)
    bus.flush()
    bus.close()


if __name__ == "__main__":
    main()
