package main

// The churn mode (--churn-addresses): QUIC connections that start the session handshake, stall
// and come back at once when the host closes them, from many loopback addresses, for the host's
// churn tests. Each connection opens its channel-6 stream, sends the session's ClientHello frame
// (u32 big-endian length of type byte and payload, type 1, then version 1, a 32-byte X25519
// public key and a 32-byte nonce), reads the first frame the host sends back on its channel-6
// stream, then stays silent until the host ends the connection, and dials again. With
// --churn-silent a connection opens no stream at all: it completes the QUIC handshake, stays
// silent (acknowledging what the host sends, as any QUIC stack does) until the host ends it, and
// dials again.
//
// A status line every half second: "open N most N closed N answered N" (connections open, the
// most open at once, ended by the host, answers read). Ends after --limit, once the connections
// still open have sent their close (as a TCP generator's connections end with its process), or
// two seconds at most.

import (
	"context"
	"crypto/rand"
	"crypto/tls"
	"encoding/binary"
	"fmt"
	"io"
	"net"
	"sync"
	"sync/atomic"
	"time"

	quic "github.com/lucas-clemente/quic-go"
)

type churnCounts struct {
	open, most, closed, answered atomic.Int64
}

func (c *churnCounts) opened() {
	n := c.open.Add(1)
	for {
		m := c.most.Load()
		if n <= m || c.most.CompareAndSwap(m, n) {
			return
		}
	}
}

func clientHelloFrame() []byte {
	payload := make([]byte, 65)
	payload[0] = 1
	if _, err := rand.Read(payload[1:]); err != nil {
		fail("random: %v", err)
	}
	frame := make([]byte, 5, 5+len(payload))
	binary.BigEndian.PutUint32(frame, uint32(len(payload)+1))
	frame[4] = 1
	return append(frame, payload...)
}

// churnOnce runs one connection from `source` to its end.
func churnOnce(ctx context.Context, source string, host *net.UDPAddr, silent bool, counts *churnCounts) {
	udp, err := net.ListenUDP("udp4", &net.UDPAddr{IP: net.ParseIP(source)})
	if err != nil {
		time.Sleep(50 * time.Millisecond)
		return
	}
	defer udp.Close()
	tlsConf := &tls.Config{InsecureSkipVerify: true, NextProtos: []string{"vexo-quic/1"}, ServerName: "zanur-link",
		MinVersion: tls.VersionTLS13}
	conf := &quic.Config{HandshakeIdleTimeout: 5 * time.Second, MaxIdleTimeout: 30 * time.Second}
	conn, err := quic.DialContext(ctx, udp, host, "zanur-link", tlsConf, conf)
	if err != nil {
		time.Sleep(50 * time.Millisecond)
		return
	}
	counts.opened()
	defer func() {
		counts.open.Add(-1)
		counts.closed.Add(1)
	}()
	if silent {
		select {
		case <-conn.Context().Done():
		case <-ctx.Done():
			conn.CloseWithError(0, "")
		}
		return
	}
	out, err := conn.OpenUniStream()
	if err == nil {
		_, err = out.Write(append([]byte{6}, clientHelloFrame()...))
	}
	if err != nil {
		conn.CloseWithError(0, "")
		return
	}
	go func() {
		for {
			s, err := conn.AcceptUniStream(ctx)
			if err != nil {
				return
			}
			head := make([]byte, 5)
			if _, err := io.ReadFull(s, head); err == nil && head[0] == 6 {
				counts.answered.Add(1)
			}
			go io.Copy(io.Discard, s)
		}
	}()
	select {
	case <-conn.Context().Done():
	case <-ctx.Done():
		conn.CloseWithError(0, "")
	}
}

func churn(addr string, first, addresses, perAddress int, silent bool, limit time.Duration) {
	host, err := net.ResolveUDPAddr("udp", addr)
	if err != nil {
		fail("address: %v", err)
	}
	ctx, cancel := context.WithTimeout(context.Background(), limit)
	defer cancel()
	var counts churnCounts
	var running sync.WaitGroup
	for a := 0; a < addresses; a++ {
		// 127.0.0.N up to 254, then 127.0.1.1 and on, skipping those that end in 0 or 255.
		n := first + a - 1
		source := fmt.Sprintf("127.0.%d.%d", n/254, n%254+1)
		for i := 0; i < perAddress; i++ {
			running.Add(1)
			go func() {
				defer running.Done()
				for ctx.Err() == nil {
					churnOnce(ctx, source, host, silent, &counts)
				}
			}()
		}
	}
	ticker := time.NewTicker(500 * time.Millisecond)
	defer ticker.Stop()
	for {
		select {
		case <-ctx.Done():
			closed := make(chan struct{})
			go func() {
				running.Wait()
				close(closed)
			}()
			select {
			case <-closed:
			case <-time.After(2 * time.Second):
			}
			return
		case <-ticker.C:
			fmt.Printf("open %d most %d closed %d answered %d\n", counts.open.Load(), counts.most.Load(),
				counts.closed.Load(), counts.answered.Load())
		}
	}
}
