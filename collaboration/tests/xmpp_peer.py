#!/usr/bin/python3
"""A second, independent XMPP client for the collaboration tests (slixmpp + cryptography).

  xmpp_peer.py PORT CA JID PASSWORD roster CONTACT NAME   put CONTACT on JID's roster
  xmpp_peer.py PORT CA JID PASSWORD ping STATION          publish a key, fetch the station's,
                                                          send a sealed Ping, check the Pong
  xmpp_peer.py PORT CA JID PASSWORD bot STATION NEWUSER   hand out one identity, then register
                                                          NEWUSER with it
  xmpp_peer.py PORT CA JID PASSWORD hold RESOURCE         log on with RESOURCE and stay 5 s
  xmpp_peer.py PORT CA JID PASSWORD socks5 STATION SERIES OUT
                                                          ask for SERIES over a SOCKS5 bytestream,
                                                          write what arrives to OUT and the opened
                                                          commands, one a line, to OUT.plain
  xmpp_peer.py PORT CA JID PASSWORD socks5cut STATION SERIES OUT
                                                          the same, cut off at the proxy at the
                                                          first bytes; the answers after it to OUT
Prints "OK" and exits 0 when its part went as expected.
"""
import asyncio
import base64
import os
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

import slixmpp
from slixmpp.exceptions import IqError
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath
from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.asymmetric import padding as rsa_padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

PUBSUB = "pubsub.localhost"
NS = "{jabber:client}"


def bare(jid):
    return jid.split("/")[0]


def signed_text(version, cid, frm, to, key64, body64):
    return f"Relayon {version}\n{cid}\n{frm}\n{to}\n{key64}\n{body64}".encode()


OAEP = rsa_padding.OAEP(mgf=rsa_padding.MGF1(algorithm=hashes.SHA256()), algorithm=hashes.SHA256(), label=None)


def seal(plain, own, peer, cid, frm, to):
    blob = os.urandom(32)  # IV then key
    padder = padding.PKCS7(128).padder()
    data = padder.update(plain.encode()) + padder.finalize()
    enc = Cipher(algorithms.AES(blob[16:]), modes.CBC(blob[:16])).encryptor()
    body64 = base64.b64encode(enc.update(data) + enc.finalize()).decode()
    key64 = base64.b64encode(peer.encrypt(blob, OAEP)).decode()
    sig = own.sign(signed_text("2.0", cid, frm, to, key64, body64), rsa_padding.PKCS1v15(), hashes.SHA256())
    return body64, key64, base64.b64encode(sig).decode()


def open_sealed(relayon, own, peer, frm, to):
    body64, key64 = (relayon.text or ""), relayon.get("key")
    peer.verify(base64.b64decode(relayon.get("signature")),
                signed_text(relayon.get("version"), relayon.get("id"), frm, to, key64, body64),
                rsa_padding.PKCS1v15(), hashes.SHA256())
    blob = own.decrypt(base64.b64decode(key64), OAEP)
    dec = Cipher(algorithms.AES(blob[16:]), modes.CBC(blob[:16])).decryptor()
    data = dec.update(base64.b64decode(body64)) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return (unpadder.update(data) + unpadder.finalize()).decode()


