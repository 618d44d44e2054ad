package main

import (
	"bytes"
	"encoding/hex"
	"fmt"
	"net"
	"time"
)

// relayConn carries QUIC datagrams through a relay: each goes out as a data frame (kind 5, the
// 16-bit big-endian payload length, the 8-byte session tag, the datagram), and only data frames
// with the tag come back, all reported as coming from the relay. It offers only the plain
// net.PacketConn methods, so quic-go reads and writes through them.
type relayConn struct {
	udp   *net.UDPConn
	relay *net.UDPAddr
	tag   []byte
}

// dialRelay opens a socket towards the relay at addr and registers it under the tag with an
// empty data frame (the stand-in for the relay's pairing exchange).
func dialRelay(addr, tagHex string) (*relayConn, error) {
	tag, err := hex.DecodeString(tagHex)
	if err != nil || len(tag) != 8 {
		return nil, fmt.Errorf("relay tag must be 16 hex digits")
	}
	relay, err := net.ResolveUDPAddr("udp", addr)
	if err != nil {
		return nil, err
	}
	udp, err := net.ListenUDP("udp", nil)
	if err != nil {
		return nil, err
	}
	c := &relayConn{udp: udp, relay: relay, tag: tag}
	if _, err := c.WriteTo(nil, relay); err != nil {
		return nil, err
	}
	return c, nil
}

func (c *relayConn) WriteTo(p []byte, _ net.Addr) (int, error) {
	f := make([]byte, 11+len(p))
	f[0] = 5
	n := len(p) + 8
	f[1], f[2] = byte(n>>8), byte(n)
	copy(f[3:11], c.tag)
	copy(f[11:], p)
	_, err := c.udp.WriteToUDP(f, c.relay)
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
