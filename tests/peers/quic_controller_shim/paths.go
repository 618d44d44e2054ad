package main

// The ways a controller reaches a host that its rendezvous service put in touch with it,
// written from the wire formats:
//   - LAN TCP: the 26-byte greeting "ZANUR-LAN1" and the session id, echoed by the host;
//   - hole punching (and QUIC on the host's LAN socket): 27-byte probes "ZANUR-PCH1", kind 1,
//     the 16-byte session id, sent from the very socket QUIC then uses;
//   - relays: frames of a kind byte, a 16-bit big-endian length and the payload; the peer sends
//     hello (1: its Ed25519 public key and the grant's token text), answers the relay's
//     challenge (2: 32 bytes) with a response (3: the signature of "zanur-relay-challenge-v1",
//     a zero byte, the relay id, SHA-256 of the token text and the challenge) and waits for
//     paired (4); over UDP the paired payload is the 8-byte tag of the data frames (5), over
//     TLS the stream then carries the session's bytes as they are.

import (
	"bytes"
	"crypto/ed25519"
	"crypto/sha256"
	"crypto/tls"
	"crypto/x509"
	"encoding/hex"
	"fmt"
	"io"
	"net"
	"os"
	"time"
)

const challengeLabel = "zanur-relay-challenge-v1"

func mustHex(text string, size int, what string) []byte {
	b, err := hex.DecodeString(text)
	if err != nil || (size > 0 && len(b) != size) {
		fail("%s must be %d bytes of hex", what, size)
	}
	return b
}

func frame(kind byte, payload []byte) []byte {
	f := make([]byte, 3+len(payload))
	f[0] = kind
	f[1], f[2] = byte(len(payload)>>8), byte(len(payload))
	copy(f[3:], payload)
	return f
}

// relayKeys holds what the relay handshake signs with.
type relayKeys struct {
	key     ed25519.PrivateKey
	relayID []byte
	token   string
}

func (k relayKeys) hello() []byte {
	pub := k.key.Public().(ed25519.PublicKey)
	return frame(1, append(append([]byte{}, pub...), []byte(k.token)...))
}

func (k relayKeys) response(challenge []byte) []byte {
	digest := sha256.Sum256([]byte(k.token))
	msg := append([]byte(challengeLabel), 0)
	msg = append(msg, k.relayID...)
	msg = append(msg, digest[:]...)
	msg = append(msg, challenge...)
	return frame(3, ed25519.Sign(k.key, msg))
}

// lanGreeting connects over TCP and exchanges the greeting.
func lanGreeting(addr string, sessionID []byte) net.Conn {
	c, err := net.DialTimeout("tcp", addr, 5*time.Second)
	if err != nil {
		fail("lan dial: %v", err)
	}
	greeting := append([]byte("ZANUR-LAN1"), sessionID...)
	if _, err := c.Write(greeting); err != nil {
		fail("lan greeting: %v", err)
	}
	echo := make([]byte, len(greeting))
	c.SetReadDeadline(time.Now().Add(5 * time.Second))
	if _, err := io.ReadFull(c, echo); err != nil || !bytes.Equal(echo, greeting) {
		fail("lan echo: %v", err)
	}
	c.SetReadDeadline(time.Time{})
	return c
}

// startProbes sends the punch probe to the host from `conn` every 50 ms until `stop` closes.
func startProbes(conn *net.UDPConn, host *net.UDPAddr, token []byte, stop chan struct{}) {
	probe := append(append([]byte("ZANUR-PCH1"), 1), token...)
	go func() {
		for {
			conn.WriteToUDP(probe, host)
			select {
			case <-stop:
				return
			case <-time.After(50 * time.Millisecond):
			}
		}
	}()
}

// relayUDP runs the relay handshake over UDP and returns the relayed socket.
func relayUDP(addr string, k relayKeys) *relayConn {
	relay, err := net.ResolveUDPAddr("udp", addr)
	if err != nil {
		fail("relay address: %v", err)
	}
	udp, err := net.ListenUDP("udp", nil)
	if err != nil {
		fail("relay socket: %v", err)
	}
	deadline := time.Now().Add(10 * time.Second)
	buf := make([]byte, 2048)
	for time.Now().Before(deadline) {
		udp.WriteToUDP(k.hello(), relay)
		udp.SetReadDeadline(time.Now().Add(250 * time.Millisecond))
		for {
			n, _, err := udp.ReadFromUDP(buf)
			if err != nil {
				break
			}
			if n < 3 || int(buf[1])<<8|int(buf[2]) != n-3 {
				continue
			}
			switch {
			case buf[0] == 2 && n == 35:
				udp.WriteToUDP(k.response(buf[3:35]), relay)
			case buf[0] == 4 && n == 11:
				udp.SetReadDeadline(time.Time{})
				return &relayConn{udp: udp, relay: relay, tag: append([]byte{}, buf[3:11]...)}
			case buf[0] == 6:
				fail("relay denied")
			}
		}
	}
	fail("relay timeout")
	return nil
}