class Peer(slixmpp.ClientXMPP):
    def __init__(self, jid, password, ca, mode, args):
        super().__init__(jid, password)
        self.ca_certs = ca
        self.mode, self.args, self.ok = mode, args, False
        self.inbox = asyncio.Queue()
        self.register_plugin("xep_0060")
        if mode == "unaccepted":
            # the station's offers of a stream are read and never answered
            self.register_handler(Callback("Offers", MatchXPath(
                "{jabber:client}iq/{http://jabber.org/protocol/bytestreams}query"), lambda iq: None))
        else:
            self.register_plugin("xep_0065", {"auto_accept": True})
        self.add_event_handler("session_start", self.start)
        # Messages without a body never reach the "message" event.
        self.register_handler(Callback("Relayon", MatchXPath("{jabber:client}message/{jabber:client}Relayon"),
                                       lambda msg: self.inbox.put_nowait(msg)))

    async def start(self, _):
        try:
            self.send_presence()
            await self.get_roster()
            await getattr(self, "do_" + self.mode)(*self.args)
        except Exception as e:  # the test reads the reason
            print("FAILED:", repr(e), flush=True)
        self.disconnect()

    async def do_roster(self, contact, name):
        self.update_roster(contact, name=name, subscription="both")
        await asyncio.sleep(0.5)
        self.ok = True

    async def do_keynodes(self, *users):
        # The server's administrator makes each user's key node and the user its owner: only the
        # owner then writes it, and no user needs to be an administrator.
        for user in users:
            node = "urn:xmpp:pubkey:" + user
            try:
                await self["xep_0060"].create_node(PUBSUB, node)
            except IqError:
                pass
            await self["xep_0060"].modify_affiliations(PUBSUB, node, [(user + "@localhost", "owner")])
        self.ok = True

    async def do_hold(self, _resource):
        await asyncio.sleep(5)
        self.ok = True

    async def next_message(self, match, seconds=30):
        loop = asyncio.get_event_loop()
        until = loop.time() + seconds
        while True:
            msg = await asyncio.wait_for(self.inbox.get(), max(0.1, until - loop.time()))
            if match(msg):
                return msg

    async def exchange_keys(self, station):
        own = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        pub64 = base64.b64encode(own.public_key().public_bytes(serialization.Encoding.DER,
                                                               serialization.PublicFormat.PKCS1)).decode()
        user = self.boundjid.user
        node = "urn:xmpp:pubkey:" + user
        try:
            await self["xep_0060"].create_node(PUBSUB, node)
        except IqError:
            pass
        keyinfo = ET.Element("keyinfo")
        keyinfo.text = pub64
        await self["xep_0060"].publish(PUBSUB, node, id=user, payload=keyinfo)
        # The station publishes its key once it is on line.
        station_user = station.split("@")[0]
        peer = None
        for _ in range(100):
            try:
                res = await self["xep_0060"].get_item(PUBSUB, "urn:xmpp:pubkey:" + station_user, station_user)
                text = res["pubsub"]["items"]["item"].xml.find(".//{*}keyinfo").text
                peer = serialization.load_der_public_key(base64.b64decode(text))
                break
            except (IqError, AttributeError, KeyError):
                await asyncio.sleep(0.2)
        if peer is None:
            raise RuntimeError("no station key")
        return own, peer

    def send_sealed(self, own, peer, station, cid, command):
        body64, key64, sig64 = seal(command, own, peer, cid, bare(str(self.boundjid)), station)
        msg = self.make_message(mto=station + "/Korvia Relayon service", mtype="normal")
        relayon = ET.SubElement(msg.xml, NS + "Relayon", {"version": "2.0", "id": cid, "key": key64,
                                                          "signature": sig64})
        relayon.text = body64
        msg.send()

    async def do_socks5(self, station, series, out):
        own, peer = await self.exchange_keys(station)
        received, closed = bytearray(), asyncio.Event()
        self.add_event_handler("socks5_data", lambda data: received.extend(data))
        self.add_event_handler("socks5_closed", lambda _: closed.set())
        self.send_sealed(own, peer, station, "s1",
                         f"<SOCKS5FileMoveRequest id='s1'><destJID>{self.boundjid}</destJID>"
                         f"<SeriesID>{series}</SeriesID><IgnoreOnlineStatus/></SOCKS5FileMoveRequest>")
        await asyncio.wait_for(closed.wait(), 60)
        with open(out, "wb") as f:
            f.write(received)
        print("received", len(received), "bytes", flush=True)
        # The stream holds whole sealed messages back to back.
        plain = []
        for piece in bytes(received).decode().split("</message>")[:-1]:
            message = ET.fromstring(piece + "</message>")
            relayon = message.find("{*}Relayon")
            plain.append(open_sealed(relayon, own, peer, bare(message.get("from") or station),
                                     bare(message.get("to") or str(self.boundjid))))
        with open(out + ".plain", "w") as f:
            f.write("\n".join(plain) + "\n")
        self.ok = bool(plain)

    async def do_socks5cut(self, station, series, out, how="cut"):
        # Asks for SERIES over a SOCKS5 bytestream and, once the first bytes arrived, cuts the
        # stream at the proxy (HOW "cut") or stops reading it so the station is held mid-series
        # (HOW "stall", which writes OUT.stalled then); writes the plain answers that come over
        # XMPP afterwards (from the station, or from a station once it is back) to OUT.
        own, peer = await self.exchange_keys(station)
        streams, held = [], asyncio.Event()
        self.add_event_handler("socks5_stream", streams.append)

        def first_bytes(_data):
            if streams and not held.is_set():
                if how == "stall":
                    streams[0].transport.pause_reading()
                else:
                    streams[0].transport.close()
                held.set()
        self.add_event_handler("socks5_data", first_bytes)
        self.send_sealed(own, peer, station, "c1",
                         f"<SOCKS5FileMoveRequest id='c1'><destJID>{self.boundjid}</destJID>"
                         f"<SeriesID>{series}</SeriesID><IgnoreOnlineStatus/></SOCKS5FileMoveRequest>")
        await asyncio.wait_for(held.wait(), 60)
        if how == "stall":
            with open(out + ".stalled", "w") as f:
                f.write("stalled\n")
        plain = []
        try:
            reply = await self.next_message(lambda m: m.xml.find(NS + "Relayon") is not None
                                            and not m.xml.find(NS + "Relayon").get("signature"),
                                            90 if how == "stall" else 30)
            for child in reply.xml.find(NS + "Relayon"):
                name = child.tag.split("}")[-1]
                plain.append(f"<{name}>{escape(child.text or '')}</{name}>")
        except asyncio.TimeoutError:
            pass
        with open(out, "w") as f:
            f.write("\n".join(plain) + "\n")
        self.ok = bool(plain)

    async def do_unaccepted(self, station, series, count, out):
        # Asks COUNT times for SERIES over SOCKS5 and never accepts a stream, then pings: writes
        # "pong SECONDS" and, for each failure told within a few seconds, "failure TEXT" to OUT.
        own, peer = await self.exchange_keys(station)
        # first a ping answered: the station holds this peer's key before the requests come
        self.send_sealed(own, peer, station, "p0", "<Ping/>")
        await self.next_message(lambda m: m.xml.find(NS + "Relayon") is not None
                                and m.xml.find(NS + "Relayon").get("id") == "p0")
        loop = asyncio.get_event_loop()
        began = loop.time()
        for i in range(int(count)):
            self.send_sealed(own, peer, station, f"u{i}",
                             f"<SOCKS5FileMoveRequest id='u{i}'><destJID>{self.boundjid}</destJID>"
                             f"<SeriesID>{series}</SeriesID><IgnoreOnlineStatus/></SOCKS5FileMoveRequest>")
        await asyncio.sleep(0.5)
        asked = loop.time()
        print("sent in", asked - began, flush=True)
        self.send_sealed(own, peer, station, "pu", "<Ping/>")
        lines, pong = [], None
        try:
            while pong is None or loop.time() - asked < 5:
                left = 60 if pong is None else 5 - (loop.time() - asked)
                reply = await self.next_message(lambda m: m.xml.find(NS + "Relayon") is not None, left)
                relayon = reply.xml.find(NS + "Relayon")
                if relayon.get("signature"):
                    plain = open_sealed(relayon, own, peer, bare(str(reply["from"])), bare(str(self.boundjid)))
                    if plain.startswith("<Pong") and pong is None:
                        pong = loop.time() - asked
                        lines.append(f"pong {pong:.3f}")
                else:
                    for child in relayon:
                        lines.append("failure " + (child.text or ""))
        except asyncio.TimeoutError:
            pass
        with open(out, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.ok = pong is not None

    async def do_inband(self, station, series, out):
        # A series in-band: the answers (sealed images, or a plain FAILURE) until the last image
        # or a failure; the server closing the station's session leaves nothing.
        # in-band images go only to a destination the station sees online: presence straight to
        # it, as the test's roster has no subscription
        self.send_presence(pto=station + "/Korvia Relayon service")
        own, peer = await self.exchange_keys(station)
        await asyncio.sleep(1)
        self.send_sealed(own, peer, station, "i1",
                         f"<FileMoveRequest id='i1'><destJID>{self.boundjid}</destJID>"
                         f"<SeriesID>{series}</SeriesID></FileMoveRequest>")
        plain = []
        try:
            while True:
                reply = await self.next_message(lambda m: m.xml.find(NS + "Relayon") is not None, 20)
                relayon = reply.xml.find(NS + "Relayon")
                if relayon.get("signature"):
                    plain.append(open_sealed(relayon, own, peer, bare(str(reply["from"])), bare(str(self.boundjid))))
                else:
                    plain.append("".join(ET.tostring(child, encoding="unicode") for child in relayon))
                if "FAILURE" in plain[-1] or "FileMoveResponse" in plain[-1]:
                    break
        except asyncio.TimeoutError:
            pass
        with open(out, "w") as f:
            f.write("\n".join(p.replace("\n", " ") for p in plain) + "\n")
        self.ok = bool(plain)

    async def do_ping(self, station):
        own, peer = await self.exchange_keys(station)
        # another's key node is not ours to write
        forged = ET.Element("keyinfo")
        forged.text = "Zm9yZ2Vk"
        try:
            await self["xep_0060"].publish(PUBSUB, "urn:xmpp:pubkey:" + station.split("@")[0], id="forged",
                                           payload=forged)
            raise RuntimeError("a key was written into the station's node")
        except IqError:
            pass
        for cid in ("p1", "p2"):
            body64, key64, sig64 = seal("<Ping/>", own, peer, cid, bare(str(self.boundjid)), station)
            msg = self.make_message(mto=station + "/Korvia Relayon service", mtype="normal")
            relayon = ET.SubElement(msg.xml, NS + "Relayon", {"version": "2.0", "id": cid, "key": key64,
                                                              "signature": sig64})
            relayon.text = body64
            msg.send()
            reply = await self.next_message(lambda m: m.xml.find(NS + "Relayon") is not None)
            relayon = reply.xml.find(NS + "Relayon")
            plain = open_sealed(relayon, own, peer, bare(str(reply["from"])), bare(str(self.boundjid)))
            if relayon.get("id") != cid or not plain.startswith("<Pong"):
                raise RuntimeError("unexpected reply " + plain)
        self.ok = True

    async def do_query(self, station, request, out):
        # One sealed query; its opened answer goes to the file.
        own, peer = await self.exchange_keys(station)
        self.send_sealed(own, peer, station, "q1", request)
        reply = await self.next_message(lambda m: m.xml.find(NS + "Relayon") is not None)
        relayon = reply.xml.find(NS + "Relayon")
        plain = open_sealed(relayon, own, peer, bare(str(reply["from"])), bare(str(self.boundjid)))
        with open(out, "w") as f:
            f.write(plain)
        self.ok = True

    async def do_bot(self, station, newuser):
        request = await self.next_message(lambda m: m.xml.find(NS + "Relayon/" + NS + "nick") is not None)
        answer = self.make_message(mto=str(request["from"]), mtype="normal")
        answer["id"] = request["id"]
        relayon = ET.SubElement(answer.xml, NS + "Relayon")
        ET.SubElement(relayon, NS + "id").text = "ID-42"
        ET.SubElement(relayon, NS + "expiry").text = "2030-01-01T00:00:00Z"
        answer.send()
        await asyncio.sleep(0.5)
        reg = self.make_message(mto=station, mtype="normal")
        response = ET.SubElement(ET.SubElement(reg.xml, NS + "Relayon"), NS + "registerResponse")
        ET.SubElement(response, NS + "id").text = "ID-42"
        ET.SubElement(response, NS + "JID").text = newuser
        reg.send()
        await asyncio.sleep(0.5)
        self.ok = True


def main():
    port, ca, jid, password, mode = sys.argv[1:6]
    resource = sys.argv[6] if mode == "hold" else "peer"
    peer = Peer(jid + "/" + resource, password, ca, mode, sys.argv[6:])
    peer.connect(address=("127.0.0.1", int(port)))
    peer.loop.run_until_complete(peer.disconnected)
    print("OK" if peer.ok else "NOT OK", flush=True)
    return 0 if peer.ok else 1


if __name__ == "__main__":
    sys.exit(main())