// relayTCP runs the relay handshake inside TLS and returns the paired stream.
func relayTCP(addr, caFile string, k relayKeys) net.Conn {
	pem, err := os.ReadFile(caFile)
	if err != nil {
		fail("ca: %v", err)
	}
	roots := x509.NewCertPool()
	roots.AppendCertsFromPEM(pem)
	host, _, _ := net.SplitHostPort(addr)
	c, err := tls.DialWithDialer(&net.Dialer{Timeout: 5 * time.Second}, "tcp", addr,
		&tls.Config{RootCAs: roots, ServerName: host})
	if err != nil {
		fail("relay tls: %v", err)
	}
	read := func() (byte, []byte) {
		head := make([]byte, 3)
		if _, err := io.ReadFull(c, head); err != nil {
			fail("relay read: %v", err)
		}
		payload := make([]byte, int(head[1])<<8|int(head[2]))
		if _, err := io.ReadFull(c, payload); err != nil {
			fail("relay read: %v", err)
		}
		return head[0], payload
	}
	c.Write(k.hello())
	kind, challenge := read()
	if kind != 2 || len(challenge) != 32 {
		fail("relay: no challenge (kind %d)", kind)
	}
	c.Write(k.response(challenge))
	if kind, _ := read(); kind != 4 {
		fail("relay: not paired (kind %d)", kind)
	}
	return c
}

// bridgeStream serves the controller's session port over a byte stream to the host; once one
// direction has ended, the other goes on for `linger` at most.
func bridgeStream(remote net.Conn, limit, linger time.Duration) {
	session := listen()
	fmt.Println("SESSION", session.Addr().(*net.TCPAddr).Port)
	local, err := session.Accept()
	if err != nil {
		fail("accept: %v", err)
	}
	done := make(chan struct{}, 2)
	go func() {
		io.Copy(remote, local)
		if cw, ok := remote.(interface{ CloseWrite() error }); ok {
			cw.CloseWrite()
		}
		done <- struct{}{}
	}()
	go func() {
		io.Copy(local, remote)
		if tc, ok := local.(*net.TCPConn); ok {
			tc.CloseWrite()
		}
		done <- struct{}{}
	}()
	select {
	case <-done:
	case <-time.After(limit):
	}
	select {
	case <-done:
	case <-time.After(linger):
	}
	fmt.Println("CLOSED stream")
}

// relayConn carries QUIC datagrams through a relay as data frames with the pairing tag; only
// data frames with the tag come back, all reported as coming from the relay.
type relayConn struct {
	udp   *net.UDPConn
	relay *net.UDPAddr
	tag   []byte
}

func (c *relayConn) WriteTo(p []byte, _ net.Addr) (int, error) {
	_, err := c.udp.WriteToUDP(frame(5, append(append([]byte{}, c.tag...), p...)), c.relay)
	return len(p), err
}

func (c *relayConn) ReadFrom(p []byte) (int, net.Addr, error) {
	buf := make([]byte, 65536)
	for {
		n, _, err := c.udp.ReadFromUDP(buf)
		if err != nil {
			return 0, nil, err
		}
		if n < 11 || buf[0] != 5 || int(buf[1])<<8|int(buf[2]) != n-3 || !bytes.Equal(buf[3:11], c.tag) {
			continue
		}
		return copy(p, buf[11:n]), c.relay, nil
	}
}

func (c *relayConn) Close() error                       { return c.udp.Close() }
func (c *relayConn) LocalAddr() net.Addr                { return c.udp.LocalAddr() }
func (c *relayConn) SetDeadline(t time.Time) error      { return c.udp.SetDeadline(t) }
func (c *relayConn) SetReadDeadline(t time.Time) error  { return c.udp.SetReadDeadline(t) }
func (c *relayConn) SetWriteDeadline(t time.Time) error { return c.udp.SetWriteDeadline(t) }
